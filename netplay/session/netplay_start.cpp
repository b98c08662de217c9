// Starting a match. There is no transport in this build, so a start always
// fails with a reason; nothing pretends a peer was found.
#include "psx_netplay_config.h"

int psx_netplay_start(const PsxNetplayConfig*) { return 0; }

const char* netplay_start_failure(int, const PsxNetplayConfig*) {
    return "online play is not part of this build (no netplay transport)";
}
