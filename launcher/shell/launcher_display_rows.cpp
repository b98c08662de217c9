// Which rows the Settings page's Display card shows for a game's offers, in
// their order, and the few operations only those rows use.
#include <cstdio>

#include "launcher_model.h"
#include "launcher_model_settings_ops.h"
#include "launcher_page_settings.h"

// True when none of these twelve offers is set, and for a null model. Offers such as vsync, run
// ahead, frame blend or the HD pack do not count here, because the short list has rows for them
// too.
bool launcher_display_short_form(const LauncherModel* m) {
    if (!m) return true;
    const MorvekLauncherCGameInfo& g = m->info;
    return !(g.offer_window_size || g.offer_renderer || g.offer_supersampling || g.offer_automatic_quality ||
             g.offer_antialiasing || g.offer_texture_filter || g.offer_screen_kind || g.offer_scanlines ||
             g.offer_fmv_filter || g.offer_frame_interp || g.offer_skip_fmv || g.offer_rewind);
}

// Writes at most capacity rows and returns how many were written; rows past capacity are dropped
// without a sign. The order of the add calls is the order on the page, so moving a call moves its
// row.
int launcher_display_rows(const LauncherModel* m, LauncherDisplayRow* out, int capacity) {
    if (!m || !out) return 0;
    using R = LauncherDisplayRow;
    const MorvekLauncherCGameInfo& g = m->info;
    int n = 0;
    auto add = [&](bool offered, R row) {
        if (offered && n < capacity) out[n++] = row;
    };
    // Either a label table with entries or a nonzero mask is enough for the aspect row.
    const bool aspect = (g.aspect_labels && g.aspect_count > 0) || g.aspect_mask != 0;
    const bool linear = !g.no_linear_filter_row;
    // The short list is complete in itself and returns early. It uses its own row kinds for vsync
    // and the HD pack (VsyncCheckbox, HdTexturePack), where the long list uses VsyncCombo and
    // HdTextures.
    if (launcher_display_short_form(m)) {
        add(true, R::WindowScale);
        add(true, R::RenderPipeline);
        add(true, R::Fullscreen);
        add(g.display_layout_count > 0, R::ScreenLayout);
        add(aspect, R::Aspect);
        add(g.offer_integer_scale, R::IntegerScale);
        add(g.offer_sharp_fractional, R::ScalingFilter);
        add(!g.offer_sharp_fractional && linear, R::LinearFilter);
        add(g.offer_affine_filter, R::AffineFilter);
        add(g.offer_frame_blend, R::FrameBlend);
        add(g.offer_run_ahead, R::RunAhead);
        add(g.offer_vsync, R::VsyncCheckbox);
        add(true, R::Shader);
        add(g.offer_hdpack, R::HdTexturePack);
        return n;
    }
    add(g.offer_window_size, R::WindowSize);
    // Exactly one of the two window rows appears in the long list.
    add(!g.offer_window_size, R::WindowScale);
    add(g.offer_integer_scale, R::IntegerScale);
    add(g.offer_renderer, R::Renderer);
    add(true, R::RenderPipeline);
    add(g.offer_automatic_quality, R::AutomaticQuality);
    // Internal resolution takes the place of supersampling, so the two rows never show together.
    const bool resolutions = launcher_model_internal_resolution_offered(m);
    add(resolutions, R::InternalResolution);
    add(!resolutions && g.offer_supersampling, R::Supersampling);
    add(true, R::Fullscreen);
    add(g.display_layout_count > 0, R::ScreenLayout);
    add(aspect, R::Aspect);
    // These three rows share one place, in falling priority: scaling filter, texture filter,
    // linear filter. A game offering both sharp fractional and texture filter gets only the
    // scaling filter row.
    add(g.offer_sharp_fractional, R::ScalingFilter);
    add(!g.offer_sharp_fractional && g.offer_texture_filter, R::TextureFilter);
    add(!g.offer_sharp_fractional && !g.offer_texture_filter && linear, R::LinearFilter);
    add(g.offer_frame_blend, R::FrameBlend);
    add(g.offer_antialiasing, R::Antialiasing);
    add(g.offer_fmv_filter, R::FmvFilter);
    add(g.offer_affine_filter, R::AffineFilter);
    add(true, R::Shader);
    add(g.offer_screen_kind, R::ScreenModel);
    add(g.offer_scanlines, R::Scanlines);
    // This row depends on a current setting as well as on an offer: where a renderer choice
    // exists, index 0 hides it. The list must therefore be built again after the renderer changes.
    add(g.offer_frame_interp && (!g.offer_renderer || m->settings.renderer_index != 0), R::FrameInterp);
    add(g.offer_vsync, R::VsyncCombo);
    add(g.offer_skip_fmv, R::SkipFmv);
    add(g.offer_rewind, R::Rewind);
    add(g.offer_run_ahead, R::RunAhead);
    add(g.offer_hdpack, R::HdTextures);
    return n;
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->info.offer_integer_scale) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->info.offer_hdpack) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

// A null path clears the folder, and a path longer than the field is cut to fit.
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
    if (!m || !m->info.offer_hdpack) return;
    std::snprintf(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, "%s", path ? path : "");
}

void launcher_model_cycle_texture_filter(LauncherModel* m) {
    if (!m) return;
    const MorvekLauncherCGameInfo& g = m->info;
    // Without a table of values the setting is a plain 0/1 switch.
    if (!(g.texture_filter_values && g.texture_filter_count > 0)) {
        m->settings.texture_filter = m->settings.texture_filter ? 0 : 1;
        return;
    }
    // A stored value the table lacks counts as the first entry. With values 0, 2, 5: a stored 2
    // gives 5, 5 wraps round to 0, and an unlisted 7 gives 2.
    int at = 0;
    for (int i = 0; i < g.texture_filter_count; ++i)
        if (g.texture_filter_values[i] == m->settings.texture_filter) at = i;
    m->settings.texture_filter = g.texture_filter_values[(at + 1) % g.texture_filter_count];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (!m) return "Off";
    const MorvekLauncherCGameInfo& g = m->info;
    if (g.texture_filter_labels && g.texture_filter_values)
        for (int i = 0; i < g.texture_filter_count; ++i)
            if (g.texture_filter_values[i] == m->settings.texture_filter && g.texture_filter_labels[i])
                return g.texture_filter_labels[i];
    // Reached when there are no tables, no value matches, or the matching label is null.
    return m->settings.texture_filter ? "On" : "Off";
}
