// Project root, path rules and value readers of the title configuration.
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "psx_config_values.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

// Anything but "not found" counts: a .git file of a work tree qualifies
// like a .git folder. Errors other than "not found" propagate.
bool entry_exists(const fs::path& p) { return fs::status(p).type() != fs::file_type::not_found; }

// weakly_canonical keeps a trailing separator as an empty last element;
// comparisons and parent_path want the folder itself.
fs::path without_trailing_separator(fs::path p) {
    // "/games/title/" has no file name and becomes "/games/title", while a bare root such as "/"
    // has no relative part and is left alone.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

bool leads_out(const fs::path& rel) { return !rel.empty() && *rel.begin() == ".."; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

[[noreturn]] void hex_error(const std::string& field, const std::string& text) {
    throw std::runtime_error(
        fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
}

}  // namespace

fs::path config_absolute(const fs::path& p) {
    if (host_path_is_absolute(p)) return p;
    return fs::absolute(p);
}

// char8_t makes the path constructor read the bytes as UTF-8; plain char would go through the
// platform's narrow encoding, which differs on Windows.
fs::path config_path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// A licence file counts in the config's own folder alone and beats the markers; those are then
// sought from that folder upwards, nearest first. Without a hit, the config's own folder is the
// root.
fs::path find_project_root(const fs::path& config_file) {
    const fs::path start = config_absolute(config_file).parent_path();
    if (entry_exists(start / "licenses" / "psxmorvek-LICENSE")) return start;
    static constexpr std::array<const char*, 3> kMarkers = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path folder = start;
    // The count includes the starting folder, so the climb reaches at most seven parents. The
    // boundary test comes before the markers, so a marker lying in a boundary folder is not seen.
    for (int examined = 0; examined < 8 && !host_is_search_boundary(folder); ++examined) {
        for (const char* marker : kMarkers)
            if (entry_exists(folder / marker)) return folder;
        fs::path parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    return start;
}

fs::path relative_to_folder(const fs::path& p, const fs::path& folder, const fs::path& alt_folder) {
    if (p.empty() || folder.empty() || !host_path_is_absolute(p)) return p;
    std::error_code ec;
    const fs::path f = without_trailing_separator(fs::weakly_canonical(folder, ec));
    if (ec) return p;
    const fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return p;
    const fs::path d = c.lexically_relative(f);
    if (d.empty() || host_path_is_absolute(d)) return p;
    if (!leads_out(d)) return d;
    if (alt_folder.empty()) return p;
    const fs::path a = without_trailing_separator(fs::weakly_canonical(alt_folder, ec));
    // alt_folder has to be the direct parent, so an accepted result climbs by exactly one "..".
    if (ec || f.parent_path() != a) return p;
    const fs::path e = c.lexically_relative(a);
    if (e.empty() || host_path_is_absolute(e) || leads_out(e)) return p;
    return d;
}

std::string derive_out_stem(const std::string& file_name) {
    if (file_name.size() < 4) return file_name;
    const std::string tail = config_lower(std::string_view(file_name).substr(file_name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return file_name.substr(0, file_name.size() - 4);
    return file_name;
}

// Reads blanks, a sign, an optional prefix, then digits up to the first other character, and
// ignores the rest. "0x80010000" and "80010000" give the same word.
uint32_t parse_hex(const std::string& text, const std::string& field_name) {
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" is a prefix only when a hex digit follows; otherwise the 0 is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    bool overflow = false;
    for (; i < text.size(); ++i, ++digits) {
        int d = hex_digit(text[i]);
        if (d < 0) break;
        value = (value << 4) | uint64_t(d);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value &= 0xFFFFFFFFull;  // keeps the shift bounded; the result is refused anyway
        }
    }
    // Overflow goes by value, not length: "0000000001" passes, "100000000" does not. Text without
    // digits, such as "" or "+", is refused as well.
    if (digits == 0 || overflow) hex_error(field_name, text);
    uint32_t word = uint32_t(value);
    // Negation wraps modulo 2^32, so "-1" gives FFFFFFFF.
    return negative ? uint32_t(0u - word) : word;
}

std::string config_file_name_part(const std::string& text) {
    const size_t sep = text.find_last_of("/\\");
    return sep == std::string::npos ? text : text.substr(sep + 1);
}

// A failed query does not throw; it yields none and counts as absent. A folder counts as present,
// and so does an entry whose type cannot be told.
bool config_file_present(const fs::path& p) {
    std::error_code ec;
    const fs::file_type type = fs::status(p, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

namespace {
// One side: a base-10 integer conversion of the whole side (leading blanks
// and a sign allowed, nothing after the digits), then 1..99.
bool aspect_part(std::string_view s, int* out) {
    const std::string side(s);
    // strtol stops at a NUL byte, so one inside the text would pass for its end.
    if (side.empty() || side.find('\0') != std::string::npos) return false;
    const char* begin = side.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    if (v < 1 || v > 99) return false;
    *out = int(v);
    return true;
}
}  // namespace

bool parse_aspect_ratio(const std::string& text, int* w, int* h) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    int a = 0, b = 0;
    if (!aspect_part(std::string_view(text).substr(0, colon), &a) ||
        !aspect_part(std::string_view(text).substr(colon + 1), &b))
        return false;
    // Keeps the ratio between 4:3 and 32:9, both included, in whole numbers: 16:9 passes with 48
    // >= 36 and 288 >= 144, while 5:4 fails as 15 < 16.
    if (3 * a < 4 * b || 32 * b < 9 * a) return false;
    if (w) *w = a;
    if (h) *h = b;
    return true;
}

std::string config_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace PSXMorvekV4
