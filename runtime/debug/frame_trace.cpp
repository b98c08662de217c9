// The frame trace ring and its exports. Storage for the largest capacity is
// reserved once; recording is a few stores into the open record.
#include "psx_frame_trace.h"
#include "psx_host_options.h"

#include "psx_attach.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kDefaultCapacity = 2048;

struct FrameTraceState {
    FrameTraceRecord ring[FRAME_TRACE_MAX_CAPACITY];
    FrameTraceRecord open;
    uint64_t opened, committed, missing;
    uint64_t highest_open_ms, last_published_ms;
    uint32_t capacity = kDefaultCapacity;
    int enabled, configured, have_open, have_published;
    FrameTraceClockOps clock;
};
FrameTraceState s_ft;

const char* const kStageNames[FRAME_TRACE_STAGES] = {
    "guest_sim",        "pair_total",    "eye_begin_l",  "eye_guest_l",   "eye_end_l",     "eye_restore_l",
    "eye_begin_r",      "eye_guest_r",   "eye_end_r",    "eye_restore_r", "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",       "xr_wait_image", "xr_copy",      "xr_release",    "xr_end_frame",  "pose_age",
    "hud_capture",      "hud_draw",      "hud_readback", "game_env",      "game_world",    "game_text",
    "game_traverse",    "game_icon",     "game_submit",  "game_laser",    "game_select",   "snapshot_extract",
    "snapshot_publish", "xr_locate",     "host_prep"};

const char* const kFlagNames[] = {"published", "stale", "shed",         "failed",          "xr_empty",
                                  "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};

void configure_once() {
    if (!s_ft.configured) psx_frame_trace_configure_from_env();
}

uint32_t add_sat(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

void copy_text(char (&dst)[24], const char* src) {
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = 0;
}

// snprintf into `out` while it has room; the length keeps counting past it.
struct Text {
    char* out;
    int size;
    int len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list a;
        va_start(a, fmt);
        const int room = out && len < size ? size - len : 0;
        const int n = std::vsnprintf(room ? out + len : nullptr, size_t(room), fmt, a);
        va_end(a);
        if (n > 0) len += n;
    }
};

// JSON escaping into a fixed buffer, cut before the first escape that would not fit.
const char* escape(const char* s, char* buf, size_t cap) {
    size_t n = 0;
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\' || c == '\n') {
            if (n + 2 >= cap) break;
            buf[n++] = '\\';
            buf[n++] = c == '\n' ? 'n' : char(c);
        } else if (c < 0x20) {
            if (n + 6 >= cap) break;
            n += size_t(std::snprintf(buf + n, cap - n, "\\u%04x", c));
        } else {
            if (n + 1 >= cap) break;
            buf[n++] = char(c);
        }
    }
    buf[n] = 0;
    return buf;
}

// The export's candidates: the newest n sequence numbers, oldest first.
template <typename F>
void for_each_selected(size_t max, F f) {
    uint64_t n = s_ft.committed < s_ft.capacity ? s_ft.committed : s_ft.capacity;
    if (max && max < n) n = max;
    for (uint64_t seq = s_ft.committed - n + 1; seq <= s_ft.committed && n; ++seq) {
        const FrameTraceRecord& r = s_ft.ring[(seq - 1) & (s_ft.capacity - 1)];
        if (r.seq == seq) f(r);
    }
}

}  // namespace

void psx_frame_trace_configure_from_env() {
    const char* on = psx_host_option("PSX_FRAME_TRACE");
    s_ft.enabled = on && *on && *on != '0';
    const char* cap = psx_host_option("PSX_FRAME_TRACE_CAP");
    if (cap && *cap) {
        const unsigned long long v = std::strtoull(cap, nullptr, 0);
        if (v >= 64) {
            uint32_t p = 1;
            while (p < v && p < FRAME_TRACE_MAX_CAPACITY) p <<= 1;
            s_ft.capacity = p;
        }
    }
    s_ft.configured = 1;
}

int psx_frame_trace_enabled() {
    configure_once();
    return s_ft.enabled;
}

