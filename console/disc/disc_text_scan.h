// A small scanf subset for the disc layer's text formats (cue sheet lines,
// CHD track metadata): ' ' skips any amount of white space, "%d" reads a
// saturating decimal integer, "%<N>s" a word of at most N bytes, anything
// else must match literally. Returns the fields converted; the words land in
// `words` in order. Never reads past the terminating zero of `s`.
#pragma once

#include <climits>
#include <string>

namespace morvek_image {

inline bool disc_scan_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline int disc_scan_text(const char* s, const char* pat, int* ints, std::string* words) {
    int fields = 0;
    int ni = 0, nw = 0;
    while (*pat) {
        if (*pat == ' ') {
            while (disc_scan_is_space(*s)) ++s;
            ++pat;
            continue;
        }
        if (pat[0] == '%' && pat[1] == 'd') {
            while (disc_scan_is_space(*s)) ++s;
            bool neg = false;
            if (*s == '-' || *s == '+') {
                neg = (*s == '-');
                ++s;
            }
            if (!(*s >= '0' && *s <= '9')) return fields;
            long long v = 0;
            while (*s >= '0' && *s <= '9') {
                if (v < (long long)INT_MAX + 1) v = v * 10 + (*s - '0');
                ++s;
            }
            if (neg) v = -v;
            if (v > INT_MAX) v = INT_MAX;
            if (v < INT_MIN) v = INT_MIN;
            ints[ni++] = int(v);
            ++fields;
            pat += 2;
            continue;
        }
        if (pat[0] == '%' && pat[1] >= '1' && pat[1] <= '9') {
            const char* q = pat + 1;
            size_t width = 0;
            while (*q >= '0' && *q <= '9') width = width * 10 + size_t(*q++ - '0');
            if (*q == 's') {
                while (disc_scan_is_space(*s)) ++s;
                if (!*s) return fields;
                std::string w;
                while (*s && !disc_scan_is_space(*s) && w.size() < width) w.push_back(*s++);
                if (words) words[nw] = w;
                ++nw;
                ++fields;
                pat = q + 1;
                continue;
            }
        }
        if (*s != *pat) return fields;
        ++s;
        ++pat;
    }
    return fields;
}

}  // namespace morvek_image
