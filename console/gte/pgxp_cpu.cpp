// CPU-side tracking: the interpreter's load, store, ALU and multiply/divide
// hooks carry precise halves (and, in CPU mode, whole-register scalars)
// through the game's own copying until a vertex word reaches a GPU packet.
#include <stdexcept>
#include <tuple>

#include "pgxp_internal.h"

using namespace pgxp_detail;

namespace {

constexpr PGXPValue kNoShadow = {};

// r0 has no tracked shadow, so reads of it get an empty one whatever gpr[0] holds. Callers that
// want r0 as the exact 0 test for it themselves.
inline const PGXPValue* gpr_or_none(uint32_t r) { return r == 0 ? &kNoShadow : &g_pgxp.gpr[r]; }

// What a loop's instructions may change outside memory (poll skip's mark).
struct LoopMark {
    // Slots 32 and 33 are HI and LO, after the 32 general registers.
    PGXPValue gpr[34];
    PGXPScalar gpr_s[34];
    LoadWindow window;
    uint32_t gen, plain_mask;
} s_loop_mark;
uint32_t s_loop_follow;  // the registers whose shadows follow a counter (psx_pgxp_loop_unchanged)
uint32_t s_loop_exact;  // those of them that hold a constant's exact form

static_assert(sizeof(PGXPValue) == 36 && sizeof(PGXPScalar) == 16, "compared as bytes: no padding");

// LoadSlot and LoadWindow are compared member by member because the size assertion above covers
// just the two shadow types; padding elsewhere would make equal states look different.
bool same_slot(const LoadSlot& a, const LoadSlot& b) {
    return std::memcmp(&a.shadow, &b.shadow, sizeof a.shadow) == 0 &&
           std::memcmp(&a.scalar, &b.scalar, sizeof a.scalar) == 0 && a.tag == b.tag;
}

bool same_window(const LoadWindow& a, const LoadWindow& b) {
    return same_slot(a.staged, b.staged) && same_slot(a.armed_slot, b.armed_slot) && same_slot(a.saved, b.saved) &&
           a.pending_reg == b.pending_reg && a.armed_reg == b.armed_reg && a.armed_generation == b.armed_generation &&
           a.armed == b.armed && a.begun == b.begun;
}

// Whether e is the exact form of the constant v (pgxp_plain::make_exact's).
bool exact_form(const PGXPValue& e, uint32_t v) {
    // The flags must match exactly, so a rounded half or a depth rules the form out. For v =
    // 0x00050003, x is 0x00030000 and y is 0x00050000, each half sitting above 16 zero fraction
    // bits.
    return e.flags == (kXValid | kYValid) && e.generation == g_pgxp.gen && e.value == v &&
           e.x == static_cast<int32_t>(v << 16) && e.y == static_cast<int32_t>(v & 0xFFFF0000u) && e.depth == 0;
}

}  // namespace

void psx_pgxp_loop_mark() {
    // Call this at the start of a pass; psx_pgxp_loop_unchanged compares the live state with this
    // copy at the end of it.
    const PgxpState& s = g_pgxp;
    std::memcpy(s_loop_mark.gpr, s.gpr, sizeof s_loop_mark.gpr);
    std::memcpy(s_loop_mark.gpr_s, s.gpr_s, sizeof s_loop_mark.gpr_s);
    s_loop_mark.window = s.load_window;
    s_loop_mark.gen = s.gen;
    s_loop_mark.plain_mask = psx_pgxp_plain_mask;
}

int psx_pgxp_loop_unchanged(const uint32_t before[32], const uint32_t after[32]) {
    const PgxpState& s = g_pgxp;
    // With source tags in use the answer is no, since the register tags are not part of the mark.
    if (s.source_tracking || s.sources) return 0;
    // The scalars must be byte-identical, so a counter whose scalar moves with it is not accepted
    // as unchanged.
    if (s.gen != s_loop_mark.gen || psx_pgxp_plain_mask != s_loop_mark.plain_mask ||
        std::memcmp(s.gpr_s, s_loop_mark.gpr_s, sizeof s_loop_mark.gpr_s) != 0 ||
        !same_window(s.load_window, s_loop_mark.window))
        return 0;
    uint32_t follow = 0, exact = 0;
    for (uint32_t r = 0; r < 34; ++r) {
        const PGXPValue &now = s.gpr[r], &was = s_loop_mark.gpr[r];
        if (std::memcmp(&now, &was, sizeof now) == 0) continue;
        // A counter started from a constant keeps the constant's exact form
        // while an immediate steps it within its upper half.
        if (r != 0 && r < 32 && exact_form(was, before[r]) && exact_form(now, after[r])) {
            // The value and halves are put back to the old ones and the rest compared as bytes, so
            // a change in another member fails. 0x00050003 to 0x00050004 is accepted; 0x0005FFFF
            // to 0x00060000 changes the upper half and is not.
            PGXPValue same = now;
            same.value = was.value;
            same.x = was.x;
            same.y = was.y;
            if (std::memcmp(&same, &was, sizeof same) != 0 || (before[r] >> 16) != (after[r] >> 16)) return 0;
            follow |= 1u << r;
            exact |= 1u << r;
            continue;
        }
        // A counter's shadow holds no halves and records the register each
        // time: only its integer moved, with the register.
        PGXPValue same = now;
        same.value = was.value;
        if (r == 0 || r >= 32 || now.flags != 0 || std::memcmp(&same, &was, sizeof same) != 0 ||
            was.value != before[r] || now.value != after[r])
            return 0;
        follow |= 1u << r;
    }
    // The masks are written on success alone; after a 0 they still describe an earlier loop, so
    // psx_pgxp_loop_skipped may follow just a return of 1.
    s_loop_follow = follow;
    s_loop_exact = exact;
    return 1;
}

