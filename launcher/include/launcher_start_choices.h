// Start choices: the title's save-state slots and recorded replays that PLAY
// can resume instead of starting from the beginning. The scan reads file
// headers only; the chosen entry reaches the game as PSX_LOAD_SLOT (a slot)
// or PSX_REPLAY_FILE (a replay path), which its start-up reads.
//
// Launcher UI thread only.
#pragma once

#include <cstdint>
#include <vector>

struct LauncherModel;

enum : int32_t {
    LAUNCHER_START_STATE = 1,
    LAUNCHER_START_REPLAY = 2,
    LAUNCHER_START_MAX = 48,  // entries the model keeps
    LAUNCHER_START_KEEP = 24,  // of each kind
    LAUNCHER_START_QUICK_SLOT = 12,  // the quick save's slot; PSX_LOAD_SLOT=quick
};

// One start point; cleared before it is filled, copied whole.
struct LauncherStartEntry {
    int32_t kind;  // 1 save-state slot, 2 replay file
    int32_t slot;  // 0..11, LAUNCHER_START_QUICK_SLOT; -1 for a replay
    int32_t disc;  // the state name's disc number, 0 when it has none
    int32_t build_match;  // 0 cannot tell, 1 same code generation, 2 another
    int32_t from_power_on;  // replay: starts at power-on
    uint32_t frames;  // replay: recorded frames
    int64_t mtime;  // seconds since 1970 UTC
    char label[96];
    char path[512];
    char thumb_path[512];  // "" without a thumbnail
    uint32_t thumb_offset, thumb_width, thumb_height;  // 4-byte pixels, row after row
};

struct LauncherStartScanInfo {
    uint32_t codegen_known;  // this build's code-generation hash was found
    uint32_t other_states;  // states of another BIOS folder or title than the newest
    uint32_t dropped_states;  // beyond the newest 24
    uint32_t dropped_replays;  // beyond the newest 24
};

struct PsxStartFromVars {
    const char* slot_name;  // "PSX_LOAD_SLOT"
    char slot_value[520];
    const char* replay_name;  // "PSX_REPLAY_FILE"
    char replay_value[520];
};

extern "C" {
// Fills `out` with at most `capacity` entries (states, then replays, each
// newest first) from the BIOS-token folders of `saves_dir`; `own_token`
// (may be null) is the running session's folder, looked in after
// "scph1001" and "openbios", then any other folder. Returns the count.
int psx_start_scan(const char* saves_dir, const char* base_dir, const char* own_token, LauncherStartEntry* out,
                   int capacity, LauncherStartScanInfo* info);
// This build's code-generation hash from the overlay toolchain's header.
int psx_start_codegen_hash(const char* base_dir, uint32_t* out);
// Scans into the model's start-from list when the model offers one;
// `saves_dir` null means base_dir/saves.
void psx_start_from_load(LauncherModel* model, const char* base_dir, const char* saves_dir, const char* own_token);
void psx_start_from_vars(const LauncherModel* model, int skip, PsxStartFromVars* out);
// Sets the variable of the chosen entry and removes only one it set before.
void psx_start_from_apply(const LauncherModel* model, int skip);
}

// The game's offer for the next window: where its states live. Without an
// offer (no title with save states) the window lists no start choices.
void launcher_start_offer(const char* base_dir, const char* saves_dir, const char* own_token);
// Loads the offer, when one stands, into a freshly initialised model.
void launcher_start_load_offer(LauncherModel* model);

// The entry's thumbnail as RGBA rows, alpha opaque (the file's 4-byte
// pixels are 0xAARRGGBB words, low byte first); false without one, or when
// its file is not a regular file or ends before the pixels do.
bool launcher_start_thumb_rgba(const LauncherStartEntry* entry, std::vector<uint8_t>* rgba);

// The model's start-from list.
bool launcher_model_start_from_available(const LauncherModel* model);
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int n,
                                      const LauncherStartScanInfo* info);
int32_t launcher_model_start_count(const LauncherModel* model);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int32_t i);
int32_t launcher_model_start_selected(const LauncherModel* model);
// Recording a replay always starts from the beginning: drops the choice.
void launcher_model_start_sync(LauncherModel* model);
// 1 with *slot for a state, 2 with *path for a replay, else 0.
int launcher_model_start_handover(const LauncherModel* model, int32_t* slot, const char** path);
