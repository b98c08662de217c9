// Interpreter-only sessions: the project's boot ROM, a PS-X EXE placed in RAM
// by the test, the interpreter BIOS back end and the session scheduler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_cpu.h"

namespace kvtest {

struct SessionOptions {
    bool arm_timer = false;  // the program unmasks its timer and vblank lines, SR IEc on
    uint32_t timer_period = 0;  // non-zero: a timer double raises line 6 this often
    uint32_t program_arg = 0;  // word the program finds at 0x800001D8 (its length, for the workloads)
    void (*before_run)() = nullptr;  // called once everything is installed, just before the run
    void (*at_timer_event)() = nullptr;  // called at each of the timer double's events, the line raised
};

struct SessionResult {
    bool ok = false;
    std::string error;
    uint64_t insns = 0;  // interpreted instructions
    uint64_t cycles = 0;  // guest cycles
    double run_seconds = 0;  // host time of the scheduler run alone
    uint32_t irq_count = 0;  // interrupts the ROM handler acknowledged
    uint32_t exc_count = 0;  // other exceptions it skipped
};

// Boots rom and runs exe to its end through psx_scheduler_run.
SessionResult run_session(CPUState* ctx, const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe,
                          const SessionOptions& opt);

}  // namespace kvtest
