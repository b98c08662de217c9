// The `.ranges` manifest: S (segment, once, before the first F), P (pair
// id, once), F (entry and CRC) and R (start and non-zero length, at most 16
// an entry) records, one a line; any other line is a comment. A line over
// 128 characters, a NUL or a byte of 0x80 and above poisons the manifest.
#include "psx_overlay_manifest.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool hex_field(const char*& p, unsigned max_digits, uint64_t* v) {
    while (is_space(*p)) ++p;
    uint64_t x = 0;
    unsigned n = 0;
    for (; *p && !is_space(*p); ++p, ++n) {
        const char c = *p;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0 || n >= max_digits) return false;
        x = x << 4 | uint64_t(d);
    }
    *v = x;
    return n > 0;
}

bool line_end(const char* p) {
    while (is_space(*p)) ++p;
    return *p == 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool overlay_manifest_parse(const std::string& text, PsxOverlayManifest* out, std::string* why) {
    *out = PsxOverlayManifest{};
    auto fail = [why](const char* w) {
        if (why) *why = w;
        return false;
    };
    bool seen_s = false, seen_f = false;
    PsxOverlayManifestEntry* cur = nullptr;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t cr = line.find('\r');
        if ((cr == std::string::npos ? line.size() : cr) > 128) return fail("line longer than 128 characters");
        for (char c : line)
            if (c == 0 || uint8_t(c) >= 0x80) return fail("a NUL or a byte above 0x7F");
        const char* p = line.c_str();
        while (is_space(*p)) ++p;
        const char kind = *p;
        if (!std::strchr("FPRS", kind) || kind == 0 || !(p[1] == 0 || is_space(p[1]))) continue;
        ++p;
        uint64_t a = 0, b = 0;
        switch (kind) {
            case 'S':
                if (seen_s || seen_f) return fail("S twice or after F");
                if (!hex_field(p, 8, &a) || !line_end(p)) return fail("bad S record");
                if (a != 0 && a != 0x80000000u && a != 0xA0000000u) return fail("S names no segment");
                out->segment = uint32_t(a);
                seen_s = true;
                break;
            case 'P':
                if (out->has_pair) return fail("P twice");
                if (!hex_field(p, 16, &a) || !line_end(p)) return fail("bad P record");
                out->has_pair = true;
                out->pair_id = a;
                break;
            case 'F':
                if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !line_end(p)) return fail("bad F record");
                if ((uint32_t(a) & 0xE0000000u) != out->segment) return fail("F outside the S segment");
                out->entries.push_back({uint32_t(a), uint32_t(b), {}});
                cur = &out->entries.back();
                seen_f = true;
                break;
            case 'R':
                if (!cur) break;
                if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !line_end(p)) return fail("bad R record");
                if (b == 0) return fail("R of length 0");
                if (cur->ranges.size() >= 16) return fail("more than 16 ranges");
                cur->ranges.push_back({uint32_t(a), uint32_t(b)});
                break;
        }
    }
    std::vector<PsxOverlayManifestEntry> kept;
    for (auto& e : out->entries)
        if (!e.ranges.empty()) kept.push_back(std::move(e));
    out->entries = std::move(kept);
    if (out->entries.empty()) return fail("no entry with a range");
    return true;
}

bool overlay_manifest_read(const std::string& path, PsxOverlayManifest* out, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (why) *why = "missing";
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return overlay_manifest_parse(text, out, why);
}

bool overlay_shard_name_ok(const std::string& n) {
    if (n.size() != 20 && n.size() != 29) return false;
    if (n.compare(n.size() - 3, 3, ".so") != 0) return false;
    const size_t digits = n.size() - 3;
    for (size_t i = 0; i < digits; ++i) {
        const bool sep = i == 8 || i == 17;
        if (sep ? n[i] != '_' : !is_hex(n[i])) return false;
    }
    return true;
}
