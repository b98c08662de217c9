// Precision geometry and GTE commands: the correction switches and their
// statistics, the exact-NCLIP counters, the shadows kept for words and
// registers, the precision layer's rings and the GTE register file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_gte.h"
#include "psx_gte_precision.h"
#include "psx_pgxp.h"
#include "psx_ws_engine.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// The tolerance as the raw line writes it: a number, bare or in quotes.
// Exponents are not part of it (the scan stops at ';' and above).
bool read_tolerance(const char* line, float* out) {
    // The search runs over the raw request text, not the parsed body, and the quotes are part of
    // the pattern, so a longer key that merely contains the word does not match.
    const char* p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    // 11 is the length of the key with both its quotes. The loop below then passes over the colon,
    // blanks and an opening quote in whatever order they come.
    p += 11;
    while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
    // A value such as true or null ends here with false, so the caller leaves the tolerance as it
    // was.
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return false;
    char text[64];
    size_t n = 0;
    // A comma, a blank and a closing quote all sort below ';' and are copied too; strtod later
    // stops at them. For "tolerance":0.5,"culling":1 the copy is 0.5," and the value is 0.5. The
    // bound on n leaves one byte for the terminator.
    while (n + 1 < sizeof text && static_cast<unsigned char>(p[n]) > 0x1F && p[n] < ';') {
        text[n] = p[n];
        ++n;
    }
    text[n] = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // A lone '-' or '.' gets past the first-character test but holds no digits. strtod then
    // consumes nothing, and the output stays unwritten.
    if (end == text) return false;
    *out = float(v);
    return true;
}

// Applies the switches the request carries, then reads every value back, so the reply shows the
// state after the change. A request with none of the keys is a plain query. This is the opposite
// order to cmd_nclip_stats, which replies first.
void cmd_pgxp(const Request& r) {
    // -1 stands for a key that was not sent, so 0 can still mean "switch off". An explicit
    // negative number is treated the same as a missing key.
    const int geometry = req_int(r.body, "geometry", -1), texture = req_int(r.body, "texture", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // The texture setter runs here even if the request names only the geometry switch. It then
        // gets the texture state as read after the geometry call, so the order of these two lines
        // matters.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    // On/off options that share one rule: a missing or negative value leaves the option alone, and
    // anything else is reduced to 0 or 1 before the setter sees it. "cpu_mode":2 therefore sets 1.
    const struct {
        const char* key;
        int (*set)(int);
    } options[] = {{"cpu_mode", pgxp_set_cpu_mode},
                   {"position_fallback", pgxp_set_position_fallback},
                   {"preserve_projection", pgxp_set_preserve_projection},
                   {"culling", pgxp_set_culling}};
    for (const auto& o : options)
        if (const int v = req_int(r.body, o.key, -1); v >= 0) o.set(v != 0);
    // Left uninitialised on purpose of the next line: it is read only after read_tolerance has
    // returned true, and that happens only once it has been written.
    float tolerance;
    if (read_tolerance(r.line, &tolerance)) pgxp_set_tolerance(tolerance);
    // The GL renderer's depth testing of precise triangles (0 under software).
    uint64_t tris = 0, clears = 0, seams = 0, why[5] = {};
    // Read after the setters above, so the counters and limits belong to the same moment as the
    // switches in the reply. The zero initial values are what gets printed for anything the
    // renderer leaves unwritten.
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    gl_renderer_pgxp_depth_clear_reasons(why);
    float near_z = 0, bias = 0, seam_px = 0, threshold = 0;
    gl_renderer_pgxp_limits(&near_z, &bias, &seam_px, &threshold);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
               "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
               "\"seam\":%d,\"color_perspective\":%d,\"depth_near\":%.3f,\"depth_bias\":%.3f,\"seam_px\":%.3f,"
               "\"depth_threshold\":%.3f,"
               "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
               "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
               r.id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
               pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_active(),
               gl_renderer_get_pgxp_depth(), gl_renderer_get_pgxp_seam(), gl_renderer_get_pgxp_color_perspective(),
               double(near_z), double(bias), double(seam_px), double(threshold), ull(tris), ull(clears), ull(seams),
               ull(why[0]), ull(why[1]), ull(why[2]), ull(why[3]), ull(why[4]));
    debug_server_send_line(out);
}

