// What a frame costs the render thread: from its first record to the frame
// boundary record, the thread's time less what it spent idle (waiting for
// records) and in swaps, and with timer queries the GPU time of the same
// work. Query results are collected frames later, only when the driver has
// them: the render thread never waits for the GPU here. A frame in which the
// context went to the emulation thread (a hold) measures the hold, not the
// frame, so it is dropped. Only the totals leave the render thread.
#include <cstdlib>

#include "gl_present.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "psx_host_options.h"

GlRthFrameCost g_glrthf;

namespace {

GlRthFrameCost& F = g_glrthf;

// Timer queries unless the driver lacks them or PSX_DYNRES_GPU_TIMER turns
// them off ("0..."): then only CPU times count.
void probe_queries() {
    const char* env = psx_host_option("PSX_DYNRES_GPU_TIMER");
    const bool off = env && env[0] == '0';
    const bool have =
        g_glp.p_glGenQueries && g_glp.p_glBeginQuery && g_glp.p_glEndQuery && g_glp.p_glGetQueryObjectui64v;
    F.qok = have && !off ? 1 : 0;
    if (F.qok) g_glp.p_glGenQueries(8, F.q);
}

void add(std::atomic<uint64_t>& total, uint64_t v) { total.fetch_add(v, std::memory_order_relaxed); }

// A GPU-timed frame joins the renderer's frame-timing ring (frame_perf):
// its interval, the render thread's time as its wall time, its GPU time.
void note_timing(uint64_t interval_ns, uint64_t cpu_ns, uint64_t gpu_ns) {
    GlPresentState& p = g_glpres;
    GlFrameTiming& e = p.pf_ring[p.pf_ring_seq % kGlFrameRing];
    e.interval_ms = double(interval_ns) / 1e6;
    e.wall_ms = double(cpu_ns) / 1e6;
    e.scene_gpu_ms = double(gpu_ns) / 1e6;
    e.present_gpu_ms = 0;  // inside the frame's one query
    e.wide = 0;
    e.frame = F.count;
    ++p.pf_ring_seq;
}

// Finished slots, oldest first; stops at the first whose result is not there yet.
void collect() {
    while (F.tail != F.head) {
        const unsigned q = F.q[F.tail & 7];
        GLuint64 ready = 0, gpu = 0;
        g_glp.p_glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        g_glp.p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = F.slot_cpu[F.tail & 7];
        note_timing(F.slot_interval[F.tail & 7], cpu, gpu);
        add(F.cpu_ns, cpu);
        add(F.gpu_ns, gpu);
        add(F.gpu_frames, 1);
        add(F.cost_ns, cpu > gpu ? cpu : gpu);
        add(F.frames, 1);
        ++F.tail;
    }
}

void end_query() {
    if (!F.has_q) return;
    g_glp.p_glEndQuery(GL_TIME_ELAPSED);
    F.has_q = 0;
}

}  // namespace

void gl_rthf_open() {
    if (F.qok < 0) probe_queries();
    F.open = 1;
    F.taint = 0;
    F.t0 = rt_now_ns();
    ++F.count;
    F.idle0 = rt_render_idle_ns();
    F.swap0 = g_glswap.swap_ns.load();
    F.has_q = 0;
    // All eight in flight: the oldest has waited eight frames for an answer
    // (some drivers never give one for an empty frame) and makes room, so one
    // silent query cannot end the GPU timing for the rest of the run.
    if (F.qok == 1 && F.head - F.tail > 7) {
        ++F.tail;
        add(F.dropped, 1);
    }
    if (F.qok == 1) {
        // One elapsed-time query at a time: the present's scene timer gives way.
        if (g_glpres.pf_scene_open) {
            g_glp.p_glEndQuery(GL_TIME_ELAPSED);
            g_glpres.pf_scene_open = 0;
        }
        g_glp.p_glBeginQuery(GL_TIME_ELAPSED, F.q[F.head & 7]);
        F.has_q = 1;
    }
}

void gl_rthf_close() {
    if (!F.open) return;
    F.open = 0;
    if (F.taint) {
        // The query (if any) was ended at the hand-over; what it and the
        // uncollected ones measured is not this thread's frame alone.
        F.tail = F.head;
        F.prev_t0 = F.t0;
        add(F.dropped, 1);
        return;
    }
    const uint64_t now = rt_now_ns();
    const uint64_t idle = rt_render_idle_ns() - F.idle0, swap = g_glswap.swap_ns.load() - F.swap0;
    const uint64_t spent = now - F.t0;
    const uint64_t cpu = spent > idle + swap ? spent - idle - swap : 0;
    if (!F.has_q) {
        add(F.cpu_ns, cpu);
        add(F.cost_ns, cpu);
        add(F.frames, 1);
    } else {
        end_query();
        // Submitted, the frame's work gets its result in time even where no
        // swap follows (a hidden context); this does not wait for the GPU.
        if (g_glp.p_glFlush) g_glp.p_glFlush();
        F.slot_cpu[F.head & 7] = cpu;
        F.slot_interval[F.head & 7] = F.prev_t0 ? F.t0 - F.prev_t0 : 0;
        ++F.head;
    }
    F.prev_t0 = F.t0;
    if (F.qok == 1) collect();
}

void gl_rthf_disturbed() {
    if (!F.open) return;
    F.taint = 1;
    if (F.has_q) {
        end_query();
        ++F.head;
    }
}

void gl_rthf_reset() {
    F.open = F.taint = F.has_q = 0;
    F.prev_t0 = 0;
    F.tail = F.head;
}

void gl_rthf_release_queries() {
    if (F.qok == 1 && g_glp.p_glDeleteQueries) g_glp.p_glDeleteQueries(8, F.q);
    F.qok = -1;
    F.head = F.tail = 0;
    F.open = F.taint = F.has_q = 0;
}

bool gl_rthf_timing_frame() { return rt_on_render_thread() && F.has_q; }

int gl_renderer_render_thread_measure(int on) { return F.want.exchange(on != 0 ? 1 : 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    if (!out) return;
    out[0] = F.frames.load();
    out[1] = F.cost_ns.load();
    out[2] = F.cpu_ns.load();
    out[3] = F.gpu_ns.load();
    out[4] = F.gpu_frames.load();
    out[5] = F.dropped.load();
}

uint64_t gl_renderer_render_thread_backpressure_ns() {
    RtStats s{};
    rt_get_stats(&s);
    return s.backpressure_ns;
}
