// The model's operations on the output, picture, audio, timing, rewind and
// deadzone settings: cycles move to the next offered value and wrap, toggles
// flip, setters clamp, labels are texts. An operation whose offer the game
// does not make leaves the settings alone.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_model_settings_ops.h"

namespace {

// Callers that pass a count less one as hi first make sure that the count is above 0.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Any value other than 0 counts as on, so the result is 0 or 1 whatever was stored.
int32_t flip(int32_t v) { return v == 0 ? 1 : 0; }

const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
const char* const kAspectLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
// Entry 0 stands for the display's own refresh rate. The model's refresh_class says how many
// entries from the start are offered.
const int32_t kInterpFps[7] = {0, 90, 120, 144, 165, 240, 360};
const int32_t kRewindIntervals[5] = {1, 4, 8, 12, 15};  // the runtime snaps above 13 to 15

bool has_aspect_list(const LauncherModel* m) { return m->info.aspect_labels && m->info.aspect_count > 0; }

}  // namespace

// ---- window and output ----

void launcher_model_cycle_scale(LauncherModel* m) {
    // The scale belongs to the window, so it is left alone in either fullscreen mode.
    if (!m || m->settings.fullscreen != 0) return;
    const int32_t s = m->settings.window_scale + 1;
    // Goes from 1 up to 6 and back to 1. A stored value of 0 or less also lands on 1.
    m->settings.window_scale = s > 6 || s <= 0 ? 1 : s;
}

void launcher_model_set_scale(LauncherModel* m, int32_t s) {
    if (m && m->settings.fullscreen == 0) m->settings.window_scale = clampi(s, 1, 6);
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    // The text lives in a static buffer, so the next call overwrites it and a caller that keeps it
    // must copy it. The other number labels below work the same way.
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%dx", m->settings.window_scale > 0 ? m->settings.window_scale : 1);
    return buf;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    m->settings.linear_filter = flip(m->settings.linear_filter);
    // Linear and sharp fractional exclude each other. The sharp flag has to go, because the label
    // looks at it first and would otherwise still say "Sharp fractional".
    if (m->settings.linear_filter && m->info.offer_sharp_fractional) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->info.offer_sharp_fractional) return;
    MorvekLauncherCSettings& s = m->settings;
    // The two flags make one choice of three: Nearest, Linear, Sharp fractional, then Nearest
    // again. If both were stored as set, this step clears both.
    if (s.sharp_fractional) s.sharp_fractional = s.linear_filter = 0;
    else if (s.linear_filter) s.linear_filter = 0, s.sharp_fractional = 1;
    else s.linear_filter = 1;
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    return m->settings.sharp_fractional ? "Sharp fractional" : m->settings.linear_filter ? "Linear" : "Nearest";
}

// The single gate for the internal resolution functions: labels, values and a count must all be
// there. The others go through it or the count, which is 0 if anything is missing.
bool launcher_model_internal_resolution_offered(const LauncherModel* m) {
    if (!m) return false;
    const MorvekLauncherCGameInfo& g = m->info;
    return g.offer_supersampling && g.internal_resolution_labels && g.internal_resolution_values &&
           g.internal_resolution_count > 0;
}

int32_t launcher_model_internal_resolution_count(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->info.internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int32_t i) {
    // The count is 0 for a null model, so the test returns before m is used.
    if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
    const char* l = m->info.internal_resolution_labels[i];
    return l ? l : "";
}

int32_t launcher_model_internal_resolution_index(const LauncherModel* m) {
    // Settings hold the value, not the position. A stored value that the game does not list gives
    // -1, and the label is then empty.
    for (int32_t i = 0, n = launcher_model_internal_resolution_count(m); i < n; ++i)
        if (m->info.internal_resolution_values[i] == m->settings.internal_resolution) return i;
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int32_t i) {
    if (i >= 0 && i < launcher_model_internal_resolution_count(m))
        m->settings.internal_resolution = m->info.internal_resolution_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->info.internal_resolution_note : nullptr;
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->info.offer_affine_filter) m->settings.affine_filter = flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
    if (m && m->info.offer_frame_blend) m->settings.frame_blend = flip(m->settings.frame_blend);
}