// Read-only: gathers three separate sets of counters into one reply. "lookups" occurs at three
// levels with different sources: the geometry statistics at the top, s.lookups under "pgxp" and
// s.word_lookups under "word".
void cmd_geom_correction(const Request& r) {
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The slots follow the order of the "texcorr" keys: attempts, armed, no_correction, no_source,
    // no_depth. The call and the format string have to change together.
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PGXPStats s{};
    pgxp_get_stats(&s);
    std::string out;
    // The reply is built in three pieces that are valid JSON only once joined. This one ends in a
    // comma and leaves the outer object open for "pgxp".
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,"
               "\"geometry_vertex_hits\":%u,\"perspective_triangles\":%llu,\"texcorr\":{\"attempts\":%llu,"
               "\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,"
               "\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
               r.id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
               ull(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]), ull(tc[4]), lookups,
               unrecorded, ambiguous);
    append_fmt(out,
               "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
               "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,"
               "\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,"
               "\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
               "\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,"
               "\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,"
               "\"nclip_precise\":%llu,\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,",
               pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
               pgxp_preserve_projection(), pgxp_culling(), ull(s.lookups), ull(s.dataflow_hit), ull(s.fallback_hit),
               ull(s.native), ull(s.value_mismatch), ull(s.trunc_reject), ull(s.tolerance_reject), ull(s.depth_only),
               ull(s.w_valid), ull(s.produced), ull(s.swc2_stores), ull(s.ppp_produced), ull(s.ppp_window_fallback),
               ull(s.tri_precise), ull(s.tri_mixed), ull(s.tri_native), ull(s.rect_bypass), ull(s.rect_partial),
               ull(s.nclip_precise), ull(s.nclip_disagree), ull(s.nclip_corrected));
    // "word" is nested inside "pgxp", which the previous piece left open. The three closing braces
    // end "word", "pgxp" and the reply, in that order.
    append_fmt(out,
               "\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,"
               "\"no_z\":%llu}}}",
               ull(s.word_lookups), ull(s.word_hit), ull(s.word_untracked), ull(s.word_mismatch), ull(s.word_partial),
               ull(s.word_no_z));
    debug_server_send_line(out);
}

void cmd_pgxp_hook_stats(const Request& r) {
    PGXPHookStats h{};
    pgxp_get_hook_stats(&h);
    std::string out;
    // "active_only" is a constant in the reply and does not come from the counters.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"active_only\":true,\"alu\":%llu,\"load\":%llu,\"store\":%llu,\"cop2\":%llu,"
               "\"muldiv\":%llu,\"plain_batches\":%llu,\"plain_registers\":%llu,\"native_words_captured\":%llu,"
               "\"native_words_published\":%llu,\"native_sxy_imports\":%llu,\"native_clobbers\":%llu,"
               "\"native_gpr_imports\":%llu,\"operations\":%llu,\"operation_refusals\":%llu,"
               "\"operation_alu\":%llu,\"operation_loads\":%llu,\"operation_stores\":%llu}",
               r.id, ull(h.alu), ull(h.load), ull(h.store), ull(h.cop2), ull(h.muldiv), ull(h.plain_batches),
               ull(h.plain_registers), ull(h.native_words_captured), ull(h.native_words_published),
               ull(h.native_sxy_imports), ull(h.native_clobbers), ull(h.native_gpr_imports), ull(h.operations),
               ull(h.operation_refusals), ull(h.operation_alu), ull(h.operation_loads), ull(h.operation_stores));
    debug_server_send_line(out);
}

