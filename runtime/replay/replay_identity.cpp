// Replay identity, disc digest, product and code-set texts, the identity
// check and the verdict document.
#include "psx_replay_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "psx_host_atomic_file.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_utf8.h"

#ifndef KV_BUILD_ID
#define KV_BUILD_ID ""
#endif

namespace {

constexpr char kZeroBuild[] = "0000000000000000000000000000000000000000";

// Cached facts about the product and the running program. digest_valid is set after a successful
// digest, so a failed one is tried again. exe_done and crc_done mean that the work was attempted:
// with one of them set and its hex text empty, the attempt failed and is not repeated.
struct IdentityState {
    std::string serial, disc_path, bios_path, bios_stem;
    bool digest_valid = false;
    uint32_t digest_kind = 0;
    uint8_t digest[32] = {};
    bool exe_done = false;
    std::string exe_hex;
    bool crc_done = false;
    std::string crc_hex;
};
IdentityState s_id;

// Copies as much as fits and terminates the result, so "abcdef" into 5 bytes becomes "abcd". The
// zero size check must come first, because size - 1 would otherwise wrap to a huge length.
void copy_cut(char* out, size_t size, const std::string& s) {
    if (!out || !size) return;
    const size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// Capitals are refused, so two accepted texts can be compared byte for byte. A length of zero
// passes, which is why the callers test the length themselves.
bool lower_hex(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

std::string hex_of(const uint8_t d[32]) {
    // 64 digits and the terminator.
    char h[65];
    psx_sha256_hex(d, h);
    return h;
}

bool ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts to uint8_t matter where char is signed: std::tolower is undefined for negative
    // values other than EOF, and bytes above 0x7F would give those.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

bool ends_with_cue(const std::string& p) { return p.size() >= 4 && ieq(p.substr(p.size() - 4), ".cue"); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// A track name from a cue sheet stays beside it: absolute names and any
// ".." component are refused.
bool track_name_ok(const std::string& n) {
    if (n.empty() || n[0] == '/' || n[0] == '\\') return false;
    // A colon in second place is taken as a drive prefix, as in "C:track.bin", which would leave
    // the sheet's folder even without a slash.
    if (n.size() >= 2 && n[1] == ':') return false;
    size_t start = 0;
    // Takes one component per turn, with either slash as separator. "a/../b" fails at its second
    // component, while "a..b" passes because the whole component is compared. When the last
    // component ends at n.size(), start becomes one more than that and the loop stops.
    while (start <= n.size()) {
        size_t end = n.find_first_of("/\\", start);
        if (end == std::string::npos) end = n.size();
        if (n.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// The cue sheet's FILE lines, fed into `ctx` as LF + track digest.
const char* digest_cue(const std::string& path, const std::string& sheet, vmod_sha256_ctx* ctx) {
    // The folder part keeps its trailing slash so a track name can be appended directly. A sheet
    // path without a slash gives an empty folder, and tracks are then opened relative to the
    // working directory.
    const size_t slash = path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (dir.size() > 4095) return "cue track path too long";
    size_t i = 0;
    // A UTF-8 byte order mark is skipped, since it would otherwise hide a FILE keyword on the
    // first line.
    if (sheet.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    int tracks = 0;
    while (i < sheet.size()) {
        // CR and LF each end a line. A CRLF pair therefore yields an extra empty line, which the
        // length test below drops.
        size_t e = sheet.find_first_of("\r\n", i);
        if (e == std::string::npos) e = sheet.size();
        const std::string line = sheet.substr(i, e - i);
        i = e + 1;
        size_t p = 0;
        while (p < line.size() && is_space(line[p])) ++p;
        // p never passes line.size(), so the subtraction cannot wrap. Lines too short to hold the
        // keyword are ignored, not refused.
        if (line.size() - p < 4) continue;
        bool file = true;
        for (int k = 0; k < 4; ++k) file = file && std::toupper(uint8_t(line[p + k])) == "FILE"[k];
        if (!file) continue;
        p += 4;
        // A longer word such as FILES or FILE_X is another keyword and is skipped. From here on
        // the line counts as a FILE line, and any departure from the expected form fails the whole
        // digest instead of leaving a track out.
        if (p < line.size() && (std::isalnum(uint8_t(line[p])) || line[p] == '_')) continue;
        const char* bad = "cue FILE line is not a quoted BINARY track";
        if (p >= line.size() || !is_space(line[p])) return bad;
        while (p < line.size() && is_space(line[p])) ++p;
        if (p >= line.size() || line[p] != '"') return bad;
        // The name runs to the next quote; there is no escape for a quote inside it.
        const size_t q = line.find('"', p + 1);
        if (q == std::string::npos) return bad;
        const std::string name = line.substr(p + 1, q - p - 1);
        if (name.empty() || name.size() > 4095) return bad;
        p = q + 1;
        if (p >= line.size() || !is_space(line[p])) return bad;
        while (p < line.size() && is_space(line[p])) ++p;
        if (line.size() - p < 6) return bad;
        for (int k = 0; k < 6; ++k)
            if (std::toupper(uint8_t(line[p + k])) != "BINARY"[k]) return bad;
        p += 6;
        while (p < line.size() && is_space(line[p])) ++p;
        // Nothing but blanks may follow BINARY, so "BINARY2" is refused here too.
        if (p != line.size()) return bad;
        if (!track_name_ok(name)) return "cue FILE line names a track outside the sheet's folder";
        const std::string track = dir + name;
        // The folder and the name each passed their own limit, but joined they can still be too
        // long.
        if (track.size() >= 4096) return "cue track path too long";
        uint8_t d[32];
        if (psx_sha256_file(track.c_str(), d) != PSX_FILE_HASH_OK) return "cannot read a cue track";
        const std::string h = hex_of(d);
        // The caller has already fed the sheet's own 64 hex digits, so the separator comes before
        // each track digest and none trails. Two tracks give 64 + 2 * 65 = 194 hashed characters.
        // Sheet order counts, and a track named twice is hashed twice.
        psx_sha256_update(ctx, "\n", 1);
        psx_sha256_update(ctx, h.data(), h.size());
        ++tracks;
    }
    return tracks ? nullptr : "cue sheet has no tracks";
}

void json_string(std::string& out, const char* s) {
    out += '"';
    const std::string t = s ? s : "";
    const unsigned char* b = reinterpret_cast<const unsigned char*>(t.data());
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = b[i];
        char esc[8];
        if (c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else if (const int n = psx_utf8_multibyte_length(b + i, t.size() - i)) {
            out.append(t, i, size_t(n));
            i += size_t(n);
        } else {
            // A byte that is no UTF-8 is written as the code point of its value.
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
        }
    }
    out += '"';
}

}  // namespace

const char* replay_identity_build() {
    static const char* build = [] {
        const char* b = KV_BUILD_ID;
        // Anything but exactly 40 lowercase hex digits is replaced by the zero text, so callers
        // can rely on the length and alphabet. The static runs this test once.
        return std::strlen(b) == 40 && lower_hex(b, 40) ? b : kZeroBuild;
    }();
    return build;
}

const char* replay_identity_platform() {
#if defined(_WIN32) && defined(_M_X64)
    return "windows-x64";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-arm64";
#else
    return "unknown";
#endif
}

// Stores the product and drops what was derived from the previous one. Null arguments count as
// empty. The executable's hash is kept, since it does not depend on the disc or BIOS.
void replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path) {
    s_id.serial = std::string(serial ? serial : "").substr(0, 127);
    s_id.disc_path = std::string(disc_path ? disc_path : "").substr(0, 4095);
    s_id.bios_path = bios_path ? bios_path : "";
    std::string stem = s_id.bios_path;
    const size_t slash = stem.find_last_of("/\\");
    if (slash != std::string::npos) stem = stem.substr(slash + 1);
    const size_t dot = stem.find_last_of('.');
    // Only the last extension goes, so "dir/a.b.bin" gives "a.b". A name whose only dot comes
    // first, such as ".bin", is kept whole, as cutting it would leave an empty stem, which
    // replay_identity_current refuses.
    if (dot != std::string::npos && dot != 0) stem = stem.substr(0, dot);
    s_id.bios_stem = stem.substr(0, 127);
    s_id.digest_valid = false;
    s_id.crc_done = false;
    s_id.crc_hex.clear();
}

// This pointer and the two below point into the stored strings and can go stale at the next
// replay_identity_set_product.
const char* replay_identity_serial() { return s_id.serial.c_str(); }
const char* replay_identity_disc_path() { return s_id.disc_path.c_str(); }
const char* replay_identity_bios_path() { return s_id.bios_path.c_str(); }

const char* replay_identity_boot_mode(int kernel_hle, int boot_hle) {
    if (kernel_hle && boot_hle) return "hle";
    if (kernel_hle) return "hle-calls";
    if (boot_hle) return "hle-boot";
    return "lle";
}

// Returns null on success and otherwise a fixed message; the outputs are written on success only.
// Kind 2 is the SHA-256 of a single image file. Kind 1 is the SHA-256 of a text made of the
// sheet's hex digest followed by a line for each track's hex digest. Both kinds fill 32 bytes, so
// the kind has to be compared along with them.
const char* replay_identity_disc_digest(const char* disc_path, uint32_t* kind_out, uint8_t digest_out[32]) {
    if (!disc_path || !*disc_path) return "no disc is mounted";
    uint8_t own[32];
    const std::string path = disc_path;
    if (!ends_with_cue(path)) {
        if (psx_sha256_file(disc_path, own) != PSX_FILE_HASH_OK) return "cannot read the disc image";
        *kind_out = 2;
        std::memcpy(digest_out, own, 32);
        return nullptr;
    }
    // The same ceiling the cue reader keeps; the sheet is hashed as read,
    // so an oversized one is refused before any of it is.
    static constexpr PSXMorvekV4::HostFileKind kCueSheet{"a cue sheet", 1048576};
    std::string sheet;
    if (!PSXMorvekV4::host_read_bounded(disc_path, kCueSheet, &sheet)) return "cannot read the cue sheet";
    {
        // First pass: the sheet's own bytes, so an edit to the sheet changes the result even when
        // the tracks stay the same.
        vmod_sha256_ctx whole;
        psx_sha256_init(&whole);
        psx_sha256_update(&whole, sheet.data(), sheet.size());
        psx_sha256_final(&whole, own);
    }
    vmod_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    const std::string h = hex_of(own);
    psx_sha256_update(&ctx, h.data(), h.size());
    if (const char* m = digest_cue(path, sheet, &ctx)) return m;
    psx_sha256_final(&ctx, digest_out);
    *kind_out = 1;
    return nullptr;
}

// Fills out and returns 1, or returns 0 with a message and leaves out untouched. The first
// successful call after replay_identity_set_product reads the entire disc image; later ones reuse
// the stored digest.
int replay_identity_current(ReplayIdentity* out, int kernel_hle, int boot_hle, char* message, size_t size) {
    if (s_id.serial.empty() || s_id.bios_stem.empty()) {
        copy_cut(message, size, "a disc with a boot serial and a BIOS file are required");
        return 0;
    }
    if (!s_id.digest_valid) {
        if (const char* m = replay_identity_disc_digest(s_id.disc_path.c_str(), &s_id.digest_kind, s_id.digest)) {
            copy_cut(message, size, m);
            return 0;
        }
        s_id.digest_valid = true;
    }
    *out = ReplayIdentity{};
    copy_cut(out->build, sizeof out->build, replay_identity_build());
    copy_cut(out->serial, sizeof out->serial, s_id.serial);
    copy_cut(out->bios_stem, sizeof out->bios_stem, s_id.bios_stem);
    copy_cut(out->boot_mode, sizeof out->boot_mode, replay_identity_boot_mode(kernel_hle, boot_hle));
    out->disc_digest_kind = s_id.digest_kind;
    std::memcpy(out->disc_digest, s_id.digest, 32);
    return 1;
}

// Finds the first "key=value" line and copies its value, cut to fit. A missing key and an empty
// value both leave out empty, so callers cannot tell them apart.
void replay_identity_line_value(const char* text, const char* key, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!text || !key) return;
    const size_t k = std::strlen(key);
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        const size_t n = end ? size_t(end - line) : std::strlen(line);
        // n > k guarantees that line[k] lies within this line. For "count=12" and key "count", n
        // is 8 and k is 5, which leaves 8 - 5 - 1 = 2 characters of value.
        if (n > k && std::strncmp(line, key, k) == 0 && line[k] == '=') {
            copy_cut(out, size, std::string(line + k + 1, n - k - 1));
            return;
        }
        if (!end) break;
        line = end + 1;
    }
}

// Returns 0 with a reason when the recording does not fit, 1 when it fits, and 2 when it fits but
// was made by a different build or executable. For 1 and 2 the message is emptied. Both identities
// must be non-null; the product texts may be null, which reads as having no values.
int replay_identity_check(const ReplayIdentity* rec, const char* rec_product, const ReplayIdentity* cur,
                          const char* cur_product, char* message, size_t size) {
    char rc[80], cc[80], re[80], ce[80];
    replay_identity_line_value(rec_product, "bios_crc32", rc, sizeof rc);
    replay_identity_line_value(cur_product, "bios_crc32", cc, sizeof cc);
    replay_identity_line_value(rec_product, "exe_sha256", re, sizeof re);
    replay_identity_line_value(cur_product, "exe_sha256", ce, sizeof ce);
    if (std::strcmp(rec->serial, cur->serial) != 0 || rec->disc_digest_kind != cur->disc_digest_kind ||
        std::memcmp(rec->disc_digest, cur->disc_digest, 32) != 0) {
        copy_cut(message, size, "it was recorded on a different game or disc image");
        return 0;
    }
    // The checksum decides only if both sides have one, and then a renamed BIOS file still
    // matches. Otherwise the file stems are compared, ignoring case.
    const bool bios_same = rc[0] && cc[0] ? ieq(rc, cc) : ieq(rec->bios_stem, cur->bios_stem);
    if (!bios_same) {
        copy_cut(message, size, "it was recorded with a different BIOS");
        return 0;
    }
    if (std::strcmp(rec->boot_mode, cur->boot_mode) != 0) {
        copy_cut(message, size, "it was recorded with a different boot mode");
        return 0;
    }
    copy_cut(message, size, "");
    if (std::strcmp(rec->build, cur->build) != 0) return 2;
    // A hash missing on either side proves nothing, so it does not count as a difference.
    if (re[0] && ce[0] && std::strcmp(re, ce) != 0) return 2;
    return 1;
}

// Builds the "key=value" lines that replay_identity_check reads back. A hash that could not be
// obtained is left out instead of being written empty.
void replay_identity_product_text(const char* renderer, char* buffer, size_t size) {
    if (!s_id.exe_done) {
        // Set before the attempt, so a failure is not repeated on every call.
        s_id.exe_done = true;
        uint8_t d[32];
        if (psx_running_executable_sha256(d)) s_id.exe_hex = hex_of(d);
    }
    // With no BIOS path the flag stays clear, so a call made before the product is set does not
    // block a later one.
    if (!s_id.crc_done && !s_id.bios_path.empty()) {
        s_id.crc_done = true;
        // Bounded as the BIOS loader bounds the image it runs.
        static constexpr PSXMorvekV4::HostFileKind kBiosImage{"a BIOS image", 16u << 20};
        if (std::FILE* f = PSXMorvekV4::host_fopen_bounded(s_id.bios_path, kBiosImage)) {
            // The usual CRC-32 convention: the running value starts with all bits set and is
            // inverted when printed. The %08x keeps leading zeros, so the text has eight digits.
            uint32_t crc = 0xFFFFFFFFu;
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crc = crc32_update(crc, buf, n);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", ~crc);
            // fread also returns 0 on an error, so the checksum is kept only if the loop ended at
            // the end of the file. A partial read would otherwise pass for a different BIOS.
            if (std::feof(f) && !std::ferror(f)) s_id.crc_hex = hex;
            std::fclose(f);
        }
    }
    std::string t;
    if (!s_id.exe_hex.empty()) t += "exe_sha256=" + s_id.exe_hex + "\n";
    if (!s_id.crc_hex.empty()) t += "bios_crc32=" + s_id.crc_hex + "\n";
    if (renderer && *renderer) t += std::string("renderer=") + renderer + "\n";
    t += std::string("platform=") + replay_identity_platform() + "\n";
    copy_cut(buffer, size, t);
}

// Summarises a list of units, one per line, as a count, a digest and, if they fit, the units
// themselves. Sorting first makes the result independent of input order: "b\na\n" and "a\nb" both
// hash "a\nb\n" with count=2. Duplicates and empty lines in the middle are kept and counted. False
// is returned for null arguments only.
bool replay_code_set_text(const char* unit_lines, char* buffer, size_t size) {
    if (!unit_lines || !buffer) return false;
    std::vector<std::string> units;
    for (const char* p = unit_lines; *p;) {
        const char* e = std::strchr(p, '\n');
        units.emplace_back(p, e ? size_t(e - p) : std::strlen(p));
        if (!e) break;
        p = e + 1;
    }
    std::sort(units.begin(), units.end());  // byte-wise: char_traits compares as unsigned
    vmod_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    bool printable = true;
    std::string lines;
    for (const std::string& u : units) {
        psx_sha256_update(&ctx, u.data(), u.size());
        psx_sha256_update(&ctx, "\n", 1);
        // Checked over all units, as a single byte outside printable ASCII leaves out the whole
        // list.
        for (char c : u) printable = printable && uint8_t(c) >= 0x20 && uint8_t(c) <= 0x7E;
        lines += "unit=" + u + "\n";
    }
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    std::string t = "count=" + std::to_string(units.size()) + "\ndigest=" + hex_of(d) + "\n";
    // The list goes in complete or not at all. With a one-digit count the two lines above take 80
    // bytes, leaving 4016 for units. The digest covers the units either way.
    if (printable && t.size() + lines.size() <= 4096) t += lines;
    copy_cut(buffer, size, t);
    return true;
}

// Reads back what replay_code_set_text wrote. Both outputs are filled or both are empty, so a
// damaged text never yields a count without its digest.
void replay_code_set_values(const char* text, char count_out[16], char digest_out[80]) {
    // Larger than any accepted value, so an overlong one still shows as too long instead of being
    // cut to a valid length.
    char c[80], d[80];
    replay_identity_line_value(text, "count", c, sizeof c);
    replay_identity_line_value(text, "digest", d, sizeof d);
    const size_t cn = std::strlen(c), dn = std::strlen(d);
    const bool ok = cn >= 1 && cn <= 9 && std::all_of(c, c + cn, [](char ch) { return ch >= '0' && ch <= '9'; }) &&
                    dn == 64 && lower_hex(d, 64);
    copy_cut(count_out, 16, ok ? c : "");
    copy_cut(digest_out, 80, ok ? d : "");
}

// Joins the names of the set bits from the lowest up: 5 gives "core+aux". Higher bits are ignored,
// so 16 gives "none". The longest result, "core+av+aux+ext", has 15 characters and fits.
void replay_parts_name(uint32_t parts, char out[24]) {
    static const char* const kNames[4] = {"core", "av", "aux", "ext"};
    std::string s;
    for (int i = 0; i < 4; ++i)
        if (parts & (1u << i)) s += (s.empty() ? "" : "+") + std::string(kNames[i]);
    copy_cut(out, 24, s.empty() ? "none" : s);
}

void replay_verdict_text(const ReplayVerdict* v, char* out, size_t size) {
    static const char* const kResults[5] = {"incomplete", "in_sync", "diverged", "stopped_by_input", "failed"};
    std::string t = "{\n";
    bool first = true;
    // Writes the separator before each member except the first, so members can be left out without
    // a stray comma. Every helper below goes through it.
    auto key = [&](const char* k) {
        t += first ? "  \"" : ",\n  \"";
        first = false;
        t += k;
        t += "\": ";
    };
    auto str = [&](const char* k, const char* s) {
        key(k);
        json_string(t, s);
    };
    auto num = [&](const char* k, uint64_t n) {
        key(k);
        t += std::to_string(n);
    };
    auto boolean = [&](const char* k, bool b) {
        key(k);
        t += b ? "true" : "false";
    };
    // The text goes in without quotes or escapes, so it must already be a JSON value such as a
    // number.
    auto raw_or_null = [&](const char* k, const char* s) {
        key(k);
        t += s && *s ? s : "null";
    };
    auto str_or_null = [&](const char* k, const char* s) {
        if (s && *s) return str(k, s);
        key(k);
        t += "null";
    };
    char parts[24];
    str("schema", "psxmorvek-replay-verdict/1");
    // A result outside 0 to 4 is reported as "failed" instead of indexing past the table.
    str("result", kResults[v->result >= 0 && v->result <= 4 ? v->result : 4]);
    num("frames_played", v->frames_played);
    num("frames_total", v->frames_total);
    // A negative frame means that no divergence was found. Both keys are still written, as null,
    // so readers find them in every verdict.
    if (v->first_divergence_frame >= 0) {
        num("first_divergence_frame", uint64_t(v->first_divergence_frame));
        replay_parts_name(v->divergence_parts, parts);
        str("divergence_parts", parts);
    } else {
        raw_or_null("first_divergence_frame", nullptr);
        raw_or_null("divergence_parts", nullptr);
    }
    replay_parts_name(v->parts_seen, parts);
    str("divergence_parts_seen", parts);
    num("digests_checked", v->digests_checked);
    // Unlike the divergence keys, these three are absent when the end was not reached.
    if (v->end_reached) {
        num("end_cycle", v->end_cycle);
        num("recorded_end_cycle", v->recorded_end_cycle);
        num("differing_ram_pages", v->differing_ram_pages);
    }
    str("recorded_build", v->recorded_build);
    str("player_build", v->player_build);
    str("recorded_exe_sha256", v->recorded_exe);
    str("player_exe_sha256", v->player_exe);
    str("recorded_platform", v->recorded_platform);
    str("player_platform", v->player_platform);
    str("recorded_codegen", v->recorded_codegen);
    str("player_codegen", v->player_codegen);
    boolean("cross_platform", v->cross_platform);
    boolean("power_on", v->power_on);
    raw_or_null("recorded_code_units", v->recorded_code_units);
    raw_or_null("player_code_units", v->player_code_units);
    str_or_null("recorded_code_digest", v->recorded_code_digest);
    str_or_null("player_code_digest", v->player_code_digest);
    key("code_set_match");
    // Three states: negative is unknown and becomes null, zero is false, and any other value is
    // true.
    t += v->code_set_match < 0 ? "null" : v->code_set_match ? "true" : "false";
    key("code_log_events");
    t += v->code_log_events < 0 ? "null" : std::to_string(v->code_log_events);
    num("code_units_missing_at_start", v->code_units_missing_at_start);
    str_or_null("native_unit_unavailable", v->native_unit_unavailable);
    str("replay", v->replay);
    str("reason", v->reason);
    t += "\n}\n";
    copy_cut(out, size, t);
}

bool replay_verdict_write(const char* path, const ReplayVerdict* v) {
    if (!path || !*path || !v) return false;
    std::vector<char> text(1 << 16);
    replay_verdict_text(v, text.data(), text.size());
    // strlen leaves the terminator and the unused rest of the buffer out of the file.
    return morvek_atomic_file_store(path, text.data(), std::strlen(text.data())) == 1;
}

#undef KV_BUILD_ID
