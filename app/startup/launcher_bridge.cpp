// The game-info filler for this PS1 build, its system profile, the card
// inspect hook, the BIOS verdict and the low-CPU warning.
#include "launcher_bridge.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bios_resolution.h"
#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_interp.h"
#include "psx_host_atomic_file.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "cards/card_drafts.h"
#include "psx_memcard.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_runtime.h"
#include "psx_player_settings_provider.h"
#include "psx_window_icon.h"
#include "regional_front.h"
#include "runtime_paths.h"
#include "start_refusal.h"
#include "startup_globals.h"

namespace fs = std::filesystem;

// The filler stores c_str() pointers into keybinds_ini and config_ini in the launcher's record, so
// reassigning either string afterwards leaves a filled record pointing at old storage. Fill the
// record again after changing them.
LauncherTitleFacts g_launcher_title;

namespace {

// Indexed by the launcher's renderer number: 0 is software and 1 is OpenGL, as the settings
// handoff also reads it. The filler sets renderer_count to 2, so the third label lies outside the
// offered range.
const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
// Row order is shared with pad_defaults, with the direct shortcut's index and with the pad
// bindings that the settings handoff reads back. Moving a row means moving it in all of them.
const char* const kAssistLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
const int32_t kKeyDefaults[4] = {0, 0, 0, 0};

// Storage behind pointers that the launcher's record carries. It has to outlive the functions that
// fill the record, which is why these texts are not locals.
struct BridgeTexts {
    int32_t pad_defaults[4] = {};
    std::string perf_title, perf_text, mods_note;
    uint32_t cpu_sum = 0;
};
BridgeTexts s_bridge;
// Holds only the pointer, so the registered table must stay alive as long as a launcher record may
// use it. It is null until something is registered.
MorvekLauncherCNetplayCallbacks* s_netplay_table = nullptr;

// Compares ASCII words without regard to case. A null on either side is unequal, even to another
// null. The loop stops at the shorter word's end, so the last comparison is true only when both
// ended together: "ps" against "ps1" compares the terminator with '1' and fails. The unsigned char
// casts are needed because tolower is undefined for negative values.
bool streq_ci(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    return *a == *b;
}

// Only the marker's existence is tested later, in fill_perf_warning; its text is for the player.
// Without a known settings path there is no marker and nothing is written. The size leaves out the
// string's terminator.
void perf_warning_dismiss() {
    const std::string marker = perf_warning_marker();
    if (marker.empty()) return;
    static const char kText[] = "The low-power CPU warning was dismissed. Delete this file to see it again.\n";
    morvek_atomic_file_store(marker.c_str(), kText, sizeof kText - 1);
}

}  // namespace

// Sets the console-wide baseline. The game-info filler calls this first and then overrides several
// of the same fields, among them offer_turbo_loads, offer_frame_interp and
// render_pipeline_hides_smooth_motion, so changing one of those here has no effect on a record
// that goes through the filler.
void launcher_profile_apply(MorvekLauncherCGameInfo* info) {
    if (!info) return;
    // This build's device word is fixed; the other consoles' rows are not carried.
    static const char kDevice[] = "psx";
    if (!streq_ci(kDevice, "psx") && !streq_ci(kDevice, "ps1") && !streq_ci(kDevice, "playstation")) return;
    info->system_name = "PLAYSTATION";
    info->system_id = "psx";
    info->media_noun = "Disc";
    info->pad_modes_shown = 1;
    info->pad_modes_changeable = 1;
    info->bios_selectable = 1;
    info->deadzone_steps = 1;
    info->offer_widescreen = 0;
    info->offer_fmv_filter = 0;
    info->offer_sound_switch = 0;
    info->offer_scanlines = 0;
    info->offer_turbo_loads = 1;
    info->no_linear_filter_row = 1;
    info->render_pipeline_hides_smooth_motion = 1;
    info->offer_rewind = 0;
    info->offer_vsync = 1;
    info->aspect_mask = 0;
    info->offer_window_size = 1;
    info->offer_renderer = 1;
    info->offer_antialiasing = info->offer_texture_filter = info->offer_screen_kind = 0;
    info->offer_frame_interp = 0;
}

