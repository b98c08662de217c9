// Site hooks of the instruction step: the mod patch sites and, per
// instruction family, the questions put to the widescreen engine in their
// order and what their answers replace. The two code scans behind them (a
// screen cull around a BLTZ, a backdrop kind) are cached per PC and redone
// when the code generation or the word at the PC changes.
#include <cstring>
#include <vector>

#include "interp_internal.h"
#include "interp_sites.h"
#include "psx_attach.h"
#include "psx_game_tables.h"
#include "psx_mod_sites.h"
#include "psx_ws_hooks.h"

uint32_t g_psx_ws_sxy_cull_n = 0;
uint32_t g_ws_bd_from_interp = 0;
// Bounds of the last backdrop seen by ws_backdrop_step; a step whose count is out of range leaves
// the earlier pair in place.
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

namespace interp_detail {
namespace {

// The engine's answers; asked only while the widescreen kind is live, which
// the engine raises after attaching them.
PsxWsSiteOps s_ws;

// An entry counts only if pc, gen and word all match, so rewritten code or another PC in the same
// slot forces a new scan.
struct Verdict {
    uint32_t pc, gen, word;
    uint8_t verdict;  // branch cache: screen cull at this BLTZ; backdrop cache: the kind
    int16_t value;  // backdrop cache: the value reported with the kind
};

// Must stay a power of two, since cache_entry masks with it. Slots repeat every 32 KB of code:
// 0x80010000 and 0x80018000 share slot 0 and push each other out.
constexpr uint32_t kCacheSize = 8192;
// The sited step's verdict caches, by address slot.
struct SitesLocal {
    Verdict branch_cache[kCacheSize];
    Verdict backdrop_cache[kCacheSize];
};
SitesLocal s_sites;

inline bool ws_live() { return ws_sites_live(); }

// Takes the low half as signed: 0xFFF0 gives -16.
inline int32_t sext16(uint32_t v) { return int16_t(uint16_t(v)); }

// Returns the slot on a miss too, still holding its old contents; the caller must then overwrite
// the whole entry before using it.
Verdict& cache_entry(Verdict* cache, uint32_t pc, uint32_t w, bool* hit) {
    Verdict& e = cache[(pc >> 2) & (kCacheSize - 1)];
    *hit = e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == w;
    return e;
}

// Both scans must agree before the branch counts as a cull. A negative answer is cached as well,
// so an ordinary BLTZ is scanned once and not each time it runs.
bool bltz_cull_verdict(uint32_t pc, uint32_t w) {
    bool hit;
    Verdict& e = cache_entry(s_sites.branch_cache, pc, w, &hit);
    if (!hit) {
        uint32_t window[260], index;
        const uint32_t n = s_ws.code_window(pc & 0x1FFFFFFFu, 0x200u, window, &index);
        const bool v = s_ws.func_has_screen_cull(window, n) && s_ws.cull_bltz_at(window, n, index);
        e = {pc, g_dirty_ram_code_gen, w, uint8_t(v), 0};
    }
    return e.verdict != 0;
}

// The sites are asked in a fixed order and the first that accepts supplies the result through out.
// If none does, the plain comparison is returned, so a caller can store the answer without
// checking for a site.
uint32_t slt_rule(const CPUState* ctx, uint32_t pc, uint32_t w, uint32_t s, uint32_t t, bool is_unsigned) {
    // Signedness matters: 0xFFFFFFFF against 1 gives 0 unsigned but 1 signed.
    const uint32_t plain = is_unsigned ? s < t : int32_t(s) < int32_t(t);
    uint32_t out = plain;
    if (is_unsigned) {
        if (s_ws.cull_packed_x_site(pc, w, s, t, &out) || s_ws.cull_scale_site(pc, w, s, t, &out) ||
            s_ws.cull_keep_site(pc, w, plain, &out))
            return out;
        return s_ws.is_cull_screen_x_site(pc) ? uint32_t(s_ws.cull_sltu_band(s, t)) : plain;
    }
    if (s_ws.cull_scale_site(pc, w, s, t, &out) || s_ws.aspect_cone_site(ctx, pc, w, plain, &out) ||
        s_ws.cull_keep_site(pc, w, plain, &out))
        return out;
    return plain;
}

// The switch and the immediate are tested before the per-PC question, which is reached only when
// both pass.
bool auto_cull_at(uint32_t pc, uint32_t uimm) {
    return s_ws.auto_cull_on() && s_ws.is_cull_w_imm(uimm) && s_ws.cull_site(pc);
}

// As in slt_rule, the first match wins, so the explicit sites come before the automatic one and
// moving a line changes which answer a doubly listed PC gets.
uint32_t slti_rule(const CPUState* ctx, uint32_t pc, uint32_t w, uint32_t s) {
    const uint32_t uimm = w & 0xFFFFu, simm = uint32_t(sext16(w));
    const uint32_t plain = int32_t(s) < int32_t(simm);
    uint32_t out = plain;
    if (s_ws.aspect_cone_site(ctx, pc, w, plain, &out) || s_ws.cull_keep_site(pc, w, plain, &out)) return out;
    if (s_ws.is_cull_depth_site(pc)) return int32_t(s) < s_ws.depth_bound(int32_t(simm));
    // Comparing with 0 is a sign test, so it gets the same answer as a BLTZ at a screen-x site in
    // ws_branch.
    if (uimm == 0 && s_ws.is_cull_screen_x_site(pc)) return uint32_t(s_ws.cull_bltz_hi(int32_t(s)));
    if (s_ws.is_cull_slti_lower_site(pc)) return uint32_t(s_ws.cull_slti_lower(int32_t(s), uimm));
    if (s_ws.is_cull_slti_site(pc) || auto_cull_at(pc, uimm)) return uint32_t(s_ws.cull_slti(int32_t(s), simm));
    return plain;
}

uint32_t sltiu_rule(uint32_t pc, uint32_t w, uint32_t s) {
    // SLTIU sign-extends its immediate and then compares unsigned: 0xFFFF becomes 0xFFFFFFFF,
    // which every smaller value is below.
    const uint32_t uimm = w & 0xFFFFu, simm = uint32_t(sext16(w));
    const uint32_t plain = s < simm;
    uint32_t out = plain;
    if (s_ws.cull_keep_site(pc, w, plain, &out)) return out;
    if (s_ws.is_cull_depth_site(pc)) return s < uint32_t(s_ws.depth_bound(int32_t(simm)));
    if (s_ws.is_cull_vxrange_site(pc)) return uint32_t(s_ws.cull_vxrange(s, uimm));
    // Worked in 64 bits so the widened bound can't wrap. A limit of 320 with a margin of 50
    // accepts values below 420, and a limit near 2^32 simply accepts everything.
    if (s_ws.is_cull_range_site(pc)) return int64_t(s) < int64_t(simm) + 2 * int64_t(s_ws.activation_margin());
    if (s_ws.is_cull_screen_x_site(pc) || auto_cull_at(pc, uimm)) return uint32_t(s_ws.cull_sltiu(s, uimm));
    return plain;
}

}  // namespace

// A word reader handed to sxy_cull_vertex_reg. Addresses past 0x7FFFFF give all ones without a
// read; the rest are folded into RAM and aligned down.
uint32_t sxy_fold_word(uint32_t phys) {
    if (phys > 0x7FFFFFu) return 0xFFFFFFFFu;
    return psx_le32(g_psx_ram + ((phys & g_psx_ram_mask) & ~3u));
}

uint32_t sites_patch_word(uint32_t pc, uint32_t w) {
    return g_psx_mod_immediate_live ? psx_mod_immediate_patch(pc, w) : w;
}

// Limits a register from above only. The comparison is signed, so 0xFFFFFFFF counts as -1 and is
// left alone.
void sites_clamp(CPUState* ctx, uint32_t pc, uint32_t w) {
    if (!g_psx_draw_distance_clamp_live) return;
    const PsxDrawDistanceClampSite* site = psx_draw_distance_clamp_find(pc, w);
    if (!site || !psx_game_address_in_text(pc)) return;
    uint32_t& r = ctx->r[site->reg & 31u];
    if (int32_t(r) > site->max) r = uint32_t(site->max);
    // The site could name register 0, which must stay zero.
    ctx->r[0] = 0;
}

void ws_sprite_tag_step(CPUState* ctx, uint32_t pc) {
    if (ws_live() && s_ws.is_sprite_tag_site(pc)) s_ws.sprite_tag(ctx);
}

// Returns true when it has done the step itself, with the destination written; on false no
// register has changed and the step is still to be run.
bool ws_backdrop_step(CPUState* ctx, uint32_t pc, uint32_t w) {
    const uint32_t op = w >> 26;
    // The mask drops bit 2, the one bit in which ADDU (0x21) and OR (0x25) differ.
    const bool special = op == 0 && (w & 0x3Bu) == 0x21u;  // ADDU, OR
    if (!ws_live() || !(op == 0x08 || op == 0x09 || special) || !s_ws.backdrop_preload()) return false;
    bool hit;
    Verdict& e = cache_entry(s_sites.backdrop_cache, pc, w, &hit);
    if (!hit) {
        uint32_t window[260], index;
        const uint32_t p = pc & 0x1FFFFFFFu;
        const uint32_t n = s_ws.code_window(p, 0x204u, window, &index);
        // The address 0x200 bytes before pc, stopped at physical 0, with the top three bits kept:
        // 0x80010000 gives 0x8000FE00 and 0x80000100 gives 0x80000000.
        const uint32_t first = (pc & 0xE0000000u) | ((p < 0x200u ? 0x200u : p) - 0x200u);
        int16_t value = 0;
        const int kind = s_ws.backdrop_kind_at(n, first, p, &value);
        e = {pc, g_dirty_ram_code_gen, w, uint8_t(kind), value};
    }
    if (e.verdict == 0) return false;
    uint32_t* const R = ctx->r;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    uint32_t input, dst;
    if (special) {
        // The register form is treated as a move: the value comes from rt, or from rs when rt is
        // register 0.
        input = rt != 0 ? R[rt] : R[rs];
        dst = (w >> 11) & 31u;
    } else {
        input = R[rs] + uint32_t(sext16(w));
        dst = rt;
    }
    // Raised before the engine is asked, so it can be seen during backdrop_value; nothing here
    // lowers it again.
    g_ws_bd_from_interp = 1;
    const uint32_t result = s_ws.backdrop_value(input, e.verdict == 2, e.value);
    R[dst] = result;
    R[0] = 0;
    // These registers are read after the destination was written, so if it is one of them the new
    // value is used.
    const int32_t n = sext16(R[23]);
    const int32_t h = int32_t(ctx->read_word(0x1F800174u)) >> 16;
    // Fetches one byte through an aligned word read: with R[16] at 0x80010000 the byte is at
    // offset 3, so the word is shifted right by 24.
    const uint32_t ba = R[16] + 3u;
    const uint32_t b = (ctx->read_word(ba & ~3u) >> ((ba & 3u) * 8u)) & 0xFFu;
    s_ws.backdrop_ring_note(pc, e.verdict, e.value, input, result, n, h, b, R[20], R[16]);
    // The count indexes a table at R[20], so it is limited before the read; a count of 1 reads the
    // word at R[20] + 4.
    if (n >= 1 && n <= 256) {
        g_ws_backdrop_lo = R[20];
        g_ws_backdrop_hi = R[20] + 0x400u + ctx->read_word(R[20] + 4u * uint32_t(n));
    }
    return true;
}

// Takes the branch's own decision and returns the one to follow. With no site at the PC and the
// engine leaving it alone, that is plain.
bool ws_branch(uint32_t pc, uint32_t w, uint32_t s, uint32_t t, bool plain) {
    if (!ws_live()) return plain;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u;
    if (op == 0x01 && rt > 1) return plain;  // BLTZAL, BGEZAL: no sites
    // A keep site forces the branch not to be taken, but only while there is a margin to show.
    const bool keep = s_ws.x_margin() > 0 && s_ws.is_cull_branch_keep_site(pc);
    bool c = plain;
    // BEQ ends here, without the masked-reject and nclip questions; BNE ends on the next line
    // after the masked one.
    if (op == 0x04) return s == t && !keep;
    if (op == 0x05) return s_ws.masked_reject_site(pc, w, s, s != t && !keep) != 0;
    // Listed sites go first; the scan of the surrounding code is the last resort, and its cached
    // verdict counts only with automatic culling on.
    if (op == 0x01 && rt == 0) {
        if (s_ws.is_cull_bltz_site(pc)) c = s_ws.cull_bltz(int32_t(s));
        else if (s_ws.is_cull_screen_x_site(pc)) c = s_ws.cull_bltz_hi(int32_t(s));
        else if (s_ws.auto_cull_on() && bltz_cull_verdict(pc, w)) c = s_ws.cull_bltz(int32_t(s));
    } else if (op == 0x01 && rt == 1) {
        if (s_ws.is_cull_bgez_site(pc)) c = s_ws.cull_bgez(int32_t(s));
        else if (s_ws.is_cull_screen_x_site(pc)) c = s_ws.cull_bgez_hi(int32_t(s));
    }
    // Applied after the replacements above, so a keep site overrides their answer too.
    c = c && !keep;
    if (op == 0x01) c = s_ws.masked_reject_site(pc, w, s, c) != 0;
    // Other branch opcodes come straight to this question, changed only by keep.
    return s_ws.nclip_branch(pc, w, s, c) != 0;
}

namespace {
// Both tables start zeroed, so callers test a callback for null before using it.
PsxInterpStoreSiteOps s_store_sites;
PsxInterpInsnWatchOps s_insn_watch;
}  // namespace

void insn_watch_before(const CPUState* ctx, uint32_t pc, uint32_t w) {
    if (s_insn_watch.before) s_insn_watch.before(ctx, pc, w);
}

void insn_watch_after(const CPUState* ctx, uint32_t pc, uint32_t w) {
    if (s_insn_watch.after) s_insn_watch.after(ctx, pc, w);
}

// Needs both the raised hook bit and an attached callback; otherwise the value to store passes
// through unchanged.
uint32_t sites_store_value(uint32_t pc, uint32_t address, uint32_t v) {
    if (!(g_interp_site_hooks & PSX_INTERP_SITES_STORE) || !s_store_sites.value) return v;
    return s_store_sites.value(pc, address, v);
}

uint32_t ws_store_half(uint32_t pc, uint32_t v) {
    if (!ws_live() || !s_ws.is_backdrop_site(pc)) return v;
    return uint32_t(s_ws.backdrop_x(sext16(v)));
}

// Runs after the step and replaces its result where a site applies. s and t must be the operands
// from before the step, as the destination may have overwritten rs or rt.
void ws_after(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t s, uint32_t t) {
    if (!ws_live()) return;
    uint32_t* const R = ctx->r;
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    const uint32_t uimm = w & 0xFFFFu, simm = uint32_t(sext16(w));
    uint32_t out;
    switch (op) {
        case 0x00: {
            const uint32_t f = w & 0x3Fu;
            // A subtraction from register 0 is a negation. The margin is added before negating:
            // 160 with a margin of 40 gives -200.
            if ((f == 0x22 || f == 0x23) && rs == 0) {
                if (s_ws.is_cull_negsub_site(pc)) R[rd] = 0u - (uint32_t(s_ws.x_margin()) + t);
            } else if (f == 0x24) {
                if (g_psx_ws_sxy_cull_n >= 1) {
                    const uint32_t v = s_ws.sxy_cull_vertex_reg(pc, w, sxy_fold_word) & 31u;
                    if (v != 0) {
                        // If the vertex register is one of the operands its saved value is used,
                        // since the AND may have just overwritten it. The other operand is then
                        // passed as the mask.
                        const uint32_t vv = v == rs ? s : v == rt ? t : R[v];
                        R[rd] = s_ws.cull_sxy_and(v == rs ? t : s, vv);
                    }
                }
            } else if (f == 0x2A || f == 0x2B) {
                // Written back without a test, as slt_rule returns the plain result when no site
                // claims the PC.
                R[rd] = slt_rule(ctx, pc, w, s, t, f == 0x2B);
            }
            break;
        }
        case 0x08:
        case 0x09:
            // Only one of these applies, the first that matches. The two bias sites move the sum
            // in opposite directions: 100 + 16 with a margin of 40 gives 76 at a lower site and
            // 156 at the other.
            if (s_ws.angle_site(pc, w, &out)) {
                R[rt] = out;
            } else if (op == 0x09 && rs == 0 && rt != 0 && s_ws.is_signed_x_bound_site(pc, w)) {
                R[rt] = uint32_t(s_ws.screen_x_bound(int32_t(simm)));
            } else if (s_ws.is_cull_bias_lower_site(pc)) {
                R[rt] = s + simm - uint32_t(s_ws.activation_margin());
            } else if (s_ws.is_cull_bias_site(pc)) {
                R[rt] = s + simm + uint32_t(s_ws.activation_margin());
            }
            break;
        case 0x0A: R[rt] = slti_rule(ctx, pc, w, s); break;
        case 0x0B: R[rt] = sltiu_rule(pc, w, s); break;
        case 0x0D:
            // ORI from register 0 loads a zero-extended constant, so 0x8000 is passed as 32768,
            // where the ADDIU form above passes -32768.
            if (rs == 0 && rt != 0 && s_ws.is_signed_x_bound_site(pc, w))
                R[rt] = uint32_t(s_ws.screen_x_bound(int32_t(uimm)));
            break;
        case 0x0F:
            if (s_ws.is_signed_x_bound_site(pc, w)) R[rt] = uint32_t(s_ws.player_x_bound(int32_t(uimm << 16)));
            else if (s_ws.is_cull_screen_x_site(pc)) R[rt] = s_ws.cull_lui_hi(uimm);
            break;
        case 0x23:
            // The loaded value already in rt is the input and is replaced in place, by the first
            // matching site only.
            if (s_ws.is_local_viewport_width_site(pc)) R[rt] = s_ws.local_viewport_width(R[rt]);
            else if (s_ws.is_cull_plane_nx_site(pc)) R[rt] = s_ws.plane_nx(R[rt]);
            else if (s_ws.is_cull_xclip_load_site(pc)) R[rt] = s_ws.xclip_bound(R[rt]);
            else if (s_ws.is_cull_clip_edge_x_load_site(pc))
                R[rt] = uint32_t(s_ws.clip_edge_x(int32_t(R[rt]), s_ws.clip_edge_width()));
            break;
        case 0x21:
        case 0x25:
            if (s_ws.is_cull_clip_edge_x_load_site(pc))
                R[rt] = uint32_t(s_ws.clip_edge_x(int32_t(R[rt]), s_ws.clip_edge_width()));
            break;
        default: break;
    }
    // A site may have written through a destination of register 0.
    R[0] = 0;
}

}  // namespace interp_detail

