// The records and plain functions through which the game and the launcher
// meet. Every record is zero-filled by its producer; pointers in it are
// borrowed and outlive the call; a null pointer or hook means "not offered".
// Flags are 32-bit integers; texts are NUL-terminated UTF-8 cut to their
// array. Both sides build from these declarations, so their layout is the
// contract; the checks at the end hold the order and the array widths.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- results and small records -------------------------------------------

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

// ---- mod provider ----------------------------------------------------------

typedef struct MorvekLauncherCModAuthorLink {
    char name[64];
    char url[256];
} MorvekLauncherCModAuthorLink;

typedef struct MorvekLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    MorvekLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    uint32_t enabled;
    int32_t option_count;
    uint32_t removable;
    char note[256]; /* what the row says about the package's state ("" none) */
    char remove_blocked[192]; /* why Remove is disabled ("" when it is not shown or may run) */
} MorvekLauncherCModPackage;

typedef struct MorvekLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    MorvekLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char note[256];
    uint32_t enabled;
    int32_t option_count;
    uint32_t note_is_diagnostic;
    uint32_t concealed;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
    uint32_t quick;
    uint32_t vsync_off;
    uint32_t camera;  // drives the 3D camera: the controller page shows its keys
} MorvekLauncherCModFeature;

typedef struct MorvekLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer, 3 text, 4 input binding
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    uint32_t disabled;
    uint32_t slider;
    uint32_t allow_wheel;
    int64_t display_divisor;
} MorvekLauncherCModOption;

typedef struct MorvekLauncherCModChoice {
    char value[128];
    char label[128];
} MorvekLauncherCModChoice;

typedef struct MorvekLauncherCModVersion {
    char version[32];
    uint32_t selected;
    uint32_t removable;
} MorvekLauncherCModVersion;

typedef struct MorvekLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    uint32_t required;
    uint32_t ready;
    char format[64];
} MorvekLauncherCModResource;

typedef struct MorvekLauncherCModDiagnostic {
    int32_t severity;  // 2 error, anything else a notice
    char resource[192];
    char message[512];
    char related_package[96];
    char related_feature[96];
} MorvekLauncherCModDiagnostic;

