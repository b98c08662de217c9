// Operations for native replacements of guest routines, which bypass the
// interpreter's hooks: capture word shadows before the routine, publish them
// after its stores, import them into registers, declare registers exact or
// clobbered, keep scalars and replay a batch of add-immediates.
#include "pgxp_internal.h"
#include "psx_mod_memory.h"

using namespace pgxp_detail;

namespace {

// A record is usable only in the generation it was captured in, so one kept across an invalidation
// is refused. Its address must already be canonical: 0x80001000 fails because canonical_word gives
// 0x00001000. State 1 also needs the layer enabled, while state 0 carries just a value and passes
// either way.
bool record_valid(const PGXPNativeWord* r) {
    if (!r || r->state > 1 || r->generation != g_pgxp.gen) return false;
    if (!native_address_ok(r->address, 3) || r->address != canonical_word(r->address)) return false;
    return r->state == 0 || g_pgxp.enabled;
}

// A record's contents into a shadow (state 0: plain with its value).
void take_record(PGXPValue* d, const PGXPNativeWord* r) {
    if (r->state == 1) {
        d->x = r->x;
        d->y = r->y;
        d->depth = r->depth;
        d->flags = r->flags;
        std::memcpy(d->projection, r->projection, sizeof d->projection);
        d->value = r->value;
        d->generation = g_pgxp.gen;
    } else {
        make_plain(d, r->value);
    }
    // Set after both branches: make_plain has just zeroed the tag, and the state 1 path still
    // holds the tag of the entry's former contents.
    source_set(d, r->source);
}

// A valid record succeeds without touching the shadow while the layer is inactive, so callers must
// test g_pgxp_active again before follow-up work. The scalar is dropped because a record carries
// none, and an old one with the same value would still pass current_with.
bool import_into(PGXPValue* d, PGXPScalar* s, const PGXPNativeWord* r) {
    if (!record_valid(r)) return false;
    if (!g_pgxp_active) return true;
    take_record(d, r);
    scalar_invalidate(s);
    return true;
}

// Shadows 32 and 33 stand for hi and lo, which the context keeps outside r[].
inline uint32_t context_gpr(const CPUState* c, uint32_t r) { return r == 32 ? c->hi : r == 33 ? c->lo : c->r[r]; }

}  // namespace

// Every address is checked before any entry is reconciled, and results are gathered locally, so a
// failed call leaves both the shadows and the caller's records as they were.
bool pgxp_native_capture_words(const uint32_t* addresses, const uint32_t* values, PGXPNativeWord* records, int count) {
    if (!addresses || !values || !records || count < 1 || count > 4) return false;
    for (int i = 0; i < count; ++i)
        if (!native_address_ok(addresses[i], 3)) return false;
    PGXPNativeWord out[4];
    for (int i = 0; i < count; ++i) {
        PGXPValue* e = map_address(addresses[i]);
        uint64_t tag = 0;
        if (g_pgxp_active && e && current(*e)) {
            // Must precede reconcile, which can alter the entry; a checkpoint needs the earlier
            // contents.
            journal(e);
            reconcile(e, values[i]);
            // Read after reconcile, which clears the tag if memory no longer holds the shadowed
            // value.
            tag = source_get(e);
        }
        out[i] = PGXPNativeWord{};
        pgxp_capture_word_shadow(addresses[i], values[i], &out[i]);
        out[i].source = tag;
    }
    for (int i = 0; i < count; ++i) records[i] = out[i];
    g_pgxp.hooks.native_words_captured += static_cast<uint64_t>(count);
    return true;
}