void psx_pgxp_loop_skipped(const uint32_t regs[32]) {
    // regs holds the register values after the skipped passes, while each followed shadow still
    // has the value of the last pass run. From 0x0005FFF0, reaching 0x0005FFF8 keeps the exact
    // form and reaching 0x00060001 makes the shadow plain.
    for (uint32_t r = 1; r < 32; ++r) {
        if (!(s_loop_follow & (1u << r))) continue;
        PGXPValue& v = g_pgxp.gpr[r];
        if (!(s_loop_exact & (1u << r))) {
            v.value = regs[r];
            continue;
        }
        // The steps skipped leave the exact form while the upper half holds;
        // the one that carries or borrows out of it leaves a plain value, which
        // the later steps keep plain.
        if ((v.value >> 16) == (regs[r] >> 16)) {
            pgxp_plain::make_exact(g_pgxp, &v, regs[r]);
        } else {
            pgxp_plain::make_plain(g_pgxp, &v, regs[r]);
        }
    }
}

namespace pgxp_detail {

bool scalar_of(const PGXPValue& v, const PGXPScalar& sc, uint32_t w, double* out) {
    // A tracked scalar for this exact integer is preferred; the rest rebuilds one from the halves
    // when the register holds a single 16-bit number.
    if (current_with(sc, w)) {
        *out = sc.scalar;
        return true;
    }
    if (!current(v) || v.value != w || (v.flags & (kXValid | kYValid)) != (kXValid | kYValid)) return false;
    const bool fits_signed = static_cast<int32_t>(w) == sext16_i32(w);
    const bool fits_zero = w <= 0xFFFFu;
    if (!fits_signed && !fits_zero) return false;
    // The upper half has to be a pure extension with no fraction of its own, otherwise the word is
    // not one number held in x.
    if (v.y != static_cast<int32_t>(w & 0xFFFF0000u)) return false;
    double d = v.x / 65536.0;
    // x holds the low half as signed. For w = 0x0000C000 it gives about -16384, and 65536 is added
    // to reach 49152; for 0xFFFFC000 the negative reading is the right one.
    if (!fits_signed && (w & 0x8000u)) d += 65536.0;
    *out = d;
    return true;
}

}  // namespace pgxp_detail

