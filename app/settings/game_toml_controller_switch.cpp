// One boolean of game.toml's [controller] table rewritten as text, so that
// everything else the title's author wrote stays as it was.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool is_header(std::string_view line) {
    std::string_view s = skip_blanks(line);
    return !s.empty() && s.front() == '[';
}

// The table a header line names, blanks inside the brackets dropped:
// "[controller]", "[ controller ]" and "[[controller]]" all name
// "controller". "" when the line has no closed bracket pair.
std::string_view header_name(std::string_view line) {
    std::string_view s = skip_blanks(line);
    if (s.empty() || s.front() != '[') return {};
    s.remove_prefix(s.size() > 1 && s[1] == '[' ? 2 : 1);
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return {};
    s = skip_blanks(s.substr(0, close));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_blank(std::string_view line) { return skip_blanks(line).empty(); }

// `key`, any run of spaces and tabs, then '=': a key written with a tab or
// several spaces is still the same key (adding a second line for it would
// make the file invalid TOML).
bool is_key_line(std::string_view line, std::string_view key) {
    std::string_view s = skip_blanks(line);
    if (s.empty() || s.front() == '#' || s.substr(0, key.size()) != key) return false;
    s = skip_blanks(s.substr(key.size()));
    return !s.empty() && s.front() == '=';
}

// The same ceiling the configuration reader keeps for game.toml.
constexpr PSXMorvekV4::HostFileKind kGameToml{"game.toml", 16 << 20};

// False only when the file exists but cannot be read: rewriting it from
// nothing would throw the title's whole configuration away.
bool read_all(const fs::path& file, std::string* text) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found) return true;
    if (ec || st.type() != fs::file_type::regular) return false;
    return PSXMorvekV4::host_read_bounded(file, kGameToml, text);
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path& file, const char* key, bool value) {
    if (!key || !*key) return false;
    std::string text;
    if (!read_all(file, &text)) return false;
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    for (size_t pos = 0;;) {
        const size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    const bool ended_with_lf = !text.empty() && text.back() == '\n';
    if (ended_with_lf) lines.pop_back();  // the empty piece after the last line feed
    if (text.empty()) lines.clear();

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_header(lines[i]) && header_name(lines[i]) == "controller") {
            header = i;
            break;
        }
    }

    std::string out;
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t end = header + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        size_t found = end;
        for (size_t i = header + 1; i < end; ++i) {
            if (is_key_line(lines[i], key)) {
                found = i;
                break;
            }
        }
        if (found != end) {
            lines[found] = new_line;
        } else {
            size_t after = header;
            for (size_t i = header + 1; i < end; ++i)
                if (!is_blank(lines[i])) after = i;
            lines.insert(lines.begin() + std::ptrdiff_t(after + 1), new_line);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ended_with_lf) out += '\n';
    }
    return morvek_atomic_file_store(psx_path::utf8(file).c_str(), out.data(), out.size()) == 1;
}

}  // namespace PSXMorvekV4
