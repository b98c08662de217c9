// The tracking blob "HDT1": the pack's uploads and fragments, written with
// every rule checked first and read as a whole or not at all.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "hashes_pack_internal.h"

namespace {

using hdpack::Fragment;
using hdpack::Upload;

// Stored little-endian like the other fields, so the blob begins with the bytes H, D, T, 1 on any
// host.
constexpr uint32_t kMagic = 0x31544448u;  // "HDT1"
// A blob at both count limits takes 24 + 20 * 8192 + 12 * 262144 = 3309592 bytes, so the counts
// bind before this cap does.
constexpr size_t kMaxBlob = 8388608;
constexpr uint64_t kMaxUploads = 8192;
constexpr uint64_t kMaxFragments = 262144;

// The rectangle must lie inside the 1024 by 512 VRAM and its source part inside the upload's own
// width and height. With x = 1000, a w of 24 passes and 25 fails. On load the fields come from
// 16-bit values, so the sums cannot wrap.
bool fragment_ok(const Fragment& f, uint32_t width, uint32_t height) {
    return f.x < 1024 && f.y < 512 && f.w >= 1 && f.x + f.w <= 1024 && f.h >= 1 && f.y + f.h <= 512 &&
           f.src_x < width && f.src_x + f.w <= width && f.src_y < height && f.src_y + f.h <= height;
}

// A cursor over the blob. Only take() checks bounds; le() reads wherever it is told. A caller
// therefore notes the position, takes the whole record and then reads its fields from the noted
// offset.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    bool take(size_t k) {
        // Compared by subtraction because at + k could overflow; at stays at or below n, so n - at
        // cannot.
        if (n - at < k) return false;
        at += k;
        return true;
    }
    uint64_t le(size_t off, int bytes) const {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(p[off + i]) << (8 * i);
        return v;
    }
};

// Overlap of fragments inside one upload, one bit a VRAM word, rows cleared
// after each upload: linear in the area, never pairwise.
struct RowMask {
    // 512 rows of 16 words of 64 bits, one bit for each of the 1024 columns. It is allocated once
    // per parse and reused for each upload.
    std::vector<uint64_t> bits = std::vector<uint64_t>(512 * 16, 0);
    // Returns false at the first bit already set and leaves the bits set so far in place, so the
    // caller has to clear the mask on failure too.
    bool mark(const Fragment& f) {
        for (uint32_t y = f.y; y < f.y + f.h; ++y) {
            uint64_t* row = &bits[y * 16];
            for (uint32_t x = f.x; x < f.x + f.w;) {
                const uint32_t word = x / 64, lo = x % 64;
                const uint32_t count = std::min<uint32_t>(64 - lo, f.x + f.w - x);
                // With x = 60 and w = 10 the first step sets 4 bits from bit 60 of word 0 and the
                // second sets 6 bits from bit 0 of word 1. A full word is handled apart because
                // shifting a 64-bit value by 64 is undefined.
                const uint64_t m = (count == 64 ? ~0ull : ((1ull << count) - 1)) << lo;
                if (row[word] & m) return false;
                row[word] |= m;
                x += count;
            }
        }
        return true;
    }
    void clear(const std::vector<Fragment>& frags) {
        for (const Fragment& f : frags)
            for (uint32_t y = f.y; y < f.y + f.h; ++y) std::memset(&bits[y * 16], 0, 16 * sizeof(uint64_t));
    }
};

