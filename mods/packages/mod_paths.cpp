// Names and paths taken from manifests and archives, and the whole-file
// reader the manifest reader, the installer and the resolver share.
#include <cerrno>

#include "packages/mod_package_rules.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
}  // namespace

namespace {
// A drive prefix ("C:") is a root on Windows; refused everywhere alike.
bool drive_prefix(const std::string& text) {
    const unsigned char c0 = text[0];
    return text.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && text[1] == ':';
}
}  // namespace

bool safe_archive_name(const std::string& text) {
    if (text.empty() || text.size() > 512) return false;
    if (text[0] == '/' || text[0] == '\\') return false;
    if (drive_prefix(text)) return false;
    if (text.find('\0') != std::string::npos) return false;  // the system would cut the name there
    // "\" separates here too, so a name means the same on every host.
    std::string slashed = text;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const fs::path normal = from_utf8(slashed).lexically_normal();
    if (normal.empty()) return false;
    for (const fs::path& part : normal)
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

fs::path relative_status_file(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos || drive_prefix(text)) return {};
    std::string slashed = text;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const fs::path p = from_utf8(slashed);
    if (p.has_root_name() || p.has_root_directory()) return {};
    for (const fs::path& part : p)
        if (part == "..") return {};
    return from_utf8(text);
}

fs::path canonical_contained_path(const fs::path& base, const fs::path& candidate) {
    std::error_code ec;
    const fs::path c = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path b = fs::canonical(base, ec);
    if (ec) return {};
    const fs::path rel = c.lexically_relative(b);
    if (rel.empty() || (rel.has_root_name() && rel.has_root_directory()) || *rel.begin() == "..") return {};
    return c;
}

bool read_file(const fs::path& path, ModBytes* bytes, std::string* error) {
    // Only a regular file is opened: a FIFO in a package is refused, never
    // waited on, and the size is looked at before anything is read.
    static constexpr HostFileKind kModFile{"a mod file", kModReadFileLimit};
    std::string why;
    if (host_read_bounded(path, kModFile, bytes, &why)) return true;
    const int e = errno;
    if (error) {
        if (e == EFBIG) *error = "archive is too large";
        else if (why == "cut while it was read") *error = "cannot read " + psx_path::utf8(path);
        else *error = "cannot open " + psx_path::utf8(path);
    }
    return false;
}

}  // namespace PSXMorvekV4
