// How deep a TOML text nests its arrays and inline tables, looked at before
// the text reaches the TOML library: the library parses them by recursion,
// so a file of a few KiB nested thousands deep overflows the stack. Real
// files nest a few levels.
#pragma once

#include <cstddef>
#include <string_view>

constexpr size_t kPsxTomlMaxNesting = 64;

// The line of the first array or inline table opened deeper than
// kPsxTomlMaxNesting levels (strings and comments skipped), or 0.
inline size_t psx_toml_too_deep_line(std::string_view t) {
    size_t depth = 0, line = 1;
    // The end of the string that starts at `i` (one past its closing quote,
    // or the end of its line for a single-line string left open), counting
    // the line feeds it holds.
    auto skip_string = [&t, &line](size_t i) {
        const char q = t[i];
        if (t.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
            for (size_t j = i + 3; j < t.size(); ++j) {
                if (t[j] == '\n') ++line;
                if (q == '"' && t[j] == '\\' && j + 1 < t.size()) {
                    if (t[++j] == '\n') ++line;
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
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            i = skip_string(i);
            continue;
        }
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
            continue;
        }
        if (c == '\n') ++line;
        if (c == '[' || c == '{') {
            if (++depth > kPsxTomlMaxNesting) return line;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        ++i;
    }
    return 0;
}
