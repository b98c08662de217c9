// The services above the console core: save states, the debug server, rewind,
// the rollback self-check and a netplay match.
// The core never calls a service by name; it calls the psx_services_*
// functions below, which walk the registered tables in slot order.
//
// Each service fills its slot once at its own init (a table with designated
// initialisers, e.g. `static const PsxService kTable = {.safe_point = poll,
// .request_pending = pending}; psx_services_register(PSX_SERVICE_SAVESTATE,
// &kTable);`) and clears it at its shutdown. An empty slot or an empty hook
// means the service is absent: no request is pending and every call is
// dropped. A service never has to be linked for the core to link.
//
// Everything here runs on the emulation thread only; hooks must not register
// or clear slots while the core walks them.
#pragma once

#include <cstdint>

struct CPUState;

enum PsxServiceSlot : int {
    PSX_SERVICE_SAVESTATE = 0,
    PSX_SERVICE_DEBUG_SERVER = 1,
    PSX_SERVICE_REWIND = 2,  // after the save states: their request goes first
    PSX_SERVICE_SELFCHECK = 3,  // rollback self-check: snapshots and reloads of its windows
    PSX_SERVICE_NETPLAY = 4,  // a match: its link pumped while the guest runs
    PSX_SERVICE_SLOTS = 5,
};

// Hooks of one service; any of them may be null. All run at safe points (the
// interrupt check, guest stopped on an instruction boundary):
//  safe_point(ctx, resume_pc): service a pending request; resume_pc is where
//      the guest goes on. Called in slot order at every full interrupt check
//      and at least every 16,384 fast ones.
//  request_pending(): non-zero while a request waits; the core then calls
//      that slot's safe_point at the next check instead of the periodic one.
//  host_poll(): host-side mailbox (debug server), called at the same points,
//      once per frame pass and from the serial port every 1,024 polls;
//      touches no guest state.
// Session:
//  active(): non-zero while the service runs a session whose frames must
//      replay exactly (a self-check window, a match): interrupt delivery
//      then takes its reproducible mode (psx_services_lockstep).
//  resimulating(): non-zero while frames the player already heard are run
//      again; the host audio keeps what the SPU renders then out of the
//      output.
struct PsxService {
    void (*safe_point)(CPUState* ctx, uint32_t resume_pc);
    int (*request_pending)(void);
    void (*host_poll)(void);
    int (*active)(void);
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
    PSX_SERVICE_HAS_RESIMULATING = 1u << 4,
};
// Which hooks some slot fills (PSX_SERVICE_HAS_*); kept by the registry.
extern uint32_t g_psx_services_filled;

void psx_services_safe_point_slow(CPUState* ctx, uint32_t resume_pc);
int psx_services_request_pending_slow(void);
void psx_services_safe_point_pending_slow(CPUState* ctx, uint32_t resume_pc);
void psx_services_host_poll_slow(void);
int psx_services_active_slow(void);
int psx_services_slot_active_slow(int slot);
int psx_services_resimulating_slow(void);

__attribute__((always_inline)) inline bool psx_services_have(uint32_t hooks) {
    return __builtin_expect((g_psx_services_filled & hooks) != 0, 0);
}

// Every slot's safe_point, in slot order.
inline void psx_services_safe_point(CPUState* ctx, uint32_t resume_pc) {
    if (psx_services_have(PSX_SERVICE_HAS_SAFE_POINT)) psx_services_safe_point_slow(ctx, resume_pc);
}
// Non-zero when some slot has a request waiting.
__attribute__((always_inline)) inline int psx_services_request_pending() {
    return psx_services_have(PSX_SERVICE_HAS_REQUEST) ? psx_services_request_pending_slow() : 0;
}
// The safe_point of every slot whose request is pending.
inline void psx_services_safe_point_pending(CPUState* ctx, uint32_t resume_pc) {
    if (psx_services_have(PSX_SERVICE_HAS_REQUEST)) psx_services_safe_point_pending_slow(ctx, resume_pc);
}
inline void psx_services_host_poll() {
    if (psx_services_have(PSX_SERVICE_HAS_HOST_POLL)) psx_services_host_poll_slow();
}
// Some service runs a session that must replay exactly.
inline bool psx_services_lockstep() {
    return psx_services_have(PSX_SERVICE_HAS_ACTIVE) && psx_services_active_slow() != 0;
}
// The one slot's session runs (a netplay match: the GPU's vertical-blank
// present waits for an interrupt check, and the title's hold PCs apply).
__attribute__((always_inline)) inline bool psx_services_slot_active(int slot) {
    return psx_services_have(PSX_SERVICE_HAS_ACTIVE) && psx_services_slot_active_slow(slot) != 0;
}
// Some service re-runs frames already heard.
inline int psx_services_resimulating() {
    return psx_services_have(PSX_SERVICE_HAS_RESIMULATING) ? psx_services_resimulating_slow() : 0;
}
