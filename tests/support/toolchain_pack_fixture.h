// A toolchain pack made of small scripts (cmake and clang answer --version,
// clang makes the file its -o names, a linker beside it, python a link to
// the machine's), its archive, and a loopback HTTP server that serves a
// folder, for the setup host's tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "debug_client.h"

namespace kvtest {

inline void put_script(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), 0755);
}

// `calls`: where cmake appends its arguments ("" for nowhere). A pack to be
// archived has no python link, which would point out of it.
inline void make_toolchain_pack(const std::filesystem::path& root, const std::string& version,
                                const std::string& calls = "", bool python = true) {
    put_script(root / "bin" / "cmake",
               "#!/bin/sh\n" + (calls.empty() ? std::string() : "echo \"cmake $*\" >> '" + calls + "'\n") + "exit 0\n");
    put_script(root / "bin" / "clang",
               "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
               "[ -n \"$out\" ] && : > \"$out\"\nexit 0\n");
    put_script(root / "bin" / "ld.lld", "#!/bin/sh\nexit 0\n");
    if (python) {
        std::filesystem::create_directories(root / "python" / "bin");
        std::filesystem::create_symlink("/usr/bin/python3", root / "python" / "bin" / "python3");
    }
    std::ofstream(root / "quorvin-toolchain.json") << "{\"version\": \"" + version + "\"}\n";
}

// The pack at `src` as a tar under the top folder "pack", with one more
// member named `extra` when given (any name, as a hostile archive holds).
inline bool archive_toolchain_pack(const std::filesystem::path& tar, const std::filesystem::path& src,
                                   const std::string& extra = "") {
    const std::filesystem::path py = tar.parent_path() / "mk_pack.py";
    std::ofstream(py) << "import io, sys, tarfile\n"
                         "t = tarfile.open(sys.argv[1], 'w')\n"
                         "t.add(sys.argv[2], arcname='pack')\n"
                         "if len(sys.argv) > 3:\n"
                         "    i = tarfile.TarInfo(sys.argv[3]); i.size = 2; t.addfile(i, io.BytesIO(b'x\\n'))\n"
                         "t.close()\n";
    const std::string cmd = "python3 '" + py.string() + "' '" + tar.string() + "' '" + src.string() + "'" +
                            (extra.empty() ? "" : " '" + extra + "'");
    const bool ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove(py);
    return ok;
}

// python3 -m http.server on loopback over `dir` (which must exist).
struct LoopbackHttp {
    pid_t pid = -1;
    int port = 0;
    explicit LoopbackHttp(const std::filesystem::path& dir) {
        port = dbgtest::free_port();
        pid = fork();
        if (pid == 0) {
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.c_str(),
                  std::to_string(port).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400; ++i) {
            if (std::system(("curl -fs -o /dev/null " + url("")).c_str()) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~LoopbackHttp() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
};

}  // namespace kvtest
