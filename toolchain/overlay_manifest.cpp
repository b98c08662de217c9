// The `.ranges` manifest: S (segment, once, before the first F), P (pair
// id, once), F (entry and CRC) and R (start and non-zero length, at most 16
// an entry) records, one a line; any other line is a comment. A line over
// 128 characters, a NUL or a byte of 0x80 and above poisons the manifest.
// A comment "# psxmorvek overlay provenance hosted-v1" (or orphan-v1) says
// where the pair came from.
#include "psx_overlay_manifest.h"

#include <cstring>

#include "psx_host_open.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Reads one hex field and moves p past it. Leading zeros count against max_digits, and a 0x prefix
// fails at its x. Finding no digits, as at the end of a line, is a failure too.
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

constexpr const char kProvenance[] = "# psxmorvek overlay provenance ";  // 31 characters

// An entry the dispatcher can take: word-aligned in KUSEG, KSEG0 or KSEG1
// below 8 MiB, one to 16 aligned ranges of at least a word inside the
// first 8 MiB that do not overlap, and a whole word of code at its entry.
bool entry_sound(const PsxOverlayManifestEntry& e, const char** why) {
    const uint32_t seg = e.entry >> 29, phys = e.entry & 0x1FFFFFFFu;
    // The mask tests two things at once: bits 23 to 28 must be 0, which keeps the physical address
    // below 8 MiB, and so must bits 0 and 1, for word alignment. 0x80012342 fails on bit 1.
    if ((seg != 0 && seg != 4 && seg != 5) || (e.entry & 0x1F800003u)) return (*why = "entry address unusable"), false;
    if (e.ranges.empty()) return (*why = "an entry without ranges"), false;
    bool holds_entry = false;
    for (size_t i = 0; i < e.ranges.size(); ++i) {
        // The end is computed in 64 bits so that a huge length cannot wrap: a range at 0x7FFFFC
        // may have length 4 but not 8. Once this has passed, the 32-bit sums in the overlap test
        // cannot overflow.
        const uint32_t start = e.ranges[i].first & 0x1FFFFFFFu, len = e.ranges[i].second;
        if ((start & 0x1F800000u) || uint64_t(start) + len > 0x800000u)
            return (*why = "a range outside the first 8 MiB"), false;
        if ((start | len) & 3u) return (*why = "a range not word-aligned"), false;
        for (size_t j = 0; j < i; ++j) {
            const uint32_t s2 = e.ranges[j].first & 0x1FFFFFFFu, l2 = e.ranges[j].second;
            // Ranges are half-open, so 0x100 bytes at 0x12000 and a range starting at 0x12100 may
            // touch.
            if (start < s2 + l2 && s2 < start + len) return (*why = "overlapping ranges"), false;
        }
        // len - 4 cannot wrap: the parser refuses length 0, and the alignment test then leaves 4
        // as the smallest length. With 0x10 bytes at 0x12000 the last entry accepted is 0x1200C.
        holds_entry = holds_entry || (start <= phys && phys - start <= len - 4);
    }
    if (!holds_entry) return (*why = "an entry outside its ranges"), false;
    return true;
}

}  // namespace

// Records are read line by line first and whole entries are checked afterwards, since an entry's
// ranges follow its F line. After a failure *out may hold a partly read manifest, so callers must
// go by the return value. why may be null.
bool overlay_manifest_parse(const std::string& text, PsxOverlayManifest* out, std::string* why) {
    *out = PsxOverlayManifest{};
    auto fail = [why](const char* w) {
        if (why) *why = w;
        return false;
    };
    bool seen_s = false, seen_f = false;
    int provenance_lines = 0;
    PsxOverlayManifestEntry* cur = nullptr;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t cr = line.find('\r');
        const size_t bare = line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0);
        if (bare > 30 && line.compare(0, 31, kProvenance) == 0) {
            const std::string kind = line.substr(31, bare - 31);
            const int p = kind == "hosted-v1" ? 1 : kind == "orphan-v1" ? 2 : -1;
            // A second provenance line makes the result -1 whatever it says, as does an unknown
            // kind on the first.
            out->provenance = provenance_lines++ ? -1 : p;
        }
        // Counting stops at the first carriage return, so 128 characters with a CR LF ending still
        // pass.
        if ((cr == std::string::npos ? line.size() : cr) > 128) return fail("line longer than 128 characters");
        for (char c : line)
            if (c == 0 || uint8_t(c) >= 0x80) return fail("a NUL or a byte above 0x7F");
        const char* p = line.c_str();
        while (is_space(*p)) ++p;
        const char kind = *p;
        // strchr also finds the terminating NUL, hence the separate test for 0, which skips blank
        // lines. The letter must stand alone: "Foo" is a comment, while a bare "F" is taken as a
        // record and fails for its missing fields.
        if (!std::strchr("FPRS", kind) || kind == 0 || !(p[1] == 0 || is_space(p[1]))) continue;
        ++p;
        uint64_t a = 0, b = 0;
        switch (kind) {
            case 'S':
                // A late S is refused because the F records before it were already checked against
                // the earlier segment value.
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
                // push_back may move the entries in memory, so cur has to be taken anew after each
                // one.
                cur = &out->entries.back();
                seen_f = true;
                break;
            case 'R':
                // An R before the first F belongs to no entry and is skipped without being parsed.
                if (!cur) break;
                if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !line_end(p)) return fail("bad R record");
                if (b == 0) return fail("R of length 0");
                if (cur->ranges.size() >= 16) return fail("more than 16 ranges");
                cur->ranges.push_back({uint32_t(a), uint32_t(b)});
                break;
        }
    }
    if (out->entries.empty()) return fail("no entry");
    for (size_t i = 0; i < out->entries.size(); ++i) {
        const char* w = nullptr;
        if (!entry_sound(out->entries[i], &w)) return fail(w);
        for (size_t j = 0; j < i; ++j)
            if (((out->entries[j].entry ^ out->entries[i].entry) & 0x1FFFFFFFu) == 0)
                return fail("two entries at one physical address");
    }
    return true;
}

bool overlay_manifest_read(const std::string& path, PsxOverlayManifest* out, std::string* why) {
    std::string text, w;
    uint64_t size = 0;
    if (!PSXMorvekV4::host_read_regular_file(path, &text, &w, kOverlayManifestMaxBytes, &size) ||
        size > kOverlayManifestMaxBytes) {
        *out = PsxOverlayManifest{};
        // The size is looked at first, so an oversized file is reported as such whatever reason
        // the read gave; an empty reason is reported as missing.
        if (why) *why = size > kOverlayManifestMaxBytes ? "larger than 64 MiB" : w.empty() ? "missing" : w;
        return false;
    }
    return overlay_manifest_parse(text, out, why);
}

bool overlay_shard_name_ok(const std::string& n) {
    // The two lengths are two or three groups of 8 hex digits joined by underscores, plus ".so":
    // 8+1+8+3 is 20 and 8+1+8+1+8+3 is 29. Index 17 is reached only in the long form. This test
    // must come first, since size() - 3 would wrap for a name under three characters.
    if (n.size() != 20 && n.size() != 29) return false;
    if (n.compare(n.size() - 3, 3, ".so") != 0) return false;
    const size_t digits = n.size() - 3;
    for (size_t i = 0; i < digits; ++i) {
        const bool sep = i == 8 || i == 17;
        if (sep ? n[i] != '_' : !is_hex(n[i])) return false;
    }
    return true;
}
