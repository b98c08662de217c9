// Scheduled events of the interrupt controller: vertical blank and SPU sample
// events, and the cycles to the next enabled interrupt.
#include <cstdlib>

#include "psx_attach.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_event_ring.h"
#include "psx_dma.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_timers.h"

// Turns elapsed guest cycles into vertical blank interrupts and SPU sample pumps, and reports how
// far off the next event is. Cycles pile up in s_ev.cycles_since_vblank, through the clock device
// or interrupts_advance_cycles, and the service routine takes one period off for each vblank it
// raises. The SPU sample event keeps no counter, because its phase is worked out from the cycle
// count whenever it is asked for. interrupts_events_init attaches both devices to the clock, so it
// has to run before the clock can drive them.
uint64_t g_vblank_raise_count = 0;
uint64_t g_spu_sample_deferred_mismatches = 0;
uint64_t g_spu_sample_pumps = 0;
uint64_t g_spu_sample_deadline_queries = 0;
uint64_t g_spu_sample_service_checks = 0;

namespace {

// Event state (interrupts_events_init resets it).
struct EventsState {
    uint32_t cycles_since_vblank = 0;
    uint32_t last_sio_seq_seen = 0;
    uint64_t last_sio_progress_cycle = 0;
    int32_t sample_switch = -1;  // PSX_SPU_SAMPLE_EVENTS, read once
};
EventsState s_ev;

// Attached by the host audio; survives a reset of the console.
PsxMidframeAudioOps s_audio_pump;

inline uint32_t frame_cycles() {
    // A period of 0 falls back to the NTSC length. With a real 0 the service loop would subtract
    // nothing and go on raising vblanks.
    uint32_t f = g_psx_vblank_cycles;
    return f ? f : PSX_FRAME_CYCLES_NTSC;
}

inline uint32_t sio_seq() { return psx_io_sio_get_seq(); }

bool sample_events_on() {
    if (s_ev.sample_switch < 0) {
        const char* e = psx_host_option("PSX_SPU_SAMPLE_EVENTS");
        // "0" alone is off; "00", "01"... and everything else on.
        s_ev.sample_switch = (e && e[0] == '0' && e[1] == 0) ? 0 : 1;
    }
    return s_ev.sample_switch != 0;
}

inline bool spu_irq_enabled() { return (psx_io_spu_ctrl_read() & 0x40u) != 0; }

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t vblank_to_event(uint32_t) { return interrupts_cycles_to_vblank(); }

void vblank_advance(uint32_t k) { s_ev.cycles_since_vblank += k; }

uint32_t spu_to_event(uint32_t) { return psx_spu_sample_event_cycles_to_next(); }

}  // namespace

bool psx_set_midframe_audio_pump(const PsxMidframeAudioOps* ops) {
    return psx_ops_attach(s_audio_pump, ops, "midframe audio pump");
}