int32_t launcher_model_cycle_fullscreen(LauncherModel* m) {
    int32_t& f = m->settings.fullscreen;
    // Goes 0, 1, 2 and back to 0. A negative value counts as 0, and one above 2 as 2.
    f = f < 0 ? 1 : f >= 2 ? 0 : f + 1;
    return f;
}

int32_t launcher_model_toggle_fullscreen(LauncherModel* m) {
    // Leaves either fullscreen mode for the window, but enters mode 1 only; mode 2 is reached by
    // cycling.
    m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
    return m->settings.fullscreen;
}

// ---- view mode and aspect ----

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m->info.offer_widescreen) m->settings.widescreen = flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m->info.offer_adaptive_view) m->settings.adaptive_view = flip(m->settings.adaptive_view);
}

// Kind 0 needs no bit in the mask. Bit value 2 offers 16:9 and bit value 4 offers 21:9, so a mask
// of 4 offers 21:9 without 16:9.
bool launcher_model_aspect_offered(const LauncherModel* m, int32_t kind) {
    if (kind == 0) return true;
    if (kind == 1) return (m->info.aspect_mask & 2) != 0;
    if (kind == 2) return (m->info.aspect_mask & 4) != 0;
    return false;
}

// Steps through the fixed views, then adaptive if offered, then back to the first. The views come
// from the game's own aspect list if there is one, else from the widescreen flag if the mask is 0,
// else from the mask.
void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    MorvekLauncherCSettings& s = m->settings;
    const bool adaptive = m->info.offer_adaptive_view != 0, wide = m->info.offer_widescreen != 0;
    if (has_aspect_list(m)) {
        // A stored adaptive flag counts only while the game offers that view.
        if (s.adaptive_view && adaptive) {
            s.adaptive_view = 0, s.aspect_index = 0;
            return;
        }
        // With 3 entries the index goes 0, 1, 2, then adaptive comes on with the index still at 2,
        // and the step after that resets both. Without adaptive it goes from 2 straight to 0.
        const int32_t next = s.aspect_index + 1;
        if (next >= 0 && next < m->info.aspect_count) s.aspect_index = next;
        else if (adaptive) s.adaptive_view = 1;
        else s.aspect_index = 0;
        return;
    }
    const int32_t mask = m->info.aspect_mask;
    if (mask == 0) {
        // With both views offered the order is Native, 16:9, Adaptive, Native. If the adaptive
        // flag was stored but is not offered, it stays as it is and the step works on widescreen
        // alone.
        if (s.adaptive_view) {
            if (adaptive) s.adaptive_view = 0, s.widescreen = 0;
            else s.widescreen = wide ? flip(s.widescreen) : 0;
        } else if (wide && s.widescreen == 0) {
            s.widescreen = 1;
        } else {
            s.widescreen = 0;
            if (adaptive) s.adaptive_view = 1;
        }
        return;
    }
    if (s.adaptive_view && adaptive) {
        s.adaptive_view = 0, s.aspect_index = 0;
        return;
    }
    int32_t i = std::max(0, s.aspect_index + 1);
    // Jumps over 16:9 if it is not offered. With a mask of 4, index 0 moves to 2 and the next
    // step, at 3, ends the fixed views.
    if (i == 1 && !(mask & 2)) i = 2;
    if (i == 1 || (i == 2 && (mask & 4))) {
        s.aspect_index = i;
        return;
    }
    if (adaptive) s.adaptive_view = 1;
    else s.aspect_index = 0;
}

