// Drives the CD-ROM through its ports the way the bus does (devices synced
// before every access) on the real guest clock.
#pragma once

#include "../disc/disc_test_util.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_event_ring.h"
#include "psx_irq.h"
#include "psx_spu_cd_audio.h"

#include <gtest/gtest.h>

#include <vector>

namespace cdrom_test {

constexpr uint32_t kIndex = 0x1F801800, kCmd = 0x1F801801, kData = 0x1F801802, kFlag = 0x1F801803;

struct CdromTest : ::testing::Test {
    disc_test::TempDir dir;
    disc_test::Fixture fx;

    void SetUp() override {
        psx_cycles_reset_for_boot();
        psx_clock_clear_devices();
        interrupts_init();
    }
    // The volume matrix and the host's speed settings survive a drive reset
    // (as on the console); put them back so no test leaks them into the next.
    void TearDown() override {
        index(2);
        wr(kData, 0x80);
        wr(kFlag, 0x00);
        index(3);
        wr(kCmd, 0x80);
        wr(kData, 0x00);
        wr(kFlag, 0x20);
        cdrom_set_instant_rate(32);
        cdrom_shutdown();
    }

    void mount(const std::string& path) { cdrom_init(path.c_str()); }
    void mount_fixture(uint32_t audio_sectors = 40) {
        fx = disc_test::make_fixture(dir, audio_sectors);
        mount(fx.set.cue_path);
    }

    static uint8_t rd(uint32_t a) {
        psx_devices_mmio_sync();
        return uint8_t(cdrom_read(a));
    }
    static void wr(uint32_t a, uint8_t v) {
        psx_devices_mmio_sync();
        cdrom_write(a, v);
    }
    static void index(uint8_t i) { wr(kIndex, i); }

    // Parameters then command; returns the cycle of the command write.
    static uint64_t command(uint8_t cmd, std::vector<uint8_t> params = {}) {
        index(0);
        for (uint8_t p : params) wr(kData, p);
        psx_devices_mmio_sync();
        const uint64_t at = psx_cycle_count;
        cdrom_write(kCmd, cmd);
        return at;
    }

    // Runs the clock until the drive raises line 2; returns its type (the
    // interrupt flag), 0 when nothing came within `limit` cycles.
    static uint8_t wait_irq(uint64_t limit = 40000000) {
        const uint64_t end = psx_cycle_count + limit;
        while (psx_cycle_count < end) {
            if (psx_irq_stat() & 4) break;
            psx_advance_cycles(2000);
        }
        if (!(psx_irq_stat() & 4)) return 0;
        psx_irq_set_stat(psx_irq_stat() & ~4u);
        index(1);
        return uint8_t(rd(kFlag) & 7);
    }

    static std::vector<uint8_t> response() {
        std::vector<uint8_t> r;
        index(0);
        while (rd(kIndex) & 0x20) r.push_back(rd(kCmd));
        return r;
    }

    static void ack() {
        index(1);
        wr(kFlag, 0x1F);
        index(0);
    }

    // Response of one command that answers with a single interrupt.
    static std::vector<uint8_t> run(uint8_t cmd, std::vector<uint8_t> params, uint8_t* type) {
        command(cmd, params);
        *type = wait_irq();
        auto r = response();
        ack();
        return r;
    }

    // Cycle of the newest device event (kind, detail) at or after `from`, with its value.
    static bool last_event(uint16_t kind, uint8_t detail, uint64_t* cycle, int32_t* value = nullptr) {
        EventRingEntry e;
        for (uint64_t s = event_ring_total(); s-- > 0;) {
            if (!event_ring_get(s, &e)) break;
            if (e.kind == kind && e.detail == detail) {
                *cycle = e.cycle;
                if (value) *value = int32_t(e.aux);
                return true;
            }
        }
        return false;
    }
};

}  // namespace cdrom_test