// The reply shows the state before this request's reset and switch.
void cmd_nclip_stats(const Request& r) {
    constexpr int kMax = 256;
    std::vector<GteNclipFuncStat> funcs(kMax);
    std::vector<GteNclipSiteStat> sites(kMax);
    // Both counts are clamped before use, so a negative or oversized return cannot make the loops
    // below index past the 256 elements of each vector.
    const int nf = std::clamp(gte_nclip_func_stats(funcs.data(), kMax), 0, kMax);
    const int ns = std::clamp(gte_nclip_site_stats(sites.data(), kMax), 0, kMax);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    std::string out;
    // 72 bytes cover the longest row: a comma, the brackets, a 12-character quoted address and
    // four numbers of up to 10 digits with their commas come to 59. With both lists full the
    // reservation is 512 * 72 + 256 = 37120 bytes.
    if (!reserve_reply(out, size_t(nf + ns) * 72 + 256, r.id, "alloc failed")) return;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
               "\"disagreements\":%llu,\"funcs\":[",
               r.id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), ull(hits), ull(fallbacks),
               ull(disagreements));
    for (int i = 0; i < nf; ++i) {
        const GteNclipFuncStat& f = funcs[size_t(i)];
        // Rows are bare arrays to keep the reply small, so position is the only label: key, calls,
        // disagreements, saturated, last frame. Clients depend on this order.
        append_fmt(out, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", f.key, f.calls, f.disagreements, f.saturated,
                   f.last_frame);
    }
    out += "],\"sites\":[";
    for (int i = 0; i < ns; ++i) {
        const GteNclipSiteStat& s = sites[size_t(i)];
        // Same shape as a function row, but the third and fourth places hold changed and fallbacks
        // here.
        append_fmt(out, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", s.site, s.calls, s.changed, s.fallbacks,
                   s.last_frame);
    }
    out += "]}";
    debug_server_send_line(out);
    // Runs after the send, so a client can read and clear the counters with one request. When
    // "exact" is sent as well, the reset comes before the switch.
    if (req_int(r.body, "reset", 0) != 0) gte_nclip_stats_reset();
    // The number is handed over as sent, not reduced to 0 or 1 as cmd_pgxp does with its options.
    if (const int exact = req_int(r.body, "exact", -1); exact >= 0) gte_nclip_exact_set_enabled(exact);
}

void cmd_gte_state(const Request& r) {
    if (!g_server.cpu) return reply_error(r.id, "no cpu");
    std::string out;
    // Commands are not counted: the key stays for clients that read it.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[", r.id);
    // Registers are printed as raw 32-bit words in index order, so the place in the array is the
    // register number.
    for (int i = 0; i < 32; ++i) append_fmt(out, "%s\"0x%08X\"", i ? "," : "", g_server.cpu->gte_ctrl[i]);
    out += "],\"gte_data\":[";
    for (int i = 0; i < 32; ++i) append_fmt(out, "%s\"0x%08X\"", i ? "," : "", g_server.cpu->gte_data[i]);
    out += "]}";
    debug_server_send_line(out);
}

// Reads a count and forces it into 1..hi. With hi 256, a request for 0 or -5 gives 1 and one for
// 500 gives 256. The result is never zero or negative, which collect relies on.
int clamp_count(const Request& r, const char* key, int fallback, int hi) {
    return std::clamp(req_int(r.body, key, fallback), 1, hi);
}

// The GTE keeps no debug rings: the replies carry the shape a client expects
// and no entries.
void cmd_gte_latch_dump(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}", r.id);
    debug_server_send_line(out);
}

void cmd_gte_frame_stats(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"emitted\":0,\"frames\":[]}", r.id);
    debug_server_send_line(out);
}

void cmd_gte_intpl_dump(const Request& r) {
    std::string out;
    // The offset is echoed back, with negative values raised to 0, although there are no entries
    // to skip.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":%d,\"entries\":[]}", r.id,
               std::max(0, req_int(r.body, "offset", 0)));
    debug_server_send_line(out);
}

void cmd_gte_ring_dump(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}", r.id);
    debug_server_send_line(out);
}

// Lists consecutive shadow slots from one of three spaces: words by address, "gpr" registers or
// "gte" registers, the last two by index.
void cmd_pgxp_shadow(const Request& r) {
    const std::string space = req_str(r.body, "space", "", 15);
    // Any other name, or none, selects 0, the word space, so an address query does not need
    // "space" at all.
    const int kind = space == "gpr" ? 1 : space == "gte" ? 2 : 0;
    uint32_t key = 0;
    if (kind == 0) req_addr(r.body, "addr", &key);
    else key = uint32_t(req_int(r.body, "index", 0));
    const int count = clamp_count(r, "count", 1, 256);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"slots\":[", r.id);
    // The key advances by 4 for word addresses and by 1 for registers: "addr" 0x80010000 with
    // "count" 3 reads ...00, ...04 and ...08. The size test comes before each row, so the text can
    // pass 28671 bytes by at most one row plus the closing brackets.
    for (int i = 0; i < count && out.size() <= 28671; ++i, key += kind == 0 ? 4 : 1) {
        int current = 0;
        uint32_t value = 0;
        uint16_t flags = 0, depth = 0;
        int32_t x = 0, y = 0;
        // The first slot that is refused ends the list. The rows already written are still sent,
        // and the reply remains "ok" even with no rows.
        if (!pgxp_debug_shadow(kind, key, &current, &value, &flags, &x, &y, &depth)) break;
        append_fmt(out,
                   "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                   "\"z\":%u}",
                   i ? "," : "", key, current, value, unsigned(flags), x, y, unsigned(depth));
    }
    out += "]}";
    debug_server_send_line(out);
}