namespace {

// Scalar of general register r (1-33) holding w.
bool operand_scalar(uint32_t r, uint32_t w, double* out) {
    if (r == 0 || r > 33) return false;
    return scalar_of(g_pgxp.gpr[r], g_pgxp.gpr_s[r], w, out);
}

// Agreement of a precise half with its integer (bitwise rule's variant).
bool half_agrees(int32_t p, uint32_t half, bool rounded) {
    const int64_t n = sext16_i32(half);
    // d is the distance from the integer in 1/65536 steps. A rounded half may lie above -1 and
    // below 2 from it, the same window the scalar store in store_rules accepts.
    const int64_t d = int64_t(p) - n * 65536;
    if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
    if (g_pgxp.preserve_projection) {
        // b is the low 11 bits sign-extended. If bits 11 and 12 just repeat its sign and b is
        // within -1023 to 1022, the allowed distance widens to above -4 and below 5.
        const int32_t b = static_cast<int32_t>((half & 0x7FFu) << 21) >> 21;
        const uint32_t sign_bits = b < 0 ? 0x1800u : 0u;
        if (b >= -1023 && b <= 1022 && (half & 0x1800u) == sign_bits) return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    // The default rule is that the precise value floors to the integer: 0x00058000 (5.5) agrees
    // with 5.
    return (int64_t(p) >> 16) == n;
}

// The bitwise rule (AND, OR, XOR, NOR and their immediates).
void alu_bitwise(PGXPValue* d, const PGXPValue* a, uint32_t av, const PGXPValue* b, uint32_t bv, uint32_t result) {
    // d is overwritten at once, so a and b must not point at it; alu_rules passes its local
    // copies.
    make_plain(d, result);
    const PGXPValue* ops[2] = {a, b};
    uint32_t vals[2] = {av, bv};
    // The operand with depth goes first, so its halves are chosen when both operands qualify.
    if (b && !has_depth(a) && has_depth(b)) {
        ops[0] = b;
        ops[1] = a;
        vals[0] = bv;
        vals[1] = av;
    }
    int from_x = -1, from_y = -1;
    for (int i = 0; i < 2 && from_x < 0; ++i) {
        const PGXPValue* o = ops[i];
        if (!o || !current(*o) || (o->flags & kUnclamped) || !(o->flags & kXValid)) continue;
        if (((o->value ^ vals[i]) & 0xFFFFu) || !half_agrees(o->x, vals[i] & 0xFFFFu, o->flags & kXRounded)) continue;
        // A half is carried over if the operation left its low 11 bits alone; the difference in
        // the upper bits is then added to the precise value. Masking 0x00140005 with 0xFFFF keeps
        // a precise x, while y fails this test and becomes the exact 0 below.
        if ((vals[i] ^ result) & 0x7FFu) continue;
        d->x = static_cast<int32_t>(static_cast<uint32_t>(o->x) + ((result - vals[i]) << 16));
        d->flags |= kXValid | (o->flags & kXRounded);
        from_x = i;
    }
    if (from_x < 0 && (result & 0xFFFFu) == 0) {
        d->x = 0;
        d->flags |= kXValid;
    }
    for (int i = 0; i < 2 && from_y < 0; ++i) {
        const PGXPValue* o = ops[i];
        if (!o || !current(*o) || (o->flags & kUnclamped) || !(o->flags & kYValid)) continue;
        if (((o->value ^ vals[i]) & 0xFFFF0000u) || !half_agrees(o->y, vals[i] >> 16, o->flags & kYRounded)) continue;
        if ((vals[i] ^ result) & 0x07FF0000u) continue;
        d->y = static_cast<int32_t>(static_cast<uint32_t>(o->y) + (((result >> 16) - (vals[i] >> 16)) << 16));
        d->flags |= kYValid | (o->flags & kYRounded);
        from_y = i;
    }
    if (from_y < 0 && (result >> 16) == 0) {
        d->y = 0;
        d->flags |= kYValid;
    }
    // Depth belongs to a whole vertex, so it is kept if both halves came from one operand and the
    // other has no depth to compete.
    if (from_x >= 0 && from_x == from_y) {
        const PGXPValue* o = ops[from_x];
        const PGXPValue* other = ops[1 - from_x];
        if (has_depth(o) && !has_depth(other)) {
            d->depth = o->depth;
            d->flags |= kDepthValid;
        }
    }
}

// Tells whether the shadow's low half still matches register value v. Neither this helper nor
// half_y_ok checks the generation, so callers test current() as well.
bool half_x_ok(const PGXPValue& s, uint32_t v) {
    return (s.flags & kXValid) && !(s.flags & kUnclamped) && ((s.value ^ v) & 0xFFFFu) == 0;
}
bool half_y_ok(const PGXPValue& s, uint32_t v) {
    return (s.flags & kYValid) && !(s.flags & kUnclamped) && ((s.value ^ v) & 0xFFFF0000u) == 0;
}

}  // namespace

namespace pgxp_detail {

// The add-immediate rule; `src` is a copy of the source shadow.
void add_immediate_halves(PGXPValue* d, const PGXPValue& src, uint32_t result, uint32_t sv, int32_t imm) {
    // Adding 0 is a register move, so the shadow is handled as a copy.
    if (imm == 0) {
        copy_or_plain(d, &src, result);
        return;
    }
    if (is_exact_upper(src, sv)) {
        make_exact(d, result);
        return;
    }
    if (!g_pgxp.cpu_mode) {
        make_plain(d, result);
        return;
    }
    // The halves can be added apart if the signed sum does not overflow and the low half stays
    // within 0 to 0xFFFF. 0x0005FFF0 plus 0x20 carries into the upper half, so it goes plain.
    const int64_t exact = int64_t(static_cast<int32_t>(sv)) + imm;
    const int32_t lo_sum = static_cast<int32_t>(sv & 0xFFFFu) + imm;
    const bool cur = current(src);
    if (exact != static_cast<int32_t>(result) || lo_sum < 0 || lo_sum > 0xFFFF || !cur ||
        !(half_x_ok(src, sv) || half_y_ok(src, sv))) {
        make_plain(d, result);
        return;
    }
    const bool xh = half_x_ok(src, sv);
    const uint32_t base = xh ? static_cast<uint32_t>(src.x) : (sv & 0xFFFFu) << 16;
    PGXPValue out{};
    // The immediate is a whole number in 16.16: x = 0x000A4000 (10.25) plus 3 gives 0x000D4000.
    // The arithmetic is unsigned so that it wraps without undefined behaviour.
    out.x = static_cast<int32_t>(static_cast<uint32_t>(imm) * 65536u + base);
    out.value = result;
    out.generation = g_pgxp.gen;
    if (src.flags & kUnclamped) {
        out.y = static_cast<int32_t>(sv & 0xFFFF0000u);
        out.flags = kXValid | kYValid;
    } else {
        const bool yh = half_y_ok(src, sv);
        out.y = yh ? src.y : static_cast<int32_t>(sv & 0xFFFF0000u);
        out.flags = kXValid | kYValid;
        if (xh && (src.flags & kXRounded)) out.flags |= kXRounded;
        if (yh && (src.flags & kYRounded)) out.flags |= kYRounded;
        // Depth survives when both halves came from the source shadow; a half filled in from the
        // integer drops it.
        if (xh && yh && (src.flags & kDepthValid) && src.depth != 0) {
            out.depth = src.depth;
            out.flags |= kDepthValid;
        }
    }
    *d = out;
    source_set(d, 0);
}

}  // namespace pgxp_detail

namespace {

// ADD/ADDU/SUB/SUBU with two live operands (CPU mode).
void add_sub_halves(PGXPValue* d, const PGXPValue& a, uint32_t av, const PGXPValue& b, uint32_t bv, uint32_t result,
                    bool sub) {
    const int64_t exact = sub ? int64_t(static_cast<int32_t>(av)) - static_cast<int32_t>(bv)
                              : int64_t(static_cast<int32_t>(av)) + static_cast<int32_t>(bv);
    const uint32_t alo = av & 0xFFFFu, blo = bv & 0xFFFFu;
    // A carry or borrow between the halves would make separate half sums disagree with the 32-bit
    // result, so 0x8000 + 0x8000 in the low halves gives up here.
    const bool no_carry = sub ? alo >= blo : alo + blo <= 0xFFFFu;
    const bool ac = current(a), bc = current(b);
    const bool a_half = ac && (half_x_ok(a, av) || half_y_ok(a, av));
    const bool b_half = bc && (half_x_ok(b, bv) || half_y_ok(b, bv));
    if (exact != static_cast<int32_t>(result) || !no_carry || !(a_half || b_half)) {
        make_plain(d, result);
        return;
    }
    // An operand without a usable precise half takes part with its integer half, so precise plus
    // plain still gives a precise sum.
    auto xpart = [](const PGXPValue& s, bool cur, uint32_t v) {
        return cur && half_x_ok(s, v) ? static_cast<uint32_t>(s.x) : (v & 0xFFFFu) << 16;
    };
    auto ypart = [](const PGXPValue& s, bool cur, uint32_t v) {
        return cur && half_y_ok(s, v) ? static_cast<uint32_t>(s.y) : v & 0xFFFF0000u;
    };
    PGXPValue out{};
    const uint32_t ax = xpart(a, ac, av), bx = xpart(b, bc, bv), ay = ypart(a, ac, av), by = ypart(b, bc, bv);
    out.x = static_cast<int32_t>(sub ? ax - bx : ax + bx);
    out.y = static_cast<int32_t>(sub ? ay - by : ay + by);
    out.flags = kXValid | kYValid;
    for (const auto& [s, cur, v] : {std::tuple<const PGXPValue&, bool, uint32_t>{a, ac, av}, {b, bc, bv}}) {
        if (!cur || (s.flags & kUnclamped)) continue;
        if ((s.flags & (kXValid | kXRounded)) == (kXValid | kXRounded) && !((s.value ^ v) & 0xFFFFu))
            out.flags |= kXRounded;
        if ((s.flags & (kYValid | kYRounded)) == (kYValid | kYRounded) && !((s.value ^ v) & 0xFFFF0000u))
            out.flags |= kYRounded;
    }
    out.value = result;
    out.generation = g_pgxp.gen;
    auto both = [](const PGXPValue& s, bool cur, uint32_t v) {
        return cur && s.value == v && (s.flags & (kXValid | kYValid)) == (kXValid | kYValid);
    };
    // a is preferred. b can supply depth in an addition but not in a subtraction, where it is the
    // amount taken away.
    const PGXPValue* depth_from = both(a, ac, av) ? &a : (!sub && both(b, bc, bv) ? &b : nullptr);
    *d = out;
    source_set(d, 0);
    // By now d has been overwritten, so a and b must be copies and not the live shadow of the
    // destination.
    if (depth_from) keep_depth(d, depth_from, depth_from == &a ? &b : &a);
}

void write_scalar(uint32_t dst, bool have, double value, uint32_t result) {
    if (!g_pgxp.cpu_mode || dst == 0 || dst > 33) return;
    // Without a new scalar the old one is dropped, since it described the register's previous
    // value.
    if (have) scalar_set(&g_pgxp.gpr_s[dst], value, result);
    else scalar_invalidate(&g_pgxp.gpr_s[dst]);
}

}  // namespace

namespace {

// copy_or_plain from the live register shadow where the full rules copy the
// operand first: the same value, and (as from a copy) no source tag.
inline void copy_operand_or_plain(PGXPValue* dst, const PGXPValue* src, uint32_t v) {
    if (current(*src)) {
        if (dst != src) *dst = *src;
        source_set(dst, 0);
        reconcile(dst, v);
    } else {
        make_plain(dst, v);
    }
}

// A move of register r into dst: r0 is the exact 0.
inline void move_operand(PGXPValue* dst, uint32_t r, uint32_t v) {
    if (r == 0) make_exact(dst, v);
    else copy_operand_or_plain(dst, &g_pgxp.gpr[r], v);
}

// The ALU rules outside CPU mode for every form but the bitwise ones: most
// only make the destination plain, so they skip the operand copies (each a
// wide load of a shadow written by narrow stores a step ago, which stalls).
// Returns false for the forms the full rules take.
__attribute__((always_inline)) inline bool alu_outside_cpu_mode(uint32_t op, uint32_t f, uint32_t w, uint32_t result,
                                                                uint32_t first, uint32_t second) {
    PgxpState& s = g_pgxp;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    if (op == 0) {
        if (f == 0x25 && (rs == 0 || rt == 0)) {
            // A move: the full rules' copy of the other operand.
            if (rd != 0) move_operand(&s.gpr[rd], rs == 0 ? rt : rs, result);
            return true;
        }
        if (f >= 0x24 && f <= 0x27) return false;
        // The moves to HI and LO come before the rd test because their destination is not rd,
        // whose field is 0 in these instructions.
        if (f == 0x11 || f == 0x13) {
            make_plain(&s.gpr[f == 0x11 ? 32 : 33], result);
            return true;
        }
        if (rd == 0) return true;
        PGXPValue* d = &s.gpr[rd];
        if (f >= 0x20 && f <= 0x23) {
            // 0 - rt is a negation and not a move, so rs = 0 counts as a move for the two
            // additions alone; rt = 0 is a move for all four.
            if (f < 0x22 && rs == 0) move_operand(d, rt, result);
            else if (rt == 0) move_operand(d, rs, result);
            else make_plain(d, result);
            return true;
        }
        make_plain(d, result);
        return true;
    }
    // The immediate bitwise forms need the operand's halves and go to alu_rules. The add-immediate
    // cases below must give the same result as add_immediate_halves does outside CPU mode.
    if (op >= 0x0C && op <= 0x0E) return false;
    if (rt == 0) return true;
    PGXPValue* d = &s.gpr[rt];
    if (op == 0x08 || op == 0x09) {
        if (sext16_i32(second) == 0) {
            move_operand(d, rs, result);
            return true;
        }
        if (rs == 0 || is_exact_upper(s.gpr[rs], first)) {
            make_exact(d, result);
            return true;
        }
    }
    if (op == 0x0F) make_exact(d, result);
    else make_plain(d, result);
    return true;
}

}  // namespace

namespace {

// psx_pgxp_load's and psx_pgxp_store's rules for the word w of opcode op.
__attribute__((always_inline)) inline void load_rules(uint32_t op, uint32_t w, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    ++s.hooks.load;
    const uint32_t rt = (w >> 16) & 31u;
    if (rt == 0) return;
    // A memory entry supplies halves and no scalar, so a load ends the one held for rt.
    scalar_invalidate(&s.gpr_s[rt]);
    PGXPValue* d = &s.gpr[rt];
    const uint32_t lo2 = address & 3u;
    // LW, or an LWL or LWR whose byte offset makes it replace the whole register in little-endian
    // order.
    if (op == 0x23 || (op == 0x22 && lo2 == 3) || (op == 0x26 && lo2 == 0)) {
        PGXPValue* e = map_address(address);
        if (e) {
            // The reconcile call may alter the memory entry, so even a load journals it first.
            journal(e);
            if (current(*e)) {
                reconcile(e, value);
                pv_copy(d, e);
                return;
            }
        }
        make_plain(d, value);
        return;
    }
    if (op == 0x21 || op == 0x25) {
        make_plain(d, value);
        // For a halfword the upper half is pure sign or zero extension and therefore exact.
        d->y = static_cast<int32_t>(value & 0xFFFF0000u);
        d->flags = kYValid;
        const PGXPValue* e = map_address(address);
        const bool high = (address & 2u) != 0;
        if (e && current(*e) && !(e->flags & kUnclamped)) {
            const uint16_t valid = high ? kYValid : kXValid;
            const uint32_t half = high ? e->value >> 16 : e->value & 0xFFFFu;
            if ((e->flags & valid) && half == (value & 0xFFFFu)) {
                // The half under the address becomes x of the register, even when it was y in
                // memory. A y of 5.5 at offset 2 loads as x = 0x00058000 with y = 0, and its
                // rounded flag moves to the x bit.
                d->x = high ? e->y : e->x;
                d->flags = kXValid | kYValid;
                if (e->flags & (high ? kYRounded : kXRounded)) d->flags |= kXRounded;
            }
        }
        return;
    }
    make_plain(d, value);
}

__attribute__((always_inline)) inline void store_rules(uint32_t op, uint32_t w, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    ++s.hooks.store;
    const uint32_t rt = (w >> 16) & 31u;
    PGXPValue* e = map_address(address);
    if (!e) return;
    // The old entry is saved before a branch below changes it.
    journal(e);
    const uint32_t lo2 = address & 3u;
    if (op == 0x28) {
        // A stale entry has nothing to keep. In a current one the stored byte is patched in, the
        // half that contains it loses its precise value and the other half stays.
        if (!current(*e)) return;
        const uint32_t shift = lo2 * 8;
        e->value = (e->value & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
        e->depth = 0;
        const uint16_t half_bits = lo2 >= 2 ? (kYValid | kYRounded) : (kXValid | kXRounded);
        e->flags &= static_cast<uint16_t>(~(half_bits | kDepthValid | kProjection | kUnclamped));
        source_set(e, 0);
        return;
    }
    if (op == 0x29) {
        PGXPValue zero;
        if (rt == 0) make_exact(&zero, 0);
        const PGXPValue* src = rt ? &s.gpr[rt] : &zero;
        const PGXPValue before = src ? *src : kNoShadow;
        // Compares the low 16 bits alone, because the register's upper half is not stored.
        const bool has_scalar = rt != 0 && current(s.gpr_s[rt]) && (s.gpr_s[rt].value & 0xFFFFu) == (value & 0xFFFFu);
        publish_half_shadow(e, address, value, src, has_scalar, has_scalar ? s.gpr_s[rt].scalar : 0.0);
        note_store(41, static_cast<uint8_t>(rt), rt ? &before : nullptr, address, value & 0xFFFFu, e);
        return;
    }
    if (op == 0x2B || (op == 0x2A && lo2 == 3) || (op == 0x2E && lo2 == 0)) {
        PGXPValue* r = rt ? &s.gpr[rt] : nullptr;
        // note_store is given the shadow as it was before reconcile, which may change the live
        // register.
        const PGXPValue before = r ? *r : kNoShadow;
        if (r && current(*r)) {
            reconcile(r, value);
            pv_copy(e, r);
        } else if (!r) {
            make_exact(e, value);
        } else {
            make_plain(e, value);
        }
        // In CPU mode a current scalar replaces the copied halves if the word is a signed 16-bit
        // number and the scalar lies above -1 and below 2 from it. 5.25 stored as 5 gives x =
        // 0x00054000; 5.75 stored as 6 also sets kXRounded, since its floor is 5.
        if (s.cpu_mode && rt != 0 && current_with(s.gpr_s[rt], value) &&
            static_cast<int32_t>(value) == sext16_i32(value)) {
            const double sc = s.gpr_s[rt].scalar;
            const int32_t v = static_cast<int32_t>(value);
            if (sc - v > -1.0 && sc - v < 2.0) {
                e->x = static_cast<int32_t>(std::floor(sc * 65536.0));
                e->y = static_cast<int32_t>(value & 0xFFFF0000u);
                e->flags = kXValid | kYValid;
                if (std::floor(sc) != v) e->flags |= kXRounded;
                e->depth = 0;
                e->value = value;
                e->generation = s.gen;
                source_set(e, 0);
            }
        }
        note_store(43, static_cast<uint8_t>(rt), r ? &before : nullptr, address, value, e);
        return;
    }
    e->generation = 0;  // a partial SWL/SWR
}

}  // namespace

void psx_pgxp_load(CPUState*, uint32_t w, uint32_t address, uint32_t value) { load_rules(w >> 26, w, address, value); }
void psx_pgxp_store(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    store_rules(w >> 26, w, address, value);
}

namespace {

// A move's copy (of register r, whose shadow was copied to `copy`) into d.
inline void copy_register(PGXPValue* d, uint32_t r, const PGXPValue& copy, uint32_t v) {
    if (r == 0) make_exact(d, v);
    else copy_or_plain(d, &copy, v);
}

// psx_pgxp_alu's rules for the word w of opcode op (and function f when op
// is 0): the forms' entries pass them as constants.
__attribute__((always_inline)) inline void alu_rules(uint32_t op, uint32_t f, uint32_t w, uint32_t result,
                                                     uint32_t first, uint32_t second) {
    // first and second are the operand values: rs and rt for register forms, rt and the amount for
    // shifts, rs and the immediate for immediate forms.
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    ++s.hooks.alu;
    const bool cpu = s.cpu_mode != 0;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    if (!cpu && alu_outside_cpu_mode(op, f, w, result, first, second)) return;
    // Operand shadows are copied first: the destination may be one of them.
    const PGXPValue A = *gpr_or_none(rs), B = *gpr_or_none(rt);
    // have and sc collect the result's scalar, which write_scalar records for dst at the end. A
    // form that leaves have false drops the old one.
    bool have = false;
    double sc = 0.0;
    uint32_t dst = 0;
    if (op == 0) {
        switch (f) {
            case 0x00:
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x06:
            case 0x07: {
                dst = rd;
                if (!dst) return;
                PGXPValue* d = &s.gpr[dst];
                make_plain(d, result);
                const uint32_t amount = second & 31u;
                const bool left = f == 0x00 || f == 0x04;
                // A shift by 16 moves one half into the other, as when a vertex word is packed or
                // unpacked. Left puts x into y and leaves an exact 0 below; right puts y into x,
                // and the extension above it is exact.
                if (cpu && amount == 16 && current(B)) {
                    if (left) {
                        if (half_x_ok(B, first)) {
                            d->y = B.x;
                            d->flags |= kYValid | ((B.flags & kXRounded) ? kYRounded : 0);
                        }
                        d->x = 0;
                        d->flags |= kXValid;
                    } else {
                        if (half_y_ok(B, first)) {
                            d->x = B.y;
                            d->flags |= kXValid | ((B.flags & kYRounded) ? kXRounded : 0);
                        }
                        d->y = static_cast<int32_t>(result & 0xFFFF0000u);
                        d->flags |= kYValid;
                    }
                }
                double v;
                if (cpu && operand_scalar(rt, first, &v)) {
                    if (!left) {
                        const bool logical = f == 0x02 || f == 0x06;
                        // A logical right shift of a negative word is not a division by a power of
                        // two, so it yields no scalar. Otherwise the fraction is kept: 5 shifted
                        // right by 1 has the integer 2 and the scalar 2.5.
                        if (!(logical && static_cast<int32_t>(first) < 0)) {
                            have = true;
                            sc = std::ldexp(v, -static_cast<int>(amount));
                        }
                    } else if ((int64_t(static_cast<int32_t>(first)) << amount) ==
                               int64_t(static_cast<int32_t>(result))) {
                        // Reached when no significant bits were shifted out, so the scalar can be
                        // scaled by the same factor.
                        have = true;
                        sc = std::ldexp(v, static_cast<int>(amount));
                    }
                }
                break;
            }
            case 0x11:
            case 0x13: {  // MTHI, MTLO
                dst = f == 0x11 ? 32 : 33;
                PGXPValue* d = &s.gpr[dst];
                if (cpu && rs != 0) copy_or_plain(d, &A, result);
                else make_plain(d, result);
                have = cpu && operand_scalar(rs, first, &sc);
                break;
            }
            case 0x10:
            case 0x12: {  // MFHI, MFLO
                dst = rd;
                if (!dst) return;
                const uint32_t src = f == 0x10 ? 32 : 33;
                const PGXPValue S = s.gpr[src];
                if (cpu) copy_or_plain(&s.gpr[dst], &S, result);
                else make_plain(&s.gpr[dst], result);
                // The HI or LO scalar is used as it stands; it is not rebuilt from halves as
                // operand_scalar would do.
                if (cpu && current_with(s.gpr_s[src], result)) {
                    have = true;
                    sc = s.gpr_s[src].scalar;
                }
                break;
            }
            case 0x20:
            case 0x21:
            case 0x22:
            case 0x23: {
                dst = rd;
                if (!dst) return;
                const bool sub = f >= 0x22;
                PGXPValue* d = &s.gpr[dst];
                if (!sub && rs == 0) copy_register(d, rt, B, result);
                else if (rt == 0) copy_register(d, rs, A, result);
                else if (cpu) add_sub_halves(d, A, first, B, second, result, sub);
                else make_plain(d, result);
                if (cpu) {
                    double va = 0, vb = 0;
                    const bool ha = operand_scalar(rs, first, &va), hb = operand_scalar(rt, second, &vb);
                    // An operand without a scalar joins as its integer, but one true scalar is
                    // needed and the signed sum must not have wrapped, or the scalar would no
                    // longer match the register.
                    if (!ha) va = static_cast<int32_t>(first);
                    if (!hb) vb = static_cast<int32_t>(second);
                    const int64_t exact = sub ? int64_t(static_cast<int32_t>(first)) - static_cast<int32_t>(second)
                                              : int64_t(static_cast<int32_t>(first)) + static_cast<int32_t>(second);
                    if ((ha || hb) && exact == static_cast<int32_t>(result)) {
                        have = true;
                        sc = sub ? va - vb : va + vb;
                    }
                }
                break;
            }
            case 0x24:
            case 0x25:
            case 0x26:
            case 0x27: {
                dst = rd;
                if (!dst) return;
                if (f == 0x25 && rs == 0) copy_register(&s.gpr[dst], rt, B, result);
                else if (f == 0x25 && rt == 0) copy_register(&s.gpr[dst], rs, A, result);
                else alu_bitwise(&s.gpr[dst], &A, first, &B, second, result);
                break;
            }
            default:
                dst = rd;
                if (!dst) return;
                make_plain(&s.gpr[dst], result);
                break;
        }
    } else {
        dst = rt;
        if (!dst) return;
        PGXPValue* d = &s.gpr[dst];
        switch (op) {
            case 0x08:
            case 0x09: {
                const int32_t imm = sext16_i32(second);
                if (rs == 0) make_exact(d, result);
                else add_immediate_halves(d, A, result, first, imm);
                double v;
                if (cpu && operand_scalar(rs, first, &v) &&
                    int64_t(static_cast<int32_t>(first)) + imm == static_cast<int32_t>(result)) {
                    have = true;
                    sc = v + imm;
                }
                break;
            }
            case 0x0C:
            case 0x0D:
            case 0x0E:
                // An upper-half constant completed by a bitwise immediate is still a constant
                // known exactly.
                if (rs == 0 || is_exact_upper(A, first)) {
                    make_exact(d, result);
                    break;
                }
                alu_bitwise(d, &A, first, nullptr, 0, result);
                // ORI into an empty low half sets that half to the immediate: 0x00140000 with
                // 0x0005 gets x = 0x00050000, while y keeps what alu_bitwise found.
                if (op == 0x0D && !(d->flags & kXValid) && (first & 0xFFFFu) == 0) {
                    d->x = static_cast<int32_t>((second & 0xFFFFu) << 16);
                    d->flags |= kXValid;
                }
                break;
            case 0x0F: make_exact(d, result); break;
            default: make_plain(d, result); break;
        }
    }
    write_scalar(dst, have, sc, result);
}

}  // namespace

void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t first, uint32_t second) {
    alu_rules(w >> 26, w & 0x3Fu, w, result, first, second);
}

template <uint32_t Op, uint32_t Funct>
void psx_pgxp_alu_form(CPUState*, uint32_t w, uint32_t result, uint32_t first, uint32_t second) {
    // w must encode the same operation as Op and Funct; its register fields are still read at run
    // time.
    alu_rules(Op, Funct, w, result, first, second);
}
#define PGXP_ALU_FORM(op, funct) \
    template void psx_pgxp_alu_form<op, funct>(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
// The template body is in this source file, so a form used from another one has to be in this list
// to link.
PGXP_ALU_FORMS(PGXP_ALU_FORM)
#undef PGXP_ALU_FORM

void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value) {
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    ++s.hooks.muldiv;
    // Both start plain and without a scalar. LO may gain one below; HI stays as set here.
    make_plain(&s.gpr[32], hi);
    make_plain(&s.gpr[33], lo);
    scalar_invalidate(&s.gpr_s[32]);
    scalar_invalidate(&s.gpr_s[33]);
    if (!s.cpu_mode) return;
    const uint32_t f = w & 0x3Fu, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    const bool is_unsigned = f == 0x19 || f == 0x1B;
    // The scalars are signed readings, so an unsigned operation with the top bit set in either
    // operand gets none.
    if (is_unsigned && (static_cast<int32_t>(rs_value) < 0 || static_cast<int32_t>(rt_value) < 0)) return;
    double a = 0, b = 0;
    const bool ha = rs != 0 && operand_scalar(rs, rs_value, &a);
    const bool hb = rt != 0 && operand_scalar(rt, rt_value, &b);
    if (!ha && !hb) return;
    if (!ha) a = rs == 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(rs_value));
    if (!hb) b = rt == 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(rt_value));
    if (f == 0x18 || f == 0x19) {
        // The product counts if it fits in LO as a signed word: 0x10000 times 0x10000 leaves LO =
        // 0 and gets no scalar.
        const int64_t p = int64_t(static_cast<int32_t>(rs_value)) * static_cast<int32_t>(rt_value);
        if (p == static_cast<int32_t>(lo)) scalar_set(&s.gpr_s[33], a * b, lo);
    } else if (f == 0x1A || f == 0x1B) {
        // Both the integer and the scalar divisor must be non-zero, and the one overflowing signed
        // quotient is excluded. The scalar keeps what LO truncates: 7 / 2 is 3.5 beside an integer
        // 3.
        if (rt_value != 0 && b != 0.0 && !(rs_value == 0x80000000u && rt_value == 0xFFFFFFFFu))
            scalar_set(&s.gpr_s[33], a / b, lo);
    }
}

