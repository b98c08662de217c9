// Guest code for the scheduler and interrupt tests, written as translated
// BIOS rows (host functions in the generated shape) at fixed ROM keys.
#pragma once

#include "dispatch_env.h"
#include "psx_translated.h"

// A translated BIOS set whose rows the test fills.
struct TestBiosSet {
    PsxBiosDispatchEntry rows[16];
    uint32_t count = 0;
    PsxGeneratedTables tables = {};

    void add(uint32_t addr, PsxTranslatedFn fn) {
        rows[count++] = {addr & 0x1FFFFFFFu, 0, fn};
        for (uint32_t i = count - 1; i > 0 && rows[i - 1].key > rows[i].key; --i) std::swap(rows[i - 1], rows[i]);
        tables.bios_dispatch = rows;
        tables.bios_dispatch_count = count;
    }
    void install() { psx_generated_tables_install(&tables); }
};

// One control transfer out of a translated function.
inline void leave_to(CPUState* c, uint32_t target) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, target);
    c->pc = target;
}
