// CHD v5 container: header, hunk map (the Huffman-coded compressed form and
// the plain table of an uncompressed file), metadata chain and hunk reads.
// Nothing from the file is trusted: each offset and length is checked
// against the file size before it is followed.
#include "chd_internal.h"

#include "morvek_image.h"
#include "psx_host_open.h"

#include <cstring>
#include <new>
#include <system_error>

namespace morvek_chd {
namespace {

// Opens a CHD file, builds an in-memory map with one entry per hunk, and serves hunks and metadata
// from it. chd_open runs open_checked, which checks the header and then loads either the plain or
// the compressed map. chd_read follows a map entry to its bytes, decodes them if needed and
// compares the check value when the map has one. The read path relies on limits set during
// opening, such as stored lengths that fit the buffer and repeats that need one step. File reads
// go through read_at, which shares one stream and so moves its position.
constexpr uint32_t kHeaderSize = 124;
// Caps the buffers sized from the header, so a damaged hunk size cannot ask for more than 16 MiB
// each.
constexpr uint32_t kMaxHunkBytes = 1u << 24;
constexpr uint32_t kMaxHunks = 1u << 22;  // 4 Mi hunks: far above any disc
// Ends the walk through a metadata chain whose links lead back to an earlier item.
constexpr uint32_t kMaxMetadataItems = 4096;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
uint64_t be48(const uint8_t* p) { return (uint64_t(p[0]) << 40) | (uint64_t(p[1]) << 32) | be32(p + 2); }

bool read_at(chd_file* f, uint64_t at, void* buf, size_t n) {
    // Subtracting from the file size avoids the overflow that at + n could have with an offset
    // taken from the file.
    if (at > f->file_size || n > f->file_size - at) return false;
    f->in.clear();
    f->in.seekg(std::streamoff(at), std::ios::beg);
    if (!f->in) {
        f->in.clear();
        return false;
    }
    f->in.read(static_cast<char*>(buf), std::streamsize(n));
    const bool ok = f->in.gcount() == std::streamsize(n);
    // A short read sets the stream's failure bits. They are cleared so that the next read starts
    // fresh, and the result is carried by ok alone.
    f->in.clear();
    return ok;
}

// Turns a four-byte tag into message text, high byte first: 0x666C6163 becomes "flac". Unprintable
// bytes become '?', so a damaged header cannot put control characters into the message.
std::string tag_text(uint32_t t) {
    std::string s;
    for (int i = 3; i >= 0; --i) {
        const char c = char(t >> (8 * i));
        s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return s;
}

// MSB-first bit reader; reading past the end marks the reader bad and
// yields zeros.
struct Bits {
    const uint8_t* p;
    size_t bits;
    size_t pos = 0;
    bool bad = false;
    uint32_t get(uint32_t n) {
        if (n == 0) return 0;
        if (n > 32 || pos + n > bits) {
            bad = true;
            // Moving to the end makes later non-empty reads fail too, and bad is never reset.
            // Callers can therefore take several fields and check once.
            pos = bits;
            return 0;
        }
        uint64_t v = 0;
        // Bit 0 of the stream is the top bit of the first byte: pos 10 reads bit 5 of byte 1.
        for (uint32_t i = 0; i < n; ++i, ++pos) v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
        return uint32_t(v);
    }
};

// Canonical Huffman code as the map stores it: only code lengths are kept,
// and codes are handed out from the longest length to the shortest, in
// symbol order within a length. Each length below the top must pair up
// exactly, so a code that is not prefix-free cannot be built.
struct Huffman {
    static constexpr int kSymbols = 16;
    uint8_t len[kSymbols] = {};
    uint16_t code[kSymbols] = {};
    int max_len = 0;
    // A real entry has a length of at least 1, so it can never be 0, even for symbol 0.
    std::vector<uint16_t> table;  // (symbol << 4) | length; 0 means no code

    // Expects len to be filled in, with lengths of at most 15 as the map's 4-bit fields give. With
    // lengths 1, 2, 2 for symbols 0, 1, 2, the two-bit codes come first: symbol 1 gets 00 and
    // symbol 2 gets 01. They pair up into one one-bit slot, so symbol 0 gets 1.
    bool build() {
        max_len = 0;
        for (int s = 0; s < kSymbols; ++s)
            if (len[s] > max_len) max_len = len[s];
        // Without a single code there is nothing to decode with.
        if (max_len == 0) return false;
        uint32_t start = 0;
        uint32_t first[17] = {};
        for (int l = max_len; l >= 1; --l) {
            uint32_t count = 0;
            for (int s = 0; s < kSymbols; ++s) count += len[s] == l;
            first[l] = start;
            const uint32_t end = start + count;
            if (l > 1 && (end & 1)) return false;
            // There are only two one-bit prefixes. Too many codes at longer lengths also carry
            // down to this point and are caught here.
            if (l == 1 && end > 2) return false;
            // Two codes of this length share one prefix that is a bit shorter, so the next length
            // starts after end / 2 used prefixes.
            start = end >> 1;
        }
        // first[] now serves as the next free code for each length, which gives symbol order
        // within a length.
        for (int s = 0; s < kSymbols; ++s)
            if (len[s]) code[s] = uint16_t(first[len[s]]++);
        table.assign(size_t(1) << max_len, 0);
        for (int s = 0; s < kSymbols; ++s) {
            if (!len[s]) continue;
            const int shift = max_len - len[s];
            // A code shorter than max_len owns each index that begins with it. In the example
            // above, symbol 0 with code 1 fills indexes 2 and 3 of the four.
            const size_t lo = size_t(code[s]) << shift, hi = lo + (size_t(1) << shift);
            for (size_t i = lo; i < hi; ++i) table[i] = uint16_t((s << 4) | len[s]);
        }
        return true;
    }

    int decode(Bits& b) const {
        // Peek max_len bits (zeros past the end), then consume the code's own length.
        uint32_t v = 0;
        for (int i = 0; i < max_len; ++i) {
            const size_t at = b.pos + size_t(i);
            v = (v << 1) | (at < b.bits ? ((b.p[at >> 3] >> (7 - (at & 7))) & 1) : 0);
        }
        const uint16_t e = table[v];
        // An incomplete code leaves zero entries, and the peek may have used padding zeros. Both
        // cases are refused before the position moves.
        if (e == 0 || b.pos + (e & 15) > b.bits) {
            b.bad = true;
            return -1;
        }
        b.pos += e & 15;
        return e >> 4;
    }
};

// Lets a caller set the message and return the code in one statement. why may be null.
chd_error fail(std::string* why, chd_error e, const std::string& text) {
    if (why) *why = text;
    return e;
}

// The bit stream holds the code table, then the kinds of all hunks, then the fields of all hunks,
// so it is read in three passes. The rebuilt entries are checked against the stored check value
// before their offsets and lengths are tested.
chd_error load_compressed_map(chd_file* f, std::string* why) {
    const chd_header& h = f->header;
    uint8_t mh[16];
    // Success here also proves that mapoffset + 16 lies within the file, so the subtraction for
    // map_bytes below cannot wrap.
    if (!read_at(f, h.mapoffset, mh, sizeof mh))
        return fail(why, CHDERR_INVALID_MAP, "the map header lies outside the file");
    const uint32_t map_bytes = be32(mh);
    const uint64_t first_offset = be48(mh + 4);
    const uint16_t map_crc = uint16_t((mh[10] << 8) | mh[11]);
    const uint32_t len_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // Lengths go into three bytes of the checksummed form, hence 24. The bit reader returns at
    // most 32 bits at once.
    if (len_bits > 24 || self_bits > 32 || parent_bits > 32)
        return fail(why, CHDERR_INVALID_MAP, "the map header gives impossible field widths");
    if (uint64_t(map_bytes) > f->file_size - h.mapoffset - 16)
        return fail(why, CHDERR_INVALID_MAP, "the compressed map runs past the end of the file");
    std::vector<uint8_t> raw(map_bytes);
    if (map_bytes && !read_at(f, h.mapoffset + 16, raw.data(), map_bytes))
        return fail(why, CHDERR_READ_ERROR, "the map could not be read");
    Bits b{raw.data(), size_t(map_bytes) * 8};

    Huffman tree;
    for (int i = 0; i < Huffman::kSymbols;) {
        uint32_t v = b.get(4), n = 1;
        // The value 1 is an escape. A second 1 means a literal length of 1; otherwise a value and
        // a repeat count follow. The nibbles 1, 0, 5 give eight zero lengths.
        if (v == 1) {
            v = b.get(4);
            if (v != 1) n = b.get(4) + 3;
        }
        // A repeat must not run past the sixteenth symbol, or it would write beyond tree.len.
        if (b.bad || n > uint32_t(Huffman::kSymbols - i))
            return fail(why, CHDERR_INVALID_MAP, "the map's code table is damaged");
        for (uint32_t k = 0; k < n; ++k) tree.len[i++] = uint8_t(v);
    }
    if (!tree.build()) return fail(why, CHDERR_INVALID_MAP, "the map's code table is not a valid prefix code");

    const uint32_t hunks = h.totalhunks;
    f->map.assign(hunks, MapEntry{});
    std::vector<uint8_t> kinds(hunks);
    // Expands run lengths into one kind per hunk. Since last starts at 0, a run code at the very
    // beginning repeats kind 0. A run longer than the hunks left is cut by the loop condition.
    for (uint32_t i = 0, last = 0, run = 0; i < hunks;) {
        if (run == 0) {
            const int x = tree.decode(b);
            if (x < 0) return fail(why, CHDERR_INVALID_MAP, "the map's entry kinds are damaged");
            if (x == 7) {
                const int n = tree.decode(b);
                if (n < 0) return fail(why, CHDERR_INVALID_MAP, "the map's entry kinds are damaged");
                // The short form covers runs of 3 to 18.
                run = uint32_t(n) + 3;
            } else if (x == 8) {
                // The high digit comes first in the stream, and the low digit is read only if the
                // high one decoded.
                const int hi = tree.decode(b), lo = hi < 0 ? -1 : tree.decode(b);
                if (lo < 0) return fail(why, CHDERR_INVALID_MAP, "the map's entry kinds are damaged");
                // The long form continues where the short one ends, from 19 to 274. Digits 1 and 2
                // give 16 + 2 + 19 = 37.
                run = uint32_t(hi) * 16 + uint32_t(lo) + 19;
            } else {
                last = uint32_t(x);
                run = 1;
            }
        }
        kinds[i++] = uint8_t(last);
        --run;
    }

    // Stored hunks carry no offset of their own. They lie back to back in map order, so each
    // position is first_offset plus the lengths before it.
    uint64_t offset = first_offset;
    uint64_t self = 0;
    uint16_t entries_crc = 0xFFFF;  // over the entries in their 12-byte stored form
    for (uint32_t i = 0; i < hunks; ++i) {
        MapEntry& e = f->map[i];
        uint32_t k = kinds[i];
        uint64_t ref = 0;
        switch (k) {
            case 0:
            case 1:
            case 2:
            case 3:
                // Kinds 0 to 3 select one of the header's four compressors. Both the length and
                // the check value are stored with the entry.
                e.length = b.get(len_bits);
                e.crc = uint16_t(b.get(16));
                break;
            case kMapUncompressed:
                e.length = h.hunkbytes;
                e.crc = uint16_t(b.get(16));
                break;
            // Only this form stores a hunk number. Kind 9 names the same hunk again and kind 10
            // the one after it, so after a reference to 5, two entries of kind 10 give 6 and 7.
            case kMapSelf: ref = self = b.get(self_bits); break;
            case 9: k = kMapSelf, ref = self; break;
            case 10: k = kMapSelf, ref = ++self; break;
            case kMapParent:
            case 11:
            case 12:
            case 13: return fail(why, CHDERR_REQUIRES_PARENT, "the map refers to hunks of a parent image");
            default: return fail(why, CHDERR_INVALID_MAP, "the map holds an unknown entry kind");
        }
        if (b.bad) return fail(why, CHDERR_INVALID_MAP, "the map ends early");
        e.type = uint8_t(k);
        // For a repeat, offset holds a hunk number rather than a file position, and it takes no
        // space in the file. Code that uses offset has to look at type first.
        e.offset = k == kMapSelf ? ref : offset;
        if (k != kMapSelf) offset += e.length;
        uint8_t r[12];
        // The check value covers the expanded entry: kind, 3-byte length, 6-byte offset and 2-byte
        // CRC, big-endian. The shorthand kinds 9 and 10 enter as plain repeats with their full
        // hunk number.
        r[0] = uint8_t(k);
        r[1] = uint8_t(e.length >> 16), r[2] = uint8_t(e.length >> 8), r[3] = uint8_t(e.length);
        for (int j = 0; j < 6; ++j) r[4 + j] = uint8_t(e.offset >> (8 * (5 - j)));
        r[10] = uint8_t(e.crc >> 8), r[11] = uint8_t(e.crc);
        entries_crc = chd_crc16_update(entries_crc, r, sizeof r);
    }
    // This has to come before the loop below, which rewrites the offsets of chained repeats and
    // would change the checksummed bytes.
    if (entries_crc != map_crc) return fail(why, CHDERR_INVALID_MAP, "the map's check value does not match");
    f->map_has_crc = true;

    for (uint32_t i = 0; i < hunks; ++i) {
        MapEntry& e = f->map[i];
        if (e.type == kMapSelf) {
            // A repeat names an earlier hunk; chains are cut to their end here.
            if (e.offset >= i) return fail(why, CHDERR_INVALID_MAP, "a hunk repeats a hunk that is not before it");
            // Hunks are visited in ascending order, so the target has already been cut to its end
            // and one step is enough. If 9 repeats 5 and 5 repeats 2, hunk 5 already says 2 when 9
            // is reached.
            const MapEntry& t = f->map[size_t(e.offset)];
            if (t.type == kMapSelf) e.offset = t.offset;
            continue;
        }
        if (e.type < 4) {
            // A zero slot in the header means no compressor, so a hunk must not select it.
            if (h.compression[e.type] == 0)
                return fail(why, CHDERR_INVALID_MAP, "a hunk names a compressor the header does not list");
            // chd_read loads the stored bytes into a buffer of hunkbytes, which this limit keeps
            // large enough.
            if (e.length == 0 || e.length > h.hunkbytes)
                return fail(why, CHDERR_INVALID_MAP, "a hunk's stored length is impossible");
        }
        if (e.offset > f->file_size || e.length > f->file_size - e.offset)
            return fail(why, CHDERR_INVALID_MAP, "a hunk lies outside the file");
    }
    return CHDERR_NONE;
}

// The plain table has one 4-byte big-endian number per hunk, counted in hunks from the start of
// the file. The entry 3 with hunks of 19,584 bytes means offset 58,752.
chd_error load_plain_map(chd_file* f, std::string* why) {
    const chd_header& h = f->header;
    const uint64_t bytes = uint64_t(h.totalhunks) * 4;
    if (h.mapoffset > f->file_size || bytes > f->file_size - h.mapoffset)
        return fail(why, CHDERR_INVALID_MAP, "the hunk table runs past the end of the file");
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (bytes && !read_at(f, h.mapoffset, raw.data(), size_t(bytes)))
        return fail(why, CHDERR_READ_ERROR, "the hunk table could not be read");
    f->map.assign(h.totalhunks, MapEntry{});
    for (uint32_t i = 0; i < h.totalhunks; ++i) {
        MapEntry& e = f->map[i];
        const uint64_t at = uint64_t(be32(raw.data() + size_t(i) * 4)) * h.hunkbytes;
        if (at == 0) continue;  // never written: reads as zeros
        if (at > f->file_size || h.hunkbytes > f->file_size - at)
            return fail(why, CHDERR_INVALID_MAP, "a hunk lies outside the file");
        e.type = kMapUncompressed;
        e.offset = at;
        e.length = h.hunkbytes;
    }
    // This table holds no check values, so chd_read returns these hunks without comparing them.
    f->map_has_crc = false;
    return CHDERR_NONE;
}

// Fills in f step by step and does not undo anything on failure. chd_open closes the half-built
// object.
chd_error open_checked(chd_file* f, const char* path, std::string* why) {
    const std::filesystem::path p = morvek_image::path_from_utf8(path);
    std::error_code ec;
    if (!PSXMorvekV4::host_is_openable_regular(p))
        return fail(why, CHDERR_FILE_NOT_FOUND, "the file does not exist or is not a regular file");
    f->in.open(p, std::ios::binary);
    if (!f->in.is_open()) return fail(why, CHDERR_FILE_NOT_FOUND, "the file cannot be opened");
    const uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec) return fail(why, CHDERR_READ_ERROR, "the file's size cannot be read");
    f->file_size = uint64_t(size);

    uint8_t raw[kHeaderSize];
    // Reads just the first 16 bytes to begin with. Another version with a shorter or longer header
    // then gets the version message instead of being called damaged.
    if (!read_at(f, 0, raw, 16) || std::memcmp(raw, "MComprHD", 8) != 0)
        return fail(why, CHDERR_INVALID_FILE, "the file is not a CHD image");
    chd_header& h = f->header;
    h.length = be32(raw + 8);
    h.version = be32(raw + 12);
    if (h.version != 5)
        return fail(why, CHDERR_UNSUPPORTED_VERSION,
                    "CHD version " + std::to_string(h.version) + " is not supported (only version 5)");
    if (h.length != kHeaderSize || !read_at(f, 0, raw, kHeaderSize))
        return fail(why, CHDERR_INVALID_FILE, "the CHD header is damaged");
    for (int i = 0; i < 4; ++i) h.compression[i] = be32(raw + 16 + 4 * i);
    h.logicalbytes = be64(raw + 32);
    h.mapoffset = be64(raw + 40);
    h.metaoffset = be64(raw + 48);
    h.hunkbytes = be32(raw + 56);
    h.unitbytes = be32(raw + 60);
    std::memcpy(h.rawsha1, raw + 64, 20);
    std::memcpy(h.sha1, raw + 84, 20);
    std::memcpy(h.parentsha1, raw + 104, 20);

    // An all-zero parent hash means the image stands alone. A single non-zero byte marks one that
    // depends on a parent.
    for (uint8_t c : h.parentsha1)
        if (c) return fail(why, CHDERR_REQUIRES_PARENT, "the image needs a parent image");
    if (h.hunkbytes == 0 || h.hunkbytes > kMaxHunkBytes)
        return fail(why, CHDERR_INVALID_FILE, "the hunk size " + std::to_string(h.hunkbytes) + " is impossible");
    if (h.unitbytes == 0 || h.hunkbytes % h.unitbytes != 0)
        return fail(why, CHDERR_INVALID_FILE, "the unit size does not divide the hunk size");
    // Rounds up so that a partly used last hunk is counted. Adding hunkbytes - 1 before dividing
    // could overflow for a huge logicalbytes.
    const uint64_t hunks = h.logicalbytes / h.hunkbytes + (h.logicalbytes % h.hunkbytes ? 1 : 0);
    if (hunks == 0 || hunks > kMaxHunks) return fail(why, CHDERR_INVALID_FILE, "the image size is impossible");
    h.totalhunks = uint32_t(hunks);
    if (h.mapoffset < kHeaderSize || h.mapoffset >= f->file_size)
        return fail(why, CHDERR_INVALID_FILE, "the map offset lies outside the file");
    if (h.metaoffset != 0 && (h.metaoffset < kHeaderSize || h.metaoffset >= f->file_size))
        return fail(why, CHDERR_INVALID_FILE, "the metadata offset lies outside the file");
    for (uint32_t c : h.compression) {
        if (c == 0) continue;
        if (!chd_codec_known(c))
            return fail(why, CHDERR_UNSUPPORTED_FORMAT, "the compressor \"" + tag_text(c) + "\" is not supported");
        // decode_cd works in whole frames and would leave the rest of an uneven hunk unwritten.
        if (chd_codec_is_cd(c) && h.hunkbytes % CD_FRAME_SIZE != 0)
            return fail(why, CHDERR_INVALID_FILE, "a CD compressor is used with hunks that hold no whole frames");
        if (c == CHD_CODEC_FLAC && h.hunkbytes % 4 != 0)
            return fail(why, CHDERR_INVALID_FILE, "FLAC hunks must hold whole stereo samples");
    }

    // The first compressor slot decides the form of the map: zero means the plain table. The
    // loaders need the hunk count and the checks made above.
    const chd_error e = h.compression[0] == 0 ? load_plain_map(f, why) : load_compressed_map(f, why);
    if (e != CHDERR_NONE) return e;
    f->compressed.resize(h.hunkbytes);
    // decode_cd puts both of its streams here. The size is rounded down to whole frames, so it is
    // zero for hunks smaller than one frame.
    f->scratch.resize(size_t(h.hunkbytes / CD_FRAME_SIZE) * CD_FRAME_SIZE);
    return CHDERR_NONE;
}

}  // namespace

// On success the caller owns *out and releases it with chd_close. When out is given, it is set to
// null first, so it holds no stale pointer after a failure.
chd_error chd_open(const char* path, int mode, chd_file* parent, chd_file** out, std::string* why) {
    if (out) *out = nullptr;
    if (!path || !out || mode != CHD_OPEN_READ) return fail(why, CHDERR_INVALID_PARAMETER, "bad open request");
    if (parent) return fail(why, CHDERR_INVALID_PARAMETER, "parent images are not supported");
    chd_file* f = new (std::nothrow) chd_file();
    if (!f) return fail(why, CHDERR_OUT_OF_MEMORY, "out of memory");
    chd_error e;
    // The map vectors and buffers are sized from the file, so allocation can fail for a damaged
    // image. The exceptions become an error code here, and the object is still closed below.
    try {
        e = open_checked(f, path, why);
    } catch (const std::bad_alloc&) {
        e = fail(why, CHDERR_OUT_OF_MEMORY, "out of memory");
    } catch (const std::length_error&) { e = fail(why, CHDERR_OUT_OF_MEMORY, "out of memory"); }
    if (e != CHDERR_NONE) {
        chd_close(f);
        return e;
    }
    *out = f;
    return CHDERR_NONE;
}

// The codec states belong to C libraries and are released explicitly before the object that holds
// them is deleted. Null is accepted.
void chd_close(chd_file* f) {
    if (!f) return;
    chd_codecs_free(&f->codecs);
    delete f;
}

// The pointer refers into f and becomes invalid once chd_close has run.
const chd_header* chd_get_header(const chd_file* f) { return f ? &f->header : nullptr; }

// Walks the linked list of items in file order. index counts just the items with a matching tag,
// so index 1 means the second one with that tag.
chd_error chd_get_metadata(chd_file* f, uint32_t tag, uint32_t index, void* out, uint32_t outlen, uint32_t* resultlen) {
    if (!f) return CHDERR_INVALID_PARAMETER;
    uint64_t at = f->header.metaoffset;
    for (uint32_t step = 0; at != 0; ++step) {
        if (step >= kMaxMetadataItems) return CHDERR_INVALID_METADATA;
        uint8_t mh[16];
        if (!read_at(f, at, mh, sizeof mh)) return CHDERR_INVALID_METADATA;
        const uint32_t item_tag = be32(mh);
        // The length is the low 24 bits of the second word. Byte 4 is not part of it and is
        // ignored.
        const uint32_t len = (uint32_t(mh[5]) << 16) | (uint32_t(mh[6]) << 8) | mh[7];
        const uint64_t next = be64(mh + 8);
        // The 16-byte read above succeeded, so the subtraction cannot wrap.
        if (len > f->file_size - at - 16) return CHDERR_INVALID_METADATA;
        if (item_tag == tag) {
            if (index == 0) {
                // An item longer than the buffer is cut without an error, while resultlen gets the
                // full length. A caller can detect the cut that way, or ask for the size alone
                // with outlen 0.
                const uint32_t n = len < outlen ? len : outlen;
                if (n && (!out || !read_at(f, at + 16, out, n))) return CHDERR_READ_ERROR;
                if (resultlen) *resultlen = len;
                return CHDERR_NONE;
            }
            --index;
        }
        at = next;
    }
    return CHDERR_METADATA_NOT_FOUND;
}

// buffer must hold hunkbytes, also for the last hunk of the image. After an error its contents are
// not meaningful, since data is written before it is checked.
chd_error chd_read(chd_file* f, uint32_t hunk, void* buffer) {
    if (!f || !buffer) return CHDERR_INVALID_PARAMETER;
    if (hunk >= f->map.size()) return CHDERR_HUNK_OUT_OF_RANGE;
    const MapEntry* e = &f->map[hunk];
    // One step is enough because the map loader has already cut chains of repeats. The check value
    // compared below is then that of the target hunk.
    if (e->type == kMapSelf) e = &f->map[size_t(e->offset)];
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t hb = f->header.hunkbytes;
    if (e->type == kMapZero) {
        std::memset(out, 0, hb);
        return CHDERR_NONE;
    }
    if (e->type == kMapUncompressed) {
        if (!read_at(f, e->offset, out, hb)) return CHDERR_READ_ERROR;
    } else {
        // The bytes pass through the shared buffers of f, so two reads on the same chd_file must
        // not run at once.
        if (e->length > f->compressed.size()) return CHDERR_DECOMPRESSION_ERROR;
        if (!read_at(f, e->offset, f->compressed.data(), e->length)) return CHDERR_READ_ERROR;
        if (!chd_decode_hunk(f, f->header.compression[e->type], f->compressed.data(), e->length, out))
            return CHDERR_DECOMPRESSION_ERROR;
    }
    // The value covers the decoded hunk, not the stored bytes, so it also catches a decoder that
    // yields the right size with wrong contents.
    if (f->map_has_crc && chd_crc16(out, hb) != e->crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

// Returns string literals, so the caller must not free them. Codes without a case get the text at
// the end rather than null.
const char* chd_error_string(chd_error err) {
    switch (err) {
        case CHDERR_NONE: return "no error";
        case CHDERR_INVALID_PARAMETER: return "invalid parameter";
        case CHDERR_FILE_NOT_FOUND: return "file not found";
        case CHDERR_READ_ERROR: return "read error";
        case CHDERR_INVALID_FILE: return "not a valid CHD file";
        case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
        case CHDERR_REQUIRES_PARENT: return "a parent image is required";
        case CHDERR_UNSUPPORTED_FORMAT: return "unsupported compressor";
        case CHDERR_INVALID_MAP: return "damaged hunk map";
        case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
        case CHDERR_DECOMPRESSION_ERROR: return "damaged hunk";
        case CHDERR_OUT_OF_MEMORY: return "out of memory";
        case CHDERR_INVALID_METADATA: return "damaged metadata";
        case CHDERR_METADATA_NOT_FOUND: return "metadata not found";
    }
    return "unknown error";
}

}  // namespace morvek_chd
