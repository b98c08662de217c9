/*
 * Writes CD tracks as version 5 CHD images, into memory or straight to a file. The entry points
 * wrap the track data in a frame source, and one emitter pulls frames from it hunk by hunk, picks
 * the smallest encoding and appends it to a sink. Placeholder header, metadata, hunks and map are
 * written in that order, and the real header is patched in last because it holds offsets known
 * only by then. A codec that fails on a hunk is passed over, so the hunk can still be stored
 * uncompressed.
 */
#include "chd_test_writer.h"

#include "morvek_cd_sector.h"
#include "morvek_image.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>

namespace chd_test {
namespace {

// A frame is a 2352-byte raw sector followed by its 96 bytes of subchannel data.
constexpr uint32_t kFrame = 2448, kSector = 2352, kSub = 96;

void put_be(std::vector<uint8_t>& v, uint64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
void set_be(uint8_t* p, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(x >> (8 * (bytes - 1 - i)));
}
// Packs the first character into the highest byte and pads names shorter than four characters with
// zero bytes.
uint32_t tag_of(const std::string& s) {
    uint32_t t = 0;
    for (size_t i = 0; i < 4; ++i) t = (t << 8) | uint8_t(i < s.size() ? s[i] : 0);
    return t;
}

// Polynomial 0x1021, high bit first, starting from 0xFFFF. It covers both the plain data of each
// hunk and the expanded map entries.
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= uint16_t(p[i] << 8);
        for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
    }
    return c;
}

// Bits fill each byte from the top: put(5, 3) on an empty writer gives 0xA0. When used is 0 there
// is no partly filled byte, so the next bit opens a new one. A width of 0 writes nothing.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t used = 0;  // bits used in the last byte
    void put(uint32_t v, uint32_t n) {
        for (int i = int(n) - 1; i >= 0; --i) {
            if (used == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            used = (used + 1) & 7;
        }
    }
};

// Gives the width needed to store v: 0 needs 0 bits, 255 needs 8 and 256 needs 9.
uint32_t bits_for(uint64_t v) {
    uint32_t b = 0;
    while (v >> b) ++b;
    return b;
}

// ----------------------------------------------------------------- codecs

bool deflate_raw(const uint8_t* src, size_t n, std::vector<uint8_t>* out, bool fast = false) {
    z_stream z{};
    // Negative window bits select a raw deflate stream, without the zlib header and checksum.
    if (deflateInit2(&z, fast ? 3 : 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // The output has room for the worst case, so a single deflate call with Z_FINISH can reach the
    // end of the stream; any other result counts as failure.
    out->resize(deflateBound(&z, uLong(n)) + 16);
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(n);
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    const int r = deflate(&z, Z_FINISH);
    out->resize(out->size() - z.avail_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

bool lzma_raw(const uint8_t* src, size_t n, uint32_t dict, std::vector<uint8_t>* out, bool fast = false) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, fast ? 1 : 6)) return false;
    // A raw LZMA stream carries no properties, so the reader must assume these same values and
    // derive the dictionary size from the hunk size.
    opt.lc = 3, opt.lp = 0, opt.pb = 2;
    opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
    opt.ext_flags = 0;  // no end marker: the size is known to the reader
    opt.ext_size_low = opt.ext_size_high = 0;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, f) != LZMA_OK) return false;
    out->resize(n + n / 2 + 1024);
    s.next_in = src;
    s.avail_in = n;
    s.next_out = out->data();
    s.avail_out = out->size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out->resize(out->size() - s.avail_out);
    lzma_end(&s);
    return r == LZMA_STREAM_END;
}

bool zstd_raw(const uint8_t* src, size_t n, std::vector<uint8_t>* out, bool fast = false) {
    out->resize(ZSTD_compressBound(n));
    const size_t r = ZSTD_compress(out->data(), out->size(), src, n, fast ? 3 : 9);
    if (ZSTD_isError(r)) return false;
    out->resize(r);
    return true;
}

