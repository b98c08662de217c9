#include "psx_host_paths.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <direct.h>
#endif

namespace PSXMorvekV4 {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

thread_local HostLaunchTimingRing* t_parent_ring = nullptr;
thread_local uint64_t t_parent_scope = 0;

int64_t steady_us() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1000;
}

void copy_label(char (&dst)[64], const char* src, int32_t& truncated) {
    if (!src) return;
    size_t n = std::strlen(src);
    if (n > 63) {
        n = 63;
        truncated = 1;
    }
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

bool host_is_search_boundary(const std::filesystem::path& folder) {
    if (!folder.has_relative_path()) return true;  // the root
    std::error_code ec;
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::filesystem::path h = std::filesystem::weakly_canonical(std::filesystem::path(home), ec);
        if (!ec) {
            const std::filesystem::path f = std::filesystem::weakly_canonical(folder, ec);
            if (!ec) {
                // The home folder itself or any of its parents.
                auto rel = h.lexically_relative(f);
                if (!rel.empty() && *rel.begin() != "..") return true;
            }
        }
    }
#ifndef _WIN32
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) return true;
#endif
    return false;
}

HostPathKind host_path_classify_windows(std::string_view p) {
    if (p.size() > 2 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) return HostPathKind::Network;
    if (p.size() >= 2 && is_drive_letter(p[0]) && p[1] == ':')
        return (p.size() >= 3 && is_sep(p[2])) ? HostPathKind::DriveAbsolute : HostPathKind::DriveRelative;
    if (!p.empty() && is_sep(p[0])) return p[0] == '/' ? HostPathKind::PosixAbsolute : HostPathKind::Rooted;
    return HostPathKind::Relative;
}

bool host_path_is_absolute_windows(std::string_view p) {
    HostPathKind k = host_path_classify_windows(p);
    return k == HostPathKind::Network || k == HostPathKind::DriveAbsolute;
}

bool host_path_is_absolute_posix(std::string_view p) { return !p.empty() && p[0] == '/'; }

bool host_path_is_absolute(const std::filesystem::path& p) {
#ifdef _WIN32
    return host_path_is_absolute_windows(psx_path::utf8(p));
#else
    return host_path_is_absolute_posix(p.native());
#endif
}

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p) {
    std::filesystem::path candidate = host_path_is_absolute(p) ? p : base / p;
    if (host_path_is_absolute(candidate)) return candidate;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(candidate, ec);
    return ec ? candidate : abs;
}

std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec) {
    if (host_path_is_absolute(p)) {
        ec.clear();
        return p;
    }
    return std::filesystem::absolute(p, ec);
}

std::filesystem::path host_program_folder(const char* argv0, size_t limit) {
    const std::filesystem::path m = host_module_path(limit);
    if (!m.empty()) return m.parent_path();
    for (const char* p : {static_cast<const char*>(std::getenv("APPIMAGE")), argv0}) {
        if (!p || !*p) continue;
        std::error_code ec;
        const std::filesystem::path abs = host_absolute(std::filesystem::path(p), ec);
        if (!ec) return abs.parent_path();
    }
    return ".";
}

bool host_name_is_contained(std::string_view name, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.empty()) return refuse("empty name");
    if (name.find('\0') != std::string_view::npos) return refuse("name contains a NUL byte");
    switch (host_path_classify_windows(name)) {
        case HostPathKind::Relative: break;
        case HostPathKind::Network: return refuse("network paths are not allowed");
        case HostPathKind::DriveAbsolute:
        case HostPathKind::DriveRelative: return refuse("drive paths are not allowed");
        case HostPathKind::PosixAbsolute:
        case HostPathKind::Rooted: return refuse("absolute paths are not allowed");
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_sep(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return refuse("'..' is not allowed");
        start = end + 1;
    }
    return true;
}

HostLaunchTimingRing& host_launch_timing_ring() {
    static HostLaunchTimingRing* ring = [] {
        auto* r = new HostLaunchTimingRing;
        std::memset(r->slots, 0, sizeof r->slots);
        r->started = 0;
        r->finished = 0;
        return r;
    }();
    return *ring;
}

uint32_t HostLaunchTimingRing::snapshot(HostLaunchTimingEntry* out, uint32_t max) {
    std::lock_guard<std::mutex> lock(mu);
    uint64_t have = finished < kSlots ? finished : kSlots;
    if (have > max) have = max;
    for (uint64_t i = 0; i < have; ++i) {
        uint64_t seq = finished - have + 1 + i;
        out[i] = slots[(seq - 1) % kSlots];
    }
    return uint32_t(have);
}

uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t max, uint64_t* total, uint64_t* overwritten) {
    HostLaunchTimingRing& ring = host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mu);
    const uint64_t n = ring.finished;
    if (total) *total = n;
    if (overwritten) *overwritten = n > HostLaunchTimingRing::kSlots ? n - HostLaunchTimingRing::kSlots : 0;
    uint64_t have = n < HostLaunchTimingRing::kSlots ? n : HostLaunchTimingRing::kSlots;
    if (!out || max == 0) return 0;
    if (have > max) have = max;
    for (uint64_t i = 0; i < have; ++i) out[i] = ring.slots[(n - have + i) % HostLaunchTimingRing::kSlots];
    return uint32_t(have);
}

const char* host_launch_timing_stage_name(uint32_t stage) {
    static const char* const kNames[] = {
        "provider_commit",   "runtime_commit",    "commit",           "disc_hash",
        "prepare_resources", "media_provider",    "resolve",          "overlay_verify",
        "derived_disc",      "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",      "plugin_activation", "plugin_callback",  "provider_netplay_commit"};
    return stage < 16 ? kNames[stage] : "unknown";
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(&ring), entry_{}, saved_ring_(t_parent_ring), saved_scope_(t_parent_scope) {
    {
        std::lock_guard<std::mutex> lock(ring.mu);
        entry_.scope_id = ++ring.started;
    }
    entry_.parent_id = (saved_ring_ == &ring) ? saved_scope_ : 0;
    entry_.stage = stage;
    copy_label(entry_.package, package, entry_.labels_truncated);
    copy_label(entry_.feature, feature, entry_.labels_truncated);
    entry_.start_us = steady_us();
    t_parent_ring = &ring;
    t_parent_scope = entry_.scope_id;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    entry_.duration_us = steady_us() - entry_.start_us;
    t_parent_ring = saved_ring_;
    t_parent_scope = saved_scope_;
    std::lock_guard<std::mutex> lock(ring_->mu);
    uint64_t n = ring_->finished++;
    entry_.seq = n + 1;
    ring_->slots[n % HostLaunchTimingRing::kSlots] = entry_;
}

namespace {
int make_one_dir(const char* p) {
#ifdef _WIN32
    return _mkdir(p);
#else
    return mkdir(p, 0755);
#endif
}
bool is_dir(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}
}  // namespace

bool host_make_dirs(const char* path) {
    if (!path || !path[0]) return false;
    char p[512];
    std::snprintf(p, sizeof p, "%s", path);
    size_t n = std::strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = 0;
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != '/' && p[i] != '\\') continue;
        if (i == 2 && p[1] == ':') continue;  // the drive prefix itself
        const char c = p[i];
        p[i] = 0;
        make_one_dir(p);
        p[i] = c;
    }
    if (!(n == 2 && p[1] == ':')) make_one_dir(p);
    return is_dir(p);
}

}  // namespace PSXMorvekV4

namespace psx_path {

std::string utf8(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string for_terminal(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace psx_path
