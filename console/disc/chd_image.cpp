// CHD backend of the image reader: the CD track metadata of a CHD becomes
// the reader's track table and a list of extents over the flat LBA space;
// sector reads go through a one-hunk cache, so sequential reads decode each
// hunk once.
#include "morvek_image.h"

#include "disc/disc_text_scan.h"
#include "morvek_cd_sector.h"
#include "morvek_chd.h"

#include <cstring>

namespace morvek_image {

using namespace morvek_chd;

// The state owns the handle: when OpenChd refuses after a successful chd_open, dropping its local
// state closes the image here.
CHDState::~CHDState() {
    if (handle) chd_close(handle);
}

namespace {

// mode_from_word casts the index of the matching word to CHDTrackMode, so this order must stay
// equal to the order of the enum's values.
const char* const kModeWords[8] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                   "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

// The match is exact and case-sensitive. On failure *out is left untouched, so callers must test
// the result before using the mode.
bool mode_from_word(const std::string& w, CHDTrackMode* out) {
    for (int i = 0; i < 8; ++i)
        if (w == kModeWords[i]) {
            *out = CHDTrackMode(i);
            return true;
        }
    return false;
}

// A PGTYPE starting with V marks a pregap whose frames are stored in the image. An empty word, as
// with the older metadata form, means not stored.
bool begins_with_v(const std::string& s) { return !s.empty() && (s[0] == 'V' || s[0] == 'v'); }

// Where `lba` lies: its extent, and the frame bytes in the cached hunk
// (null for an extent that is not stored).
bool locate(CHDState& st, uint32_t lba, const CHDExtent** ext_out, const uint8_t** frame_out) {
    const CHDExtent* ext = nullptr;
    for (const CHDExtent& e : st.extents)
        if (lba >= e.start_lba && uint64_t(lba) < uint64_t(e.start_lba) + e.frame_count) {
            ext = &e;
            break;
        }
    if (!ext) return false;
    *ext_out = ext;
    *frame_out = nullptr;
    // True with a null frame means the address is on the disc but has no data in the CHD; both
    // readers answer it with zeros.
    if (!ext->stored) return true;
    // With 8 frames per hunk, an extent at LBA 150 and chd_frame 0, LBA 161 gives k = 11: hunk 1,
    // frame 3 within it.
    const uint64_t k = ext->chd_frame + (lba - ext->start_lba);
    const uint64_t hunk = k / st.frames_per_hunk;
    const uint64_t j = k % st.frames_per_hunk;
    // cached_hunk is a signed 32-bit number with -1 for "nothing cached", so a larger hunk number
    // could not be remembered.
    if (hunk > 0x7FFFFFFFu) return false;
    if (j * CD_FRAME_SIZE + CD_SECTOR_DATA > st.hunk_buffer.size()) return false;
    if (int32_t(hunk) != st.cached_hunk) {
        // This overwrites the one shared buffer, so a frame pointer from an earlier call holds
        // good only until another hunk is loaded.
        if (chd_read(st.handle, uint32_t(hunk), st.hunk_buffer.data()) != CHDERR_NONE) {
            // A failed read may have changed part of the buffer. Forgetting the cached number
            // keeps a later read from taking it for the old hunk.
            st.cached_hunk = -1;
            return false;
        }
        st.cached_hunk = int32_t(hunk);
    }
    *frame_out = st.hunk_buffer.data() + j * CD_FRAME_SIZE;
    return true;
}

// Converts 16-bit audio samples between the CHD's byte order and the one the reader hands out. An
// odd last byte stays as it is.
void swap16(uint8_t* p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        const uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

}  // namespace

// Delivers a full 2352-byte sector, rebuilding what the stored mode leaves out. The mode is
// reported as soon as the extent is found, even if the sector is then refused.
bool read_chd_raw(CHDState& st, uint32_t lba, uint8_t* buf, CHDTrackMode* mode_out) {
    const CHDExtent* ext = nullptr;
    const uint8_t* frame = nullptr;
    if (!buf || !locate(st, lba, &ext, &frame)) return false;
    if (mode_out) *mode_out = ext->mode;
    if (!frame) {
        std::memset(buf, 0, kRawSectorSize);
        return true;
    }
    switch (ext->mode) {
        case CHD_MODE1: cd_encode_mode1(lba, frame, buf); return true;
        // These modes store 2336 bytes, the sector without its first 16 (12 sync, 4 header), so
        // the header is written first and the data goes behind it.
        case CHD_MODE2:
        case CHD_MODE2_FORM_MIX:
            cd_put_sector_header(buf, lba, 2);
            std::memcpy(buf + 16, frame, 2336);
            return true;
        // Frames of these types do not carry the whole sector, so a raw read fails, while
        // read_chd_user can still serve them.
        case CHD_MODE2_FORM1:
        case CHD_MODE2_FORM2: return false;
        default: break;
    }
    std::memcpy(buf, frame, kRawSectorSize);
    if (ext->mode == CHD_AUDIO) swap16(buf, kRawSectorSize);
    return true;
}

bool read_chd_user(CHDState& st, uint32_t lba, uint8_t* buf) {
    const CHDExtent* ext = nullptr;
    const uint8_t* frame = nullptr;
    if (!buf || !locate(st, lba, &ext, &frame)) return false;
    if (!frame) {
        std::memset(buf, 0, kUserSectorSize);
        return true;
    }
    // Where the user data starts: a raw Mode 2 sector has 12 bytes of sync, 4 of header and 8 of
    // subheader before it. Audio takes this default too; 24 is even, so the sample pairs stay
    // aligned for swap16.
    size_t at = 24;
    switch (ext->mode) {
        // Mode 1 has no subheader, hence 12 + 4 = 16.
        case CHD_MODE1_RAW: at = 16; break;
        case CHD_MODE1:
        case CHD_MODE2_FORM1:
        case CHD_MODE2_FORM2: at = 0; break;
        // The stored 2336 bytes begin with the 8-byte subheader.
        case CHD_MODE2:
        case CHD_MODE2_FORM_MIX: at = 8; break;
        default: break;
    }
    std::memcpy(buf, frame + at, kUserSectorSize);
    if (ext->mode == CHD_AUDIO) swap16(buf, kUserSectorSize);
    return true;
}

// Everything is gathered in locals and moved into the reader at the end, so a refused image
// changes open_error but not the reader's tracks, extents or sector count.
bool ImageReader::OpenChd(const std::string& path) {
    auto st = std::make_unique<CHDState>();
    const chd_error oe = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &st->handle, &open_error);
    if (oe != CHDERR_NONE) {
        if (open_error.empty()) open_error = chd_error_string(oe);
        return false;
    }
    auto refuse = [&](const std::string& why) {
        open_error = why;
        return false;
    };
    const chd_header* h = chd_get_header(st->handle);
    if (!h) return refuse("the CHD header cannot be read");
    // The upper bound also limits the buffer allocated below, and the whole-frame rule lets locate
    // find a frame by plain division.
    if (h->hunkbytes < 1 || h->hunkbytes > 16777216u || h->hunkbytes % CD_FRAME_SIZE != 0)
        return refuse("the CHD image holds no CD frames (hunk size " + std::to_string(h->hunkbytes) + ")");
    st->hunk_bytes = h->hunkbytes;
    st->frames_per_hunk = h->hunkbytes / CD_FRAME_SIZE;
    st->hunk_buffer.assign(h->hunkbytes, 0);