// Applies the system profile, then lays this title's facts over it; the order matters because
// later assignments win. The title, subtitle and language label pointers are stored as given, so
// the caller must keep them alive while the record is in use.
void qz_fill_psx_launcher_game_info(MorvekLauncherCGameInfo* info, const char* title, const char* subtitle,
                                    int32_t players, bool fixed_mode, int32_t no_player_tabs, int32_t fixed_pad_mode,
                                    const char* const* language_labels, int32_t language_count, int32_t auto_join) {
    if (!info) return;
    const LauncherTitleFacts& t = g_launcher_title;
    launcher_profile_apply(info);
    info->offer_ps1_mouse = info->offer_guncon = info->offer_negcon = 1;
    info->memcard_slot_count = 2;
    info->offer_adaptive_vsync = 1;
    info->render_pipeline_hides_smooth_motion = 0;
    info->offer_frame_interp = t.offer_frame_interp;
    info->offer_sound_switch = info->offer_fmv_filter = info->offer_scanlines = 0;
    info->no_linear_filter_row = 1;
    info->offer_supersampling = info->offer_antialiasing = info->offer_texture_filter = info->offer_screen_kind = 0;
    info->offer_rewind = 0;
    // A package of regional builds lends the launcher its artwork and may fix the disc.
    static std::string s_artwork;
    // Static because the record keeps a pointer into it. Each call replaces the text, so a record
    // filled earlier must not be used for its artwork after a new fill.
    s_artwork =
        PSXMorvekV4::regional::root.empty() ? std::string() : psx_path::utf8(PSXMorvekV4::regional::root / "artwork");
    info->regional_artwork = s_artwork.empty() ? nullptr : s_artwork.c_str();
    info->title = title;
    info->subtitle = subtitle;
    info->disc_selection_locked = PSXMorvekV4::regional::disc_selection_locked ? 1 : 0;
    info->quick_controls = 0;
    info->keybinds_path = t.keybinds_ini.empty() ? nullptr : t.keybinds_ini.c_str();
    info->config_path = t.config_ini.empty() ? nullptr : t.config_ini.c_str();
    info->rom_crc32_present = 0;
    info->rom_sha256_count = 0;
    info->offer_widescreen = 0;
    info->player_count = players;
    info->offer_msu1 = 0;
    info->native_save_path = nullptr;
    // The interpreter back end runs the player's own image, so a BIOS is
    // always the player's to choose.
    info->bios_selectable = psx_bios_has_selectable() || interp_bios_backend() ? 1 : 0;
    info->pad_modes_changeable = fixed_mode ? 0 : 1;
    info->fixed_pad_mode = fixed_pad_mode;
    info->no_player_tabs = no_player_tabs;
    info->aspect_mask = 0;
    info->renderer_labels = kRendererLabels;
    info->renderer_count = 2;
    info->assist_binding_labels = kAssistLabels;
    info->assist_binding_count = 4;
    info->per_game_bindings = 1;
    // Speeds are in tenths: with a scale of 10, the range 10 to 50 reads as 1.0 to 5.0 times.
    // launcher_settings_fill writes ff_speed in the same unit.
    info->ff_speed_min = 10;
    info->ff_speed_max = 50;
    info->ff_speed_scale = 10;
    // Assist defaults from the select-shortcuts switch S, the direct shortcut D and its button B.
    const bool s = t.select_shortcuts;
    const int d = t.direct_shortcut, b = t.direct_button;
    // With a direct shortcut, its row gets 1000 plus the button's bit: d = 2 and b = 3 put 1000 +
    // 8 = 1008 in row 2, while the other rows take the select combinations if S is on, else 0.
    // With neither, all four rows are 0. With S on and no direct shortcut, the block is skipped
    // and the record's own defaults stand.
    if (d >= 0 || !s) {
        static const int32_t kSelect[4] = {1272, 2040, 1528, 0};
        for (int i = 0; i < 4; ++i) s_bridge.pad_defaults[i] = i == d ? 1000 + (1 << b) : s ? kSelect[i] : 0;
        info->assist_default_keys = kKeyDefaults;
        info->assist_default_pads = s_bridge.pad_defaults;
        // One-based, so that row 0 gives 1 and can be told from the 0 of a zero-filled record,
        // which has no direct shortcut.
        if (d >= 0) info->assist_mask_binding = d + 1;
    }
    info->offer_render_pipeline = t.offer_render_pipeline;
    info->offer_record_replay = info->offer_skip_fmv = info->offer_turbo_loads = 0;
    // With no labels or a count below one, both fields keep what the caller's record already held.
    if (language_labels && language_count >= 1) {
        info->language_labels = language_labels;
        info->language_count = language_count;
    }
    info->card_inspect = qz_memcard_inspect;
    info->card_manager_api = card_service_table();
    info->disc_verify = qz_disc_verify;
    // The player settings show through the mod table as a package of their own.
    info->mod_provider = PSXMorvekV4::player_settings_provider(PSXMorvekV4::mod_runtime_launcher_provider());
    // Back from a session whose guard refused a RAM patch: the Mods page says which.
    s_bridge.mods_note = PSXMorvekV4::mod_runtime_guard_notes();
    info->mods_note = s_bridge.mods_note.empty() ? nullptr : s_bridge.mods_note.c_str();
    info->bios_verify = qz_bios_verify;
    const std::string& icon = psx_window_icon_path(t.argv0.c_str());
    info->window_icon_path = icon.empty() ? nullptr : icon.c_str();
    // A match needs a title of exactly two players: any other gets no table.
    const bool two = players == 2 && t.netplay_players == 2;
    info->netplay_offered = two ? 1 : 0;
    info->netplay = two ? s_netplay_table : nullptr;
    info->netplay_auto_join = auto_join;
    info->netplay_auto_endpoint = nullptr;
}