// Tests in the same order as launcher_model_cycle_view_mode, so that the label names the view the
// cycle left; a change in one has to be made in the other.
const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    const MorvekLauncherCSettings& s = m->settings;
    if (m->info.offer_adaptive_view && s.adaptive_view) return "Adaptive";
    if (has_aspect_list(m)) {
        // An index outside the list shows the nearest entry, and the stored value is not
        // corrected.
        const char* l = m->info.aspect_labels[clampi(s.aspect_index, 0, m->info.aspect_count - 1)];
        return l ? l : "";
    }
    if (m->info.aspect_mask == 0) return s.widescreen ? "16:9 fixed" : "Native";
    return kAspectLabels[clampi(s.aspect_index, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    MorvekLauncherCSettings& s = m->settings;
    // While adaptive view is on in fullscreen, the fixed aspect is left alone.
    if (m->info.offer_adaptive_view && s.adaptive_view && s.fullscreen) return;
    if (has_aspect_list(m)) {
        const int32_t n = m->info.aspect_count;
        // A negative index counts as 0 and moves on to 1, or stays at 0 in a list of one. One past
        // the end counts as the last: with 3 entries, 7 becomes 2 and the step wraps to 0.
        s.aspect_index = s.aspect_index < 0 ? 1 % n : (std::min(s.aspect_index, n - 1) + 1) % n;
        return;
    }
    const int32_t mask = m->info.aspect_mask;
    if (mask == 0) return;
    // Takes the next offered aspect. With a mask of 4, index 0 skips 16:9 and lands on 2; with a
    // mask of 2, index 1 finds no 21:9 and returns to 0.
    const int32_t c = (clampi(s.aspect_index, 0, 2) + 1) % 3;
    if (c == 1) s.aspect_index = (mask & 2) ? 1 : (mask & 4) ? 2 : 0;
    else if (c == 2) s.aspect_index = (mask & 4) ? 2 : 0;
    else s.aspect_index = 0;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (has_aspect_list(m)) {
        const char* l = m->info.aspect_labels[clampi(m->settings.aspect_index, 0, m->info.aspect_count - 1)];
        return l ? l : "";
    }
    return kAspectLabels[clampi(m->settings.aspect_index, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->info.display_layout_labels || m->info.display_layout_count <= 0) return;
    const int32_t n = m->info.display_layout_count;
    int32_t& d = m->settings.display_layout;
    // Wraps at the end of the game's list, with a negative value taken as 0 and one that is too
    // high as the last entry.
    d = d < 0 ? 1 % n : (std::min(d, n - 1) + 1) % n;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->info.display_layout_labels || m->info.display_layout_count <= 0) return "Default";
    const char* l =
        m->info.display_layout_labels[clampi(m->settings.display_layout, 0, m->info.display_layout_count - 1)];
    return l ? l : "";
}

// ---- picture quality ----

int32_t launcher_model_cycle_supersampling(LauncherModel* m) {
    int32_t& s = m->settings.supersampling;
    // Goes 1, 2, 3, 4 and back to 1. A value of 0 or less moves to 2, because the label already
    // shows it as 1x.
    s = s <= 0 ? 2 : s >= 4 ? 1 : s + 1;
    return s;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char buf[8];
    const int32_t s = m->settings.supersampling;
    std::snprintf(buf, sizeof buf, "%dx", s > 1 ? std::min(s, 4) : 1);
    return buf;
}

int32_t launcher_model_cycle_aa(LauncherModel* m) {
    int32_t& a = m->settings.msaa;
    // Goes through 0, 2, 4 and 8. Any other stored value, which the label shows as "On", is
    // switched off by the next step.
    a = a == 0 ? 2 : a == 2 ? 4 : a == 4 ? 8 : 0;
    return a;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (m->settings.msaa) {
        case 0: return "Off";
        case 2: return "2x";
        case 4: return "4x";
        case 8: return "8x";
        default: return "On";
    }
}

void launcher_model_toggle_automatic_quality(LauncherModel* m) {
    if (m && m->info.offer_automatic_quality) m->settings.automatic_quality = flip(m->settings.automatic_quality);
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->info.offer_fmv_filter) return;
    int32_t& f = m->settings.fmv_filter;
    // Goes 1 to 4 and back to 1. A value outside that range also moves to 1, which fits the label:
    // it shows such a value as Bicubic, the last of the four.
    f = f >= 1 && f < 4 ? f + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    const int32_t f = m ? m->settings.fmv_filter : 4;
    return f == 1 ? "Nearest" : f == 2 ? "Bilinear" : f == 3 ? "Sharp" : "Bicubic";
}

