// The setup host's entries in the launcher's game info, and its relaunch.
#pragma once

struct MorvekLauncherCGameInfo;

// Offers the first-run flow when the program runs inside a project folder;
// true when it does.
bool setup_host_offer_to_launcher(MorvekLauncherCGameInfo* info, const char* argv0);
// The launcher's relaunch result: the player's disc and BIOS are carried
// over and the helper the rebuild wrote (or the product) starts; the exit
// code for this process, -1 when no setup ran.
int setup_host_relaunch_after_launcher(const char* disc, const char* bios);
