// Host path rules and the launch-timing ring.
//
// One classifier decides what "absolute" means. On POSIX a leading '/' is
// absolute; the Windows rules (drive, network share) apply on _WIN32 and to
// names read from files such as cue sheets, whatever the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace PSXMorvekV4 {

enum class HostPathKind {
    Relative,  // "a/b", "a\\b", ""
    PosixAbsolute,  // "/a"  (under Windows rules: rooted without a drive)
    DriveAbsolute,  // "C:\\a", "C:/a"
    DriveRelative,  // "C:a"
    Rooted,  // "\\a" (one backslash; no drive)
    Network,  // "\\\\server\\share", "//server/share"
};

// Windows rules as pure functions, so they stay tested on every host.
HostPathKind host_path_classify_windows(std::string_view p);
bool host_path_is_absolute_windows(std::string_view p);
bool host_path_is_absolute_posix(std::string_view p);

// The platform's rule.
bool host_path_is_absolute(const std::filesystem::path& p);
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p);
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);

// Folders an upward search must not look into: the file system's root, the
// home folder ($HOME) or any folder above it, and a folder anyone may write
// to; they are shared with other users or lie outside any install tree.
bool host_is_search_boundary(const std::filesystem::path& folder);

// The running program's own path when the platform reports one shorter than
// `limit` characters, else "".
std::filesystem::path host_module_path(size_t limit);
// The running program's folder: its module path's folder (within `limit`),
// else the folder of $APPIMAGE, else of argv0 (each made absolute), else ".".
std::filesystem::path host_program_folder(const char* argv0, size_t limit);

// A name read from a file that must stay inside the file's folder: refuses
// every absolute or rooted form of either platform and any ".." component.
// On refusal returns false and sets `why` to a short reason.
bool host_name_is_contained(std::string_view name, std::string* why);

// Creates a folder and every missing parent: '/' and '\\' both separate, a
// drive prefix ("C:") is not created, trailing separators are dropped, an
// existing folder is no error. Works on a copy of at most 511 characters.
// False when the folder does not exist afterwards.
bool host_make_dirs(const char* path);

// ---- launch timing ----------------------------------------------------------

enum HostLaunchStage : int32_t {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};

struct HostLaunchTimingEntry {
    uint64_t seq;
    uint64_t scope_id;
    uint64_t parent_id;
    int64_t start_us;
    int64_t duration_us;
    HostLaunchStage stage;
    int32_t ok;
    int32_t labels_truncated;
    char package[64];
    char feature[64];
};

struct HostLaunchTimingRing {
    static constexpr uint32_t kSlots = 256;
    std::mutex mu;
    HostLaunchTimingEntry slots[kSlots];
    uint64_t started;  // last scope_id given
    uint64_t finished;  // last seq given

    // Copies up to `max` of the newest entries, oldest first; returns the count.
    uint32_t snapshot(HostLaunchTimingEntry* out, uint32_t max);
};

HostLaunchTimingRing& host_launch_timing_ring();
// The process ring's newest min(finished, 256, max) entries, oldest first,
// into out (null: none copied), with the finished count and how many of
// them were overwritten.
uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t max, uint64_t* total, uint64_t* overwritten);
const char* host_launch_timing_stage_name(uint32_t stage);  // "unknown" past 15

class HostLaunchTimingScope {
  public:
    HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                          HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    void set_ok(bool ok) { entry_.ok = ok ? 1 : 0; }
    uint64_t scope_id() const { return entry_.scope_id; }

  private:
    HostLaunchTimingRing* ring_;
    HostLaunchTimingEntry entry_;
    HostLaunchTimingRing* saved_ring_;
    uint64_t saved_scope_;
};

}  // namespace PSXMorvekV4

namespace psx_path {
// The path's UTF-8 bytes, unchanged otherwise.
std::string utf8(const std::filesystem::path& p);
// Text taken from a file, made safe to print on a terminal: control bytes
// (C0, DEL) become \xNN, so no escape sequence or line break reaches the
// terminal from it.
std::string for_terminal(std::string_view text);
}  // namespace psx_path