// Must agree with the length of kScreenKindNames and with the upper limit in
// launcher_model_screen_kind_name when a kind is added.
int32_t launcher_model_screen_kind_count(const LauncherModel*) { return 4; }

const char* launcher_model_screen_kind_name(const LauncherModel*, int32_t i) {
    return kScreenKindNames[clampi(i, 0, 3)];
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    const int32_t n = launcher_model_screen_kind_count(m);
    int32_t& k = m->settings.screen_kind;
    k = k < 0 ? 1 % n : (std::min(k, n - 1) + 1) % n;
}

void launcher_model_set_screen_kind(LauncherModel* m, int32_t i) {
    if (m && m->info.offer_screen_kind) m->settings.screen_kind = clampi(i, 0, launcher_model_screen_kind_count(m) - 1);
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    return launcher_model_screen_kind_name(m, m->settings.screen_kind);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
    if (!m || !m->info.offer_scanlines) return;
    m->settings.scanlines = flip(m->settings.scanlines);
    // A strength of 0 is replaced by 50, so that switching scanlines on does not leave them at no
    // strength.
    if (m->settings.scanlines && m->settings.scanline_pct == 0) m->settings.scanline_pct = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int32_t p) {
    // The lowest strength is 1, since 0 stands for not set.
    if (m && m->info.offer_scanlines) m->settings.scanline_pct = clampi(p, 1, 100);
}

int32_t launcher_model_scanline_strength_pct(const LauncherModel* m) {
    if (!m) return 50;
    const int32_t p = m->settings.scanline_pct;
    // A stored strength outside 1 to 100 reads as 50 but is not rewritten.
    return p >= 1 && p <= 100 ? p : 50;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    if (!m) return;
    // Limited to the 7 entries of kInterpFps, so a higher refresh_class cannot lead past the
    // table. Below 2 there is no second rate to move to.
    const int32_t n = clampi(m->refresh_class, 0, 7);
    if (n < 2) return;
    int32_t i = 0;
    while (i < n && kInterpFps[i] != m->settings.interp_fps) ++i;
    // With 4 entries offered, 144 is the last and wraps to 0. A stored 240 lies outside those 4,
    // is not found, and moves to 90.
    m->settings.interp_fps = i == n ? kInterpFps[1] : kInterpFps[(i + 1) % n];
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char buf[16];
    if (m->settings.interp_fps == 0) return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", m->settings.interp_fps);
    return buf;
}

// ---- audio ----

int32_t launcher_model_cycle_freq(LauncherModel* m) {
    int32_t& r = m->settings.audio_rate;
    // Goes 32000, 44100, 48000, 32040 and back to 32000. Any other stored rate also lands on
    // 32000.
    r = r == 32000 ? 44100 : r == 44100 ? 48000 : r == 48000 ? 32040 : 32000;
    return r;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d Hz", m->settings.audio_rate);
    return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) { m->settings.spu_hq = flip(m->settings.spu_hq); }

// ---- timing, rewind ----

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->info.offer_vsync) return;
    // Mode 4 exists only where adaptive vsync is offered.
    const int32_t n = m->info.offer_adaptive_vsync ? 4 : 3;
    int32_t& v = m->settings.vsync;
    // Goes from 1 up to n and wraps to 1. A value out of range, such as a stored 4 with n at 3,
    // goes to 2, as if it had been 1.
    v = v < 1 || v > n ? 2 : v == n ? 1 : v + 1;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
    // Modes 3 and 4 also go to 2 on the first press; from there it alternates between 1 and 2.
    if (m && m->info.offer_vsync) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