// Writes next_serial and out only after the last check has passed, so a refused blob leaves both
// as they were. A null out runs the same checks without keeping the uploads.
bool parse_tracking_state(const void* data, size_t size, uint64_t* next_serial, std::vector<Upload>* out) {
    if (!data || size < 24 || size > kMaxBlob) return false;
    Reader r{static_cast<const uint8_t*>(data), size};
    if (r.le(0, 4) != kMagic || r.le(4, 4) != 1) return false;
    const uint64_t next = r.le(8, 8), count = r.le(16, 8);
    if (next == 0 || (count >> 32) != 0 || count > kMaxUploads) return false;
    r.at = 24;
    std::vector<Upload> uploads;
    std::unordered_set<uint64_t> serials;
    RowMask mask;
    uint64_t total = 0, largest = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = r.at;
        if (!r.take(20)) return false;
        Upload up;
        up.serial = r.le(at, 8);
        up.crc = static_cast<uint32_t>(r.le(at + 8, 4));
        const uint32_t w = static_cast<uint32_t>(r.le(at + 12, 2)), h = static_cast<uint32_t>(r.le(at + 14, 2));
        const uint64_t frags = r.le(at + 16, 4);
        if (up.serial == 0 || w < 1 || w > 1024 || h < 1 || h > 512 || frags == 0) return false;
        total += frags;
        // The running total is tested before this upload's fragments are read, so a huge declared
        // count is refused without looping over it. The insert fails when a serial occurs twice.
        if (total > kMaxFragments || !serials.insert(up.serial).second) return false;
        up.width = static_cast<uint16_t>(w);
        up.height = static_cast<uint16_t>(h);
        bool ok = true;
        for (uint64_t k = 0; k < frags && ok; ++k) {
            const size_t fa = r.at;
            if (!r.take(12)) {
                ok = false;
                break;
            }
            Fragment f{static_cast<uint32_t>(r.le(fa, 2)),     static_cast<uint32_t>(r.le(fa + 2, 2)),
                       static_cast<uint32_t>(r.le(fa + 4, 2)), static_cast<uint32_t>(r.le(fa + 6, 2)),
                       static_cast<uint32_t>(r.le(fa + 8, 2)), static_cast<uint32_t>(r.le(fa + 10, 2))};
            // Only fragments inside VRAM are kept, so clearing their rows
            // stays inside the mask.
            if (!fragment_ok(f, w, h)) {
                ok = false;
                break;
            }
            // Stored before marking, so that clear() also covers the rows of a fragment whose
            // marking stopped halfway.
            up.fragments.push_back(f);
            ok = mask.mark(f);
        }
        mask.clear(up.fragments);
        if (!ok) return false;
        largest = std::max(largest, up.serial);
        // Bounds are not in the blob; they are derived again from the fragments.
        up.bounds = hdpack::fragment_bounds(up.fragments);
        if (out) uploads.push_back(std::move(up));
    }
    // Trailing bytes are refused, and the next serial must lie above each stored one so that later
    // uploads get fresh numbers. With no uploads largest is 0, which any accepted next exceeds.
    if (r.at != size || largest >= next) return false;
    *next_serial = next;
    if (out) *out = std::move(uploads);
    return true;
}

void put(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// A null pack is written as an empty state: a 24-byte blob with next serial 1. On success the
// block comes from malloc and passes to the caller; on failure, once both pointers are given, the
// outputs stay null and 0.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size) {
    if (!out_data || !out_size) return 0;
    *out_data = nullptr;
    *out_size = 0;
    try {
        const uint64_t next = pack ? pack->next_serial : 1;
        const std::vector<Upload> none;
        const std::vector<Upload>& uploads = pack ? pack->uploads : none;
        if (uploads.size() > kMaxUploads || next == 0) return 0;
        uint64_t frags = 0;
        for (const Upload& up : uploads) {
            if (up.serial == 0 || up.serial >= next || up.width < 1 || up.width > 1024 || up.height < 1 ||
                up.height > 512 || up.fragments.empty())
                return 0;
            frags += up.fragments.size();
            if (frags > kMaxFragments) return 0;
            for (const Fragment& f : up.fragments)
                if (!fragment_ok(f, up.width, up.height)) return 0;
        }
        // The header is 4 + 4 + 8 + 8 bytes, an upload 8 + 4 + 2 + 2 + 4 and a fragment six 2-byte
        // fields. One upload with two fragments makes 24 + 20 + 24 = 68.
        const uint64_t size = 24 + 20 * uploads.size() + 12 * frags;
        if (size > kMaxBlob) return 0;
        std::vector<uint8_t> b;
        b.reserve(size);
        put(b, kMagic, 4);
        put(b, 1, 4);
        put(b, next, 8);
        put(b, uploads.size(), 8);
        for (const Upload& up : uploads) {
            put(b, up.serial, 8);
            put(b, up.crc, 4);
            put(b, up.width, 2);
            put(b, up.height, 2);
            put(b, up.fragments.size(), 4);
            for (const Fragment& f : up.fragments)
                for (uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) put(b, v, 2);
        }
        void* block = std::malloc(b.size());
        if (!block) return 0;
        std::memcpy(block, b.data(), b.size());
        *out_data = block;
        *out_size = b.size();
        return 1;
    } catch (...) { return 0; }
}

int hd_texture_pack_tracking_state_check(const void* data, size_t size) {
    try {
        uint64_t next = 0;
        return parse_tracking_state(data, size, &next, nullptr) ? 1 : 0;
    } catch (...) { return 0; }
}

// Parses into locals first, so a refused blob leaves the pack untouched. With a null pack it only
// validates.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size) {
    try {
        uint64_t next = 0;
        std::vector<Upload> uploads;
        if (!parse_tracking_state(data, size, &next, pack ? &uploads : nullptr)) return 0;
        if (!pack) return 1;
        pack->uploads.swap(uploads);
        pack->next_serial = next;
        // The parsed uploads carry no cell lists and the old index still describes the replaced
        // uploads, so the index is built anew.
        hdpack::index_rebuild(*pack);
        return 1;
    } catch (...) { return 0; }
}