uint32_t psx_spu_sample_event_cycles_to_next() {
    ++g_spu_sample_deadline_queries;
    // All ones means no event is due, which loses every minimum taken against a real distance.
    if (!sample_events_on() || !s_audio_pump.pump || !spu_irq_enabled()) return 0xFFFFFFFFu;
    uint32_t phase = (uint32_t)(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    // On a sample boundary the phase is 0 and the answer is a whole period, not 0, so the deadline
    // always lies ahead.
    return PSX_SPU_SAMPLE_CYCLES - phase;
}

void psx_spu_sample_event_service() {
    if (!sample_events_on() || !s_audio_pump.pump) return;
    ++g_spu_sample_service_checks;
    bool enabled = spu_irq_enabled();
    // The two cycle counts can differ. The pump runs when psx_get_cycle_count() is on a sample
    // boundary; a boundary seen in psx_cycle_count alone is just counted as a mismatch.
    uint32_t raw = (uint32_t)(psx_cycle_count % PSX_SPU_SAMPLE_CYCLES);
    uint32_t full = (uint32_t)(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    if (enabled && full == 0) {
        ++g_spu_sample_pumps;
        s_audio_pump.pump();
    } else if (raw == 0 && full != 0) {
        ++g_spu_sample_deferred_mismatches;
    }
}

void interrupts_service_scheduled_events() {
    uint32_t seq = sio_seq();
    // The stamp moves when the sequence number is seen to change, so SIO idle time is measured
    // from the service call that noticed the last change.
    if (seq != s_ev.last_sio_seq_seen) {
        s_ev.last_sio_seq_seen = seq;
        s_ev.last_sio_progress_cycle = psx_get_cycle_count();
    }
    // Several periods may be due at once: after 2.5 periods the loop raises two vblanks and leaves
    // half a period in the counter. The length is read again on each pass, so a change to it
    // applies from the next one.
    for (uint32_t f = frame_cycles(); s_ev.cycles_since_vblank >= f; f = frame_cycles()) {
        if (psx_io_sio_card_protocol_active()) {
            uint64_t now = psx_get_cycle_count();
            uint64_t idle = now > s_ev.last_sio_progress_cycle ? now - s_ev.last_sio_progress_cycle : 0;
            // Returning before the subtraction keeps the whole debt, and
            // interrupts_cycles_to_vblank answers 0 meanwhile. Ten periods without SIO progress
            // end the wait.
            if (idle < 10ull * f) return;  // the card is talking: the vblank stays due
        }
        s_ev.cycles_since_vblank -= f;
        dispatch_count = 0;
        uint64_t now = psx_get_cycle_count();
        event_ring_record_aux(10, 16, (int32_t)(uint32_t)now);  // vblank event dequeued
        event_ring_record_aux(9, 16, (int32_t)(uint32_t)(now + f));  // the next one enqueued
        psx_irq_raise(PSX_IRQ_VBLANK, 0);
        ++g_vblank_raise_count;
        event_ring_record(3, 0);
        psx_io_gpu_vblank_tick();
        psx_guest_cycle_scale_vblank();
        if (s_audio_pump.pump) s_audio_pump.pump();
    }
}

void interrupts_advance_cycles(uint32_t cycles) {
    s_ev.cycles_since_vblank += cycles;
    interrupts_service_scheduled_events();
}

uint32_t interrupts_cycles_to_vblank() {
    uint32_t f = frame_cycles();
    // An overdue vblank gives 0; the plain subtraction would wrap to a huge distance.
    return s_ev.cycles_since_vblank >= f ? 0 : f - s_ev.cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank() { return s_ev.cycles_since_vblank; }

void interrupts_set_cycles_since_vblank(uint32_t cycles) { s_ev.cycles_since_vblank = cycles; }

uint32_t cycles_to_next_event() {
    // A source masked off must not shorten the distance, so the mask decides whether the vblank
    // counts and is handed to the other sources too.
    uint32_t m = psx_irq_mask();
    uint32_t d = (m & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    d = umin(d, timers_cycles_to_irq(m));
    d = umin(d, (uint32_t)psx_io_cdrom_cycles_to_irq(m));  // -1 = none
    d = umin(d, dma_cycles_to_irq(m));
    d = umin(d, psx_io_sio_cycles_to_irq(m));
    return d;
}

void interrupts_get_sio_progress(uint32_t* seq, uint64_t* cycle) {
    if (seq) *seq = s_ev.last_sio_seq_seen;
    if (cycle) *cycle = s_ev.last_sio_progress_cycle;
}

void interrupts_set_sio_progress(uint32_t seq, uint64_t cycle) {
    s_ev.last_sio_seq_seen = seq;
    s_ev.last_sio_progress_cycle = cycle;
}

void interrupts_resync_sio_progress() {
    s_ev.last_sio_seq_seen = sio_seq();
    s_ev.last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_events_init() {
    // The fresh state puts sample_switch back to -1, so the option is read again at its next use.
    // It must precede the resync below, which would otherwise be wiped.
    s_ev = EventsState{};
    dispatch_count = 0;
    g_vblank_raise_count = 0;
    interrupts_resync_sio_progress();
    psx_irq_delivery_reset();
    static const PsxClockDevice vb = {
        .cycles_to_event = vblank_to_event,
        .advance = vblank_advance,
        .service = interrupts_service_scheduled_events,
    };
    psx_clock_attach_device(PSX_CLOCK_SRC_VBLANK, &vb);
    // No advance step is needed, as the phase comes straight from the cycle count.
    static const PsxClockDevice spu = {
        .cycles_to_event = spu_to_event,
        .advance = psx_clock_no_advance,
        .service = psx_spu_sample_event_service,
    };
    psx_clock_attach_device(PSX_CLOCK_SRC_SPU_SAMPLE, &spu);
}
