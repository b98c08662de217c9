// The replay file's reader and writer, its checkpoint and recording names.
#include "psx_replay_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

#include "psx_host_hash.h"
#include "psx_le.h"

namespace {

// Reads, writes and names replay files: a fixed header, an area of tagged entries padded to 4
// bytes, and one input record for each frame. Reader and writer return nullptr for success or a
// short reason. Reading checks structure, order and limits as it goes, notes only the position of
// large payloads and folds equal neighbouring records into steps. Writing checks the parts and
// adds up the entry area first, because its size goes into the header ahead of the entries. The
// other public calls make the checkpoint hashes and find a free path for a recording.
constexpr char kMagic[8] = {'P', 'S', 'X', 'M', 'T', 'I', '3', 0};

// Accepts ASCII 0x20 to 0x7E, plus line feeds when lf is set; tabs, carriage returns and bytes
// from 0x80 up are refused. A length of 0 passes, even with a null s, so callers that need text
// test the length themselves.
bool printable_text(const char* s, size_t n, bool lf) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(s[i]);
        if (!((c >= 0x20 && c <= 0x7E) || (lf && c == '\n'))) return false;
    }
    return true;
}

size_t len_of(const char* s) { return s ? std::strlen(s) : 0; }
// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. The 64-bit type matters for lengths read
// from a file, as 0xFFFFFFFF becomes 0x100000000 and fails the size check instead of wrapping to
// 0.
uint64_t pad4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

bool boot_mode_ok(const char* s) {
    return !std::strcmp(s, "hle") || !std::strcmp(s, "lle") || !std::strcmp(s, "hle-calls") ||
           !std::strcmp(s, "hle-boot");
}

// ---- Reading --------------------------------------------------------------

struct Reader {
    std::FILE* f;
    long base;
    uint64_t left;  // entry-area bytes not yet consumed
};

bool read_exact(Reader& r, void* out, size_t n) { return std::fread(out, 1, n, r.f) == n; }
bool skip(Reader& r, uint64_t n) {
    if (n == 0) return true;
    const long at = std::ftell(r.f);
    if (at < 0) return false;
    // Past the end would "succeed" with fseek: check against the file.
    return std::fseek(r.f, long(n), SEEK_CUR) == 0;
}
uint64_t pos(Reader& r) { return uint64_t(std::ftell(r.f) - r.base); }

// Reads a text payload of `n` bytes into `out` (size n+1).
bool read_text(Reader& r, char* out, uint32_t n) {
    if (!read_exact(r, out, n)) return false;
    out[n] = 0;
    return true;
}

// What the entries read so far have shown. The flags catch duplicates; the last marker and
// checkpoint are kept to test their order and, after the last entry, that the replay ends with
// both at its final frame.
struct Seen {
    bool build, serial, stem, mode, digest;
    bool settings, digests, power_on, cards, thumb, name, product, code_set, code_log;
    uint32_t markers, checkpoints;
    uint32_t last_marker_frame;
    uint8_t last_marker_kind;
    bool have_checkpoint;
    uint32_t last_checkpoint_frame;
};

// The length is tested before the read because out takes len + 1 bytes: 127 characters and the
// terminator fill 128. The tag counts as seen only once its text has passed.
const char* read_identity_text(Reader& r, uint32_t len, bool* seen, char* out) {
    if (*seen) return "duplicate identity tag";
    if (len < 1 || len > 127) return "identity text length";
    if (!read_text(r, out, len)) return "short identity text";
    if (!printable_text(out, len, false)) return "identity text byte";
    *seen = true;
    return nullptr;
}

