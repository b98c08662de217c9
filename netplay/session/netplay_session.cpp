// The session's answers to the layers below it (psx_netplay_session.h).
#include "psx_netplay_session.h"

#include "psx_netplay_state.h"

namespace {

// Without a transport no match starts.
int match_running() { return 0; }

}  // namespace

void psx_netplay_session_attach() {
    static const PsxNetplayStateOps kState = {.match_running = match_running};
    psx_netplay_attach_state(&kState);
}
