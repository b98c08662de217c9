// The field-of-view scale of the settings file (`video.fov_scale`), and the
// refusal of the withdrawn PSX_PGXP_OPERATIONS option.
//
// The settings file is TOML. Only this one key is needed here, so the reader
// is a small validating TOML scanner: it checks the whole file's syntax (a
// broken file is reported, not half-read) but keeps nothing except the
// `video` table's `fov_scale` value.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "psx_gte_projection.h"

namespace {

// Reads one number, the fov_scale of the video table, from a TOML settings file. The scanner walks
// the text once, checking syntax and building the full path of each key from the current table
// header and any dotted parts; its public fields keep only what concerns the wanted path. The
// loader then checks that the value is a number in range. Problems surface as exceptions, which
// the entry point turns into a message on stderr and a scale of 1.0. A separate function does
// nothing but throw for a withdrawn option.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind { Integer, Float, String, Boolean, DateTime, Array, Table };

struct Value {
    // The number counts only for Integer and Float; the other kinds carry 0.0 there.
    Kind kind = Kind::Table;
    double number = 0.0;
};

class TomlScanner {
  public:
    // A UTF-8 byte order mark is skipped; left in place, it would fail as the start of the first
    // key.
    explicit TomlScanner(std::string text) : s_(std::move(text)) {
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }

    void run() {
        while (true) {
            skip_blank_lines();
            if (eof()) break;
            if (peek() == '[') {
                table_header();
            } else {
                std::vector<std::string> key = parse_key();
                // Under [video], the key fov_scale becomes video.fov_scale, the same path that a
                // dotted key or an inline table produces.
                std::vector<std::string> full = table_;
                full.insert(full.end(), key.begin(), key.end());
                skip_ws();
                expect('=', "expected '=' after key");
                skip_ws();
                key_value(full);
            }
            // Requiring the line to end here rejects two entries on one line.
            end_of_line();
        }
    }

    // Results, to be read after run() returns. have_fov tells a missing key from one that was
    // found, as fov starts out as a Table.
    bool video_not_table = false;
    bool have_fov = false;
    Value fov;

  private:
    std::string s_;
    size_t pos_ = 0;
    int line_ = 1;
    // Path of the last table header, put before the keys that follow it; empty until the first
    // header.
    std::vector<std::string> table_;
    bool in_array_table_ = false;

    bool eof() const { return pos_ >= s_.size(); }
    // Past the end this gives a zero byte, so callers can compare without a bounds check. A zero
    // byte in the text looks the same, so loops that must stop at the end test eof() too.
    char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    [[noreturn]] void fail(const std::string& what) const {
        throw ConfigError("line " + std::to_string(line_) + ": " + what);
    }

    void expect(char c, const char* what) {
        if (peek() != c) fail(what);
        ++pos_;
    }

    void skip_ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t')) ++pos_;
    }

