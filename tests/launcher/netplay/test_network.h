// A network namespace of a case's own, entered by the calling thread (the
// programs it starts from there inherit it) and left when it goes: loopback
// up, then the case's `ip` commands. `why` says what refused it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "startup_process.h"

namespace launcher_test {

struct TestNetwork {
    int home = -1;
    std::string why;
    explicit TestNetwork(const std::vector<std::vector<std::string>>& steps) {
        const std::string ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
        if (access(ip.c_str(), X_OK) != 0) {
            why = "ip (iproute2) is not installed";
            return;
        }
        home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0 || unshare(CLONE_NEWNET) != 0) {
            why = "a network namespace is refused here";
            if (home >= 0) close(home);
            home = -1;
            return;
        }
        std::vector<std::vector<std::string>> all = {{"link", "set", "lo", "up"}};
        all.insert(all.end(), steps.begin(), steps.end());
        for (const std::vector<std::string>& step : all) {
            if (startup_test::run_program(ip, step, {{"PATH", "/usr/bin:/bin"}}, ".").exit_code != 0) {
                why = "ip " + step[0] + " " + step[1] + " failed in the case's namespace";
                return;
            }
        }
    }
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;
    bool ok() const { return home >= 0 && why.empty(); }
    ~TestNetwork() {
        if (home < 0) return;
        setns(home, CLONE_NEWNET);
        close(home);
    }
};

}  // namespace launcher_test
