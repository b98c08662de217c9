// Memory-card end of the port. No card images are attached yet, so neither
// slot holds a card: the address byte 0x81 is answered 0xFF without ACK and
// the machine stays idle, which a card driver reads as "no card". The live
// machine and the two saved slot machines are kept as the port moves them.
#include <cstring>

#include "sio_internal.h"

namespace {

SioState& S = g_sio;

}  // namespace

void mc_process_byte(uint8_t) {
    if (S.mc.state == 0) S.mc_slot = S.selected_slot;
    S.mc.state = 0;
    S.sio_rx_data = 0xFF;
    S.sio_stat = (uint16_t)((S.sio_stat | PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE) &
                            ~PSX_SIO_STAT_ACK);
}

void mc_load_slot(int slot) { S.mc = S.mc_slots[slot & 1]; }

void mc_store_slot(int slot) { S.mc_slots[slot & 1] = S.mc; }

void mc_reset_machines(void) {
    S.mc.state = 0;
    for (McSlotState& r : S.mc_slots) {
        const McSlotState kept = r;
        r = McSlotState{};
        std::memcpy(r.data, kept.data, sizeof r.data);
        r.flag = kept.flag;
    }
}
