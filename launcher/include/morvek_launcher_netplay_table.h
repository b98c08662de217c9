// The netplay table: lobby, member, chat, ruleset and mod records, and the
// callbacks the launcher's netplay pages reach the game through.
//
// Records of the contract between the game and the launcher (morvek_launcher.h
// gathers them): every record is zero-filled by its producer; pointers in it
// are borrowed and outlive the call; a null pointer or hook means "not
// offered". Flags are 32-bit integers; texts are NUL-terminated UTF-8 cut to
// their array.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "morvek_launcher_records.h"

#ifdef __cplusplus
extern "C" {
#endif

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
    char bios_file[64];  // the image the seat boots in place of OpenBIOS ("" none)
    uint32_t bios_file_crc;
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
    // 12: the public IPv4 address; the host of a lobby room gets the
    // endpoint (address:port) the room is listed at, empty until then.
    int32_t (*external_ip)(void* context, char* out, size_t size);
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
    int32_t (*lobby_spectator_count)(void* context);  // 74: the room's seated spectators
    int32_t (*local_is_spectator)(void* context);  // 75: this player sits in a spectator seat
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

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The declared order and the text widths are the contract: hold them.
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
static_assert(offsetof(MorvekLauncherCNetplayCallbacks, local_is_spectator) == 75 * sizeof(void*), "slot 75");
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
#endif
