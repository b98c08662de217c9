// GPU and display state: the GPU's registers and counters, VRAM pixels, the
// shaded-quad capture, the renderer call recorder, and the display ring (the
// last 64 displayed frames with their VRAM). Owners this build does not have
// (the OpenGL present ring and scaling, dynamic resolution, the GP0 trace,
// the presented-image ring) answer the empty or zero forms.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "debug_server_internal.h"
#include "psx_host_options.h"
#include "psx_host_time.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_debug.h"
#include "psx_ws_engine.h"
#include "psx_gpu.h"
#include "psx_host_atomic_file.h"
#include "psx_png.h"
#include "psx_present_image_ring.h"
#include "psx_gpu_timeline.h"

namespace debug_server_detail {

namespace {

// Has to stay a power of two: slots are picked by masking the frame number with kRingSlots - 1.
constexpr int kRingSlots = 64;
// One whole VRAM image, 1024 by 512 words of 16 bits, is 1048576 bytes.
constexpr size_t kVramBytes = 1024 * 512 * 2;

// One displayed frame: its number, the display settings of that moment and a full VRAM copy, so it
// can be decoded later without the live GPU.
struct DisplaySlot {
    uint32_t frame;
    // Zero while the slot is being refilled, and left zero if that frame had no display to keep.
    uint8_t valid;
    GpuDisplayInfo info;
    // Points into DisplayRing::block and owns nothing. It is null until the block has been
    // allocated.
    uint16_t* px;
};
// Written by debug_server_record_display_frame and read by the display_ring commands.
struct DisplayRing {
    int mode;  // -1 undecided, 0 off, 1 on
    uint8_t* block;  // 64 x 1 MiB, once
    DisplaySlot slot[kRingSlots];
};
// Only mode needs a value: -1 has the option looked up at the first recording. The rest starts
// zeroed, so no slot is valid and no block exists.
DisplayRing s_ring = {.mode = -1};

void cmd_gpu_state(const Request& r) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    uint32_t hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // The first four values are the drawing area and the last two the drawing offset, as the reply
    // splits them.
    int32_t area[6] = {};
    gpu_get_draw_area(area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
               "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
               "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
               "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
               "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
               "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
               r.id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15,
               d.depth24 ? 1 : 0, d.disabled, hx1, hx2, vy1, vy2, hres1, hres2, gpu_read_gpustat(),
               (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop, (unsigned long long)fill,
               (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy, area[0], area[1], area[2],
               area[3], area[4], area[5], split, left_age, right_age);
    // The format text above ends in a comma so that this last member can follow it, already
    // serialised as JSON.
    out += "\"ws\":" + widescreen_record().dump() + "}";
    debug_server_send_line(out);
}

// Opcodes with a zero count are left out, so a missing key means the opcode was not counted.
void cmd_gpu_opcodes(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"opcodes\":{", r.id);
    bool first = true;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n) continue;
        append_fmt(out, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        // The comma depends on what was written, not on op, because the first listed opcode is
        // seldom 0.
        first = false;
    }
    out += "}}";
    debug_server_send_line(out);
}

// The GPU keeps no GP0 trace ring.
void cmd_gpu_ring_stats(const Request& r) {
    reply_fixed(r.id, "\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0");
}

// A frame number is still required and echoed back as 32 bits, so callers get the usual shape with
// an empty list.
void cmd_gpu_frame_dump(const Request& r) {
    const int64_t frame = req_i64(r.body, "frame", -1);
    if (frame < 0) return reply_error(r.id, "missing frame");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":0,\"max_words\":12,\"entries\":[]}", r.id,
               uint32_t(frame));
    debug_server_send_line(out);
}

// This only arms the capture; the quads are fetched afterwards with get_quads.
void cmd_capture_quads(const Request& r) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true}");
}