// Builds the shadow of the register a half-word load would fill: the loaded half goes in x,
// whichever half of memory it came from, and y holds the extension. The entry is only read, so
// nothing is journaled.
bool pgxp_native_capture_half(uint32_t address, uint32_t half, int is_signed, PGXPNativeWord* r) {
    if (!r || !native_address_ok(address, 1)) return false;
    half &= 0xFFFFu;
    PGXPNativeWord out{};
    out.address = canonical_word(address);
    out.generation = g_pgxp.gen;
    out.value = is_signed ? static_cast<uint32_t>(sext16_i32(half)) : half;
    // The extension is known exactly, so y is valid from the start. Signed 0x8000 becomes
    // 0xFFFF8000, whose upper half is -1, or -65536 in 16.16; unsigned or non-negative halves give
    // 0.
    out.y = is_signed && (half & 0x8000u) ? -65536 : 0;
    out.flags = kYValid;
    const bool high = (address & 2u) != 0;
    const PGXPValue* e = map_address(address);
    if (e && current(*e) && !(e->flags & kUnclamped)) {
        const uint16_t valid = high ? kYValid : kXValid;
        const uint32_t eh = high ? e->value >> 16 : e->value & 0xFFFFu;
        // The coordinate is taken only if the entry's half still equals what was loaded. With
        // entry value 0x00100020 and an address ending in 2, half 0x0010 matches and the entry's y
        // becomes the record's x.
        if ((e->flags & valid) && eh == half) {
            out.x = high ? e->y : e->x;
            out.flags = kXValid | kYValid;
            if (e->flags & (high ? kYRounded : kXRounded)) out.flags |= kXRounded;
        }
    }
    out.state = g_pgxp.enabled ? 1 : 0;
    *r = out;
    g_pgxp.hooks.native_words_captured += 1;
    return true;
}

// The target is addresses[i], not the record's own address, so a captured word may be published
// elsewhere. All pairs are checked first; one bad record leaves every entry unchanged.
bool pgxp_native_publish_words(const uint32_t* addresses, const PGXPNativeWord* records, int count) {
    if (!addresses || !records || count < 1 || count > 4) return false;
    for (int i = 0; i < count; ++i)
        if (!native_address_ok(addresses[i], 3) || !record_valid(&records[i])) return false;
    if (g_pgxp_active) {
        for (int i = 0; i < count; ++i) {
            PGXPValue* e = map_address(addresses[i]);
            if (!e) continue;
            journal(e);
            take_record(e, &records[i]);
            // Follows take_record because the ring stores the entry's new coordinates and flags.
            note_store(255, 255, nullptr, addresses[i], records[i].value, e);
        }
    }
    g_pgxp.hooks.native_words_published += static_cast<uint64_t>(count);
    return true;
}

// The record's low half goes to the half that the address selects. In CPU mode a scalar close to
// the half wins over the record's x: half 5 with scalar 5.25 stores 344064, which is 5.25 in
// 16.16. Otherwise x is used if valid and not unclamped.
bool pgxp_native_publish_half(uint32_t address, const PGXPNativeWord* r, double scalar, int has_scalar) {
    if (!native_address_ok(address, 1) || !record_valid(r)) return false;
    if (has_scalar && !std::isfinite(scalar)) return false;
    if (g_pgxp_active) {
        PGXPValue* e = map_address(address);
        if (e) {
            journal(e);
            // Holds just the fields publish_half_shadow and note_store read from a source; depth
            // and projection stay zero.
            PGXPValue src{};
            if (r->state == 1) {
                src.x = r->x;
                src.flags = r->flags;
                src.value = r->value;
                src.generation = g_pgxp.gen;
            }
            publish_half_shadow(e, address, r->value, r->state == 1 ? &src : nullptr, has_scalar != 0, scalar);
            note_store(41, 255, r->state == 1 ? &src : nullptr, address, r->value & 0xFFFFu, e);
        }
    }
    g_pgxp.hooks.native_words_published += 1;
    return true;
}

bool pgxp_native_import_gpr(uint32_t reg, const PGXPNativeWord* r) {
    if (reg < 1 || reg > 31) return false;
    if (!import_into(&g_pgxp.gpr[reg], &g_pgxp.gpr_s[reg], r)) return false;
    // The register's shadow was just replaced, so its plain bit must not outlive the old one. When
    // inactive, nothing was replaced.
    if (g_pgxp_active) psx_pgxp_plain_mask &= ~(1u << reg);
    ++g_pgxp.hooks.native_gpr_imports;
    return true;
}

bool pgxp_native_import_sxy(uint32_t reg, const PGXPNativeWord* r) {
    if (reg < 12 || reg > 14) return false;
    if (!import_into(&g_pgxp.gte[reg], &g_pgxp.gte_s[reg], r)) return false;
    // Data register 15 reads back as register 14 on the GTE, so its shadow has to follow, tag
    // included.
    if (g_pgxp_active && reg == 14) pv_copy(&g_pgxp.gte[15], &g_pgxp.gte[14]);
    ++g_pgxp.hooks.native_sxy_imports;
    return true;
}

// Registers 12 to 15 are refused here; 12 to 14 go through pgxp_native_import_sxy, which keeps 15
// in step.
bool pgxp_native_import_data(uint32_t reg, const PGXPNativeWord* r) {
    if (reg > 31 || (reg >= 12 && reg <= 15)) return false;
    return import_into(&g_pgxp.gte[reg], &g_pgxp.gte_s[reg], r);
}

