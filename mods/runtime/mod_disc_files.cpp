// Disc files through the effective disc: ISO 9660 lookup over patched
// sectors, whole-file reads, and replacing a file by appending its new
// sectors and repointing its directory record.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

#include "mod_disc.h"
#include "morvek_image.h"
#include "psx_mod_disc.h"

namespace PSXMorvekV4 {

namespace {

// The cap also keeps 32-bit offsets from wrapping when a read loop steps up to one sector past the
// last byte.
constexpr uint32_t kMaxFile = 737280000;  // 360,000 sectors of 2,048

const char* (*g_mounted_path)() = nullptr;
int (*g_mounted_index)() = nullptr;
void (*g_progress)() = nullptr;

// Keeps one image open on a thread between nested begin and end calls, so a run of lookups does
// not reopen the disc.
struct Session {
    int depth = 0;
    std::string path;
    std::unique_ptr<morvek_image::ImageReader> reader;
};

Session& session() {
    thread_local Session s;
    return s;
}

// The image mod reads use: the host's disc, or the derived one in its place.
std::filesystem::path mounted_disc_path() {
    const std::filesystem::path& effective = mod_runtime_effective_disc();
    const std::filesystem::path& measured = mod_disc_measured_path();
    if (!g_mounted_path) return effective.empty() ? measured : effective;
    const char* named = g_mounted_path();
    // An empty result means no disc: a registered resolver that names nothing yields it even when
    // a plan has installed its paths.
    if (!named || !*named) return {};
    std::error_code ec;
    // The derived disc stands in only when the host's path and the measured path are the same
    // file; a failed comparison sets ec instead of throwing and leaves the named path in force.
    if (!effective.empty() && std::filesystem::equivalent(named, measured, ec)) return effective;
    return named;
}

// Outside a session the caller's own reader is opened and returned, so the pointer is good only
// while that object lives; inside one, own stays unopened and the shared reader is replaced when
// the path changes.
morvek_image::ImageReader* reader_for(const std::string& path, morvek_image::ImageReader& own) {
    Session& s = session();
    if (s.depth == 0) return own.Open(path) ? &own : nullptr;
    if (s.reader && s.path == path) return s.reader.get();
    s.reader = std::make_unique<morvek_image::ImageReader>();
    s.path = path;
    if (!s.reader->Open(path)) {
        s.reader.reset();
        s.path.clear();
        return nullptr;
    }
    return s.reader.get();
}

// Tries appended extents first, then the raw image, then the cooked read; false also covers a plan
// whose guard has failed.
bool read_user(morvek_image::ImageReader& r, uint32_t lba, uint8_t* out) {
    if (const uint8_t* stored = mod_disc_extent_sector(lba)) {
        std::memcpy(out, stored + 8, 2048);
        return mod_disc_user_pass(lba, out);
    }
    uint8_t raw[2352];
    if (r.ReadRawSector(lba, raw)) {
        // The raw pass goes on to the user records only for mode 2, so a mode 1 sector needs the
        // user pass on its copied data.
        if (raw[15] == 1) {
            if (!mod_disc_raw_pass(lba, raw)) return false;
            std::memcpy(out, raw + 16, 2048);
            return mod_disc_user_pass(lba, out);
        }
        if (raw[15] != 2 || (raw[18] & 0x20)) return false;
        // This pass already applies the user records at byte 24; a second user pass would compare
        // the expected bytes with replaced ones and could disable the plan.
        if (!mod_disc_raw_pass(lba, raw)) return false;
        std::memcpy(out, raw + 24, 2048);
        return true;
    }
    return r.ReadSector(lba, out) && mod_disc_user_pass(lba, out);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Walks from the root directory one path component at a time, ignoring case and repeated
// separators. A path without components yields the root itself. lba, size and dir are written only
// on success, but record is written at each match, so it counts only when the result is true.
bool find_file(morvek_image::ImageReader& r, const std::string& path, uint32_t* lba, uint32_t* size, bool* dir,
               uint64_t* record) {
    uint8_t s[2048];
    if (!read_user(r, 16, s) || s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
    uint32_t at = le32(s + 156 + 2), len = le32(s + 156 + 10);
    bool is_dir = true;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/' || path[i] == '\\') {
            ++i;
            continue;
        }
        const size_t stop = path.find_first_of("/\\", i);
        std::string part = path.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
        i = stop == std::string::npos ? path.size() : stop;
        for (char& c : part) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!is_dir) return false;
        const uint32_t sectors = uint32_t(len + 2047u) / 2048u;
        // A directory must lie on the disc before its sectors are walked.
        if (!sectors || uint64_t(at) + sectors > mod_disc_next_free_lba(r.GetSectorCount())) return false;
        bool found = false;
        for (uint32_t k = 0; k < sectors && !found; ++k) {
            if (!read_user(r, at + k, s)) return false;
            for (uint32_t o = 0; o < 2048;) {
                const uint32_t n = s[o];
                // Records do not cross sectors, so a zero length byte means the rest of this one
                // is padding and the search goes on in the next.
                if (!n) break;
                // 33 fixed bytes plus at least one name byte make 34; the bounds come first so
                // that the name length at +32 is read inside the sector.
                if (n < 34 || o + n > 2048 || n < 33u + s[o + 32]) return false;
                std::string name(reinterpret_cast<const char*>(s + o + 33), s[o + 32]);
                const bool dot = name.size() == 1 && (name[0] == 0 || name[0] == 1);
                // Drops the version, so FILE.BIN;1 answers to file.bin.
                if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
                for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                if (!dot && name == part) {
                    // The record's address in user bytes, taken before at is overwritten: sector
                    // 22, offset 96 gives 22 * 2048 + 96 = 45152.
                    if (record) *record = (uint64_t(at) + k) * 2048 + o;
                    at = le32(s + o + 2);
                    len = le32(s + o + 10);
                    is_dir = (s[o + 25] & 2) != 0;
                    found = true;
                    break;
                }
                o += n;
            }
        }
        if (!found) return false;
    }
    *lba = at;
    *size = len;
    *dir = is_dir;
    return true;
}

// The file named by `path` on the mounted disc, a regular file of a size
// the reads accept.
bool locate(const char* path, morvek_image::ImageReader& own, morvek_image::ImageReader** r, uint32_t* lba,
            uint32_t* size) {
    if (!path || !*path) return false;
    const std::filesystem::path disc = mounted_disc_path();
    if (disc.empty()) return false;
    *r = reader_for(disc.string(), own);
    bool dir = false;
    return *r && find_file(**r, path, lba, size, &dir, nullptr) && !dir && *size >= 1 && *size <= kMaxFile;
}

}  // namespace

