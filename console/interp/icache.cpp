// Instruction-cache model: 256 lines of 16 bytes, one tag word per cached
// instruction word. Misses charge the refill; isolated-cache stores maintain
// the tags the way the guest's own cache flushes expect.
#include <cstdlib>
#include <cstring>

#include "interp_internal.h"
#include "psx_host_options.h"

// Charges guest cycles for instruction fetches that miss a simulated 4 KB cache. A fetch compares
// the full address with the tag of its word slot, and a mismatch refills the tags and adds the
// cost. Resets, isolated stores and shadow replays rewrite the same tag table and then report the
// change. A shadow runs in order: record, replay, end; abort leaves it at either stage.
uint32_t g_psx_icache_tv[1024];
uint64_t g_psx_icache_gen[PSX_ICACHE_GEN_STRETCHES + 1] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// -1 means the option is still unread; read_switch settles it to 0 or 1.
int32_t g_psx_icache_active = -1;

namespace {

enum ShadowState { SHADOW_IDLE = 0, SHADOW_RECORDING = 1, SHADOW_REPLAYING = 2 };
// The shadow of the tags taken for a save state, and whether the tags were
// set up.
struct IcacheLocal {
    int shadow_state = SHADOW_IDLE;
    uint32_t shadow_start[1024];
    uint32_t shadow_live[1024];
    bool tags_initialised;
};
IcacheLocal s_ic;

void read_switch() {
    const char* v = psx_host_option("PSX_ICACHE");
    // Only a value starting with '0' turns the model off; an unset option leaves it on.
    g_psx_icache_active = (v && v[0] == '0') ? 0 : 1;
}

inline bool model_active() {
    if (g_psx_icache_active < 0) read_switch();
    if (!s_ic.tags_initialised) {
        // A tag of 1 equals no word-aligned address, so the first fetch through each slot misses.
        for (uint32_t& t : g_psx_icache_tv) t = 1;
        s_ic.tags_initialised = true;
        psx_icache_tags_changed();
    }
    // A shadow replay that does not replay the cache leaves it alone.
    if (g_ls_replay_active && s_ic.shadow_state != SHADOW_REPLAYING) return false;
    return g_psx_icache_active > 0;
}

}  // namespace

void psx_icache_reset(void) {
    if (g_psx_icache_active < 0) read_switch();
    for (uint32_t& t : g_psx_icache_tv) t = 1;
    s_ic.tags_initialised = true;
    psx_icache_tags_changed();
}

void psx_icache_fetch(CPUState* ctx, uint32_t a) {
    if (!model_active()) return;
    uint32_t idx = (a >> 2) & 0x3FFu;
    if (g_psx_icache_tv[idx] == a) return;
    // A refill ends any load overlap.
    unsigned cur = ctx->load_current;
    // Clamped so that a load_current above 32 still indexes entry 32.
    ctx->load_countdown[cur > 32 ? 32 : cur] = 0;
    ctx->load_current = 0;
    uint32_t cost;
    if (a > 0x9FFFFFFFu) {
        cost = 4;
    } else {
        uint32_t line = idx & ~3u;
        uint32_t base = a & 0xFFFFFFF0u;
        uint32_t word = idx & 3u;
        for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[line + i] = base + 4 * i + 2;
        // Bit 1 marks a word invalid, and a refill validates only from the requested word to the
        // line's end. For 0x80010008, word is 2: tags 0 and 1 become 0x80010002 and 0x80010006,
        // tags 2 and 3 become 0x80010008 and 0x8001000C, and the cost is 5.
        for (uint32_t i = word; i < 4; ++i) g_psx_icache_tv[line + i] &= ~2u;
        psx_icache_line_changed(line);
        cost = 7 - word;
    }
    psx_cyc_charge(cost);
}

void psx_icache_fetch_miss(CPUState* ctx, uint32_t a) { psx_icache_fetch(ctx, a); }
void psx_icache_fetch_fn(CPUState* ctx, uint32_t a) { psx_icache_fetch(ctx, a); }

void psx_icache_isc_store(uint32_t c, uint32_t a, uint32_t v) {
    if (!model_active()) return;
    if (!(c & 0x800u) || !(c & 0x7u)) return;
    // Bit i of f makes word i valid: with bit 2 of c set, v = 5 at an aligned address validates
    // words 0 and 2. Without that bit the whole line is invalidated.
    uint32_t f = (c & 0x4u) ? ((v << (8 * (a & 3u))) & 0xFu) : 0;
    uint32_t line = ((a >> 4) & 0xFFu) * 4;
    uint32_t base = a & 0xFFFFFFF0u;
    for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[line + i] = base + 4 * i + ((f >> i) & 1u ? 0u : 2u);
    psx_icache_line_changed(line);
}

int32_t psx_icache_shadow_record_begin(void) {
    if (s_ic.shadow_state != SHADOW_IDLE) return 0;
    std::memcpy(s_ic.shadow_start, g_psx_icache_tv, sizeof s_ic.shadow_start);
    s_ic.shadow_state = SHADOW_RECORDING;
    return 1;
}

int32_t psx_icache_shadow_replay_begin(void) {
    if (s_ic.shadow_state != SHADOW_RECORDING) return 0;
    // The live tags must be saved before the recorded ones overwrite them, since replay end and
    // abort put them back.
    std::memcpy(s_ic.shadow_live, g_psx_icache_tv, sizeof s_ic.shadow_live);
    std::memcpy(g_psx_icache_tv, s_ic.shadow_start, sizeof s_ic.shadow_start);
    psx_icache_tags_changed();
    s_ic.shadow_state = SHADOW_REPLAYING;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_ic.shadow_state != SHADOW_REPLAYING) return;
    std::memcpy(g_psx_icache_tv, s_ic.shadow_live, sizeof s_ic.shadow_live);
    psx_icache_tags_changed();
    s_ic.shadow_state = SHADOW_IDLE;
}

void psx_icache_shadow_abort(void) {
    if (s_ic.shadow_state == SHADOW_REPLAYING) {
        std::memcpy(g_psx_icache_tv, s_ic.shadow_live, sizeof s_ic.shadow_live);
        psx_icache_tags_changed();
    }
    // An abort while recording has nothing to restore, because recording only copied the tags.
    s_ic.shadow_state = SHADOW_IDLE;
}

int32_t psx_icache_enabled(void) {
    if (g_psx_icache_active < 0) read_switch();
    return g_psx_icache_active;
}
