// A netplay session that is created but never started, for the engine's
// cases (the session's header and the bookkeeping's share names, so the
// cases reach it through these).
#pragma once

#include <cstdint>

struct MNetSession;

namespace rbtest {

MNetSession* session_create(int local_slot);
void session_destroy(MNetSession* s);
uint32_t session_sim_tick(MNetSession* s);
void session_set_sim_tick(MNetSession* s, uint32_t tick);

}  // namespace rbtest
