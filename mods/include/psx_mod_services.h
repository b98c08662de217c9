// What plug-ins reach of the runtime and the host: the committed plan's
// options and resources, live option changes, named commands and counters,
// the host settings a plug-in may choose for its session, and the
// activation of the plan's plug-ins at every session start.
//
// The "current" queries answer for the plug-in whose callback is running;
// outside a plug-in call they fail. Everything here runs on the emulation
// thread, except command registration and lookup, which hold their own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "psx_mod_hooks.h"
#include "psx_mod_records.h"

struct CPUState;

namespace PSXMorvekV4 {

// The plan start-up committed (empty and not ok before any), and the plan
// plug-in whose callback runs now (null outside one).
const ModResolution& mod_runtime_plan();
bool mod_runtime_plan_ready();
const ModResolution::Plugin* mod_runtime_current_plugin();
void mod_runtime_set_current_plugin(const ModResolution::Plugin* plugin);
// Installs `plan` as the committed one; live option values end with the
// old plan. Tests and the start only.
void mod_runtime_commit_plan(const ModResolution& plan);
void mod_runtime_forget_plan();

// Session start, after the host settings went back to the session's values:
// undoes what the last session's plug-ins left (pack, blocks, RAM size,
// session resets) and calls each plan plug-in's activation in plan order.
void mod_runtime_activate_plugins();
// The widescreen and HUD callbacks of a last session's plug-ins removed.
void mod_widescreen_session_reset();
// The last activation's failure, or "" when it succeeded.
const std::string& mod_runtime_activation_error();
// Once a guest vertical blank: the plan plug-ins' vblank callbacks.
void mod_runtime_on_vblank();
uint64_t mod_runtime_vblanks();
// Once a process a feature whose plug-in turns vsync off without its
// manifest saying so (vsync = "off") is named on stdout.
void mod_runtime_note_vsync_forced_off();
// Whether "package/feature" turned vsync off in this process.
bool mod_runtime_vsync_forced(const std::string& key);

// Runs `fn` as plug-in `plugin`'s call: the current plug-in is set around
// it and put back afterwards, also when it throws.
template <class Fn>
void mod_runtime_call_as(const ModResolution::Plugin* plugin, Fn&& fn);

// Host settings a plug-in may choose for its session. Every session start
// puts them back to `mod_host_settings_defaults()` before activation, so
// one session's choice never reaches the next; start-up reads them after.
struct ModHostSettings {
    int32_t controller_mode_override[2] = {-1, -1};  // 1 analog, 2 digital, negative none
    int32_t load_wall_multiplier = -1;  // 0 uncapped, -1 not asked for
    int32_t load_release_frames = -1;
    int32_t disc_speed_divisor = -1;  // -1 not asked for
    int32_t disc_instant_rate = -1;
    int32_t texture_filter = -1;  // 0-2, -1 none
    uint32_t direct_shortcuts = 0;  // bit n: shortcut n fires on its button alone
    int32_t auto_skip_fmv = -1;  // -1 the player's setting
    std::string bezel_path;
    uint32_t aspect_num = 0, aspect_den = 0;  // fixed aspect, 0:0 the session's own
    bool adaptive_aspect = false;
    uint32_t adaptive_max_num = 16, adaptive_max_den = 9;  // 0:0 unbounded
    bool native_vblank_rate = false;  // a plug-in owns the guest pacing
    uint32_t native_vblank_fps = 0;  // 0 uncapped
    bool vsync_off = false;
    uint32_t internal_resolution_lines = 0;  // 0 none, else 120-8192
};
ModHostSettings& mod_host_settings();
void mod_host_settings_reset();

// The hook tables of the plan's plug-ins, built after their activation and
// emptied at the next (and at initialisation); and the console's hooks
// into them.
void mod_build_hook_tables();
void mod_clear_hook_tables();
int mod_run_guest_function(CPUState* cpu, uint32_t target);
int mod_run_function_entry(CPUState* cpu, uint32_t address);
int mod_has_function_entry(uint32_t address);
// The console's instruction and memory-address hook points: the plan's
// hooks at `pc` whose word is still the one in RAM, in plan order.
void mod_run_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t mod_run_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// 1 when [first, end) holds an instruction or memory-address hook, or
// cannot be looked at (past 0xC0000000, empty or wrapping).
int psx_mod_instruction_range_has_hook(uint32_t first, uint32_t end);
// Whether a netplay match runs, as the netplay area answers (none: never).
void mod_runtime_set_netplay_query(int (*active)());
int mod_runtime_netplay_active();
// PSX_GAME_FILTER_OFFLINE_PROBE's value turns the title's netplay hooks on
// offline only when it is exactly "1" (read once a process).
bool mod_game_filter_probe_on(const char* value);
// Enters the plan's plug-ins' function overrides in the dispatcher's table;
// false with "Cannot arm function override <name> (registration error N)".
bool mod_arm_function_overrides(std::string* error);
// The SPU's overlay while the plan has PCM callbacks: each in plan order,
// as its plug-in's call, on the batch in place.
void mix_plugin_pcm(int16_t* samples, uint32_t frames);

}  // namespace PSXMorvekV4

