// The services above the console core: save states, rewind, netplay, the
// rollback self-check, the debug server and the overlay loader. The core
// never calls a service by name; it calls the psx_services_* functions below,
// which walk the registered tables in slot order.
//
// Each service fills its slot once at its own init (a table with designated
// initialisers, e.g. `static const PsxService kTable = {.safe_point = poll,
// .request_pending = pending}; psx_services_register(PSX_SERVICE_SAVESTATE,
// &kTable);`) and clears it at its shutdown. An empty slot or an empty hook
// means the service is absent: every query then answers as if nothing were
// attached (no request, no session, nothing refused) and every notification
// is dropped. A service never has to be linked for the core to link.
//
// Everything here runs on the emulation thread only; hooks must not register
// or clear slots while the core walks them.
#pragma once

#include <cstdint>

struct CPUState;

enum PsxServiceSlot : int {
    PSX_SERVICE_SAVESTATE = 0,
    PSX_SERVICE_NETPLAY = 1,
    PSX_SERVICE_SELFCHECK = 2,  // rollback self-check
    PSX_SERVICE_REWIND = 3,
    PSX_SERVICE_DEBUG_SERVER = 4,
    PSX_SERVICE_OVERLAY_LOADER = 5,
    PSX_SERVICE_SLOTS = 6,
};

// Hooks of one service; any of them may be null.
//
// Safe points (the interrupt check, guest stopped on an instruction boundary):
//  safe_point(ctx, resume_pc): service a pending request; resume_pc is where
//      the guest goes on. Called in slot order at every full interrupt check
//      and at least every 16,384 fast ones.
//  request_pending(): non-zero while a request waits; the core then calls
//      that slot's safe_point at the next check instead of the periodic one.
//  host_poll(): host-side mailbox (debug server), called at the same points
//      and from the serial port every 1,024 polls; touches no guest state.
//
// Session:
//  active(): non-zero while the service's session runs. A running netplay
//      session defers presents to the interrupt check and holds the title's
//      hold PCs; netplay or self-check running makes interrupt delivery
//      reproducible (psx_services_lockstep).
//  pump(): called by the clock once per device service while active.
//  resimulating(): non-zero while the service re-runs frames the player has
//      already heard (netplay rollback, the self-check's re-simulation);
//      the host audio keeps what the SPU renders then out of the output.
//
// Thread switches and long jumps (the overlay loader's shadow comparison,
// data-shard capture):
//  thread_switch_refused(): non-zero refuses a native thread switch now; the
//      switch stays pending.
//  thread_switch(): a native thread switch is about to happen.
//  escape_fixup(epoch, host_value): a long jump out of guest code landed in
//      the frame of exception epoch `epoch`.
//  scheduler_reset(): the scheduler's top-level resume dropped every nested
//      guest call.
//
// Observers (debug server):
//  thread_event(code, ctx, a, b, value): thread bookkeeping event `code`.
//  restore_event(code, pc, status): exception-return bookkeeping event.
//  trace_dispatch(key): one dispatched block key.
struct PsxService {
    void (*safe_point)(CPUState* ctx, uint32_t resume_pc);
    int (*request_pending)(void);
    void (*host_poll)(void);
    int (*active)(void);
    void (*pump)(void);
    int (*thread_switch_refused)(void);
    void (*thread_switch)(void);
    void (*escape_fixup)(uint64_t epoch, uint64_t host_value);
    void (*scheduler_reset)(void);
    void (*thread_event)(uint32_t code, CPUState* ctx, uint32_t a, uint32_t b, uint32_t value);
    void (*restore_event)(uint32_t code, uint32_t pc, uint32_t status);
    void (*trace_dispatch)(uint32_t key);
    int (*resimulating)(void);
};

// Copies *service into the slot (null clears it). The registry keeps no pointer.
void psx_services_register(int slot, const PsxService* service);
// Empties every slot.
void psx_services_clear(void);

// ---------------------------------------------------------------------------
// What the core calls. Each is one load and a branch while no slot fills the
// hook it walks.
// ---------------------------------------------------------------------------
enum : uint32_t {
    PSX_SERVICE_HAS_SAFE_POINT = 1u << 0,
    PSX_SERVICE_HAS_REQUEST = 1u << 1,
    PSX_SERVICE_HAS_HOST_POLL = 1u << 2,
    PSX_SERVICE_HAS_ACTIVE = 1u << 3,
    PSX_SERVICE_HAS_PUMP = 1u << 4,
    PSX_SERVICE_HAS_SWITCH_REFUSED = 1u << 5,
    PSX_SERVICE_HAS_THREAD_SWITCH = 1u << 6,
    PSX_SERVICE_HAS_ESCAPE_FIXUP = 1u << 7,
    PSX_SERVICE_HAS_SCHEDULER_RESET = 1u << 8,
    PSX_SERVICE_HAS_THREAD_EVENT = 1u << 9,
    PSX_SERVICE_HAS_RESTORE_EVENT = 1u << 10,
    PSX_SERVICE_HAS_TRACE_DISPATCH = 1u << 11,
    PSX_SERVICE_HAS_RESIMULATING = 1u << 12,
};
// Which hooks some slot fills (PSX_SERVICE_HAS_*); kept by the registry.
extern uint32_t g_psx_services_filled;

