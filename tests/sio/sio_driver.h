// A guest-style driver for the controller port: registers written and read
// as the bus would (devices synced before every access), guest time advanced
// only through the port's own next-event query, IRQ 7 observed in I_STAT.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_sio.h"

namespace siotest {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kMode = 0x1F801048, kCtrl = 0x1F80104A, kBaud = 0x1F80104E;
constexpr uint16_t kTxEn = 1, kSelect = 2, kAck = 1u << 4, kReset = 1u << 6, kAckIrq = 1u << 12, kSlot2 = 1u << 13;
constexpr uint16_t kPollCtrl = kTxEn | kSelect | kAckIrq;

inline uint32_t rd(uint32_t a) {
    psx_devices_mmio_sync();
    return sio_read(a);
}
inline void wr(uint32_t a, uint32_t v) {
    psx_devices_mmio_sync();
    sio_write(a, v);
}

// One byte on the wire as a title's driver sees it.
struct ByteSeen {
    uint8_t reply = 0;
    bool irq = false;
    uint64_t irq_after = 0;  // cycles from the data write to IRQ 7
};

// Steps guest time event by event until IRQ 7 rises or the port has nothing
// left to do (t0: the cycle of the data write), then reads the reply and
// acknowledges.
inline ByteSeen finish_byte(uint64_t t0) {
    ByteSeen s;
    for (;;) {
        const uint32_t n = sio_cycles_to_irq(0xFF);
        if (n == 0xFFFFFFFFu) break;
        psx_advance_cycles(n);
        if (psx_irq_stat() & (1u << PSX_IRQ_SIO)) {
            s.irq = true;
            s.irq_after = psx_get_cycle_count() - t0;
            break;
        }
    }
    s.reply = (uint8_t)rd(kData);
    if (s.irq) {
        psx_irq_ack_masked(~(1u << PSX_IRQ_SIO), 0xFFFFFFFFu);
        wr(kCtrl, rd(kCtrl) | kAck);
    }
    return s;
}

// Writes the byte and sees it through.
inline ByteSeen exchange_byte(uint8_t b) {
    const uint64_t t0 = psx_get_cycle_count();
    wr(kData, b);
    return finish_byte(t0);
}

struct TransferSeen {
    std::vector<uint8_t> reply;
    std::string acks;  // '1' where IRQ 7 followed the byte
    std::vector<uint64_t> irq_after;
};

// One selection: select (slot from ctrl_extra), the bytes, deselect.
inline TransferSeen transfer(const std::vector<uint8_t>& out, uint16_t ctrl_extra = 0) {
    TransferSeen t;
    wr(kCtrl, kPollCtrl | ctrl_extra);
    for (uint8_t b : out) {
        ByteSeen s = exchange_byte(b);
        t.reply.push_back(s.reply);
        t.acks += s.irq ? '1' : '0';
        if (s.irq) t.irq_after.push_back(s.irq_after);
    }
    wr(kCtrl, 0);
    return t;
}

class SioDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        interrupts_init();
        sio_init();
    }
    void TearDown() override {
        psx_io_attach_sio(nullptr);
        clock_test_reset();
    }
};

}  // namespace siotest