// ---- The plain-function interface plug-ins call --------------------------
// Options and resources of the committed plan: 1 with the text (whole, with
// its NUL) or 0 with an empty text; a value that does not fit is not cut.
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, unsigned capacity);
int psx_mod_current_option_value(const char* option, char* out, int capacity);
int psx_mod_current_resource_path(const char* resource, char* out, int capacity);
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, uint64_t* size);

// Live options: a plug-in that can apply a change while the title runs
// registers a callback (non-zero: accepted). A change is kept while the
// plan lasts when some callback accepted it, else undone.
using PsxModOptionChanged = int (*)(const char* option, const char* value);
int psx_mod_register_option_changed_plugin(const char* plugin, PsxModOptionChanged fn);
int psx_mod_option_live_capable(const char* package, const char* feature);
int psx_mod_option_live_host_only(const char* package, const char* feature);
// 1 applied, 0 not, -1 refused during netplay for a feature not host-only.
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
// The in-game pause service's changes of the player's selection, as the
// launcher's feature switch and option make them (state.toml saved at
// once); the selection written once afterwards (0 before the runtime
// started, and on a failed save, which is named on stderr). 1 or 0.
int psx_mod_feature_enable(const char* package, const char* feature, int enable);
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
int psx_mod_save_selection();

// Named commands (16, names under 64 characters) debug clients run with
// mod_cmd, and named counters (128; further names add to the overflow)
// stamped with the vertical blank of their last addition.
using PsxModCommand = int (*)(const char* args, char* reply, int capacity);
int psx_mod_register_command(const char* name, PsxModCommand handler);
void psx_mod_counter_add(const char* name, uint32_t amount);

// 1 when the player's choices switch the feature on (running or not), when
// a plug-in of the committed plan belongs to it, and once the title's entry
// address has been dispatched.
int psx_mod_feature_selected(const char* package, const char* feature);
int psx_mod_feature_active(const char* package, const char* feature);
int psx_mod_game_started();

// Guest memory: bus reads (with their device effects), host-side writes,
// a code word marked as changed, and a RAM block written as the host
// (0 when any of it lies outside main RAM or above 0xBFFFFFFF).
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_code_word(uint32_t address, uint32_t word);
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length);
// The bytes written as CD-ROM DMA would write them (word aligned, inside
// RAM), so code tracking and the overlay capture see them; `sector` 0 or
// more is recorded with the transfer. 1 done, 0 refused.
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t sector);
// Guest RAM into SPU RAM as a manual transfer does (`finish` ends the
// transfer mode), and a rectangle of guest RAM into VRAM as the system
// library's image load does. 1 done, 0 refused.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int finish);
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
// The SPU's sample banks (slots 1-31, kept until the SPU is reset) and
// private voices 0-23 (mixed after the guest's 24), as psx_spu.h gives them.
struct SpuPrivateVoiceParams;
int psx_mod_spu_sample_bank(uint32_t slot, const void* data, uint32_t length);
uint32_t psx_mod_spu_sample_bank_epoch();
int psx_mod_spu_bind_voice_bank(uint32_t hw_voice, uint32_t slot);
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params, uint32_t mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active();
int psx_mod_spu_private_voice_claim(uint64_t token, uint32_t mask);
int psx_mod_spu_private_voice_release(uint64_t token, uint32_t mask);
uint64_t psx_mod_spu_private_voice_owner(uint32_t voice);
int psx_mod_spu_private_voice_play_owned(uint64_t token, uint32_t voice, uint32_t slot,
                                         const SpuPrivateVoiceParams* params, uint32_t mode);
int psx_mod_spu_private_voice_stop_owned(uint64_t token, uint32_t mask);
int psx_mod_spu_private_voice_volume_owned(uint64_t token, uint32_t voice, uint16_t left, uint16_t right);
// Zeroed blocks of the 1 MiB mod arena (KSEG0 addresses from 0x9F000000)
// and of the 8 MiB GPU-DMA arena (from 0x80800000); 0 when refused.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