// Handles one entry and either returns a reason or consumes exactly len bytes, because read_file
// goes straight on to the padding. Positions are noted after a leading count, mask or size word
// has been read, so they point at the data itself.
const char* read_entry(Reader& r, uint32_t tag, uint32_t len, ReplayFileInfo& info, Seen& s) {
    const uint32_t frames = info.frame_count;
    switch (tag) {
        case REPLAY_TAG_BUILD: {
            if (const char* m = read_identity_text(r, len, &s.build, info.identity.build)) return m;
            if (len != 40) return "build length";
            for (uint32_t i = 0; i < 40; ++i) {
                const char c = info.identity.build[i];
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "build hex";
            }
            return nullptr;
        }
        case REPLAY_TAG_SERIAL: return read_identity_text(r, len, &s.serial, info.identity.serial);
        case REPLAY_TAG_BIOS_STEM: return read_identity_text(r, len, &s.stem, info.identity.bios_stem);
        case REPLAY_TAG_BOOT_MODE: {
            if (const char* m = read_identity_text(r, len, &s.mode, info.identity.boot_mode)) return m;
            return boot_mode_ok(info.identity.boot_mode) ? nullptr : "boot mode";
        }
        case REPLAY_TAG_DISC_DIGEST: {
            if (s.digest) return "duplicate identity tag";
            uint8_t b[36];
            if (len != 36 || !read_exact(r, b, 36)) return "disc digest length";
            if ((b[0] != 1 && b[0] != 2) || b[1] || b[2] || b[3]) return "disc digest kind";
            info.identity.disc_digest_kind = b[0];
            std::memcpy(info.identity.disc_digest, b + 4, 32);
            s.digest = true;
            return nullptr;
        }
        case REPLAY_TAG_MARKER: {
            uint8_t b[8];
            if (len != 8 || !read_exact(r, b, 8)) return "marker length";
            const uint32_t frame = psx_le32(b);
            if (b[4] < 1 || b[4] > 3 || b[5] || b[6] || b[7]) return "marker kind";
            if (frame > frames) return "marker frame";
            if (s.markers && frame <= s.last_marker_frame) return "marker order";
            if (s.markers == 256) return "marker capacity";
            ++s.markers;
            s.last_marker_frame = frame;
            s.last_marker_kind = b[4];
            return nullptr;
        }
        case REPLAY_TAG_CHECKPOINT: {
            if (len != REPLAY_CHECKPOINT_BYTES) return "checkpoint length";
            if (s.checkpoints == 256) return "checkpoint capacity";
            ReplayCheckpoint c;
            if (!read_exact(r, &c, sizeof c)) return "short checkpoint";
            if (c.reserved) return "checkpoint reserved";
            if (c.frame > frames) return "checkpoint frame";
            if (s.have_checkpoint && c.frame <= s.last_checkpoint_frame) return "checkpoint order";
            // A checkpoint belongs to the marker read last, so that marker has to come first in
            // the file. Several checkpoints are allowed, but info keeps the last one, which
            // read_file requires to be at the final frame.
            if (!s.markers || c.frame != s.last_marker_frame) return "checkpoint without marker";
            ++s.checkpoints;
            s.have_checkpoint = true;
            s.last_checkpoint_frame = c.frame;
            info.checkpoint = c;
            return nullptr;
        }
        case REPLAY_TAG_ANCHOR:
            if (info.anchor_present) return "duplicate replay anchor";
            if (len == 0) return "replay anchor length";
            info.anchor_present = 1;
            info.anchor_pos = pos(r);
            info.anchor_len = len;
            return skip(r, len) ? nullptr : "short replay anchor";
        case REPLAY_TAG_SETTINGS:
            if (s.settings) return "duplicate replay settings";
            if (len < 1 || len > REPLAY_MAX_SETTINGS || !read_text(r, info.settings, len) ||
                !printable_text(info.settings, len, true))
                return "replay settings";
            s.settings = true;
            return nullptr;
        case REPLAY_TAG_DIGESTS: {
            if (s.digests) return "duplicate replay digests";
            uint8_t b[4];
            if (len < 4 || !read_exact(r, b, 4)) return "replay digests length";
            const uint32_t count = psx_le32(b);
            // The bound leaves room for a digest at each frame from 0 to the final one, hence
            // frames + 1. A digest takes 20 bytes after the count, so 3 of them need a length of
            // 64. The 64-bit product keeps a huge count from wrapping into a matching length.
            if (uint64_t(count) > uint64_t(frames) + 1 || uint64_t(len) != 4 + 20ull * count)
                return "replay digests length";
            s.digests = true;
            info.digest_count = count;
            info.digest_pos = pos(r);
            return skip(r, len - 4) ? nullptr : "short replay digests";
        }
        case REPLAY_TAG_POWER_ON: {
            if (s.power_on) return "duplicate replay power-on";
            uint8_t b[4];
            if (len != 4 || !read_exact(r, b, 4)) return "replay power-on length";
            if (psx_le32(b)) return "replay power-on vblank";
            s.power_on = true;
            info.power_on = 1;
            return nullptr;
        }
        case REPLAY_TAG_CARDS: {
            if (s.cards) return "duplicate replay cards";
            uint8_t b[4];
            if (len < 4 || !read_exact(r, b, 4)) return "replay cards length";
            const uint32_t mask = psx_le32(b);
            // Bits 0 and 1 of the mask each stand for one card image in the payload: mask 2 means
            // one image, mask 3 means two, and mask 0 leaves just the 4-byte mask.
            const uint32_t n = (mask & 1) + ((mask >> 1) & 1);
            if (mask > 3 || uint64_t(len) != 4 + uint64_t(REPLAY_CARD_BYTES) * n) return "replay cards length";
            s.cards = true;
            info.cards_present = 1;
            info.card_mask = mask;
            info.cards_pos = pos(r);
            return skip(r, len - 4) ? nullptr : "short replay cards";
        }
        case REPLAY_TAG_THUMBNAIL: {
            if (s.thumb) return "duplicate replay thumbnail";
            uint8_t b[4];
            if (len < 4 || len - 4 > 4u * REPLAY_MAX_THUMB_PIXELS || !read_exact(r, b, 4))
                return "replay thumbnail length";
            // Width sits in the low half and height in the high half: 0x00300040 is 64 by 48, and
            // the entry then has to be 4 + 4 * 3072 = 12292 bytes long.
            const uint32_t w = psx_le32(b) & 0xFFFF, h = psx_le32(b) >> 16;
            if (!w || !h || uint64_t(len) != 4 + 4ull * w * h) return "replay thumbnail length";
            s.thumb = true;
            info.thumb_width = w;
            info.thumb_height = h;
            info.thumb_pos = pos(r);
            return skip(r, len - 4) ? nullptr : "short replay thumbnail";
        }
        case REPLAY_TAG_NAME:
            if (s.name) return "duplicate replay name";
            if (len < 1 || len > REPLAY_MAX_NAME || !read_text(r, info.name, len)) return "replay name length";
            if (!replay_file_name_ok(info.name, len)) return "replay name byte";
            s.name = true;
            return nullptr;
        case REPLAY_TAG_PRODUCT:
            if (s.product || len < 1 || len > REPLAY_MAX_PRODUCT || !read_text(r, info.product, len) ||
                !printable_text(info.product, len, true))
                return "replay product";
            s.product = true;
            return nullptr;
        case REPLAY_TAG_CODE_SET:
            if (s.code_set || len < 1 || len > REPLAY_MAX_CODE_SET || !read_text(r, info.code_set, len) ||
                !printable_text(info.code_set, len, true))
                return "replay code set";
            s.code_set = true;
            return nullptr;
        case REPLAY_TAG_CODE_LOG:
            if (s.code_log) return "duplicate replay code log";
            if (len < 1 || len > REPLAY_MAX_CODE_LOG) return "replay code log length";
            s.code_log = true;
            info.code_log_pos = pos(r);
            info.code_log_len = len;
            return skip(r, len) ? nullptr : "short replay code log";
        default: break;
    }
    // Only tags without a case above get here. Bit 31 marks an entry that may be skipped unread;
    // without it the file is refused. Tags from 0x100 to 0x1FF are refused even with the bit, so
    // 0x80000150 fails.
    if (!(tag & 0x80000000u)) return "unsupported mandatory extension tag";
    const uint32_t low = tag & 0x7FFFFFFFu;
    if (low >= 0x100 && low <= 0x1FF) return "unsupported identity or marker tag";
    return skip(r, len) ? nullptr : "short extension payload";
}

