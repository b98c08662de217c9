// The CHD hunk codecs: raw deflate, raw LZMA (lc 3, lp 0, pb 2, no end
// marker), Zstandard and FLAC frames, and the CD forms of each, which store
// the 2,352-byte sector parts and the 96-byte subchannel parts of a hunk's
// frames as two streams and leave out sync and parity where the decoder can
// rebuild them. Every decoder writes into an output of exactly the expected
// size and fails unless that size comes out whole.
#include "chd_internal.h"

#include "morvek_cd_sector.h"

#include <cstring>

namespace morvek_chd {

namespace {

// Slicing by eight: t[k][b] is the register contribution of byte b followed
// by k zero bytes, so eight bytes fold in with eight independent lookups.
struct Crc16Tables {
    uint16_t t[8][256];
    Crc16Tables() {
        // CRC-16 with polynomial 0x1021, top bit first. For i = 1 the register starts at 0x0100,
        // reaches 0x8000 after seven shifts, and the eighth shift leaves 0x1021.
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
            t[0][i] = c;
        }
        // Row k pushes one more zero byte through row k - 1, so the rows have to be filled in
        // ascending order.
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = uint16_t((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    }
};

const Crc16Tables& crc16_tables() {
    static const Crc16Tables t;
    return t;
}

}  // namespace

// Takes and returns the bare register with no final inversion, so a long input can be fed in
// pieces. The map loader relies on this to checksum its entries 12 bytes at a time.
uint16_t chd_crc16_update(uint16_t crc, const uint8_t* data, size_t len) {
    const Crc16Tables& T = crc16_tables();
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint8_t* d = data + i;
        // The old register is 16 bits wide, so it touches just the first two bytes of the block.
        // The other six are looked up unchanged.
        crc = uint16_t(T.t[7][d[0] ^ (crc >> 8)] ^ T.t[6][d[1] ^ (crc & 0xFF)] ^ T.t[5][d[2]] ^ T.t[4][d[3]] ^
                       T.t[3][d[4]] ^ T.t[2][d[5]] ^ T.t[1][d[6]] ^ T.t[0][d[7]]);
    }
    for (; i < len; ++i) crc = uint16_t((crc << 8) ^ T.t[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t chd_crc16(const uint8_t* data, size_t len) { return chd_crc16_update(0xFFFF, data, len); }

bool chd_codec_is_cd(uint32_t c) {
    return c == CHD_CODEC_CD_ZLIB || c == CHD_CODEC_CD_LZMA || c == CHD_CODEC_CD_ZSTD || c == CHD_CODEC_CD_FLAC;
}

bool chd_codec_known(uint32_t c) {
    return chd_codec_is_cd(c) || c == CHD_CODEC_ZLIB || c == CHD_CODEC_LZMA || c == CHD_CODEC_ZSTD ||
           c == CHD_CODEC_FLAC;
}

namespace {

// The inflate state lives in ChdCodecs and is reset for later hunks rather than allocated again.
// z_ready is set after a successful init, so chd_codecs_free ends only a stream that exists. The
// window value -15 selects raw deflate, without zlib header or checksum.
bool inflate_exact(ChdCodecs* c, const uint8_t* src, size_t n, uint8_t* out, size_t want) {
    if (!c->z_ready) {
        c->z = z_stream{};
        if (inflateInit2(&c->z, -15) != Z_OK) return false;
        c->z_ready = true;
    } else if (inflateReset(&c->z) != Z_OK) {
        return false;
    }
    // zlib counts bytes in 32-bit fields, so a larger size would be cut short by the casts below.
    if (n > 0xFFFFFFFFu || want > 0xFFFFFFFFu) return false;
    c->z.next_in = const_cast<Bytef*>(src);
    c->z.avail_in = uInt(n);
    c->z.next_out = out;
    c->z.avail_out = uInt(want);
    const int r = inflate(&c->z, Z_FINISH);
    // With Z_FINISH, inflate may report Z_OK or Z_BUF_ERROR when the output is full but the end of
    // the stream has not been processed. Those are let through, and the full output buffer
    // decides.
    if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return false;
    return c->z.avail_out == 0;
}

bool lzma_exact(ChdCodecs* c, const uint8_t* src, size_t n, uint8_t* out, size_t want) {
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof opt);
    // A match cannot reach back beyond the start of the output, so a dictionary as large as the
    // hunk is enough. Small hunks are raised to the minimum liblzma accepts.
    opt.dict_size = want < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(want);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // Raw LZMA does not carry its length. Passing the expected size lets the decoder stop and
    // report LZMA_STREAM_END without an end marker in the data.
    lzma_set_ext_size(opt, uint64_t(want));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&c->lz, filters) != LZMA_OK) return false;
    c->lz_used = true;
    c->lz.next_in = src;
    c->lz.avail_in = n;
    c->lz.next_out = out;
    c->lz.avail_out = want;
    const lzma_ret r = lzma_code(&c->lz, LZMA_FINISH);
    return r == LZMA_STREAM_END && c->lz.avail_out == 0;
}

bool zstd_exact(ChdCodecs* c, const uint8_t* src, size_t n, uint8_t* out, size_t want) {
    if (!c->zs) c->zs = ZSTD_createDCtx();
    if (!c->zs) return false;
    const size_t r = ZSTD_decompressDCtx(c->zs, out, want, src, n);
    // The output capacity is also want, so longer data gives an error and shorter data fails the
    // comparison.
    return !ZSTD_isError(r) && r == want;
}

// FLAC frames are stored bare; the decoder is handed a STREAMINFO block for
// 16-bit stereo at 44.1 kHz in front of them.
constexpr size_t kFlacHeaderSize = 42;

// Shared state of one flac_exact call, handed to the libFLAC callbacks as client data. The made-up
// header and the stored frames look like one continuous stream, with pos as the offset across
// both.
struct FlacIo {
    uint8_t header[kFlacHeaderSize];
    const uint8_t* src = nullptr;
    size_t n = 0;
    uint64_t pos = 0;  // over header + src
    uint8_t* out = nullptr;
    uint32_t samples_wanted = 0;
    uint32_t samples_done = 0;
    bool big_endian = true;
    bool failed = false;
};

void flac_make_header(uint8_t* h) {
    std::memset(h, 0, kFlacHeaderSize);
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80;  // last metadata block, STREAMINFO
    // Low byte of the 24-bit block length in bytes 5 to 7: a STREAMINFO body is 34 bytes, which
    // with the 4-byte marker and 4-byte block header makes 42.
    h[7] = 34;
    h[8] = 0x00, h[9] = 16;  // minimum block size
    h[10] = 0xFF, h[11] = 0xFF;  // maximum block size
    // 44,100 Hz (20 bits), 2 channels (3 bits, minus one), 16 bits (5 bits, minus one), 0 samples (36 bits).
    const uint32_t rate = 44100;
    // The fields straddle byte borders. 44,100 is 0xAC44, so the four bytes come out as 0x0A,
    // 0xC4, 0x42 and 0xF0. The 2 in 0x42 is the channel count minus one, shifted past the top bit
    // of the sample size.
    h[18] = uint8_t(rate >> 12);
    h[19] = uint8_t(rate >> 4);
    h[20] = uint8_t(((rate & 0xF) << 4) | (1 << 1) | 0);
    h[21] = uint8_t(15 << 4);
}

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* cd) {
    FlacIo* io = static_cast<FlacIo*>(cd);
    const uint64_t total = kFlacHeaderSize + io->n;
    size_t done = 0;
    while (done < *bytes && io->pos < total) {
        // One request can span the border: the header goes out byte by byte, then the stored data
        // is copied in bulk.
        if (io->pos < kFlacHeaderSize) {
            buffer[done++] = io->header[io->pos++];
        } else {
            size_t k = size_t(total - io->pos);
            if (k > *bytes - done) k = *bytes - done;
            std::memcpy(buffer + done, io->src + (io->pos - kFlacHeaderSize), k);
            done += k;
            io->pos += k;
        }
    }
    *bytes = done;
    // End of stream is reported only when nothing was delivered. A partly filled buffer still
    // counts as progress.
    return done == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to answer the decode position query at the end of flac_exact.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* cd) {
    *at = static_cast<FlacIo*>(cd)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* cd) {
    FlacIo* io = static_cast<FlacIo*>(cd);
    const uint32_t count = frame->header.blocksize;
    // samples_done never exceeds samples_wanted, so the unsigned subtraction cannot wrap. A block
    // that would overrun the output is refused before anything of it is written.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        count > io->samples_wanted - io->samples_done) {
        io->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* p = io->out + size_t(io->samples_done) * 4;
    for (uint32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const uint16_t v = uint16_t(int16_t(buffer[ch][i]));
            if (io->big_endian) {
                *p++ = uint8_t(v >> 8);
                *p++ = uint8_t(v);
            } else {
                *p++ = uint8_t(v);
                *p++ = uint8_t(v >> 8);
            }
        }
    }
    io->samples_done += count;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC can resynchronise after an error and carry on, which would leave a gap in the samples.
// One reported error therefore fails the whole hunk.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* cd) {
    static_cast<FlacIo*>(cd)->failed = true;
}

