// The attached answer to "is a netplay match running?" (psx_netplay_state.h).
#include "psx_netplay_state.h"

#include "psx_attach.h"

namespace {

PsxNetplayStateOps s_netplay = {};

}  // namespace

bool psx_netplay_attach_state(const PsxNetplayStateOps* ops) { return psx_ops_attach(s_netplay, ops, "netplay state"); }

int psx_netplay_match_running() { return s_netplay.match_running ? s_netplay.match_running() : 0; }
