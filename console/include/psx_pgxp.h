// Precision geometry (PGXP): sub-pixel shadows of the guest's registers and
// memory words that carry GTE screen positions through the game's own code
// into GPU packets.
//
// A shadow never changes what the guest sees. It is believed only while its
// generation equals the layer's generation and the integer it records equals
// the integer actually observed; anything else counts as "no precise value".
// Making everything stale is one increment of the generation.
//
// Every tracking hook tests g_pgxp_active first and returns at once when it
// is clear. While tracking runs the interpreter calls the hooks after every
// instruction on either path (the step's sited form, the block path's
// tracking form).
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_cpu.h"
#include "psx_gte.h"

// --- Value model ---------------------------------------------------------------

enum : uint16_t {
    kXValid = 0x01,
    kYValid = 0x02,
    kDepthValid = 0x04,
    kProjection = 0x08,
    kXRounded = 0x10,
    kYRounded = 0x20,
    kUnclamped = 0x40,
};

struct PGXPValue {
    int32_t x;  // low half, 16.16
    int32_t y;  // high half, 16.16
    uint16_t depth;
    uint16_t flags;
    uint32_t value;  // the integer shadowed
    uint32_t generation;  // 0: never valid
    float projection[4];
};

struct PGXPScalar {
    double scalar;
    uint32_t value;
    uint32_t generation;
};

// One logged shadowed store.
struct PGXPStoreRecord {
    uint64_t sequence;
    uint32_t frame, pc, address, stored;
    uint8_t opcode, reg, source_current, reserved;
    uint16_t source_flags, entry_flags;
    int32_t entry_x, entry_y;
};

// The GPU's precise-triangle record (sequence and checkpoint filled here).
struct PGXPTriangleDetail {
    uint64_t sequence;
    uint32_t frame;
    uint32_t address;
    uint8_t command;
    uint8_t checkpoint;
    uint8_t result[3];  // per vertex: 2 shadow, 1 geometry-correction table, 0 integer
    uint8_t reserved[3];
    int32_t x[3], y[3];  // 16.16, drawing offset included
    uint16_t depth[3];
};

struct PGXPMissRecord {
    uint64_t sequence;
    uint32_t address, expected, shadow_value;
    uint8_t flags, current, reason, reserved;
};

struct PGXPStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
        w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
        rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
    uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};

struct PGXPHookStats {
    uint64_t alu, load, store, cop2, muldiv, plain_batches, plain_registers, native_words_captured,
        native_words_published, native_sxy_imports, native_clobbers, native_gpr_imports, operations, operation_refusals,
        operation_alu, operation_loads, operation_stores;
};

// Published state.
extern int32_t g_pgxp_active;  // tracking runs: (enabled or source tracking) and not suppressed
extern int32_t psx_pgxp_plain_enabled;  // g_pgxp_active outside CPU mode and source tracking (the plain rules hold)
extern uint32_t psx_pgxp_plain_mask;  // GPRs whose shadow came from outside the hooks; only cleared here

// --- Memory shadow ---------------------------------------------------------------
// Called by the bus for every store it performs for DMA or host code.
void pgxp_invalidate_word(uint32_t address);
void pgxp_invalidate_all();
int pgxp_tag_word_source(uint32_t address, uint32_t value, uint64_t tag);
uint64_t pgxp_load_source(uint32_t address, uint32_t value);

// --- CPU-side tracking (interpreter, after the instruction's own effect) ---------
// ALU operands: shifts pass (rt value, shift amount); MTHI/MTLO/MFHI/MFLO the
// moved value twice; immediates (rs value, 16-bit immediate); other R-types
// (rs, rt); LUI and the set-on-less-than forms 0, 0.
void psx_pgxp_load(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState* ctx, uint32_t instruction, uint32_t result, uint32_t first, uint32_t second);
// psx_pgxp_alu for an instruction of one form (opcode Op, function Funct when
// Op is 0), its decode done once: the interpreter's steps know the form.
// The forms it is built for: X(op, funct) each.
// clang-format off
#define PGXP_ALU_FORMS(X) \
    X(0, 0x00) X(0, 0x02) X(0, 0x03) X(0, 0x04) X(0, 0x06) X(0, 0x07) X(0, 0x10) \
    X(0, 0x11) X(0, 0x12) X(0, 0x13) X(0, 0x20) X(0, 0x21) X(0, 0x22) X(0, 0x23) \
    X(0, 0x24) X(0, 0x25) X(0, 0x26) X(0, 0x27) X(0, 0x2A) X(0, 0x2B) X(0x08, 0) \
    X(0x09, 0) X(0x0A, 0) X(0x0B, 0) X(0x0C, 0) X(0x0D, 0) X(0x0E, 0) X(0x0F, 0)
