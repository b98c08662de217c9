// The launcher's model as the binding stores see it: the console profile,
// the players and their input sources, the cells the controller pages show,
// the hotkey texts and the assist keys. The launcher window fills the rest
// of it.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_netplay.h"
#include "launcher_start_choices.h"
#include "morvek_launcher.h"

enum {
    LAUNCHER_MAX_PLAYERS = 8,
    LAUNCHER_MAX_BUTTONS = 24,
    LAUNCHER_CELL = 32,
    LAUNCHER_HOTKEYS = 21,
    LAUNCHER_MAX_ASSIST = 16,
    LAUNCHER_NES_CAMERA_KEYS = 12,
    LAUNCHER_MAX_POLLED_PADS = 8,
};

// Input source kinds of a player.
enum : int32_t {
    LAUNCHER_SOURCE_NONE = 0,
    LAUNCHER_SOURCE_KEYBOARD = 1,
    LAUNCHER_SOURCE_GAMEPAD = 2,
    LAUNCHER_SOURCE_PS1_MOUSE = 3,
    LAUNCHER_SOURCE_GUNCON = 4,
};

// A profile's button count, checked where the profile is built against the
// table of names it reads: a count past the table does not compile.
template <size_t N>
consteval int launcher_button_count(const char* const (&)[N], int count) {
    if (count < 0 || size_t(count) > N) throw "a button count past the names given";
    return count;
}

struct LauncherSystemProfile {
    const char* id;  // "psx", "ps2", "nes", "snes" ...
    const char* const* button_names;
    int button_count;
    // The generic binding table's layout: `grid_order` lists button indices
    // column by column in a grid of `grid_columns` x `grid_rows` (used only
    // when that multiplies out to the player's button count).
    const int* grid_order;
    int grid_columns, grid_rows;
    int key_slots;  // keys a button takes (at least 1)
    uint8_t pad_bindings;  // the generic table shows pad buttons for a pad player
};

struct LauncherPlayer {
    int32_t source_kind;
    char source_guid[40];
    char source_name[64];
    int32_t source_instance;  // the pad's SDL joystick instance id
    int32_t source_instance_plus1;  // 0 when there is no pad
    int32_t deadzone;  // 0..100
};

// Which binding waits for a key, a mouse button or a pad press on the
// controller pages; the frame loop's capture handler reads it first.
struct LauncherCaptureState {
    uint8_t active;  // a button or assist binding waits
    int32_t button;  // the button (or assist binding) captured
    int32_t slot;  // 0 primary, 1 alternate
    uint8_t pad;  // waits for a pad press instead of a key
    uint8_t mouse_buttons;  // mouse buttons count as keys
    uint8_t assist;
    uint8_t map_all_active;
    uint8_t map_all_wait_rest;  // the pad must come to rest before the next step
    int32_t map_all_step;  // 0..23
    uint8_t hotkey_active;
    int32_t hotkey_index;  // 0..20
    uint8_t camera_active;
    int32_t camera_index;  // 0..11
    uint8_t escaped;  // the last button capture ended on Escape (Auto Map stops)
};

struct LauncherModel {
    const LauncherSystemProfile* system;
    uint8_t host_binds;  // from the game-info record; the PS1 game sets it
    uint8_t no_player_tabs;
    // What the title supports (game-info record): a multitap, the PS1 mouse
    // and the GunCon as player sources.
    uint8_t multitap;
    uint8_t ps1_mouse;
    uint8_t guncon;
    int player_count;  // 1..8
    LauncherPlayer players[LAUNCHER_MAX_PLAYERS];
    char key_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char key2_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char pad_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char pad2_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char nes_camera_cell[LAUNCHER_NES_CAMERA_KEYS][LAUNCHER_CELL];
    char hotkey_text[LAUNCHER_HOTKEYS][LAUNCHER_CELL];
    int assist_count;  // 0..16
    int32_t assist_keys[LAUNCHER_MAX_ASSIST];
    int32_t assist_defaults[LAUNCHER_MAX_ASSIST];
    uint8_t nes_zapper_mouse;
    uint8_t nes_zapper_crosshair;
    int32_t nes_zapper_settings[2];  // negative: off