void launcher_register_netplay_table(MorvekLauncherCNetplayCallbacks* table) { s_netplay_table = table; }
MorvekLauncherCNetplayCallbacks* launcher_netplay_table() { return s_netplay_table; }

// The marker lies in the folder of the player settings. An empty result means that folder is
// unknown; the warning is then shown without a dismiss callback, and no earlier dismissal is
// looked up.
std::string perf_warning_marker() {
    if (g_launcher_title.settings_path.empty()) return {};
    return psx_path::utf8(fs::u8path(g_launcher_title.settings_path).parent_path() / "perf_warning_dismissed");
}

// Times a loop that mixes integer arithmetic, table reads and writes, and a branch that depends on
// the data. Taking the best of the passes lowers the effect of other work on the machine.
// 1,048,576 steps in 0.01 seconds score about 104.9.
double launcher_cpu_score() {
    std::vector<uint32_t> table(65536, 0);
    uint32_t c = 0x12345678u, b = 1, sum = 0;
    // Captures by reference, so the generator, the accumulator and the table carry on from one
    // pass to the next instead of repeating the same work.
    auto run = [&](uint32_t steps) {
        for (uint32_t n = 0; n < steps; ++n) {
            c = c * 1664525u + 1013904223u;
            const uint32_t i = (c >> 9) & 0xFFFFu;
            const uint32_t d = table[i];
            if (((c ^ d) >> 6) & 1u) b += d >> 3;
            else b ^= c << 2;
            // The sum may wrap, as unsigned arithmetic allows; the mask keeps the index within the
            // table's 65536 entries.
            table[(i + b) & 0xFFFFu] = d + b;
            sum += b & 0xFFu;
        }
    };
    constexpr uint32_t kSteps = 1u << 20;
    // An untimed pass first, so that the measured ones do not pay for the cold table and code.
    run(kSteps);
    double best = 0.0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        run(kSteps);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A clock too coarse to see the pass gives zero, which must not become a divisor. If that
        // happened in all the passes, the score would be 0.
        if (t > 0) best = std::max(best, kSteps / t / 1e6);
    }
    s_bridge.cpu_sum = sum;
    return best;
}

