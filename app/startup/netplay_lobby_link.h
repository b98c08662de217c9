// Hands the match the lobby client's room, ICE hand-over and signals, and
// gives the launcher's lobby what it needs besides the room: the ICE
// library, the account and the relay and ICE status texts.
#pragma once

#include <string>

struct MorvekLauncherCNetplayCallbacks;
struct PsxNetplayConfig;

void netplay_lobby_link_attach();
// Where the lobby account keeps its sign-in secret ([netplay] secret_file; empty: beside the program).
void netplay_lobby_link_set_secret_file(const std::string& path);
// When the lobby opens: attaches the ICE library (so rooms may relay over
// ICE), hands the lobby the transport's STUN and address helpers, and fills
// the table's account and relay-status slots; its pump syncs the account
// with the lobby address first. Once per table.
void netplay_lobby_link_open(MorvekLauncherCNetplayCallbacks* table);
// At Play: a launch the lobby holds carries the room's session BIOS and its
// match caps' picture shape into the start's checks, and a room relayed over
// ICE whose agents were handed over starts on them.
void netplay_lobby_link_take_launch(PsxNetplayConfig& cfg);