// --- Load delay -------------------------------------------------------------------

bool psx_pgxp_load_delay_prepare(uint32_t r) {
    LoadWindow& w = g_pgxp.load_window;
    // Cleared first, so that a failed prepare leaves nothing to arm. The call has to come before
    // the load, while gpr[r] still holds the old shadow.
    w.pending_reg = 0;
    if (!g_pgxp_active || r == 0 || r > 31) return false;
    w.staged = {g_pgxp.gpr[r], g_pgxp.gpr_s[r], source_get(&g_pgxp.gpr[r])};
    w.pending_reg = r;
    return true;
}

uint32_t psx_pgxp_load_delay_arm(uint32_t r) {
    LoadWindow& w = g_pgxp.load_window;
    w.armed = 0;
    // Arms just the register last prepared. The returned generation is 0 when nothing was armed.
    if (!g_pgxp_active || r == 0 || r != w.pending_reg) return 0;
    w.armed_slot = w.staged;
    w.pending_reg = 0;
    w.armed_reg = r;
    w.armed_generation = g_pgxp.gen;
    w.armed = 1;
    w.begun = 0;
    return g_pgxp.gen;
}

void psx_pgxp_load_delay_begin(uint32_t r) {
    PgxpState& s = g_pgxp;
    LoadWindow& w = s.load_window;
    if (!w.armed || w.armed_reg != r || w.armed_generation != s.gen || !g_pgxp_active) return;
    // The loaded shadow is set aside before the old one is put in its place, so the instruction in
    // the delay slot sees what the register held before the load.
    w.saved = {s.gpr[r], s.gpr_s[r], source_get(&s.gpr[r])};
    s.gpr[r] = w.armed_slot.shadow;
    s.gpr_s[r] = w.armed_slot.scalar;
    source_set(&s.gpr[r], w.armed_slot.tag);
    psx_pgxp_plain_mask &= ~(1u << r);
    w.begun = 1;
}

