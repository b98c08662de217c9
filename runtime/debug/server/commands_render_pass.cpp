// Render passes from the debug port: their statistics, the backend's refusal
// switch, and a pass run here and now (its draw is the request's GPU words
// and guest stores), whose kept image can be written as a PNG.
#include <cstring>
#include <string>
#include <vector>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_memory.h"
#include "psx_png.h"
#include "psx_render_pass.h"

namespace debug_server_detail {

namespace {

const char* const kDropped[6] = {"spu", "cd", "timer", "dma", "gpu", "other"};

Json failure_json(const RenderPassFailure& f) {
    if (!f.reason) return nullptr;
    return {{"reason", f.reason},           {"attempt", f.attempt},        {"plan_serial", f.plan_serial},
            {"guest_cycle", f.guest_cycle}, {"status", f.status},          {"alpha_q16", f.alpha_q16},
            {"struct_size", f.struct_size}, {"rect", {f.x, f.y, f.w, f.h}}};
}

Json stats_json() {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    Json dropped = Json::object();
    for (int i = 0; i < 6; ++i) dropped[kDropped[i]] = s.dropped[i];
    return {{"plans", 0},
            {"planned", 0},
            {"wanted", 0},
            {"refused", 0},
            {"pass_attempts", s.pass_attempts},
            {"argument_refused", s.argument_refused},
            {"status_refused", s.status_refused},
            {"begin_refused", s.begin_refused},
            {"checkpoint_refused", s.checkpoint_refused},
            {"last_failure", failure_json(s.last_failure)},
            {"passes", s.passes},
            {"local_views", s.local_views},
            {"local_attempts", s.local_attempts},
            {"aborted", s.aborted},
            {"discarded", s.discarded},
            {"watchdog", s.watchdog},
            {"vram_leaks", s.vram_leaks},
            {"device_reads", s.device_reads},
            {"last_device_read", hex32(s.last_device_read)},
            {"last_device_read_width", s.last_device_read_width},
            {"nesting_repairs", s.nesting_repairs},
            {"last_abort_detail", ""},
            {"verify_checks", s.verify_checks},
            {"verify_mismatch", s.verify_mismatch},
            {"spans", s.spans},
            {"span_failures", s.span_failures},
            {"dropped", dropped},
            {"last_pass_ms", s.last_pass_ms},
            {"avg_pass_ms", s.avg_pass_ms},
            {"avg_begin_ms", s.avg_begin_ms},
            {"avg_guest_ms", s.avg_guest_ms},
            {"avg_end_ms", s.avg_end_ms},
            {"avg_restore_ms", s.avg_restore_ms},
            {"guest_cycles_last", s.guest_cycles_last},
            {"disabled", s.disabled},
            {"journaled", gl_renderer_pass_journaled()},
            {"gl_leaks", gl_renderer_pass_leaks()},
            {"status", psx_mod_render_pass_status()},
            {"stereo_status", psx_mod_render_stereo_status()},
            {"local_status", psx_mod_render_local_view_status()}};
}

// {"cmd":"render_pass_stats"}
void cmd_render_pass_stats(const Request& r) { reply_ok(r.id, stats_json()); }

// {"cmd":"render_pass_refuse","on":N}: refuses render passes (the default)
// or accepts them again, with the availability statuses that follow.
void cmd_render_pass_refuse(const Request& r) {
    const int on = gl_renderer_pass_force_refuse(req_int(r.body, "on", 1));
    reply_ok(r.id,
             {{"on", on}, {"status", psx_mod_render_pass_status()}, {"stereo_status", psx_mod_render_stereo_status()}});
}

struct DebugDraw {
    const Json* body;
    int keep;
};

// The request's draw: a guest span [start, stop), guest stores ([address, value] words, through the
// processor's own store path and so the pass's memory policy), word reads
// of the listed addresses, then the words for GP0.
int debug_draw(CPUState* cpu, void* user, uint32_t) {
    const DebugDraw& d = *static_cast<const DebugDraw*>(user);
    const Json& body = *d.body;
    const Json span = body.value("span", Json::array());
    if (span.is_array() && span.size() == 2 && span[0].is_number_unsigned() && span[1].is_number_unsigned())
        psx_mod_run_guest_span(cpu, span[0].get<uint32_t>(), span[1].get<uint32_t>());
    if (body.contains("stores") && body["stores"].is_array())
        for (const Json& st : body["stores"])
            if (st.is_array() && st.size() == 2 && st[0].is_number_unsigned() && st[1].is_number_unsigned())
                cpu->write_word(st[0].get<uint32_t>(), st[1].get<uint32_t>());
    if (body.contains("reads") && body["reads"].is_array())
        for (const Json& a : body["reads"])
            if (a.is_number_unsigned()) (void)cpu->read_word(a.get<uint32_t>());
    if (body.contains("gp0") && body["gp0"].is_array())
        for (const Json& w : body["gp0"])
            if (w.is_number_unsigned()) cpu->write_word(0x1F801810u, w.get<uint32_t>());
    return d.keep;
}

uint64_t machine_hash(const CPUState* cpu) {
    gr_sync_cpu();
    return render_pass_state_hash(cpu);
}

struct PairDraw {
    const Json* eyes[2];
};

// A pair's eye draws: each eye its own body of the request's "eyes" (or the
// request itself).
int pair_eye_draw(CPUState* cpu, void* user, int eye) {
    const PairDraw& p = *static_cast<const PairDraw*>(user);
    DebugDraw d{p.eyes[eye & 1], 1};
    return debug_draw(cpu, &d, 0);
}

Json pair_json(int result) {
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    return {{"result", result},
            {"attempts", s.attempts},
            {"pairs", s.pairs},
            {"refused", s.refused},
            {"failed", s.failed},
            {"last_failure", s.last_failure ? s.last_failure : ""},
            {"published", {{"valid", d.valid}, {"width", d.eye_w}, {"height", d.eye_h}, {"mode", d.mode}}}};
}

// The "pair" form of render_pass_run: a stereo pair (1), a local pair (2) or
// a prepared local pair (3, its "handle" for a later "commit" or "cancel")
// over the rectangle; "budget_ms" is the mod's pair budget, "presentation"
// switches how published pairs are shown first, "present":1 shows the pair
// at once as the next present would.
void run_pair(const Request& r, CPUState* cpu, PsxRenderPassRequest req, int kind) {
    const Json eyes = r.body.value("eyes", Json::array());
    PairDraw draw{{&r.body, &r.body}};
    if (eyes.is_array() && eyes.size() == 2) draw = PairDraw{{&eyes[0], &eyes[1]}};
    req.alpha_q16 = uint32_t(req_int(r.body, "frames", 1));
    const int presentation = req_int(r.body, "presentation", -1);
    int switched = -1;
    if (presentation >= 0)
        switched = kind == 1           ? psx_mod_set_stereo_presentation(presentation)
                   : presentation == 2 ? psx_mod_set_local_pair_wide_presentation()
                                       : psx_mod_set_local_pair_presentation(presentation);
    if (r.body.contains("budget_ms") && r.body["budget_ms"].is_number())
        psx_mod_stereo_set_budget_ms(r.body["budget_ms"].get<double>());
    const uint64_t before = machine_hash(cpu);
    uint64_t handle = 0;
    int result = 0;
    if (kind == 1) result = psx_mod_render_stereo(cpu, &req, pair_eye_draw, &draw);
    else if (kind == 2) result = psx_mod_render_local_pair(cpu, &req, pair_eye_draw, &draw);
    else result = (handle = psx_mod_prepare_local_pair(cpu, &req, pair_eye_draw, &draw)) != 0;
    const uint64_t after = machine_hash(cpu);
    const int presented = result && req_int(r.body, "present", 0) ? gl_renderer_stereo_present_now() : 0;
    char b[17], a[17];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)before);
    std::snprintf(a, sizeof a, "%016llx", (unsigned long long)after);
    Json out = pair_json(result);
    out["state_before"] = b;
    out["state_after"] = a;
    out["presentation"] = switched;
    out["presented"] = presented;
    out["handle"] = handle;
    out["stats"] = stats_json();
    reply_ok(r.id, out);
}

