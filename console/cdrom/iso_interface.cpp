// The iso_* plain functions the drive reads the mounted disc through. The
// CD-audio view is the disc's own track list unless a mod plan attached its
// own; a plan's extents and sector patches are blended in here too.
#include "psx_iso.h"

#include "morvek_image.h"
#include "psx_host_profiler.h"

#include <cstring>
#include <new>

using morvek_image::ImageReader;

namespace {
// Serves the drive's sector reads, Q data and track layout from an opened image, with an attached
// mod plan consulted before the image. Data reads meet in read_common, which picks the plain or
// the modded path; audio reads branch off earlier when the plan has its own track list. Layout
// queries come in two families: the plain one can gain one extra track for appended extents, while
// the cdda one is answered by the plan whenever it has an audio view. The plan pointer is shared
// by all handles and looked up again on each call, so attaching or detaching changes the next
// call.
const PsxIsoModOps* g_mods = nullptr;
}

// Only the pointer is kept, so the table must stay alive while attached; null detaches it.
void psx_iso_attach_mods(const PsxIsoModOps* ops) { g_mods = ops; }

IsoHandle iso_open(const char* path) {
    if (!path) return nullptr;
    ImageReader* r = new (std::nothrow) ImageReader();
    if (!r) return nullptr;
    if (!r->Open(path)) {
        delete r;
        return nullptr;
    }
    // The caller owns the handle from here and gives it back through iso_close.
    return r;
}

void iso_close(IsoHandle h) {
    if (!h) return;
    h->Close();
    delete h;
}

static bool read_image(IsoHandle h, uint32_t lba, uint8_t* buf, int raw) {
    if (!h) return false;
    const uint64_t t = host_span_begin();
    const bool ok = raw ? h->ReadRawSector(lba, buf) : h->ReadSector(lba, buf);
    // The span is closed before the result is looked at, so failed reads are timed too.
    host_span_end(HOST_SPAN_DISC_READ, t, lba);
    return ok;
}

// Extents first, then the image; whatever was delivered is patched. A cooked
// read of a sector with raw writes is taken from its patched raw form.
static int read_with_mods(const PsxIsoModOps* m, IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len, int raw) {
    if (!raw && m->raw_patched(lba)) {
        uint8_t full[2352];
        // The image is read only when no extent delivers the sector. If neither gives a raw form,
        // control falls through to the cooked read below.
        if (m->read_extent(lba, 1, full, sizeof full) || read_image(h, lba, full, 1)) {
            m->patch_sector(lba, 1, full, sizeof full);
            // Byte 15 is the sector's mode. Mode 2 data follows 12 sync, 4 header and 8 subheader
            // bytes, so it starts at 24; otherwise it starts at 16.
            std::memcpy(buf, full + (full[15] == 2 ? 24 : 16), 2048);
            return 1;
        }
    }
    const uint32_t size = raw ? 2352u : 2048u;
    if (!m->read_extent(lba, raw, buf, buf_len) && !read_image(h, lba, buf, raw)) return 0;
    m->patch_sector(lba, raw, buf, size);
    return 1;
}

static int read_common(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len, int raw) {
    const uint32_t size = raw ? 2352u : 2048u;
    // Both paths rely on this check: the modded one writes a whole sector without testing the
    // length again.
    if (!buf || buf_len < size) return 0;
    if (const PsxIsoModOps* m = g_mods) [[unlikely]]
        return read_with_mods(m, h, lba, buf, buf_len, raw);
    return read_image(h, lba, buf, raw) ? 1 : 0;
}

int iso_read_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return read_common(h, lba, buf, buf_len, 0);
}

int iso_read_raw_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return read_common(h, lba, buf, buf_len, 1);
}