void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*index)()) {
    g_mounted_path = path;
    g_mounted_index = index;
}

void mod_runtime_set_progress_hook(void (*hook)()) { g_progress = hook; }

void mod_disc_read_session_begin() { ++session().depth; }

void mod_disc_read_session_end() {
    Session& s = session();
    // Only the outermost end closes the image, and an end without a begin changes nothing.
    if (s.depth > 0 && --s.depth == 0) {
        s.reader.reset();
        s.path.clear();
    }
}

uint32_t mod_disc_edc(const uint8_t* data, size_t len) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = i;
            for (int b = 0; b < 8; ++b) e = (e >> 1) ^ (e & 1 ? 0xD8018001u : 0);
            t[i] = e;
        }
        return t;
    }();
    uint32_t edc = 0;
    for (size_t i = 0; i < len; ++i) edc = (edc >> 8) ^ table[(edc ^ data[i]) & 0xFF];
    return edc;
}

// A limit of 0 leaves kMaxFile as the only cap. The buffer is padded to whole sectors while size
// holds the true length: 5,000 bytes come back as 3 sectors, 6,144 bytes, with size 5,000.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>* bytes,
                                        uint32_t* lba, uint32_t* size, std::string* error) {
    bytes->clear();
    *lba = *size = 0;
    auto fail = [&](const std::string& why) {
        bytes->clear();
        *lba = *size = 0;
        if (error) *error = path + ": " + why;
        return false;
    };
    const std::filesystem::path disc = mounted_disc_path();
    if (disc.empty()) return fail("no disc mounted");
    morvek_image::ImageReader own;
    morvek_image::ImageReader* r = reader_for(disc.string(), own);
    if (!r) return fail("cannot open disc");
    uint32_t at = 0, n = 0;
    bool dir = false;
    if (!find_file(*r, path, &at, &n, &dir, nullptr) || dir) return fail("not found on the disc");
    if (n == 0 || n > kMaxFile || (limit && n > limit)) return fail("unsupported size " + std::to_string(n));
    const uint32_t sectors = uint32_t((uint64_t(n) + 2047) / 2048);
    if (uint64_t(at) + sectors > mod_disc_next_free_lba(r->GetSectorCount()))
        return fail("unreadable sector " + std::to_string(uint64_t(at) + sectors - 1));
    bytes->assign(size_t(sectors) * 2048, 0);
    for (uint32_t k = 0; k < sectors; ++k)
        if (!read_user(*r, at + k, bytes->data() + size_t(k) * 2048))
            return fail("unreadable sector " + std::to_string(at + k));
    *lba = at;
    *size = n;
    return true;
}

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