// The "pair":4 form: both eyes drawn and read back at 1x without being
// published, written as one new PNG at "path" (left above right).
void capture_pair(const Request& r, CPUState* cpu, const PsxRenderPassRequest& req) {
    const std::string path = req_str(r.body, "path", "", 400);
    if (path.empty()) return reply_error(r.id, "missing path");
    const Json eyes = r.body.value("eyes", Json::array());
    DebugDraw eye[2] = {{&r.body, 1}, {&r.body, 1}};
    if (eyes.is_array() && eyes.size() == 2) eye[0].body = &eyes[0], eye[1].body = &eyes[1];
    std::vector<uint8_t> rgba(size_t(req.w) * req.h * 8);
    const uint64_t before = machine_hash(cpu);
    const int result =
        psx_mod_render_capture_rgba_pair(cpu, &req, debug_draw, &eye[0], &eye[1], rgba.data(), rgba.size());
    const uint64_t after = machine_hash(cpu);
    if (result) {
        std::vector<uint8_t> rgb(size_t(req.w) * req.h * 2 * 3);
        for (size_t i = 0; i < rgb.size() / 3; ++i) std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
        const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), req.w, req.h * 2);
        const char* why = nullptr;
        if (png.empty() || !debug_server_output_create(path.c_str(), png.data(), png.size(), &why))
            return reply_error(r.id, why ? why : "encode failed");
    }
    reply_ok(r.id, {{"result", result}, {"same", before == after}, {"w", req.w}, {"h", req.h * 2}});
}