    // ---- the run: what the game handed over, the working settings, the pages ----
    bool has_info;
    MorvekLauncherCGameInfo info;  // the game's record as it came (pointers borrowed)
    const char* title;  // "Unknown Game" without one
    const char* subtitle;  // "" without one
    const char* media_noun;  // "ROM" without one
    bool snes;  // system_name is "SUPER NINTENDO"
    int32_t fixed_pad_mode;  // 0..2
    int32_t assist_mask_binding;  // 0-based, -1 none
    int32_t assist_default_keys[LAUNCHER_MAX_ASSIST], assist_default_pads[LAUNCHER_MAX_ASSIST];
    int32_t ff_speed_min, ff_speed_max, ff_speed_scale;
    int32_t refresh_class;  // 1..7 from the display's refresh rate
    int32_t disc_count;  // roster discs with a path, at most 8
    int32_t disc_selected;  // -1 without a roster
    char user_dir[512];  // the game folder with its trailing separator, or ""
    MorvekLauncherCSettings settings;  // the working copy every page edits
    bool has_defaults;
    MorvekLauncherCSettings defaults;
    const MorvekLauncherCNetplayCallbacks* netplay;
    bool netplay_available;
    const MorvekLauncherCModProvider* mod_provider;
    char netplay_name[64], lobby_url[256], lobby_name[96];
    char host_port[8], host_ip[64], direct_address[96], direct_port[8];
    int32_t selected_lobby, input_delay, input_prediction;
    bool rollback;
    int32_t host_max_players;
    LauncherNetplayUi np;  // the netplay pages (launcher/netplay/)
    char image_path[512];
    // The game fixed the image before the window opened: only the same path
    // may be set again.
    bool image_locked;
    char build_output_path[512];
    int32_t regional_handoff;
    const char* perf_warning_title;
    const char* perf_warning_text;
    bool perf_warning_absent;
    int32_t pending_action;  // 0 none, 1 play, 2 closed, 3 relaunch after a build
    int32_t view;  // the page: 0 dashboard .. 9 sign-in
    int32_t launch_state;  // 0 idle, 1 requested, 2 a frame later, 3 launching
    bool prep_busy;  // a preparation job runs
    // The first-run setup flow (launcher_setup_flow.cpp) and its wizard.
    bool setup_wizard_open, setup_wizard_checked, disc_prepared, bios_switch_from_setup;
    float prep_spinner, prep_progress;  // progress -1: unknown
    char prep_title[128], prep_status[256];
    char setup_error[640], setup_error_last[640];
    int32_t setup_error_reveal_count;
    bool netplay_view_called;
    int32_t selected_feature;  // the mod feature the script's mod commands act on
    int32_t config_player;  // the player whose controller page shows
    char mods_message[4096];  // a refusal whole: it may name two paths and the manifest's own text
    char mods_search[96];  // shared by the packages and features pages
    int32_t selected_package;
    int32_t mods_tab;  // 0 packages, 1 features
    char binding_labels[4][LAUNCHER_MAX_BUTTONS][32];

    // ---- cards: what the game's hook said of each slot's file at open ----
    struct CardState {
        bool inspected;  // the hook answered
        bool formatted;
        uint16_t used_mask;  // bit b: block b+1 in use (15 blocks)
    } cards[2];

    // ---- the game's own cards (launcher_model_host_cards.cpp) ----
    LauncherHostCardInfo host_card_info[2];
    bool host_card_inspected[2];
    char host_card_message[2][256];