// The mod provider: one table, any slot may be null.
typedef struct MorvekLauncherCModProvider {
    void* user_data;
    int32_t (*package_count)(void* user);
    int32_t (*package_get)(void* user, int32_t index, MorvekLauncherCModPackage* out);
    int32_t (*option_get)(void* user, const char* package_id, int32_t index, MorvekLauncherCModOption* out);
    int32_t (*choice_get)(void* user, const char* package_id, const char* option_id, int32_t index,
                          MorvekLauncherCModChoice* out);
    int32_t (*version_count)(void* user, const char* package_id);
    int32_t (*version_get)(void* user, const char* package_id, int32_t index, MorvekLauncherCModVersion* out);
    int32_t (*install)(void* user, const char* archive_path);
    int32_t (*remove)(void* user, const char* package_id, const char* version);
    int32_t (*enable)(void* user, const char* package_id, int32_t enabled);
    int32_t (*select)(void* user, const char* package_id, const char* version);
    int32_t (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
    int32_t (*commit)(void* user, const char* disc_path);
    const char* (*error)(void* user);
    int32_t (*feature_count)(void* user);
    int32_t (*feature_get)(void* user, int32_t index, MorvekLauncherCModFeature* out);
    int32_t (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                                  MorvekLauncherCModOption* out);
    int32_t (*feature_choice_get)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                  int32_t index, MorvekLauncherCModChoice* out);
    int32_t (*feature_enable)(void* user, const char* package_id, const char* feature_id, int32_t enabled);
    int32_t (*feature_set_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                  const char* value);
    int32_t (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
    int32_t (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                              MorvekLauncherCModDiagnostic* out);
    const char* package_extension;  // null or empty: ".psxmod"
    const char* package_file_type;
    int32_t (*commit_netplay)(void* user, const char* disc_path);
    int32_t (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
    int32_t (*feature_resource_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                                    MorvekLauncherCModResource* out);
    int32_t (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                         const char* resource_id, const char* path);
    int32_t (*catalog_failure_count)(void* user);
    int32_t (*catalog_failure_get)(void* user, int32_t index, MorvekLauncherCModDiagnostic* out);
    uint32_t hide_hidden_features;
    uint32_t background_commit;
    int32_t (*prepare)(void* user, const char* disc_path, const char* disc_path_again, int32_t for_launch);
    uint64_t (*revision)(void* user);
    int32_t (*feature_set_quick)(void* user, const char* package_id, const char* feature_id, int32_t shown);
    int32_t (*commit_with_progress)(void* user, const char* disc_path,
                                    int32_t (*report)(void* context, double fraction, const char* text),
                                    void* report_context);
    int32_t (*import_resource)(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                               const char* source_path, const char* disc_path, MorvekLauncherCProgress progress,
                               void* progress_context, char* error, size_t error_size);
} MorvekLauncherCModProvider;

// ---- netplay table -----------------------------------------------------------

struct MorvekLauncherCSettings;

// One room of the list.
typedef struct MorvekLauncherCNetplayLobby {
    char target[40];  // "lan:" first for a room on the local network
    char name[64];
    char host_name[64];
    int32_t players;
    int32_t max_players;
    int32_t locked;
    int32_t latency_ms;  // negative: unknown
    int32_t latency_estimated;
    int32_t kind;  // 1: a link-cable room
    char country[4];
    int32_t spectators_allowed;
    int32_t spectators_max;
    int32_t spectators;
} MorvekLauncherCNetplayLobby;

// One seat of the current room.
typedef struct MorvekLauncherCNetplayMember {
    int32_t seat;
    char name[64];
    char account_id[40];
    int32_t ready;
    int32_t is_host;
    int32_t rtt_ms;  // negative: unknown
    int32_t is_local;
    int32_t bios_reported;
    int32_t has_scph_dump;
    int32_t prefers_openbios;
    int32_t spectator;
    int32_t memcard_capable;
    int32_t memcard_present;
    int32_t memcard_offered;
    char country[4];
    int32_t content_reported;
    int32_t mods_missing;
    int32_t files_missing;
    char files_text[256];
} MorvekLauncherCNetplayMember;

typedef struct MorvekLauncherCNetplayLocalAddress {
    char address[64];
    char label[64];
} MorvekLauncherCNetplayLocalAddress;

typedef struct MorvekLauncherCNetplayChatMessage {
    char sender[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    int32_t own;
    int32_t system;
    int32_t sequence;  // grows with each new line
} MorvekLauncherCNetplayChatMessage;

typedef struct MorvekLauncherCNetplayOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char room_name[64];
    int32_t in_room;
    int32_t hosting;
    int32_t is_me;
} MorvekLauncherCNetplayOnlinePlayer;

typedef struct MorvekLauncherCNetplayRuleset {
    char id[48];
    char name[64];
    char description[128];
    char release[48];
    int32_t players;
    int32_t is_default;
} MorvekLauncherCNetplayRuleset;

typedef struct MorvekLauncherCNetplayFound {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    int32_t latency_ms;  // negative: unknown
    int32_t seconds_left;
} MorvekLauncherCNetplayFound;

// A package the room needs and this copy lacks.
typedef struct MorvekLauncherCNetplayNeedMod {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t builtin;
    int32_t size;
} MorvekLauncherCNetplayNeedMod;

// One mod of the room's plan; the caller zeroes it first.
typedef struct MorvekLauncherCNetplayLobbyMod {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t usable;  // installed here in the host's version, for this game image
    char local_status[96];  // "" when usable, else why not
    int32_t builtin;
    int32_t size;
    char host_features[192];  // the host's features of this mod, one a line
    char features[192];  // ","-separated feature ids
} MorvekLauncherCNetplayLobbyMod;

// A slot this launcher does not call; kept so the table's order holds.
typedef void (*MorvekLauncherCNetplaySlot)(void);

// The game's netplay functions, 126 slots; slot 0 is the context passed
// first to every call. Slots are named where the launcher calls them; any
// may be null, which hides what needs it.
typedef struct MorvekLauncherCNetplayCallbacks {
    void* context;  // 0
    const char* (*default_url)(void* context);  // 1
    void (*set_lobby_url)(void* context, const char* url);  // 2
    void (*connect)(void* context);  // 3
    int32_t (*connected)(void* context);  // 4
    void (*pump)(void* context);  // 5
    void (*set_player_name)(void* context, const char* name);  // 6
    const char* (*player_name)(void* context);  // 7
    void (*request_list)(void* context);  // 8
    int32_t (*list_count)(void* context);  // 9
    int32_t (*list_get)(void* context, int32_t index, MorvekLauncherCNetplayLobby* out);  // 10
    int32_t (*local_ip)(void* context, char* out, size_t size);  // 11
    int32_t (*external_ip)(void* context, char* out, size_t size);  // 12
    int32_t (*create)(void* context, const char* name, char* endpoint, const char* password,
                      const struct MorvekLauncherCSettings* settings, int32_t lan, int32_t max_players);  // 13
    int32_t (*join)(void* context, const char* target, const char* password, char* bind);  // 14
    void (*leave)(void* context, int32_t reason);  // 15
    int32_t (*in_lobby)(void* context);  // 16
    int32_t (*is_host)(void* context);  // 17
    int32_t (*member_count)(void* context);  // 18
    int32_t (*member_get)(void* context, int32_t index, MorvekLauncherCNetplayMember* out);  // 19
    int32_t (*move_member)(void* context, int32_t from_seat, int32_t to_seat);  // 20
    int32_t (*local_ready)(void* context);  // 21
    int32_t (*all_ready)(void* context);  // 22: every seated player is ready
    void (*set_ready)(void* context, int32_t ready);  // 23
    int32_t (*request_start)(void* context, const struct MorvekLauncherCSettings* settings);  // 24
    int32_t (*launch_pending)(void* context);  // 25
    void (*clear_launch_pending)(void* context);  // 26
    int32_t (*fill_launch)(void* context, MorvekLauncherCNetplayLaunch* out);  // 27
    int32_t (*local_address_get)(void* context, int32_t index, MorvekLauncherCNetplayLocalAddress* out);  // 28
    int32_t (*kick_member)(void* context, int32_t seat);  // 29
    const char* (*last_error)(void* context);  // 30
    void (*clear_last_error)(void* context);  // 31
    int32_t (*input_delay_get)(void* context);  // 32
    void (*input_delay_set)(void* context, int32_t frames);  // 33
    int32_t (*force_input_relay_get)(void* context);  // 34
    MorvekLauncherCNetplaySlot slot_35;  // 35
    int32_t (*lobby_max_slots)(void* context);  // 36
    int32_t (*force_turn_get)(void* context);  // 37
    MorvekLauncherCNetplaySlot slot_38;  // 38
    int32_t (*rollback_get)(void* context);  // 39
    void (*rollback_set)(void* context, int32_t on);  // 40
    int32_t (*input_prediction_get)(void* context);  // 41
    void (*input_prediction_set)(void* context, int32_t frames);  // 42
    int32_t (*multitap_analog_get)(void* context);  // 43
    void (*multitap_analog_set)(void* context, int32_t on);  // 44
    int32_t (*connecting)(void* context);  // 45
    int32_t (*need_mods_count)(void* context);  // 46
    int32_t (*need_mods_get)(void* context, int32_t index, MorvekLauncherCNetplayNeedMod* out);  // 47
    int32_t (*need_mods_can_transfer)(void* context);  // 48
    int32_t (*mod_xfer_start)(void* context);  // 49: 0 started
    void (*mod_xfer_cancel)(void* context);  // 50
    int32_t (*mod_xfer_progress)(void* context);  // 51: 0-99 running, else idle
    int32_t (*mod_xfer_failed)(void* context, char* out, size_t size);  // 52
    int32_t (*lobby_is_psx_link)(void* context);  // 53
    int32_t (*lobby_console_layout)(void* context);  // 54: 1 two linked consoles
    void (*lobby_console_layout_set)(void* context, int32_t kind);  // 55
    void (*push_match_caps)(void* context);  // 56
    int32_t (*lobby_mods_count)(void* context);  // 57
    int32_t (*lobby_mods_get)(void* context, int32_t index, MorvekLauncherCNetplayLobbyMod* out);  // 58
    int32_t (*lobby_mods_missing)(void* context, int32_t which);  // 59
    int32_t (*lobby_mods_download)(void* context);  // 60: 0 started
    int32_t (*lobby_mods_can_download)(void* context);  // 61
    int32_t (*lobby_mod_download)(void* context, int32_t index);  // 62: 0 started, -2 one runs
    int32_t (*lobby_mod_state)(void* context, int32_t index);  // 63: 0-99 running, -2 failed
    int32_t (*seat_move_self)(void* context, int32_t seat);  // 64
    int32_t (*seat_swap_request)(void* context, int32_t seat);  // 65
    int32_t (*seat_swap_incoming)(void* context, char* name, size_t size, int32_t* seat);  // 66
    int32_t (*seat_swap_respond)(void* context, int32_t accept);  // 67
    int32_t (*seat_swap_outgoing)(void* context);  // 68: 0 none, 1 waiting, 2 accepted, -1 refused
    void (*seat_swap_clear)(void* context);  // 69
    int32_t (*allow_spectators_get)(void* context);  // 70
    void (*allow_spectators_set)(void* context, int32_t on);  // 71
    int32_t (*lobby_allow_spectators)(void* context);  // 72
    int32_t (*lobby_max_spectators)(void* context);  // 73
    MorvekLauncherCNetplaySlot slots_74_75[2];  // 74-75
    int32_t (*spectator_slot)(void* context, int32_t index);  // 76
    void (*memcard_offer_set)(void* context, int32_t has_card, int32_t offered);  // 77: offered -1 keeps it
    int32_t (*guest_memcard_get)(void* context);  // 78
    int32_t (*guest_memcard_set)(void* context, int32_t on);  // 79
    int32_t (*chat_send)(void* context, const char* text);  // 80
    int32_t (*chat_count)(void* context);  // 81
    int32_t (*chat_get)(void* context, int32_t index, MorvekLauncherCNetplayChatMessage* out);  // 82
    int32_t (*host_can_spectate)(void* context);  // 83
    int32_t (*online_count)(void* context);  // 84
    int32_t (*online_get)(void* context, int32_t index, MorvekLauncherCNetplayOnlinePlayer* out);  // 85
    int32_t (*server_chat_send)(void* context, const char* text);  // 86
    int32_t (*server_chat_count)(void* context);  // 87
    int32_t (*server_chat_get)(void* context, int32_t index, MorvekLauncherCNetplayChatMessage* out);  // 88
    int32_t (*name_check)(void* context, const char* name);  // 89
    int32_t (*account_available)(void* context);  // 90
    int32_t (*account_login_begin)(void* context);  // 91
    int32_t (*account_state)(void* context);  // 92
    const char* (*account_handle)(void* context);  // 93
    const char* (*account_username)(void* context);  // 94
    const char* (*account_error)(void* context);  // 95
    void (*account_sign_out)(void* context);  // 96
    int32_t (*account_set_handle)(void* context, const char* handle);  // 97
    int32_t (*chat_report)(void* context, const char* const* message_ids, int32_t count, const char* reason,
                           const char* note);  // 98
    void (*set_blocks)(void* context, const char* blocked);  // 99
    void (*list_scope_set)(void* context, int32_t scope);  // 100
    int32_t (*automatch_offered)(void* context);  // 101: the lobby server runs a match queue
    int32_t (*automatch_ruleset_count)(void* context);  // 102
    int32_t (*automatch_ruleset_get)(void* context, int32_t index, MorvekLauncherCNetplayRuleset* out);  // 103
    int32_t (*automatch_queue)(void* context, const char* ruleset);  // 104
    void (*automatch_cancel)(void* context);  // 105
    int32_t (*automatch_state)(void* context);  // 106
    int32_t (*automatch_queued_secs)(void* context);  // 107
    int32_t (*automatch_pool)(void* context);  // 108: players waiting in the queue
    int32_t (*automatch_found_get)(void* context, MorvekLauncherCNetplayFound* out);  // 109
    void (*automatch_accept)(void* context, int32_t accept);  // 110
    const char* (*automatch_error)(void* context);  // 111
    MorvekLauncherCNetplaySlot slots_112_115[4];  // 112-115
    // 116: the most players a room holds (above 1 replaces the launcher's own).
    int32_t (*room_max_players)(void* context, int32_t lan, int32_t players);
    // 117: negative changes nothing, 0 no rollback, else rollback for that size.
    int32_t (*room_rollback_for)(void* context, int32_t max_players);
    int32_t (*ingest_launch)(void* context, const char* record, char* message, size_t message_size);  // 118
    MorvekLauncherCNetplaySlot slot_119;  // 119
    void (*relay_host_set)(void* context, int32_t on);  // 120
    int32_t (*relay_status)(void* context, char* out, size_t size);  // 121
    void (*content_ready_set)(void* context, int32_t ready);  // 122
    int32_t (*relay_via_ice_get)(void* context);  // 123
    void (*relay_via_ice_set)(void* context, int32_t on);  // 124
    MorvekLauncherCNetplaySlot slot_125;  // 125
} MorvekLauncherCNetplayCallbacks;

// ---- settings and game info ------------------------------------------------

// The player's launcher choices, copied whole both ways.
typedef struct MorvekLauncherCSettings {
    int32_t video_backend;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t ignore_aspect_ratio;
    int32_t linear_filter;
    int32_t widescreen;
    int32_t widescreen_initial;
    int32_t sound_enabled;
    int32_t audio_rate;
    int32_t volume;
    int32_t player_source[8];
    int32_t deadzone_pct[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];
    int32_t aspect_index;
    int32_t window_width;
    int32_t renderer_index;
    int32_t supersampling;
    int32_t msaa;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    char audio_device[128];
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_state[4];
    int32_t keyboard_mouse;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3];
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char netplay_player_name[64];
    MorvekLauncherCNetplayLaunch netplay_launch;
    char gamepad_guid[8][40];
    float gyro_sensitivity;
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_tools_enabled;
    int32_t key_binds[8][24];
    int32_t pad_binds[8][24];
    int32_t ff_speed;
    int32_t assist_keys[16];
    int32_t assist_pads[16];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char console_nickname[64];
    char shader_path[512];
    int32_t fmv_filter;
    int32_t vsync;
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char patched_rom_source[512];
    char patched_rom_sha1[41];
    char patched_rom_crc32[9];
    int32_t rewind_enabled;
    int32_t disc_number;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer_id[64];
    int32_t gamepad_slot[8];
    int32_t scanlines;
    int32_t scanline_pct;
    int32_t netplay_mode;
    int32_t internal_resolution;
    int32_t zapper_mouse_override;
    int32_t zapper_crosshair_override;
    int32_t render_pipeline;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t ff_toggle_mode;
    int32_t automatic_quality;
    int32_t record_replay;
    int32_t active;
    int32_t local_slot;
    int32_t reserved_port;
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
    int32_t ice_hub;
    char serial[16];
    char region[8];
    int32_t iso_header;
    int32_t verdict;
    int32_t track_count;
} MorvekLauncherCSettings;

// What the title is, what the launcher may offer, and the game's hooks.
typedef struct MorvekLauncherCGameInfo {
    const char* title;  // 1
    const char* subtitle;  // 2
    uint32_t rom_crc32;  // 3
    int32_t rom_crc32_present;  // 4
    const uint8_t* rom_sha256_list;  // 5
    int64_t rom_sha256_count;  // 6
    const char* const* rom_sha1_list;  // 7
    int64_t rom_sha1_count;  // 8
    int32_t offer_widescreen;  // 9
    int32_t player_count;  // 10
    int32_t offer_msu1;  // 11
    const char* msu1_tooltip;  // 12
    const char* msu1_patch_path;  // 13
    const char* native_save_path;  // 14
    const char* system_name;  // 15
    const char* system_id;  // 16
    const char* config_path;  // 17
    const char* keybinds_path;  // 18
    int32_t pad_modes_shown;  // 19
    int32_t pad_modes_changeable;  // 20
    int32_t fixed_pad_mode;  // 21
    int32_t no_player_tabs;  // 22
    int32_t aspect_mask;  // 23
    int32_t offer_window_size;  // 24
    int32_t offer_renderer;  // 25
    int32_t offer_supersampling;  // 26
    int32_t offer_antialiasing;  // 27
    int32_t offer_texture_filter;  // 28
    int32_t offer_screen_kind;  // 29
    int32_t offer_frame_interp;  // 30
    int32_t offer_sound_switch;  // 31
    int32_t offer_skip_fmv;  // 32
    int32_t offer_turbo_loads;  // 33
    int32_t bios_selectable;  // 34
    int32_t deadzone_steps;  // 35
    const char* media_noun;  // 36
    const char* const* language_labels;  // 37
    int32_t language_count;  // 38
    int32_t (*disc_verify)(const char* path, MorvekLauncherCDiscVerify* out);  // 39
    int32_t (*card_inspect)(const char* path, MorvekLauncherCMemcard* out);  // 40
    const char* boxart_path;  // 41
    const char* const* aspect_labels;  // 42
    int32_t aspect_count;  // 43
    int32_t aspect_experimental;  // 44
    const char* const* audio_device_labels;  // 45
    int32_t audio_device_count;  // 46
    const char* const* renderer_labels;  // 47
    int32_t renderer_count;  // 48
    const char* const* renderer_ids;  // 49
    const char* renderer_note;  // 50
    int32_t pak_port_count;  // 51
    // Non-zero when *out was filled; the save path is null when none is chosen.
    int32_t (*tpak_inspect)(const char* rom_path, const char* save_path, MorvekLauncherCTpakInfo* out);  // 52
    int32_t no_binding_editor;  // 53
    int32_t offer_keyboard_mouse;  // 54
    int32_t offer_integer_scale;  // 55
    int32_t offer_hdpack;  // 56
    const char* password_text_path;  // 57
    const char* password_label;  // 58
    const char* password_record_path;  // 59
    const char* password_hint;  // 60
    int32_t password_record_min_size;  // 61
    int32_t password_record_offset;  // 62
    int32_t offer_zapper;  // 63
    int32_t offer_solar;  // 64
    int32_t offer_adaptive_view;  // 65
    int32_t netplay_offered;  // 66
    MorvekLauncherCNetplayCallbacks* netplay;  // 67
    int32_t netplay_auto_join;  // 68
    const char* netplay_auto_endpoint;  // 69
    int32_t setup_required;  // 70
    int32_t (*bios_verify)(const char* path, MorvekLauncherCBiosVerify* out);  // 71
    int32_t (*prepare_disc)(const char* source, char* out_path, size_t out_size, char* message,
                            size_t message_size);  // 72
    const char* setup_action_label;  // 73
    const char* setup_action_note;  // 74
    const char* remembered_image_file;  // 75
    void (*persist_setup)(void* user, const char* image_path, const char* bios_path);  // 76
    void* persist_setup_user;  // 77
    MorvekLauncherCModProvider* mod_provider;  // 78
    int32_t offer_gyro;  // 79
    int32_t offer_sharp_fractional;  // 80
    int32_t offer_affine_filter;  // 81
    const char* const* display_layout_labels;  // 82
    int32_t display_layout_count;  // 83
    int32_t generate_needs_bios;  // 84
    const char* generate_label;  // 85
    const char* generate_progress_text;  // 86
    const char* generate_done_text;  // 87
    MorvekLauncherCJobHook prepare_disc_progress;  // 88
    MorvekLauncherCJobHook rebuild;  // 89
    int32_t build_after_generate;  // 90
    int32_t restart_after_build;  // 91
    const char* rebuild_progress_text;  // 92
    const char* build_complete_text;  // 93
    MorvekLauncherCJobHook pgo_optimize;  // 94
    const char* pgo_progress_text;  // 95
    const char* pgo_done_text;  // 96
    MorvekLauncherCJobHook fmv_timing_optimize;  // 97
    const char* fmv_timing_progress_text;  // 98
    const char* fmv_timing_done_text;  // 99
    int32_t sources_missing;  // 100
    int32_t toolchain_step;  // 101
    int32_t (*toolchain_is_ready)(void);  // 102
    int32_t (*ensure_toolchain)(int32_t mode, const char* zip_path, char* message, size_t message_size,
                                MorvekLauncherCProgress progress, void* progress_context);  // 103
    int32_t offer_rewind;  // 104
    int32_t offer_vsync;  // 105
    int32_t setup_flow;  // 106
    int32_t (*toolchain_update_available)(char* current, size_t current_size, char* newer, size_t newer_size);  // 107
    const char* (*toolchain_repair_note)(void);  // 108
    const char* aspect_row_label;  // 109
    const char* aspect_row_tooltip;  // 110
    const MorvekLauncherCSettings* default_settings;  // 111
    int32_t offer_assist_tools;  // 112
    const char* assist_editor_hint;  // 113
    const char* credits_text;  // 114
    int32_t per_game_bindings;  // 115
    const char* const* assist_binding_labels;  // 116
    int32_t assist_binding_count;  // 117
    int32_t offer_identity;  // 118
    const char* identity_panel_text;  // 119
    int32_t offer_shader;  // 120
    int32_t offer_fmv_filter;  // 121
    const int32_t* assist_default_keys;  // 122
    const int32_t* assist_default_pads;  // 123
    int32_t ff_speed_min;  // 124
    int32_t ff_speed_max;  // 125
    int32_t offer_rom_patch;  // 126
    const char* rom_patch_extensions;  // 127
    const char* rom_patch_cache_dir;  // 128
    const char* rom_patch_expected_sha1;  // 129
    const MorvekLauncherCDisc* discs;  // 130
    int32_t disc_count;  // 131
    const char* window_icon_path;  // 132
    void (*persist_setup_discs)(void* user, const char* const* disc_paths, int32_t count,
                                const char* bios_path);  // 133
    int32_t offer_virtual_stylus;  // 134
    int32_t offer_frame_blend;  // 135
    int32_t offer_run_ahead;  // 136
    int32_t offer_display_aspect;  // 137
    int32_t game_running;  // 138
    int32_t offer_hotkeys_panel;  // 139
    int32_t offer_scanlines;  // 140
    const char* const* netplay_mode_labels;  // 141
    int32_t netplay_mode_count;  // 142
    const char* const* image_patterns;  // 143
    int32_t image_pattern_count;  // 144
    const char* image_picker_label;  // 145
    const char* named_system_file;  // 146
    const char* const* bios_patterns;  // 147
    int32_t bios_pattern_count;  // 148
    const char* bios_picker_label;  // 149
    int32_t (*bios_check)(void* user, const char* bios_path, const char* image_path,
                          MorvekLauncherCBiosVerify* out);  // 150
    void* bios_check_user;  // 151
    int32_t game_persists_choices;  // 152
    const char* const* internal_resolution_labels;  // 153
    const int32_t* internal_resolution_values;  // 154
    int32_t internal_resolution_count;  // 155
    const char* internal_resolution_note;  // 156
    int32_t offer_render_pipeline;  // 157
    void (*netplay_view)(int32_t entering, int32_t view, void* model);  // 158
    int32_t (*bios_prepare)(const char* bios_path, char* message, size_t message_size, MorvekLauncherCProgress progress,
                            void* progress_context);  // 159
    const char* bios_prepare_title;  // 160
    const char* bios_prepare_note;  // 161
    const char* bios_prepare_button;  // 162
    const char* bios_prepare_progress_text;  // 163
    const char* bios_prepare_done_text;  // 164
    int32_t assist_mask_binding;  // 165
    const char* const* texture_filter_labels;  // 166
    const int32_t* texture_filter_values;  // 167
    int32_t texture_filter_count;  // 168
    const MorvekLauncherCRomDump* rom_dumps;  // 169
    int32_t rom_dump_count;  // 170
    const char* rom_mismatch_note;  // 171
    int32_t (*rom_describe)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);  // 172
    void* rom_describe_user;  // 173
    int32_t ff_speed_scale;  // 174
    int32_t disc_selection_locked;  // 175
    const char* regional_artwork;  // 176
    int32_t quick_controls;  // 177
    int32_t no_linear_filter_row;  // 178
    const void* card_manager_api;  // 179
    int32_t offer_adaptive_vsync;  // 180
    int32_t render_pipeline_hides_smooth_motion;  // 181
    int32_t memcard_slot_count;  // 182
    const char* (*native_save_path_fn)(void* user, const char* image_path);  // 183
    void* native_save_user;  // 184
    int32_t (*rom_load)(void* user, const char* path, uint8_t** out_data, size_t* out_size, char* error,
                        size_t error_size);  // 185
    void (*rom_release)(void* user, uint8_t* data);  // 186
    void* rom_load_user;  // 187
    int32_t offer_ps1_mouse;  // 188
    int32_t offer_guncon;  // 189
    int32_t offer_negcon;  // 190
    int32_t offer_automatic_quality;  // 191
    int32_t offer_record_replay;  // 192
    const char* record_replay_tooltip;  // 193
    const char* game_panel_note;  // 194
    int32_t assist_all_locked;  // 195
    int32_t offer_quick_mods;  // 196
    int32_t (*image_accepted)(const char* path);  // 197
    int32_t touch_filter;  // 198
    int32_t display_refresh_hz;  // 199
    int32_t tpak_check_files;  // 200
    uint8_t controller_port_mask;  // 201
    const MorvekLauncherCFixedController* fixed_controller;  // 202
    int32_t assist_lock_bits;  // 203
    const void* view_hooks;  // 204
    size_t native_save_size;  // 205
    const LauncherHostCardService* host_card_service;  // 206
    const char* perf_warning_title;  // 207
    const char* perf_warning_text;  // 208
    void (*perf_warning_dismiss)(void);  // 209
} MorvekLauncherCGameInfo;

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