void psx_pgxp_load_delay_end(uint32_t r, int cancelled) {
    PgxpState& s = g_pgxp;
    LoadWindow& w = s.load_window;
    if (!w.armed || w.armed_reg != r) return;
    // A cancelled window is one whose register was written again inside it, so that newer shadow
    // must stay. A changed generation also blocks the restore, as the saved shadow predates it.
    if (w.begun && !cancelled && w.armed_generation == s.gen) {
        s.gpr[r] = w.saved.shadow;
        s.gpr_s[r] = w.saved.scalar;
        source_set(&s.gpr[r], w.saved.tag);
        psx_pgxp_plain_mask &= ~(1u << r);
    }
    w.armed = 0;
    w.begun = 0;
}

void psx_pgxp_load_delay_pass(uint32_t r) {
    psx_pgxp_load_delay_arm(r);
    PgxpState& s = g_pgxp;
    LoadWindow& w = s.load_window;
    if (!w.armed) return;
    // What the window's begin and end leave: the saved shadow is the
    // register's own, which the end puts back.
    w.saved = {s.gpr[r], s.gpr_s[r], source_get(&s.gpr[r])};
    psx_pgxp_plain_mask &= ~(1u << r);
    w.armed = 0;
    w.begun = 0;
}

void psx_pgxp_load_delay_discard() { g_pgxp.load_window = LoadWindow{}; }

