// config.yaml-format key names and their XXH3 hashes.
#include "psx_yaml_texture_key.h"

#define XXH_STATIC_LINKING_ONLY  // the streaming state on the stack
#include <xxhash.h>
#undef XXH_STATIC_LINKING_ONLY

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// One whole VRAM image, 1024 words a row by 512 rows (524,288 words). It is both the most words
// one hash call takes and the least a VRAM buffer passed to the rectangle hash must hold.
constexpr size_t kVramWords = 1024 * 512;

// Texels packed in one 16-bit VRAM word. The key counts its source width in words but its offsets
// and piece width in texels, so valid_key needs this factor to compare them.
uint32_t texels_per_word(uint8_t format) { return format == YAML_TEXTURE_P4 ? 4 : format == YAML_TEXTURE_P8 ? 2 : 1; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes exactly 16 digits of either case, so a hash must keep its leading zeros. `out` is written
// only on success.
bool hex64(const std::string& s, uint64_t* out) {
    if (s.size() != 16) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_hex(c)) return false;
        // Setting bit 0x20 folds 'A'..'F' onto 'a'..'f'; for 'B' that gives 'b' - 'a' + 10 = 11.
        v = v << 4 | uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *out = v;
    return true;
}

// Digits only: a sign, a space or an empty text fails, while leading zeros pass.
bool decimal(const std::string& s, uint32_t limit, uint32_t* out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        // Checking after every digit keeps `v` small, so a digit string of any length cannot
        // overflow it.
        if (v > limit) return false;
    }
    *out = uint32_t(v);
    return true;
}

// Splits at the first 'x'; a second one lands in the height text and fails there as a non-digit.
// Zero sizes are refused.
bool dimensions(const std::string& s, uint16_t* w, uint16_t* h) {
    const size_t x = s.find('x');
    uint32_t a = 0, b = 0;
    if (x == std::string::npos || !decimal(s.substr(0, x), 65535, &a) || !decimal(s.substr(x + 1), 65535, &b) ||
        a == 0 || b == 0)
        return false;
    *w = uint16_t(a);
    *h = uint16_t(b);
    return true;
}

bool field16(const std::string& s, uint16_t* out) {
    uint32_t v = 0;
    if (!decimal(s, 65535, &v)) return false;
    *out = uint16_t(v);
    return true;
}

int parse(const char* name, YamlTextureKey* out) {
    const size_t len = std::strlen(name);
    if (len > 192 || std::strpbrk(name, "/\\")) return 0;
    std::string s(name, len);
    // The name is cut at the first dot while the extension is judged from the last, so
    // "KEY.old.png" reads as KEY.
    const size_t dot = s.find('.');
    if (dot != std::string::npos) {
        if (!image_extension(s)) return 0;
        s.resize(dot);
    }
    // Empty fields are kept, so a doubled dash shifts the count and the name fails the check
    // below.
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t dash = s.find('-', at);
        f.push_back(s.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
        if (dash == std::string::npos) break;
        at = dash + 1;
    }
    if (f.size() != 7 && f.size() != 10) return 0;
    // Zeroed first, because a C16 name never sets the palette fields and valid_key demands that
    // they be 0.
    YamlTextureKey k{};
    if (f[0] == "texupload") {
        k.kind = YAML_TEXTURE_UPLOAD;
    } else if (f[0] == "texpage") {
        k.kind = YAML_TEXTURE_PAGE;
    } else {
        return 0;
    }
    std::string mode = f[1];
    // The prefix is fused to the format: "STP4" becomes the semitransparent flag and "P4".
    if (mode.size() > 2 && mode.compare(0, 2, "ST") == 0) {
        k.semitransparent = 1;
        mode.erase(0, 2);
    }
    if (mode == "P4") {
        k.format = YAML_TEXTURE_P4;
    } else if (mode == "P8") {
        k.format = YAML_TEXTURE_P8;
    } else if (mode == "C16") {
        k.format = YAML_TEXTURE_C16;
    } else {
        return 0;
    }
    if (!hex64(f[2], &k.hash)) return 0;
    const bool c16 = k.format == YAML_TEXTURE_C16;
    // The field count must suit the format: 7 for C16, 10 for the indexed formats, which add a
    // palette hash and two palette bounds.
    if (f.size() != (c16 ? 7u : 10u)) return 0;
    // The geometry starts one field later when a palette hash precedes it.
    const size_t geo = c16 ? 3 : 4;
    if (!c16 && !hex64(f[3], &k.palette_hash)) return 0;
    if (!dimensions(f[geo], &k.src_width, &k.src_height) || !field16(f[geo + 1], &k.offset_x) ||
        !field16(f[geo + 2], &k.offset_y) || !dimensions(f[geo + 3], &k.width, &k.height))
        return 0;
    if (!c16) {
        uint32_t lo = 0, hi = 0;
        // The dash inside a range such as "P0-15" has already split it, leaving "P0" in field 8
        // and "15" in field 9.
        if (f[8].size() < 2 || f[8][0] != 'P' || !decimal(f[8].substr(1), 255, &lo) || !decimal(f[9], 255, &hi))
            return 0;
        k.palette_min = uint8_t(lo);
        k.palette_max = uint8_t(hi);
    }
    if (!valid_key(k)) return 0;
    *out = k;
    return 1;
}

}  // namespace

