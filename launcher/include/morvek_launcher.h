// The records and plain functions through which the game and the launcher
// meet: the host controls and the entry functions here, the records by group
// in the headers below (small records, the mod provider, the netplay table,
// the settings, the game info). Both sides build from these declarations,
// so their layout is the contract; the checks at the end of each header hold
// the order and the array widths.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "morvek_launcher_game_info.h"
#include "morvek_launcher_mods.h"
#include "morvek_launcher_netplay_table.h"
#include "morvek_launcher_records.h"
#include "morvek_launcher_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- host controls -----------------------------------------------------------

// A host program's own System controls: editable text fields (folders) that
// replace the BIOS row. The launcher keeps only the pointer.
typedef struct MorvekLauncherCHostField {
    const char* label;  // the input's label and the folder picker's title
    const char* help;  // may be null
    char* buffer;  // edited in place
    uint64_t buffer_size;  // with the terminator; 2..65,536
    int32_t read_only;
} MorvekLauncherCHostField;

// The host's own input choice for player 1: read zero-filled, written back
// whole.
typedef struct MorvekLauncherCHostInput {
    int32_t kind;  // 1 keyboard, 3 none, 4 a gamepad; 0 and 2 read as keyboard
    char guid[33];  // the gamepad's GUID as 32 hex digits
    char path[1025];  // the gamepad's device path, when the launcher knows it
    char name[256];
} MorvekLauncherCHostInput;

typedef struct MorvekLauncherCHostControls {
    void* user_data;
    const char* heading;  // may be null
    const char* note;  // may be null
    const char* controller_note;  // may be null
    MorvekLauncherCHostField* fields;
    int32_t field_count;
    // Asked after field `index` changed; a non-empty answer is a game image
    // to select.
    const char* (*on_field_changed)(void* user_data, int32_t index);
    // Player 1's input as the host keeps it; with both set, player 1's
    // source list is the host's (non-zero answers success).
    int32_t (*read_input)(void* user_data, MorvekLauncherCHostInput* out);
    int32_t (*write_input)(void* user_data, const MorvekLauncherCHostInput* in);
} MorvekLauncherCHostControls;

// ---- entry functions ---------------------------------------------------------

// The whole launcher run: the picker self-test, a netplay hand-off or the
// window. Every pointer may be null.
int32_t morvek_launcher_run_window(const char* title, MorvekLauncherCSettings* settings,
                                   const MorvekLauncherCGameInfo* info, const char* assets_root, const char* image_path,
                                   char* out_path, size_t out_size);
// The loading screen while the game starts slowly: a 760 x 540 window until
// poll (called about every 16 ms with the cancel flag and a zeroed 256-byte
// text it may fill) answers non-zero; that answer, or -1 without a callback
// or a window (then the work is polled to its end with cancel set).
typedef int32_t (*MorvekLauncherLoadingPoll)(void* user_data, int32_t cancel, char* text, size_t text_size);
int32_t morvek_launcher_run_loading(const char* title, const MorvekLauncherCGameInfo* info, const char* assets_root,
                                    MorvekLauncherLoadingPoll poll, void* user_data);
// Non-zero keeps SDL up when the window closes.
void morvek_launcher_set_preserve_sdl(int32_t preserve);
// Non-zero creates the window hidden.
void morvek_launcher_set_window_hidden(int32_t hidden);
// The launcher's own file browser in a window of its own, for a prompt made
// where no desktop chooser exists: `note` above it, files matching
// `patterns` listed from `start_folder`. 1 with the chosen file in out_path,
// 0 when cancelled or closed, -1 when no window opens.
int32_t morvek_launcher_pick_file(const char* title, const char* note, const char* const* patterns,
                                  int32_t pattern_count, const char* start_folder, char* out_path, size_t out_size);
// The executable a result-3 run asked to relaunch; 0 when none.
int32_t morvek_launcher_relaunch_exe(char* buffer, size_t size);
// Drops --launcher, --no-launcher and --skip-launcher before a "--"; 1 for
// --launcher, 2 for the other two (the last wins), 0 for none.
int32_t morvek_launcher_parse_cli_args(int32_t* argc, char** argv);
// 1 when the switch kind is 2, or the skip setting is on and the kind is not 1.
int32_t morvek_launcher_cli_should_skip(int32_t switch_kind, int32_t skip_setting);
void morvek_launcher_set_game_version(const char* text);
const char* morvek_launcher_get_game_version(void);
// The host's pak kind per controller port (1: Transfer Pak), which the
// launcher writes when the player picks another; options 0 offers no paks.
// A null array leaves the choice to the launcher's own Transfer Pak states.
int32_t morvek_launcher_set_n64_pak_options(int32_t options, uint32_t* choices);
// Registers (or, with null, withdraws) the host's System controls.
void morvek_launcher_set_host_controls(const MorvekLauncherCHostControls* controls);
// The host's own step in every launcher frame: phase 0 before the frame's UI
// is built (not while a mod or setup job runs), phase 1 after it is rendered
// and before it is shown. Null withdraws it; the context stays the caller's.
struct LauncherModel;
struct LauncherPlatform;
typedef void (*MorvekLauncherHostFrameHook)(void* context, struct LauncherModel* model,
                                            struct LauncherPlatform* platform, int32_t phase);
void morvek_launcher_set_host_frame_hook(MorvekLauncherHostFrameHook hook, void* context);
// Non-zero once the player cancelled the running disc preparation: a prepare
// hook running an outside program polls it and ends the program.
int32_t morvek_launcher_job_cancel_requested(void);

#ifdef __cplusplus
}  // extern "C"
#endif