// Texture banks 1-65535: 16-bit images in VRAM's format (width 1-1024,
// height 1-512) the OpenGL renderer samples in place of VRAM for a plug-in's
// texture-bank packets: 9-word shaded textured triangles (0x34-0x37) built
// in a texture-packet arena, the bank in the top bytes of words 6 (high)
// and 3 (low). A precision record may follow at byte 36: the tag
// 0x48545031, three perspective weights (0-1] and three corners' x, y
// (-2048-2048, before the drawing offset), all floats. Other renderers draw
// the packet as written. A defined bank never changes: defining it again
// answers 1 only for the same pixels. Banks and arenas stay across sessions.
typedef void (*PsxModTextureBankResolver)(uint32_t first, uint32_t last, int32_t* scratch_a, int32_t* scratch_b);
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
// Called once for an empty bank a draw selects; it defines the bank.
void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver fn);
// On: consecutive packets of one bank may share a draw batch (those
// neither opaque, subtractive nor mask-checked).
void psx_mod_set_texture_bank_batching(int on);
// On: the bank's 4- and 8-bit texels take the title's palette from VRAM
// (the CLUT the packet names), not the bank's own rows. 0 for bank 0.
int psx_mod_set_texture_bank_live_clut(uint32_t bank, int on);
// A block of the GPU-DMA arena for texture-bank packets (at most 16, at
// least 40 bytes); 0 when refused.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);
// The host's side: the renderer's pixel source, its batching question, the
// GPU's packet questions, and the session start (0: banks and arenas stay).
const uint16_t* mod_texture_bank_pixels(uint32_t bank, uint32_t* width, uint32_t* height);
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi);
uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* packet, uint32_t word_count);
int mod_texture_packet_precision(uint32_t address, float weights[3], float positions[6]);
int mod_texture_banks_begin_session(int reset);
int mod_texture_banks_reset_session();
// Start-up at every session start: from the second on, the resolver and
// batching of the last session's plug-ins go.
void mod_texture_banks_session_start(int first_session);

// The widescreen engine: the margin in force and the one the configured
// aspect reveals on each side (pixels); a present-time HUD tag on a packet
// (-1 left edge, 0 centre, 1 right edge, 2 hidden; other anchors do
// nothing); the callback telling a widened world scene (null removes).
int32_t psx_mod_widescreen_x_margin();
int32_t psx_mod_widescreen_view_x_margin();
int psx_mod_present_hud_primitive(uint32_t packet, int32_t anchor);
void psx_mod_set_world_scene_predicate(int (*fn)());

// Host setters (1 taken, 0 refused with its line on stderr).
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t port, uint32_t mode);
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
void psx_mod_set_texture_filter(uint32_t mode);
// An internal resolution in output lines (120-8192, 0 withdraws).
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request();

// Guest calls: run the guest from `pc` until it returns to
// `return_address` with a0-a3 set, inside a host call; every register but
// the result comes back as it was. v0 is returned (0 when refused). The
// uncharged forms run inside an uncharged span of the guest clock: within
// `cycle_limit` (0 none) the clock and the instruction timing stay as they
// were; past it the clock keeps the cycles and *charged is 1. `cycles`
// gets what the span would have charged.
struct CPUState;
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint64_t cycle_limit, int* charged);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit, int* charged,
                                              uint64_t* cycles);

// Function replacements (64, keyed by physical address): at the guest
// function's dispatch the host function runs first; non-zero means it
// answered and the guest function returns at once to ra. A null function
// removes the entry (the last entry takes its place). The table empties at
// every activation.
constexpr uint32_t PSX_MOD_REPLACEMENTS_MAX = 64;
using PsxModReplacementFn = int (*)(CPUState* cpu, uint32_t address);
int psx_mod_set_function_replacement(uint32_t address, PsxModReplacementFn fn);
// Inside an entry hook, on the context it was given: the guest function is
// skipped (pc becomes r31) once the hook returns. 1 taken; 0 for another
// context or outside plug-in code.
int psx_mod_finish_function(CPUState* cpu);
// 1 while a host-output plug-in's entry handler of an own-view match plan
// runs on its sandbox (guest state must not change then), else 0.
int psx_mod_host_output_scope();
// The title's own hooks for netplay sessions: they run after the plan's
// entry hooks and filters, only while a match runs (or offline with
// PSX_GAME_FILTER_OFFLINE_PROBE exactly "1"), outside the hook context.
// Effective at once, kept for the process; the same hook twice is one.
// 0 for address 0 or no handler.
int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState*, uint32_t));
int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState*, uint32_t));
int psx_mod_function_replacement_at(uint32_t index, uint32_t* address);
void psx_mod_clear_function_replacements();
uint32_t psx_mod_function_replacement_depth();
void psx_mod_function_replacement_restore_depth(uint32_t depth);
// The console's hook: 1 when a replacement answered the call to `address`.
int mod_run_function_replacement(CPUState* cpu, uint32_t address);

template <class Fn>
void PSXMorvekV4::mod_runtime_call_as(const ModResolution::Plugin* plugin, Fn&& fn) {
    // The hook context comes back whole, also when the callee throws.
    struct Restore {
        ModFunctionEntryContext saved;
        ~Restore() { mod_runtime_function_entry_context_restore(&saved); }
    } restore{};
    mod_runtime_function_entry_context_save(&restore.saved);
    g_psx_mod_hook_context.plugin = plugin;
    g_psx_mod_hook_context.finished = false;
    fn();
}