// Decodes 16-bit stereo FLAC frames into exactly `want` bytes; `*used` gets
// the stored bytes the frames took.
bool flac_exact(ChdCodecs* c, const uint8_t* src, size_t n, uint8_t* out, size_t want, bool big_endian, size_t* used) {
    // One stereo sample takes 4 bytes, and the sample counters are 32 bits wide.
    if (want % 4 != 0 || want / 4 > 0xFFFFFFFFu) return false;
    if (!c->flac) c->flac = FLAC__stream_decoder_new();
    if (!c->flac) return false;
    FlacIo io;
    flac_make_header(io.header);
    io.src = src;
    io.n = n;
    io.out = out;
    io.samples_wanted = uint32_t(want / 4);
    io.big_endian = big_endian;
    FLAC__stream_decoder_set_md5_checking(c->flac, false);
    if (FLAC__stream_decoder_init_stream(c->flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &io) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return false;
    }
    bool ok = true;
    // Each call handles one metadata block or one audio frame, so the first pass normally consumes
    // the header and yields no samples. Stopping at the wanted count keeps the decoder from
    // parsing what follows the frames, which in a CD hunk is the subchannel stream.
    while (io.samples_done < io.samples_wanted && !io.failed) {
        if (!FLAC__stream_decoder_process_single(c->flac)) {
            ok = false;
            break;
        }
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(c->flac);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    ok = ok && !io.failed && io.samples_done == io.samples_wanted;
    FLAC__uint64 end = 0;
    if (ok && used) {
        // The decoder reads ahead, so io.pos may already lie beyond the last frame. The decode
        // position counts the bytes really consumed, and taking off the 42 header bytes gives the
        // length within src.
        ok = FLAC__stream_decoder_get_decode_position(c->flac, &end) && end >= kFlacHeaderSize &&
             end - kFlacHeaderSize <= n;
        if (ok) *used = size_t(end - kFlacHeaderSize);
    }
    // Returns the decoder to its uninitialised state, which the next init on the same object
    // requires. It also ends its use of io, which lives on this stack frame.
    FLAC__stream_decoder_finish(c->flac);
    return ok;
}

// Maps a CD codec to the decoder for its sector stream. FLAC is absent because decode_cd handles
// it separately: its stream has no stored length.
bool base_exact(ChdCodecs* c, uint32_t codec, const uint8_t* src, size_t n, uint8_t* out, size_t want) {
    switch (codec) {
        case CHD_CODEC_CD_ZLIB: return inflate_exact(c, src, n, out, want);
        case CHD_CODEC_CD_LZMA: return lzma_exact(c, src, n, out, want);
        case CHD_CODEC_CD_ZSTD: return zstd_exact(c, src, n, out, want);
        default: return false;
    }
}

// Unpacks both streams into scratch, sectors first and subchannel after them, then interleaves
// them into whole frames in out. The FLAC form starts directly with the audio frames. The others
// start with one flag bit per frame and the length of the sector stream.
bool decode_cd(chd_file* f, uint32_t codec, const uint8_t* src, size_t n, uint8_t* out) {
    const uint32_t hunk = f->header.hunkbytes;
    const uint32_t frames = hunk / CD_FRAME_SIZE;
    const size_t data_len = size_t(frames) * CD_SECTOR_DATA;
    const size_t sub_len = size_t(frames) * CD_SUBCODE_DATA;
    if (f->scratch.size() < data_len + sub_len) return false;
    uint8_t* data = f->scratch.data();
    uint8_t* sub = data + data_len;
    const uint8_t* flags = nullptr;
    size_t rest_at = 0;
    if (codec == CHD_CODEC_CD_FLAC) {
        size_t used = 0;
        if (!flac_exact(&f->codecs, src, n, data, data_len, true, &used)) return false;
        rest_at = used;
    } else {
        const size_t flag_bytes = (frames + 7) / 8;
        // The length field grows with the hunk size. Eight frames of 2,448 bytes make 19,584, so
        // there is 1 flag byte and a 2-byte length, and the sector stream starts at offset 3.
        const size_t size_bytes = hunk < 65536 ? 2 : 3;
        if (n < flag_bytes + size_bytes) return false;
        flags = src;
        size_t base = 0;
        for (size_t i = 0; i < size_bytes; ++i) base = (base << 8) | src[flag_bytes + i];
        const size_t at = flag_bytes + size_bytes;
        // The check on n above ensures that n - at does not wrap.
        if (base > n - at) return false;
        if (!base_exact(&f->codecs, codec, src + at, base, data, data_len)) return false;
        rest_at = at + base;
    }
    const uint8_t* rest = src + rest_at;
    const size_t rest_n = n - rest_at;
    // The subchannel stream is deflate even when the sectors use LZMA or FLAC. Only the Zstandard
    // form uses its own method for both.
    const bool sub_ok = codec == CHD_CODEC_CD_ZSTD ? zstd_exact(&f->codecs, rest, rest_n, sub, sub_len)
                                                   : inflate_exact(&f->codecs, rest, rest_n, sub, sub_len);
    if (!sub_ok) return false;
    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t* fr = out + size_t(i) * CD_FRAME_SIZE;
        std::memcpy(fr, data + size_t(i) * CD_SECTOR_DATA, CD_SECTOR_DATA);
        std::memcpy(fr + CD_SECTOR_DATA, sub + size_t(i) * CD_SUBCODE_DATA, CD_SUBCODE_DATA);
        // Bits run from the lowest up: frame 10 is bit 2 of flags[1]. The sector has to be copied
        // first, because the parity step reads its mode byte and its data.
        if (flags && (flags[i / 8] >> (i % 8)) & 1) {
            std::memcpy(fr, morvek_image::kCdSync, 12);
            morvek_image::cd_ecc_generate_for_mode(fr);
        }
    }
    return true;
}

}  // namespace