    // ---- a cartridge's identity (launcher_model_rom_identity.cpp): status
    // 0 none, 1 verified, 2 not verified, 3 wrong dump, 4 unknown, 5 an
    // archive, 6 unreadable ----
    int32_t rom_status;
    bool rom_crc_match, rom_sha256_match, rom_sha1_match;
    char rom_sha256_hex[65], rom_crc32_hex[9], rom_sha1_hex[41];
    char rom_identified_name[128];
    char rom_message[1024];

    // ---- Transfer Paks per controller port (launcher_model_paks.cpp) ----
    MorvekLauncherCTpakInfo tpak_info[4];  // the game's hook's last answer
    uint8_t tpak_inspected[4], tpak_rom_readable[4], tpak_save_readable[4];
    char tpak_refusal[4][192];  // why the file last offered was refused

    // ---- BIOS status of the chosen file (empty: the open BIOS) ----
    uint8_t bios_usable, bios_unconfirmed, bios_needs_prepare, openbios_usable, bios_not_needed, bios_request_refused;
    char bios_message[256];
    // The BIOS before an accepted switch whose preparation runs: a failed
    // preparation puts it back.
    char bios_previous_path[512];
    bool bios_previous_saved;

    // ---- the chosen image's disc verdict: -1 not asked, else the hook's (0 none) ----
    int32_t disc_verdict;
    MorvekLauncherCDiscVerify disc_verify;  // the hook's whole answer for that image
    bool launch_announced;  // PLAY pressed: "Launching..." shows for a frame
    char image_size_text[48];  // "%.2f MB (%llu Mbit)", "--" when the image cannot be read
    uint64_t image_bytes;  // what image_size_text measures; 0 when unread

    // ---- the modals' requests: each shows while its flag is set ----
    bool skip_confirm_open, restore_confirm_open;
    bool bios_confirm_pending, bios_play_prompt_open;
    bool pgo_confirm_open;  // "Optimize FMV Playback?"
    char bios_requested_path[512];
    bool perf_warning_dismissed, perf_warning_dont_show;
    int32_t player_tab, card_tab, start_selected;  // start_selected -1: none
    char card_message[256];  // the last card choice's refusal, "" none
    char disc_chosen[8][512];  // per roster slot: the player's file, "" the roster's default

    // ---- start choices: the title's states and replays PLAY can resume ----
    bool start_from;  // the game offers them (a title with save states)
    int32_t start_count;
    LauncherStartEntry start_entries[LAUNCHER_START_MAX];
    LauncherStartScanInfo start_info;
    LauncherCaptureState capture;  // the controller pages' capture

    // ---- native saves, passwords, ROM patches (launcher_model_extras.cpp) ----
    struct Extras {
        char save_message[256];  // the last import's outcome
        char password_text[128];  // the shown password, "" none
        char rom_patch_message[256];
        char prepared_rom_path[512], prepared_rom_sha1[41];
        uint8_t msu1_offer, msu1_done;
        bool password_loaded;  // the save row read the game's password once
        int32_t rom_status;  // 1 when the cartridge identified as verified
    } extras;
};

// One connected pad as the launcher's pad poll saw it this frame.
struct LauncherPadSnapshot {
    int32_t instance;
    char name[64];  // "Gamepad" when the host has none
    char guid[40];
    uint32_t buttons;  // bit n: button n held
    int16_t axes[6];
    float motion[6];
    uint8_t has_gyro;  // the pad's gyroscope answered this frame
    float gyro;  // radians a second about z
};

// Fills the model for one run from the game's records (each may be null).
void launcher_model_init(LauncherModel* model, const MorvekLauncherCSettings* settings,
                         const MorvekLauncherCGameInfo* info, const char* image_path);
