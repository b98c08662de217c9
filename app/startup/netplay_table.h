// The game's netplay table: LAN rooms through the LAN lobby, lobby rooms
// through the lobby route (lobby_table.h), chosen per call by the LAN mode.
#pragma once

#include <string>

namespace PSXMorvekV4 {
struct UserSettings;
}

// Registers the table for a two-player title unless another one (a test
// fixture's) is in place; other titles get only the lobby route, when a
// lobby address is set. True when a table of this program is in place.
bool netplay_table_offer(const PSXMorvekV4::UserSettings& s, const char* title_name, int players);

// Which lobby seat each session slot drives: the host is slot 0, the other
// seats given (negative ones, the host's and repeats skipped, at most eight)
// take slots 1 and up in seat order. No guests still make two slots.
struct NetplaySlotPlan {
    int local_slot = -1;
    int slot_count = 1;
    unsigned occupied_mask = 0;
    int host_seat = 0;
    int seat_of_slot[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // slots 1..8
};
unsigned netplay_plan_session_slots(const int* seats, int seat_count, int host_seat, int local_seat, bool is_host,
                                    NetplaySlotPlan& plan);

// After a match that returns to the room: the launch, the agreed BIOS, the
// ready flag and the signals are cleared, a LAN room takes its port again.
// True when the player is still in a room to play again in.
bool netplay_prepare_lobby_rematch();
// Whether this launcher hosts or sits in a LAN room.
bool netplay_table_lan_mode();
// At Play, with content negotiation: the room's mod plan and picture shape
// become the match's, for its commit; no room settings, no plan.
void netplay_table_take_room_mods();

struct MorvekLauncherCNetplayLaunch;
struct PsxNetplayConfig;
// The after-Play copy: an agreed match into the start configuration.
void netplay_launch_to_config(const MorvekLauncherCNetplayLaunch& launch, PsxNetplayConfig& cfg);

// A room's game port: the endpoint's own when a UDP socket can bind it,
// else the first of the 31 above it that can; `chosen` is the endpoint
// with that port ("0.0.0.0" for a missing host). -1 when none is free or
// the endpoint names no port.
int netplay_room_endpoint_free_port(const std::string& endpoint, std::string& chosen);
// A chat line as it is sent: at most 255 bytes, line breaks as spaces,
// other control bytes dropped.
std::string netplay_clean_chat(const char* text);

// The public address in an IP echo service's reply: the first run of digits
// and dots after the first empty line (from the start without one), at most
// 63 characters; "" when there is none.
std::string netplay_echo_reply_address(const std::string& reply);
// One HTTP GET of "/" with a send and receive time-out; the first read of
// the reply (at most 1,023 bytes), "" on any failure.
std::string netplay_http_get_once(const std::string& host, const std::string& port, int timeout_ms);
