// The field-of-view scale inside the GTE perspective projection, and the
// projection's published record, aspect squash and sky-dome controls.
#pragma once

#include <cstdint>

#include "psx_gte.h"

namespace PSXMorvek::GTE {

// H as the projection uses it (field-of-view scale applied).
uint32_t gte_h_scaled(const GTEState* state);

}  // namespace PSXMorvek::GTE

// The field-of-view scale: the projection uses H * num / den (1/1, or a term
// of 0 or less, as the console does). Start-up hands down 1000 over the
// configured scale in thousandths.
void gte_set_fov_scale(int32_t num, int32_t den);

// The projection published for post effects: H, and OFX / OFY in 16.16.
struct GtePostfxProjectionRecord {
    int32_t h, ofx, ofy;
};
// Switches publication on or off; returns the previous state word (bit 0
// on, the upper bits a count of the switches). While on, every RTPS / RTPT
// publishes H, OFX and OFY when they changed.
uint32_t gte_postfx_projection_enable(int on);
// 1 with the record filled from a consistent publication; 0 (record
// untouched) when off, never published or no consistent read in three tries.
int gte_postfx_projection_read(GtePostfxProjectionRecord* out);
// The perspective transforms' report (the GTE's own commands call it).
void gte_postfx_projection_note(const PSXMorvek::GTE::GTEState* s);
// The display aspect the perspective projection squashes X for: 4:3 (or a
// term of 0 or less) projects as the console does; 16:9 scales X about the
// screen centre by 3/4. Frames the widescreen engine keeps at 4:3 are not
// squashed.
void gte_set_display_aspect(int32_t num, int32_t den);
void gte_display_aspect_squash(int32_t* num, int32_t* den);
// Sky-dome expansion where the projection is not squashed: vertices at or
// beyond the far threshold (SZ3, 900 at start) are widened by the display's
// 3*width / 4*height; off, or no true widening, keeps them as projected.
void gte_ws_set_dome_expand(int32_t on, int32_t width, int32_t height);
// The title's sky-dome call sites (at most 32, the call instructions): a
// vertex projected by a routine called from one is not squashed and goes to
// the sky-dome expansion instead.
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count);
void gte_ws_set_far_threshold(int32_t sz);
int32_t gte_ws_get_far_threshold();
// Depth statistics of the far test since the last read (min 0 while the
// count is 0); the read resets them.
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, uint32_t* count, uint32_t* far);
// The sky-dome site probe: which routines project vertices at or beyond its
// threshold (SZ3, 4000 at start). on 1 starts it with an empty table, 0
// stops it (the table kept), other values leave it; a threshold above 0
// replaces the probe's. The dump copies the used entries (the issuing
// routine's return address, hits, largest SZ3) in table order, at most
// capacity of them.
constexpr int32_t kDomeProbeSites = 48;
void gte_dome_probe(int32_t on, int32_t threshold);
int32_t gte_dome_probe_dump(uint32_t* addresses, uint32_t* hits, int32_t* max_sz, int32_t capacity);
