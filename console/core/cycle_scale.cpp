// Guest cycle scale: divisor, Q16 factor, gates and their 12-byte state.
#include <cstdio>
#include <cstdlib>

#include "psx_clock_scale.h"
#include "psx_host_options.h"
#include "psx_le.h"
#include "psx_mod_memory.h"

// Keeps a configured divisor and a live one, and publishes the live one as a Q16 factor for the
// code that charges cycles. Changes to the divisor, the mod gate and the polled RAM result go
// through apply_gates, which holds the live divisor at 1 while a gate in use is closed. Guest RAM
// is compared only in the VBlank call, so a change there takes effect at the next poll. A snapshot
// holds the fraction and two open flags; the divisor and the gate list must already be set up when
// it is restored.
uint32_t g_psx_gcs_recip_q16 = PSX_GCS_Q16_ONE;
uint32_t g_psx_gcs_frac;
int32_t g_psx_gcs_batch;

namespace {

struct RamGate {
    uint32_t address;  // physical, below 8 MiB, aligned to size
    uint32_t size;  // 1, 2 or 4
    uint32_t mask;  // no bits above the size
    uint32_t value;  // subset of mask
};

// The guest cycle scale: the configured and live divisors, the gates and
// the RAM reader the RAM gates use.
struct CycleScaleState {
    // The requested divisor stays here while a closed gate holds live at 1, so opening the gate
    // brings it back without another set.
    uint32_t cfg = 1;
    uint32_t live = 1;
    int32_t gated;
    // Whether the mod gate takes part at all; while this is 0, open is stored but has no effect.
    int32_t open;
    RamGate ram[PSX_GCS_MAX_RAM_GATES];
    uint32_t ram_n;
    int32_t ram_open;
    PsxGcsRamReader ram_read;
};
CycleScaleState s_gcs;

uint32_t divisor_in_force(void) {
    // Both kinds of gate must be open. With cfg 4, an open mod gate and one RAM gate that does not
    // match, the result is 1; it becomes 4 once a poll finds the match.
    bool closed = (s_gcs.gated && !s_gcs.open) || (s_gcs.ram_n > 0 && !s_gcs.ram_open);
    return closed ? 1u : s_gcs.cfg;
}

void apply_gates(void) {
    uint32_t d = divisor_in_force();
    // Leaving early keeps the running fraction when the divisor has not changed; a real change
    // clears it together with the new factor.
    if (d == s_gcs.live) return;
    s_gcs.live = d;
    g_psx_gcs_recip_q16 = psx_guest_cycle_scale_factor(d);
    g_psx_gcs_frac = 0;
}

}  // namespace

uint32_t psx_guest_cycle_scale_factor(uint32_t d) {
    if (d <= 1) return PSX_GCS_Q16_ONE;
    // Adding half the divisor rounds to nearest: with a one of 65536, d = 6 gives 65539 / 6 =
    // 10923, where plain division would give 10922.
    return (PSX_GCS_Q16_ONE + d / 2) / d;
}

void psx_guest_cycle_scale_set(uint32_t divisor) {
    if (divisor == 0) divisor = 1;
    if (divisor > PSX_GCS_MAX_DIVISOR) divisor = PSX_GCS_MAX_DIVISOR;
    s_gcs.cfg = divisor;
    apply_gates();
}

void psx_guest_cycle_scale_set_gated(int32_t flag) {
    s_gcs.gated = flag != 0;
    apply_gates();
}

void psx_guest_cycle_scale_gate_open(int32_t open) {
    s_gcs.open = open != 0;
    apply_gates();
}

void psx_mod_set_guest_cycle_scale_gate(int32_t open) { psx_guest_cycle_scale_gate_open(open); }

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_gcs.ram_read = reader; }

int32_t psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    if (s_gcs.ram_n >= PSX_GCS_MAX_RAM_GATES) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys % size != 0) return 0;
    // Bits 23 to 28 must be clear, so 0x80012344 passes as 0x00012344 while scratchpad and I/O
    // addresses at 0x1F80xxxx are refused.
    if (phys & 0x1F800000u) return 0;
    // Size 4 has its own case because shifting a 32-bit value by 32 is undefined; size 2 gives
    // 0xFFFF.
    uint32_t size_mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1u);
    RamGate& g = s_gcs.ram[s_gcs.ram_n++];
    g.address = phys;
    g.size = size;
    g.mask = mask & size_mask;
    // The poll compares a masked read with this value, so a bit outside the mask could never match
    // and would keep the gate closed.
    g.value = value & g.mask;
    // The new gate has not been polled yet, so the whole set counts as closed and the scale drops
    // to 1 until a poll finds every gate matching.
    s_gcs.ram_open = 0;
    if (s_gcs.live != 1) {
        s_gcs.live = 1;
        g_psx_gcs_recip_q16 = PSX_GCS_Q16_ONE;
        g_psx_gcs_frac = 0;
    }
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_gcs.ram_n = 0;
    s_gcs.ram_open = 0;
    apply_gates();
}

void psx_guest_cycle_scale_vblank(void) {
    // Without a reader the last result stands, and no gate is compared.
    if (s_gcs.ram_n == 0 || !s_gcs.ram_read) return;
    int32_t open = 1;
    for (uint32_t i = 0; i < s_gcs.ram_n; ++i) {
        const RamGate& g = s_gcs.ram[i];
        if ((s_gcs.ram_read(g.address, g.size) & g.mask) != g.value) {
            open = 0;
            break;
        }
    }
    if (open == s_gcs.ram_open) return;
    s_gcs.ram_open = open;
    apply_gates();
}