bool interp_attach_store_sites(const PsxInterpStoreSiteOps* ops) {
    return psx_ops_attach(interp_detail::s_store_sites, ops, "interpreter store sites");
}

// The window is lo up to but not including hi. A nonzero anywhere ignores it, and null ops turn
// the watch off.
bool interp_attach_insn_watch(const PsxInterpInsnWatchOps* ops, uint32_t lo, uint32_t hi, uint32_t anywhere) {
    const bool ok = psx_ops_attach(interp_detail::s_insn_watch, ops, "interpreter instruction watch");
    const bool on = ok && ops != nullptr;
    // One PC a page of the window; a window wider than the RAM's mirrors
    // watches everything.
    std::vector<uint32_t> pcs;
    // For 0x80010800 to 0x80012000 this lists pages 0x80010000 and 0x80011000. The 64-bit counter
    // lets the loop end when hi lies in the last page of the address space.
    if (on && !anywhere && lo < hi) {
        if (hi - lo > 0x1000000u) anywhere = 1;
        else
            for (uint64_t a = lo & ~0xFFFu; a < hi; a += 0x1000u) pcs.push_back(uint32_t(a));
    }
    interp_set_site_pages(PSX_INTERP_SITES_WATCH, pcs.data(), uint32_t(pcs.size()), on ? anywhere : 0);
    // An empty window without anywhere leaves the watch off even though the callbacks were
    // attached.
    const bool live = on && (anywhere || !pcs.empty());
    interp_set_site_hooks(PSX_INTERP_SITES_WATCH, live ? 1 : 0);
    interp_transfer_watch(INTERP_WATCH_INSNS, live);
    return ok;
}

bool interp_attach_ws_sites(const PsxWsSiteOps* ops) {
    if (!ops) {
        // On detach the hook goes down before the table is replaced, so no step asks an engine
        // that has gone. Attaching doesn't raise it; the engine does that afterwards.
        interp_set_site_hooks(PSX_INTERP_SITES_WIDESCREEN, 0);
        interp_set_site_pages(PSX_INTERP_SITES_WIDESCREEN, nullptr, 0, 0);
    }
    return psx_ops_attach(interp_detail::s_ws, ops, "widescreen sites");
}
