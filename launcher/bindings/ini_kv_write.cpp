/*
 * Sets one "key = value" entry in an ini file while keeping the other lines in place. The writer
 * cleans its inputs, splits the existing file into lines, and finds the section. It then replaces
 * a matching entry, takes over a commented one, or inserts a new line, and stores the joined text
 * in a single call. A missing file or section is created.
 */
#include "launcher_ini_kv.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_utf8.h"

namespace {

// The binding files are a few kilobytes; anything this large is not one.
constexpr PSXMorvekV4::HostFileKind kIniFile{"launcher ini file", 4u << 20};

bool blank_char(char c) { return c == ' ' || c == '\t'; }

// The pointer aims into s, so it is good only while s lives unchanged. The terminator is not a
// blank, which ends the loop.
const char* skip_blanks(const std::string& s) {
    const char* p = s.c_str();
    while (blank_char(*p)) ++p;
    return p;
}

bool is_header(const std::string& line) { return *skip_blanks(line) == '['; }

bool is_blank(const std::string& line) { return *skip_blanks(line) == '\0'; }

// Compares the name up to the first "]", ignoring case; text after the bracket is ignored, and
// without a bracket the rest of the line counts as the name.
bool header_is(const std::string& line, const std::string& name) {
    const char* p = skip_blanks(line);
    if (*p != '[') return false;
    ++p;
    const char* end = std::strchr(p, ']');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n != name.size()) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = p[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// After p: the key (ASCII case ignored), blanks, then "=".
bool entry_at(const char* p, const std::string& key) {
    for (char k : key) {
        char a = *p, b = k;
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        // Stopping at the terminator keeps p inside the string when the line is shorter than the
        // key.
        if (a == '\0' || a != b) return false;
        ++p;
    }
    while (blank_char(*p)) ++p;
    // Requiring "=" right after the key stops a prefix from matching: "Turbo" does not match
    // "TurboToggle = F9".
    return *p == '=';
}

bool is_entry(const std::string& line, const std::string& key) { return entry_at(skip_blanks(line), key); }

bool is_commented_entry(const std::string& line, const std::string& key) {
    const char* p = skip_blanks(line);
    if (*p != '#') return false;
    ++p;
    while (blank_char(*p)) ++p;
    return entry_at(p, key);
}

// Accepts LF and CRLF endings and drops them. A final newline adds no empty line, so "a\r\nb\n"
// gives "a" and "b".
std::vector<std::string> split(const std::string& buf) {
    std::vector<std::string> lines;
    lines.reserve(64);
    size_t start = 0;
    while (start < buf.size()) {
        const size_t lf = buf.find('\n', start);
        if (lf == std::string::npos) {
            std::string last = buf.substr(start);
            if (!last.empty() && last.back() == '\r') last.pop_back();
            if (!last.empty()) lines.push_back(std::move(last));
            break;
        }
        size_t end = lf;
        if (end > start && buf[end - 1] == '\r') --end;
        lines.emplace_back(buf, start, end - start);
        start = lf + 1;
    }
    return lines;
}

}  // namespace

std::string launcher_ini_clean(const char* text, const char* also) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are kept and not taken
        // for control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        // Dropping line breaks keeps a value on its own line, where it cannot start another entry
        // or section.
        if (c < 0x20 || c == 0x7F) continue;
        if (also && std::strchr(also, *p)) continue;
        out += *p;
    }
    return out;
}

std::string launcher_ini_cut(const std::string& text, size_t max) {
    return text.substr(0, psx_utf8_cut_length(text.data(), text.size(), max));
}

// Returns false without writing if the path is null or empty, or the section or key is null. A
// null value is written as an empty one.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !section || !key) return false;
    // "]" would end the section name early, and "=" in a key would move the point where a reader
    // splits the line.
    const std::string sec = launcher_ini_clean(section, "]");
    const std::string k = launcher_ini_clean(key, "=");
    const std::string v = launcher_ini_clean(value);

    char entry[768];
    std::snprintf(entry, sizeof entry, "%s = %s", k.c_str(), v.c_str());
    char header[96];
    std::snprintf(header, sizeof header, "[%s]", sec.c_str());

    std::vector<std::string> lines;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::string buf;
        // A file we cannot read is never replaced by a single section.
        if (!PSXMorvekV4::host_read_bounded(path, kIniFile, &buf)) return false;
        lines = split(buf);
    }

    // lines.size() stands for "not found". The first section with this name is the one edited.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (header_is(lines[i], sec)) {
            head = i;
            break;
        }
    if (head == lines.size()) {
        // Puts one blank line between the existing text and the new section, unless there is one
        // already.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.emplace_back(entry);
    } else {
        size_t end = head + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        // Here end stands for "not found". Live entries are searched before commented ones;
        // otherwise a commented sample above the live entry would be replaced and the key would
        // appear twice.
        size_t hit = end;
        for (size_t i = head + 1; i < end && hit == end; ++i)
            if (is_entry(lines[i], k)) hit = i;
        for (size_t i = head + 1; i < end && hit == end; ++i)
            if (is_commented_entry(lines[i], k)) hit = i;
        if (hit != end) {
            lines[hit] = entry;
        } else {
            // Inserts after the last non-blank line, so the gap before the next header stays. With
            // the header at 3, entries at 4 and 5 and a blank at 6, the new line goes in at 6.
            size_t at = head + 1;
            for (size_t i = head + 1; i < end; ++i)
                if (!is_blank(lines[i])) at = i + 1;
            lines.insert(lines.begin() + std::ptrdiff_t(at), entry);
        }
    }

    // Every line is written with LF, so a CRLF file is converted on its first write.
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return morvek_atomic_file_store(path, out.data(), out.size()) == 1;
}