// Carries the output vector through the encoder's untyped client pointer; it has to live until the
// encoder is finished.
struct FlacSink {
    std::vector<uint8_t>* out;
};
FLAC__StreamEncoderWriteStatus flac_sink(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                         uint32_t samples, uint32_t, void* cd) {
    // Only frames are kept; the stream header and STREAMINFO are written with samples == 0.
    if (samples != 0)
        static_cast<FlacSink*>(cd)->out->insert(static_cast<FlacSink*>(cd)->out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// 16-bit stereo samples of `n` bytes in the given byte order, as bare FLAC frames.
bool flac_raw(const uint8_t* src, size_t n, bool big_endian, std::vector<uint8_t>* out) {
    out->clear();
    // One stereo sample takes four bytes, so a 2352-byte sector holds 588 samples and a full block
    // of 1176 spans two sectors.
    const uint32_t samples = uint32_t(n / 4);
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    if (!e) return false;
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_set_blocksize(e, std::min<uint32_t>(1176, samples));
    FLAC__stream_encoder_set_streamable_subset(e, false);
    FlacSink sink{out};
    bool ok = FLAC__stream_encoder_init_stream(e, flac_sink, nullptr, nullptr, nullptr, &sink) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> pcm(size_t(samples) * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const uint8_t* p = src + i * 2;
        // The cast to int16_t restores the sign before widening: big-endian bytes FF FE become -2,
        // not 65534.
        pcm[i] = int16_t(big_endian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    ok = ok && FLAC__stream_encoder_process_interleaved(e, pcm.data(), samples);
    // Finish comes first in the expression so that it runs even after an earlier failure; it also
    // flushes the last block into the sink.
    ok = FLAC__stream_encoder_finish(e) && ok;
    FLAC__stream_encoder_delete(e);
    return ok;
}

// One CD-codec hunk: ECC flags, the size of the sector part, the sector
// part (sync and parity cleared where the reader can rebuild them), then
// the subchannel part.
bool compress_cd(const std::string& codec, const uint8_t* hunk, uint32_t frames, uint32_t hunk_bytes,
                 std::vector<uint8_t>* out, bool fast) {
    // Sectors and subchannel data are pulled apart into two runs, since each is compressed as a
    // stream of its own.
    std::vector<uint8_t> data(size_t(frames) * kSector), sub(size_t(frames) * kSub);
    std::vector<uint8_t> flags((frames + 7) / 8);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* fr = hunk + size_t(i) * kFrame;
        uint8_t* d = data.data() + size_t(i) * kSector;
        std::memcpy(d, fr, kSector);
        std::memcpy(sub.data() + size_t(i) * kSub, fr + kSector, kSub);
        // The cdfl layout has no flag bytes to announce a rebuilt sector, so its sectors stay
        // whole. Sectors without the sync pattern also stay as they are.
        if (codec == "cdfl" || std::memcmp(fr, morvek_image::kCdSync, 12) != 0) continue;
        uint8_t probe[kSector];
        std::memcpy(probe, fr, kSector);
        morvek_image::cd_ecc_generate_for_mode(probe);
        // Parity is dropped only if regenerating it gives exactly the stored 276 bytes. A sector
        // with different parity is kept in full, otherwise the reader would rebuild other bytes
        // than the source had.
        if (std::memcmp(probe + 2076, fr + 2076, 276) != 0) continue;
        // Flags run from the low bit up: frame 9 sets bit 1 of the second byte.
        flags[i / 8] |= uint8_t(1 << (i % 8));
        std::memset(d, 0, 12);
        std::memset(d + 2076, 0, 276);
    }
    std::vector<uint8_t> base, rest;
    bool ok;
    if (codec == "cdzl") ok = deflate_raw(data.data(), data.size(), &base, fast);
    else if (codec == "cdlz") ok = lzma_raw(data.data(), data.size(), hunk_bytes, &base, fast);
    else if (codec == "cdzs") ok = zstd_raw(data.data(), data.size(), &base, fast);
    else ok = flac_raw(data.data(), data.size(), true, &base);
    if (!ok) return false;
    // The subchannel part uses zstd only for cdzs; cdlz and cdfl share raw deflate with cdzl.
    ok = codec == "cdzs" ? zstd_raw(sub.data(), sub.size(), &rest) : deflate_raw(sub.data(), sub.size(), &rest);
    if (!ok) return false;
    out->clear();
    // With cdfl the subchannel stream directly follows the last FLAC frame, with neither flags nor
    // a length in front.
    if (codec != "cdfl") {
        out->insert(out->end(), flags.begin(), flags.end());
        // The length field grows with the hunk: 8 frames make 19584 bytes and take two bytes, 27
        // frames make 66096 and take three. A sector part too long for the field fails the codec
        // for this hunk.
        const int size_bytes = hunk_bytes < 65536 ? 2 : 3;
        if (base.size() >> (8 * size_bytes)) return false;
        put_be(*out, base.size(), size_bytes);
    }
    out->insert(out->end(), base.begin(), base.end());
    out->insert(out->end(), rest.begin(), rest.end());
    return true;
}

// Names of four letters starting with "cd" use the split sector and subchannel layout; the others
// compress the hunk as one block. An unknown name returns false, which emit_chd treats as a codec
// that did not help. The fast setting reaches only the CD codecs.
bool compress_hunk(const std::string& codec, const uint8_t* hunk, uint32_t hunk_bytes, std::vector<uint8_t>* out,
                   bool fast) {
    if (codec.size() == 4 && codec.compare(0, 2, "cd") == 0)
        return compress_cd(codec, hunk, hunk_bytes / kFrame, hunk_bytes, out, fast);
    if (codec == "zlib") return deflate_raw(hunk, hunk_bytes, out);
    if (codec == "lzma") return lzma_raw(hunk, hunk_bytes, hunk_bytes, out);
    if (codec == "zstd") return zstd_raw(hunk, hunk_bytes, out);
    if (codec == "flac") {
        std::vector<uint8_t> body;
        if (!flac_raw(hunk, hunk_bytes, false, &body)) return false;
        // The leading L marks little-endian samples, matching the false passed to flac_raw.
        out->assign(1, 'L');
        out->insert(out->end(), body.begin(), body.end());
        return true;
    }
    return false;
}

// ------------------------------------------------------------- Huffman map

// Code lengths by the usual pairing of the two rarest nodes; one used
// symbol gets a one-bit code.
void huffman_lengths(const uint32_t freq[16], uint8_t len[16]) {
    std::memset(len, 0, 16);
    struct Node {
        uint64_t w;
        int left, right, sym;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    // The smallest weight comes out first, and equal weights go by node index, so the same
    // frequencies give the same lengths on each run.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (int s = 0; s < 16; ++s)
        if (freq[s]) {
            nodes.push_back({freq[s], -1, -1, s});
            q.push({freq[s], int(nodes.size()) - 1});
        }
    // A lone symbol would sit at the root with depth 0 and get no code at all.
    if (nodes.size() == 1) {
        len[nodes[0].sym] = 1;
        return;
    }
    while (q.size() > 1) {
        Item a = q.top();
        q.pop();
        Item b = q.top();
        q.pop();
        // With frequencies 5, 2 and 1, the 1 and 2 join as 3, which joins 5 as 8; the lengths
        // become 1, 2 and 2.
        nodes.push_back({a.first + b.first, a.second, b.second, -1});
        q.push({a.first + b.first, int(nodes.size()) - 1});
    }
    std::vector<std::pair<int, int>> stack = {{q.top().second, 0}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        if (nodes[size_t(n)].sym >= 0) {
            len[nodes[size_t(n)].sym] = uint8_t(d);
            continue;
        }
        stack.push_back({nodes[size_t(n)].left, d + 1});
        stack.push_back({nodes[size_t(n)].right, d + 1});
    }
}

// Codes handed out from the longest length down, in symbol order within a length.
void huffman_codes(const uint8_t len[16], uint32_t code[16]) {
    uint32_t next = 0;
    for (int l = 15; l >= 1; --l) {
        for (int s = 0; s < 16; ++s)
            if (len[s] == l) code[s] = next++;
        // Halving moves the counter to the next shorter length. For lengths 1, 2, 2 the long codes
        // are 00 and 01, then 2 becomes 1 and the short code is 1, so none is a prefix of another.
        next >>= 1;
    }
}

struct HunkRecord {
    uint8_t type = 4;  // 0-3 codec, 4 uncompressed, 5 repeat
    uint32_t length = 0;
    uint64_t offset = 0;  // file offset, or the hunk repeated
    uint16_t crc = 0;
};

// Returns a 16-byte header and a bit stream of code lengths, coded kinds and per-hunk fields. File
// offsets are not stored: hunks lie back to back from first_offset, so a reader adds up their
// lengths. That is why hunks must be appended in order and without gaps.
std::vector<uint8_t> encode_map(const std::vector<HunkRecord>& hunks, uint64_t first_offset, uint32_t hunk_bytes) {
    // Kinds, with repeats written relative to the last repeat where they can be.
    std::vector<uint8_t> kinds;
    // self starts at 0 and follows the last repeated hunk: repeats of hunks 0, 1 and 1 become
    // kinds 9, 10 and 9, with no number stored for any of them.
    uint64_t self = 0, max_self = 0;
    uint32_t max_len = 0;
    for (const HunkRecord& h : hunks) {
        if (h.type == 5) {
            if (h.offset == self) kinds.push_back(9);
            else if (h.offset == self + 1) kinds.push_back(10), self = h.offset;
            else kinds.push_back(5), self = h.offset;
            max_self = std::max(max_self, h.offset);
        } else {
            kinds.push_back(h.type);
            if (h.type < 4) max_len = std::max(max_len, h.length);
        }
    }
    std::vector<uint8_t> symbols;  // the Huffman-coded stream of kinds and run lengths
    for (size_t i = 0; i < kinds.size();) {
        // A run is its kind once, then repeat counts: 7 covers 3 to 18 more in one nibble, 8
        // covers 19 to 274 in two. A run of 300 leaves 299, written as 8, 15, 15 for 274 and 8, 0,
        // 6 for the last 25. One or two leftovers are written out plainly.
        size_t run = 1;
        while (i + run < kinds.size() && kinds[i + run] == kinds[i]) ++run;
        symbols.push_back(kinds[i]);
        size_t rest = run - 1;
        while (rest > 0) {
            if (rest >= 19) {
                const size_t n = std::min<size_t>(rest, 274);
                symbols.push_back(8);
                symbols.push_back(uint8_t((n - 19) >> 4));
                symbols.push_back(uint8_t((n - 19) & 15));
                rest -= n;
            } else if (rest >= 3) {
                symbols.push_back(7);
                symbols.push_back(uint8_t(rest - 3));
                rest = 0;
            } else {
                symbols.push_back(kinds[i]);
                rest -= 1;
            }
        }
        i += run;
    }
    uint32_t freq[16] = {};
    for (uint8_t s : symbols) ++freq[s];
    uint8_t len[16];
    uint32_t code[16] = {};
    huffman_lengths(freq, len);
    huffman_codes(len, code);

    BitWriter bw;
    for (int i = 0; i < 16;) {
        int run = 1;
        while (i + run < 16 && len[i + run] == len[i]) ++run;
        // The value 1 is an escape here, so a real length of 1 is written as 1, 1. Runs of 3 to 18
        // other lengths become 1, the length and the count less 3: five unused symbols give 1, 0,
        // 2.
        if (len[i] != 1 && run >= 3) {
            const int n = std::min(run, 18);
            bw.put(1, 4), bw.put(len[i], 4), bw.put(uint32_t(n - 3), 4);
            i += n;
        } else {
            if (len[i] == 1) bw.put(1, 4), bw.put(1, 4);
            else bw.put(len[i], 4);
            ++i;
        }
    }
    for (uint8_t s : symbols) bw.put(code[s], len[s]);
    // Field widths come from the largest value present and are stored in the map header, so the
    // reader can split the bit stream. A longest hunk of 19000 bytes gives 15 bits.
    const uint32_t len_bits = bits_for(max_len), self_bits = bits_for(max_self);
    for (size_t i = 0; i < hunks.size(); ++i) {
        const HunkRecord& h = hunks[i];
        if (kinds[i] < 4) bw.put(h.length, len_bits), bw.put(h.crc, 16);
        else if (kinds[i] == 4) bw.put(h.crc, 16);
        else if (kinds[i] == 5) bw.put(uint32_t(h.offset), self_bits);
    }
    // These 12-byte entries are the map as a reader expands it. They only feed the checksum and
    // are not written; repeats carry the target hunk number as offset and a zero CRC.
    std::vector<uint8_t> entries;
    for (const HunkRecord& h : hunks) {
        entries.push_back(h.type);
        put_be(entries, h.type == 4 ? hunk_bytes : h.length, 3);
        put_be(entries, h.offset, 6);
        put_be(entries, h.type == 5 ? 0 : h.crc, 2);
    }
    std::vector<uint8_t> out;
    put_be(out, bw.bytes.size(), 4);
    put_be(out, first_offset, 6);
    put_be(out, crc16(entries.data(), entries.size()), 2);
    out.push_back(uint8_t(len_bits));
    out.push_back(uint8_t(self_bits));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), bw.bytes.begin(), bw.bytes.end());
    return out;
}

std::string track_text(const Track& t, uint32_t number, bool old) {
    std::string s = "TRACK:" + std::to_string(number) + " TYPE:" + t.type + " SUBTYPE:" + t.subtype +
                    " FRAMES:" + std::to_string(t.frames);
    if (!old)
        s += " PREGAP:" + std::to_string(t.pregap) + " PGTYPE:" + t.pgtype + " PGSUB:" + t.pgsub +
             " POSTGAP:" + std::to_string(t.postgap);
    return s;
}

}  // namespace

namespace {

// Bytes of the image go to memory or straight to a file.
struct Sink {
    // Exactly one target is set. size counts appended bytes and doubles as the current file
    // offset, which is where emit_chd gets its positions.
    std::vector<uint8_t>* mem = nullptr;
    std::ofstream* file = nullptr;
    uint64_t size = 0;
    void append(const uint8_t* p, size_t n) {
        if (mem) mem->insert(mem->end(), p, p + n);
        else file->write(reinterpret_cast<const char*>(p), std::streamsize(n));
        size += n;
    }
    void append(const std::vector<uint8_t>& v) { append(v.data(), v.size()); }
    // Overwrites bytes that were already appended and leaves size alone. For a file the position
    // returns to the end, so later appends do not land inside the image.
    void patch(uint64_t at, const uint8_t* p, size_t n) {
        if (mem) {
            std::memcpy(mem->data() + at, p, n);
            return;
        }
        file->seekp(std::streamoff(at));
        file->write(reinterpret_cast<const char*>(p), std::streamsize(n));
        file->seekp(0, std::ios::end);
    }
};

// The source is called with zeroed buffers for one sector and its subchannel bytes, so whatever it
// leaves untouched is stored as zeros. The layout is handed out only on success.
bool emit_chd(const std::vector<Track>& tracks, const FrameSource& source, const Options& opt, Sink& out,
              Layout* layout, std::string* error) {
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        return false;
    };
    // The header has four codec slots, and a hunk's type 0 to 3 is an index into them.
    if (opt.codecs.size() > 4 || opt.frames_per_hunk == 0) return fail("bad options");
    const uint32_t hunk_bytes = opt.hunk_bytes ? opt.hunk_bytes : opt.frames_per_hunk * kFrame;
    // Each track's frames are padded to a multiple of four.
    std::vector<uint64_t> first_frame;
    uint64_t logical = 0;
    for (const Track& t : tracks) {
        first_frame.push_back(logical / kFrame);
        // A 5-frame track takes up 8 frames, so the following track starts at frame 8 of the
        // image.
        logical += uint64_t((t.frames + 3) / 4 * 4) * kFrame;
    }
    const uint32_t hunk_count = uint32_t((logical + hunk_bytes - 1) / hunk_bytes);

    Layout lay;
    lay.hunk_count = hunk_count;
    std::vector<uint8_t> zeros(124, 0);
    out.append(zeros);
    // Metadata chain right after the header.
    lay.metadata_begin = out.size;
    std::vector<uint8_t> meta;
    for (size_t i = 0; i < tracks.size(); ++i) {
        std::string text = i < opt.metadata_text.size() && !opt.metadata_text[i].empty()
                               ? opt.metadata_text[i]
                               : track_text(tracks[i], uint32_t(i + 1), opt.old_metadata);
        const size_t at = meta.size();
        put_be(meta, opt.old_metadata ? tag_of("CHTR") : tag_of("CHT2"), 4);
        meta.push_back(1);
        put_be(meta, text.size() + 1, 3);
        // The link to the next entry starts as zero, which ends the chain, and is filled in at
        // offset 8 of this entry once the position of the next one is known.
        put_be(meta, 0, 8);
        meta.insert(meta.end(), text.begin(), text.end());
        meta.push_back(0);
        if (i + 1 < tracks.size()) set_be(&meta[at + 8], lay.metadata_begin + meta.size(), 8);
    }
    out.append(meta);
    lay.metadata_end = out.size;

    const bool compressed = !opt.codecs.empty();
    if (!compressed) {
        // The uncompressed map stores offsets divided by the hunk size, so the first hunk must
        // start on a multiple of it: with 19584-byte hunks and 300 bytes written, 19284 zeros
        // follow.
        const uint64_t pad = (out.size + hunk_bytes - 1) / hunk_bytes * hunk_bytes - out.size;
        zeros.assign(size_t(pad), 0);
        out.append(zeros);
    }
    lay.hunks_begin = out.size;
    std::vector<HunkRecord> recs(hunk_count);
    std::map<std::vector<uint8_t>, uint32_t> seen;
    std::vector<uint8_t> data(hunk_bytes), best, trial;
    size_t ti = 0;
    // No frame has this number, so the first cut frame is fetched. The cached frame outlives the
    // hunk loop because a frame may continue in the next hunk.
    uint64_t cut_k = ~uint64_t(0);
    uint8_t cut[kFrame];
    for (uint32_t h = 0; h < hunk_count; ++h) {
        // Fill the hunk frame by frame (padding frames and the tail stay zero).
        std::fill(data.begin(), data.end(), 0);
        for (uint64_t at = 0; at < hunk_bytes; at += kFrame) {
            const uint64_t byte = uint64_t(h) * hunk_bytes + at;
            if (byte % kFrame != 0 || at + kFrame > hunk_bytes) {
                // Hunks that cut frames (no CD image): copy the covering frames byte by byte.
                for (uint64_t b = 0; b < kFrame && at + b < hunk_bytes; ++b) {
                    const uint64_t k = (byte + b) / kFrame;
                    if (k != cut_k) {
                        cut_k = k;
                        std::memset(cut, 0, kFrame);
                        size_t tj = 0;
                        while (tj + 1 < tracks.size() && first_frame[tj + 1] <= k) ++tj;
                        if (!tracks.empty() && k - first_frame[tj] < tracks[tj].frames)
                            source(uint32_t(tj), uint32_t(k - first_frame[tj]), cut, cut + kSector);
                    }
                    data[size_t(at + b)] = cut[(byte + b) % kFrame];
                }
                continue;
            }
            const uint64_t k = byte / kFrame;
            while (ti + 1 < tracks.size() && first_frame[ti + 1] <= k) ++ti;
            // Frame 6 of a 5-frame track is padding: the source is not asked for it and it stays
            // zero.
            if (tracks.empty() || k - first_frame[ti] >= tracks[ti].frames) continue;
            source(uint32_t(ti), uint32_t(k - first_frame[ti]), &data[size_t(at)], &data[size_t(at) + kSector]);
        }
        HunkRecord& r = recs[h];
        // The CRC is taken before compression and before mangle, so changes made there do not
        // alter it.
        r.crc = crc16(data.data(), hunk_bytes);
        // Whole hunk contents are compared, not checksums. Only first occurrences are remembered,
        // so a repeat points to an earlier hunk that is really stored. Repeats skip pick and
        // mangle, and the uncompressed map has no way to express them.
        if (compressed && opt.self_refs) {
            auto it = seen.find(data);
            if (it != seen.end()) {
                r.type = 5;
                r.offset = it->second;
                ++lay.self_refs;
                continue;
            }
            seen.emplace(data, h);
        }
        r.type = 4;
        r.length = hunk_bytes;
        best.clear();
        // A negative pick tries all codecs; an index that matches none leaves the hunk
        // uncompressed.
        const int only = opt.pick ? opt.pick(h) : -1;
        for (size_t c = 0; compressed && c < opt.codecs.size(); ++c) {
            if (only >= 0 && int(c) != only) continue;
            if (!compress_hunk(opt.codecs[c], data.data(), hunk_bytes, &trial, opt.fast)) continue;
            // A codec must beat the plain hunk size as well as the best so far, and on a tie the
            // earlier codec stays.
            if (trial.size() < (best.empty() ? size_t(hunk_bytes) : best.size())) {
                best.swap(trial);
                r.type = uint8_t(c);
            }
        }
        if (r.type == 4) best = data;
        // mangle runs before offset and length are recorded, so the map agrees with a compressed
        // hunk whose size it changed.
        if (opt.mangle) opt.mangle(h, r.type, best);
        r.offset = out.size;
        if (r.type < 4) r.length = uint32_t(best.size());
        out.append(best);
        ++lay.by_codec[r.type];
    }
    lay.hunks_end = out.size;
    lay.map_begin = out.size;
    if (compressed) {
        out.append(encode_map(recs, lay.hunks_begin, hunk_bytes));
    } else {
        std::vector<uint8_t> table;
        for (const HunkRecord& r : recs) put_be(table, r.offset / hunk_bytes, 4);
        out.append(table);
    }
    lay.map_end = out.size;

    // Fields not set below stay zero, among them the hashes from byte 64 on.
    uint8_t hd[124] = {};
    std::memcpy(hd, "MComprHD", 8);
    set_be(hd + 8, 124, 4);
    set_be(hd + 12, 5, 4);
    for (size_t c = 0; c < opt.codecs.size(); ++c) set_be(hd + 16 + 4 * c, tag_of(opt.codecs[c]), 4);
    set_be(hd + 32, logical, 8);
    set_be(hd + 40, lay.map_begin, 8);
    set_be(hd + 48, tracks.empty() ? 0 : lay.metadata_begin, 8);
    set_be(hd + 56, hunk_bytes, 4);
    set_be(hd + 60, kFrame, 4);
    out.patch(0, hd, sizeof hd);
    if (layout) *layout = lay;
    return true;
}

// The returned source refers to the caller's tracks, which must outlive it. Without subcode it
// leaves the subchannel buffer as it was passed in.
FrameSource source_of(const std::vector<Track>& tracks) {
    return [&tracks](uint32_t t, uint32_t i, uint8_t* sector, uint8_t* sub) {
        std::memcpy(sector, &tracks[t].sectors[size_t(i) * kSector], kSector);
        if (!tracks[t].subcode.empty()) std::memcpy(sub, &tracks[t].subcode[size_t(i) * kSub], kSub);
    };
}

// source_of indexes the track buffers by frame number, so the sizes have to match the frame counts
// before it is used.
bool check_tracks(const std::vector<Track>& tracks, std::string* error) {
    for (const Track& t : tracks) {
        if (t.sectors.size() != size_t(t.frames) * kSector ||
            (!t.subcode.empty() && t.subcode.size() != size_t(t.frames) * kSub)) {
            if (error) *error = "track data does not match FRAMES";
            return false;
        }
    }
    return true;
}

}  // namespace