    void skip_comment() {
        if (peek() != '#') return;
        while (!eof() && peek() != '\n') {
            // A carriage return is let through so that CRLF files work; the newline itself is left
            // for the caller, where the line is counted.
            const unsigned char c = static_cast<unsigned char>(peek());
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) fail("control character in comment");
            ++pos_;
        }
    }

    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    // Call only when at_newline() is true. The line count moves nowhere else, so every accepted
    // newline must pass through here for error messages to name the right line.
    void take_newline() {
        if (peek() == '\r') ++pos_;
        ++pos_;
        ++line_;
    }

    void skip_blank_lines() {
        while (!eof()) {
            skip_ws();
            skip_comment();
            if (at_newline()) take_newline();
            else break;
        }
    }

    // Whitespace, comments and newlines inside arrays.
    void skip_array_space() {
        while (!eof()) {
            skip_ws();
            skip_comment();
            if (at_newline()) take_newline();
            else break;
        }
    }

    void end_of_line() {
        skip_ws();
        skip_comment();
        if (eof()) return;
        if (!at_newline()) fail("unexpected text after value");
        take_newline();
    }

    static bool bare_key_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    std::string parse_key_part() {
        // Passing false turns triple quotes off, since a key can't span lines. Quoted keys come
        // back without their quotes, so "video" and video match.
        if (peek() == '"') return basic_string(false);
        if (peek() == '\'') return literal_string(false);
        const size_t start = pos_;
        while (!eof() && bare_key_char(peek())) ++pos_;
        if (pos_ == start) fail("expected a key");
        return s_.substr(start, pos_ - start);
    }

    std::vector<std::string> parse_key() {
        std::vector<std::string> parts;
        parts.push_back(parse_key_part());
        while (true) {
            // Blanks around the dots are allowed: a . b gives two parts.
            skip_ws();
            if (peek() != '.') break;
            ++pos_;
            skip_ws();
            parts.push_back(parse_key_part());
        }
        return parts;
    }

    void table_header() {
        ++pos_;
        const bool array = peek() == '[';
        if (array) ++pos_;
        skip_ws();
        std::vector<std::string> key = parse_key();
        skip_ws();
        expect(']', "expected ']' to close the table header");
        if (array) expect(']', "expected ']]' to close the array-of-tables header");
        table_ = key;
        in_array_table_ = array;
        // [[video]] makes video an array, and [video.fov_scale] or anything deeper makes the
        // setting a table. Both are recorded rather than thrown, so the rest of the file is still
        // scanned.
        if (key.size() >= 1 && key[0] == "video") {
            if (key.size() == 1 && array) video_not_table = true;
            if (key.size() >= 2 && key[1] == "fov_scale") note_fov({Kind::Table, 0.0});
        }
    }

    void note_fov(const Value& v) {
        // A Table may be noted again, because each key below fov_scale reports one. A second entry
        // after a number or other plain value is a duplicate.
        if (have_fov && fov.kind != Kind::Table) fail("duplicate key video.fov_scale");
        have_fov = true;
        fov = v;
    }

    // Key/value at full path; inline tables recurse with their prefix.
    void key_value(const std::vector<std::string>& full) {
        const bool is_video = full.size() == 1 && full[0] == "video";
        const bool is_fov = full.size() == 2 && full[0] == "video" && full[1] == "fov_scale";
        const bool under_fov = full.size() > 2 && full[0] == "video" && full[1] == "fov_scale";
        if (peek() == '{') {
            // For video = { fov_scale = 1.2 } the recursion arrives with the path video.fov_scale
            // and notes 1.2; video itself still counts as a table.
            inline_table(full);
            if (is_fov) note_fov({Kind::Table, 0.0});
            return;
        }
        const Value v = parse_value();
        // Any value but an inline table, such as video = 3, means that video is no table.
        if (is_video) video_not_table = true;
        if (is_fov) note_fov(v);
        // fov_scale.a = 1 makes fov_scale a table, which the loader refuses as not a number.
        if (under_fov) note_fov({Kind::Table, 0.0});
    }

    void inline_table(const std::vector<std::string>& prefix) {
        ++pos_;
        skip_ws();
        if (peek() == '}') {
            ++pos_;
            return;
        }
        // Only spaces and tabs are skipped, so a line break between entries fails, and so does a
        // comma before the closing brace, because a key must follow it.
        while (true) {
            skip_ws();
            std::vector<std::string> key = parse_key();
            std::vector<std::string> full = prefix;
            full.insert(full.end(), key.begin(), key.end());
            skip_ws();
            expect('=', "expected '=' after key");
            skip_ws();
            key_value(full);
            skip_ws();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect('}', "expected ',' or '}' in inline table");
            return;
        }
    }

    Value parse_value() {
        const char c = peek();
        if (c == '"') {
            // Strings and arrays are scanned for their syntax and their end only; the content is
            // dropped.
            basic_string(true);
            return {Kind::String, 0.0};
        }
        if (c == '\'') {
            literal_string(true);
            return {Kind::String, 0.0};
        }
        if (c == '[') {
            array();
            return {Kind::Array, 0.0};
        }
        if (c == '{') {
            inline_table({});
            return {Kind::Table, 0.0};
        }
        return scalar();
    }

    void array() {
        ++pos_;
        while (true) {
            skip_array_space();
            // Tested at the top of each round, so both [] and a trailing comma, as in [1, 2,], are
            // accepted.
            if (peek() == ']') {
                ++pos_;
                return;
            }
            if (eof()) fail("unterminated array");
            parse_value();
            skip_array_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(']', "expected ',' or ']' in array");
            return;
        }
    }

    void string_char() {
        const unsigned char c = static_cast<unsigned char>(peek());
        // Bytes from 0x80 up pass, so UTF-8 text goes through byte by byte.
        if ((c < 0x20 && c != '\t') || c == 0x7F) fail("control character in string");
        ++pos_;
    }

    void escape(std::string* out) {
        ++pos_;  // backslash
        const char e = peek();
        ++pos_;
        switch (e) {
            case 'b':
                if (out) *out += '\b';
                return;
            case 't':
                if (out) *out += '\t';
                return;
            case 'n':
                if (out) *out += '\n';
                return;
            case 'f':
                if (out) *out += '\f';
                return;
            case 'r':
                if (out) *out += '\r';
                return;
            case '"':
                if (out) *out += '"';
                return;
            case '\\':
                if (out) *out += '\\';
                return;
            case 'u':
            case 'U': {
                const int n = e == 'u' ? 4 : 8;
                // Four or eight hex digits are required but not decoded; a single '?' is added to
                // the text.
                for (int i = 0; i < n; ++i) {
                    if (!std::isxdigit(static_cast<unsigned char>(peek()))) fail("invalid unicode escape");
                    ++pos_;
                }
                if (out) *out += '?';
                return;
            }
            default: fail("invalid escape in string");
        }
    }

    std::string basic_string(bool allow_multiline) {
        std::string out;
        if (allow_multiline && s_.compare(pos_, 3, "\"\"\"") == 0) {
            pos_ += 3;
            while (true) {
                if (eof()) fail("unterminated multi-line string");
                if (s_.compare(pos_, 3, "\"\"\"") == 0) {
                    pos_ += 3;
                    // Up to two quotes may close the string's content.
                    for (int i = 0; i < 2 && peek() == '"'; ++i) ++pos_;
                    return out;
                }
                if (peek() == '\\') {
                    // Blanks may sit between the backslash and the line end. Moving to the newline
                    // itself, not past it, lets the next round count the line.
                    size_t p = pos_ + 1;
                    while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
                    if (p < s_.size() && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n'))) {
                        pos_ = p;
                        continue;  // line-ending backslash
                    }
                    escape(&out);
                } else if (at_newline()) {
                    take_newline();
                } else {
                    out += peek();
                    string_char();
                }
            }
        }
        ++pos_;
        while (true) {
            if (eof() || at_newline()) fail("unterminated string");
            if (peek() == '"') {
                ++pos_;
                return out;
            }
            if (peek() == '\\') {
                escape(&out);
            } else {
                out += peek();
                string_char();
            }
        }
    }

    std::string literal_string(bool allow_multiline) {
        std::string out;
        if (allow_multiline && s_.compare(pos_, 3, "'''") == 0) {
            pos_ += 3;
            while (true) {
                if (eof()) fail("unterminated multi-line literal string");
                if (s_.compare(pos_, 3, "'''") == 0) {
                    pos_ += 3;
                    for (int i = 0; i < 2 && peek() == '\''; ++i) ++pos_;
                    return out;
                }
                if (at_newline()) {
                    take_newline();
                } else {
                    out += peek();
                    string_char();
                }
            }
        }
        ++pos_;
        // Literal strings have no escapes, so a backslash is an ordinary character and the next
        // single quote ends the text.
        while (true) {
            if (eof() || at_newline()) fail("unterminated literal string");
            if (peek() == '\'') {
                ++pos_;
                return out;
            }
            out += peek();
            string_char();
        }
    }

    static bool all_digits(const std::string& t, size_t from, size_t to) {
        if (from >= to) return false;
        for (size_t i = from; i < to; ++i)
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        return true;
    }

    // Digits with single underscores between digits.
    static bool digit_run(const std::string& t, size_t& i, bool (*is_digit)(char)) {
        // Moves i past the digits, and may stop early and still succeed: 1__0 stops after the 1
        // and returns true. Callers must look at where i ended.
        const size_t start = i;
        bool last_digit = false;
        while (i < t.size()) {
            if (is_digit(t[i])) {
                last_digit = true;
            } else if (t[i] == '_' && last_digit && i + 1 < t.size() && is_digit(t[i + 1])) {
                last_digit = false;
            } else {
                break;
            }
            ++i;
        }
        return i > start && last_digit;
    }

    static bool dec(char c) { return c >= '0' && c <= '9'; }
    static bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
    static bool oct(char c) { return c >= '0' && c <= '7'; }
    static bool bin(char c) { return c == '0' || c == '1'; }

    static std::string strip_underscores(const std::string& t) {
        std::string r;
        for (char c : t)
            if (c != '_') r += c;
        return r;
    }

    static bool looks_like_datetime(const std::string& t) {
        // A leading date such as 1979-05-27 or time such as 07:32:00 decides. This has to be asked
        // before the number rules, which would reject such text.
        if (t.size() >= 10 && all_digits(t, 0, 4) && t[4] == '-' && all_digits(t, 5, 7) && t[7] == '-' &&
            all_digits(t, 8, 10))
            return true;
        return t.size() >= 8 && all_digits(t, 0, 2) && t[2] == ':' && all_digits(t, 3, 5) && t[5] == ':';
    }

    Value scalar() {
        const size_t start = pos_;
        while (!eof()) {
            const char c = peek();
            // Stops at the characters that can follow a value, so 1.5] in an array gives 1.5 and
            // leaves the bracket to the caller.
            if (c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r') break;
            ++pos_;
        }
        std::string t = s_.substr(start, pos_ - start);
        // A date and time may be separated by one space.
        if (t.size() == 10 && looks_like_datetime(t) && peek() == ' ' &&
            std::isdigit(static_cast<unsigned char>(peek(1)))) {
            ++pos_;
            while (!eof() && peek() != ' ' && peek() != '\t' && peek() != ',' && peek() != ']' && peek() != '}' &&
                   peek() != '#' && peek() != '\n' && peek() != '\r')
                ++pos_;
            t = s_.substr(start, pos_ - start);
        }
        if (t.empty()) fail("expected a value");
        if (t == "true" || t == "false") return {Kind::Boolean, 0.0};
        if (looks_like_datetime(t)) return {Kind::DateTime, 0.0};

        size_t i = 0;
        const bool neg = t[0] == '-';
        const bool sign = t[0] == '+' || neg;
        if (sign) i = 1;
        const std::string body = t.substr(i);
        // inf and nan are valid floats here; the loader turns them down.
        if (body == "inf") return {Kind::Float, neg ? -INFINITY : INFINITY};
        if (body == "nan") return {Kind::Float, NAN};
        // Prefixed numbers take no sign: -0x10 goes on to the decimal path, which stops at the x
        // and fails.
        if (!sign && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
            bool (*digit)(char) = t[1] == 'x' ? hex : t[1] == 'o' ? oct : bin;
            size_t j = 2;
            if (!digit_run(t, j, digit) || j != t.size()) fail("invalid number '" + t + "'");
            const int base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
            const std::string digits = strip_underscores(t.substr(2));
            // strtoull sets errno only on failure, so it is cleared first. The limit is the
            // largest signed 64-bit value.
            errno = 0;
            const unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
            if (errno == ERANGE || v > 0x7FFFFFFFFFFFFFFFull) fail("integer out of range '" + t + "'");
            return {Kind::Integer, static_cast<double>(v)};
        }
        const size_t int_start = i;
        if (!digit_run(t, i, dec)) fail("invalid value '" + t + "'");
        // 0 and 0.5 pass, 012 does not.
        if (t[int_start] == '0' && i - int_start > 1) fail("leading zero in number '" + t + "'");
        bool is_float = false;
        if (i < t.size() && t[i] == '.') {
            // Digits are needed on both sides of the point, so 1. and .5 fail.
            ++i;
            if (!digit_run(t, i, dec)) fail("invalid number '" + t + "'");
            is_float = true;
        }
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            if (!digit_run(t, i, dec)) fail("invalid number '" + t + "'");
            is_float = true;
        }
        if (i != t.size()) fail("invalid value '" + t + "'");
        // strtod and strtoll stop at an underscore: 1_000.5 would read as 1 without this.
        const std::string clean = strip_underscores(t);
        if (is_float) return {Kind::Float, std::strtod(clean.c_str(), nullptr)};
        errno = 0;
        const long long v = std::strtoll(clean.c_str(), nullptr, 10);
        if (errno == ERANGE) fail("integer out of range '" + t + "'");
        return {Kind::Integer, static_cast<double>(v)};
    }
};