// Names the first enabled mod feature that asks for vsync off, or returns null if there is none or
// the provider lacks either callback.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return nullptr;
    static char buf[128];
    for (int32_t i = 0, n = p->feature_count(p->user_data); i < n; ++i) {
        MorvekLauncherCModFeature f{};
        // A feature that cannot be read is skipped and does not end the search.
        if (!p->feature_get(p->user_data, i, &f) || !f.enabled || !f.vsync_off) continue;
        // Copied to the static buffer because f lives for one pass of the loop only. A feature
        // without a name is shown by its id.
        std::snprintf(buf, sizeof buf, "%s", f.name[0] ? f.name : f.id);
        return buf;
    }
    return nullptr;
}

int32_t launcher_model_toggle_skip_fmv(LauncherModel* m) { return m->settings.skip_fmv = flip(m->settings.skip_fmv); }

int32_t launcher_model_toggle_turbo_loads(LauncherModel* m) {
    return m->settings.turbo_loads = flip(m->settings.turbo_loads);
}

void launcher_model_set_run_ahead(LauncherModel* m, int32_t n) {
    // Limited to 0 through 4, with 0 as the lowest setting.
    if (m && m->info.offer_run_ahead) m->settings.run_ahead = clampi(n, 0, 4);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && m->info.offer_rewind) m->settings.rewind_enabled = flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (!m || !m->info.offer_rewind) return;
    int32_t& d = m->settings.rewind_depth;
    // Goes 50, 100, 150, 200 and back to 50. An unknown depth moves to 100, because the label
    // shows it as 50 and 100 is the step after that.
    d = d == 50 || d == 100 || d == 150 ? d + 50 : d == 200 ? 50 : 100;
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char buf[8];
    const int32_t d = m ? m->settings.rewind_depth : 50;
    std::snprintf(buf, sizeof buf, "%d", d == 50 || d == 100 || d == 150 || d == 200 ? d : 50);
    return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (!m || !m->info.offer_rewind) return;
    int32_t& v = m->settings.rewind_interval;
    const int32_t* at = std::find(kRewindIntervals, kRewindIntervals + 5, v);
    // Goes 1, 4, 8, 12, 15 and back to 1. A value not in the table, such as 5, becomes 15, which
    // is what the label already showed for it.
    v = at == kRewindIntervals + 5 ? 15 : kRewindIntervals[(at - kRewindIntervals + 1) % 5];
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char buf[8];
    const int32_t v = m ? m->settings.rewind_interval : 15;
    const bool known = std::find(kRewindIntervals, kRewindIntervals + 5, v) != kRewindIntervals + 5;
    std::snprintf(buf, sizeof buf, "%d", known ? v : 15);
    return buf;
}

// ---- deadzone, pages ----

int32_t launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    // Rounds down to a multiple of 5 before stepping: 12 gives 10 and then 15. From 50 the sum is
    // 55, which wraps to 0. The division has to run before the multiplication for this.
    int32_t d = clampi(m->settings.deadzone_pct[0], 0, 50) / 5 * 5 + 5;
    if (d > 50) d = 0;
    // The first entry is the one that is read, and both are written, so the two sticks' values
    // cannot drift apart here.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = d;
    // The players' own copies go back into the settings at commit.
    m->players[0].deadzone = m->players[1].deadzone = d;
    return d;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%d%%", clampi(m->settings.deadzone_pct[0], 0, 50));
    return buf;
}

void launcher_model_open_config(LauncherModel* m, int32_t player) {
    m->view = 2;
    // The player number is kept within 0 to 7.
    m->config_player = clampi(player, 0, 7);
}

const char* launcher_model_user_dir(const LauncherModel* m) { return m ? m->user_dir : ""; }

const char* launcher_model_record_replay_tooltip(const LauncherModel* m) {
    const char* t = m ? m->info.record_replay_tooltip : nullptr;
    // An empty text counts as none, so a caller has just null to test for.
    return t && *t ? t : nullptr;
}
