// MDEC device: registers, parameter and output FIFOs, run-length decoding,
// macroblock assembly and the DMA hand-shake. A decode runs to completion
// inside the guest write that delivers its last parameter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdec/mdec_internal.h"
#include "psx_clock.h"
#include "psx_io.h"

// Takes 32-bit words from the CPU or DMA, runs the command they make up and holds the decoded data
// until it is read. With no command open, a word is a command; later words fill mdec.input as
// halfwords until the expected count is reached, when run_command loads a table or decodes, then
// closes the command. Decoding expands run-length codes into blocks, transforms them and appends
// pixels to mdec.output, which CPU and DMA reads drain through output_pos. The state lives in the
// one global mdec. A new decode discards unread output, so the DMA ready test refuses input while
// output is pending.
MdecState mdec;
uint32_t g_mdec_decode_count = 0;
int64_t mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;

const uint8_t zigzag_to_linear[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                      33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                      28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                      23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

uint64_t mdec_now_cycles() { return psx_cycle_count; }

namespace {

constexpr uint16_t kFill = 0xFE00;

// The shift left drops the top six bits and puts bit 9 in the sign position; the shift back
// spreads it. 0x3FF gives -1 and 0x200 gives -512.
inline int sext10(uint16_t h) { return static_cast<int16_t>(static_cast<uint16_t>(h << 6)) >> 6; }
inline int clamp_coef(int v) { return v < -16384 ? -16384 : (v > 16383 ? 16383 : v); }
// The direction comes from the sign of the coded value v, not from c.
inline int toward_zero8(int c, int v) { return v > 0 ? c - 8 : (v < 0 ? c + 8 : c); }

inline bool output_pending() { return mdec.output_pos < mdec.output_size; }
inline bool receiving() { return mdec.busy && mdec.input_count < mdec.expected_halfwords; }
inline bool all_params_in() { return mdec.busy && mdec.input_count >= mdec.expected_halfwords; }

[[noreturn]] void internal_error(const char* what) {
    std::fprintf(stderr, "psxmorvek: MDEC internal error: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

bool grow_input(uint32_t need) {
    // Capacity counts halfwords and doubles from 256, so a need of 600 allocates 1024. When
    // realloc fails the old buffer and its capacity remain valid.
    if (mdec.input_capacity >= need) return true;
    uint64_t cap = mdec.input_capacity ? mdec.input_capacity : 256;
    while (cap < need) cap *= 2;
    void* p = std::realloc(mdec.input, cap * sizeof(uint16_t));
    if (!p) return false;
    mdec.input = static_cast<uint16_t*>(p);
    mdec.input_capacity = static_cast<uint32_t>(cap);
    return true;
}

// Returns where a unit of `bytes` can be appended, or null when growth failed.
uint8_t* output_reserve(uint32_t bytes) {
    // Added in 64 bits so that the sum cannot wrap before it is compared with the 32-bit limit of
    // output_size.
    uint64_t need = uint64_t(mdec.output_size) + bytes;
    if (need > 0xFFFFFFFFu) return nullptr;
    if (mdec.output_capacity < need) {
        uint64_t cap = mdec.output_capacity ? mdec.output_capacity : 4096;
        while (cap < need) cap *= 2;
        // Doubling can pass the 32-bit limit although the need itself fits; the exact need is used
        // then.
        if (cap > 0xFFFFFFFFu) cap = need;
        void* p = std::realloc(mdec.output, cap);
        if (!p) return nullptr;
        mdec.output = static_cast<uint8_t*>(p);
        mdec.output_capacity = static_cast<uint32_t>(cap);
    }
    // The unit counts as output from here on, so the caller has to fill all of it. The pointer
    // holds until the next reservation, which may move the buffer.
    uint8_t* at = mdec.output + mdec.output_size;
    mdec.output_size += bytes;
    return at;
}

void end_command() {
    // The command word and the output format stay as they are, because status_word goes on
    // reporting them after the command has ended.
    mdec.expected_halfwords = 0;
    mdec.input_count = 0;
    mdec.busy = 0;
    mdec.input_full = 0;
}

// One run-length coded 8x8 block into `blk`, transformed. False when no
// block can start before `end`; `ended` tells whether its end code (or its
// last coefficient) came before `end`.
bool decode_rle_block(int16_t* blk, const uint8_t* q, uint32_t& p, uint32_t end, bool* ended = nullptr) {
    std::memset(blk, 0, 64 * sizeof(int16_t));
    const uint16_t* in = mdec.input;
    if (p >= end) return false;
    // Padding codes ahead of a block are skipped. If nothing but padding is left, no block starts
    // and p ends up at `end`.
    while (in[p] == kFill) {
        if (++p >= end) return false;
    }
    uint16_t h = in[p++];
    mdec.decode_blocks++;
    int v = sext10(h);
    int s = h >> 10;
    // The first halfword holds the block's scale in its top six bits and the DC value in the low
    // ten. 0x0405 gives scale 1 and value 5; with q[0] = 2 the DC is 5 * 2 * 16 - 8 = 152. The DC
    // does not use the scale.
    int dc = q[0] == 0 ? v * 32 : toward_zero8(v * q[0] * 16, v);
    blk[0] = static_cast<int16_t>(clamp_coef(dc));
    int k = 0;
    bool done = false;
    while (p < end) {
        h = in[p++];
        // Set before the exits below and cleared again at the bottom, so it is true after an end
        // code or a last coefficient and false when the input simply ran out.
        done = true;
        if (h == kFill) break;
        // The top six bits count the zero coefficients to skip. From k = 0, 0x0803 skips two and
        // stores the value 3 at k = 3.
        k += (h >> 10) + 1;
        // A run that leads past the last coefficient ends the block and its value is dropped,
        // which also keeps q[k] and the zigzag lookup in range.
        if (k > 63) break;
        v = sext10(h);
        int m = q[k] * s;
        // With value 3, table entry 16 and scale 1 this gives (48 >> 3) * 16 - 8 = 88. A zero
        // product of table entry and scale bypasses the table and uses value * 32.
        int c = m == 0 ? v * 32 : toward_zero8(((v * m) >> 3) * 16, v);
        blk[zigzag_to_linear[k]] = static_cast<int16_t>(clamp_coef(c));
        if (k == 63) break;
        done = false;
    }
    if (ended) *ended = done;
    idct_block_fast(blk, mdec.scale);
    return true;
}

void emit_macroblock24(const int16_t blocks[6][64], uint8_t* out) {
    const int16_t* cr = blocks[0];
    const int16_t* cb = blocks[1];
    const bool sg = mdec.output_signed != 0;
    for (int y = 0; y < 16; ++y) {
        // Blocks 2 to 5 are luma in the order top left, top right, bottom left, bottom right,
        // while one chroma block spans all 16x16 pixels. Row 9 takes row 1 of blocks 4 and 5 and
        // chroma row 4.
        const int16_t* yl = blocks[y < 8 ? 2 : 4] + (y & 7) * 8;
        const int16_t* yr = blocks[y < 8 ? 3 : 5] + (y & 7) * 8;
        const int16_t* crr = cr + (y >> 1) * 8;
        const int16_t* cbr = cb + (y >> 1) * 8;
        int16_t cr8[8], cb8[8];
        // Each chroma sample serves two pixels across. The left half uses columns 0 to 3, the
        // right half columns 4 to 7.
        for (int i = 0; i < 8; ++i) {
            cr8[i] = crr[i >> 1];
            cb8[i] = cbr[i >> 1];
        }
        mdec_encode_row24_sse2(yl, cr8, cb8, sg, out + y * 48);
        for (int i = 0; i < 8; ++i) {
            cr8[i] = crr[4 + (i >> 1)];
            cb8[i] = cbr[4 + (i >> 1)];
        }
        mdec_encode_row24_sse2(yr, cr8, cb8, sg, out + y * 48 + 24);
    }
}

void emit_macroblock15(const int16_t blocks[6][64], uint8_t* out) {
    // 0x4210 is the top bit of each 5-bit component, so the XOR turns unsigned components into
    // signed ones: 16 becomes 0. Pixels are therefore converted as unsigned first. Bit 15 is still
    // clear at that point, so the XOR sets it.
    const uint16_t x = static_cast<uint16_t>((mdec.output_bit15 ? 0x8000 : 0) | (mdec.output_signed ? 0x4210 : 0));
    for (int y = 0; y < 16; ++y) {
        for (int px = 0; px < 16; ++px) {
            const int16_t* yb = blocks[2 + (y >= 8 ? 2 : 0) + (px >= 8 ? 1 : 0)];
            int yy = yb[(y & 7) * 8 + (px & 7)];
            int ci = (y >> 1) * 8 + (px >> 1);
            uint8_t rgb[3];
            emit_rgb_pixel(yy, blocks[0][ci], blocks[1][ci], false, rgb);
            // Adding 4 rounds to the nearest 5-bit step. 255 would round up to 32 and spill into
            // the next component, hence the clamps.
            unsigned r5 = (rgb[0] + 4u) >> 3, g5 = (rgb[1] + 4u) >> 3, b5 = (rgb[2] + 4u) >> 3;
            if (r5 > 31) r5 = 31;
            if (g5 > 31) g5 = 31;
            if (b5 > 31) b5 = 31;
            uint16_t pix = static_cast<uint16_t>(((b5 << 10) | (g5 << 5) | r5) ^ x);
            out[(y * 16 + px) * 2] = static_cast<uint8_t>(pix);
            out[(y * 16 + px) * 2 + 1] = static_cast<uint8_t>(pix >> 8);
        }
    }
}

// A colour decode the CPU looks at runs as its parameters arrive: each
// macroblock whose six blocks have all ended is decoded at once, so the
// data-out FIFO follows the words decoded, whether or not the data-out
// request is enabled (a movie library's reset enables both requests, and a
// program may still read by CPU loads). Until the command's last parameter
// `decode_stop_reason` reads kDecodingAsItArrives and `decode_input_pos`
// where the next macroblock starts.
constexpr uint32_t kDecodingAsItArrives = 0x80;

void decode_start() {
    g_mdec_decode_count++;
    // Runs once per decode command, from whichever of decode_arrived and execute_decode gets there
    // first. A second run would throw away macroblocks already decoded.
    mdec.output_size = mdec.output_pos = 0;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = mdec.decode_input_pos = 0;
    mdec.dma_out_words = mdec.dma_read_underflows = 0;
}

void emit_colour(const int16_t blocks[6][64]) {
    // A 16x16 macroblock takes 512 bytes at two bytes a pixel and 768 at three. When the buffer
    // cannot grow the pixels are dropped but the macroblock is still counted.
    if (uint8_t* out = output_reserve(mdec.output_depth == 3 ? 512 : 768)) {
        if (mdec.output_depth == 3) emit_macroblock15(blocks, out);
        else emit_macroblock24(blocks, out);
    }
    mdec.decode_macroblocks++;
}

bool decoding_colour_for_cpu() { return receiving() && (mdec.command >> 29) == 1 && mdec.output_depth >= 2; }

void decode_arrived() {
    // Called from the CPU's status and data reads. Once the last parameter is in, execute_decode
    // has finished the work and there is nothing to do here.
    if (!decoding_colour_for_cpu()) return;
    if (mdec.decode_stop_reason != kDecodingAsItArrives) {
        decode_start();
        mdec.decode_stop_reason = kDecodingAsItArrives;
    }
    alignas(16) int16_t blocks[6][64];
    uint32_t p = mdec.decode_input_pos;
    const uint32_t end = mdec.input_count;
    for (;;) {
        // Remembered so that an unfinished macroblock can be undone: its codes are decoded again
        // from the start on a later call, and its blocks must not be counted twice.
        const uint32_t from = p, counted = mdec.decode_blocks;
        bool whole = true;
        for (int b = 0; b < 6 && whole; ++b) {
            bool ended = false;
            // A block that merely ran out of input is rejected, since its remaining coefficients
            // may be in words still to come.
            whole = decode_rle_block(blocks[b], b < 2 ? mdec.quant_chroma : mdec.quant_luma, p, end, &ended) && ended;
        }
        if (!whole) {
            p = from, mdec.decode_blocks = counted;
            break;
        }
        emit_colour(blocks);
    }
    mdec.decode_input_pos = p;
    mdec.decode_input_end = end;
}

void execute_decode() {
    uint32_t p = 0;
    // Picks up after the macroblocks that decode_arrived has already sent out, leaving their
    // output and counters in place.
    if (mdec.decode_stop_reason == kDecodingAsItArrives) p = mdec.decode_input_pos;
    else decode_start();
    mdec.decode_stop_reason = 0;
    mdec.decode_input_end = mdec.input_count;
    const uint32_t end = mdec.input_count;
    alignas(16) int16_t blocks[6][64];

    if (mdec.output_depth >= 2) {
        bool stopped = false;
        while (p < end) {
            for (int b = 0; b < 6; ++b) {
                // With all parameters in, a block cut off by the end of input is accepted as it
                // stands. The decode stops when a block cannot start at all, and the reason is 2
                // plus its index: padding behind the last macroblock gives 2, while input used up
                // exactly gives 1. A macroblock stopped part way is not sent out.
                if (!decode_rle_block(blocks[b], b < 2 ? mdec.quant_chroma : mdec.quant_luma, p, end)) {
                    mdec.decode_stop_reason = 2 + b;
                    stopped = true;
                    break;
                }
            }
            if (stopped) break;
            emit_colour(blocks);
        }
        if (!stopped) mdec.decode_stop_reason = 1;
        mdec.decode_input_pos = p;
        // Only colour decodes set the stamp that mdec_recently_active and mdec_color_age_cycles
        // measure from.
        mdec_last_color_decode_cycle = static_cast<int64_t>(mdec_now_cycles());
        return;
    }

    // One 8x8 luma block makes one unit: 32 bytes at four bits a pixel, 64 at eight.
    const uint32_t unit = mdec.output_depth == 0 ? 32 : 64;
    while (p < end) {
        if (!decode_rle_block(blocks[0], mdec.quant_luma, p, end)) break;
        if (uint8_t* out = output_reserve(unit)) {
            const int16_t* v = blocks[0];
            if (mdec.output_depth == 1) {
                for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(mdec.output_signed ? v[i] : v[i] + 128);
            } else {
                for (int j = 0; j < 32; ++j) {
                    // 136 is 128 to make the sample unsigned plus 8 to round. A sample of 0 gives
                    // 8, and 127 gives 16, which the clamp brings back to 15. The even pixel goes
                    // into the low nibble; for signed output 0x88 flips the top bit of both.
                    unsigned lo = static_cast<unsigned>(v[2 * j] + 136) >> 4;
                    unsigned hi = static_cast<unsigned>(v[2 * j + 1] + 136) >> 4;
                    if (lo > 15) lo = 15;
                    if (hi > 15) hi = 15;
                    out[j] = static_cast<uint8_t>(((hi << 4) | lo) ^ (mdec.output_signed ? 0x88 : 0));
                }
            }
        }
        mdec.decode_macroblocks++;
    }
    mdec.decode_stop_reason = 1;
    mdec.decode_input_pos = p;
}

void run_command() {
    const uint32_t op = mdec.command >> 29;
    const uint16_t* in = mdec.input;
    if (op == 2) {
        // Each halfword carries two table bytes, the low one first, so entry 1 is the high byte of
        // in[0].
        for (int i = 0; i < 64; ++i) mdec.quant_luma[i] = static_cast<uint8_t>(in[i / 2] >> ((i & 1) * 8));
        if (mdec.command & 1) {
            for (int i = 0; i < 64; ++i) mdec.quant_chroma[i] = static_cast<uint8_t>(in[32 + i / 2] >> ((i & 1) * 8));
        } else {
            std::memcpy(mdec.quant_chroma, mdec.quant_luma, 64);
        }
    } else if (op == 3) {
        // The table is stored transposed, in[1] going to slot 8 and in[8] to slot 1, and each
        // value is shifted right by 3: 0x5A80 becomes 0x0B50.
        for (int i = 0; i < 64; ++i)
            mdec.scale[(i % 8) * 8 + i / 8] = static_cast<int16_t>(static_cast<int16_t>(in[i]) >> 3);
    } else if (op == 1) {
        execute_decode();
    }
    end_command();
}

void command_word(uint32_t word) {
    mdec.command = word;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.input_full = 0;
    mdec.output_bit15 = (word >> 25) & 1;
    mdec.output_signed = (word >> 26) & 1;
    mdec.output_depth = (word >> 27) & 3;
    mdec.input_count = 0;
    switch (word >> 29) {
        // The decode length is given in words. 0x30000020 is a decode of depth 2 with 32 words, so
        // 64 halfwords are expected.
        case 1: mdec.expected_halfwords = 2 * (word & 0xFFFF); break;
        case 2: mdec.expected_halfwords = (word & 1) ? 64 : 32; break;
        case 3: mdec.expected_halfwords = 64; break;
        default: mdec.expected_halfwords = 0; break;
    }
    // With no parameters to wait for, or no room for them, the command closes at once and the next
    // data word is read as a new command.
    if (mdec.expected_halfwords == 0 || !grow_input(mdec.expected_halfwords)) end_command();
}

void write_data(uint32_t word) {
    if (receiving()) {
        // The low halfword comes first. The last parameter runs the command inside this call, so
        // its output may be pending on return.
        mdec.input[mdec.input_count++] = static_cast<uint16_t>(word);
        if (mdec.input_count < mdec.expected_halfwords)
            mdec.input[mdec.input_count++] = static_cast<uint16_t>(word >> 16);
        if (mdec.input_count >= mdec.expected_halfwords) run_command();
        return;
    }
    command_word(word);
}

void control_write(uint32_t value) {
    if (value & 0x80000000u) {
        // A reset clears everything but the two buffers, whose pointers would be lost, and the
        // loaded tables. Unread output is discarded because both output positions become 0.
        MdecState keep = mdec;
        std::memset(&mdec, 0, sizeof(mdec));
        mdec.input = keep.input;
        mdec.input_capacity = keep.input_capacity;
        mdec.output = keep.output;
        mdec.output_capacity = keep.output_capacity;
        std::memcpy(mdec.quant_luma, keep.quant_luma, 64);
        std::memcpy(mdec.quant_chroma, keep.quant_chroma, 64);
        std::memcpy(mdec.scale, keep.scale, sizeof(mdec.scale));
        mdec.current_block = 4;
    }
    // Read after the reset, which clears both bits, so a single write can reset the device and set
    // its requests.
    mdec.enable_dma_in = (value >> 30) & 1;
    mdec.enable_dma_out = (value >> 29) & 1;
}

uint32_t status_word() {
    // Must come first, because it may add output and the pending bits below depend on that. The
    // low 16 bits give the words still to come minus one: with 64 halfwords expected and none
    // received they read 31, and with one word left 0.
    decode_arrived();
    const bool pending = output_pending();
    const bool full_in = all_params_in();
    uint32_t s = 0;
    if (!pending) s |= 1u << 31;
    if (pending || full_in) s |= 1u << 30;
    if (mdec.busy || (mdec.output_size - mdec.output_pos) > 128) s |= 1u << 29;
    if (mdec.enable_dma_in && !pending && !full_in) s |= 1u << 28;
    if (mdec.enable_dma_out && pending) s |= 1u << 27;
    s |= uint32_t(mdec.output_depth & 3) << 25;
    s |= uint32_t(mdec.output_signed & 1) << 24;
    s |= uint32_t(mdec.output_bit15 & 1) << 23;
    s |= uint32_t(mdec.current_block & 7) << 16;
    // The parameter count runs down past 0 to 0xFFFF; a reset clears it to 0.
    if (receiving()) s |= ((mdec.expected_halfwords - mdec.input_count + 1) / 2 - 1) & 0xFFFF;
    else if (mdec.command != 0) s |= 0xFFFF;
    mdec.last_status = s;
    return s;
}

uint32_t lcg_step(uint32_t& st) {
    st = st * 1664525u + 1013904223u;
    return st;
}

void self_check() {
    // Uses the live scale table and output format as scratch and leaves them zero, so it may run
    // only while the device is being set up.
    for (int i = 0; i < 64; ++i) mdec.scale[i] = static_cast<int16_t>(((i % 9) - 4) * 256);
    uint32_t st = 0xC0FFEE;
    for (int b = 0; b < 512; ++b) {
        alignas(16) int16_t a[64], r[64];
        for (int i = 0; i < 64; ++i) {
            int16_t v = static_cast<int16_t>(int32_t(lcg_step(st) >> 16) - 32768);
            // The first eight blocks hold nothing but a DC value from 0 to 700; the others are
            // random over the full 16-bit range. The fixed seed makes every run the same.
            a[i] = b < 8 ? 0 : v;
        }
        if (b < 8) a[0] = static_cast<int16_t>(b * 100);
        std::memcpy(r, a, sizeof(a));
        idct_block_fast(a, mdec.scale);
        idct_block_reference(r, mdec.scale);
        if (std::memcmp(a, r, sizeof(a)) != 0) internal_error("IDCT self-check mismatch");
    }
    std::memset(mdec.scale, 0, sizeof(mdec.scale));

    mdec.output_depth = 2;
    st = 0xBADC0DEE;
    for (int row = 0; row < 256 + 64; ++row) {
        // The first 256 rows check unsigned output and the last 64 signed output.
        const bool sg = row >= 256;
        mdec.output_signed = sg;
        int16_t y[8], cr[8], cb[8];
        for (int i = 0; i < 8; ++i) {
            y[i] = static_cast<int16_t>(int(lcg_step(st) >> 24) - 128);
            cr[i] = static_cast<int16_t>(int(lcg_step(st) >> 24) - 128);
            cb[i] = static_cast<int16_t>(int(lcg_step(st) >> 24) - 128);
        }
        uint8_t fast[24], slow[24];
        mdec_encode_row24_sse2(y, cr, cb, sg, fast);
        for (int i = 0; i < 8; ++i) emit_rgb_pixel(y[i], cr[i], cb[i], sg, slow + i * 3);
        if (std::memcmp(fast, slow, 24) != 0) internal_error("colour conversion self-check mismatch");
    }
    mdec.output_signed = 0;
    mdec.output_depth = 0;
}

}  // namespace

void mdec_trace_reset();  // mdec_snapshot.cpp

namespace {
const PsxMdecDevice k_mdec_ports = {
    .read = mdec_read,
    .write = mdec_write,
    .dma_write_ready = mdec_dma_write_ready,
    .dma_read_ready = mdec_dma_read_ready,
    .dma_write_word = mdec_dma_write_word,
    .dma_write_words = mdec_dma_write_words,
    .dma_read_word = mdec_dma_read_word,
    .debug_dma_in_end = mdec_debug_dma_in_end,
};
}  // namespace

void mdec_init() {
    // The buffers are freed before the state is cleared, which would lose their pointers. Both are
    // null on the first call, and free accepts null.
    std::free(mdec.input);
    std::free(mdec.output);
    std::memset(&mdec, 0, sizeof(mdec));
    mdec_trace_reset();
    mdec.current_block = 4;
    std::memset(mdec.quant_luma, 1, 64);
    std::memset(mdec.quant_chroma, 1, 64);
    mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;
    self_check();
    psx_io_attach_mdec(&k_mdec_ports);
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0) write_data(value);
    else control_write(value);
}

// The data-out port read by the CPU: the decoder sends a colour macroblock
// as its four 8x8 blocks (top left, top right, bottom left, bottom right),
// each row by row; DMA1 puts them back into the 16x16 picture, which is how
// the output buffer holds them. Words never straddle a block's row (24 or
// 16 bytes).
uint32_t mdec_read(uint32_t address) {
    if ((address & 7) != 0) return status_word();
    decode_arrived();
    // Depths below 2 have no macroblock order to undo and are read straight through. An empty
    // buffer goes the same way, so that the underflow is counted there.
    if (mdec.output_depth < 2 || !output_pending()) return mdec_dma_read_word();
    const uint32_t unit = mdec.output_depth == 3 ? 512 : 768, row = unit / 32;  // bytes of a block's row
    const uint32_t base = mdec.output_pos - mdec.output_pos % unit, q = mdec.output_pos % unit;
    const uint32_t block = q / (unit / 4), r = q % (unit / 4) / row, k = q % row;
    // output_pos counts the bytes sent, not their place in the picture. At depth 2 a block row is
    // 24 bytes and a block 192: position 24 is row 1 of the first block, at byte 48, and position
    // 192 is the start of the top right block, at byte 24.
    const uint32_t at = base + ((block >> 1) * 8 + r) * 2 * row + (block & 1) * row + k;
    if (at + 4 > mdec.output_size) return mdec_dma_read_word();
    mdec.dma_out_words++;
    const uint32_t w = uint32_t(mdec.output[at]) | uint32_t(mdec.output[at + 1]) << 8 |
                       uint32_t(mdec.output[at + 2]) << 16 | uint32_t(mdec.output[at + 3]) << 24;
    mdec.output_pos += 4;
    if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
    return w;
}

// The DMA channels move words only while the device requests them: with a
// request disabled a transfer left running waits, and CPU loads read every
// word of the output themselves.
bool mdec_dma_write_ready() {
    if (!mdec.enable_dma_in || output_pending()) return false;
    return !all_params_in();
}

void mdec_dma_write_word(uint32_t word) { write_data(word); }

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count) {
        // Tested on every turn because a command finished below may have produced output. Starting
        // from an idle device, a decode with 32 parameter words takes 33 words and returns if it
        // made any pixels; the caller keeps the rest.
        if (output_pending()) return taken;
        if (!mdec.busy) {
            command_word(words[taken++]);
            continue;
        }
        if (!receiving()) return taken;
        uint32_t remaining = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
        // Copying stops at the end of the current command, so that the word after it is read as a
        // command and not as a parameter.
        uint32_t n = remaining < count - taken ? remaining : count - taken;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w = words[taken++];
            mdec.input[mdec.input_count++] = static_cast<uint16_t>(w);
            if (mdec.input_count < mdec.expected_halfwords)
                mdec.input[mdec.input_count++] = static_cast<uint16_t>(w >> 16);
        }
        if (mdec.input_count >= mdec.expected_halfwords) run_command();
    }
    return taken;
}

