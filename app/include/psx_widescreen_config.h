// Records of the widescreen site tables of game.toml: guest-code sites the
// widescreen engine recognises or patches, each with the instruction word it
// must hold. Addresses are kept as written (KUSEG, KSEG0 or KSEG1 form).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

// [[widescreen.signed_x_bound]]
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.masked_reject]]: a branch (BNE/BLTZ against $zero).
struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;  // non-zero
};

// [[widescreen.cull.packed_x]]: an SLTU.
struct WidescreenPackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.keep]]: a set-on-less-than forced to a result.
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // 0 or 1
};

// [[widescreen.cull.scale]]: an SLT/SLTU whose operand is a half extent.
struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t operand = 0;  // 0 rs, 1 rt
    int32_t half_extent = 0;  // 1..1024
};

// [[widescreen.cull.angle]]: an ADDI/ADDIU from $zero.
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLTI or SLT
    int32_t cosine_threshold = 0;  // 1..1023
    int32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;  // 0..31
    bool queue_guard = false;
};

// [widescreen.cull.aspect_cone]; without it all zero except the offsets.
struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;  // even
    std::array<uint32_t, 3> forward_offsets = {0, 2, 4};  // X, Z, Y bytes
    uint32_t object_type_offset = 0;  // 0..65535
    int32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;  // 0..31
    int32_t hysteresis_pixels = 0;  // 0..256
    int32_t queue_reserve = 0;  // 0..256
    std::array<uint32_t, 3> queue_count_addrs = {};  // even
    std::array<uint32_t, 3> queue_capacities = {};  // 1..32767
    std::array<uint32_t, 3> queue_type_masks = {};  // pairwise disjoint
};

// [[widescreen.cull.sxy]]: a chain of ANDs folding vertex screen words, and
// the branch that tests the fold.
struct WidescreenSxyCullSite {
    int32_t kind = 0;  // 3 "tri", 4 "quad"
    std::vector<uint32_t> fold_addresses;
    std::vector<uint32_t> fold_expected;
    std::vector<uint32_t> vertex_regs;  // 1..31, in the order of the ANDs
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};

// [[draw_distance.clamp]]: an ALU instruction reading a draw distance.
struct DrawDistanceClampSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;  // 1..31
    int32_t max = 0;
};

// [[mod_immediate.sites]]: an instruction whose immediate a mod may swap.
struct ModImmediateSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t group = 0;  // selector, 0..63
    std::vector<uint16_t> values;  // 1..15 immediates
};

// The first problem of a mod immediate site, or "" when it is valid:
// aligned, in main RAM, an I-type ALU or load/store instruction, group 0..63,
// 1..15 values.
std::string mod_immediate_site_error(const ModImmediateSite& site);

// Whether `word` is an ALU instruction that reads register `reg` (1..31):
// ADDI..XORI through rs, the constant shifts through rt, the variable shifts
// and the three-register ALU forms (SLT/SLTU included) through rs or rt.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);

}  // namespace PSXMorvekV4