// {"cmd":"render_pass_run","rect":[x,y,w,h],"gp0":[...],"stores":[[a,v],...],
//  "reads":[a,...],"span":[start,stop],"keep":1,"eye":0,"pair":0}: one eye pass at the current guest
// moment (with "pair" 1 or 2 a stereo or local pair, see run_pair); the reply
// has its result, the machine digest before and after and the statistics.
void cmd_render_pass_run(const Request& r) {
    CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return reply_error(r.id, "no guest");
    // A prepared local pair's handle: published now, or given up.
    if (r.body.contains("commit"))
        return reply_ok(r.id, pair_json(psx_mod_commit_prepared_local_pair(uint64_t(req_int(r.body, "commit", 0)))));
    if (r.body.contains("cancel")) {
        psx_mod_cancel_prepared_local_pair(uint64_t(req_int(r.body, "cancel", 0)));
        return reply_ok(r.id, pair_json(0));
    }
    const Json rect = r.body.value("rect", Json::array());
    if (!rect.is_array() || rect.size() != 4) return reply_error(r.id, "need rect [x, y, w, h]");
    PsxRenderPassRequest req{16, 0, 0, 0, 0, 0};
    uint16_t* fields[4] = {&req.x, &req.y, &req.w, &req.h};
    for (int i = 0; i < 4; ++i) {
        if (!rect[i].is_number_integer() || rect[i].get<int64_t>() < 0 || rect[i].get<int64_t>() > 1024)
            return reply_error(r.id, "rect values are 0..1024");
        *fields[i] = uint16_t(rect[i].get<int>());
    }
    const int pair = req_int(r.body, "pair", 0);
    if (pair >= 1 && pair <= 3) return run_pair(r, cpu, req, pair);
    if (pair == 4) return capture_pair(r, cpu, req);
    DebugDraw draw{&r.body, req_int(r.body, "keep", 1) != 0};
    const uint64_t before = machine_hash(cpu);
    const int result = render_transaction(cpu, &req, debug_draw, &draw, req_int(r.body, "eye", 0) & 1);
    const uint64_t after = machine_hash(cpu);
    char b[17], a[17];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)before);
    std::snprintf(a, sizeof a, "%016llx", (unsigned long long)after);
    int w = 0, h = 0;
    const int image = gl_renderer_pass_image(nullptr, 0, &w, &h);
    reply_ok(r.id, {{"result", result},
                    {"state_before", b},
                    {"state_after", a},
                    {"image", image ? Json{w, h} : Json(nullptr)},
                    {"stats", stats_json()}});
}

// {"cmd":"render_pass_dump","path":P}: the last kept pass image as a PNG, a
// new file in the output folder.
void cmd_render_pass_dump(const Request& r) {
    const std::string path = req_str(r.body, "path", "", 400);
    if (path.empty()) return reply_error(r.id, "missing path");
    int w = 0, h = 0;
    if (!gl_renderer_pass_image(nullptr, 0, &w, &h)) return reply_error(r.id, "no pass image");
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    if (!gl_renderer_pass_image(rgb.data(), rgb.size(), &w, &h)) return reply_error(r.id, "no pass image");
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), w, h);
    const char* why = nullptr;
    if (png.empty() || !debug_server_output_create(path.c_str(), png.data(), png.size(), &why))
        return reply_error(r.id, why ? why : "encode failed");
    reply_ok(r.id, {{"path", path}, {"w", w}, {"h", h}, {"count", 1}});
}

}  // namespace

const Command kRenderPassCommands[] = {
    {"render_pass_stats", cmd_render_pass_stats},
    {"render_pass_refuse", cmd_render_pass_refuse},
    {"render_pass_run", cmd_render_pass_run},
    {"render_pass_dump", cmd_render_pass_dump},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