void psx_services_safe_point_slow(CPUState* ctx, uint32_t resume_pc);
int psx_services_request_pending_slow(void);
void psx_services_safe_point_pending_slow(CPUState* ctx, uint32_t resume_pc);
void psx_services_host_poll_slow(void);
int psx_services_active_slow(int slot);
void psx_services_pump_slow(void);
int psx_services_thread_switch_refused_slow(void);
void psx_services_thread_switch_slow(void);
void psx_services_escape_fixup_slow(uint64_t epoch, uint64_t host_value);
void psx_services_scheduler_reset_slow(void);
void psx_services_thread_event_slow(uint32_t code, CPUState* ctx, uint32_t a, uint32_t b, uint32_t value);
void psx_services_restore_event_slow(uint32_t code, uint32_t pc, uint32_t status);
void psx_services_trace_dispatch_slow(uint32_t key);
int psx_services_resimulating_slow(void);

inline bool psx_services_have(uint32_t hooks) { return __builtin_expect((g_psx_services_filled & hooks) != 0, 0); }

// Every slot's safe_point, in slot order.
inline void psx_services_safe_point(CPUState* ctx, uint32_t resume_pc) {
    if (psx_services_have(PSX_SERVICE_HAS_SAFE_POINT)) psx_services_safe_point_slow(ctx, resume_pc);
}
// Non-zero when some slot has a request waiting.
inline int psx_services_request_pending() {
    return psx_services_have(PSX_SERVICE_HAS_REQUEST) ? psx_services_request_pending_slow() : 0;
}
// The safe_point of every slot whose request is pending.
inline void psx_services_safe_point_pending(CPUState* ctx, uint32_t resume_pc) {
    if (psx_services_have(PSX_SERVICE_HAS_REQUEST)) psx_services_safe_point_pending_slow(ctx, resume_pc);
}
inline void psx_services_host_poll() {
    if (psx_services_have(PSX_SERVICE_HAS_HOST_POLL)) psx_services_host_poll_slow();
}
// Non-zero while the slot's session runs.
inline int psx_services_active(int slot) {
    return psx_services_have(PSX_SERVICE_HAS_ACTIVE) ? psx_services_active_slow(slot) : 0;
}
// A netplay session or the self-check runs: delivery must be reproducible.
inline bool psx_services_lockstep() {
    return psx_services_active(PSX_SERVICE_NETPLAY) || psx_services_active(PSX_SERVICE_SELFCHECK);
}
// Pumps every active slot.
inline void psx_services_pump() {
    if (psx_services_have(PSX_SERVICE_HAS_PUMP)) psx_services_pump_slow();
}
// Non-zero when some slot refuses a native thread switch now.
inline int psx_services_thread_switch_refused() {
    return psx_services_have(PSX_SERVICE_HAS_SWITCH_REFUSED) ? psx_services_thread_switch_refused_slow() : 0;
}
inline void psx_services_thread_switch() {
    if (psx_services_have(PSX_SERVICE_HAS_THREAD_SWITCH)) psx_services_thread_switch_slow();
}
inline void psx_services_escape_fixup(uint64_t epoch, uint64_t host_value) {
    if (psx_services_have(PSX_SERVICE_HAS_ESCAPE_FIXUP)) psx_services_escape_fixup_slow(epoch, host_value);
}
inline void psx_services_scheduler_reset() {
    if (psx_services_have(PSX_SERVICE_HAS_SCHEDULER_RESET)) psx_services_scheduler_reset_slow();
}
inline void psx_services_thread_event(uint32_t code, CPUState* ctx, uint32_t a, uint32_t b, uint32_t value) {
    if (psx_services_have(PSX_SERVICE_HAS_THREAD_EVENT)) psx_services_thread_event_slow(code, ctx, a, b, value);
}
inline void psx_services_restore_event(uint32_t code, uint32_t pc, uint32_t status) {
    if (psx_services_have(PSX_SERVICE_HAS_RESTORE_EVENT)) psx_services_restore_event_slow(code, pc, status);
}
inline void psx_services_trace_dispatch(uint32_t key) {
    if (psx_services_have(PSX_SERVICE_HAS_TRACE_DISPATCH)) psx_services_trace_dispatch_slow(key);
}
// Non-zero while some service re-simulates frames already heard.
inline int psx_services_resimulating() {
    return psx_services_have(PSX_SERVICE_HAS_RESIMULATING) ? psx_services_resimulating_slow() : 0;
}