// Leaves the record untouched when the title sets no minimum, when the player dismissed the
// warning or when the score reaches the minimum. Otherwise it builds the texts in s_bridge and
// points the record at them.
void fill_perf_warning(MorvekLauncherCGameInfo* info, const char* title) {
    const double need = g_launcher_title.min_cpu_score;
    if (!info || need <= 0) return;
    double score = 0;
    const char* suffix = "";
    const char* forced = psx_host_option("PSX_CPU_SCORE");
    const std::string marker = perf_warning_marker();
    // A forced score skips both the test and the marker lookup, so the warning can be seen again
    // after a dismissal. Text that is no number reads as 0 through atof and therefore falls below
    // any minimum.
    if (forced && *forced) {
        score = std::atof(forced);
        suffix = " [PSX_CPU_SCORE]";
    } else {
        std::error_code ec;
        // Looked up before the test so that a dismissed warning costs no measuring time.
        if (!marker.empty() && fs::exists(fs::u8path(marker), ec)) return;
        score = launcher_cpu_score();
    }
    std::fprintf(stderr, "[perf] CPU score %.1f (this game needs %.1f for full speed)%s\n", score, need, suffix);
    if (score >= need) return;
    // Rounded to the nearest whole percent: a score of 42 against 60 gives 70. The floor of 1
    // below keeps a tiny score from reading as 0%.
    int percent = int(score * 100 / need + 0.5);
    if (percent < 1) percent = 1;
    const char* name = title && *title ? title : "this game";
    char body[512];
    std::snprintf(body, sizeof body,
                  "A quick CPU test rated this PC at about %d%% of the speed %s needs to run at full speed. It will "
                  "probably run slower than normal, with choppy or stuttering sound.",
                  percent, name);
    s_bridge.perf_text = body;
    // Appended to the string, not to the fixed buffer, so a long recommendation is not cut at the
    // buffer's 512 bytes.
    if (!g_launcher_title.recommended_cpu.empty()) s_bridge.perf_text += "\n\n" + g_launcher_title.recommended_cpu;
    s_bridge.perf_text +=
        "\n\nThe limit is the processor, so a lower internal resolution helps little. On a laptop, plug in the "
        "charger and choose a high-performance power mode, and close other programs.";
    s_bridge.perf_title = "This PC may be too slow for full speed";
    info->perf_warning_title = s_bridge.perf_title.c_str();
    info->perf_warning_text = s_bridge.perf_text.c_str();
    // Without a marker path a dismissal could not be remembered, so no callback is offered.
    info->perf_warning_dismiss = marker.empty() ? nullptr : perf_warning_dismiss;
}

// Returns 0 only for a missing path or record. A 1 says that the record was written, not that the
// card is formatted; that is in the formatted field.
int32_t qz_memcard_inspect(const char* path, MorvekLauncherCMemcard* out) {
    if (!path || !*path || !out) return 0;
    // Zeroed beforehand, so a field that the summary call leaves alone reads as zero.
    MemcardFileSummary s{};
    memcard_summary_path(path, &s);
    *out = MorvekLauncherCMemcard{};
    out->formatted = s.formatted;
    out->blocks_used = s.used_blocks;
    // The length comes from the launcher's array, so the summary's array must be at least that
    // large.
    std::memcpy(out->block_used, s.block_used, sizeof out->block_used);
    return 1;
}

namespace {

// The verdict on one BIOS file, as the launcher shows it under its field.
void verify_bios_file(const fs::path& file, const std::string& accepted, MorvekLauncherCBiosVerify* out) {
    // Expects a record already zeroed by the caller: the two failing size branches write only the
    // message and rely on usable being 0.
    uint32_t crc = 0;
    // The largest value stands for "no size reported": it survives when the path is no regular
    // file, and gives the "not found" message.
    uint64_t size = UINT64_MAX;
    std::error_code ec;
    PsxBiosBackend* backend = fs::is_regular_file(file, ec) ? bios_backend_for_file(file, &crc, &size) : nullptr;
    if (size == UINT64_MAX) {
        std::snprintf(out->message, sizeof out->message, "BIOS file not found.");
    } else if (size != 524288) {
        std::snprintf(out->message, sizeof out->message, "BIOS must be exactly %lld bytes (got %lld). Use %s.",
                      524288LL, (long long)size, accepted.c_str());
    } else {
        // A file of the right size with no matching back end is still usable when this build has
        // selectable BIOS support, but it is marked unconfirmed.
        out->usable = backend != nullptr || psx_bios_has_selectable();
        out->unconfirmed = backend == nullptr;
        std::snprintf(out->message, sizeof out->message,
                      out->usable ? "CRC32 %08X." : "CRC32 %08X: this BIOS is not one this build accepts.", crc);
    }
}

}  // namespace

