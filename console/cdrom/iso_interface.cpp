// The iso_* plain functions the drive reads the mounted disc through. The
// CD-audio view is the disc's own track list.
#include "psx_iso.h"

#include "morvek_image.h"
#include "psx_host_profiler.h"

#include <new>

using morvek_image::ImageReader;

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

static int read_common(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len, int raw) {
    const uint32_t size = raw ? 2352u : 2048u;
    if (!buf || buf_len < size || !h) return 0;
    const uint64_t t = host_span_begin();
    const bool ok = raw ? h->ReadRawSector(lba, buf) : h->ReadSector(lba, buf);
    host_span_end(HOST_SPAN_DISC_READ, t, lba);
    return ok ? 1 : 0;
}

int iso_read_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return read_common(h, lba, buf, buf_len, 0);
}

int iso_read_raw_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return read_common(h, lba, buf, buf_len, 1);
}

int iso_read_cdda_sector(IsoHandle h, uint32_t lba, uint8_t* buf, uint32_t buf_len) {
    return iso_read_raw_sector(h, lba, buf, buf_len);
}

int iso_read_subq(IsoHandle h, uint32_t lba, uint8_t* q, uint32_t q_len, int* flag_out) {
    if (!h || !q || !flag_out || q_len < 12) return 0;
    bool flag = false;
    if (!h->ReadSubChannelQ(lba, q, &flag)) return 0;
    *flag_out = flag ? 1 : 0;
    return 1;
}

uint32_t iso_sector_count(IsoHandle h) {
    if (!h) return 0;
    return h->GetSectorCount();
}

int iso_track_count(IsoHandle h) {
    if (!h) return 1;
    return h->TrackCount();
}

uint32_t iso_track_start_lba(IsoHandle h, int n) {
    if (!h) return 0;
    return h->TrackStartLBA(n);
}

uint32_t iso_track_pregap_lba(IsoHandle h, int n) {
    if (!h) return 0;
    return h->TrackPregapLBA(n);
}

int iso_track_is_audio(IsoHandle h, int n) { return h && h->TrackIsAudio(n) ? 1 : 0; }

int iso_cdda_track_count(IsoHandle h) { return iso_track_count(h); }

uint32_t iso_cdda_track_start_lba(IsoHandle h, int n) { return iso_track_start_lba(h, n); }

uint32_t iso_cdda_track_pregap_lba(IsoHandle h, int n) { return iso_track_pregap_lba(h, n); }

int iso_cdda_track_is_audio(IsoHandle h, int n) { return iso_track_is_audio(h, n); }

uint32_t iso_cdda_sector_count(IsoHandle h) { return iso_sector_count(h); }
