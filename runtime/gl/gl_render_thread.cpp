// Starting and stopping the render thread, the frame boundary, the hold and
// the two CPU-side VRAM copies. While the render thread runs unheld it owns
// the GL context and works on the private copy; a hold brings the context
// and the public copy (updated from the private one) to the emulation thread
// until the next frame boundary, which copies the public copy back. The two
// copies are therefore equal at every hand-over and the renderer sees one
// continuous VRAM, exactly as without a render thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_draw.h"
#include "gl_present_thread.h"
#include "gl_render_thread.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"
#include "psx_debug.h"
#include "psx_hd_textures.h"
#include "sw_renderer.h"

GlRenderThread g_glrt;

namespace {

std::atomic<uint32_t> s_frame_published{0};

constexpr size_t kVramBytes = 1024 * 512 * sizeof(uint16_t);
constexpr uint64_t kRingBytes = 32ull << 20;
constexpr uint32_t kSiteStartFlat = 11740;

void bind_vram(uint16_t* vram) {
    g_gl.vram = vram;
    sw_renderer_rebind_vram(vram);
    gpu_hd_textures_bind_vram(vram);
}

void refresh_mirrors() {
    g_glrt.mirror_scale = g_gl.out_scale;
    int* a = g_glrt.mirror_area;
    sw_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
}

// The ring's context callback: whichever thread calls it takes or gives up
// the one GL context (releasing flushes it).
// While the present thread has the window, the render context binds beside it.
void rth_ctx(void*, int make_current) {
    if (!make_current && rt_on_render_thread()) gl_rthf_disturbed();
    if (make_current && g_glpt.on && g_gl.host->make_current_shared_window)
        g_gl.host->make_current_shared_window(g_gl.win, g_gl.ctx);
    else g_gl.host->make_current(g_gl.win, make_current ? g_gl.ctx : nullptr);
}

}  // namespace

uint32_t gl_frame_stamp() {
    return rt_on_render_thread() ? s_frame_published.load(std::memory_order_relaxed) : uint32_t(s_frame_count);
}

int gl_rth_eligible() {
    return g_gl.raster_ok && g_gl.ctx && !g_gl.cpu_auth_dual && !g_glcoh.depth24_skip_up && !g_glrt.upload_open &&
           !gpu_vram_upload_in_progress() && !gpu_display_is_depth24() && gr_backend() == GR_KIND_OPENGL;
}

void gl_rth_acquire(const char* name) {
    if (!g_gl.rth_on || rt_on_render_thread() || rt_held()) return;
    rt_acquire(name);
    std::memcpy(g_glrt.vram_pub, g_glrt.vram_priv, kVramBytes);
    bind_vram(g_glrt.vram_pub);
}

void gl_renderer_render_thread_sync(const char* name) { gl_rth_acquire(name); }

int gl_renderer_render_thread_active() { return g_gl.rth_on; }

// A process that ends without the orderly stop (an exit from deep inside a
// frame) still joins the thread before its statics go.
namespace {
void stop_at_exit() {
    if (!rt_on_render_thread()) gl_renderer_render_thread_stop();
}
}  // namespace

int gl_renderer_render_thread_start(int frames_ahead) {
    if (g_gl.rth_on) return 1;
    if (!g_gl.ctx || !g_gl.raster_ok || !g_gl.vram || !gl_rth_eligible()) return 0;
    auto* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!priv) return 0;
    gl_flat_flush(kSiteStartFlat);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    std::memcpy(priv, g_gl.vram, kVramBytes);
    refresh_mirrors();
    s_frame_published.store(uint32_t(s_frame_count), std::memory_order_relaxed);
    g_glrt.vram_pub = g_gl.vram;
    g_glrt.vram_priv = priv;
    g_glrt.refused_records = 0;
    g_glrt.sent_flat_bd = g_glrt.sent_bg_full = -1;
    g_glrt.presents = 0;
    g_glrt.presents_stale = 0;
    gl_rth_present_reset();
    gl_rthf_reset();
    if (g_gl.pf_on) g_glrthf.want = 1;  // the frame trace's timing comes from the render thread now
    bind_vram(priv);
    g_gl.rth_on = 1;
    RtConfig c{};
    c.ring_bytes = kRingBytes;
    c.max_frames_ahead = frames_ahead < 1 ? 1 : frames_ahead > 8 ? 8 : frames_ahead;
    c.run_record = gl_rth_exec;
    c.context = rth_ctx;
    gl_present_thread_begin();
    if (!rt_start(&c)) {
        gl_present_thread_end();
        g_gl.rth_on = 0;
        bind_vram(g_glrt.vram_pub);
        std::free(priv);
        g_glrt.vram_priv = nullptr;
        return 0;
    }
    gr_refresh_backend();
    static const bool registered = std::atexit(stop_at_exit) == 0;
    (void)registered;
    return 1;
}

