// The GTE's side of precision geometry: the precision generation (one
// counter that makes every remembered precise fact stale), speculation,
// render-transaction checkpoints, the geometry-correction table that maps an
// integer RTPS/RTPT screen position back to its exact projection, and the
// exact NCLIP layer with its statistics.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_gte.h"

// --- Precision timeline -------------------------------------------------------------
void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
int gte_precision_speculative_active();
// SWC2 of translated code and the interpreter, after the store.
void gte_precision_store_word(uint32_t address, uint32_t reg);
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth);

void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
uint32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);
// RTPS/RTPT after the precision push (the GTE's geometry_record operation).
void gte_geometry_correction_record(int32_t sx2, int32_t sy2, int64_t x, int64_t y);

void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();

// --- Exact NCLIP ------------------------------------------------------------------------

struct GteNclipSiteStat {
    uint32_t site, calls, changed, fallbacks, last_frame;
};

// The GTE's hook: after the plain NCLIP, the MAC0 to keep.
int32_t gte_nclip_exact_apply(const PSXMorvek::GTE::GTEState* state, int32_t mac0);

// The debug server's switch of the exact treatment, kept and reported.
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
int gte_nclip_exact_sign(int32_t native, uint32_t site);
int gte_nclip_zero_positive(int32_t native, uint32_t site);
int gte_nclip_site_stats(GteNclipSiteStat* out, int capacity);
void gte_nclip_stats_reset();
// The title's exact NCLIP key (the widescreen engine says when it applies):
// keeps the NCLIP layer attached while precision tracking is off, so every
// NCLIP is counted.
void gte_nclip_watch(int on);
// Totals of the exact evaluation: precise hits, fallbacks (no precise
// positions), and disagreements with the integer sign.
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
// Per function (the last store's PC when the NCLIP ran): calls,
// disagreements, calls with a saturated vertex, last frame.
struct GteNclipFuncStat {
    uint32_t key, calls, disagreements, saturated, last_frame;
};
int gte_nclip_func_stats(GteNclipFuncStat* out, int capacity);
