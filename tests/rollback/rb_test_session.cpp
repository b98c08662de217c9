#include "rb_test_session.h"

#include "psx_mnet.h"

namespace rbtest {

MNetSession* session_create(int local_slot) {
    MNetSessionConfig c{};
    c.slot_count = 2;
    c.local_slot = uint8_t(local_slot);
    c.input_delay = 2;
    c.session_id = 7;
    c.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = [](uint32_t, MNetInputRecord*, void*) {};
    cb.publish = [](uint32_t, const MNetInputRecord*, int, void*) {};
    return mnet_session_create(&c, &cb);
}

void session_destroy(MNetSession* s) { mnet_session_destroy(s); }
uint32_t session_sim_tick(MNetSession* s) { return mnet_session_sim_tick(s); }
void session_set_sim_tick(MNetSession* s, uint32_t tick) { mnet_session_set_sim_tick(s, tick); }

}  // namespace rbtest
