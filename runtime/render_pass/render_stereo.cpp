// Stereo pairs and local pairs: two eye passes from one guest moment. Both
// eyes must start from the same checkpoint (the same guest cycle and store
// count, and with verification the same state hash); the renderer keeps each
// eye's picture and the complete pair is published for the present. Stereo
// pairs dearer than their budget are shed in streaks (psx_stereo_shed.h);
// a shed pair only leaves the last one on screen, the guest never sees it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_renderer.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_frame_trace.h"
#include "psx_host_options.h"
#include "psx_irq_events.h"
#include "psx_memory.h"
#include "psx_host_time.h"
#include "psx_render_pass.h"
#include "psx_stereo_shed.h"
#include "psx_timers.h"
#include "render_pass_internal.h"

namespace {

// Draws two eye passes from one guest state and hands the pair to the renderer, to show at once or
// to park under a handle until it is committed or cancelled. The pair entry points go through
// render_pair, which wraps render_pair_body in a frame-trace record; the body checks the request,
// asks the shed policy, runs both eyes and then publishes or parks. These paths share s_rs: its
// busy flag shuts out nested pairs, and a parked pair blocks new ones until its handle is
// released. The capture entry only reads two pictures back, without trace, statistics or shedding.
constexpr uint64_t kFreshVblanks = 24;
constexpr uint64_t kCommitVblanks = 4;

// The one parked pair. A handle of 0 means the slot is empty, so clearing the struct frees it. The
// pair id and guest cycle are those of the drawing, and the commit publishes them unchanged.
struct Prepared {
    uint64_t handle, pair_id, guest_cycle;
    int32_t view[2][3];
    double cost_ms;
};

struct RenderStereoState {
    RenderStereoStats stats;
    int busy;
    Prepared prepared;
    uint32_t last_frames, last_w, last_h;
    int geometry_valid;
    double mod_budget_ms;
    double env_budget_ms = -1.0;  // PSX_STEREO_SHED_BUDGET_MS, read once (0 none)
    StereoShedPolicy shed;
    int shed_ready;
    uint64_t streak_sheds, streak_ms;  // of the streak in progress, for its end line
    uint64_t shed_attempt;  // the attempt last shed
    uint64_t trace_open_ms;  // the frame trace's previous record, for the time between pairs
    int trace_opened;
};
RenderStereoState s_rs;

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double env_budget() {
    // -1 marks the option as not read yet. The value is set to 0 before parsing, so a missing or
    // refused option also counts as read and is not looked up again.
    if (s_rs.env_budget_ms < 0) {
        s_rs.env_budget_ms = 0;
        const char* v = psx_host_option("PSX_STEREO_SHED_BUDGET_MS");
        char* end = nullptr;
        const double ms = v && *v ? std::strtod(v, &end) : 0.0;
        // The whole string has to be a number between 0 and 1000, both excluded: 12.5 is taken,
        // while 12.5ms stops strtod early and leaves no budget.
        if (end && *end == 0 && std::isfinite(ms) && ms > 0 && ms < 1000) s_rs.env_budget_ms = ms;
    }
    return s_rs.env_budget_ms;
}

StereoShedPolicy* shed_policy() {
    if (!s_rs.shed_ready) {
        stereo_shed_policy_init(&s_rs.shed);
        stereo_shed_policy_configure_from_env(&s_rs.shed);
        s_rs.shed_ready = 1;
    }
    return &s_rs.shed;
}

// Picks the budget by precedence: the host option, then the mod's value, then one taken from the
// guest clock; budget_source records which won. The PlayStation's CPU runs 33868.8 cycles a
// millisecond, so 2 frames of 564480 cycles last 33.3 ms and give about 26.7 ms. It runs again for
// each accepted request, so a new mod budget counts from the next pair.
void set_budget(uint32_t frames) {
    RenderStereoStats& st = s_rs.stats;
    if (env_budget() > 0) {
        st.budget_ms = env_budget(), st.budget_source = 2;
    } else if (s_rs.mod_budget_ms > 0) {
        st.budget_ms = s_rs.mod_budget_ms, st.budget_source = 1;
    } else {
        // 80 % of the guest time the pair stands for.
        st.budget_ms = double(frames) * double(g_psx_vblank_cycles) / 33868.8 * 0.8;
        st.budget_source = 0;
    }
    stereo_shed_policy_set_budget(shed_policy(), st.budget_ms);
}

// Stereo pairs that cost more than their budget are skipped in streaks.
bool shed_now() {
    RenderStereoStats& st = s_rs.stats;
    StereoShedPolicy* p = shed_policy();
    const uint64_t now = psx_host_mono_ms();
    const int shed = stereo_shed_policy_should_shed(p, now);
    st.shedding = uint32_t(p->shedding);
    if (!shed) {
        if (s_rs.streak_sheds)
            std::printf("psxmorvek: stereo shed streak ended after %llu skipped, %u ms\n",
                        (unsigned long long)s_rs.streak_sheds, unsigned(s_rs.streak_ms));
        s_rs.streak_sheds = 0;
        return false;
    }
    st.shed++;
    // Lets render_pair tell a shed attempt from a failed or refused one, since all of them return
    // 0 and a shed pair sets no failure text.
    s_rs.shed_attempt = st.attempts;
    psx_frame_trace_flag(FRAME_TRACE_STALE | FRAME_TRACE_SHED);
    st.stale_frames++;
    const int64_t ms = stereo_shed_policy_streak_ms(p, now);
    s_rs.streak_sheds++;
    // A negative age from the policy is stored as the largest 32-bit value, so the statistics show
    // it as the maximum and not as a short streak.
    s_rs.streak_ms = ms < 0 ? UINT32_MAX : uint64_t(ms);
    st.shed_streak = uint32_t(s_rs.streak_sheds);
    st.shed_streak_ms = uint32_t(s_rs.streak_ms);
    if (st.shed_streak > st.shed_streak_max) st.shed_streak_max = st.shed_streak;
    return true;
}

// Turns a request away before anything is drawn. Only the refused count and last_failure change;
// failed and the last_failed fields are kept for pairs that got as far as their eyes.
int refuse(const char* reason) {
    RenderStereoStats& st = s_rs.stats;
    st.refused++;
    st.last_failure = reason;
    return 0;
}

struct EyeCall {
    PsxStereoEyeDraw draw;
    void* user;
    int eye;
};

int stereo_eye_draw(CPUState* cpu, void* user, uint32_t) {
    const EyeCall& c = *static_cast<const EyeCall*>(user);
    return c.draw(cpu, c.user, c.eye);
}

// The pair's description kept with it in the renderer: the two eyes' view
// offsets (no view is moved in this build, so zeros).
struct PairDescription {
    int32_t view[2][3];
};
static_assert(sizeof(PairDescription) == 24, "the renderer keeps 24 bytes");

// 0 failed; else the pair id. `prepare` parks the pair instead of publishing.
uint64_t render_pair_body(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw, void* user,
                          bool local, bool prepare) {
    RenderStereoStats& st = s_rs.stats;
    // Counted before the checks, so refused and shed attempts use up ids too and the published
    // pair ids can have gaps.
    const uint64_t attempt = ++st.attempts;
    st.last_eye = -1;
    st.last_failure = nullptr;
    const uint32_t frames = request ? request->alpha_q16 : 0;
    // alpha_q16 carries the number of guest frames the pair stands for, 1 to 8. The rectangle has
    // to be non-empty and lie inside the 1024x512 VRAM: x 704 with w 320 just fits, x 705 does
    // not.
    if (!request || !eye_draw || !cpu || request->struct_size <= 15 || !request->w || !request->h || frames < 1 ||
        frames > 8 || request->x + request->w > 1024 || request->y + request->h > 512)
        return refuse("arguments");
    if (s_rs.busy || s_rs.prepared.handle) return refuse("busy");
    if (render_pass_transaction_status(local ? PSX_RP_KIND_LOCAL_PAIR : PSX_RP_KIND_STEREO)) return refuse("status");
    set_budget(frames);
    // Measured costs belong to one size and frame count, so a change of either resets the policy.
    // The first geometry of a session is not counted as a reset.
    if (!s_rs.geometry_valid || frames != s_rs.last_frames || request->w != s_rs.last_w || request->h != s_rs.last_h) {
        if (s_rs.geometry_valid) st.budget_resets++;
        stereo_shed_policy_reset(shed_policy());
        s_rs.last_frames = frames, s_rs.last_w = request->w, s_rs.last_h = request->h;
        s_rs.geometry_valid = 1;
    }

    if (!local && shed_now()) return 0;

    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t cycle0 = psx_cycle_count, stores0 = g_guest_store_count;
    gl_renderer_stereo_stage_reset();
    render_pass_pair_start();
    // From here until busy is cleared there is no early return: failures are noted in a string and
    // fall through, or later pairs would be refused as busy for good.
    s_rs.busy = 1;
    const char* failure = nullptr;
    for (int eye = 0; eye < 2 && !failure; ++eye) {
        st.last_eye = eye;
        // The second eye may keep the first one's checkpoint, which is right only while the guest
        // clock and store count stand where the pair began.
        if (psx_cycle_count != cycle0 || g_guest_store_count != stores0) {
            failure = "checkpoint_changed";
            break;
        }
        const PsxRenderPassRequest eye_req{16, 0, request->x, request->y, request->w, request->h};
        EyeCall call{eye_draw, user, eye};
        RenderPassStats before{};
        render_pass_get_stats(&before);
        render_pass_set_pair_eye(1);
        const int ok = render_transaction(cpu, &eye_req, stereo_eye_draw, &call, eye + (local ? 2 : 0));
        render_pass_set_pair_eye(0);
        st.eye_cycles[eye] = psx_cycle_count;
        st.eye_hashes[eye] = render_pass_last_checkpoint_hash();
        const int reused = render_pass_last_checkpoint_reused();
        if (reused > 0) st.checkpoint_reuses++;
        if (reused == 0) st.checkpoint_saves++, st.checkpoint_ram_bytes += g_psx_ram_size;
        if (!ok) {
            RenderPassStats after{};
            render_pass_get_stats(&after);
            failure = after.aborted != before.aborted ? "eye_abort" : "eye_refused_or_discarded";
        }
    }
    if (!failure && (st.eye_cycles[0] != st.eye_cycles[1] || st.eye_hashes[0] != st.eye_hashes[1]))
        failure = "eye_checkpoint_mismatch";
    PairDescription desc{};
    std::memcpy(desc.view, st.eye_view, sizeof desc.view);
    uint64_t result = 0;
    if (!failure && prepare) {
        const uint64_t handle = gl_renderer_stereo_stage_park();
        if (!handle) failure = "pair_prepare";
        else {
            // Parking leaves pairs, last_pair_id and the shed policy alone; the commit updates
            // them from the id, cycle and cost stored here.
            s_rs.prepared = Prepared{handle, attempt, cycle0, {}, ms_since(t0)};
            std::memcpy(s_rs.prepared.view, st.eye_view, sizeof s_rs.prepared.view);
            result = handle;
        }
    } else if (!failure) {
        const auto tp = std::chrono::steady_clock::now();
        const int published = gl_renderer_stereo_publish(attempt, cycle0, &desc);
        psx_frame_trace_add(FRAME_TRACE_SNAPSHOT_PUBLISH, std::max(1u, render_pass_trace_us(ms_since(tp))));
        if (!published) failure = "pair_publish";
        else {
            st.pairs++;
            st.last_pair_id = attempt;
            st.last_guest_cycle = cycle0;
            st.last_pair_ms = ms_since(t0);
            // A running mean that starts at the first pair and then moves a tenth of the way: from
            // 10 ms, a 20 ms pair gives 11 ms.
            st.avg_pair_ms = st.pairs == 1 ? st.last_pair_ms : st.avg_pair_ms * 0.9 + st.last_pair_ms * 0.1;
            const uint64_t now = psx_host_mono_ms();
            stereo_shed_policy_note_pair(shed_policy(), st.last_pair_ms, now, 1);
            st.shedding = uint32_t(s_rs.shed.shedding);
            st.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s_rs.shed, now);
            result = attempt;
        }
    }
    s_rs.busy = 0;
    psx_frame_trace_add(FRAME_TRACE_PAIR_TOTAL, render_pass_trace_us(ms_since(t0)));
    if (failure) {
        st.failed++;
        st.stale_frames++;
        st.last_failure = failure;
        st.last_failed_reason = failure;
        st.last_failed_attempt = attempt;
        st.last_failed_eye = st.last_eye;
        st.retained_pair_id = st.last_pair_id;
        return 0;
    }
    return result;
}