// A null buffer with length 0 asks for the size alone. On failure size stays 0, though the buffer
// may already hold leading sectors.
int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t length, uint32_t* size) {
    if (!size) return 0;
    *size = 0;
    if (!path || !*path || (!buffer && length)) return 0;
    morvek_image::ImageReader own, *r = nullptr;
    uint32_t lba = 0, n = 0;
    if (!locate(path, own, &r, &lba, &n)) return 0;
    if (!buffer) {
        *size = n;
        return 1;
    }
    if (length < n) return 0;
    // Each sector goes through a scratch block because the last copy may be short: for 5,000 bytes
    // it writes 904, not 2,048.
    uint8_t s[2048];
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t off = 0; off < n; off += 2048) {
        if (off % 0x200000 == 0 && g_progress) g_progress();
        if (!read_user(*r, lba + off / 2048, s)) return 0;
        std::memcpy(out + off, s, std::min<uint32_t>(2048, n - off));
    }
    if (g_progress) g_progress();
    *size = n;
    return 1;
}

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!lba || !size) return 0;
    morvek_image::ImageReader own, *r = nullptr;
    uint32_t at = 0, n = 0;
    if (!locate(path, own, &r, &at, &n)) return 0;
    *lba = at;
    *size = n;
    return 1;
}

// The old data stays where it is; the new sectors go behind the disc and a byte patch redirects
// the directory record. This works only while appends are open.
int psx_mod_replace_disc_file(const char* path, const void* content, uint32_t bytes, uint32_t* new_lba) {
    if (new_lba) *new_lba = 0;
    if (!mod_disc_append_open() || !path || !*path || !bytes || bytes > kMaxFile || !content || !new_lba) return 0;
    const std::filesystem::path& effective = mod_runtime_effective_disc();
    morvek_image::ImageReader r;
    if (!r.Open((effective.empty() ? mod_disc_measured_path() : effective).string())) return 0;
    uint32_t lba = 0, size = 0;
    bool dir = false;
    uint64_t record = 0;
    // The lookup reads through existing patches, and a repointed record keeps its address, so
    // replacing the same file twice finds the same record.
    if (!find_file(r, path, &lba, &size, &dir, &record) || dir) return 0;
    const uint32_t next = mod_disc_next_free_lba(r.GetSectorCount());
    const uint32_t n = uint32_t((uint64_t(bytes) + 2047) / 2048);
    // With the 150-sector offset this is the 450,000 limit that mod_disc_append_extent keeps.
    if (next == 0 || uint64_t(next) + n > 449850) return 0;
    std::vector<uint8_t> sectors(size_t(n) * 2336, 0);
    const auto* in = static_cast<const uint8_t*>(content);
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t* s = sectors.data() + size_t(k) * 2336;
        // The subheader is stored twice, four bytes each; 0x08 in the submode marks data and
        // leaves the form 2 bit clear.
        s[2] = s[6] = 0x08;
        std::memcpy(s + 8, in + size_t(k) * 2048, std::min<size_t>(2048, bytes - size_t(k) * 2048));
        const uint32_t edc = mod_disc_edc(s, 8 + 2048);
        for (int b = 0; b < 4; ++b) s[2056 + b] = uint8_t(edc >> (8 * b));
    }
    // The record's extent and data length, both-endian.
    uint8_t field[16];
    // For next = 0x00012345 the first eight bytes are 45 23 01 00 00 01 23 45.
    for (int b = 0; b < 4; ++b) {
        field[b] = field[7 - b] = uint8_t(next >> (8 * b));
        field[8 + b] = field[15 - b] = uint8_t(bytes >> (8 * b));
    }
    if (!mod_disc_replace_extent(next, std::move(sectors), record + 2, field)) return 0;
    *new_lba = next;
    return 1;
}

int psx_mod_mounted_disc() { return g_mounted_index ? g_mounted_index() : 0; }
