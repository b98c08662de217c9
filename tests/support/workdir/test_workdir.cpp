// Linked into every test program: the process runs in a fresh folder under
// the system's temporary folder, removed at exit, so files the runtime writes
// into its working folder (run reports, crash notes) never land in the build
// tree and parallel test processes never share one.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct TestWorkdir {
    std::filesystem::path path;
    pid_t owner = 0;
    TestWorkdir() {
        std::error_code ec;
        path = std::filesystem::temp_directory_path(ec) / ("kv_test_" + std::to_string((long)getpid()));
        std::filesystem::remove_all(path, ec);
        if (!std::filesystem::create_directories(path, ec) || chdir(path.c_str()) != 0) {
            path.clear();
            return;
        }
        owner = getpid();
    }
    ~TestWorkdir() {
        // Death-test children inherit the folder; only the creator removes it.
        if (path.empty() || getpid() != owner) return;
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(ec), ec);
        std::filesystem::remove_all(path, ec);
    }
};
TestWorkdir s_workdir;

}  // namespace