bool psx_frame_trace_attach_clock(const FrameTraceClockOps* ops) {
    return psx_ops_attach(s_ft.clock, ops, "frame trace clock");
}

void psx_frame_trace_reset() {
    std::memset(s_ft.ring, 0, sizeof s_ft.ring);
    s_ft.open = FrameTraceRecord{};
    s_ft.opened = s_ft.committed = s_ft.missing = 0;
    s_ft.highest_open_ms = s_ft.last_published_ms = 0;
    s_ft.have_open = s_ft.have_published = 0;
}

int psx_frame_trace_open() {
    configure_once();
    if (!s_ft.enabled || s_ft.have_open) return 0;
    FrameTraceRecord& r = s_ft.open;
    r = FrameTraceRecord{};
    r.seq = ++s_ft.opened;
    r.eye_failed = -1;
    uint64_t now = s_ft.clock.now_ms ? s_ft.clock.now_ms() : 0;
    if (now < s_ft.highest_open_ms) now = s_ft.highest_open_ms;
    r.open_ms = s_ft.highest_open_ms = now;
    s_ft.have_open = 1;
    return 1;
}

void psx_frame_trace_add(int stage, uint32_t us) {
    if (!s_ft.have_open || stage < 0 || stage >= int(FRAME_TRACE_STAGES)) return;
    s_ft.open.stages_us[stage] = add_sat(s_ft.open.stages_us[stage], us);
}

int psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
    if (!s_ft.have_open) return 0;
    s_ft.open.guest_frame = guest_frame;
    s_ft.open.guest_cycle = guest_cycle;
    return 1;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed_count, uint32_t shed_ms) {
    if (!s_ft.have_open) return;
    FrameTraceRecord& r = s_ft.open;
    r.attempt = attempt;
    r.shed = shed_count;
    r.shed_ms = shed_ms;
    if (shed_count) r.flags |= FRAME_TRACE_SHED;
}