const char* read_file(std::FILE* file, ReplayFileInfo& info, ReplayStep* steps, uint32_t capacity) {
    Reader r{file, std::ftell(file), 0};
    if (r.base < 0) return "unseekable replay";
    uint8_t h[REPLAY_HEADER_BYTES];
    if (!read_exact(r, h, sizeof h)) return "short header";
    if (std::memcmp(h, kMagic, 8) != 0 || psx_le32(h + 8) != REPLAY_VERSION) return "not a replay file";
    if (psx_le32(h + 12) != REPLAY_RECORD_BYTES) return "record size";
    const uint32_t frames = psx_le32(h + 16);
    if (frames < 1 || frames > REPLAY_MAX_FRAMES) return "frame count";
    if (psx_le32(h + 20)) return "flags";
    const uint32_t ext = psx_le32(h + 24);
    if (ext % 4 || ext > REPLAY_MAX_EXTENSION) return "extension size";
    // The real size is measured up front, so the skips over large payloads cannot run past the end
    // of the file unnoticed; fseek itself would allow that.
    if (std::fseek(file, 0, SEEK_END) != 0) return "unseekable replay";
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, r.base + REPLAY_HEADER_BYTES, SEEK_SET) != 0) return "unseekable replay";
    // A longer file reads to its records and is refused for what follows them.
    if (uint64_t(end - r.base) < REPLAY_HEADER_BYTES + uint64_t(ext) + uint64_t(REPLAY_RECORD_BYTES) * frames)
        return "file size";
    if (ext == 0) return "replay identity missing";
    info.frame_count = frames;
    Seen s{};
    r.left = ext;
    while (r.left > 0) {
        uint8_t eh[8];
        if (r.left < 8 || !read_exact(r, eh, 8)) return "short extension entry";
        r.left -= 8;
        const uint32_t tag = psx_le32(eh), len = psx_le32(eh + 4);
        const uint64_t padded = pad4(len);
        if (padded > r.left) return "extension length";
        if (const char* m = read_entry(r, tag, len, info, s)) return m;
        // Padding has to be zero: a length of 5 is followed by 3 such bytes. At the end of the
        // file fgetc gives EOF, which fails the same test.
        for (uint64_t i = len; i < padded; ++i) {
            const int c = std::fgetc(file);
            if (c != 0) return "extension padding";
        }
        r.left -= padded;
    }
    const int ids = s.build + s.serial + s.stem + s.mode + s.digest;
    if (ids == 0) return "replay identity missing";
    if (ids != 5) return "partial identity";
    // A replay starts either from an anchor or from power-on, and a power-on start needs the card
    // entry, even one with an empty mask. These rules wait until here because the entries
    // concerned may come in any order.
    if (info.anchor_present && info.power_on) return "replay has an anchor and a power-on start";
    if (!info.anchor_present && !info.power_on) return "replay anchor missing";
    if (info.power_on && !info.cards_present) return "replay cards missing";
    if (!s.markers || s.last_marker_kind != 3 || s.last_marker_frame != frames) return "replay END marker missing";
    if (!s.have_checkpoint || s.last_checkpoint_frame != frames) return "replay END checkpoint missing";
    uint32_t used = 0;
    uint8_t rec[REPLAY_RECORD_BYTES];
    for (uint32_t i = 0; i < frames; ++i) {
        if (!read_exact(r, rec, sizeof rec)) return "short record";
        // A record holds the frame number from 1, the buttons at byte 4, four analog bytes at 6,
        // the flag at 10 and a zero at 11. The number has to match the position, so a lost or
        // repeated record is caught.
        if (psx_le32(rec) != i + 1 || rec[10] > 1 || rec[11]) return "record sequence/button/reserved";
        const uint16_t buttons = psx_le16(rec + 4);
        ReplayStep* last = used ? &steps[used - 1] : nullptr;
        // Equal neighbours share a step: three identical records and then a different one become
        // two steps, with repeat 3 and 1. Capacity is therefore used up by changes of input, and
        // frame_count steps are enough for any replay.
        if (last && last->buttons == buttons && std::memcmp(last->analog, rec + 6, 4) == 0 && last->flag == rec[10]) {
            ++last->repeat;
            continue;
        }
        if (used == capacity) return "step capacity";
        ReplayStep& st = steps[used++];
        st.repeat = 1;
        st.buttons = buttons;
        std::memcpy(st.analog, rec + 6, 4);
        st.flag = rec[10];
    }
    if (std::fgetc(file) != EOF || std::ferror(file)) return "trailing bytes or read error";
    info.step_count = used;
    return nullptr;
}

