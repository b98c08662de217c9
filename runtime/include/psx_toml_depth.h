// What makes the TOML library slow or deep, looked at before a text reaches
// it. It parses arrays and inline tables by recursion, so a file of a few
// KiB nested thousands deep overflows the stack; and it builds an error text
// for every part of a dotted key or header, so one [a.a.a...] of 40,000 parts
// stalls it for most of a minute. Real files nest a few levels, name keys of
// a few parts and keep lines short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kPsxTomlMaxNesting = 64;  // arrays and inline tables inside one another
constexpr size_t kPsxTomlMaxKeyParts = 64;  // parts of one [header], [[header]] or dotted key
constexpr size_t kPsxTomlMaxLineBytes = 64 * 1024;

// The first thing in `t` past one of the limits above (strings and comments
// skipped), with where it starts (1-based line and byte column), or kind
// None. `what` says it for a syntax-error line, e.g. "the header has 40000
// key parts, more than 64".
struct PsxTomlProblem {
    enum Kind { None, Nesting, KeyParts, LineLength } kind = None;
    size_t line = 0, column = 0;
    std::string what;
    explicit operator bool() const { return kind != None; }
    // "WHAT (line L, column C)"; nesting has always been told by its line alone.
    std::string where() const {
        return what + " (line " + std::to_string(line) +
               (kind == Nesting ? std::string() : ", column " + std::to_string(column)) + ")";
    }
};

inline PsxTomlProblem psx_toml_precheck(std::string_view t) {
    PsxTomlProblem p;
    size_t line = 1, line_start = 0;
    auto fail = [&](PsxTomlProblem::Kind kind, size_t at, std::string what) {
        p.kind = kind;
        p.line = line;
        p.column = at - line_start + 1;
        p.what = std::move(what);
        return p;
    };
    auto newline = [&](size_t at) {
        ++line;
        line_start = at + 1;
    };
    // The end of the string that starts at `i` (one past its closing quote,
    // or the end of its line for a single-line string left open), counting
    // the line feeds it holds.
    auto skip_string = [&](size_t i) {
        const char q = t[i];
        if (t.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
            for (size_t j = i + 3; j < t.size(); ++j) {
                if (t[j] == '\n') newline(j);
                if (q == '"' && t[j] == '\\' && j + 1 < t.size()) {
                    if (t[++j] == '\n') newline(j);
                } else if (t[j] == q && t.substr(j, 3) == t.substr(i, 3)) {
                    // Up to two quotes before the closing three belong to the string.
                    j += 3;
                    for (int extra = 0; extra < 2 && j < t.size() && t[j] == q; ++extra) ++j;
                    return j;
                }
            }
            return t.size();
        }
        size_t j = i + 1;
        for (; j < t.size() && t[j] != q && t[j] != '\n'; ++j)
            if (q == '"' && t[j] == '\\' && j + 1 < t.size() && t[j + 1] != '\n') ++j;
        return j < t.size() && t[j] == q ? j + 1 : j;
    };
    // Open arrays ('[') and inline tables ('{'); a key is read at the start
    // of a top-level line, after '{' and after ',' inside an inline table.
    std::string open;
    bool in_key = true, in_header = false;
    size_t parts = 0, key_at = 0;
    auto start_key = [&](size_t at) {
        in_key = true;
        parts = 0;
        key_at = at;
    };
    start_key(0);
    bool line_begun = false;  // something other than blanks on this line
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            if (in_key && parts == 0) {
                parts = 1;
                if (!in_header) key_at = i;  // a key is told from its first part, a header from '['
            }
            line_begun = true;
            i = skip_string(i);
            continue;
        }
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
            continue;
        }
        if (c == '\n') {
            newline(i);
            line_begun = false;
            if (open.empty()) {
                in_header = false;
                start_key(i + 1);
            }
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (!line_begun && open.empty() && c == '[') {
            // A table header: its brackets are no nesting.
            line_begun = true;
            in_header = true;
            start_key(i);
            i += t.substr(i, 2) == "[[" ? 2 : 1;
            continue;
        }
        line_begun = true;
        if (in_key) {
            if (c == '.') {
                if (++parts > kPsxTomlMaxKeyParts) {
                    size_t n = parts;  // counted to the key's end, for the line
                    for (size_t j = i + 1; j < t.size() && t[j] != '\n' && t[j] != '=' && t[j] != ']'; ++j)
                        n += t[j] == '.';
                    return fail(PsxTomlProblem::KeyParts, key_at,
                                std::string(in_header ? "the header" : "the key") + " has " + std::to_string(n) +
                                    " key parts, more than " + std::to_string(kPsxTomlMaxKeyParts));
                }
            } else if (c == '}' && !in_header && !open.empty() && open.back() == '{') {
                open.pop_back();  // an empty inline table
                in_key = false;
            } else if (c == '=' || (in_header && c == ']')) {
                in_key = false;
                in_header = false;
                if (c == ']') i += t.substr(i, 2) == "]]" ? 2 : 1;
                else ++i;
                continue;
            } else if (parts == 0) {
                parts = 1;
                if (!in_header) key_at = i;
            }
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            open += c;
            if (open.size() > kPsxTomlMaxNesting)
                return fail(
                    PsxTomlProblem::Nesting, i,
                    "arrays and inline tables nest deeper than " + std::to_string(kPsxTomlMaxNesting) + " levels");
            if (c == '{') start_key(i + 1);
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        } else if (c == ',' && !open.empty() && open.back() == '{') {
            start_key(i + 1);
        }
        ++i;
    }
    // Line length last, on its own: a line is long whatever it holds.
    for (size_t i = 0, n = 1; i < t.size(); ++n) {
        size_t end = t.find('\n', i);
        if (end == std::string_view::npos) end = t.size();
        if (end - i > kPsxTomlMaxLineBytes) {
            line = n;
            line_start = i;
            return fail(
                PsxTomlProblem::LineLength, i + kPsxTomlMaxLineBytes,
                "the line is " + std::to_string(end - i) + " bytes, more than " + std::to_string(kPsxTomlMaxLineBytes));
        }
        i = end + 1;
    }
    return p;
}
