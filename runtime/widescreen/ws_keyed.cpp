// The keyed site tables (address and the instruction word expected there,
// searched in order, first match wins) and their evaluators: masked
// rejects, packed-X compares, forced keeps, scaled operands, field-of-view
// angles, the aspect cone and the screen-XY folds.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_cpu.h"
#include "psx_memory.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "ws_internal.h"

namespace {

// Setters fill tables with the title's instruction addresses, and the site questions look them up
// and answer with the margin in force at that moment. Matching normally needs both the address and
// the instruction word, so other code loaded at the same address is left alone. Everything lives
// in s_k, and each setter that replaces a table calls ws_sites_changed so the interpreter learns
// where to ask. Most evaluators are pure apart from statistics; the aspect cone also remembers,
// for each site and object, whether the object was last shown, and uses that to stop flicker at
// the edge.
constexpr int32_t kKeyedCap = 256;
constexpr int32_t kSxyCap = 64;
// Drops the segment bits, so 0x80012340 and 0xA0012340 both compare as 0x00012340. Stored
// addresses and looked-up ones must both be masked.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr int kConeSlots = 512;

struct MaskedReject {
    uint32_t addr, word, mask;
};
struct KeyedSite {
    uint32_t addr, word;
    int32_t a, b;  // keep: result; scale: operand is rt, half extent
};
// kind is the number of slots in use, 3 or 4, and bounds the loops over the arrays. The consumer
// is one more instruction that must be in memory for the fold to count.
struct SxySite {
    int32_t kind;
    uint32_t slot_addr[4], slot_word[4], reg[4];
    uint32_t consumer_addr, consumer_word;
};
struct ConeSite {
    uint32_t addr, word;
    int32_t threshold;
    uint32_t obj_reg, x_reg, z_reg, y_reg;
    int32_t queue_guard;
    uint64_t counters[8];  // calls, 4:3 identity, vanilla, visible, guard, hysteresis, outside, queue
};
enum ConeCounter { kCalls, kIdentity, kVanilla, kVisible, kGuard, kHysteresis, kOutside, kQueue };
// An object of 0 marks a free slot. frame is the last frame that asked about the pair and drives
// reuse.
struct ConeSlot {
    uint32_t site, object, frame;
    uint8_t visible;
};

struct WsKeyed {
    std::vector<MaskedReject> masked_reject;
    std::vector<KeyedSite> packed_x, keep, scale, angle;
    std::vector<SxySite> sxy;
    std::vector<ConeSite> cone;
    // Aspect-cone configuration and memory.
    uint32_t forward_addr = 0, forward_off[3] = {0, 2, 4}, type_offset = 0;
    int32_t hysteresis = 0, reserve = 0;
    uint32_t queue_addr[3] = {}, queue_cap[3] = {}, queue_mask[3] = {};
    uint64_t cone_total[8] = {};
    uint32_t queue_highwater[3] = {};
    // Set by a cone query made under a positive margin; the first query without one clears the
    // slots once and drops it.
    int32_t wide_latched = 0;
    ConeSlot slots[kConeSlots] = {};
    // Angle counters.
    uint64_t angle_calls = 0, angle_identity = 0;
    int32_t angle_max_vanilla = 0, angle_max_widened = 0;
    int32_t precise_nclip = 0;
};
WsKeyed s_k;

int32_t cap(int32_t n, int32_t limit) { return n < 0 ? 0 : n > limit ? limit : n; }

// The pointer leads into the vector and is good only until a setter refills that table.
template <typename T>
const T* find(const std::vector<T>& table, uint32_t pc, uint32_t word) {
    const uint32_t p = pc & kPhys;
    for (const T& e : table)
        if (e.addr == p && e.word == word) return &e;
    return nullptr;
}

int64_t keyed_lo16s(uint32_t v) { return int16_t(uint16_t(v)); }

int16_t read_half(uint32_t a) { return int16_t(psx_read_half(a)); }

void count(ConeSite* site, ConeCounter c) {
    ++site->counters[c];
    ++s_k.cone_total[c];
}

// Looks at 8 neighbouring slots from a hash of site and object, and always returns one: the match,
// a free or stale slot, or the least recently used. A newly claimed slot starts as not visible.
// Object 0 never matches, so nothing is remembered for it.
ConeSlot& cone_slot(uint32_t site, uint32_t object) {
    const uint32_t now = ws_frame();
    const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    ConeSlot* oldest = nullptr;
    for (uint32_t i = 0; i < 8; ++i) {
        ConeSlot& s = s_k.slots[(h + i) % kConeSlots];
        if (s.site == site && s.object == object && s.object != 0) {
            s.frame = now;
            return s;
        }
        // A slot last used in frame 100 can be taken over from frame 221 on.
        if (s.object == 0 || now - s.frame > 120) {
            s = {site, object, now, 0};
            return s;
        }
        // Comparing by signed difference keeps the age order right when the frame counter wraps.
        if (!oldest || int32_t(s.frame - oldest->frame) < 0) oldest = &s;
    }
    *oldest = {site, object, now, 0};
    return *oldest;
}

}  // namespace