int iso_read_cdda_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    const PsxIsoModOps* m = g_mods;
    if (m && m->cdda_track_count() != 0) {
        if (!buf || buf_len < 2352) return 0;
        uint32_t image_lba = 0;
        // A result of 1 means buf is already filled, and 2 means the audio lies in the image at
        // image_lba and is still to be read raw. Other results are failures.
        const int got = m->read_cdda(lba, buf, buf_len, &image_lba);
        if (got == 2) return read_image(h, image_lba, buf, 1) ? 1 : 0;
        return got == 1 ? 1 : 0;
    }
    return iso_read_raw_sector(h, lba, buf, buf_len);
}

int iso_read_subq(IsoHandle h, uint32_t lba, uint8_t* q, uint32_t q_len, int* flag_out) {
    if (!h || !q || !flag_out || q_len < 12) return 0;
    if (const PsxIsoModOps* m = g_mods) {
        // Appended extents are one more data track the image knows nothing of.
        const uint32_t start = m->extent_start();
        // A start of 0 means no extents. With a start of 300000, LBA 300010 gets relative position
        // 10 in the extra track.
        if (start && lba >= start && lba < m->sector_count(h->GetSectorCount())) {
            morvek_image::build_subq(0x41, h->TrackCount() + 1, 1, lba - start, lba, q);
            *flag_out = 1;
            return 1;
        }
    }
    bool flag = false;
    if (!h->ReadSubChannelQ(lba, q, &flag)) return 0;
    *flag_out = flag ? 1 : 0;
    return 1;
}

uint32_t iso_sector_count(IsoHandle h) {
    if (!h) return 0;
    const uint32_t n = h->GetSectorCount();
    return g_mods ? g_mods->sector_count(n) : n;
}

// The extra track of appended extents, or 0.
static int extent_track(IsoHandle h) { return h && g_mods && g_mods->extent_start() ? h->TrackCount() + 1 : 0; }

int iso_track_count(IsoHandle h) {
    if (!h) return 1;
    const int extra = extent_track(h);
    return extra ? extra : h->TrackCount();
}

uint32_t iso_track_start_lba(IsoHandle h, int n) {
    if (!h) return 0;
    // extent_track gives 0 when there is no extra track, and g_mods may then be null. Without the
    // n > 0 test, a query for track 0 would match it and go through that pointer.
    if (n > 0 && n == extent_track(h)) return g_mods->extent_start();
    return h->TrackStartLBA(n);
}

uint32_t iso_track_pregap_lba(IsoHandle h, int n) {
    if (!h) return 0;
    // The extra track has no pregap, so this equals its start.
    if (n > 0 && n == extent_track(h)) return g_mods->extent_start();
    return h->TrackPregapLBA(n);
}

int iso_track_is_audio(IsoHandle h, int n) {
    if (n > 0 && n == extent_track(h)) return 0;
    return h && h->TrackIsAudio(n) ? 1 : 0;
}

// The mod audio view's track count, or 0 when the image answers.
static int audio_view(IsoHandle h) { return h && g_mods ? g_mods->cdda_track_count() : 0; }

int iso_cdda_track_count(IsoHandle h) {
    const int view = audio_view(h);
    return view ? view : iso_track_count(h);
}

uint32_t iso_cdda_track_start_lba(IsoHandle h, int n) {
    return audio_view(h) ? g_mods->cdda_track_start(n) : iso_track_start_lba(h, n);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle h, int n) {
    return audio_view(h) ? g_mods->cdda_track_start(n) : iso_track_pregap_lba(h, n);
}

int iso_cdda_track_is_audio(IsoHandle h, int n) {
    // Track 1 of the view is never audio. With a view of 5 tracks, 2 to 5 give 1, while 1 and 6
    // give 0.
    if (const int view = audio_view(h)) return n > 1 && n <= view ? 1 : 0;
    return iso_track_is_audio(h, n);
}

uint32_t iso_cdda_sector_count(IsoHandle h) {
    // Track number 0 asks the plan for the end of its view, which serves as the sector count.
    return audio_view(h) ? g_mods->cdda_track_start(0) : iso_sector_count(h);
}