namespace {

// The window's state after a load into rt that arms it (`armed`) or passes
// it, once its rules have run.
__attribute__((always_inline)) inline void load_window_after(PgxpState& s, uint32_t rt, bool armed) {
    LoadWindow& lw = s.load_window;
    lw.pending_reg = 0;
    lw.armed_reg = rt;
    lw.armed_generation = s.gen;
    lw.armed = armed;
    lw.begun = 0;
    if (!armed) psx_pgxp_plain_mask &= ~(1u << rt);
}

// psx_pgxp_load_form but for its passed window (below).
template <uint32_t Op>
__attribute__((noinline)) void load_form_rest(uint32_t w, uint32_t address, uint32_t value, uint32_t then) {
    const uint32_t rt = (w >> 16) & 31u;
    if (then != 0 && rt != 0 && g_pgxp_active) {
        // The prepare, load and arm or pass in one: the staged copy is read by
        // the arm alone, and a passed window's slots by nothing (it ends
        // unarmed, and the next arm or begin writes them first), so only an
        // armed slot is written.
        PgxpState& s = g_pgxp;
        LoadWindow& lw = s.load_window;
        // Taken before load_rules runs, which overwrites the register's shadow.
        if (then == 1) lw.armed_slot = {s.gpr[rt], s.gpr_s[rt], source_get(&s.gpr[rt])};
        load_rules(Op, w, address, value);
        load_window_after(s, rt, then == 1);
        return;
    }
    // Used for r0, an inactive layer, or then = 0. With then = 0 a tracked register stays prepared
    // for a separate arm call.
    psx_pgxp_load_delay_prepare(rt);
    load_rules(Op, w, address, value);
    if (then == 1) psx_pgxp_load_delay_arm(rt);
    else if (then == 2) psx_pgxp_load_delay_pass(rt);
}

}  // namespace