void ws_keyed_reset() {
    s_k = WsKeyed{};
    g_psx_ws_sxy_cull_n = 0;
}

bool ws_keyed_any() {
    return !s_k.masked_reject.empty() || !s_k.packed_x.empty() || !s_k.keep.empty() || !s_k.scale.empty() ||
           !s_k.angle.empty() || !s_k.sxy.empty() || !s_k.cone.empty();
}

void ws_keyed_addresses(void (*add)(uint32_t pc, void* ctx), void* ctx) {
    for (const auto& e : s_k.masked_reject) add(e.addr, ctx);
    for (const auto* t : {&s_k.packed_x, &s_k.keep, &s_k.scale, &s_k.angle})
        for (const auto& e : *t) add(e.addr, ctx);
    for (const auto& e : s_k.cone) add(e.addr, ctx);
    // Just the slots in use are reported. The consumer is read for checking and is not itself a
    // site.
    for (const auto& e : s_k.sxy)
        for (int32_t k = 0; k < e.kind; ++k) add(e.slot_addr[k], ctx);
}

// ---- Setters -------------------------------------------------------------

int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* words, const uint32_t* masks, int32_t n) {
    // Too many entries are refused before the old table is cleared, whereas the other setters cut
    // the list at their limit. A null array or a count of 0 or less empties the table and
    // succeeds.
    if (n > kKeyedCap) {
        std::fprintf(stderr, "psxmorvek: invalid masked reject site count %d\n", n);
        return 0;
    }
    s_k.masked_reject.clear();
    for (int32_t i = 0; addresses && words && masks && i < n; ++i)
        s_k.masked_reject.push_back({addresses[i] & kPhys, words[i], masks[i]});
    ws_sites_changed();
    return 1;
}

namespace {
void store_keyed(std::vector<KeyedSite>& t, const uint32_t* addresses, const uint32_t* words, const int32_t* a,
                 const int32_t* b, int32_t n) {
    t.clear();
    n = cap(n, kKeyedCap);
    for (int32_t i = 0; addresses && words && i < n; ++i)
        t.push_back({addresses[i] & kPhys, words[i], a ? a[i] : 0, b ? b[i] : 0});
    ws_sites_changed();
}
}  // namespace

void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* words, int32_t n) {
    store_keyed(s_k.packed_x, addresses, words, nullptr, nullptr, n);
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* results, int32_t n) {
    store_keyed(s_k.keep, addresses, words, results, nullptr, n);
    // The stored value becomes the instruction's result, so it is reduced to 0 or 1 like a
    // compare.
    for (KeyedSite& e : s_k.keep) e.a = e.a != 0;
}

