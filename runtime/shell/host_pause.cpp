/*
 * Keeps a bounded stack of pause reasons, with the newest on top. A push goes first to the
 * attached refuse hook, then to the depth limit, and returns 0 if either turns it down. Pop only
 * after a push that returned 1, or another holder's entry is removed.
 */
#include "psx_host_pause.h"

#include "psx_attach.h"

namespace {

struct HostPauseStack {
    const char* reason[kPsxHostPauseMax] = {};
    int32_t depth = 0;
    PsxHostPauseOps ops{};
};
HostPauseStack s_pause;

}  // namespace

int psx_host_pause_push(const char* reason) {
    HostPauseStack& s = s_pause;
    if (!reason) reason = "host";
    if (s.ops.refuse && s.ops.refuse(reason)) return 0;
    if (s.depth >= kPsxHostPauseMax) return 0;
    // Only the pointer is kept, so the string must outlive its entry.
    s.reason[s.depth++] = reason;
    return 1;
}

void psx_host_pause_pop() {
    if (s_pause.depth > 0) s_pause.reason[--s_pause.depth] = nullptr;
}

int psx_host_pause_depth() { return s_pause.depth; }

const char* psx_host_pause_reason() { return s_pause.depth > 0 ? s_pause.reason[s_pause.depth - 1] : nullptr; }

bool psx_host_pause_attach(const PsxHostPauseOps* ops) { return psx_ops_attach(s_pause.ops, ops, "host pause"); }

// Drops the attached ops as well as the reasons.
void psx_host_pause_reset() { s_pause = HostPauseStack{}; }