bool build_chd(const std::vector<Track>& tracks, const Options& opt, std::vector<uint8_t>* out, Layout* layout,
               std::string* error) {
    if (!check_tracks(tracks, error)) return false;
    out->clear();
    Sink sink;
    sink.mem = out;
    return emit_chd(tracks, source_of(tracks), opt, sink, layout, error);
}

bool write_chd(const std::string& path, const std::vector<Track>& tracks, const Options& opt, Layout* layout,
               std::string* error) {
    if (!check_tracks(tracks, error)) return false;
    return write_chd_generated(path, tracks, source_of(tracks), opt, layout, error);
}

// Only the frame counts and metadata fields of the tracks are used here; sector data comes from
// the source, so the track buffers may be empty. A false return can leave a partial file at the
// path.
bool write_chd_generated(const std::string& path, const std::vector<Track>& tracks, const FrameSource& source,
                         const Options& opt, Layout* layout, std::string* error) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    Sink sink;
    sink.file = &o;
    if (!o || !emit_chd(tracks, source, opt, sink, layout, error)) return false;
    // Flushing first brings errors from buffered writes into the stream state that is tested next.
    o.flush();
    if (!o) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<Track> tracks_from_reader(morvek_image::ImageReader& reader) {
    std::vector<Track> out;
    const int n = reader.TrackCount();
    for (int i = 1; i <= n; ++i) {
        Track t;
        // Tracks are numbered from 1 and run from their own pregap to the next track's pregap, or
        // to the end of the image. With the pregap at 1000 and the start at 1150, frames counts
        // from 1000 and pregap is 150.
        const uint32_t first = reader.TrackPregapLBA(i);
        const uint32_t end = i < n ? reader.TrackPregapLBA(i + 1) : reader.GetSectorCount();
        const bool audio = reader.TrackIsAudio(i);
        t.frames = end - first;
        t.pregap = reader.TrackStartLBA(i) - first;
        t.sectors.resize(size_t(t.frames) * kSector);
        for (uint32_t k = 0; k < t.frames; ++k) {
            uint8_t* s = &t.sectors[size_t(k) * kSector];
            reader.ReadRawSector(first + k, s);
            // The swap gives audio the high-byte-first order that compress_cd expects for cdfl.
            if (audio)
                for (uint32_t b = 0; b < kSector; b += 2) std::swap(s[b], s[b + 1]);
        }
        // Byte 15 of a raw data sector, after sync and address, is its mode. The first sector
        // decides for the whole track, and anything but 1 counts as mode 2.
        t.type = audio ? "AUDIO" : (t.sectors.size() > 15 && t.sectors[15] == 1 ? "MODE1_RAW" : "MODE2_RAW");
        // The V says that the pregap's sectors are among the track's frames, as they are here.
        t.pgtype = t.pregap > 0 ? "V" + t.type : "MODE1";
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace chd_test