void gl_renderer_render_thread_stop() {
    if (!g_gl.rth_on) return;
    const bool held = rt_held() != 0;
    RtStats s{};
    rt_get_stats(&s);
    rt_stop();
    gl_rthf_release_queries();
    gl_present_thread_end();
    // Not held: the private copy is the newer one.
    if (!held) std::memcpy(g_glrt.vram_pub, g_glrt.vram_priv, kVramBytes);
    bind_vram(g_glrt.vram_pub);
    g_gl.rth_on = 0;
    std::free(g_glrt.vram_priv);
    g_glrt.vram_priv = nullptr;
    g_glrt.upload_open = 0;
    gr_refresh_backend();
    std::printf("psxmorvek: render thread off (%llu records, %llu frames, %llu hand-overs, %llu run directly)\n",
                static_cast<unsigned long long>(s.records), static_cast<unsigned long long>(s.frames_produced),
                static_cast<unsigned long long>(s.acquires), static_cast<unsigned long long>(g_glrt.refused_records));
    std::fflush(stdout);
}

void gl_renderer_render_thread_frame_boundary() {
    if (!g_gl.rth_on) return;
    s_frame_published.store(uint32_t(s_frame_count), std::memory_order_relaxed);
    if (rt_held()) {
        if (gl_rth_eligible()) {
            std::memcpy(g_glrt.vram_priv, g_glrt.vram_pub, kVramBytes);
            bind_vram(g_glrt.vram_priv);
            refresh_mirrors();
            rt_release();
        }
    } else if (!gl_rth_eligible()) {
        gl_rth_acquire("ineligible");
    }
    // The render thread closes its measured frame here.
    if (!rt_held() && g_glrthf.want.load(std::memory_order_relaxed))
        if (void* p = rt_cmd_begin(RT_FRAME_COST, 0, sizeof(uint32_t))) {
            std::memset(p, 0, sizeof(uint32_t));
            rt_cmd_commit();
        }
    rt_frame_end();
}

// All or nothing: 0 (an empty text) when the members do not fit.
int gl_renderer_render_thread_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    RtStats s{};
    rt_get_stats(&s);
    RtAcquireEvent ev[16];
    const int n = gl_renderer_render_thread_active() ? rt_acquire_events(ev, 16) : 0;
    using ull = unsigned long long;
    int len = std::snprintf(
        buffer, size_t(size),
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"pending\":%d,\"frames_ahead\":%lld,\"publish_batch\":%llu,"
        "\"backpressure_events\":%llu,\"recent_acquires\":[",
        gl_renderer_render_thread_active(), s.held, s.max_frames, ull(s.records), ull(s.bytes), ull(s.frames_produced),
        ull(s.frames_consumed), ull(g_glrt.presents.load()), ull(g_glrt.presents_stale.load()), ull(s.acquires),
        ull(s.releases), ull(s.oversize), ull(s.backpressure_waits), double(s.backpressure_ns) / 1e6,
        ull(s.ring_full_waits), double(s.ring_full_ns) / 1e6, double(s.acquire_ns) / 1e6,
        double(s.render_busy_ns) / 1e6, double(rt_render_idle_ns()) / 1e6, ull(s.ring_high_water),
        rt_has_pending_records(), static_cast<long long>(rt_frames_ahead()), ull(rt_publish_batch()),
        ull(rt_backpressure_events()));
    for (int i = 0; i < n && len > 0 && len < size; ++i)
        len += std::snprintf(buffer + len, size_t(size - len), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                             i ? "," : "", ull(ev[i].frame), double(ev[i].wait_ns) / 1e3, ev[i].reason);
    if (len > 0 && len < size) len += std::snprintf(buffer + len, size_t(size - len), "],");
    if (len > 0 && len < size) len += gl_renderer_present_thread_json(buffer + len, size - len);
    if (len <= 0 || len >= size) {
        buffer[0] = 0;
        return 0;
    }
    return len;
}