void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* operand_is_rt,
                                 const int32_t* half_extents, int32_t n) {
    store_keyed(s_k.scale, addresses, words, operand_is_rt, half_extents, n);
    for (KeyedSite& e : s_k.scale) e.a = e.a != 0;
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* words, int32_t n) {
    store_keyed(s_k.angle, addresses, words, nullptr, nullptr, n);
    s_k.angle_calls = s_k.angle_identity = 0;
    s_k.angle_max_vanilla = s_k.angle_max_widened = 0;
}

void gpu_ws_set_sxy_cull_sites(const int32_t* kinds, const uint32_t* slot_addresses, const uint32_t* slot_words,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_words, int32_t n) {
    s_k.sxy.clear();
    n = cap(n, kSxyCap);
    for (int32_t i = 0;
         kinds && slot_addresses && slot_words && vertex_regs && consumer_addresses && consumer_words && i < n; ++i) {
        // Other kinds are dropped, which keeps the later loops over kind inside the four-element
        // arrays.
        if (kinds[i] != 3 && kinds[i] != 4) continue;
        SxySite s{kinds[i], {}, {}, {}, consumer_addresses[i] & kPhys, consumer_words[i]};
        for (int k = 0; k < 4; ++k) {
            s.slot_addr[k] = slot_addresses[4 * i + k] & kPhys;
            s.slot_word[k] = slot_words[4 * i + k];
            s.reg[k] = vertex_regs[4 * i + k] & 31u;
        }
        s_k.sxy.push_back(s);
    }
    // Taken after the filter above, so it counts the entries kept and not those passed in.
    g_psx_ws_sxy_cull_n = uint32_t(s_k.sxy.size());
    ws_sites_changed();
}

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* words, const int32_t* thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const int32_t* queue_guard, int32_t n, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
    s_k.cone.clear();
    n = cap(n, kKeyedCap);
    for (int32_t i = 0; addresses && words && i < n; ++i) {
        ConeSite c{};
        c.addr = addresses[i] & kPhys;
        c.word = words[i];
        c.threshold = thresholds ? thresholds[i] : 0;
        c.obj_reg = object_regs ? object_regs[i] & 31u : 0;
        c.x_reg = x_regs ? x_regs[i] & 31u : 0;
        c.z_reg = z_regs ? z_regs[i] & 31u : 0;
        c.y_reg = y_regs ? y_regs[i] & 31u : 0;
        // Sites are queue-guarded unless the title passes an array that says otherwise.
        c.queue_guard = queue_guard ? queue_guard[i] != 0 : 1;
        s_k.cone.push_back(c);
    }
    // The remembered visibility and the totals belong to the old sites and would mislead the new
    // ones.
    std::memset(s_k.slots, 0, sizeof s_k.slots);
    std::memset(s_k.cone_total, 0, sizeof s_k.cone_total);
    std::memset(s_k.queue_highwater, 0, sizeof s_k.queue_highwater);
    s_k.wide_latched = 0;
    s_k.forward_addr = forward_addr;
    for (int k = 0; k < 3; ++k) {
        // By default the forward vector is three consecutive halfwords, read in the order x, z, y.
        s_k.forward_off[k] = forward_offsets ? forward_offsets[k] : uint32_t(2 * k);
        s_k.queue_addr[k] = queue_count_addrs ? queue_count_addrs[k] : 0;
        s_k.queue_cap[k] = queue_capacities ? queue_capacities[k] : 0;
        s_k.queue_mask[k] = queue_type_masks ? queue_type_masks[k] : 0;
    }
    s_k.type_offset = object_type_offset;
    s_k.hysteresis = hysteresis_pixels;
    s_k.reserve = queue_reserve;
    ws_sites_changed();
}

// The title's switch for the exact NCLIP evaluation; it applies while the
// picture is widened.
void gpu_ws_set_precise_nclip(int32_t flag) { s_k.precise_nclip = flag != 0; }
int gpu_ws_precise_nclip_enabled() {
    int32_t m;
    // The margin is tested too, because the gate can be in force with a margin of 0.
    return s_k.precise_nclip && ws_widening_in_force(&m) && m > 0;
}

// ---- Keyed evaluators ----------------------------------------------------