void cmd_get_quads(const Request& r) {
    const GpuShadedQuadCapture* q = nullptr;
    const uint32_t n = gpu_get_shaded_quad_capture(&q);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"quads\":[", r.id, n);
    // The list stops growing once the text reaches 7936 bytes, so it can hold fewer quads than the
    // count member says. Each "v" is x, y for the four corners in turn, and the colours are cut to
    // 24 bits.
    for (uint32_t i = 0; q && i < n && out.size() < 7936; ++i)
        append_fmt(out, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                   i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3], q[i].y[3],
                   q[i].c[0] & 0xFFFFFF, q[i].c[1] & 0xFFFFFF, q[i].c[2] & 0xFFFFFF, q[i].c[3] & 0xFFFFFF);
    out += "]}";
    debug_server_send_line(out);
}

void cmd_vram_peek(const Request& r) {
    const int x = req_int(r.body, "x", 0), y = req_int(r.body, "y", 0);
    // Only the size is clamped. The origin may lie outside VRAM, which the loop below handles.
    const int w = std::clamp(req_int(r.body, "w", 8), 1, 128), h = std::clamp(req_int(r.body, "h", 1), 1, 128);
    std::string out;
    // Each word takes four hex digits, so the largest request, 128 by 128, reserves 65536 + 128
    // bytes.
    if (!reserve_reply(out, size_t(w) * size_t(h) * 4 + 128, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", r.id, x, y, w, h);
    // The counters are 64-bit so that an origin near the int limit plus the size cannot overflow.
    for (int64_t yy = y; yy < int64_t(y) + h; ++yy)
        for (int64_t xx = x; xx < int64_t(x) + w; ++xx) {
            // Words outside VRAM read as 0 instead of wrapping round, which keeps the hex at
            // exactly w * h words. With x = 1020 and w = 8, a row inside VRAM gives four real
            // words and four zeros.
            const bool in = xx >= 0 && xx < 1024 && yy >= 0 && yy < 512;
            const uint16_t p = in ? gpu_vram_peek(uint32_t(xx), uint32_t(yy)) : 0;
            // The high byte goes first, so each group of four digits reads as the word's value.
            append_hex(out, uint8_t(p >> 8));
            append_hex(out, uint8_t(p));
        }
    out += "\"}";
    debug_server_send_line(out);
}

void cmd_gr_record_start(const Request& r) {
    const std::string path = req_str(r.body, "path", "", 1023);
    if (path.empty()) return reply_error(r.id, "path required");
    std::string full;
    const char* why = nullptr;
    // The path has to be accepted here before the recorder is given the full name; a refusal
    // passes its reason on to the caller.
    if (!debug_server_output_claim(path.c_str(), &full, &why)) return reply_error(r.id, why);
    // The recorder creates the file exclusively; a stream cannot be renamed
    // into place, so an interrupted recording leaves what was written.
    if (!gr_record_start(full.c_str()))
        return reply_error(r.id, "capture requires software rendering without wide surfaces and a new writable path");
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true}");
}

void cmd_gr_record_stop(const Request& r) {
    uint64_t counts[34];
    // The counts are copied while the recording is still open, so the reply does not rely on them
    // outliving gr_record_stop. If the stop fails they are discarded.
    for (int op = 0; op < 34; ++op) counts[op] = gr_record_count(op);
    if (!gr_record_stop()) return reply_error(r.id, "no recording open, or a write failed");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"ops\":[", r.id);
    // The size limit is not reached in practice: 34 counts of at most 20 digits, each with a
    // comma, come to 714 bytes.
    for (int op = 0; op < 34 && out.size() < 2016; ++op)
        append_fmt(out, "%s%llu", op ? "," : "", (unsigned long long)counts[op]);
    out += "]}";
    debug_server_send_line(out);
}

