// The guest processor context shared by translated code, the dispatcher, the
// interpreter and the GTE. Field order and layout are a contract: translated
// code addresses fields directly and save states store them in this order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct CPUState {
    uint32_t r[32];  // r0 reads as 0; every writer forces it back
    uint32_t pc;  // pending control-transfer target, 0 = none
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];  // canonical stored form
    uint32_t gte_ctrl[32];  // canonical stored form, 31 = FLAG

    // Bus slots; defaults are the memory bus functions. Half and byte stores
    // pass the whole source register: the CPU's own 32-bit device registers
    // latch all of it, memory keeps only the stored lanes.
    uint32_t (*read_word)(uint32_t addr);
    void (*write_word)(uint32_t addr, uint32_t value);
    uint16_t (*read_half)(uint32_t addr);
    void (*write_half)(uint32_t addr, uint32_t value);
    uint8_t (*read_byte)(uint32_t addr);
    void (*write_byte)(uint32_t addr, uint32_t value);

    // Timing state that belongs to the instruction stream.
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_countdown[33];  // slot 32 absorbs writes meant for no register
    uint8_t load_current;
    uint8_t load_last;
    uint8_t load_pending;  // 32 = none
    uint32_t load_pending_count;
};

// COP0 register numbers the runtime interprets.
enum : unsigned { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };

static_assert(offsetof(CPUState, r) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 576);
static_assert(offsetof(CPUState, gte_ready_cycle) == 584);
static_assert(offsetof(CPUState, load_countdown) == 592);
static_assert(offsetof(CPUState, load_current) == 625);
static_assert(offsetof(CPUState, load_last) == 626);
static_assert(offsetof(CPUState, load_pending) == 627);
static_assert(offsetof(CPUState, load_pending_count) == 628);
static_assert(sizeof(CPUState) == 632);
// Translated code and snapshots copy the context as bytes.
static_assert(std::is_standard_layout_v<CPUState>);
static_assert(std::is_trivially_copyable_v<CPUState>);

// Start values of a freshly built context: every register, HI/LO, COP0 and GTE
// word zero; no bus slot; no pending load (load_pending 32); pc at the reset
// vector 0xBFC00000; SR 0x00400000 (BEV). Bus slots and registrations are the
// bring-up's job (psx_cpu_init).
enum : uint32_t { PSX_RESET_VECTOR = 0xBFC00000u, PSX_SR_BEV = 0x00400000u, PSX_LOAD_NONE = 32u };
void psx_cpu_reset(CPUState* ctx);

// Full bring-up of the game's context (after the devices are initialised,
// before the BIOS boot mode is chosen): psx_cpu_reset, instruction-cache
// reset, the six default bus functions in the slots, SR registered with the
// memory bus, Cause with the interrupt controller, the context handed to
// diagnostics.
void psx_cpu_init(CPUState* ctx);
// Puts the memory bus functions into the six slots.
void psx_cpu_install_default_bus(CPUState* ctx);

// The context's timing fields as a save state carries them: the two ready
// cycles as distances from the current guest cycle (0 when already passed),
// the load-timing fields as they are.
struct PsxCpuTimingState {
    uint64_t muldiv_ready_in;
    uint64_t gte_ready_in;
    uint8_t load_countdown[33];
    uint8_t load_current;
    uint8_t load_last;
    uint8_t load_pending;
    uint32_t load_pending_count;
};
void psx_cpu_timing_save(const CPUState* ctx, uint64_t now, PsxCpuTimingState* out);
// Puts the fields back relative to `now` and sets g_boot_state_cpu_timing_restored,
// so the clock's resync after the restore keeps them.
void psx_cpu_timing_restore(CPUState* ctx, uint64_t now, const PsxCpuTimingState* in);
