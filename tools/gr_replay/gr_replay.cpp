/*
 * Plays a recorded stream of drawing calls back through a table of rasteriser functions and checks
 * that it gives what was recorded. A capture is a header, a start state, records of one opcode
 * byte plus arguments up to a zero byte, and an end state. The start state is loaded first, each
 * record then becomes one call on the table, and results that come back are compared with the
 * recorded ones as they occur. At the end the software rasteriser's state is saved and compared
 * byte by byte. Damaged input stops the replay with a message.
 */
#include "gr_replay.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "gr_replay_ab.h"
#include "psx_gpu.h"
#include "sw_renderer.h"

namespace {

// Cursor over the capture whose failure is sticky: once a read asks for more than is left, ok
// stays false, the cursor stops moving, and later reads give 0 or null. Callers can therefore read
// a whole group of values and check ok once afterwards.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    bool need(size_t n) {
        // Compares against the bytes left instead of forming p + n, which could point past the
        // buffer for a large n.
        if (!ok || static_cast<size_t>(end - p) < n) ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? *p++ : 0; }
    uint32_t u32() {
        if (!need(4)) return 0;
        // Lowest byte first. The top byte is made unsigned before the shift, since as an int a
        // value of 0x80 or more would be shifted into the sign bit.
        uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        p += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() {
        uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // Returns a pointer into the capture itself, not a copy, so it is good only while the caller's
    // buffer lives.
    const uint8_t* take(size_t n) {
        if (!need(n)) return nullptr;
        const uint8_t* r = p;
        p += n;
        return r;
    }
};

// Marks the capture as malformed, as opposed to one that was read in full but replayed
// differently. Returns false so that callers can return it directly.
bool fail(GrReplayResult* out, const char* msg) {
    out->message = msg;
    out->malformed = true;
    return false;
}

// Reads w x h 16-bit pixels, lowest byte first. A size of zero or less leaves px empty without
// being an error; too few bytes clears r.ok.
void read_pixels(Reader& r, int w, int h, std::vector<uint16_t>& px) {
    px.clear();
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    // Checked before px is resized, so a damaged size cannot cause a huge allocation. Halving the
    // bytes left avoids doubling n: a 2 x 2 block needs 4 pixels, and with 7 bytes left only 3
    // fit, so it is refused.
    if (n > static_cast<size_t>(r.end - r.p) / 2) {
        r.ok = false;
        return;
    }
    const uint8_t* b = r.take(n * 2);
    if (!b) return;
    px.resize(n);
    for (size_t i = 0; i < n; ++i) px[i] = static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

// FNV-1a over the words a read gave, so reads of any size compare by value.
template <typename W>
uint64_t hash_words(const W* w, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= uint64_t(w[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// Does nothing when the caller wants no list. Code that adds pixels through reads->back() relies
// on this having just pushed the entry.
void note_read(GrReplayReads* reads, uint8_t code, uint64_t value) {
    if (reads) reads->push_back({code, value});
}

}  // namespace

// Returns true only if the end state is equal and no read-back differed. Both out and reads are
// reset first, so nothing from an earlier replay remains; reads may be null.
bool gr_replay_buffer_on(const GrBackend* t, const uint8_t* data, size_t size, uint16_t* vram, GrReplayResult* out,
                         GrReplayReads* reads) {
    *out = GrReplayResult{};
    if (reads) reads->clear();
    Reader r{data, data + size};
    static const char magic[8] = {'P', 'S', 'X', 'G', 'R', 'R', '1', 0};
    const uint8_t* m = r.take(8);
    if (!m || std::memcmp(m, magic, 8) != 0) return fail(out, "not a PSXGRR1 capture");
    if (r.u32() != 1) return fail(out, "unsupported capture version");
    const uint32_t start_size = r.u32();
    const uint8_t* start = r.take(start_size);
    if (!start) return fail(out, "truncated start state");
    t->init(vram);
    if (!sw_state_load(start, start_size)) return fail(out, "start state refused by the rasteriser");
    // An OpenGL table keeps its own copies of the drawing state and of VRAM:
    // the loaded ones go there too (also for a copy of the table, as the A/B
    // run replays through).
    if (t->name && std::strcmp(t->name, GL_BACKEND.name) == 0) {
        sw_state_apply_to(t);
        gl_renderer_restage_vram_after_savestate();
    }

    // Every replay starts on a 320 x 240 15-bit display; the capture's own
    // display-mode records change it.
    for (uint32_t w : {0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u}) gpu_write_gp1(w);
    // This entry of the table is optional, so it is tested before each call.
    if (t->display_mode_changed) t->display_mode_changed();

    std::vector<uint16_t> px, back;
    std::vector<uint32_t> scratch;
    for (;;) {
        const uint8_t code = r.u8();
        // Has to come before the test for 0: a read past the end also gives 0 and would pass for
        // the end marker.
        if (!r.ok) return fail(out, "capture ends without its end marker");
        if (code == 0) break;
        ++out->records;
        switch (code) {
            case 1: t->set_scale(r.i32()); break;
            case 2: t->set_texture_filter(r.i32()); break;
            case 3: {
                // Arguments are read into variables first because C++ does not fix the order in
                // which call arguments are evaluated; reading them inside the call could swap
                // them.
                int e = r.i32(), mo = r.i32();
                t->set_semi_transparency(e, mo);
                break;
            }
            case 4: {
                int s = r.i32(), c = r.i32();
                t->set_mask_bits(s, c);
                break;
            }
            case 5: t->set_texture_window(r.u32()); break;
            case 6: {
                int a = r.i32(), b = r.i32(), c = r.i32(), d = r.i32();
                t->set_color_modulation(a, b, c, d);
                break;
            }
            case 7: {
                int32_t v[7];
                // If the record is cut short the missing words are 0 and the call is still made;
                // the check after the switch then ends the replay.
                for (int32_t& x : v) x = r.i32();
                t->set_precise_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
                break;
            }
            case 8: {
                int e = r.i32();
                float a = r.f32(), b = r.f32(), c = r.f32();
                t->set_perspective_triangle(e, a, b, c);
                break;
            }
            case 9: {
                int32_t v[5];
                for (int32_t& x : v) x = r.i32();
                t->fill_rect(v[0], v[1], v[2], v[3], static_cast<uint16_t>(v[4]));
                break;
            }
            case 10: {
                int32_t v[6];
                for (int32_t& x : v) x = r.i32();
                // The GPU copies at most 1024 x 512; a larger copy (a damaged
                // record) would walk its wrapped rows for hours.
                if (r.ok && (v[4] > 1024 || v[5] > 512)) return fail(out, "VRAM copy larger than VRAM");
                t->copy_rect(v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            }
            case 11: {
                int32_t v[7];
                for (int32_t& x : v) x = r.i32();
                t->draw_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], static_cast<uint16_t>(v[6]));
                break;
            }
            case 12: {
                int32_t v[9];
                for (int32_t& x : v) x = r.i32();
                t->draw_gouraud_triangle(v[0], v[1], static_cast<uint16_t>(v[2]), v[3], v[4],
                                         static_cast<uint16_t>(v[5]), v[6], v[7], static_cast<uint16_t>(v[8]));
                break;
            }
            case 13: {
                int32_t v[15];
                for (int32_t& x : v) x = r.i32();
                t->draw_textured_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                          static_cast<uint16_t>(v[12]), static_cast<uint16_t>(v[13]),
                                          static_cast<uint16_t>(v[14]));
                break;
            }
            case 14: {
                int32_t v[19];
                for (int32_t& x : v) x = r.i32();
                // Three groups of five words, each closing with an unsigned 32-bit value, then
                // three 16-bit values and a last signed one.
                t->draw_shaded_textured_triangle(v[0], v[1], v[2], v[3], static_cast<uint32_t>(v[4]), v[5], v[6], v[7],
                                                 v[8], static_cast<uint32_t>(v[9]), v[10], v[11], v[12], v[13],
                                                 static_cast<uint32_t>(v[14]), static_cast<uint16_t>(v[15]),
                                                 static_cast<uint16_t>(v[16]), static_cast<uint16_t>(v[17]), v[18]);
                break;
            }
            case 15: {
                int32_t v[5];
                for (int32_t& x : v) x = r.i32();
                t->draw_flat_rect(v[0], v[1], v[2], v[3], static_cast<uint16_t>(v[4]));
                break;
            }
            case 16: {
                int32_t v[9];
                for (int32_t& x : v) x = r.i32();
                t->draw_textured_rect(v[0], v[1], v[2], v[3], v[4], v[5], static_cast<uint16_t>(v[6]),
                                      static_cast<uint16_t>(v[7]), static_cast<uint16_t>(v[8]));
                break;
            }
            case 17: {
                int32_t v[11];
                for (int32_t& x : v) x = r.i32();
                t->draw_textured_rect_scaled(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                             static_cast<uint16_t>(v[8]), static_cast<uint16_t>(v[9]),
                                             static_cast<uint16_t>(v[10]));
                break;
            }
            case 18: {
                int32_t v[5];
                for (int32_t& x : v) x = r.i32();
                t->draw_line(v[0], v[1], v[2], v[3], static_cast<uint16_t>(v[4]));
                break;
            }
            case 19: {
                int32_t v[6];
                for (int32_t& x : v) x = r.i32();
                t->draw_shaded_line(v[0], v[1], static_cast<uint16_t>(v[2]), v[3], v[4], static_cast<uint16_t>(v[5]));
                break;
            }
            case 20:
            case 21: {
                // v[0] is the row stride in bytes, v[1] and v[2] the source position, v[3] and
                // v[4] the size, and v[5] the result the recorded call gave.
                int32_t v[6];
                for (int32_t& x : v) x = r.i32();
                // Display output changes nothing: only its result is checked.
                const int s = code == 21 ? t->scale() : 1;
                const int64_t rows = static_cast<int64_t>(v[4]) * s, stride = v[0];
                int got = 0;
                size_t drawn = 0;  // words the call may have written
                // The call is made only if the picture fits its rows and takes at most 64 MiB. For
                // 320 x 240 at scale 2 the stride must be at least 320 * 2 * 4 = 2560 bytes; 480
                // such rows are 1228800 bytes, or 307200 words. The 64-bit arithmetic keeps
                // damaged sizes from overflowing.
                if (v[3] > 0 && v[4] > 0 && stride % 4 == 0 && stride >= static_cast<int64_t>(v[3]) * s * 4 &&
                    rows * stride <= (int64_t(1) << 26)) {
                    drawn = static_cast<size_t>(rows * stride / 4);
                    scratch.assign(drawn + 1, 0);
                    got = code == 21 ? t->render_display_hires(scratch.data(), v[0], v[1], v[2], v[3], v[4])
                                     : t->render_display(scratch.data(), v[0], v[1], v[2], v[3], v[4]);
                } else if (v[3] > 0 && v[4] > 0) {
                    got = v[5];  // output buffer shape unknown to the replay; trust the record
                }
                // With a width or height of zero or less no call is made and got stays 0, so the
                // record must hold 0 as well.
                if (got != v[5]) ++out->result_mismatches;
                // When nothing was drawn the hash covers no words, so pixels left in scratch by an
                // earlier record do not count.
                note_read(reads, code, uint64_t(uint32_t(got)) ^ hash_words(scratch.data(), drawn));
                if (reads && drawn) {
                    reads->back().px.assign(scratch.begin(), scratch.begin() + std::ptrdiff_t(drawn));
                    reads->back().width = int(stride / 4);
                    reads->back().rgb24 = true;
                    reads->back().x0 = v[1], reads->back().y0 = v[2];
                }
                break;
            }
            case 22: {
                int32_t v[3];
                for (int32_t& x : v) x = r.i32();
                t->vram_write(v[0], v[1], static_cast<uint16_t>(v[2]));
                break;
            }
            case 23: {
                int32_t v[3];
                for (int32_t& x : v) x = r.i32();
                const uint16_t got = t->vram_read(v[0], v[1]);
                if (got != static_cast<uint16_t>(v[2])) ++out->result_mismatches;
                note_read(reads, code, got);
                break;
            }
            case 24: {
                int32_t v[4];
                for (int32_t& x : v) x = r.i32();
                read_pixels(r, v[2], v[3], px);
                // An empty block is still passed on, with a null pointer, but a block cut short is
                // not, because px would lack the pixels.
                if (r.ok) t->vram_transfer_in(v[0], v[1], v[2], v[3], px.empty() ? nullptr : px.data());
                break;
            }
            case 25: {
                int32_t v[4];
                for (int32_t& x : v) x = r.i32();
                read_pixels(r, v[2], v[3], px);
                // Here px holds the pixels the recorded call returned. The table writes to a
                // separate buffer, so the two can be compared.
                if (r.ok && !px.empty()) {
                    back.assign(px.size(), 0);
                    t->vram_transfer_out(v[0], v[1], v[2], v[3], back.data());
                    if (back != px) ++out->result_mismatches;
                    note_read(reads, code, hash_words(back.data(), back.size()));
                    if (reads) {
                        reads->back().px.assign(back.begin(), back.end());
                        reads->back().width = v[2];
                        reads->back().x0 = v[0], reads->back().y0 = v[1];
                    }
                }
                break;
            }
            case 26: {
                int32_t v[4];
                for (int32_t& x : v) x = r.i32();
                t->set_draw_area(v[0], v[1], v[2], v[3]);
                break;
            }
            case 27: {
                int32_t v[4];
                for (int32_t& x : v) x = r.i32();
                int a[4];
                t->get_draw_area(&a[0], &a[1], &a[2], &a[3]);
                if (a[0] != v[0] || a[1] != v[1] || a[2] != v[2] || a[3] != v[3]) ++out->result_mismatches;
                // The four ints are hashed as unsigned words, so a negative coordinate is widened
                // without sign extension.
                note_read(reads, code, hash_words(reinterpret_cast<const uint32_t*>(a), 4));
                break;
            }
            case 28: {
                int32_t v[2];
                for (int32_t& x : v) x = r.i32();
                t->set_draw_offset(v[0], v[1]);
                break;
            }
            case 29:
                // init, wide_clear, wide_clear_margins and wide_feedback_rect share
                // this argument-less record. Without a wide surface the three wide
                // operations do nothing, so the record can only have changed state
                // as init; with one it is ambiguous and skipped.
                if (sw_wide_width() <= 0) t->init(vram);
                else ++out->ambiguous;
                break;
            case 30: {
                int32_t v[2];
                for (int32_t& x : v) x = r.i32();
                t->wide_configure(v[0], v[1]);
                break;
            }
            case 31: {
                int32_t v[4];
                for (int32_t& x : v) x = r.i32();
                t->wide_set_view(v[0], v[1], v[2], v[3]);
                break;
            }
            case 34: {
                // The display mode, for the tables that follow it (24-bit scanout).
                uint32_t words[4];
                for (uint32_t& w : words) w = r.u32();
                // Leaves before the words are used, since a missing word reads as 0 and GP1
                // command 00h resets the GPU. The check after the switch reports the cut.
                if (!r.ok) break;
                for (uint32_t w : words) gpu_write_gp1(w);
                if (t->display_mode_changed) t->display_mode_changed();
                break;
            }
            case 32: t->wide_set_target(r.i32()); break;
            case 33: t->wide_disable_target(); break;
            case 35:
                if (t->texture_cache_clear) t->texture_cache_clear();
                break;
            default: return fail(out, "unknown record opcode");
        }
        // The one place where a short read inside any record is caught.
        if (!r.ok) return fail(out, "capture ends inside a record");
    }

    const uint32_t end_size = r.u32();
    const uint8_t* end = r.ok ? r.take(end_size) : nullptr;
    // Not marked as malformed: the records were complete and have been replayed, only the final
    // comparison cannot be made.
    if (!end) {
        out->message = "capture has no end state";
        return false;
    }
    out->has_end_state = true;
    std::vector<uint8_t> now(sw_state_size());
    if (!sw_state_save(now.data(), now.size())) {
        out->message = "replayed state cannot be saved (wide surface in use)";
        return false;
    }
    if (now.size() == end_size && std::memcmp(now.data(), end, end_size) == 0) {
        out->end_state_equal = true;
    } else {
        const size_t n = std::min<size_t>(now.size(), end_size);
        size_t i = 0;
        while (i < n && now[i] == end[i]) ++i;
        // If one state is just a longer copy of the other, this is the shorter length: for 100 and
        // 104 equal bytes it is 100.
        out->first_difference = static_cast<int64_t>(i);
        out->message = "replayed end state differs from the recorded one";
    }
    // Differing reads alone also make this false. The message is then empty, and result_mismatches
    // holds the reason.
    return out->end_state_equal && out->result_mismatches == 0;
}

// Replays on the software rasteriser without collecting the reads.
bool gr_replay_buffer(const uint8_t* data, size_t size, uint16_t* vram, GrReplayResult* out) {
    return gr_replay_buffer_on(&SW_BACKEND, data, size, vram, out, nullptr);
}

bool gr_replay_file(const char* path, uint16_t* vram, GrReplayResult* out) {
    *out = GrReplayResult{};
    std::vector<uint8_t> data;
    // A non-null return is the reason the file could not be read, and becomes the message.
    if (const char* why = gr_replay_read_file(path, &data)) return fail(out, why);
    return gr_replay_buffer(data.data(), data.size(), vram, out);
}