int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t s, int cond) {
    if (s_k.masked_reject.empty() || psx_ws_x_margin() < 1) return cond;
    const MaskedReject* e = find(s_k.masked_reject, pc, word);
    // While widened, only the bits in the entry's mask can still reject; the title's other reject
    // bits are ignored.
    return e ? (s & e->mask) != 0 : cond;
}

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t s, uint32_t t, uint32_t* out) {
    if (s_k.packed_x.empty() || !find(s_k.packed_x, pc, word)) return 0;
    // A null out only asks whether this is a site.
    if (!out) return 1;
    const int64_t m = psx_ws_x_margin();
    // The special case applies when both operands carry their value in the high half with the low
    // half clear. Anything else gets the title's plain unsigned compare.
    if (m >= 1 && (s & 0xFFFFu) == 0 && (t & 0xFFFFu) == 0) {
        if (t == 0) *out = 0;
        else if (t <= 0x0400FFFFu) {
            // With margin 53, x -10 and width 320 arrive as 0xFFF60000 and 0x01400000. The plain
            // compare gives 0, but here a is 43 and b is 426, so the answer is 1.
            const int64_t a = keyed_lo16s(s >> 16) + m, b = int64_t(t >> 16) + 2 * m;
            *out = a >= 0 && a < b;
        } else {
            *out = s < t;
        }
        return 1;
    }
    *out = s < t;
    return 1;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out) {
    if (s_k.keep.empty()) return 0;
    const KeyedSite* e = find(s_k.keep, pc, word);
    if (!e) return 0;
    if (out) *out = psx_ws_x_margin() >= 1 ? uint32_t(e->a) : plain;
    return 1;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t s, uint32_t t, uint32_t* out) {
    if (s_k.scale.empty()) return 0;
    const KeyedSite* e = find(s_k.scale, pc, word);
    if (!e) return 0;
    // Only the operand that holds the bound is scaled, by (he + m) / he; the flag says whether
    // that is t or s.
    if (e->a) t = uint32_t(psx_ws_cull_scale(int32_t(t), e->b));
    else s = uint32_t(psx_ws_cull_scale(int32_t(s), e->b));
    // Function code 0x2A is SLT and compares signed; other words here compare unsigned.
    if (out) *out = (word & 0x3Fu) == 0x2A ? int32_t(s) < int32_t(t) : s < t;
    return 1;
}

// ---- Angles ----------------------------------------------------------------

int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m) {
    if (m <= 0 || a == 0) return a;
    // The cast sends negative angles here as well. The limit stays one step short of the quarter
    // turn at 1024, where the tangent has no finite value.
    if (uint32_t(a) > 1023u) return 1023;
    const double kTurn = 2.0 * M_PI / 4096.0;
    // The tangent is scaled, not the angle, because screen width grows with the tangent. With m
    // 53, an angle of 512 (45 degrees) has tangent 1, scaled to 1.33, which comes back as 604.
    const double c = std::lround(std::atan((m + 160.0) / 160.0 * std::tan(a * kTurn)) / kTurn);
    return c < 1 ? 1 : c > 1023 ? 1023 : int32_t(c);
}

int32_t psx_ws_angle_widen(int32_t a) {
    ++s_k.angle_calls;
    const int32_t m = psx_ws_x_margin_320();
    if (m <= 0) {
        ++s_k.angle_identity;
        return a;
    }
    const int32_t r = psx_ws_widen_angle_q12(a, m);
    if (a > s_k.angle_max_vanilla) s_k.angle_max_vanilla = a;
    if (r > s_k.angle_max_widened) s_k.angle_max_widened = r;
    return r;
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out) {
    if (s_k.angle.empty() || !find(s_k.angle, pc, word)) return 0;
    // The angle is the signed 16-bit immediate of the instruction itself, so no register is
    // needed.
    if (out) *out = uint32_t(psx_ws_angle_widen(int32_t(keyed_lo16s(word))));
    return 1;
}

// ---- The aspect cone -------------------------------------------------------