bool pgxp_native_import_control(uint32_t reg, const PGXPNativeWord* r) {
    if (reg > 31) return false;
    return import_into(&g_pgxp.gtc[reg], &g_pgxp.gtc_s[reg], r);
}

// Takes the new values from the context, so the routine's results must be there before the call.
// Bit 0 of gpr_mask is ignored, and so are bits 12 to 15 of gte_mask: a mask of 0xF000 changes no
// shadow.
void pgxp_native_clobber(const CPUState* c, uint32_t gpr_mask, uint32_t gte_mask) {
    if (!c) return;
    PgxpState& s = g_pgxp;
    if (g_pgxp_active) {
        for (uint32_t r = 1; r < 32; ++r)
            if (gpr_mask & (1u << r)) {
                make_plain(&s.gpr[r], c->r[r]);
                scalar_invalidate(&s.gpr_s[r]);
            }
        for (uint32_t n = 0; n < 32; ++n)
            if ((gte_mask & (1u << n)) && (n < 12 || n > 15)) {
                make_plain(&s.gte[n], c->gte_data[n]);
                scalar_invalidate(&s.gte_s[n]);
            }
        psx_pgxp_plain_mask &= ~(gpr_mask & ~1u);
    }
    ++s.hooks.native_clobbers;
}

// Unlike a clobber, this marks both halves valid at their integer positions. For 0x0005FFFE, x is
// -131072 (-2.0) and y is 327680 (5.0).
void pgxp_native_exact_gpr(const CPUState* c, uint32_t mask) {
    if (!c) return;
    PgxpState& s = g_pgxp;
    if (g_pgxp_active) {
        for (uint32_t r = 1; r < 32; ++r) {
            if (!(mask & (1u << r))) continue;
            const uint32_t v = c->r[r];
            make_plain(&s.gpr[r], v);
            s.gpr[r].x = static_cast<int32_t>(v << 16);
            s.gpr[r].y = static_cast<int32_t>(v & 0xFFFF0000u);
            s.gpr[r].flags = kXValid | kYValid;
            scalar_invalidate(&s.gpr_s[r]);
        }
        psx_pgxp_plain_mask &= ~(mask & ~1u);
    }
    ++s.hooks.native_clobbers;
}

bool pgxp_native_scalar_gpr(const CPUState* c, uint32_t reg, double scalar, int has_scalar) {
    if (!c || reg < 1 || reg > 33 || (has_scalar && !std::isfinite(scalar))) return false;
    PgxpState& s = g_pgxp;
    if (g_pgxp_active) {
        const uint32_t v = context_gpr(c, reg);
        make_plain(&s.gpr[reg], v);
        // The mask has one bit for each of registers 0 to 31; hi and lo have none, and a shift by
        // 32 would be undefined.
        if (reg < 32) psx_pgxp_plain_mask &= ~(1u << reg);
        // The scalar is stored with the register's value, so it stops applying as soon as the
        // register holds something else.
        if (s.cpu_mode && has_scalar) scalar_set(&s.gpr_s[reg], scalar, v);
        else scalar_invalidate(&s.gpr_s[reg]);
    }
    ++s.hooks.native_clobbers;
    return true;
}

// The value comes from the caller because no CPU state is passed. Bad arguments fail even when
// inactive; valid ones then succeed with no effect.
bool pgxp_native_scalar_data(uint32_t reg, uint32_t value, double scalar, int has_scalar) {
    if (reg > 31 || (reg >= 12 && reg <= 15) || (has_scalar && !std::isfinite(scalar))) return false;
    PgxpState& s = g_pgxp;
    if (!g_pgxp_active) return true;
    make_plain(&s.gte[reg], value);
    if (s.cpu_mode && has_scalar) scalar_set(&s.gte_s[reg], scalar, value);
    else scalar_invalidate(&s.gte_s[reg]);
    return true;
}

// The caller passes the register's present value, which exposes a scalar left from an earlier one.
// On failure *scalar is untouched, and a null pointer makes this a plain test.
bool pgxp_native_gpr_scalar(uint32_t reg, uint32_t value, double* scalar) {
    if (reg < 1 || reg > 33 || !g_pgxp_active || !g_pgxp.cpu_mode) return false;
    if (!current_with(g_pgxp.gpr_s[reg], value)) return false;
    if (scalar) *scalar = g_pgxp.gpr_s[reg].scalar;
    return true;
}

