// Guest cycle scale: a title may run its CPU N times faster (N = 1..64) than
// the console while every device keeps counting real guest cycles. Executed
// instructions then charge 1/N of their cycles through the clock; the scale
// can be gated by a mod gate and by up to eight RAM predicates evaluated once
// per vertical blank. While a gate is closed the divisor in force is 1.
#pragma once

#include <cstdint>

// Q16 charge factor of the divisor in force (0x10000 = 1.0, no scaling).
extern uint32_t g_psx_gcs_recip_q16;
// Fraction carry shared by every scaled amount; only the low 16 bits are used.
extern uint32_t g_psx_gcs_frac;
// Non-zero: scaled charges pass through the uncommitted batch.
extern int32_t g_psx_gcs_batch;

enum : uint32_t {
    PSX_GCS_Q16_ONE = 0x10000u,
    PSX_GCS_MAX_DIVISOR = 64u,
    PSX_GCS_MAX_RAM_GATES = 8u,
    PSX_GCS_BLOB_SIZE = 12u,
};

// Scales n guest cycles by the factor in force, consuming and updating the
// shared fraction carry. Callers skip it when the factor is 1.0.
inline uint32_t psx_gcs_scale(uint32_t n) {
    uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
    return (uint32_t)(t >> 16);
}

// Q16 factor for divisor d: 65536 / d rounded to nearest; 1.0 for d <= 1.
uint32_t psx_guest_cycle_scale_factor(uint32_t divisor);

// Configuration. Divisor 0 becomes 1, above 64 becomes 64.
void psx_guest_cycle_scale_set(uint32_t divisor);
void psx_guest_cycle_scale_set_gated(int32_t flag);
// Mod request; dropped while the mod runtime reports an open host output scope.
void psx_mod_set_guest_cycle_scale_gate(int32_t open);
// The same without the scope test.
void psx_guest_cycle_scale_gate_open(int32_t open);

// Reads a little-endian value of `size` bytes (1, 2 or 4) from guest RAM.
typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t size);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
// Returns 1 when added, 0 when refused (full, bad size, misaligned, not main RAM).
int32_t psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
// Called once per vertical blank by the interrupt controller.
void psx_guest_cycle_scale_vblank(void);

// 12-byte little-endian blob: fraction, mod gate open, RAM gates open.
void psx_guest_cycle_scale_snapshot(uint8_t out[12]);
void psx_guest_cycle_scale_restore(const uint8_t in[12]);
// Same restore from the three values (used by the clock's freeze end).
void psx_guest_cycle_scale_restore_values(uint32_t frac, uint32_t mod_open, uint32_t ram_open);
// The three values as the clock's save record carries them.
void psx_guest_cycle_scale_save_values(uint32_t* frac, uint32_t* mod_open, uint32_t* ram_open);

uint32_t psx_guest_cycle_scale_config(void);  // configured divisor
uint32_t psx_guest_cycle_scale(void);  // divisor in force
uint32_t psx_mod_guest_cycle_scale(void);  // divisor in force

// Back to power-on defaults (divisor 1, no gates, no predicates, no reader).
void psx_guest_cycle_scale_reset(void);

// Reads the batching switch: PSX_GCS_BATCH ("1..." on, anything else off)
// overrides the title's value when the variable is set. Read once, cached.
int32_t psx_guest_cycle_scale_batch_from_env(int32_t title_value);

// Start-up configuration from the title's [timing] table, in the fixed order:
// gating, batching switch (PSX_GCS_BATCH overrides), predicates (cleared,
// reader installed, each added), divisor (PSX_GUEST_CYCLE_SCALE above 0
// overrides). When the configured divisor is not 1 the announcement
// "[timing] guest_cycle_scale ..." goes to stderr. Returns the number of
// predicates refused (0 when all were accepted).
struct PsxGcsRamGateCfg {
    uint32_t address, size, mask, value;
};
struct PsxGcsConfig {
    uint32_t guest_cycle_scale;  // 1..64
    int32_t guest_cycle_scale_gated;
    int32_t guest_cycle_scale_batch;
    const PsxGcsRamGateCfg* gates;  // guest_cycle_scale_gate entries
    uint32_t gate_count;
    PsxGcsRamReader ram_reader;  // guest RAM reader
};
uint32_t psx_guest_cycle_scale_configure(const PsxGcsConfig* cfg);
