// Registry of the services above the core (see psx_services.h).
#include "psx_services.h"

// Keeps a fixed table of optional service hooks and fans the core's events out to them.
// Registration copies a service into its slot and rebuilds a mask with one bit for each kind of
// hook that at least one slot supplies. Notifications walk the slots in ascending order and skip
// empty hooks, so the slot number decides the call order. Yes/no questions put to the whole table
// stop at the first slot that answers nonzero.
uint32_t g_psx_services_filled = 0;

namespace {

struct ServicesState {
    PsxService slots[PSX_SERVICE_SLOTS];
};
ServicesState s_services = {};

// A hook added to PsxService needs its own line here, or its bit stays clear in the mask even when
// a slot supplies it.
uint32_t filled_hooks(const PsxService& s) {
    uint32_t m = 0;
    if (s.safe_point) m |= PSX_SERVICE_HAS_SAFE_POINT;
    if (s.request_pending) m |= PSX_SERVICE_HAS_REQUEST;
    if (s.host_poll) m |= PSX_SERVICE_HAS_HOST_POLL;
    if (s.active) m |= PSX_SERVICE_HAS_ACTIVE;
    if (s.pump) m |= PSX_SERVICE_HAS_PUMP;
    if (s.thread_switch_refused) m |= PSX_SERVICE_HAS_SWITCH_REFUSED;
    if (s.thread_switch) m |= PSX_SERVICE_HAS_THREAD_SWITCH;
    if (s.escape_fixup) m |= PSX_SERVICE_HAS_ESCAPE_FIXUP;
    if (s.scheduler_reset) m |= PSX_SERVICE_HAS_SCHEDULER_RESET;
    if (s.thread_event) m |= PSX_SERVICE_HAS_THREAD_EVENT;
    if (s.restore_event) m |= PSX_SERVICE_HAS_RESTORE_EVENT;
    if (s.trace_dispatch) m |= PSX_SERVICE_HAS_TRACE_DISPATCH;
    if (s.resimulating) m |= PSX_SERVICE_HAS_RESIMULATING;
    return m;
}

// Rebuilt from every slot instead of patched, because hooks overlap: if two slots have a pump and
// one is emptied, the pump bit must stay set for the other.
void refresh_filled() {
    uint32_t m = 0;
    for (const PsxService& s : s_services.slots) m |= filled_hooks(s);
    g_psx_services_filled = m;
}

}  // namespace

void psx_services_register(int slot, const PsxService* service) {
    if (slot < 0 || slot >= PSX_SERVICE_SLOTS) return;
    // The struct is copied, so the caller need not keep its own alive; a null service empties the
    // slot.
    s_services.slots[slot] = service ? *service : PsxService{};
    refresh_filled();
}

void psx_services_clear(void) {
    s_services = {};
    g_psx_services_filled = 0;
}

void psx_services_safe_point_slow(CPUState* ctx, uint32_t resume_pc) {
    for (const PsxService& s : s_services.slots)
        if (s.safe_point) s.safe_point(ctx, resume_pc);
}

int psx_services_request_pending_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.request_pending && s.request_pending()) return 1;
    return 0;
}

void psx_services_safe_point_pending_slow(CPUState* ctx, uint32_t resume_pc) {
    // A slot needs both hooks to take part. Its request is asked right before its own safe point,
    // so what an earlier slot's safe point did can still change the answer.
    for (const PsxService& s : s_services.slots)
        if (s.request_pending && s.safe_point && s.request_pending()) s.safe_point(ctx, resume_pc);
}

void psx_services_host_poll_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.host_poll) s.host_poll();
}

int psx_services_active_slow(int slot) {
    if (slot < 0 || slot >= PSX_SERVICE_SLOTS) return 0;
    const PsxService& s = s_services.slots[slot];
    // A missing hook reads as inactive, like a slot out of range; otherwise the hook's own value
    // is passed on as it is.
    return s.active ? s.active() : 0;
}

void psx_services_pump_slow(void) {
    // Here a slot without an active hook counts as active and is pumped, unlike in
    // psx_services_active_slow, which reports it as 0.
    for (const PsxService& s : s_services.slots)
        if (s.pump && (!s.active || s.active())) s.pump();
}

int psx_services_thread_switch_refused_slow(void) {
    // One refusal settles it and later slots are not asked, so a hook must not count on being
    // called for each switch.
    for (const PsxService& s : s_services.slots)
        if (s.thread_switch_refused && s.thread_switch_refused()) return 1;
    return 0;
}

void psx_services_thread_switch_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.thread_switch) s.thread_switch();
}

void psx_services_escape_fixup_slow(uint64_t epoch, uint64_t host_value) {
    for (const PsxService& s : s_services.slots)
        if (s.escape_fixup) s.escape_fixup(epoch, host_value);
}

void psx_services_scheduler_reset_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.scheduler_reset) s.scheduler_reset();
}

void psx_services_thread_event_slow(uint32_t code, CPUState* ctx, uint32_t a, uint32_t b, uint32_t value) {
    for (const PsxService& s : s_services.slots)
        if (s.thread_event) s.thread_event(code, ctx, a, b, value);
}

void psx_services_restore_event_slow(uint32_t code, uint32_t pc, uint32_t status) {
    for (const PsxService& s : s_services.slots)
        if (s.restore_event) s.restore_event(code, pc, status);
}

void psx_services_trace_dispatch_slow(uint32_t key) {
    for (const PsxService& s : s_services.slots)
        if (s.trace_dispatch) s.trace_dispatch(key);
}

int psx_services_resimulating_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.resimulating && s.resimulating()) return 1;
    return 0;
}