// One frame-trace record a pair attempt: opened before the attempt (with the
// time since the previous one as the guest's share), committed with its outcome.
uint64_t render_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw, void* user,
                     bool local, bool prepare) {
    if (!psx_frame_trace_open()) return render_pair_body(cpu, request, eye_draw, user, local, prepare);
    const uint64_t now = psx_host_mono_ms();
    // The gap is capped at 4294967 ms so the product stays within 32 bits (4294967000 us); a 16 ms
    // gap is recorded as 16000. The first record of a session has no predecessor and adds no guest
    // time.
    if (s_rs.trace_opened && now >= s_rs.trace_open_ms)
        psx_frame_trace_add(FRAME_TRACE_GUEST_SIM,
                            uint32_t(std::min<uint64_t>(now - s_rs.trace_open_ms, 4294967) * 1000));
    s_rs.trace_open_ms = now;
    s_rs.trace_opened = 1;
    psx_frame_trace_ids(g_vblank_raise_count, psx_cycle_count);
    const uint64_t id = render_pair_body(cpu, request, eye_draw, user, local, prepare);
    const RenderStereoStats& st = s_rs.stats;
    const bool shed = s_rs.shed_attempt == st.attempts;
    psx_frame_trace_attempt(st.attempts, shed ? uint32_t(s_rs.streak_sheds) : 0, shed ? uint32_t(s_rs.streak_ms) : 0);
    const bool published = id && !prepare;
    psx_frame_trace_result(published, published ? id : st.last_pair_id, id ? -1 : st.last_eye,
                           id ? nullptr : st.last_failure);
    psx_frame_trace_commit();
    return id;
}

}  // namespace