// Newest-first walk over what the ring still holds, collecting up to
// `count` matches; the caller prints them oldest first.
template <typename Record, typename Match>
std::vector<const Record*> collect(const Record* ring, uint32_t capacity, uint64_t total, int count, Match match) {
    // Holds pointers into the ring, not copies, so the records must be printed before anything
    // overwrites them. Callers must pass a non-zero capacity and a positive count: a negative
    // count would turn into a huge size_t in the loop test.
    std::vector<const Record*> picked;
    // total counts every record ever written and can exceed the capacity; only the last capacity
    // records still exist.
    const uint64_t kept = std::min<uint64_t>(total, capacity);
    for (uint64_t k = 0; k < kept && picked.size() < size_t(count); ++k) {
        // With capacity 4 and total 6 the walk visits slots 1, 0, 3, 2, newest first, and the
        // final reverse returns them as 2, 3, 0, 1. A total of 0 never gets here, so total - 1
        // does not wrap.
        const Record* rec = &ring[(total - 1 - k) % capacity];
        if (match(*rec)) picked.push_back(rec);
    }
    std::reverse(picked.begin(), picked.end());
    return picked;
}

void cmd_pgxp_store_ring(const Request& r) {
    const PGXPStoreRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    // A missing ring is an error here, whereas the triangle and miss rings answer with an empty
    // list.
    if (capacity == 0 || !ring) return reply_error(r.id, "pgxp store ring not allocated (engine never armed)");
    // The defaults span the address space. The range is half open: addr_lo 0x1000 with addr_hi
    // 0x1010 covers 0x1000 up to 0x100F.
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    req_addr(r.body, "addr_lo", &lo);
    req_addr(r.body, "addr_hi", &hi);
    // The flag records that a pc was given, so that 0 remains a value one can filter on.
    const bool by_pc = req_addr(r.body, "pc", &pc);
    const int frame = req_int(r.body, "frame", -1);
    const auto picked =
        collect(ring, capacity, total, clamp_count(r, "count", 1024, 65536), [&](const PGXPStoreRecord& s) {
            // The filter runs during the walk, so "count" limits the matches and not the records
            // looked at. Older matches are still found behind many newer records that fail the
            // test.
            return (frame < 0 || s.frame == uint32_t(frame)) && s.address >= lo && s.address < hi &&
                   (!by_pc || s.pc == pc);
        });
    std::string out;
    if (!reserve_reply(out, picked.size() * 200 + 256, r.id, "oom")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", r.id, ull(total),
               int(picked.size()));
    for (size_t i = 0; i < picked.size(); ++i) {
        const PGXPStoreRecord& s = *picked[i];
        append_fmt(out,
                   "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                   "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                   i ? "," : "", ull(s.sequence), s.frame, s.pc, s.address, s.stored, unsigned(s.opcode),
                   unsigned(s.reg), unsigned(s.source_current), unsigned(s.source_flags), unsigned(s.entry_flags),
                   s.entry_x, s.entry_y);
    }
    out += "]}";
    debug_server_send_line(out);
}

// Whole screen pixels of a 16.16 position.
int32_t pixel(int32_t v) { return v >> 16; }

