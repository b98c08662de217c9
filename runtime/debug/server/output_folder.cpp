// Paths named by debug clients stay inside the output folder.
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "debug_server_internal.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"

using debug_server_detail::g_server;

namespace {

// The files this run's server made, by full path: only these may be written
// again. Anything else under an existing name (a card, the settings, a state
// the player keeps beside the outputs) is not the server's to replace.
std::set<std::string>& own_outputs() {
    static std::set<std::string> s;
    return s;
}

// Cards, settings, states and replays are never a debug output, new or not.
bool kept_by_the_player(const std::string& name) {
    static const char* const kKinds[] = {".mcd", ".mcr", ".toml", ".ini", ".cfg", ".yaml", ".pst", ".psxrpl"};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < name.rfind('/') + 1) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* kind : kKinds)
        if (ext == kind) return true;
    return false;
}

}  // namespace

bool debug_server_output_path_check(const char* request_path, const char** reason) {
    const char* why = nullptr;
    const std::string p = request_path ? request_path : "";
    if (p.empty()) why = "empty path";
    else if (p.size() > 255) why = "path too long";
    else if (PSXMorvekV4::host_path_classify_windows(p) != PSXMorvekV4::HostPathKind::Relative)
        why = "path must be relative";  // POSIX and every Windows absolute, rooted or drive form
    else if (p.find(':') != std::string::npos) why = "path holds a ':'";  // a Windows stream name
    else if (p.find('\\') != std::string::npos) why = "path must use forward slashes";
    if (!why) {
        for (char c : p)
            if (static_cast<unsigned char>(c) < 0x20) why = "path holds a control character";
    }
    for (size_t start = 0; !why && start <= p.size();) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") why = "path must not hold empty, '.' or '..' parts";
        start = end + 1;
    }
    if (why && reason) *reason = why;
    return !why;
}

bool debug_server_output_resolve(const char* request_path, std::string* full_path, const char** reason) {
    const char* why = nullptr;
    const std::string p = request_path ? request_path : "";
    if (!debug_server_output_path_check(request_path, &why)) {
        if (reason) *reason = why;
        return false;
    }
    std::string full = g_server.output_dir.empty() ? std::string(".") : g_server.output_dir;
    // Every part must be a plain name; each existing part must not be a link
    // (the last one is replaced by rename, which never follows a link).
    size_t start = 0;
    while (!why && start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        full += '/';
        full += part;
        // The link itself, never what it points to. A Windows junction or
        // other reparse point is neither folder nor file here: refused.
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::symlink_status(std::filesystem::u8path(full), ec);
        const bool last = end == p.size();
        if (!ec && std::filesystem::exists(st)) {
            if (std::filesystem::is_symlink(st)) why = "path goes through a link";
            else if (!last && !std::filesystem::is_directory(st)) why = "path part is not a folder";
            else if (last && !std::filesystem::is_regular_file(st)) why = "path names something other than a file";
        } else if (!last) {
            why = "folder does not exist";
        }
        start = end + 1;
    }
    if (why) {
        if (reason) *reason = why;
        return false;
    }
    if (full_path) *full_path = full;
    return true;
}

namespace {

// True when regular file `full` begins with `head`.
bool begins_with(const std::string& full, std::string_view head) {
    if (head.empty()) return false;
    std::string why;  // resolve has said what the name is; nothing more to print
    const int fd = PSXMorvekV4::host_open_regular_fd(full.c_str(), &why);
    if (fd < 0) return false;
    std::string got(head.size(), '\0');
    size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::read(fd, got.data() + have, got.size() - have);
        if (n <= 0) break;
        have += size_t(n);
    }
    ::close(fd);
    return have == head.size() && got == head;
}

bool claim(const char* request_path, const char* own_head, std::string* full_path, const char** reason) {
    std::string full;
    if (!debug_server_output_resolve(request_path, &full, reason)) return false;
    const char* why = nullptr;
    std::error_code ec;
    if (kept_by_the_player(request_path)) why = "cards, settings, states and replays are never a debug output";
    else if (std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(full), ec)) &&
             !own_outputs().count(full) && !(own_head && begins_with(full, own_head)))
        why = "file exists and is not one of this server's outputs";
    if (why) {
        if (reason) *reason = why;
        return false;
    }
    own_outputs().insert(full);
    if (full_path) *full_path = full;
    return true;
}

}  // namespace

bool debug_server_output_claim(const char* request_path, std::string* full_path, const char** reason) {
    return claim(request_path, nullptr, full_path, reason);
}

bool debug_server_output_claim_kind(const char* request_path, const char* own_head, std::string* full_path,
                                    const char** reason) {
    return claim(request_path, own_head, full_path, reason);
}

bool debug_server_output_write(const char* request_path, const void* data, size_t size, const char** reason) {
    std::string full;
    if (!debug_server_output_claim(request_path, &full, reason)) return false;
    if (morvek_atomic_file_store(full.c_str(), data, size) != 1) {
        if (reason) *reason = "cannot write file";
        return false;
    }
    return true;
}

bool debug_server_output_create(const char* request_path, const void* data, size_t size, const char** reason) {
    std::string full;
    if (!debug_server_output_claim(request_path, &full, reason)) return false;
    morvek_atomic_file* f = morvek_atomic_file_begin_exclusive(full.c_str(), size);
    if (!f) {
        if (reason) *reason = errno == EEXIST ? "file exists" : "cannot open file";
        return false;
    }
    if (morvek_atomic_file_write(f, data, size) != 1) {
        morvek_atomic_file_abort(f);
        if (reason) *reason = "cannot write file";
        return false;
    }
    if (morvek_atomic_file_commit(f) != 1) {
        if (reason) *reason = "cannot write file";
        return false;
    }
    return true;
}