// out must have room for hunkbytes. On failure it may already hold part of a decoded hunk.
bool chd_decode_hunk(chd_file* f, uint32_t codec, const uint8_t* src, size_t n, uint8_t* out) {
    const size_t want = f->header.hunkbytes;
    switch (codec) {
        case CHD_CODEC_ZLIB: return inflate_exact(&f->codecs, src, n, out, want);
        case CHD_CODEC_LZMA: return lzma_exact(&f->codecs, src, n, out, want);
        case CHD_CODEC_ZSTD: return zstd_exact(&f->codecs, src, n, out, want);
        case CHD_CODEC_FLAC:
            // The first stored byte gives the byte order for the samples, 'L' for little-endian
            // and 'B' for big-endian. The frames start after it.
            if (n < 1 || (src[0] != 'L' && src[0] != 'B')) return false;
            return flac_exact(&f->codecs, src + 1, n - 1, out, want, src[0] == 'B', nullptr);
        // The CD forms also need the scratch buffer and frame layout, so they receive the whole
        // chd_file.
        default: return chd_codec_is_cd(codec) && decode_cd(f, codec, src, n, out);
    }
}

// Releases just what was set up and clears each marker, so calling it again does nothing, and a
// later decode would create its state afresh.
void chd_codecs_free(ChdCodecs* c) {
    if (c->z_ready) inflateEnd(&c->z);
    c->z_ready = false;
    if (c->lz_used) lzma_end(&c->lz);
    c->lz_used = false;
    if (c->zs) ZSTD_freeDCtx(c->zs);
    c->zs = nullptr;
    if (c->flac) FLAC__stream_decoder_delete(c->flac);
    c->flac = nullptr;
}

}  // namespace morvek_chd