// clang-format on
template <uint32_t Op, uint32_t Funct>
void psx_pgxp_alu_form(CPUState* ctx, uint32_t instruction, uint32_t result, uint32_t first, uint32_t second);
#define PGXP_ALU_FORM(op, funct) \
    extern template void psx_pgxp_alu_form<op, funct>(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
PGXP_ALU_FORMS(PGXP_ALU_FORM)
#undef PGXP_ALU_FORM
void psx_pgxp_muldiv(CPUState* ctx, uint32_t instruction, uint32_t hi, uint32_t lo, uint32_t rs_value,
                     uint32_t rt_value);
// psx_pgxp_load for a load of opcode Op with the delayed-load calls around
// it, in their order: the prepare, the load, then (`then`) nothing (0), the
// arm (1) or the pass (2).
#define PGXP_LOAD_FORMS(X) X(0x20) X(0x21) X(0x22) X(0x23) X(0x24) X(0x25) X(0x26)
template <uint32_t Op>
void psx_pgxp_load_form(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value, uint32_t then);
// psx_pgxp_load_form for a load that a delayed load's window hides `hidden`
// from, with that window's begin before it and its end after the load (a
// load into `hidden` cancels it), in one call.
template <uint32_t Op>
void psx_pgxp_load_hidden_form(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value, uint32_t hidden,
                               uint32_t then);
// psx_pgxp_store for a store of opcode Op.
#define PGXP_STORE_FORMS(X) X(0x28) X(0x29) X(0x2A) X(0x2B) X(0x2E)
template <uint32_t Op>
void psx_pgxp_store_form(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
#define PGXP_LOAD_FORM(op)                                                                          \
    extern template void psx_pgxp_load_form<op>(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t); \
    extern template void psx_pgxp_load_hidden_form<op>(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
#define PGXP_STORE_FORM(op) extern template void psx_pgxp_store_form<op>(CPUState*, uint32_t, uint32_t, uint32_t);
PGXP_LOAD_FORMS(PGXP_LOAD_FORM)
PGXP_STORE_FORMS(PGXP_STORE_FORM)
#undef PGXP_LOAD_FORM
#undef PGXP_STORE_FORM
bool psx_pgxp_load_delay_prepare(uint32_t reg);
uint32_t psx_pgxp_load_delay_arm(uint32_t reg);
void psx_pgxp_load_delay_begin(uint32_t reg);
void psx_pgxp_load_delay_end(uint32_t reg, int cancelled);
// The arm of a delayed load whose next step names none of its registers and
// calls nothing out of line, with that step's begin and end of the window:
// the state all three leave (the block path hides no value there).
void psx_pgxp_load_delay_pass(uint32_t reg);
void psx_pgxp_load_delay_discard();
// Poll skip's test that an iteration of a loop left the shadow as it found
// it (the registers', the generation, the plain mask, the load window):
// marked at one arrival at the loop's head, compared at the next, with the
// registers at both. A counter's shadow that holds no halves may move with
// its register; psx_pgxp_loop_skipped brings those to the registers after
// the skip. Never unchanged while source tracking runs.
void psx_pgxp_loop_mark();
int psx_pgxp_loop_unchanged(const uint32_t before[32], const uint32_t after[32]);
void psx_pgxp_loop_skipped(const uint32_t regs[32]);
[[noreturn]] void psx_pgxp_operation_begin();
[[noreturn]] void psx_pgxp_operation_end();

// --- GTE-side tracking ---------------------------------------------------------------
void psx_pgxp_cop2(CPUState* ctx, uint32_t instruction, uint32_t value, uint32_t address);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t sxy);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const float record[4]);
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, uint32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int32_t xnum, int32_t xden, int32_t* x,
                         int32_t* y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy);
void pgxp_gte_mvmva(const PSXMorvek::GTE::PGXPMvmva* record);
void pgxp_gte_op_end(uint32_t command);
bool pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* result);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
bool pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t expected, uint32_t stored);
bool pgxp_tag_gte_source(uint32_t index, uint32_t value, uint64_t tag);
bool pgxp_load_projection(uint32_t address, uint32_t value, float record[4]);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t value);

// --- Settings, queries, diagnostics -------------------------------------------------
// Installs the layer's GTE hooks and bus slot (console start-up).
void pgxp_init();
int pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_active();
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
bool pgxp_set_source_tracking(int on);
int pgxp_source_tracking();
int pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking();
float pgxp_set_tolerance(float value);
float pgxp_tolerance();
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
int pgxp_set_culling(int on);
int pgxp_culling();
int pgxp_mod_request(int requested, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);
int pgxp_suppress_begin();
int pgxp_suppress_end();

// 2 shadow, 1 geometry-correction table, 0 the integer position (gx, gy).
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t* x, int32_t* y,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy);
bool pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth);
bool pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y);
// The same, only while the register still holds value (check non-zero).
bool pgxp_get_gte_sxy_checked(uint32_t index, uint32_t value, int check, int32_t* x, int32_t* y);
// kind 0 guest address, 1 GPR 0-33, 2 GTE data register 0-31.
bool pgxp_debug_shadow(int kind, uint32_t index, int* current, uint32_t* value, uint16_t* flags, int32_t* x, int32_t* y,
                       uint16_t* depth);