// Asks the game's hook again what each chosen card file holds (the card
// slots' "n/15" counts).
void launcher_model_inspect_cards(LauncherModel* model);
// Copies the working settings over the caller's record.
void launcher_model_commit(LauncherModel* model, MorvekLauncherCSettings* settings);
// The status flags and message for the settings' BIOS path, from the
// game's BIOS hooks.
void launcher_model_refresh_bios_status(LauncherModel* model);
// A BIOS is selectable and the game needs one.
bool launcher_model_bios_applies(const LauncherModel* model);
// A BIOS applies and the chosen one cannot be used now.
bool launcher_model_bios_missing(const LauncherModel* model);

// Whether PLAY may start: an image, a disc verdict that is not a failure,
// an accepted BIOS, no preparation running.
bool launcher_model_can_launch(const LauncherModel* model);
// What holds PLAY back, first first ("" when nothing does).
std::string launcher_model_play_blocker(const LauncherModel* model);

// Cards the game's own card service keeps (launcher_model_host_cards.cpp),
// for consoles whose profile says so; this title's cards are files.
bool launcher_model_host_cards_usable(const LauncherModel* model);
int launcher_model_host_card_slot_count(const LauncherModel* model);
bool launcher_model_host_card_has_switch(const LauncherModel* model);
bool launcher_model_host_card_enabled(const LauncherModel* model, int slot);
void launcher_model_toggle_host_card(LauncherModel* model, int slot);
// 1 when the service took the card (creating it first when asked).
int launcher_model_select_card_path(LauncherModel* model, int slot, const char* path, int create);
// True on the profiles whose cards live behind the game's card service.
bool launcher_model_cards_hosted(const LauncherModel* model);
void launcher_model_inspect_host_card(LauncherModel* model, int slot);
void launcher_model_refresh_host_cards(LauncherModel* model);
// The first slot whose card holds PLAY back, or -1.
int launcher_model_host_card_blocking_slot(const LauncherModel* model);

// Cartridges (launcher_model_rom_identity.cpp). PS1 and PS2 images take the
// disc road (the game's disc hook); every other profile's are hashed here.
bool launcher_model_disc_road(const LauncherModel* model);
// Reads the chosen cartridge (through the game's loader when it has one)
// and identifies it.
void launcher_model_set_cartridge(LauncherModel* model);
// The verified cartridge the run commits, remembered beside the game
// (rom.cfg, or the game's own file name) for the next start.
void launcher_model_remember_cartridge(const LauncherModel* model);
void launcher_model_identify_rom(LauncherModel* model, const uint8_t* data, size_t size);
// What the game needs, for the messages: its supported dumps, else its
// first declared digest; "" when it declared nothing.
std::string launcher_model_rom_requirement(const LauncherModel* model);
// "%s verified" and the rest, filled with the media noun.
const char* launcher_model_rom_headline(const LauncherModel* model, char* out, size_t size);
// The multi-line report: headline, file, digests, identity, requirement, message.
size_t launcher_model_rom_report(const LauncherModel* model, char* out, size_t size);
// PLAY: without a mod provider to commit the game plays with what is chosen.
void launch_play_now(LauncherModel* model);

// The image the game will use ("" when none).
const char* launcher_model_effective_rom_path(const LauncherModel* model);
// Switches the page (0..9; others ignored).
void launcher_model_set_view(LauncherModel* model, int32_t page);
// Play's two-frame road: requested, a frame later, launching.
void launcher_model_launch_request(LauncherModel* model);
bool launcher_model_launch_due(LauncherModel* model);
void launcher_model_launch_finish(LauncherModel* model, bool went_ahead);

// The image the player chose: its size line and verdict (a regional
// hand-off verdict ends the window with action 2).
void launcher_model_set_rom(LauncherModel* model, const char* path);

// The roster's disc `index` becomes the image (out of range: ignored).
void launcher_model_select_disc(LauncherModel* model, int32_t index);
// A start-from entry (-1 or out of range: none); a state of another disc
// selects that disc.
int32_t launcher_model_select_start(LauncherModel* model, int32_t index);
void launcher_model_set_player_tab(LauncherModel* model, int32_t tab);  // clamped to 0..7
void launcher_model_set_card_tab(LauncherModel* model, int32_t tab);  // 0 for tab <= 0, else 1

