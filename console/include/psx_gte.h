// Geometry coprocessor (COP2): register file, register moves, command
// execution and the replay sandbox.
//
// The 64 register words live in CPUState::gte_data / gte_ctrl in canonical
// form. A command decodes the registers it uses into a GTEState, runs, and
// stores those it may change back in canonical form (SXYP always mirrors
// SXY2 afterwards); words it does not use stay as they are.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

namespace PSXMorvek::GTE {

struct GTEVector {
    int16_t x, y, z;
};

// Decoded register file. IRGB/ORGB have no field: they are derived from
// IR1..IR3 when the state is stored back.
struct GTEState {
    GTEVector V[3];
    uint32_t SXY[4];  // SXY0, SXY1, SXY2, SXYP
    uint16_t SZ[4];  // SZ0..SZ3
    uint32_t RGBC;
    uint32_t RGB[3];
    uint32_t RES1;
    int16_t RT[3][3];
    int32_t TR[3];
    int16_t LLM[3][3];
    int32_t BK[3];
    int16_t LCM[3][3];
    int32_t FC[3];
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR[4];  // IR0..IR3
    int32_t MAC[4];  // MAC0..MAC3
    uint16_t OTZ;
    uint32_t LZCS, LZCR;
    uint32_t FLAG;
};

// Inputs and results of one MVMVA, handed to the precision layer.
struct PGXPMvmva {
    uint32_t mx, vx, tx, shift;
    int16_t m[9];
    int16_t v[3];
    int64_t t[3];  // already multiplied by 0x1000; zero for cv = 3
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
};

// FLAG bits.
enum : uint32_t {
    GTE_FLAG_ERROR = 1u << 31,
    GTE_FLAG_MAC1_POS = 1u << 30,
    GTE_FLAG_MAC2_POS = 1u << 29,
    GTE_FLAG_MAC3_POS = 1u << 28,
    GTE_FLAG_MAC1_NEG = 1u << 27,
    GTE_FLAG_MAC2_NEG = 1u << 26,
    GTE_FLAG_MAC3_NEG = 1u << 25,
    GTE_FLAG_IR1_SAT = 1u << 24,
    GTE_FLAG_IR2_SAT = 1u << 23,
    GTE_FLAG_IR3_SAT = 1u << 22,
    GTE_FLAG_R_SAT = 1u << 21,
    GTE_FLAG_G_SAT = 1u << 20,
    GTE_FLAG_B_SAT = 1u << 19,
    GTE_FLAG_SZ_OTZ_SAT = 1u << 18,
    GTE_FLAG_DIV_OVERFLOW = 1u << 17,
    GTE_FLAG_MAC0_POS = 1u << 16,
    GTE_FLAG_MAC0_NEG = 1u << 15,
    GTE_FLAG_SX2_SAT = 1u << 14,
    GTE_FLAG_SY2_SAT = 1u << 13,
    GTE_FLAG_IR0_SAT = 1u << 12,
    GTE_FLAG_ERROR_MASK = 0x7F87E000u,  // bits that raise bit 31
};

// The unsigned Newton-Raphson divider's seed table (257 entries).
extern const uint8_t GTE_UNR_TABLE[257];
// h / z as the divider computes it (16.16 result, saturated to 0x1FFFF).
// Callers check h < 2 * z first; the hardware flags the other case.
uint32_t gte_unr_divide(uint32_t h, uint32_t z);

// --- Register file on a decoded state ---------------------------------------
void gte_load_state(GTEState* state, const CPUState* cpu);
void gte_store_state(CPUState* cpu, const GTEState* state);
void gte_mtc2(GTEState* state, uint32_t n, uint32_t value);
uint32_t gte_mfc2(const GTEState* state, uint32_t n);
void gte_ctc2(GTEState* state, uint32_t n, uint32_t value);
uint32_t gte_cfc2(const GTEState* state, uint32_t n);
uint32_t gte_orgb(int16_t ir1, int16_t ir2, int16_t ir3);
uint32_t gte_lzcr(uint32_t lzcs);

// --- Command set --------------------------------------------------------------
// Runs one command on the register file. An opcode outside the command table
// is a no-op that leaves FLAG = 0 (see gte_execute for the report).
// Returns false for such an opcode.
bool gte_run_command(GTEState* state, uint32_t command_word);
bool gte_opcode_defined(uint32_t opcode);

// Stand-alone forms of the commands (FLAG cleared first, summary bit last).
void gte_rtps(GTEState* s, uint32_t command_word);
void gte_rtpt(GTEState* s, uint32_t command_word);
void gte_nclip(GTEState* s);
void gte_op(GTEState* s, uint32_t command_word);
void gte_dpcs(GTEState* s, uint32_t command_word);
void gte_intpl(GTEState* s, uint32_t command_word);
void gte_mvmva(GTEState* s, uint32_t command_word);
void gte_ncds(GTEState* s, uint32_t command_word);
void gte_cdp(GTEState* s, uint32_t command_word);
void gte_ncdt(GTEState* s, uint32_t command_word);
void gte_nccs(GTEState* s, uint32_t command_word);
void gte_cc(GTEState* s, uint32_t command_word);
void gte_ncs(GTEState* s, uint32_t command_word);
void gte_nct(GTEState* s, uint32_t command_word);
void gte_sqr(GTEState* s, uint32_t command_word);
void gte_dpcl(GTEState* s, uint32_t command_word);
void gte_dpct(GTEState* s, uint32_t command_word);
void gte_avsz3(GTEState* s);
void gte_avsz4(GTEState* s);
void gte_gpf(GTEState* s, uint32_t command_word);
void gte_gpl(GTEState* s, uint32_t command_word);
void gte_ncct(GTEState* s, uint32_t command_word);
// One vector of NCCS without the FLAG reset and summary.
void gte_nccs_internal(GTEState* s, int vector, uint32_t command_word);

// --- Precision layer ----------------------------------------------------------
// What the GTE reports to and asks of the precision layer (psx_pgxp.h) and
// its timeline (psx_gte_precision.h). The layer attaches its table once at
// start-up; detached, queries answer 0 and reports go nowhere.
struct GtePrecisionOps {
    void (*pgxp_gte_reg_written)(uint32_t reg, uint32_t value);
    void (*pgxp_gte_mvmva)(const PGXPMvmva* record);
    void (*pgxp_gte_push_sxy)(int32_t x, int32_t y, uint32_t depth, uint32_t sxy);
    void (*pgxp_gte_mark_unclamped)(uint32_t depth);
    void (*pgxp_gte_set_projection)(const float record[4]);
    int (*pgxp_preserve_projection)();
    int (*pgxp_active)();
    int (*pgxp_projection_tracking)();
    int (*pgxp_project_precise)(int64_t mac1, int64_t mac2, int64_t mac3, uint32_t shift, int32_t ir1, int32_t ir2,
                                uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int32_t xnum, int32_t xden,
                                int32_t* x, int32_t* y);
    int (*pgxp_ppp_accept)(int32_t x, int32_t y, uint32_t sxy);
    int (*pgxp_suppress_begin)();
    int (*pgxp_suppress_end)();
    void (*precision_timeline_invalidate)();
    // After each projected vertex, outside the sandbox: the saturated SX2/SY2
    // and the unsaturated projected X, Y (16.16, offsets included).
    void (*geometry_record)(int32_t sx2, int32_t sy2, int64_t x, int64_t y);
};

// The operations that only matter while tracking runs, attached by the
// precision layer while it tracks and detached otherwise; detached, the GTE
// takes its flattened command forms.
struct GteTrackingOps {
    void (*pgxp_gte_op_end)(uint32_t opcode);
    // Called after the plain NCLIP with its MAC0 (also inside the replay
    // sandbox; the layer checks gte_replay_sandbox_active itself). Returns
    // the MAC0 to keep.
    int32_t (*nclip_exact)(const GTEState* state, int32_t mac0);
};

// Each takes a complete table (one with an empty slot is refused, false) or
// null to detach. Emulation thread, at start-up or between commands.
bool gte_attach_precision(const GtePrecisionOps* ops);
bool gte_attach_tracking(const GteTrackingOps* ops);

}  // namespace PSXMorvek::GTE