int render_stereo_busy() { return s_rs.busy; }

void render_stereo_reset_session() {
    // The option's value is kept over the wipe so it is not read again. The mod's budget, the shed
    // policy and the parked handle are cleared, so a handle from before the reset can no longer be
    // committed or cancelled.
    const double env = s_rs.env_budget_ms;
    gl_renderer_stereo_reset();
    s_rs = RenderStereoState{};
    s_rs.env_budget_ms = env;
    s_rs.stats.last_eye = -1;
}

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = s_rs.stats;
}

// The order test comes first because the subtraction is unsigned. With 1000 cycles a vblank and a
// stamp of 5000, 29000 is still fresh and 29001 is not.
int render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint64_t cycles_per_vblank) {
    return now >= stamp && now - stamp <= kFreshVblanks * cycles_per_vblank;
}

int psx_mod_render_stereo(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw, void* user) {
    return render_pair(cpu, request, eye_draw, user, false, false) != 0;
}

int psx_mod_render_local_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw,
                              void* user) {
    return render_pair(cpu, request, eye_draw, user, true, false) != 0;
}

uint64_t psx_mod_prepare_local_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw,
                                    void* user) {
    return render_pair(cpu, request, eye_draw, user, true, true);
}

int psx_mod_commit_prepared_local_pair(uint64_t handle) {
    Prepared& p = s_rs.prepared;
    // A wrong handle or a bad moment returns 0 and leaves the parked pair in place, so the commit
    // can be tried again. Past this line the slot is emptied whether or not the pair gets
    // published.
    if (!handle || handle != p.handle || s_rs.busy || g_psx_guest_time_frozen) return 0;
    const bool in_time =
        psx_cycle_count >= p.guest_cycle && psx_cycle_count - p.guest_cycle <= kCommitVblanks * g_psx_vblank_cycles;
    PairDescription desc{};
    std::memcpy(desc.view, p.view, sizeof desc.view);
    if (in_time && render_pass_transaction_status(PSX_RP_KIND_LOCAL_PAIR) == 0 &&
        gl_renderer_stereo_parked_publish(handle, p.pair_id, p.guest_cycle, &desc)) {
        RenderStereoStats& st = s_rs.stats;
        st.pairs++;
        st.last_pair_id = p.pair_id;
        st.last_guest_cycle = p.guest_cycle;
        stereo_shed_policy_note_pair(shed_policy(), p.cost_ms, psx_host_mono_ms(), 1);
        p = Prepared{};
        return 1;
    }
    gl_renderer_stereo_parked_cancel(handle);
    p = Prepared{};
    return 0;
}