void pgxp_get_stats(PGXPStats* out);
void pgxp_get_hook_stats(PGXPHookStats* out);
void pgxp_note_triangle(int count);
void pgxp_note_triangle_detail(const PGXPTriangleDetail* record);
void pgxp_note_rect_bypass(int flag);
void pgxp_note_nclip(int disagree, int corrected);
uint64_t pgxp_store_ring(const PGXPStoreRecord** ring, uint32_t* capacity);
uint64_t pgxp_tri_ring(const PGXPTriangleDetail** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const PGXPMissRecord** ring, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame);

// Test hooks.
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t value, int32_t x, int32_t y, uint16_t depth, int current);
bool pgxp_test_get_gte_sxy(uint32_t index, uint32_t* value, int32_t* x, int32_t* y, uint16_t* depth, int* valid);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t generation);
uint32_t pgxp_test_suppress_depth();
int pgxp_test_active();
// Hash of every shadow store (registers, scalars, scratchpad, memory).
uint64_t pgxp_test_shadow_hash();

// --- Checkpoints and session -----------------------------------------------------------
struct PGXPNativeWord {
    uint32_t address;  // canonical word address
    uint32_t value;
    uint32_t generation;
    uint32_t state;  // 0 no shadow, 1 captured
    int32_t x, y;
    uint16_t depth, flags;
    float projection[4];
    uint64_t source;
};

struct PGXPProjectiveScope {
    uint32_t was_enabled, was_cpu_mode, open;
};

struct PGXPSessionSettings {
    int32_t geometry_correction, perspective_texturing, cpu_mode;
    float tolerance;
    int32_t position_fallback, tolerance_set, position_fallback_set, preserve_projection, mod_only, netplay,
        player_geometry_set, player_texture_set, player_cpu_set, player_culling;
};

struct PGXPSessionPlan {
    int32_t geometry, texture, cpu_mode, culling;
};

struct PGXPSessionReport {
    int32_t geometry_correction, perspective_texturing, cpu_mode;
    int32_t env_geometry, env_texture, env_cpu, env_culling;  // -1 unset
    int32_t mod_requested, mod_cpu, mod_cull;
    int32_t mod_only, netplay;
    int32_t corrections_pending, corrections_geometry, corrections_texture;
    int32_t player_geometry_set, player_texture_set, player_cpu_set, player_culling;
};

void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();
uint32_t pgxp_checkpoint_depth();
bool pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPNativeWord* record);
bool pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPNativeWord* record);
bool pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPNativeWord* record);
bool pgxp_projective_scope_begin(PGXPProjectiveScope* scope);
void pgxp_projective_scope_end(PGXPProjectiveScope* scope);
bool psx_pgxp_session_request_corrections(int geometry, int texture);
void psx_pgxp_session_reset();
PGXPSessionPlan* psx_pgxp_session_arm(PGXPSessionPlan* plan, const PGXPSessionSettings* settings,
                                      PGXPSessionReport* report);

// --- Native code ---------------------------------------------------------------------
struct PGXPNativeAddImmediate {
    uint8_t rt, rs;
    int16_t immediate;
};

bool pgxp_native_capture_words(const uint32_t* addresses, const uint32_t* values, PGXPNativeWord* records, int count);
bool pgxp_native_capture_half(uint32_t address, uint32_t half, int is_signed, PGXPNativeWord* record);
bool pgxp_native_publish_words(const uint32_t* addresses, const PGXPNativeWord* records, int count);
bool pgxp_native_publish_half(uint32_t address, const PGXPNativeWord* record, double scalar, int has_scalar);
bool pgxp_native_import_gpr(uint32_t reg, const PGXPNativeWord* record);
bool pgxp_native_import_sxy(uint32_t reg, const PGXPNativeWord* record);
bool pgxp_native_import_data(uint32_t reg, const PGXPNativeWord* record);
bool pgxp_native_import_control(uint32_t reg, const PGXPNativeWord* record);
void pgxp_native_clobber(const CPUState* context, uint32_t gpr_mask, uint32_t gte_mask);
void pgxp_native_exact_gpr(const CPUState* context, uint32_t mask);
bool pgxp_native_scalar_gpr(const CPUState* context, uint32_t reg, double scalar, int has_scalar);
bool pgxp_native_scalar_data(uint32_t reg, uint32_t value, double scalar, int has_scalar);
bool pgxp_native_gpr_scalar(uint32_t reg, uint32_t value, double* scalar);
bool pgxp_native_gte_scalar(uint32_t reg, uint32_t value, double* scalar);
bool pgxp_native_word_exact(uint32_t address, uint32_t value);
void psx_pgxp_region_materialize(const CPUState* context, uint32_t registers, uint32_t x_mask, uint32_t y_mask,
                                 uint32_t cpu_x_mask, uint32_t cpu_y_mask);
void psx_pgxp_region_add_immediates(const CPUState* context, const PGXPNativeAddImmediate* operations, int count);
