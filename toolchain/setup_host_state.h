// The setup host's one state record, shared by its files.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "psx_setup_host.h"

struct SetupHostState {
    const PsxCodegenConfig* cfg = nullptr;
    bool ready = false, relaunch_is_helper = false;
    SetupPath<1024> project_root;
    SetupPath<1100> cli_path, game_toml, build_dir, exe_path, helper_path, wizard_bios, log_path;
    SetupPath<256> exe_basename, cmake_target;
    SetupPath<128> display;
    SetupPath<512> python;
    SetupPath<1400> toolchain_bin, cli_toolchain_bin;
    SetupPath<1200> gen_marker;
    SetupPath<320> repair_note;
    SetupPath<1024> loop_note;
    bool wizard_bios_explicit = false;
    std::vector<std::string> rejected;  // bin folders that failed their check (8 at most)
    std::vector<std::string> rejected_step;  // what failed, for each
    std::vector<std::string> carried;  // the product's arguments
    std::vector<std::string> wizard_discs;  // a disc set chosen in setup (8 at most)
};
extern SetupHostState g_setup;

// The small helpers both setup files use.
namespace setup_host_util {
// A folder (a link to a folder counts).
inline bool is_dir(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// `text` into a caller's buffer, cut to fit.
inline void put(char* out, size_t size, const std::string& text) {
    if (!out || !size) return;
    const size_t n = std::min(text.size(), size - 1);
    text.copy(out, n);
    out[n] = '\0';
}
inline void say(SetupProgress cb, void* ctx, float f, const char* text) {
    if (cb) cb(ctx, f, text);
}
}  // namespace setup_host_util

// The release's pack for this host, and what an archive may hold.
constexpr const char* kSetupPackAsset = "cmake-clang-v1-linux-x64.tar";
constexpr uint64_t kSetupArchiveDownloadLimit = 2ull << 30;
constexpr uint64_t kSetupArchiveFileLimit = 1ull << 30;
constexpr uint64_t kSetupArchiveTotalLimit = 8ull << 30;

namespace setup_host_internal {
std::string resolve_toolchain_bin();
void activate(const std::string& bin);
bool choose_and_activate();
bool toolchain_ready();
void put_back_set_aside();
bool heal_broken_pointers();
std::string install_from_archive(const std::string& archive, SetupProgress cb, void* ctx);
}  // namespace setup_host_internal