// --- Entry points of translated code and the interpreter ---------------------
// Register moves: MFC2/SWC2, CFC2, MTC2/LWC2, CTC2. Register numbers above 31
// read 0 and ignore writes.
uint32_t gte_read_data(CPUState* cpu, uint8_t n);
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t n);
void gte_write_data(CPUState* cpu, uint8_t n, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint8_t n, uint32_t value);
// After a context restore: bring the words to canonical form and start a new
// precision timeline.
void gte_canonicalize_cpu_state(CPUState* cpu);
void gte_cpu_canonicalize_backing(CPUState* cpu);

// A COP2 command instruction. Records the result latency.
void gte_execute(CPUState* cpu, uint32_t command_word);
// The same with the guest PC of the instruction, used in the report of an
// undefined opcode (gte_execute reports pc as unknown).
void gte_execute_at(CPUState* cpu, uint32_t command_word, uint32_t guest_pc);
// The command alone, its latency left to the caller (the interpreter's
// pre-decoded runs time it from their own clock).
void gte_execute_untimed_at(CPUState* cpu, uint32_t command_word, uint32_t guest_pc);
// BIOS emulation: no latency.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command_word);

// Undefined opcodes are reported once (with the PC) and otherwise ignored;
// with the fail-fast switch on (env PSX_FAIL_FAST_GTE=1, or the setter) the
// process stops with exit status 1 instead.
void gte_set_fail_fast(int on);
uint32_t gte_undefined_opcode_count();

// Replay sandbox: mutes every side effect beyond the register file.
uint32_t gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
int gte_replay_sandbox_active();

// BIOS packets on a caller-held register file.
uint32_t psx_hle_gte_packet_load(PSXMorvek::GTE::GTEState* state, const CPUState* cpu);
uint32_t psx_hle_gte_packet_command(PSXMorvek::GTE::GTEState* state, uint32_t command_word);
void psx_hle_gte_packet_store(CPUState* cpu, const PSXMorvek::GTE::GTEState* state);