// The GL renderer's present ring (empty without a GL context).
void cmd_gl_present_ring(const Request& r) {
    const int n = std::clamp(req_int(r.body, "n", 200), 1, 4096);
    const uint64_t total = gl_renderer_pres_total();
    // Room for 112 bytes an event plus 96 for the header: the default 200 events reserve 22496
    // bytes.
    const size_t cap = size_t(n) * 112 + 96;
    std::string out;
    if (!reserve_reply(out, cap, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", r.id, (unsigned long long)total,
               unsigned(psx_host_mono_ms()));
    bool first = true;
    // The comparison keeps the unsigned subtraction from wrapping when fewer than n events exist:
    // with 50 events and n = 200 the walk starts at 0.
    for (uint64_t seq = total > uint64_t(n) ? total - n : 0; seq < total && out.size() + 64 < size_t(n) * 112; ++seq) {
        PresEvent e{};
        // An event that cannot be fetched is skipped, which is why the commas follow a flag and
        // not the sequence number.
        if (!gl_renderer_pres_get(seq, &e)) continue;
        append_fmt(out, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                   first ? "" : ",", (unsigned long long)seq, e.frame, gl_renderer_pres_kind_name(e.kind), e.ms,
                   e.src[0], e.src[1], e.src[2], e.src[3], e.dst[0], e.dst[1], e.dst[2], e.dst[3], e.probe_rgb[0],
                   e.probe_rgb[1], e.probe_rgb[2], e.gl_error, e.src_rgb[0], e.src_rgb[1], e.src_rgb[2], e.src_probed);
        first = false;
    }
    out += "]}";
    debug_server_send_line(out);
}

// The GL renderer's VRAM-coherence log (empty without a GL context).
void cmd_gl_coh_ring(const Request& r) {
    const int n = std::clamp(req_int(r.body, "n", 200), 1, 8192);
    const int frame_min = req_int(r.body, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    const size_t cap = size_t(n + 1) * 64;
    std::string out;
    if (!reserve_reply(out, cap, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", r.id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = total > uint64_t(n) ? total - n : 0; seq < total && out.size() + 128 < cap; ++seq) {
        CohEvent e{};
        if (!gl_renderer_coh_get(seq, &e)) continue;
        // The frame filter works inside the newest n events, so it can return fewer than n even if
        // older events would match. A negative or missing frame_min turns it off.
        if (frame_min >= 0 && e.frame < uint32_t(frame_min)) continue;
        append_fmt(out, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)seq, e.frame,
                   gl_renderer_coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
        first = false;
    }
    out += "]}";
    debug_server_send_line(out);
}

// The presented-image ring: asking for it is what makes the present stage
// start keeping thumbnails.

void cmd_present_image_ring_stats(const Request& r) {
    present_image_ring_want();
    uint32_t lo = 0, hi = 0, seq_lo = 0, seq_hi = 0;
    int count = 0;
    // The ring is described by two spans, frame numbers and sequence numbers;
    // present_image_ring_get accepts either as its key.
    present_image_ring_span(&lo, &hi, &count);
    present_image_ring_sequence_span(&seq_lo, &seq_hi);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
               "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
               r.id, lo, hi, count, seq_lo, seq_hi, present_image_ring_frozen(), kPresentImageRingSlots,
               kPresentImageRingHeight);
    debug_server_send_line(out);
}

void cmd_present_image_ring_get(const Request& r) {
    present_image_ring_want();
    const int64_t frame = req_i64(r.body, "frame", -1), sequence = req_i64(r.body, "sequence", -1);
    const std::string path = req_str(r.body, "path", "", 512);
    // One key is enough. If both are given, the sequence number wins below.
    if ((frame < 0 && sequence < 0) || path.empty()) return reply_error(r.id, "need frame or sequence and path");
    const char* why = nullptr;
    // The path is checked before the image is fetched and encoded, so a refused name costs no
    // work. The file itself is created further down.
    if (!debug_server_output_resolve(path.c_str(), nullptr, &why)) return reply_error(r.id, why);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    // Starts as the requested frame. The lookup by sequence is handed its address, so the reply
    // can name the frame that image belongs to.
    uint32_t found = uint32_t(frame);
    const int held = sequence >= 0 ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &rgb, &w, &h, &found)
                                   : present_image_ring_get_rgb(uint32_t(frame), &rgb, &w, &h);
    if (!held) return reply_error(r.id, "image not in presented-image ring");
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb, w, h);
    // The pixel buffer belongs to this function once the lookup succeeds. Freeing it right after
    // encoding covers both the error return and the normal one.
    std::free(rgb);
    if (png.empty() || !debug_server_output_create(path.c_str(), png.data(), png.size(), &why))
        return reply_error(r.id, "png write failed");
    std::string out;
    // The sequence member is -1 when the image was asked for by frame.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", r.id, found,
               sequence >= 0 ? int(sequence) : -1, w, h);
    debug_server_send_line(out);
}