// ---- Writing --------------------------------------------------------------

bool put(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

bool put_header(std::FILE* f, uint32_t tag_word, uint64_t length) {
    uint8_t h[8];
    psx_put_le32(h, tag_word);
    psx_put_le32(h + 4, uint32_t(length));
    return put(f, h, 8);
}

bool put_padding(std::FILE* f, uint64_t length) {
    static const uint8_t zero[4] = {};
    return put(f, zero, size_t(pad4(length) - length));
}

bool put_entry(std::FILE* f, uint32_t tag_word, const void* data, size_t length) {
    return put_header(f, tag_word, length) && put(f, data, length) && put_padding(f, length);
}

// A replay-group entry: u32 value, then the data (card images are whole
// multiples of 4, so nothing pads).
bool put_entry32(std::FILE* f, uint8_t tag_low, uint32_t value, const void* data, size_t length) {
    uint8_t v[4];
    psx_put_le32(v, value);
    return put_header(f, 0x300u | tag_low, length + 4) && put(f, v, 4) && put(f, data, length);
}

const char* validate(const ReplayFileParts& p) {
    if (!p.identity || !p.frames || !p.end_checkpoint) return "missing replay parts";
    if (p.frame_count < 1 || p.frame_count > REPLAY_MAX_FRAMES) return "frame count";
    if (p.end_checkpoint->frame != p.frame_count) return "END checkpoint frame";
    if (!p.anchor == !p.power_on) return "replay needs exactly one of an anchor and a power-on start";
    if (p.anchor && p.anchor_len == 0) return "replay anchor length";
    if (p.card_mask > 3 || (p.card_mask && !p.cards)) return "replay cards";
    if (len_of(p.settings) > REPLAY_MAX_SETTINGS || !printable_text(p.settings, len_of(p.settings), true))
        return "replay settings";
    if (len_of(p.product) > REPLAY_MAX_PRODUCT || !printable_text(p.product, len_of(p.product), true))
        return "replay product";
    if (len_of(p.code_set) > REPLAY_MAX_CODE_SET || !printable_text(p.code_set, len_of(p.code_set), true))
        return "replay code set";
    if (p.code_log_len > REPLAY_MAX_CODE_LOG || (p.code_log_len && !p.code_log) ||
        !printable_text(p.code_log, p.code_log_len, true))
        return "replay code log";
    if (len_of(p.name) > REPLAY_MAX_NAME || (len_of(p.name) && !replay_file_name_ok(p.name, len_of(p.name))))
        return "replay name";
    if (uint64_t(p.thumb_width) * p.thumb_height > REPLAY_MAX_THUMB_PIXELS || p.thumb_width > 0xFFFF ||
        p.thumb_height > 0xFFFF || (p.thumb_width && p.thumb_height && !p.thumbnail))
        return "replay thumbnail size";
    if (uint64_t(p.digest_count) > uint64_t(p.frame_count) + 1 || (p.digest_count && !p.digests))
        return "replay digests";
    for (uint32_t i = 0; i < p.digest_count; ++i)
        if (p.digests[i].frame > p.frame_count || (i && p.digests[i].frame <= p.digests[i - 1].frame))
            return "replay digest order";
    const ReplayIdentity& id = *p.identity;
    for (const char* t : {id.build, id.serial, id.bios_stem, id.boot_mode}) {
        // A result of 128 means no terminator was found in reach. This bounded test has to come
        // before the plain strlen calls below and in write_file.
        const size_t n = strnlen(t, 128);
        if (n < 1 || n > 127) return "identity text";
    }
    if (std::strlen(id.build) != 40) return "build length";
    return nullptr;
}

const char* write_file(std::FILE* f, const ReplayFileParts& p) {
    if (!f) return "missing replay parts";
    if (const char* m = validate(p)) return m;
    const ReplayIdentity& id = *p.identity;
    const uint32_t cards_n = (p.card_mask & 1) + ((p.card_mask >> 1) & 1);
    const uint64_t thumb_px = uint64_t(p.thumb_width) * p.thumb_height;
    uint64_t ext = 0;
    // Counts the 8-byte entry header and the padded payload: a 40-character build adds 48, the
    // marker 16, the power-on entry 12. Each entry written below needs the same condition and
    // length up here, because the total goes out first. With a wrong total the reader would take
    // entry bytes for input records, or records for entries.
    auto add = [&](uint64_t n) { ext += 8 + pad4(n); };
    for (const char* t : {id.build, id.serial, id.bios_stem, id.boot_mode}) add(std::strlen(t));
    add(36);
    if (p.anchor) add(p.anchor_len);
    if (p.power_on) add(4);
    if (p.power_on || p.card_mask || p.cards) add(4 + uint64_t(REPLAY_CARD_BYTES) * cards_n);
    if (len_of(p.product)) add(len_of(p.product));
    if (len_of(p.code_set)) add(len_of(p.code_set));
    if (p.code_log_len) add(p.code_log_len);
    if (len_of(p.settings)) add(len_of(p.settings));
    if (p.digest_count) add(4 + 20ull * p.digest_count);
    if (thumb_px) add(4 + 4 * thumb_px);
    if (len_of(p.name)) add(len_of(p.name));
    add(8);
    add(REPLAY_CHECKPOINT_BYTES);
    if (ext > REPLAY_MAX_EXTENSION) return "extension size";

    uint8_t h[REPLAY_HEADER_BYTES];
    std::memcpy(h, kMagic, 8);
    psx_put_le32(h + 8, REPLAY_VERSION);
    psx_put_le32(h + 12, REPLAY_RECORD_BYTES);
    psx_put_le32(h + 16, p.frame_count);
    psx_put_le32(h + 20, 0);
    psx_put_le32(h + 24, uint32_t(ext));
    if (!put(f, h, sizeof h)) return "write header";
    if (!put_entry(f, REPLAY_TAG_BUILD, id.build, std::strlen(id.build)) ||
        !put_entry(f, REPLAY_TAG_SERIAL, id.serial, std::strlen(id.serial)) ||
        !put_entry(f, REPLAY_TAG_BIOS_STEM, id.bios_stem, std::strlen(id.bios_stem)) ||
        !put_entry(f, REPLAY_TAG_BOOT_MODE, id.boot_mode, std::strlen(id.boot_mode)))
        return "write identity";
    uint8_t dd[36] = {uint8_t(id.disc_digest_kind)};
    std::memcpy(dd + 4, id.disc_digest, 32);
    if (!put_entry(f, REPLAY_TAG_DISC_DIGEST, dd, sizeof dd)) return "write identity";
    if (p.anchor && !put_entry(f, REPLAY_TAG_ANCHOR, p.anchor, p.anchor_len)) return "write replay anchor";
    if (p.power_on && !put_entry32(f, 0x06, 0, nullptr, 0)) return "write replay power-on";
    if ((p.power_on || p.card_mask || p.cards) &&
        !put_entry32(f, 0x07, p.card_mask, p.cards, size_t(REPLAY_CARD_BYTES) * cards_n))
        return "write replay cards";
    if (len_of(p.product) && !put_entry(f, REPLAY_TAG_PRODUCT, p.product, len_of(p.product)))
        return "write replay product";
    if (len_of(p.code_set) && !put_entry(f, REPLAY_TAG_CODE_SET, p.code_set, len_of(p.code_set)))
        return "write replay code set";
    if (p.code_log_len && !put_entry(f, REPLAY_TAG_CODE_LOG, p.code_log, p.code_log_len))
        return "write replay code log";
    if (len_of(p.settings) && !put_entry(f, REPLAY_TAG_SETTINGS, p.settings, len_of(p.settings)))
        return "write replay settings";
    // The digests and the thumbnail are written without put_padding, because their lengths, 4 + 20
    // or 4 times a count, are already multiples of 4.
    if (p.digest_count) {
        bool ok = put_header(f, REPLAY_TAG_DIGESTS, 4 + 20ull * p.digest_count);
        uint8_t b[20];
        psx_put_le32(b, p.digest_count);
        ok = ok && put(f, b, 4);
        for (uint32_t i = 0; ok && i < p.digest_count; ++i) {
            const ReplayDigest& d = p.digests[i];
            psx_put_le32(b, d.frame);
            psx_put_le32(b + 4, d.core);
            psx_put_le32(b + 8, d.av);
            psx_put_le32(b + 12, d.aux);
            psx_put_le32(b + 16, d.ext);
            ok = put(f, b, 20);
        }
        if (!ok) return "write replay digests";
    }
    if (thumb_px) {
        uint8_t b[4];
        psx_put_le32(b, p.thumb_width | (p.thumb_height << 16));
        if (!put_header(f, REPLAY_TAG_THUMBNAIL, 4 + 4 * thumb_px) || !put(f, b, 4) ||
            !put(f, p.thumbnail, size_t(4 * thumb_px)))
            return "write replay thumbnail";
    }
    if (len_of(p.name) && !put_entry(f, REPLAY_TAG_NAME, p.name, len_of(p.name))) return "write replay name";
    // The END marker, kind 3 at the final frame, goes out before the checkpoint, because the
    // reader takes a checkpoint only after its marker.
    uint8_t marker[8] = {};
    psx_put_le32(marker, p.frame_count);
    marker[4] = 3;
    if (!put_entry(f, REPLAY_TAG_MARKER, marker, sizeof marker)) return "write marker";
    // A copy, so that reserved can be cleared, as the reader demands, without touching the
    // caller's struct. It is written as raw bytes, so the struct's layout is part of the file
    // format.
    std::unique_ptr<ReplayCheckpoint> copy(new (std::nothrow) ReplayCheckpoint(*p.end_checkpoint));
    if (!copy) return "out of memory";
    copy->reserved = 0;
    if (!put_entry(f, REPLAY_TAG_CHECKPOINT, copy.get(), sizeof *copy)) return "write checkpoint";
    // The buffer starts zeroed and only the frame number and 6 input bytes change, so the flag and
    // the reserved byte stay 0 in each record. The source is packed 6 bytes a frame, two for the
    // buttons and four analog: frame 3 comes from offset 12.
    uint8_t rec[REPLAY_RECORD_BYTES] = {};
    for (uint32_t i = 0; i < p.frame_count; ++i) {
        psx_put_le32(rec, i + 1);
        std::memcpy(rec + 4, p.frames + 6 * size_t(i), 6);
        if (!put(f, rec, sizeof rec)) return "write record";
    }
    if (std::fflush(f) != 0 || std::ferror(f)) return "write error";
    return nullptr;
}

}  // namespace