// Judges the file a run would use: the typed path, or the default when the field is empty. The
// resulting message is also passed to the start notes, whichever branch wrote it.
int32_t qz_bios_verify(const char* path, MorvekLauncherCBiosVerify* out) {
    if (!out) return 0;
    *out = MorvekLauncherCBiosVerify{};
    const std::string accepted = bios_accepted_images();
    // No translated BIOS carries its own image, so this build's pinned id is
    // empty and the usual name is the bare extension.
    static const char kExpectedLabel[] = ".BIN";
    if (!path || !*path) {
        // An empty field is the run's own default: the built-in image, else
        // the boot ROM installed beside the program; with neither the player
        // must choose one.
        const fs::path beside = bios_beside_program(g_launcher_title.argv0.c_str());
        if (g_startup.openbios_allowed && psx_bios_bundled()) {
            out->usable = 1;
            std::snprintf(out->message, sizeof out->message, "Using bundled OpenBIOS.");
        } else if (!beside.empty()) {
            verify_bios_file(beside, accepted, out);
            if (out->usable) {
                // Copied first because the message is both source and destination, and snprintf
                // must not read the buffer it writes. The length drops the final full stop, so
                // "CRC32 0123ABCD." becomes "(CRC32 0123ABCD)." in the new sentence. An unusable
                // file keeps the message that says why.
                const std::string crc(out->message);
                std::snprintf(out->message, sizeof out->message, "Using %s beside the program (%.*s).",
                              psx_path::utf8(beside.filename()).c_str(), int(crc.size() > 1 ? crc.size() - 1 : 0),
                              crc.c_str());
            }
        } else {
            // The interpreter runs only the player's image: one must be chosen.
            std::snprintf(out->message, sizeof out->message, "PlayStation BIOS required (%s).", kExpectedLabel);
        }
    } else {
        fs::path file = resolve_bios_path(path, g_launcher_title.argv0.c_str());
        // A path that cannot be resolved is tried as typed, so the check still gives a verdict on
        // it.
        if (file.empty()) file = fs::u8path(path);
        verify_bios_file(file, accepted, out);
    }
    psx_start_note_launcher("bios", out->message);
    return 1;
}

// Resolves the path as qz_bios_verify does, so both work on the same file. On failure the reason
// goes to the message; on success the message stays empty and progress is reported once, at the
// end. Message and progress may both be null.
int32_t qz_bios_prepare(const char* path, char* message, size_t message_size, MorvekLauncherCProgress progress,
                        void* context) {
    if (message && message_size) message[0] = '\0';
    if (!path || !*path) {
        if (message && message_size) std::snprintf(message, message_size, "No BIOS selected.");
        return 0;
    }
    fs::path file = resolve_bios_path(path, g_launcher_title.argv0.c_str());
    if (file.empty()) file = fs::u8path(path);
    const std::string exe_dir = psx_path::utf8(exe_dir_from_argv(g_launcher_title.argv0.c_str()));
    char why[256] = {};
    // Found in the cache or built here; the launch check activates it later.
    if (!psx_bios_module_acquire(psx_path::utf8(file).c_str(), exe_dir.c_str(), 1, why, sizeof why)) {
        // The acquire call's own reason is preferred; the general text covers a failure that left
        // none.
        if (message && message_size)
            std::snprintf(message, message_size, "%s", why[0] ? why : "BIOS preparation failed.");
        return 0;
    }
    if (progress) progress(context, 1.0f, "BIOS ready.");
    return 1;
}

// Call this before the game info is filled: the filler turns paths that are still empty into null
// pointers.
void qz_mui_set_sidecar_paths(const char* argv0) {
    const fs::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    g_launcher_title.keybinds_ini = psx_path::utf8(dir / "keybinds.ini");
    g_launcher_title.config_ini = psx_path::utf8(dir / "config.ini");
}
