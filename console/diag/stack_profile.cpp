// Host stack use of the emulation thread, sampled by the frame pass.
#include "psx_stack_profile.h"

#include <cstdio>

namespace {

// Tracks stack use per frame as a latest value, a peak and a ring of spaced samples, which
// stack_profile_json prints oldest first. The state is plain, not atomic, so calls must not
// overlap. A reset clears the peak and the samples together.
constexpr uint32_t kRing = 512, kStride = 128;

struct StackSample {
    uint32_t frame, kb;
};

struct StackProfile {
    uint32_t frame_now = 0, used_now_kb = 0, used_max_kb = 0;
    StackSample ring[kRing] = {};
    uint32_t seq = 0;
};
StackProfile s_stack;

}  // namespace

void stack_profile_note(uint32_t frame, uint32_t used_kb) {
    StackProfile& s = s_stack;
    s.frame_now = frame;
    s.used_now_kb = used_kb;
    if (used_kb > s.used_max_kb) s.used_max_kb = used_kb;
    // The mask needs a power-of-two stride; frames 0, 128 and 256 are kept.
    if ((frame & (kStride - 1)) == 0) s.ring[s.seq++ % kRing] = {frame, used_kb};
}

int stack_profile_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const StackProfile& s = s_stack;
    const uint32_t count = s.seq < kRing ? s.seq : kRing;
    int n = std::snprintf(buf, size_t(size),
                          "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          s.frame_now, s.used_now_kb, s.used_max_kb, kStride, count);
    if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
    // An entry takes at most 33 characters, so 48 leaves room for the closing "]}" too.
    for (uint32_t i = 0; i < count && size - n >= 48; ++i) {
        // With seq at 600, count is 512 and reading starts at slot 88.
        const StackSample& e = s.ring[(s.seq - count + i) % kRing];
        n += std::snprintf(buf + n, size_t(size - n), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", e.frame, e.kb);
    }
    const int tail = std::snprintf(buf + n, size_t(size - n), "]}");
    return tail < 0 ? n : n + tail < size ? n + tail : size - 1;
}

void stack_profile_reset() { s_stack = StackProfile{}; }