const char* replay_file_read(std::FILE* file, ReplayFileInfo* info, ReplayStep* steps, uint32_t step_capacity) {
    if (!file || !info || (!steps && step_capacity)) return "unseekable replay";
    // Reads into a scratch copy, so a refused file leaves *info as it was. The steps array is
    // filled directly and may be partly written by then. A null array is accepted with a capacity
    // of 0, but even a good file then ends in "step capacity", as it has at least one frame.
    std::unique_ptr<ReplayFileInfo> work(new (std::nothrow) ReplayFileInfo());
    if (!work) return "out of memory";
    if (const char* m = read_file(file, *work, steps, step_capacity)) return m;
    *info = *work;
    return nullptr;
}

const char* replay_file_write(std::FILE* file, const ReplayFileParts* parts) {
    if (!parts) return "missing replay parts";
    return write_file(file, *parts);
}

// 64-bit FNV-1a: each byte is XORed in before the multiplication, which wraps at 64 bits. The
// results are stored in checkpoints, so a change here would stop existing recordings from
// matching.
uint64_t replay_fnv1a64(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// ram has to hold REPLAY_RAM_BYTES and also REPLAY_PAGES pages of 4096 bytes. The SHA-256 covers
// the memory as one block and the page hashes cover it in parts, so a difference can be traced to
// its page: page 2 is bytes 8192 to 12287. reserved is not set here; the writer clears it in its
// own copy.
void replay_file_checkpoint(uint32_t frame, const uint8_t* ram, uint64_t cycle, ReplayCheckpoint* out) {
    out->frame = frame;
    out->cycle = cycle;
    psx_sha256_compute(ram, REPLAY_RAM_BYTES, out->ram_sha256);
    for (uint32_t p = 0; p < REPLAY_PAGES; ++p) out->page_hashes[p] = replay_fnv1a64(ram + 4096 * size_t(p), 4096);
}

// Looser than printable_text: bytes from 0x80 up pass, so UTF-8 names are accepted, while control
// characters, line feeds and DEL are not. A zero byte within the given length refuses the name
// too.
bool replay_file_name_ok(const char* name, size_t length) {
    if (!name || length < 1 || length > REPLAY_MAX_NAME) return false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = uint8_t(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Finds a path that does not exist yet; it may create the folder, but making the file is left to
// the caller. Folder rec, no serial and time 0 give rec/game-boot-19700101-000000Z.psxrpl. Once
// the arguments are accepted, a false return leaves an empty string in out.
bool replay_file_boot_path(const char* folder, const char* serial, int64_t utc_seconds, char* out, size_t size) {
    if (!folder || !*folder || !out || size == 0) return false;
    out[0] = 0;
    // An existing folder is fine, but EEXIST also comes back for a plain file of that name, so
    // stat has to confirm a directory. Missing parent folders are not created and make the call
    // fail.
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Anything but ASCII letters and digits becomes an underscore, so a serial cannot add a slash
    // to the path: SLUS-005.94 turns into SLUS_005_94.
    std::string stem = serial && *serial ? serial : "game";
    for (char& c : stem)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
    const std::time_t t = std::time_t(utc_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &tm);
    // A second recording with the same time stamp gets -1, the next -2, up to -99. A path cut off
    // by size ends the search at once, because the later names are no shorter.
    for (int n = 0; n < 100; ++n) {
        char suffix[8] = "";
        if (n) std::snprintf(suffix, sizeof suffix, "-%d", n);
        const int w = std::snprintf(out, size, "%s/%s-boot-%s%s.psxrpl", folder, stem.c_str(), stamp, suffix);
        if (w < 0 || size_t(w) >= size) break;
        if (::access(out, F_OK) != 0) return true;
    }
    out[0] = 0;
    return false;
}