void psx_mod_cancel_prepared_local_pair(uint64_t handle) {
    if (!handle || handle != s_rs.prepared.handle) return;
    gl_renderer_stereo_parked_cancel(handle);
    s_rs.prepared = Prepared{};
}

int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxRenderPassDraw draw,
                                     void* left_user, void* right_user, uint8_t* out, size_t out_size) {
    // The two pictures take 4 bytes a pixel each, hence 8 for each pixel of the request: 320x240
    // needs 614400 bytes.
    if (s_rs.busy || !cpu || !request || !draw || !out || request->struct_size <= 15 || !request->w || !request->h ||
        request->x + request->w > 1024 || request->y + request->h > 512 ||
        out_size < size_t(request->w) * request->h * 8 || render_pass_transaction_status(PSX_RP_KIND_STEREO))
        return 0;
    s_rs.busy = 1;
    gl_renderer_stereo_stage_reset();
    const PsxRenderPassRequest eye_req{16, 0, request->x, request->y, request->w, request->h};
    render_pass_set_pair_eye(1);
    int ok = render_transaction(cpu, &eye_req, draw, left_user, PSX_RP_MODE_LEFT);
    if (ok) ok = render_transaction(cpu, &eye_req, draw, right_user, PSX_RP_MODE_RIGHT);
    render_pass_set_pair_eye(0);
    if (ok) ok = gl_renderer_stereo_stage_readback_pair(request->w, request->h, out);
    gl_renderer_stereo_stage_reset();
    s_rs.busy = 0;
    return ok;
}

int psx_mod_set_stereo_presentation(int mode) {
    if (mode != 0 && mode != 1) return 0;
    return gl_renderer_stereo_set_presentation(mode);
}

int psx_mod_set_local_pair_presentation(int on) { return gl_renderer_local_pair_set_presentation(on ? 1 : 0); }
int psx_mod_set_local_pair_wide_presentation() { return gl_renderer_local_pair_set_presentation(2); }

double psx_mod_stereo_set_budget_ms(double ms) {
    // A value that is not finite or not between 0 and 1000, both excluded, clears the mod's
    // budget, and the return tells the caller what was kept. The host option still wins over it.
    s_rs.mod_budget_ms = std::isfinite(ms) && ms > 0 && ms < 1000 ? ms : 0.0;
    return s_rs.mod_budget_ms;
}