template <uint32_t Op>
void psx_pgxp_load_form(CPUState*, uint32_t w, uint32_t address, uint32_t value, uint32_t then) {
    // Most loads pass their window (the next step does not read the
    // register): that case here alone, without the armed copy's call, so a
    // byte load's rules stay a leaf that saves no registers.
    const uint32_t rt = (w >> 16) & 31u;
    if (then == 2 && rt != 0 && g_pgxp_active) {
        load_rules(Op, w, address, value);
        load_window_after(g_pgxp, rt, false);
        return;
    }
    load_form_rest<Op>(w, address, value, then);
}
template <uint32_t Op>
void psx_pgxp_load_hidden_form(CPUState* ctx, uint32_t w, uint32_t address, uint32_t value, uint32_t hidden,
                               uint32_t then) {
    PgxpState& s = g_pgxp;
    LoadWindow& lw = s.load_window;
    const uint32_t rt = (w >> 16) & 31u;
    if (g_pgxp_active && lw.armed && lw.armed_reg == hidden && lw.armed_generation == s.gen && rt != hidden) {
        // The window opens and closes around a load that neither reads nor
        // writes its register: the shadow it saves is the one it puts back,
        // so only its marks change (the saved slot is read by nothing once
        // the window is over).
        psx_pgxp_plain_mask &= ~(1u << hidden);
        lw.armed = 0;
        lw.begun = 0;
        psx_pgxp_load_form<Op>(ctx, w, address, value, then);
        return;
    }
    // Order matters: begin exposes the old shadow, prepare stages what rt then holds, and the load
    // writes it. end comes before the new arm, because both use the one window and arming first
    // would replace armed_reg.
    psx_pgxp_load_delay_begin(hidden);
    psx_pgxp_load_delay_prepare(rt);
    load_rules(Op, w, address, value);
    // A load into the hidden register itself cancels the restore, so the newly loaded shadow is
    // kept.
    psx_pgxp_load_delay_end(hidden, rt == hidden && rt != 0);
    if (then == 1) psx_pgxp_load_delay_arm(rt);
    else if (then == 2) psx_pgxp_load_delay_pass(rt);
}
template <uint32_t Op>
void psx_pgxp_store_form(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    store_rules(Op, w, address, value);
}
#define PGXP_LOAD_FORM(op)                                                                   \
    template void psx_pgxp_load_form<op>(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t); \
    template void psx_pgxp_load_hidden_form<op>(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
#define PGXP_STORE_FORM(op) template void psx_pgxp_store_form<op>(CPUState*, uint32_t, uint32_t, uint32_t);
PGXP_LOAD_FORMS(PGXP_LOAD_FORM)
PGXP_STORE_FORMS(PGXP_STORE_FORM)
#undef PGXP_LOAD_FORM
#undef PGXP_STORE_FORM

namespace {

// The withdrawn PSX_PGXP_OPERATIONS path; start-up refuses the variable itself.
[[noreturn]] void reject_legacy_operations() {
    // Both operation entry points end here by throwing, so neither returns to its caller.
    throw std::logic_error(
        "PSX_PGXP_OPERATIONS is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with regenerated, "
        "qualified ENHANCED sources, or leave the deprecated options OFF for full precision tracking and "
        "REFERENCE builds.");
}

}  // namespace

void psx_pgxp_operation_begin() { reject_legacy_operations(); }
void psx_pgxp_operation_end() { reject_legacy_operations(); }