void psx_frame_trace_result(int published, uint64_t pair_id, int failed_eye, const char* reason) {
    if (!s_ft.have_open) return;
    FrameTraceRecord& r = s_ft.open;
    r.pair_id = pair_id;
    r.eye_failed = failed_eye < 0 ? -1 : failed_eye;
    if (published) {
        r.source = 1;
        r.flags |= FRAME_TRACE_PUBLISHED;
        return;
    }
    r.flags |= FRAME_TRACE_STALE;
    if (reason && *reason) {
        r.flags |= FRAME_TRACE_FAILED;
        copy_text(r.failure, reason);
    }
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t textured_prims) {
    if (!s_ft.have_open || eye < 0 || eye > 1) return;
    FrameTraceRecord& r = s_ft.open;
    (eye ? r.prims_r : r.prims_l) = prims;
    (eye ? r.tex_prims_r : r.tex_prims_l) = textured_prims;
    r.prims = prims;
    r.tex_prims = textured_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
    if (!s_ft.have_open || eye < 0 || eye > 1) return;
    (eye ? s_ft.open.cycles_r : s_ft.open.cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t texture_bytes, uint32_t vram_leaks) {
    if (!s_ft.have_open) return;
    s_ft.open.tex_bytes += texture_bytes;
    s_ft.open.vram_leaks = add_sat(s_ft.open.vram_leaks, vram_leaks);
}

int psx_frame_trace_flag(uint32_t bits) {
    if (!s_ft.have_open) return 0;
    s_ft.open.flags |= bits;
    return 1;
}

void psx_frame_trace_commit() {
    if (!s_ft.have_open) return;
    FrameTraceRecord& r = s_ft.open;
    bool any = false;
    for (uint32_t us : r.stages_us) any = any || us;
    if (!any && !(r.flags & FRAME_TRACE_SHED)) {
        ++s_ft.missing;
        r.flags |= FRAME_TRACE_NO_TELEMETRY;
    }
    if (r.flags & FRAME_TRACE_PUBLISHED) {
        s_ft.have_published = 1;
        r.pair_age_ms = 0;
        s_ft.last_published_ms = r.open_ms;
    } else if (s_ft.have_published) {
        r.pair_age_ms = r.open_ms - s_ft.last_published_ms;
    }
    s_ft.ring[(r.seq - 1) & (s_ft.capacity - 1)] = r;
    ++s_ft.committed;
    s_ft.have_open = 0;
}

uint32_t psx_frame_trace_capacity() {
    configure_once();
    return s_ft.capacity;
}
uint64_t psx_frame_trace_committed() { return s_ft.committed; }
uint64_t psx_frame_trace_missing() { return s_ft.missing; }
uint64_t psx_frame_trace_dropped() { return s_ft.committed > s_ft.capacity ? s_ft.committed - s_ft.capacity : 0; }

const char* psx_frame_trace_stage_name(int index) {
    return index >= 0 && index < int(FRAME_TRACE_STAGES) ? kStageNames[index] : "?";
}

const char* psx_frame_trace_flag_names(uint32_t flags, char* buffer, int size) {
    if (!buffer || size <= 0) return "";
    buffer[0] = 0;
    int len = 0;
    for (size_t i = 0; i < sizeof kFlagNames / sizeof *kFlagNames && len < size - 1; ++i) {
        if (!(flags & (1u << i))) continue;
        const int n = std::snprintf(buffer + len, size_t(size - len), "%s%s", len ? "|" : "", kFlagNames[i]);
        len = n < size - len ? len + n : size - 1;
    }
    return buffer;
}

int psx_frame_trace_to_json(char* out, int size, size_t max) {
    if (size < 0 || (out && size == 0)) return 0;
    if (out) out[0] = 0;
    Text t{out, size};
    // No session names a runtime or a target period in this build.
    t.put(
        "{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"\","
        "\"target_period_us\":0,\"records\":[",
        s_ft.enabled, s_ft.capacity, (unsigned long long)s_ft.committed, (unsigned long long)psx_frame_trace_dropped(),
        (unsigned long long)s_ft.missing);
    bool first = true;
    for_each_selected(max, [&](const FrameTraceRecord& r) {
        char failure[56], note[56];
        t.put(
            "%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
            "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
            "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
            "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
            "\"gpu_scene_us\":%u,\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,\"xr_display_delta_us\":%u,"
            "\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
            first ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.open_ms,
            (unsigned long long)r.guest_frame, (unsigned long long)r.guest_cycle, (unsigned long long)r.attempt,
            (unsigned long long)r.pair_id, (unsigned long long)r.pair_age_ms, unsigned(r.source), r.eye_failed, r.shed,
            r.shed_ms, r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r,
            r.vram_leaks, (unsigned long long)r.tex_bytes, r.flags, r.gpu_scene_us, r.gpu_present_us,
            r.gpu_sample_age_frames, r.xr_display_delta_us, unsigned(r.xr_submit_fresh),
            escape(r.failure, failure, sizeof failure), escape(r.note, note, sizeof note));
        for (uint32_t i = 0; i < FRAME_TRACE_STAGES; ++i)
            t.put("%s\"%s\":%u", i ? "," : "", psx_frame_trace_stage_name(int(i)), r.stages_us[i]);
        t.put("}}");
        first = false;
    });
    t.put("]}");
    return t.len;
}

int psx_frame_trace_to_chrome_json(char* out, int size, size_t max) {
    if (size < 0 || (out && size == 0)) return 0;
    if (out) out[0] = 0;
    Text t{out, size};
    t.put("{\"traceEvents\":[");
    bool first = true;
    for_each_selected(max, [&](const FrameTraceRecord& r) {
        char flags[96];
        psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
        uint64_t at = 0;
        for (uint32_t i = 0; i < FRAME_TRACE_STAGES; ++i) {
            const uint64_t d = r.stages_us[i];
            if (!d) continue;
            t.put(
                "%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
                "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                first ? "" : ",", psx_frame_trace_stage_name(int(i)), (unsigned long long)(r.open_ms * 1000 + at),
                (unsigned long long)d, (unsigned long long)r.seq, (unsigned long long)r.attempt,
                (unsigned long long)r.pair_id, flags);
            at += d;
            first = false;
        }
    });
    t.put("]}");
    return t.len;
}