// ---- display ring ------------------------------------------------------------

bool display_on(const GpuDisplayInfo& i) { return !i.disabled && i.width > 0 && i.height > 0; }

void cmd_display_ring_stats(const Request& r) {
    int valid = 0;
    // The valid count is what tells an empty ring from one holding frame 0, since the span is 0 to
    // 0 in both cases.
    for (const DisplaySlot& s : s_ring.slot) valid += s.valid ? 1 : 0;
    uint32_t lo = 0, hi = 0;
    display_ring_span(&lo, &hi);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
               r.id, kRingSlots, valid, lo, hi);
    debug_server_send_line(out);
}

// The slot of a request's frame and its output path; null once refused.
const DisplaySlot* ring_request(const Request& r, int64_t* frame, std::string* path) {
    *frame = req_i64(r.body, "frame", -1);
    // The comma operator sends the error and then yields null, so a caller that gets null has
    // already been answered and must just return.
    if (*frame < 0) return reply_error(r.id, "missing frame"), nullptr;
    *path = req_str(r.body, "path", "", 512);
    if (path->empty()) return reply_error(r.id, "missing path"), nullptr;
    // Until the first recording allocates the block, the slots' pixel pointers are null.
    if (!s_ring.block) return reply_error(r.id, "display ring not started"), nullptr;
    // Frames 64 apart share a slot: 66, 130 and 194 all map to slot 2. The stored number therefore
    // has to match too, or a newer frame would be returned for an old one.
    const DisplaySlot& s = s_ring.slot[*frame & (kRingSlots - 1)];
    if (!s.valid || s.frame != uint32_t(*frame)) return reply_error(r.id, "frame not in display ring"), nullptr;
    const char* why = nullptr;
    if (!debug_server_output_resolve(path->c_str(), nullptr, &why)) return reply_error(r.id, why), nullptr;
    return &s;
}

void cmd_display_ring_get(const Request& r) {
    int64_t frame = 0;
    std::string path;
    const DisplaySlot* s = ring_request(r, &frame, &path);
    if (!s) return;
    // The picture is cropped, not scaled, to 640 by 512, which bounds the buffer at 983040 bytes.
    const int w = std::min(s->info.width, 640), h = std::min(s->info.height, 512);
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "alloc failed"); }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // Pixels are decoded from the slot's own VRAM copy with the settings saved beside it,
            // so later changes to the live display do not affect the picture.
            gpu_display_pixel_rgb_in(s->px, &s->info, x, y, &p[0], &p[1], &p[2]);
        }
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), w, h);
    if (png.empty()) return reply_error(r.id, "png encode failed");
    const char* why = nullptr;
    if (!debug_server_output_create(path.c_str(), png.data(), png.size(), &why)) return reply_error(r.id, why);
    std::string out;
    // The path goes through the JSON serialiser so that quotes and backslashes are escaped, and
    // the replace handler substitutes invalid UTF-8 instead of throwing.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"path\":%s,\"width\":%d,\"height\":%d,\"depth24\":%d}",
               r.id, (long long)frame, Json(path).dump(-1, ' ', false, Json::error_handler_t::replace).c_str(), w, h,
               s->info.depth24 ? 1 : 0);
    debug_server_send_line(out);
}

