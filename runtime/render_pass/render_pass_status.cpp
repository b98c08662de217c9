// Whether a render pass of each kind may start now.
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_bus_hooks.h"
#include "psx_dma.h"
#include "psx_render_pass.h"
#include "render_pass_internal.h"

int render_pass_transaction_status(int kind) {
    if (render_pass_disabled()) return 3;
    // No netplay in this build: a local view (which needs it) waits for one.
    if (kind == PSX_RP_KIND_LOCAL_VIEW) return 4;
    if (g_ls_replay_active || g_ls_mode) return 4;
    if (gr_backend() != GR_KIND_OPENGL || !gl_renderer_ready()) return GL_PASS_NOT_OFFERED;
    if (const int backend = gl_renderer_pass_availability(kind)) return backend;
    if (render_pass_running() || g_psx_guest_time_frozen || psx_bus_in_exception() || dma_gpu_linked_list_active())
        return 6;
    return 0;
}

int psx_mod_render_pass_status() { return render_pass_transaction_status(PSX_RP_KIND_PASS); }
int psx_mod_render_stereo_status() {
    return render_stereo_busy() ? 6 : render_pass_transaction_status(PSX_RP_KIND_STEREO);
}
int psx_mod_render_local_view_status() { return render_pass_transaction_status(PSX_RP_KIND_LOCAL_VIEW); }