#ifdef __cplusplus
// The declared order and the text widths are the contract: hold them.
#define MORVEK_LAUNCHER_AFTER(T, a, b) static_assert(offsetof(T, a) < offsetof(T, b), #T ": " #a " before " #b)
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, title, subtitle);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, subtitle, rom_crc32);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_crc32, rom_crc32_present);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_crc32_present, rom_sha256_list);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha256_list, rom_sha256_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha256_count, rom_sha1_list);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha1_list, rom_sha1_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha1_count, offer_widescreen);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_widescreen, player_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, player_count, offer_msu1);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_msu1, msu1_tooltip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, msu1_tooltip, msu1_patch_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, msu1_patch_path, native_save_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_path, system_name);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, system_name, system_id);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, system_id, config_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, config_path, keybinds_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, keybinds_path, pad_modes_shown);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pad_modes_shown, pad_modes_changeable);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pad_modes_changeable, fixed_pad_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fixed_pad_mode, no_player_tabs);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, no_player_tabs, aspect_mask);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_mask, offer_window_size);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_window_size, offer_renderer);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_renderer, offer_supersampling);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_supersampling, offer_antialiasing);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_antialiasing, offer_texture_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_texture_filter, offer_screen_kind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_screen_kind, offer_frame_interp);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_frame_interp, offer_sound_switch);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_sound_switch, offer_skip_fmv);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_skip_fmv, offer_turbo_loads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_turbo_loads, bios_selectable);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_selectable, deadzone_steps);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, deadzone_steps, media_noun);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, media_noun, language_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, language_labels, language_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, language_count, disc_verify);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, disc_verify, card_inspect);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, card_inspect, boxart_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, boxart_path, aspect_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_labels, aspect_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_count, aspect_experimental);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_experimental, audio_device_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, audio_device_labels, audio_device_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, audio_device_count, renderer_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_labels, renderer_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_count, renderer_ids);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_ids, renderer_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_note, pak_port_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pak_port_count, tpak_inspect);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, tpak_inspect, no_binding_editor);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, no_binding_editor, offer_keyboard_mouse);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_keyboard_mouse, offer_integer_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_integer_scale, offer_hdpack);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_hdpack, password_text_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_text_path, password_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_label, password_record_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_record_path, password_hint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_hint, password_record_min_size);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_record_min_size, password_record_offset);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_record_offset, offer_zapper);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_zapper, offer_solar);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_solar, offer_adaptive_view);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_adaptive_view, netplay_offered);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_offered, netplay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay, netplay_auto_join);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_auto_join, netplay_auto_endpoint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_auto_endpoint, setup_required);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_required, bios_verify);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_verify, prepare_disc);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, prepare_disc, setup_action_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_action_label, setup_action_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_action_note, remembered_image_file);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, remembered_image_file, persist_setup);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, persist_setup, persist_setup_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, persist_setup_user, mod_provider);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, mod_provider, offer_gyro);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_gyro, offer_sharp_fractional);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_sharp_fractional, offer_affine_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_affine_filter, display_layout_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, display_layout_labels, display_layout_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, display_layout_count, generate_needs_bios);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_needs_bios, generate_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_label, generate_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_progress_text, generate_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_done_text, prepare_disc_progress);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, prepare_disc_progress, rebuild);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rebuild, build_after_generate);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, build_after_generate, restart_after_build);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, restart_after_build, rebuild_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rebuild_progress_text, build_complete_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, build_complete_text, pgo_optimize);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pgo_optimize, pgo_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pgo_progress_text, pgo_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pgo_done_text, fmv_timing_optimize);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fmv_timing_optimize, fmv_timing_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fmv_timing_progress_text, fmv_timing_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fmv_timing_done_text, sources_missing);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, sources_missing, toolchain_step);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_step, toolchain_is_ready);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_is_ready, ensure_toolchain);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ensure_toolchain, offer_rewind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_rewind, offer_vsync);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_vsync, setup_flow);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_flow, toolchain_update_available);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_update_available, toolchain_repair_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_repair_note, aspect_row_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_row_label, aspect_row_tooltip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_row_tooltip, default_settings);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, default_settings, offer_assist_tools);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_assist_tools, assist_editor_hint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_editor_hint, credits_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, credits_text, per_game_bindings);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, per_game_bindings, assist_binding_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_binding_labels, assist_binding_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_binding_count, offer_identity);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_identity, identity_panel_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, identity_panel_text, offer_shader);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_shader, offer_fmv_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_fmv_filter, assist_default_keys);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_default_keys, assist_default_pads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_default_pads, ff_speed_min);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ff_speed_min, ff_speed_max);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ff_speed_max, offer_rom_patch);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_rom_patch, rom_patch_extensions);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_patch_extensions, rom_patch_cache_dir);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_patch_cache_dir, rom_patch_expected_sha1);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_patch_expected_sha1, discs);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, discs, disc_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, disc_count, window_icon_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, window_icon_path, persist_setup_discs);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, persist_setup_discs, offer_virtual_stylus);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_virtual_stylus, offer_frame_blend);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_frame_blend, offer_run_ahead);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_run_ahead, offer_display_aspect);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_display_aspect, game_running);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, game_running, offer_hotkeys_panel);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_hotkeys_panel, offer_scanlines);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_scanlines, netplay_mode_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_mode_labels, netplay_mode_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_mode_count, image_patterns);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_patterns, image_pattern_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_pattern_count, image_picker_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_picker_label, named_system_file);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, named_system_file, bios_patterns);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_patterns, bios_pattern_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_pattern_count, bios_picker_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_picker_label, bios_check);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_check, bios_check_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_check_user, game_persists_choices);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, game_persists_choices, internal_resolution_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_labels, internal_resolution_values);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_values, internal_resolution_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_count, internal_resolution_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_note, offer_render_pipeline);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_render_pipeline, netplay_view);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_view, bios_prepare);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare, bios_prepare_title);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_title, bios_prepare_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_note, bios_prepare_button);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_button, bios_prepare_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_progress_text, bios_prepare_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_done_text, assist_mask_binding);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_mask_binding, texture_filter_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, texture_filter_labels, texture_filter_values);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, texture_filter_values, texture_filter_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, texture_filter_count, rom_dumps);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_dumps, rom_dump_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_dump_count, rom_mismatch_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_mismatch_note, rom_describe);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_describe, rom_describe_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_describe_user, ff_speed_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ff_speed_scale, disc_selection_locked);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, disc_selection_locked, regional_artwork);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, regional_artwork, quick_controls);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, quick_controls, no_linear_filter_row);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, no_linear_filter_row, card_manager_api);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, card_manager_api, offer_adaptive_vsync);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_adaptive_vsync, render_pipeline_hides_smooth_motion);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, render_pipeline_hides_smooth_motion, memcard_slot_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, memcard_slot_count, native_save_path_fn);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_path_fn, native_save_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_user, rom_load);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_load, rom_release);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_release, rom_load_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_load_user, offer_ps1_mouse);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_ps1_mouse, offer_guncon);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_guncon, offer_negcon);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_negcon, offer_automatic_quality);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_automatic_quality, offer_record_replay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_record_replay, record_replay_tooltip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, record_replay_tooltip, game_panel_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, game_panel_note, assist_all_locked);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_all_locked, offer_quick_mods);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_quick_mods, image_accepted);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_accepted, touch_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, touch_filter, display_refresh_hz);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, display_refresh_hz, tpak_check_files);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, tpak_check_files, controller_port_mask);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, controller_port_mask, fixed_controller);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fixed_controller, assist_lock_bits);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_lock_bits, view_hooks);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, view_hooks, native_save_size);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_size, host_card_service);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, host_card_service, perf_warning_title);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, perf_warning_title, perf_warning_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, perf_warning_text, perf_warning_dismiss);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, video_backend, window_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, window_scale, fullscreen);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, fullscreen, ignore_aspect_ratio);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ignore_aspect_ratio, linear_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, linear_filter, widescreen);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, widescreen, widescreen_initial);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, widescreen_initial, sound_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, sound_enabled, audio_rate);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, audio_rate, volume);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, volume, player_source);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, player_source, deadzone_pct);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, deadzone_pct, skip_launcher);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, skip_launcher, msu1_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, msu1_enabled, msu1_dir);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, msu1_dir, pad_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, pad_mode, aspect_index);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, aspect_index, window_width);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, window_width, renderer_index);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, renderer_index, supersampling);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, supersampling, msaa);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, msaa, texture_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, texture_filter, screen_kind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, screen_kind, frame_interp);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, frame_interp, interp_fps);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, interp_fps, spu_hq);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spu_hq, skip_fmv);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, skip_fmv, turbo_loads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, turbo_loads, language_index);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, language_index, bios_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, bios_path, memcard_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, memcard_path, memcard_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, memcard_enabled, audio_device);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, audio_device, tpak_rom);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, tpak_rom, tpak_save);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, tpak_save, tpak_state);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, tpak_state, keyboard_mouse);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, keyboard_mouse, mouse_sensitivity);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_sensitivity, mouse_invert_x);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_invert_x, mouse_invert_y);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_invert_y, mouse_bind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_bind, integer_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, integer_scale, hdpack_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, hdpack_enabled, hdpack_dir);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, hdpack_dir, ws_cells);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ws_cells, adaptive_view);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, adaptive_view, netplay_player_name);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, netplay_player_name, netplay_launch);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, netplay_launch, gamepad_guid);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, gamepad_guid, gyro_sensitivity);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, gyro_sensitivity, sharp_fractional);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, sharp_fractional, affine_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, affine_filter, solar_zip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_zip, solar_country);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_country, solar_source);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_source, solar_manual_step);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_manual_step, solar_full_sun);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_full_sun, display_layout);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, display_layout, multitap);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, multitap, multitap_analog);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, multitap_analog, assist_tools_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, assist_tools_enabled, key_binds);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, key_binds, pad_binds);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, pad_binds, ff_speed);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ff_speed, assist_keys);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, assist_keys, assist_pads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, assist_pads, rewind_depth);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rewind_depth, rewind_interval);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rewind_interval, console_nickname);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, console_nickname, shader_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, shader_path, fmv_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, fmv_filter, vsync);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, vsync, rom_patch_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rom_patch_enabled, rom_patch_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rom_patch_path, patched_rom_source);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, patched_rom_source, patched_rom_sha1);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, patched_rom_sha1, patched_rom_crc32);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, patched_rom_crc32, rewind_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rewind_enabled, disc_number);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, disc_number, virtual_stylus);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, virtual_stylus, frame_blend);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, frame_blend, run_ahead);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, run_ahead, renderer_id);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, renderer_id, gamepad_slot);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, gamepad_slot, scanlines);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, scanlines, scanline_pct);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, scanline_pct, netplay_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, netplay_mode, internal_resolution);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, internal_resolution, zapper_mouse_override);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, zapper_mouse_override, zapper_crosshair_override);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, zapper_crosshair_override, render_pipeline);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, render_pipeline, present_thread);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, present_thread, frame_generation);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, frame_generation, ff_toggle_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ff_toggle_mode, automatic_quality);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, automatic_quality, record_replay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, record_replay, active);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, active, local_slot);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, local_slot, reserved_port);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, reserved_port, host_endpoint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, host_endpoint, guest_endpoint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, guest_endpoint, session_id);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, session_id, input_delay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, input_delay, input_prediction);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, input_prediction, slot_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, slot_count, plan_slot_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_slot_count, plan_occupied_mask);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_occupied_mask, force_input_relay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, force_input_relay, force_turn);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, force_turn, rollback);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rollback, spectator);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spectator, spectator_wire_slot);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spectator_wire_slot, guest_memcard_active);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, guest_memcard_active, spectator_relay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spectator_relay, plan_valid);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_valid, plan_slot_seats);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_slot_seats, plan_host_seat);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_host_seat, ice_hub);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ice_hub, serial);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, serial, region);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, region, iso_header);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, iso_header, verdict);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, verdict, track_count);
static_assert(sizeof(MorvekLauncherCSettings::player_source) == 8 * sizeof(int32_t), "player_source");
static_assert(sizeof(MorvekLauncherCSettings::deadzone_pct) == 8 * sizeof(int32_t), "deadzone_pct");
static_assert(sizeof(MorvekLauncherCSettings::msu1_dir) == 512 * sizeof(char), "msu1_dir");
static_assert(sizeof(MorvekLauncherCSettings::pad_mode) == 8 * sizeof(int32_t), "pad_mode");
static_assert(sizeof(MorvekLauncherCSettings::bios_path) == 512 * sizeof(char), "bios_path");
static_assert(sizeof(MorvekLauncherCSettings::memcard_path) == 2 * 512 * sizeof(char), "memcard_path");
static_assert(sizeof(MorvekLauncherCSettings::memcard_enabled) == 2 * sizeof(int32_t), "memcard_enabled");
static_assert(sizeof(MorvekLauncherCSettings::audio_device) == 128 * sizeof(char), "audio_device");
static_assert(sizeof(MorvekLauncherCSettings::tpak_rom) == 4 * 512 * sizeof(char), "tpak_rom");
static_assert(sizeof(MorvekLauncherCSettings::tpak_save) == 4 * 512 * sizeof(char), "tpak_save");
static_assert(sizeof(MorvekLauncherCSettings::tpak_state) == 4 * sizeof(int32_t), "tpak_state");
static_assert(sizeof(MorvekLauncherCSettings::mouse_bind) == 3 * sizeof(int32_t), "mouse_bind");
static_assert(sizeof(MorvekLauncherCSettings::hdpack_dir) == 512 * sizeof(char), "hdpack_dir");
static_assert(sizeof(MorvekLauncherCSettings::netplay_player_name) == 64 * sizeof(char), "netplay_player_name");
static_assert(sizeof(MorvekLauncherCSettings::gamepad_guid) == 8 * 40 * sizeof(char), "gamepad_guid");
static_assert(sizeof(MorvekLauncherCSettings::solar_zip) == 16 * sizeof(char), "solar_zip");
static_assert(sizeof(MorvekLauncherCSettings::solar_country) == 8 * sizeof(char), "solar_country");
static_assert(sizeof(MorvekLauncherCSettings::key_binds) == 8 * 24 * sizeof(int32_t), "key_binds");
static_assert(sizeof(MorvekLauncherCSettings::pad_binds) == 8 * 24 * sizeof(int32_t), "pad_binds");
static_assert(sizeof(MorvekLauncherCSettings::assist_keys) == 16 * sizeof(int32_t), "assist_keys");
static_assert(sizeof(MorvekLauncherCSettings::assist_pads) == 16 * sizeof(int32_t), "assist_pads");
static_assert(sizeof(MorvekLauncherCSettings::console_nickname) == 64 * sizeof(char), "console_nickname");
static_assert(sizeof(MorvekLauncherCSettings::shader_path) == 512 * sizeof(char), "shader_path");
static_assert(sizeof(MorvekLauncherCSettings::rom_patch_path) == 512 * sizeof(char), "rom_patch_path");
static_assert(sizeof(MorvekLauncherCSettings::patched_rom_source) == 512 * sizeof(char), "patched_rom_source");
static_assert(sizeof(MorvekLauncherCSettings::patched_rom_sha1) == 41 * sizeof(char), "patched_rom_sha1");
static_assert(sizeof(MorvekLauncherCSettings::patched_rom_crc32) == 9 * sizeof(char), "patched_rom_crc32");
static_assert(sizeof(MorvekLauncherCSettings::renderer_id) == 64 * sizeof(char), "renderer_id");
static_assert(sizeof(MorvekLauncherCSettings::gamepad_slot) == 8 * sizeof(int32_t), "gamepad_slot");
static_assert(sizeof(MorvekLauncherCSettings::host_endpoint) == 64 * sizeof(char), "host_endpoint");
static_assert(sizeof(MorvekLauncherCSettings::guest_endpoint) == 64 * sizeof(char), "guest_endpoint");
static_assert(sizeof(MorvekLauncherCSettings::plan_slot_seats) == 8 * sizeof(int32_t), "plan_slot_seats");
static_assert(sizeof(MorvekLauncherCSettings::serial) == 16 * sizeof(char), "serial");
static_assert(sizeof(MorvekLauncherCSettings::region) == 8 * sizeof(char), "region");
static_assert(sizeof(MorvekLauncherCNetplayCallbacks) == 126 * sizeof(void*), "126 netplay slots");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, fill_launch) == 27 * sizeof(void*), "slot 27");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, last_error) == 30 * sizeof(void*), "slot 30");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, ingest_launch) == 118 * sizeof(void*), "slot 118");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, connecting) == 45 * sizeof(void*), "slot 45");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, lobby_mods_missing) == 59 * sizeof(void*), "slot 59");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, chat_send) == 80 * sizeof(void*), "slot 80");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, leave) == 15 * sizeof(void*), "slot 15");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, move_member) == 20 * sizeof(void*), "slot 20");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, kick_member) == 29 * sizeof(void*), "slot 29");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, lobby_max_slots) == 36 * sizeof(void*), "slot 36");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, multitap_analog_set) == 44 * sizeof(void*), "slot 44");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, mod_xfer_cancel) == 50 * sizeof(void*), "slot 50");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, lobby_mods_get) == 58 * sizeof(void*), "slot 58");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, seat_move_self) == 64 * sizeof(void*), "slot 64");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, lobby_allow_spectators) == 72 * sizeof(void*), "slot 72");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, spectator_slot) == 76 * sizeof(void*), "slot 76");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, guest_memcard_set) == 79 * sizeof(void*), "slot 79");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, host_can_spectate) == 83 * sizeof(void*), "slot 83");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, content_ready_set) == 122 * sizeof(void*), "slot 122");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, allow_spectators_set) == 71 * sizeof(void*), "slot 71");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, room_rollback_for) == 117 * sizeof(void*), "slot 117");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, name_check) == 89 * sizeof(void*), "slot 89");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, list_scope_set) == 100 * sizeof(void*), "slot 100");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, automatch_error) == 111 * sizeof(void*), "slot 111");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, relay_host_set) == 120 * sizeof(void*), "slot 120");
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, relay_via_ice_set) == 124 * sizeof(void*), "slot 124");
static_assert(sizeof(MorvekLauncherCDiscVerify::fingerprint) == 65 && sizeof(MorvekLauncherCDiscVerify::note) == 160 &&
                  sizeof(MorvekLauncherCDiscVerify::expected_serial) == 96,
              "verdict texts");
static_assert(sizeof(MorvekLauncherCBiosVerify::message) == 160, "BIOS message");
static_assert(sizeof(MorvekLauncherCModResource::path) == 1024 && sizeof(MorvekLauncherCModFeature::note) == 256,
              "mod texts");
#undef MORVEK_LAUNCHER_AFTER
#endif