void cmd_pgxp_tri_ring(const Request& r) {
    const PGXPTriangleDetail* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &capacity);
    const int frame = req_int(r.body, "frame", -1), pass = req_int(r.body, "pass", -1);
    // The rectangle counts only if the raw line contains "x0"; the other three corners on their
    // own do not switch it on. Corners left out keep the widest default, and both ends are
    // inclusive.
    const bool rect = std::strstr(r.line, "\"x0\"") != nullptr;
    const int x0 = req_int(r.body, "x0", -2048), y0 = req_int(r.body, "y0", -2048);
    const int x1 = req_int(r.body, "x1", 2047), y1 = req_int(r.body, "y1", 2047);
    std::vector<const PGXPTriangleDetail*> picked;
    // Without a ring the list stays empty and the reply is still "ok". The test also keeps a zero
    // capacity away from the modulo in collect.
    if (ring && capacity)
        picked = collect(ring, capacity, total, clamp_count(r, "count", 4096, 16384), [&](const PGXPTriangleDetail& t) {
            if (frame >= 0 && t.frame != uint32_t(frame)) return false;
            if (pass >= 0 && t.checkpoint != uint8_t(pass)) return false;
            if (!rect) return true;
            // One vertex inside the rectangle is enough. The test looks at vertices only, so a
            // large triangle that covers the rectangle with all its corners outside is not listed.
            for (int v = 0; v < 3; ++v) {
                const int x = pixel(t.x[v]), y = pixel(t.y[v]);
                if (x >= x0 && x <= x1 && y >= y0 && y <= y1) return true;
            }
            return false;
        });
    std::string out;
    if (!reserve_reply(out, picked.size() * 400 + 256, r.id, "oom")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", r.id, ull(total),
               int(picked.size()));
    for (size_t i = 0; i < picked.size(); ++i) {
        const PGXPTriangleDetail& t = *picked[i];
        append_fmt(out, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", i ? "," : "",
                   ull(t.sequence), t.frame, t.address, unsigned(t.command), unsigned(t.checkpoint));
        // Per vertex: where its position came from, the integer vertex word,
        // the pixel position, the 16.16 position, the depth and the vertex.
        for (int v = 0; v < 3; ++v) {
            // The shift rounds down, not towards zero: 10.5 (0x000A8000) gives 10 and -0.5 gives
            // -1.
            const int32_t px = pixel(t.x[v]), py = pixel(t.y[v]);
            // Rebuilt from the pixel position, with y in the high half and x in the low half. The
            // 16-bit casts stop a negative x from filling the upper half with sign bits: x -1 and
            // y 2 give 0x0002FFFF.
            const uint32_t word = uint32_t(uint16_t(py)) << 16 | uint16_t(px);
            append_fmt(out, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", unsigned(t.result[v]), word, px, py,
                       t.x[v], t.y[v], unsigned(t.depth[v]), unsigned(v));
        }
        out += "]}";
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_pgxp_miss_ring(const Request& r) {
    const PGXPMissRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    // Not clamped as in the other ring commands: zero or a negative count yields an empty list,
    // and the upper limit is whatever the ring still holds.
    const int count = req_int(r.body, "count", 256);
    std::vector<const PGXPMissRecord*> picked;
    if (ring && capacity && count > 0)
        picked = collect(ring, capacity, total, count, [](const PGXPMissRecord&) { return true; });
    // Indexed by the record's reason, 1 to 4. Slot 0 also serves for reasons above 4, so 2 prints
    // "mismatch" and 7 prints "?" without reading past the table.
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    std::string out;
    if (!reserve_reply(out, picked.size() * 160 + 256, r.id, "oom")) return;
    // Unlike the store and triangle replies, this one has no "count"; clients take the length of
    // "entries".
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", r.id, ull(total));
    for (size_t i = 0; i < picked.size(); ++i) {
        const PGXPMissRecord& m = *picked[i];
        append_fmt(out,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                   "\"live\":%u,\"reason\":\"%s\"}",
                   i ? "," : "", ull(m.sequence), m.address, m.expected, m.shadow_value, unsigned(m.flags),
                   unsigned(m.current), kReasons[m.reason <= 4 ? m.reason : 0]);
    }
    out += "]}";
    debug_server_send_line(out);
}

}  // namespace

// Pairs each command name with its handler. The handlers are local to this source file, so the
// table is how other code reaches them. The null pair marks the end, and new commands go before
// it.
const Command kPgxpCommands[] = {
    {"pgxp", cmd_pgxp},
    {"geom_correction", cmd_geom_correction},
    {"pgxp_hook_stats", cmd_pgxp_hook_stats},
    {"nclip_stats", cmd_nclip_stats},
    {"gte_state", cmd_gte_state},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"pgxp_shadow", cmd_pgxp_shadow},
    {"pgxp_store_ring", cmd_pgxp_store_ring},
    {"pgxp_tri_ring", cmd_pgxp_tri_ring},
    {"pgxp_miss_ring", cmd_pgxp_miss_ring},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