// Shared by parsing and formatting, so both accept the same set of keys.
bool valid_key(const YamlTextureKey& k) {
    if (k.kind > 1 || k.format > 2 || k.semitransparent > 1) return false;
    if (k.src_width < 1 || k.src_width > 1024 || k.src_height < 1 || k.src_height > 512) return false;
    if (k.width == 0 || k.height == 0) return false;
    const uint32_t tpw = texels_per_word(k.format);
    // Indexed pieces must start and end on whole VRAM words: multiples of 4 texels for P4, of 2
    // for P8.
    if (k.format != YAML_TEXTURE_C16 && (k.offset_x % tpw || k.width % tpw)) return false;
    // A P8 source 64 words wide holds 128 texels, so offset 32 with width 96 just fits.
    if (uint32_t(k.offset_x) + k.width > uint32_t(k.src_width) * tpw) return false;
    if (uint32_t(k.offset_y) + k.height > k.src_height) return false;
    // A page is always 256x256 texels, which is 64 words wide in P4, 128 in P8 and 256 in C16.
    if (k.kind == YAML_TEXTURE_PAGE &&
        (k.src_height != 256 || k.src_width != 256 / tpw || uint32_t(k.offset_x) + k.width > 256))
        return false;
    if (k.format == YAML_TEXTURE_C16) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
    return k.palette_min <= k.palette_max && (k.format != YAML_TEXTURE_P4 || k.palette_max <= 15);
}

// String, vector and path work can throw; an exception is answered as 0, like a name that is no
// key.
int yaml_texture_parse_name(const char* name, YamlTextureKey* key) {
    if (!name || !key) return 0;
    try {
        return parse(name, key);
    } catch (...) { return 0; }
}

// Hashes are written as 16 zero-padded uppercase digits, the length hex64 insists on. A buffer
// that is too small gives 0 but still holds the truncated text.
int yaml_texture_format_name(const YamlTextureKey* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0 || !valid_key(*key)) return 0;
    const char* kind = key->kind == YAML_TEXTURE_PAGE ? "texpage" : "texupload";
    const char* st = key->semitransparent ? "ST" : "";
    int n;
    if (key->format == YAML_TEXTURE_C16) {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, "C16",
                          static_cast<unsigned long long>(key->hash), unsigned(key->src_width),
                          unsigned(key->src_height), unsigned(key->offset_x), unsigned(key->offset_y),
                          unsigned(key->width), unsigned(key->height));
    } else {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                          key->format == YAML_TEXTURE_P4 ? "P4" : "P8", static_cast<unsigned long long>(key->hash),
                          static_cast<unsigned long long>(key->palette_hash), unsigned(key->src_width),
                          unsigned(key->src_height), unsigned(key->offset_x), unsigned(key->offset_y),
                          unsigned(key->width), unsigned(key->height), unsigned(key->palette_min),
                          unsigned(key->palette_max));
    }
    // snprintf's count leaves out the terminator, so n equal to size already means a cut name.
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

// The longest valid name is under 100 characters, so an empty result means an invalid key, not a
// short buffer.
std::string stem(const YamlTextureKey& key) {
    char buf[192];
    return yaml_texture_format_name(&key, buf, sizeof buf) ? std::string(buf) : std::string();
}

bool image_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

namespace {

// Words go to the hash low byte first: as they lie on a little-endian
// host, else through a one-row staging buffer, so the result is the same
// on every host and nothing is allocated.
struct WordHasher {
    XXH3_state_t state;
    uint8_t stage[2048];
    WordHasher() { XXH3_64bits_reset(&state); }
    void add(const uint16_t* words, size_t count) {
        if constexpr (std::endian::native == std::endian::little) {
            XXH3_64bits_update(&state, words, count * 2);
            return;
        }
        while (count > 0) {
            // 1024 words fill the 2048-byte stage exactly.
            const size_t n = count < 1024 ? count : 1024;
            for (size_t i = 0; i < n; ++i) {
                stage[2 * i] = uint8_t(words[i]);
                stage[2 * i + 1] = uint8_t(words[i] >> 8);
            }
            XXH3_64bits_update(&state, stage, 2 * n);
            words += n;
            count -= n;
        }
    }
    uint64_t digest() { return XXH3_64bits_digest(&state); }
};

}  // namespace

// Returns 0 for refused input. A count of 0 is accepted, even with a null pointer, and gives
// XXH3's hash of empty input.
uint64_t yaml_texture_hash_words_le(const uint16_t* words, size_t count) {
    if (count > kVramWords || (!words && count)) return 0;
    // XXH3's streaming state needs 64-byte alignment, on the stack as well.
    alignas(64) WordHasher h;
    h.add(words, count);
    return h.digest();
}

uint64_t yaml_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height) {
    // With 16-bit values the sums below cannot wrap round and slip past the bounds check. A width
    // of 0x10000 becomes 0 and is refused.
    x &= 0xFFFF;
    y &= 0xFFFF;
    width &= 0xFFFF;
    height &= 0xFFFF;
    if (!vram || vram_words < kVramWords || width == 0 || height == 0 || x + width > 1024 || y + height > 512) return 0;
    alignas(64) WordHasher h;
    // Rows are streamed in order without the gaps between them, so the result equals hashing a
    // packed copy of the rectangle. The shape is not hashed: the same words as 64x2 or 128x1 give
    // one value.
    for (uint32_t r = y; r < y + height; ++r) h.add(vram + size_t(r) * 1024 + x, width);
    return h.digest();
}