    std::vector<ImageTrack> found;
    // c is the next free disc address and off the next stored frame in the CHD. They drift apart,
    // as unstored gaps advance c alone and padding advances off alone.
    uint64_t c = 0, off = 0;
    for (uint32_t i = 0; i < 99; ++i) {
        char text[256];
        std::memset(text, 0, sizeof text);
        uint32_t len = 0;
        int v[4] = {0, 0, 0, 0};
        std::string w[4];
        const std::string item = "track metadata item " + std::to_string(i + 1);
        // The newer tag, which states the gaps, is tried first and the older one second. Reading
        // at most 255 bytes into the zeroed 256 keeps the text terminated.
        if (chd_get_metadata(st->handle, CDROM_TRACK_METADATA2_TAG, i, text, 255, &len) == CHDERR_NONE) {
            if (disc_scan_text(text,
                               "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s "
                               "POSTGAP:%d",
                               v, w) < 8)
                return refuse("the CHD " + item + " is malformed");
        } else {
            std::memset(text, 0, sizeof text);
            const chd_error me = chd_get_metadata(st->handle, CDROM_TRACK_METADATA_TAG, i, text, 255, &len);
            // An index found under neither tag ends the track list; if that is the first index,
            // the empty list is refused after the loop.
            if (me == CHDERR_METADATA_NOT_FOUND) break;
            if (me != CHDERR_NONE) return refuse("the CHD " + item + " cannot be read");
            if (disc_scan_text(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", v, w) < 4)
                return refuse("the CHD " + item + " is malformed");
            // The older form states no gaps, so both lengths are zero and the pregap type is
            // empty.
            v[2] = v[3] = 0;
            w[2].clear();
        }
        const int track = v[0], frames = v[1], pregap = v[2], postgap = v[3];
        if (track != int(i) + 1) return refuse("the CHD " + item + " names track " + std::to_string(track));
        if (frames <= 0 || pregap < 0 || postgap < 0) return refuse("the CHD " + item + " gives impossible lengths");
        CHDTrackMode mode;
        if (!mode_from_word(w[0], &mode)) return refuse("the CHD " + item + " has the unknown type \"" + w[0] + "\"");
        const bool audio = mode == CHD_AUDIO;
        const bool pregap_stored = begins_with_v(w[2]);
        // A stored pregap is already counted in frames, so it is added only when unstored. The sum
        // is 64-bit and checked before any extent is made, which keeps the 32-bit casts below
        // exact.
        const uint64_t end = c + uint64_t(frames) + uint64_t(postgap) + (pregap_stored ? 0 : uint64_t(pregap));
        if (end >= (uint64_t(1) << 32)) return refuse("the CHD tracks do not fit a disc's address space");
        const uint32_t cc = uint32_t(c);
        // Unstored pregap: with c = 1000, pregap 150 and 300 frames, LBA 1000 to 1149 read as
        // zeros, the stored frames fill 1150 to 1449, and c becomes 1450.
        if (pregap > 0 && !pregap_stored) {
            st->extents.push_back({cc, uint32_t(pregap), 0, mode, false});
            st->extents.push_back({cc + uint32_t(pregap), uint32_t(frames), off, mode, true});
            found.push_back({track, audio, cc + uint32_t(pregap), cc});
            c += uint64_t(pregap) + uint64_t(frames);
        } else if (pregap > 0) {
            // Stored pregap: one extent covers gap and track, and the track starts pregap frames
            // into it, held to the extent's end if the gap claims more than frames.
            st->extents.push_back({cc, uint32_t(frames), off, mode, true});
            found.push_back({track, audio, cc + uint32_t(pregap < frames ? pregap : frames), cc});
            c += uint64_t(frames);
        } else {
            st->extents.push_back({cc, uint32_t(frames), off, mode, true});
            found.push_back({track, audio, cc, cc});
            c += uint64_t(frames);
        }
        if (postgap > 0) {
            st->extents.push_back({uint32_t(c), uint32_t(postgap), 0, mode, false});
            c += uint64_t(postgap);
        }
        // Each track's frames are padded in the CHD to a multiple of 4: 301 frames advance off by
        // 304, 300 by 300.
        off += (uint64_t(frames) + 3) / 4 * 4;
    }
    if (found.empty()) return refuse("the CHD image has no CD track metadata");
    // The stored frames must lie inside the image's hunks.
    const uint64_t frames_stored = uint64_t(h->totalhunks) * st->frames_per_hunk;
    for (const CHDExtent& e : st->extents)
        if (e.stored && e.chd_frame + e.frame_count > frames_stored)
            return refuse("the CHD track metadata describes more frames than the image stores");

    st->sector_count = uint32_t(c);
    sector_count = st->sector_count;
    tracks = std::move(found);
    bin_path = path;
    chd = std::move(st);
    is_open = true;
    // Done last, when the reader's members are in place. A disc without a readable volume
    // descriptor still opens, with an empty volume name.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = 0;
    }
    return true;
}

}  // namespace morvek_image