bool pgxp_native_gte_scalar(uint32_t reg, uint32_t value, double* scalar) {
    if (reg > 31 || !g_pgxp_active || !g_pgxp.cpu_mode) return false;
    if (!current_with(g_pgxp.gte_s[reg], value)) return false;
    if (scalar) *scalar = g_pgxp.gte_s[reg].scalar;
    return true;
}

// True when the shadow adds nothing to the integer word, which includes an inactive layer, an
// unmapped address and a stale entry.
bool pgxp_native_word_exact(uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return true;
    const PGXPValue* e = map_address(address);
    if (!e || !current(*e)) return true;
    if (e->value == value && (e->flags & (kProjection | kUnclamped))) return false;
    // Each half is judged alone, and only while the entry's copy of it matches memory. For value
    // 0x00020003, a valid x of 0x00038000 (3.5) gives false; had the entry's low half differed,
    // that x would be ignored.
    if ((e->flags & kXValid) && !((e->value ^ value) & 0xFFFFu) && e->x != static_cast<int32_t>(value << 16))
        return false;
    if ((e->flags & kYValid) && !((e->value ^ value) & 0xFFFF0000u) &&
        e->y != static_cast<int32_t>(value & 0xFFFF0000u))
        return false;
    return true;
}

// Rebuilds shadows from the context's final values, with validity chosen per half and per CPU
// mode. A register in the x mask alone gets an exact x, while y stays as make_plain left it. Mask
// bits outside registers have no effect.
void psx_pgxp_region_materialize(const CPUState* c, uint32_t registers, uint32_t x_mask, uint32_t y_mask,
                                 uint32_t cpu_x_mask, uint32_t cpu_y_mask) {
    if (!c || !g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    const uint32_t xm = s.cpu_mode ? cpu_x_mask : x_mask, ym = s.cpu_mode ? cpu_y_mask : y_mask;
    for (uint32_t r = 1; r < 32; ++r) {
        if (!(registers & (1u << r))) continue;
        const uint32_t v = c->r[r];
        PGXPValue* d = &s.gpr[r];
        make_plain(d, v);
        if (xm & (1u << r)) {
            d->x = static_cast<int32_t>(v << 16);
            d->flags |= kXValid;
        }
        if (ym & (1u << r)) {
            d->y = static_cast<int32_t>(v & 0xFFFF0000u);
            d->flags |= kYValid;
        }
        scalar_invalidate(&s.gpr_s[r]);
    }
}

// Runs after the guest additions, with results already in the context. One malformed operation
// drops the whole batch before any shadow changes.
void psx_pgxp_region_add_immediates(const CPUState* c, const PGXPNativeAddImmediate* ops, int count) {
    if (!c || !ops || count < 1 || count > 31) return;
    for (int i = 0; i < count; ++i)
        if (ops[i].rt < 1 || ops[i].rt > 31 || ops[i].rs < 1 || ops[i].rs > 31 || ops[i].immediate == 0) return;
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    struct Src {
        PGXPValue shadow;
        uint64_t tag;
        PGXPScalar scalar;
        uint32_t value;
    } src[31];
    // All sources are copied before any target is written, since one operation's rt may be
    // another's rs or its own. The source value is recovered from the result: 16 with immediate -8
    // came from 24.
    for (int i = 0; i < count; ++i) {
        const uint32_t rs = ops[i].rs;
        src[i] = {s.gpr[rs], source_get(&s.gpr[rs]), s.gpr_s[rs],
                  c->r[ops[i].rt] - static_cast<uint32_t>(static_cast<int32_t>(ops[i].immediate))};
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t rt = ops[i].rt;
        const int32_t imm = ops[i].immediate;
        const uint32_t result = c->r[rt];
        add_immediate_halves(&s.gpr[rt], src[i].shadow, result, src[i].value, imm);
        double v;
        // The scalar survives only if the 32-bit addition did not wrap. 0x7FFFFFFF + 1 is
        // 2147483648 in 64 bits but -2147483648 in the register, so that scalar is dropped.
        if (s.cpu_mode && scalar_of(src[i].shadow, src[i].scalar, src[i].value, &v) &&
            int64_t(static_cast<int32_t>(src[i].value)) + imm == static_cast<int32_t>(result))
            scalar_set(&s.gpr_s[rt], v + imm, result);
        else scalar_invalidate(&s.gpr_s[rt]);
    }
}
