// The small records: run results, discs and their checks, the BIOS check,
// cards, fixed controllers, ROM dumps, the host card service, Transfer Pak
// state, and the progress and job hooks.
//
// Records of the contract between the game and the launcher (morvek_launcher.h
// gathers them): every record is zero-filled by its producer; pointers in it
// are borrowed and outlive the call; a null pointer or hook means "not
// offered". Flags are 32-bit integers; texts are NUL-terminated UTF-8 cut to
// their array.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What morvek_launcher_run_window ended with.
enum LauncherRunResult {
    LAUNCHER_RUN_PLAY = 0,  // start the game with the returned image (or a netplay hand-off)
    LAUNCHER_RUN_CLOSED = 1,  // closed without Play, or a failed hand-off
    LAUNCHER_RUN_NO_WINDOW = 2,  // the picker self-test ran or the window did not open
    LAUNCHER_RUN_RELAUNCH = 3,  // relaunch after a rebuild
    LAUNCHER_RUN_REGIONAL = 4,  // another regional build takes over; nothing committed
};

// The agreed match of a netplay start.
typedef struct MorvekLauncherCNetplayLaunch {
    int32_t active;
    int32_t local_slot;
    int32_t reserved_port;  // written -1
    char host_endpoint[64];
    char guest_endpoint[64];
    uint32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t slot_count;
    int32_t plan_slot_count;
    int32_t plan_occupied_mask;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t spectator;
    int32_t spectator_wire_slot;
    int32_t guest_memcard_active;
    int32_t spectator_relay;
    int32_t plan_valid;
    int32_t plan_slot_seats[8];
    int32_t plan_host_seat;
    int32_t ice_hub;  // the host relay runs over the waiting room's ICE connections
    int32_t host_relay;  // the host carries the match for its guests
} MorvekLauncherCNetplayLaunch;

typedef struct MorvekLauncherCDisc {
    int32_t number;  // 0 or less: index + 1
    const char* label;  // null or empty: "Disc %d"
    const char* default_path;
} MorvekLauncherCDisc;

typedef struct MorvekLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t iso_header;
    int32_t verdict;  // 1 verified, 2 verified with warnings, 3 failed
    int32_t track_count;
    int32_t disc_ok;
    char fingerprint[65];
    char note[160];
    int32_t regional_handoff;
    int32_t serial_check;  // 0 not checked, 1 accepted, 2 refused
    char expected_serial[96];
} MorvekLauncherCDiscVerify;

typedef struct MorvekLauncherCBiosVerify {
    int32_t usable;
    int32_t unconfirmed;  // only a checksum could be taken
    char message[160];
    int32_t needs_prepare;
    int32_t not_needed;
} MorvekLauncherCBiosVerify;

typedef struct MorvekLauncherCMemcard {
    int32_t formatted;
    int32_t blocks_used;
    uint8_t block_used[15];
} MorvekLauncherCMemcard;

typedef struct MorvekLauncherCFixedController {
    int32_t port;
    const char* title;
    const char* subtitle;
    const char* description;
    const void* unused;
    const char* device_label;
    const char* const* device_names;
    int32_t device_count;
    int32_t* device_index;
    void* user;
    int32_t (*test)(void* user, int32_t operation, int32_t device_index, int32_t* status);
    int32_t* input_gain_db;
} MorvekLauncherCFixedController;

// The game's library of Game Boy cartridges for a Transfer Pak or link play
// and the player's own save (cartridge consoles' games; this title gives
// none). Every hook takes `user` first; the optional ones may be null.
typedef struct MorvekLauncherCCartLibrary {
    void* user;
    int32_t count;
    // Non-zero when the entry exists: its name (96), path (4,096) and whether
    // the file is known here.
    int32_t (*get)(void* user, int32_t index, char* name, char* path, int32_t* verified);
    // Non-zero when `path` is accepted as that cartridge.
    int32_t (*set_cartridge_path)(void* user, int32_t index, const char* path);
    int32_t (*current)(void* user);  // 0 none, else index + 1
    void (*select)(void* user, int32_t value);
    const char* (*my_save_path)(void* user);
    void (*set_my_save)(void* user, const char* path);
    int32_t (*ready)(void* user);
    // Text under the library, also the refusal of a file set_cartridge_path refuses.
    const char* (*footer)(void* user);
    int32_t (*busy)(void* user);
    const char* note;
    int32_t tpak_mode;
    const char* (*my_game_and_save)(void* user);
} MorvekLauncherCCartLibrary;

// A known dump of a cartridge (cartridge consoles; this game names none).
// Each digest may be absent (0 or null); a dump is matched by all it has.
typedef struct MorvekLauncherCRomDump {
    const char* name;
    uint32_t crc32;
    const char* sha1;
    const char* sha256;  // 64 hex digits
    int32_t supported;  // this build runs it
    const char* note;  // added to the wrong-dump message
} MorvekLauncherCRomDump;

// What a console's own card service says of one card (consoles whose cards
// the game keeps, such as the Dreamcast's; this title's are files).
typedef struct LauncherHostCardInfo {
    int32_t ok;
    int32_t capacity;  // blocks
    int32_t used;
    char description[160];
} LauncherHostCardInfo;

// The game's card service: every operation answers 0 on success and may
// leave why not in `message`.
typedef struct LauncherHostCardService {
    const void* identity;  // null: no service
    int32_t slot_count;  // 1 or 2
    void* user;
    int32_t (*select)(void* user, int32_t slot, const char* path, char* message, size_t message_size);
    int32_t (*create)(void* user, int32_t slot, const char* path, char* message, size_t message_size);
    int32_t has_switch;
    int32_t (*inspect)(void* user, int32_t slot, const char* path, LauncherHostCardInfo* out);
    int32_t (*prepare_default)(void* user, int32_t slot, char* path, size_t path_size, char* message,
                               size_t message_size);
} LauncherHostCardService;

// What the game's Transfer Pak hook says of a pak's Game Boy cartridge and
// save: what the pak views show, then whether either file is refused.
typedef struct MorvekLauncherCTpakInfo {
    int32_t identified;
    char name[96];  // the cartridge's name
    char title_line[96];
    char id_text[32];
    int32_t picture;  // 0..4
    int32_t status[2];  // non-zero: the note says why
    char note[192];
    int32_t rom_refused;
    int32_t save_refused;
    char reason[192];
} MorvekLauncherCTpakInfo;

// Progress of a job hook: fraction 0..1 (anything else: not known) and a line.
typedef void (*MorvekLauncherCProgress)(void* context, float fraction, const char* text);
// The setup jobs that take a path and give one back, with progress.
typedef int32_t (*MorvekLauncherCJobHook)(const char* path, char* out_path, size_t out_size, char* message,
                                          size_t message_size, MorvekLauncherCProgress progress,
                                          void* progress_context);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The declared order and the text widths are the contract: hold them.
static_assert(sizeof(MorvekLauncherCDiscVerify::fingerprint) == 65 && sizeof(MorvekLauncherCDiscVerify::note) == 160 &&
                  sizeof(MorvekLauncherCDiscVerify::expected_serial) == 96,
              "verdict texts");
static_assert(sizeof(MorvekLauncherCBiosVerify::message) == 160, "BIOS message");
#endif
