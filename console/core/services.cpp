// Registry of the services above the core (see psx_services.h).
#include "psx_services.h"

// Holds a table of optional service callbacks and calls the filled ones in slot order. Each change
// to the table rebuilds a mask of the hook kinds present and a packed list of the request_pending
// hooks, so code that writes a slot must refresh both. The yes-or-no queries stop at the first
// service that says yes, while the safe-point and poll calls go through all slots.
uint32_t g_psx_services_filled = 0;

namespace {

struct ServicesState {
    PsxService slots[PSX_SERVICE_SLOTS];
    // The filled request_pending hooks in slot order, asked at every
    // interrupt check while any is filled.
    int (*pending[PSX_SERVICE_SLOTS])(void);
    int pending_n;
};
ServicesState s_services = {};

uint32_t filled_hooks(const PsxService& s) {
    uint32_t m = 0;
    if (s.safe_point) m |= PSX_SERVICE_HAS_SAFE_POINT;
    if (s.request_pending) m |= PSX_SERVICE_HAS_REQUEST;
    if (s.host_poll) m |= PSX_SERVICE_HAS_HOST_POLL;
    if (s.active) m |= PSX_SERVICE_HAS_ACTIVE;
    if (s.resimulating) m |= PSX_SERVICE_HAS_RESIMULATING;
    return m;
}

void refresh_filled() {
    uint32_t m = 0;
    s_services.pending_n = 0;
    for (const PsxService& s : s_services.slots) {
        m |= filled_hooks(s);
        // Each slot adds at most one entry, so the list cannot outgrow its array.
        if (s.request_pending) s_services.pending[s_services.pending_n++] = s.request_pending;
    }
    g_psx_services_filled = m;
}

}  // namespace

void psx_services_register(int slot, const PsxService* service) {
    if (slot < 0 || slot >= PSX_SERVICE_SLOTS) return;
    // The struct is copied, so the caller need not keep it; a null service empties the slot.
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
    for (int k = 0; k < s_services.pending_n; ++k)
        if (s_services.pending[k]()) return 1;
    return 0;
}

void psx_services_safe_point_pending_slow(CPUState* ctx, uint32_t resume_pc) {
    // Each service is asked right before its own safe point, so one whose request was settled by
    // an earlier slot is passed over.
    for (const PsxService& s : s_services.slots)
        if (s.request_pending && s.safe_point && s.request_pending()) s.safe_point(ctx, resume_pc);
}

void psx_services_host_poll_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.host_poll) s.host_poll();
}

int psx_services_active_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.active && s.active()) return 1;
    return 0;
}

int psx_services_slot_active_slow(int slot) {
    if (slot < 0 || slot >= PSX_SERVICE_SLOTS) return 0;
    const PsxService& s = s_services.slots[slot];
    return s.active ? s.active() : 0;
}

int psx_services_resimulating_slow(void) {
    for (const PsxService& s : s_services.slots)
        if (s.resimulating && s.resimulating()) return 1;
    return 0;
}