// Cards (launcher_model_cards.cpp). A blank formatted card image of
// LAUNCHER_CARD_BYTES into `image`.
enum : size_t { LAUNCHER_CARD_BYTES = 131072 };
void launcher_card_blank(uint8_t* image);
// Writes a blank card at `path` only when nothing is there (exclusive
// create): 0 written, -1 otherwise (an existing file is left as it was; a
// write that fails halfway removes its file).
int32_t launcher_card_create(const char* path);
// Slot 0 or 1 takes the card file and is inspected again.
void launcher_model_set_memcard_path(LauncherModel* model, int32_t slot, const char* path);
// New card: created at `path` and taken by the slot; on an existing file
// the slot keeps its card and card_message says so. 0 or -1.
int32_t launcher_model_new_memcard(LauncherModel* model, int32_t slot, const char* path);
// Used blocks of the slot (the inspected mask's set bits), -1 when unknown.
int32_t launcher_model_card_blocks_used(const LauncherModel* model, int32_t slot);

// The disc roster (launcher_model_discs.cpp). A slot's file: the chosen
// one, else the roster's default, else "".
const char* launcher_model_disc_path(const LauncherModel* model, int32_t index);
// Stores the slot's chosen file; the selected slot's becomes the image.
void launcher_model_set_disc_path(LauncherModel* model, int32_t index, const char* path);
// Fills the other slots of a set from the first present disc's name
// ("Disc 1" → "Disc 2", "cd1" → "cd2"), where such a file exists; how many.
int32_t launcher_model_autofill_sibling_discs(LauncherModel* model);
// A slot's label ("Disc %d" without one of its own), the file name of its
// default path, whether its file opens, and how many slots' files open.
std::string launcher_model_disc_label(const LauncherModel* model, int32_t index);
std::string launcher_model_disc_suggested_name(const LauncherModel* model, int32_t index);
bool launcher_model_disc_ready(const LauncherModel* model, int32_t index);
int32_t launcher_model_discs_ready_count(const LauncherModel* model);
// What disc.cfg holds: the image, or for a set of two or more one line per
// slot (the image alone when no disc of the set is there or it is too long).
std::string launcher_model_disc_cfg_text(const LauncherModel* model);
// Writes disc.cfg beside the game (removed when there is nothing to hold).
void launcher_model_remember_disc(const LauncherModel* model);

// The footer's options and the modals' answers.
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
bool launcher_model_record_replay_available(const LauncherModel* model);
void launcher_model_toggle_record_replay(LauncherModel* model);
bool launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
// The defaults record over the settings, keeping the replay choice.
void launcher_model_restore_defaults(LauncherModel* model);

// BIOS choice: a file that needs preparing asks first; one that cannot be
// used is refused with its message and leaves the choice as it was.
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
// Keeps the requested BIOS and, where the game prepares BIOS images, starts
// that preparation (a failure puts the earlier BIOS back).
void launcher_model_bios_confirm_accept(LauncherModel* model);
// The Play prompt's preparation of the chosen BIOS.
void launcher_model_bios_play_generate(LauncherModel* model);
// "Prepare BIOS" or the game's own label, when the game prepares BIOS images.
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
// A chosen BIOS that is not part of this build: PLAY asks instead of starting.
bool launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
bool launcher_model_bundled_bios_offered(const LauncherModel* model);

// The players the controller pages show.
int launcher_model_visible_player_count(const LauncherModel* model);
// Sets player `index`'s input source (index clamped to 0..7); the pad
// fields are kept for a gamepad and cleared for every other kind.
void launcher_model_set_source(LauncherModel* model, int index, int kind, int32_t pad_instance, const char* pad_name,
                               const char* pad_guid);
