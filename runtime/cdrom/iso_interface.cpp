// The iso_* plain functions the drive reads the mounted disc through, with
// the mod runtime's appended extents, audio tracks and patches blended in.
#include "psx_iso.h"

#include "morvek_image.h"
#include "psx_diag_rings.h"
#include "psx_mod_disc.h"

#include <new>

using morvek_image::ImageReader;

// Answers the drive's sector, track and subchannel queries from an ImageReader, with the mod
// runtime able to add to or replace what the image holds. iso_open gives null on a null path, a
// failed allocation or a failed open; otherwise the caller owns the handle until iso_close. Data
// and raw reads share read_common, while the iso_cdda functions switch to the mod runtime's track
// table when it has tracks and fall back to the plain ones when it has none.
IsoHandle iso_open(const char* path) {
    if (!path) return nullptr;
    ImageReader* r = new (std::nothrow) ImageReader();
    if (!r) return nullptr;
    if (!r->Open(path)) {
        delete r;
        return nullptr;
    }
    return r;
}

void iso_close(IsoHandle h) {
    if (!h) return;
    h->Close();
    delete h;
}

// A raw read needs room for 2352 bytes, a data read for 2048; a smaller buffer fails before
// anything is read.
static int read_common(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len, int raw) {
    const uint32_t size = raw ? 2352u : 2048u;
    if (!buf || buf_len < size || !h) return 0;
    const uint64_t t = host_span_begin();
    // The mod extent is tried first and the image second. Patches go on last, so they apply to
    // sectors from either source.
    bool ok = mod_runtime_read_disc_extent(lba, raw, buf, buf_len) != 0;
    if (!ok) ok = raw ? h->ReadRawSector(lba, buf) : h->ReadSector(lba, buf);
    // Ended before the result is checked, so a failed read closes its span too.
    host_span_end(PSX_HOST_SPAN_DISC_READ, t, lba);
    if (!ok) return 0;
    mod_runtime_patch_disc_sector(lba, raw, buf, size);
    return 1;
}

int iso_read_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return read_common(h, lba, buf, buf_len, 0);
}

int iso_read_raw_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return read_common(h, lba, buf, buf_len, 1);
}

int iso_read_cdda_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    if (!buf || buf_len < 2352 || !h) return 0;
    // Once mod tracks exist, their table decides alone: 1 means done, 2 redirects to the image
    // sector in source, and other results fail. The redirected read bypasses read_common, so no
    // disc patch is applied to it.
    if (mod_runtime_cdda_track_count() != 0) {
        uint32_t source = 0;
        int r = mod_runtime_read_cdda_sector(lba, buf, buf_len, &source);
        if (r == 1) return 1;
        if (r == 2) return h->ReadRawSector(source, buf) ? 1 : 0;
        return 0;
    }
    return iso_read_raw_sector(h, lba, buf, buf_len);
}

int iso_read_subq(IsoHandle h, uint32_t lba, uint8_t* q, uint32_t q_len, int* flag_out) {
    if (!h || !q || !flag_out || q_len < 12) return 0;
    const uint32_t x = mod_runtime_disc_extent_start();
    // Passing the extent's start as the base count gives its end, so the test covers [x, end).
    if (x != 0 && lba >= x && lba < mod_runtime_disc_sector_count(x)) {
        // The extent poses as the track after the image's last one. With x 200000, LBA 200150 has
        // relative position 150.
        morvek_image::build_subq(0x41, h->TrackCount() + 1, 1, lba - x, lba, q);
        *flag_out = 1;
        return 1;
    }
    // A local flag keeps *flag_out untouched when the read fails.
    bool flag = false;
    if (!h->ReadSubChannelQ(lba, q, &flag)) return 0;
    *flag_out = flag ? 1 : 0;
    return 1;
}

uint32_t iso_sector_count(IsoHandle h) {
    if (!h) return 0;
    return mod_runtime_disc_sector_count(h->GetSectorCount());
}

int iso_track_count(IsoHandle h) {
    if (!h) return 1;
    // An image of 3 tracks with an extent reports 4, and track 4 then starts at x.
    return h->TrackCount() + (mod_runtime_disc_extent_start() != 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(IsoHandle h, int n) {
    if (!h) return 0;
    const uint32_t x = mod_runtime_disc_extent_start();
    if (x != 0 && n == h->TrackCount() + 1) return x;
    return h->TrackStartLBA(n);
}

uint32_t iso_track_pregap_lba(IsoHandle h, int n) {
    if (!h) return 0;
    const uint32_t x = mod_runtime_disc_extent_start();
    // Same value as the track start, so the added track has no pregap.
    if (x != 0 && n == h->TrackCount() + 1) return x;
    return h->TrackPregapLBA(n);
}

int iso_track_is_audio(IsoHandle h, int n) { return h && h->TrackIsAudio(n) ? 1 : 0; }

int iso_cdda_track_count(IsoHandle h) {
    // Asked before the handle is used, so mod tracks are reported even with a null handle.
    const int m = mod_runtime_cdda_track_count();
    if (m != 0) return m;
    return iso_track_count(h);
}

uint32_t iso_cdda_track_start_lba(IsoHandle h, int n) {
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(n);
    return iso_track_start_lba(h, n);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle h, int n) {
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(n);
    return iso_track_pregap_lba(h, n);
}

int iso_cdda_track_is_audio(IsoHandle h, int n) {
    const int m = mod_runtime_cdda_track_count();
    // Track 1 counts as data in a mod table; 2 to m are audio.
    if (m != 0) return (n > 1 && n <= m) ? 1 : 0;
    return iso_track_is_audio(h, n);
}

uint32_t iso_cdda_sector_count(IsoHandle h) {
    // Track number 0 asks the mod table for the total length instead of a track's start.
    if (mod_runtime_cdda_track_count() != 0) return mod_runtime_cdda_track_start(0);
    return iso_sector_count(h);
}