bool mdec_dma_read_ready() { return mdec.enable_dma_out && output_pending(); }

uint32_t mdec_dma_read_word() {
    mdec.dma_out_words++;
    if (!output_pending()) {
        // Reading an empty buffer returns 0 and is counted, though the word is still added to
        // dma_out_words.
        mdec.dma_read_underflows++;
        mdec.output_size = mdec.output_pos = 0;
        return 0;
    }
    uint32_t w = 0;
    uint32_t left = mdec.output_size - mdec.output_pos;
    uint32_t n = left < 4 ? left : 4;
    for (uint32_t i = 0; i < n; ++i) w |= uint32_t(mdec.output[mdec.output_pos + i]) << (8 * i);
    mdec.output_pos += n;
    // Going back to 0 once drained lets the next output reuse the buffer from its start.
    if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
    return w;
}

uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count) {
    // Stops when the output runs dry, so the result may be less than count and no underflow is
    // recorded.
    uint32_t n = 0;
    while (n < count && output_pending()) out[n++] = mdec_dma_read_word();
    return n;
}

void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

bool mdec_recently_active(uint32_t frames) {
    const uint64_t stamp = static_cast<uint64_t>(mdec_last_color_decode_cycle);
    const uint64_t now = mdec_now_cycles();
    // A stamp ahead of the clock counts as inactive; the subtraction below would wrap otherwise.
    if (stamp > now) return false;
    // Half a frame of slack is added to the window: 2 frames allow 846720 cycles. The product is
    // taken in 64 bits so a large frame count cannot overflow.
    return now - stamp <= uint64_t(frames) * 338688u + 169344u;
}

uint64_t mdec_color_age_cycles() {
    // All ones, the greatest possible age, stands for no colour decode yet and also for a clock
    // that is behind the stamp.
    if (mdec_last_color_decode_cycle == MDEC_NEVER_DECODED) return ~uint64_t(0);
    const uint64_t stamp = static_cast<uint64_t>(mdec_last_color_decode_cycle);
    const uint64_t now = mdec_now_cycles();
    if (now < stamp) return ~uint64_t(0);
    return now - stamp;
}