int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t threshold,
                                int32_t extra) {
    // A threshold of 0 would divide by zero below, and 1024 or more would leave a cone with no
    // width or a negative root.
    if (threshold < 1 || threshold > 1023 || extra < 0) return 0;
    const double o = std::hypot(double(fx), double(fz));
    if (o < 1) return 0;
    const double d = (double(fx) * x + double(fz) * z + double(fy) * y) / 4096.0;
    if (d <= 0) return 0;
    const double c = threshold / 1024.0;
    // The threshold is the cosine of the half angle in 1/1024 units, so w is the cone's half width
    // at depth d. Threshold 724 gives about 1000 at depth 1000, and an extra of 53 stretches that
    // sideways to about 1331.
    const double w = std::sqrt((1 - c * c) / (c * c)) * d;
    const double vert = std::fabs((double(fx) * fy * x + double(fy) * fz * z - o * o * y) / (4096.0 * o));
    // The vertical limit uses the unstretched width, as widening adds nothing above or below.
    if (vert > w) return 0;
    return (extra + 160.0) / 160.0 * w >= std::fabs((double(fz) * x - double(fx) * z) / o);
}

// A result of 0 means the object is kept and nonzero that it is culled. Objects the title keeps
// stay kept, so widening can only add to them. The rest are tested against the margin without the
// guard, then the full margin, then the hysteresis band, and those added past the first test may
// have to fit a queue limit.
uint32_t psx_ws_aspect_cone_result(uint32_t address, uint32_t result, uint32_t object, int32_t x, int32_t z,
                                   int32_t y) {
    const uint32_t p = address & kPhys;
    ConeSite* site = nullptr;
    for (ConeSite& c : s_k.cone)
        if (c.addr == p) {
            site = &c;
            break;
        }
    if (!site) return result;
    count(site, kCalls);
    const int32_t m = psx_ws_x_margin_320();
    if (m <= 0) {
        count(site, kIdentity);
        if (s_k.wide_latched) {
            std::memset(s_k.slots, 0, sizeof s_k.slots);
            s_k.wide_latched = 0;
        }
        return result;
    }
    s_k.wide_latched = 1;
    uint32_t queue_count[3] = {};
    for (int k = 0; k < 3; ++k) {
        if (!s_k.queue_addr[k]) continue;
        queue_count[k] = psx_read_half(s_k.queue_addr[k]) & 0xFFFFu;
        if (queue_count[k] > s_k.queue_highwater[k]) s_k.queue_highwater[k] = queue_count[k];
    }
    // Fetched before the title's verdict is looked at, so objects it keeps are also remembered as
    // visible and get hysteresis once they leave.
    ConeSlot& slot = cone_slot(p, object);
    if (result == 0) {
        count(site, kVanilla);
        slot.visible = 1;
        return 0;
    }
    const int32_t guard = ws_guard_160();
    // The margin already includes the guard, so it is taken off again: 53 with a guard of 16
    // leaves 37. A guard as large as the margin leaves 0.
    const int32_t inner = guard < m ? m - guard : 0;
    const int32_t fx = read_half(s_k.forward_addr + s_k.forward_off[0]);
    const int32_t fz = read_half(s_k.forward_addr + s_k.forward_off[1]);
    const int32_t fy = read_half(s_k.forward_addr + s_k.forward_off[2]);
    const int32_t th = site->threshold;
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, th, inner)) {
        count(site, kVisible);
        slot.visible = 1;
        return 0;
    }
    const bool wide = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, th, m);
    if (wide && !site->queue_guard) {
        count(site, kGuard);
        slot.visible = 1;
        return 0;
    }
    if (!wide) {
        // Beyond the full margin only an object that was visible may stay, and only inside the
        // hysteresis band, so one moving along the edge does not blink.
        if (!slot.visible) {
            count(site, kOutside);
            return 1;
        }
        const int32_t band = m + ws_normalise_160(s_k.hysteresis);
        if (!psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, th, band)) {
            count(site, kOutside);
            slot.visible = 0;
            return 1;
        }
        if (!site->queue_guard) {
            count(site, kHysteresis);
            slot.visible = 1;
            return 0;
        }
    }
    // The queue limits of the objects widening brings in.
    bool reject = object == 0;
    if (!reject) {
        const uint32_t type = psx_read_byte(object + s_k.type_offset) & 0xFFu;
        // Types above 31 have no bit in the 32-bit masks, so they skip the loop and meet no limit.
        // The first queue whose mask holds the type decides.
        for (int k = 0; type <= 31 && k < 3; ++k) {
            if (!(s_k.queue_mask[k] & (1u << type))) continue;
            const uint32_t capacity = s_k.queue_cap[k];
            // A zero capacity or address means no limit. The reserve is compared first so that the
            // unsigned subtraction cannot wrap. Capacity 64 with a reserve of 4 rejects from 60
            // entries on.
            if (capacity != 0 && s_k.queue_addr[k] != 0)
                reject = uint32_t(s_k.reserve) >= capacity || queue_count[k] >= capacity - uint32_t(s_k.reserve);
            break;
        }
    }
    if (reject) {
        count(site, kQueue);
        slot.visible = 0;
        return 1;
    }
    slot.visible = 1;
    count(site, wide ? kGuard : kHysteresis);
    return 0;
}