// Writes the saved VRAM as raw 16-bit words in the host's byte order, with no header: 524288
// words, whatever the display size was.
void cmd_display_ring_aux(const Request& r) {
    int64_t frame = 0;
    std::string path;
    const DisplaySlot* s = ring_request(r, &frame, &path);
    if (!s) return;
    const char* why = nullptr;
    if (!debug_server_output_create(path.c_str(), s->px, kVramBytes, &why)) return reply_error(r.id, why);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"path\":%s,\"vram_words\":%u}", r.id, (long long)frame,
               Json(path).dump(-1, ' ', false, Json::error_handler_t::replace).c_str(), unsigned(kVramBytes / 2));
    debug_server_send_line(out);
}

}  // namespace

// Looks at every slot, since blanked frames leave gaps and the slot order is not the age order
// once the ring has wrapped. Both results are 0 when no slot is valid.
void display_ring_span(uint32_t* oldest, uint32_t* newest) {
    bool any = false;
    *oldest = *newest = 0;
    for (const DisplaySlot& s : s_ring.slot) {
        if (!s.valid) continue;
        *oldest = any ? std::min(*oldest, s.frame) : s.frame;
        *newest = any ? std::max(*newest, s.frame) : s.frame;
        any = true;
    }
}

// The null pair ends the table, so new commands go above it.
const Command kGpuCommands[] = {
    {"gpu_state", cmd_gpu_state},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"gpu_ring_stats", cmd_gpu_ring_stats},
    {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"capture_quads", cmd_capture_quads},
    {"get_quads", cmd_get_quads},
    {"vram_peek", cmd_vram_peek},
    {"gr_record_start", cmd_gr_record_start},
    {"gr_record_stop", cmd_gr_record_stop},
    {"gl_present_ring", cmd_gl_present_ring},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"present_image_ring_stats", cmd_present_image_ring_stats},
    {"present_image_ring_get", cmd_present_image_ring_get},
    {"display_ring_stats", cmd_display_ring_stats},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

using namespace debug_server_detail;

// Saves the current frame in its slot, replacing the one from 64 frames before.
void debug_server_record_display_frame() {
    DisplayRing& ring = s_ring;
    if (!g_server.mailbox) return;  // only while the server runs
    // The option is looked up once. Only the exact value "0" turns recording off; an unset option
    // or another value leaves it on.
    if (ring.mode < 0) {
        const char* v = psx_host_option("PSX_DISPLAY_RING");
        ring.mode = (v && std::strcmp(v, "0") == 0) ? 0 : 1;  // no render thread: automatic records
    }
    // While the capture mark is frozen nothing is written, so the frames already held stay
    // available.
    if (ring.mode == 0 || capture_mark_frozen()) return;
    // The 64 MiB are allocated at the first frame recorded, not at start-up. If that fails the
    // pointer stays null and the next frame tries again.
    if (!ring.block) {
        ring.block = static_cast<uint8_t*>(std::malloc(kVramBytes * kRingSlots));
        if (!ring.block) return;
        // All the slots get their share of the block at once, so a non-null block means each px is
        // usable.
        for (int i = 0; i < kRingSlots; ++i) ring.slot[i].px = reinterpret_cast<uint16_t*>(ring.block + kVramBytes * i);
    }
    DisplaySlot& s = ring.slot[s_frame_count & (kRingSlots - 1)];
    s.frame = uint32_t(s_frame_count);
    // Cleared before the checks below, because the slot already carries the new number while its
    // pixels are still the old frame's. A frame with the display off thus drops the older one and
    // is reported as not in the ring.
    s.valid = 0;
    gpu_get_display_info(&s.info);
    if (!display_on(s.info)) return;
    const uint16_t* vram = gpu_get_vram();
    if (!vram) return;
    std::memcpy(s.px, vram, kVramBytes);
    // Set only after the copy, so a valid slot has its number, settings and pixels from the same
    // frame.
    s.valid = 1;
    // The display origin is packed as y in the high half and x in the low half: x = 320, y = 240
    // gives 0x00F00140.
    gpu_timeline_note(GPU_TL_DISP_CAPTURE, 0, uint32_t(s.info.display_y) << 16 | uint32_t(s.info.display_x));
}
