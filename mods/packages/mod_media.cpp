// Donor media: content a feature takes from the player's own copy of a file,
// an N64 ROM or a disc, read into one buffer in the format's fixed layout and
// checked against the size and SHA-256 its manifest declares; and the files
// of the ISO 9660 volume inside a Mode 2 donor, found and read in place.
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "morvek_image.h"
#include "packages/mod_package_rules.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_mod_media.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

using morvek_image::ImageReader;

// A raw CD sector with its sync and header, and the user data a data sector carries.
constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;
// In bytes, both ends allowed: 67108864 is 64 MiB.
constexpr uint64_t kN64Min = 64, kN64Max = 67108864;

// Used by the loaders below. load_mod_media catches what it throws and hands the text to its
// caller.
[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// Type 1, "CD001", version 1 at the start of a sector's data.
bool volume_descriptor(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// ISO 9660 stores many numbers twice, little-endian and then big-endian. le32 and be32 read the
// two copies so that they can be compared.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// The 16-bit block size is also stored in both orders: 00 08 and then 08 00, each 0x0800 = 2048.
bool block_size_2048(const uint8_t* d) { return d[128] == 0 && d[129] == 8 && d[130] == 8 && d[131] == 0; }

// The volume space size, when its two copies agree.
bool volume_space(const uint8_t* d, uint32_t* out) {
    *out = le32(d + 80);
    return *out == be32(d + 84);
}

// The data track's sectors: the whole image with one track, else up to
// where track 2's pregap begins.
uint32_t data_track_sectors(const ImageReader& r) {
    // Track numbers start at 1, so with two or more tracks the start of track 2's pregap is also
    // the sector count of track 1.
    return r.TrackCount() < 2 ? r.GetSectorCount() : r.TrackPregapLBA(2);
}

// A path is looked at before anything opens it: a FIFO or a device named
// as a donor is never opened and waited on.
bool regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

// Gives the 2,048 user bytes of a sector whatever its mode. Byte 15 of a raw sector is the mode:
// mode 1 data follows the 16 bytes of sync and header, mode 2 data also an 8-byte subheader, hence
// 24. When no raw sector can be had, ReadSector is the fallback.
void read_disc_sector(ImageReader& r, uint32_t lba, uint8_t* out) {
    uint8_t raw[kRaw];
    if (r.ReadRawSector(lba, raw)) {
        if (raw[15] == 1) std::memcpy(out, raw + 16, kUser);
        else if (raw[15] == 2) std::memcpy(out, raw + 24, kUser);
        else fail("donor volume contains a non-data sector");
        return;
    }
    if (!r.ReadSector(lba, out)) fail("cannot read donor volume sector");
}

// Copies the data track without each sector's 16 bytes of sync and header, but with the subheader,
// which form2 needs later. `sha` is updated here and finished by the caller.
void load_mode2(const fs::path& path, uint64_t size, ModBytes& buf, vmod_sha256_ctx& sha) {
    ImageReader r;
    if (!regular(path) || !r.Open(psx_path::utf8(path))) fail("cannot open Mode-2 donor disc");
    const uint32_t n = data_track_sectors(r);
    // Sector 16 holds the volume descriptor, so at least 17 sectors are needed. The exact size
    // match also keeps each slot written below inside the buffer.
    if (r.TrackIsAudio(1) || r.TrackStartLBA(1) != 0 || n < 17 || size != uint64_t(n) * kModMode2Sector)
        fail("Mode-2 donor data-track size does not match");
    buf.resize(size);
    uint8_t raw[kRaw];
    for (uint32_t lba = 0; lba < n; ++lba) {
        // A mode 2 sector repeats its 4-byte subheader, so bytes 16 to 19 must equal bytes 20 to
        // 23.
        if (!r.ReadRawSector(lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
            fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        uint8_t* slot = buf.data() + uint64_t(lba) * kModMode2Sector;
        std::memcpy(slot, raw + 16, kModMode2Sector);
        psx_sha256_update(&sha, slot, kModMode2Sector);
    }
    // The 8 skips the subheader that each stored sector still begins with.
    const uint8_t* vd = buf.data() + 16ull * kModMode2Sector + 8;
    uint32_t space = 0;
    if (!volume_descriptor(vd) || !volume_space(vd, &space) || space < n || !block_size_2048(vd))
        fail("Mode-2 donor has an invalid ISO9660 volume");
}

// Keeps just the 2,048 user bytes of each sector, so sector `lba` starts at lba * 2048. The
// descriptor is checked before the sizes, so an image of something else is reported as such.
void load_disc(const fs::path& path, uint64_t size, ModBytes& buf, vmod_sha256_ctx& sha) {
    ImageReader r;
    if (!regular(path) || !r.Open(psx_path::utf8(path))) fail("cannot open donor disc");
    uint8_t vd[kUser];
    read_disc_sector(r, 16, vd);
    if (!volume_descriptor(vd) || !block_size_2048(vd)) fail("donor disc is not a 2048-byte ISO9660 volume");
    const uint32_t n = data_track_sectors(r);
    uint32_t space = 0;
    // The volume may claim more sectors than the data track has, but not fewer.
    if (r.TrackIsAudio(1) || r.TrackStartLBA(1) != 0 || !volume_space(vd, &space) || space < n || n < 17 ||
        size != uint64_t(n) * kUser)
        fail("donor data-track size does not match");
    buf.resize(size);
    for (uint32_t lba = 0; lba < n; ++lba) {
        uint8_t* slot = buf.data() + uint64_t(lba) * kUser;
        read_disc_sector(r, lba, slot);
        psx_sha256_update(&sha, slot, kUser);
    }
}

// Reads the file whole and, for a ROM, puts it into big-endian byte order. It does no hashing;
// load_mod_media hashes the buffer afterwards.
void load_file(const fs::path& path, uint64_t size, bool rom, ModBytes& buf) {
    // A folder, FIFO or device is never opened: it could not hold the file.
    if (!regular(path)) fail("cannot read complete donor file");
    std::error_code ec;
    const uintmax_t length = fs::file_size(path, ec);
    if (ec) throw std::runtime_error(ec.message());
    if (length != size) fail("donor file size does not match");
    // The multiple of 4 keeps the swap loops below, which work on 2 and 4 bytes at a time, inside
    // the buffer.
    if (rom && (size < kN64Min || size > kN64Max || size % 4 != 0)) fail("invalid N64 ROM size");
    const int fd = host_open_regular_fd(psx_path::utf8(path).c_str());
    if (fd < 0) fail("cannot read complete donor file");
    buf.resize(size);
    uint64_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full. An
    // early end or an error leaves `got` short, which the check below refuses.
    while (got < size) {
        const ssize_t n = ::read(fd, buf.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += uint64_t(n);
    }
    // One more read must find the end of the file, so a file that grew after its size was taken is
    // refused too.
    uint8_t extra = 0;
    const bool at_end = got == size && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    // Tested after the close because fail throws and would leave the descriptor open.
    if (!at_end) fail("cannot read complete donor file");
    if (!rom) return;
    uint8_t* b = buf.data();
    // Already big-endian, the order the other two are turned into.
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return;
    // Bytes swapped in pairs: 37 80 40 12 becomes 80 37 12 40.
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (uint64_t i = 0; i < size; i += 2) std::swap(b[i], b[i + 1]);
        return;
    }
    // Each 4-byte word reversed: 40 12 37 80 becomes 80 37 12 40.
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (uint64_t i = 0; i < size; i += 4) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
        return;
    }
    fail("unrecognized N64 ROM byte order");
}

}  // namespace

// `media` is set only after the digest matches; on failure it is null and `*error`, if given, has
// the reason. No exception derived from std::exception leaves this function, a failed allocation
// included.
bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const ModBytes>& media, std::string* error) {
    media.reset();
    if (error) error->clear();
    try {
        const uint64_t limit = format == "psx-mode2" ? kModMode2Limit : kModMediaLimit;
        // Checked before the reserve, so a manifest cannot ask for a buffer above its format's
        // limit.
        if (size < 1 || size > limit || !valid_sha256_text(sha256)) fail("invalid donor size or SHA-256");
        auto buf = std::make_shared<ModBytes>();
        // Reserved at the declared size once; no read grows it.
        buf->reserve(size);
        vmod_sha256_ctx sha;
        psx_sha256_init(&sha);
        bool hashed = false;
        if (format == "psx-mode2") {
            load_mode2(path, size, *buf, sha);
            hashed = true;
        } else if (format == "psx-disc") {
            load_disc(path, size, *buf, sha);
            hashed = true;
        } else if (format == "file" || format == "n64-rom") {
            // A ROM is in big-endian order when it is hashed below, so the declared SHA-256 must
            // be that of the big-endian image, whichever order the player's file has.
            load_file(path, size, format == "n64-rom", *buf);
        } else {
            fail("unsupported donor media format");
        }
        uint8_t digest[32];
        // The disc layouts were hashed sector by sector as they were copied,
        // while each sector was still in cache: one pass either way.
        if (hashed) psx_sha256_final(&sha, digest);
        else psx_sha256_compute(buf->data(), buf->size(), digest);
        char hex[65];
        psx_sha256_hex(digest, hex);
        if (sha256 != hex) fail("donor SHA-256 does not match");
        media = std::move(buf);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        media.reset();
        return false;
    }
}

// ---- files inside a Mode 2 donor --------------------------------------------

namespace {
// 16 MiB, the bound for a directory that is scanned and for a file that ModMode2Disc::read copies.
constexpr uint32_t kDirLimit = 16777216;

// `extent` is the first sector, `length` a count of bytes.
struct Entry {
    uint32_t extent = 0, length = 0;
    bool directory = false;
};

// Sector `lba`'s 2,048 data bytes, or null past the image.
const uint8_t* sector_data(const ModMode2Disc& d, uint64_t lba) {
    if ((lba + 1) * kModMode2Sector > d.size) return nullptr;
    return d.data + lba * kModMode2Sector + 8;
}
// Bit 0x20 of the subheader's third byte marks a form 2 sector, whose payload is not the
// 2,048-byte kind. There is no bounds check here: callers pass sectors that extent_inside has
// covered.
bool form2(const ModMode2Disc& d, uint64_t lba) { return (d.data[lba * kModMode2Sector + 2] & 0x20) != 0; }

// Rounds the length up to whole sectors, so 2,049 bytes need 2. The sums are 64-bit, so a huge
// extent cannot wrap round and pass.
bool extent_inside(const ModMode2Disc& d, uint32_t extent, uint32_t length) {
    const uint64_t sectors = (uint64_t(length) + kUser - 1) / kUser;
    return (uint64_t(extent) + sectors) * kModMode2Sector <= d.size;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Looks for one name in one directory. `want` must already be in upper case, since only the name
// on the disc is converted. A malformed record ends the search with false, just like a missing
// name.
bool scan_directory(const ModMode2Disc& d, const Entry& dir, const std::string& want, Entry* found) {
    // With the whole extent inside the image, sector_data cannot return null in the loop.
    if (dir.length < 1 || dir.length > kDirLimit || !extent_inside(d, dir.extent, dir.length)) return false;
    uint32_t left = dir.length;
    for (uint64_t lba = dir.extent; left > 0; ++lba) {
        if (form2(d, lba)) return false;
        const uint8_t* s = sector_data(d, lba);
        const uint32_t limit = left < kUser ? left : kUser;
        for (uint32_t at = 0; at < limit;) {
            const uint8_t len = s[at];
            // Records do not cross sectors; a zero length means the rest of this sector is
            // padding, and the scan goes on with the next.
            if (len == 0) break;
            // 33 bytes come before the name and the name has at least one, so a usable record is
            // longer than 33.
            if (len <= 33 || at + len > limit) return false;
            const uint8_t name_len = s[at + 32];
            if (len < 33u + name_len) return false;
            const char* name = reinterpret_cast<const char*>(s + at + 33);
            size_t n = 0;
            while (n < name_len && name[n] != ';') ++n;
            // The version after ";" is left out of the comparison: "DATA.BIN;1" gives n = 8 and
            // matches "DATA.BIN".
            bool same = n == want.size();
            for (size_t i = 0; same && i < n; ++i) same = upper(name[i]) == want[i];
            if (same) {
                const uint8_t* r = s + at;
                // Extent and length are each stored in both byte orders, and copies that differ
                // are refused.
                if (le32(r + 2) != be32(r + 6) || le32(r + 10) != be32(r + 14)) return false;
                *found = {le32(r + 2), le32(r + 10), (r[25] & 2) != 0};
                return true;
            }
            at += len;
        }
        left -= limit;
    }
    return false;
}
}  // namespace

// Walks the path from the root directory, one scan_directory call for each component. Case is
// ignored for ASCII letters, and the outputs stay 0 unless a non-empty file is found.
bool ModMode2Disc::find(const std::string& name, uint32_t& lba, uint32_t& length) const {
    lba = 0;
    length = 0;
    // 17 sectors make sure that the descriptor in sector 16 can be read without a null check.
    if (!data || size % kModMode2Sector != 0 || size < 17ull * kModMode2Sector || name.empty()) return false;
    const uint8_t* vd = sector_data(*this, 16);
    if (!volume_descriptor(vd)) return false;
    // The root directory's record lies at byte 156 of the descriptor, with its extent at +2 and
    // its length at +10.
    Entry at{le32(vd + 158), le32(vd + 166), true};
    std::string part;
    // Resolves the component gathered in `part` and moves `at` to it. An empty component passes,
    // so "/A//B.BIN" finds the same file as "A/B.BIN".
    auto step = [&]() {
        if (part.empty()) return true;
        if (part == "." || part == "..") return false;
        // Refuses a path that goes on below a file.
        if (!at.directory) return false;
        Entry next;
        if (!scan_directory(*this, at, part, &next)) return false;
        at = next;
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!step()) return false;
        } else {
            part.push_back(upper(c));
        }
    }
    // The last component has no separator after it, so it is resolved here.
    if (!step()) return false;
    // A path of separators alone is still at the root and is refused as a directory.
    if (at.directory || at.length == 0 || !extent_inside(*this, at.extent, at.length)) return false;
    lba = at.extent;
    length = at.length;
    return true;
}

bool ModMode2Disc::read(const std::string& name, ModBytes& bytes) const {
    bytes.clear();
    uint32_t lba = 0, length = 0;
    if (!find(name, lba, length) || length > kDirLimit) return false;
    bytes.reserve(length);
    // find has checked that the extent is inside the image, so `p` is not null. A file of 3,000
    // bytes takes 2,048 and then 952.
    for (uint64_t s = lba; bytes.size() < length; ++s) {
        // A file with a form 2 sector is refused whole, and the bytes already copied are dropped.
        if (form2(*this, s)) {
            bytes.clear();
            return false;
        }
        const uint8_t* p = sector_data(*this, s);
        const size_t take = std::min<size_t>(kUser, length - bytes.size());
        bytes.insert(bytes.end(), p, p + take);
    }
    return true;
}

}  // namespace PSXMorvekV4