void psx_guest_cycle_scale_save_values(uint32_t* frac, uint32_t* mod_open, uint32_t* ram_open) {
    if (frac) *frac = g_psx_gcs_frac;
    if (mod_open) *mod_open = s_gcs.open ? 1u : 0u;
    if (ram_open) *ram_open = s_gcs.ram_open ? 1u : 0u;
}

void psx_guest_cycle_scale_snapshot(uint8_t out[12]) {
    uint32_t frac, mod_open, ram_open;
    psx_guest_cycle_scale_save_values(&frac, &mod_open, &ram_open);
    psx_put_le32(out, frac);
    psx_put_le32(out + 4, mod_open);
    psx_put_le32(out + 8, ram_open);
}

void psx_guest_cycle_scale_restore_values(uint32_t frac, uint32_t mod_open, uint32_t ram_open) {
    s_gcs.open = mod_open != 0;
    s_gcs.ram_open = ram_open != 0;
    // The flags are stored first because divisor_in_force reads them; the factor is then rebuilt
    // from the current cfg, not from saved data.
    s_gcs.live = divisor_in_force();
    g_psx_gcs_recip_q16 = psx_guest_cycle_scale_factor(s_gcs.live);
    g_psx_gcs_frac = s_gcs.live != 1 ? (frac & 0xFFFFu) : 0u;
}

void psx_guest_cycle_scale_restore(const uint8_t in[12]) {
    psx_guest_cycle_scale_restore_values(psx_le32(in), psx_le32(in + 4), psx_le32(in + 8));
}

uint32_t psx_guest_cycle_scale_config(void) { return s_gcs.cfg; }

uint32_t psx_guest_cycle_scale(void) { return s_gcs.live; }

uint32_t psx_mod_guest_cycle_scale(void) { return s_gcs.live; }

void psx_guest_cycle_scale_reset(void) {
    s_gcs.cfg = 1;
    s_gcs.live = 1;
    g_psx_gcs_recip_q16 = PSX_GCS_Q16_ONE;
    g_psx_gcs_frac = 0;
    g_psx_gcs_batch = 0;
    s_gcs.gated = 0;
    s_gcs.open = 0;
    s_gcs.ram_n = 0;
    s_gcs.ram_open = 0;
    s_gcs.ram_read = nullptr;
}

int32_t psx_guest_cycle_scale_batch_from_env(int32_t title_value) {
    static bool s_read;
    static bool s_set;
    static bool s_on;
    // The option is looked up once and its answer kept for later calls. When set, it overrides the
    // title: text starting with 1 turns batching on, anything else turns it off.
    if (!s_read) {
        const char* v = psx_host_option("PSX_GCS_BATCH");
        s_set = v != nullptr;
        s_on = v && v[0] == '1';
        s_read = true;
    }
    if (!s_set) return title_value != 0;
    return s_on ? 1 : 0;
}

uint32_t psx_guest_cycle_scale_configure(const PsxGcsConfig* cfg) {
    if (!cfg) return 0;
    psx_guest_cycle_scale_set_gated(cfg->guest_cycle_scale_gated);
    g_psx_gcs_batch = psx_guest_cycle_scale_batch_from_env(cfg->guest_cycle_scale_batch);
    // The configured gates replace the earlier list. Clearing first also frees the slots, without
    // which repeated calls would run into the limit.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(cfg->ram_reader);
    uint32_t refused = 0;
    for (uint32_t i = 0; cfg->gates && i < cfg->gate_count; ++i) {
        const PsxGcsRamGateCfg& g = cfg->gates[i];
        if (!psx_guest_cycle_scale_ram_gate_add(g.address, g.size, g.mask, g.value)) {
            std::fprintf(stderr, "psxmorvek: [timing] guest_cycle_scale_gate %u refused (addr 0x%08X size %u)\n", i,
                         g.address, g.size);
            ++refused;
        }
    }
    psx_guest_cycle_scale_set(cfg->guest_cycle_scale);
    static bool s_env_read;
    static long s_env_scale;
    if (!s_env_read) {
        s_env_read = true;
        const char* v = psx_host_option("PSX_GUEST_CYCLE_SCALE");
        char* end = nullptr;
        s_env_scale = v && *v ? std::strtol(v, &end, 10) : 0;
        // Anything but a whole number from 1 up leaves the title's scale, and says so once.
        if (v && *v && (end == v || *end || s_env_scale < 1)) {
            std::fprintf(stderr,
                         "psxmorvek: PSX_GUEST_CYCLE_SCALE=%s not understood (a whole number, 1 or more); guest "
                         "cycle scale %u is kept\n",
                         v, psx_guest_cycle_scale_config());
            s_env_scale = 0;
        }
    }
    // Applied after the title's divisor, so the option wins, also on later calls since the parsed
    // value is static. The limit is compared as a long before the cast, so a huge number is
    // clamped and does not wrap.
    if (s_env_scale > 0)
        psx_guest_cycle_scale_set(s_env_scale > (long)PSX_GCS_MAX_DIVISOR ? PSX_GCS_MAX_DIVISOR
                                                                          : (uint32_t)s_env_scale);
    uint32_t d = psx_guest_cycle_scale_config();
    if (d != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     d, s_gcs.ram_n ? ", RAM gate" : "", s_gcs.gated ? ", mod gate" : "", d);
    return refused;
}