std::string utf8(const std::filesystem::path& path) {
    // In C++20 u8string() returns char8_t text, so the same bytes are copied into a plain string
    // for messages.
    const std::u8string u = path.u8string();
    return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

double load_fov_scale(const std::filesystem::path& path) {
    // Binary mode leaves line endings as they are; the scanner accepts both LF and CRLF.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("cannot open '" + utf8(path) + "'");
    // A folder may open as a stream and read as empty.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ConfigError("cannot read '" + utf8(path) + "': is a folder");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw ConfigError("cannot read '" + utf8(path) + "'");

    TomlScanner scanner(buf.str());
    scanner.run();
    // Checked after the whole scan, so a syntax error anywhere in the file is reported ahead of
    // these.
    if (scanner.video_not_table) throw ConfigError("video is not a table");
    if (!scanner.have_fov) return 1.0;
    const Value& v = scanner.fov;
    if (v.kind != Kind::Integer && v.kind != Kind::Float) throw ConfigError("must be a number");
    // 8 is accepted; 0, negative numbers, inf and nan are refused.
    if (!std::isfinite(v.number) || !(v.number > 0.0) || v.number > 8.0) throw ConfigError("must be > 0 and <= 8");
    return v.number;
}

}  // namespace

double psx_projection_scale_load_config(const std::filesystem::path& path) {
    // A missing file or a bad value doesn't stop the caller. One syntax error elsewhere in the
    // file also gives 1.0, even when fov_scale itself is well formed.
    try {
        return load_fov_scale(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxmorvek: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", e.what());
        return 1.0;
    }
}

namespace PSXMorvekV4::precision {

void reject_legacy_operations() {
    // Unlike the settings errors above, this exception is not caught here, so any call ends in it.
    throw std::logic_error(
        "PSX_PGXP_OPERATIONS is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with regenerated, "
        "qualified ENHANCED sources, or leave the deprecated options OFF for full precision tracking and "
        "REFERENCE builds.");
}

}  // namespace PSXMorvekV4::precision