// A word of 0 matches by address alone. The coordinates are the signed low halves of the registers
// named by the site, while the object register is passed whole as an address.
int psx_ws_aspect_cone_site(const CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out) {
    if (s_k.cone.empty()) return 0;
    const uint32_t p = pc & kPhys;
    const ConeSite* site = nullptr;
    for (const ConeSite& c : s_k.cone)
        if (c.addr == p && (word == 0 || c.word == word)) {
            site = &c;
            break;
        }
    if (!site) return 0;
    const uint32_t* r = ctx->r;
    *out = psx_ws_aspect_cone_result(pc, plain, r[site->obj_reg], int32_t(keyed_lo16s(r[site->x_reg])),
                                     int32_t(keyed_lo16s(r[site->z_reg])), int32_t(keyed_lo16s(r[site->y_reg])));
    return 1;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, uint64_t out[9]) {
    for (const ConeSite& c : s_k.cone)
        if (c.addr == (address & kPhys)) {
            out[0] = c.addr | 0x80000000u;
            for (int k = 0; k < 8; ++k) out[1 + k] = c.counters[k];
            return 1;
        }
    return 0;
}

// ---- Screen-XY folds -------------------------------------------------------

uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, uint32_t (*read)(uint32_t phys)) {
    const uint32_t p = pc & kPhys;
    for (const SxySite& s : s_k.sxy) {
        int slot = -1;
        for (int k = 0; k < s.kind; ++k)
            if (s.slot_addr[k] == p && s.slot_word[k] == word) slot = k;
        if (slot < 0) continue;
        bool ok = read(s.consumer_addr) == s.consumer_word;
        for (int k = 0; ok && k < s.kind; ++k)
            if (k != slot && read(s.slot_addr[k]) != s.slot_word[k]) ok = false;
        if (ok) return s.reg[slot];
    }
    return 0;
}

// The NCLIP tables are filled only by title plug-ins, which this build has
// none of: every branch keeps the title's decision.
int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int cond) { return cond; }

void ws_keyed_debug(uint64_t cone[8], uint32_t highwater[3], uint64_t* angle_calls, uint64_t* angle_identity,
                    int32_t* max_vanilla, int32_t* max_widened) {
    // Sizes come from the members because the array parameters are really pointers, whose sizeof
    // would be the pointer's size.
    std::memcpy(cone, s_k.cone_total, sizeof s_k.cone_total);
    std::memcpy(highwater, s_k.queue_highwater, sizeof s_k.queue_highwater);
    *angle_calls = s_k.angle_calls;
    *angle_identity = s_k.angle_identity;
    *max_vanilla = s_k.angle_max_vanilla;
    *max_widened = s_k.angle_max_widened;
}
