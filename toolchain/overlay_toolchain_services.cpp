// What the native-code toolchain offers the rest of the program while no
// overlay loader is built in: the architecture-ABI text native code is built
// for and whether an outside C compiler is on the PATH.
#include <cstdlib>
#include <filesystem>
#include <string>
#include "psx_bios_module.h"
#include "psx_host_process.h"

namespace {

bool is_regular(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(p), ec);
}

}  // namespace

const char* overlay_loader_arch_abi() {
#if defined(_WIN32)
    return "win-x64";
#elif defined(__x86_64__)
    return "linux-x64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux-unknown";
#endif
}

int autocompile_toolchain_available() {
    static int s_cached = -1;
    if (s_cached >= 0) return s_cached;
    s_cached = 0;
#ifdef _WIN32
    const char sep = ';';
#else
    const char sep = ':';
#endif
    const char* path = std::getenv("PATH");
    const std::string list = path ? path : "";
    const std::string suffix = psx_host_exe_suffix();
    size_t start = 0;
    while (start <= list.size() && !s_cached) {
        size_t end = list.find(sep, start);
        if (end == std::string::npos) end = list.size();
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty())
            for (const char* cc : {"gcc", "cc", "clang"})
                if (is_regular(dir + "/" + cc + suffix)) s_cached = 1;
        start = end + 1;
    }
    return s_cached;
}
