// The interrupt controller's scheduled events: the vertical blank it drives
// itself (one per frame), the SPU sample events that pace the host audio
// pump, and the cycles to the next enabled interrupt.
#pragma once

#include <cstdint>

// The devices are read through their own modules: the serial port and SPU
// through the bus's device tables (nothing attached answers "no progress",
// "SPU IRQ enable clear"), the GPU's per-frame tick, the CD-ROM, DMA and
// root counters' cycles to their next interrupt, and the video timing's
// frame length g_psx_vblank_cycles.

enum : uint32_t {
    PSX_FRAME_CYCLES_NTSC = 564480,
    PSX_FRAME_CYCLES_PAL = 677376,
    PSX_SPU_SAMPLE_CYCLES = 768,
};

// The host audio pump that SPU sample events and every vertical blank run;
// the host audio attaches it (psx_attach.h rules, null detaches). With none
// attached no sample event is scheduled.
struct PsxMidframeAudioOps {
    void (*pump)();
};
bool psx_set_midframe_audio_pump(const PsxMidframeAudioOps* ops);
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
void interrupts_service_scheduled_events();
void interrupts_advance_cycles(uint32_t cycles);
uint32_t interrupts_cycles_to_vblank();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
uint32_t cycles_to_next_event();

// Serial-port progress bookkeeping of the memory-card vblank hold.
void interrupts_get_sio_progress(uint32_t* seq, uint64_t* cycle);
void interrupts_set_sio_progress(uint32_t seq, uint64_t cycle);
void interrupts_resync_sio_progress();

// Registers the vertical blank and SPU sample events as clock devices and
// resets the event state (part of interrupt bring-up).
void interrupts_events_init();

extern uint64_t g_vblank_raise_count;
extern uint64_t g_spu_sample_deferred_mismatches;
extern uint64_t g_spu_sample_pumps;
// Every answer of the sample event's deadline, and every check of a due
// sample by its service (with sample events on and a pump attached).
extern uint64_t g_spu_sample_deadline_queries;
extern uint64_t g_spu_sample_service_checks;
