// One flat space of 2,352-byte sectors over the track files of an image:
// cue sheets with BINARY files, or a single raw / 2,048-byte-sector file.
// Gaps a cue sheet declares but no file stores read as zeros.
#include "morvek_image.h"

#include "morvek_cd_sector.h"
#include "psx_host_open.h"

#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace morvek_image {

ImageReader::ImageReader() = default;

ImageReader::~ImageReader() { Close(); }

// Also the cleanup for a failed Open, so it must cope with a half-built reader. open_error is left
// alone, so its text outlives the close.
void ImageReader::Close() {
    chd.reset();
    for (auto& f : files) {
        if (f && f->stream.is_open()) f->stream.close();
    }
    files.clear();
    spans.clear();
    tracks.clear();
    sector_count = 0;
    bin_path.clear();
    volume_id.clear();
    root_directory = 0;
    is_open = false;
}

uint32_t ImageReader::GetSectorCount() const {
    if (!is_open) return 0;
    return sector_count;
}

int ImageReader::TrackCount() const { return is_open ? int(tracks.size()) : 0; }

// Looks up by track number, not position. An unknown number gives 0, which is also a valid LBA, so
// the result alone does not show that the track exists.
uint32_t ImageReader::TrackStartLBA(int n) const {
    for (const ImageTrack& t : tracks)
        if (t.number == n) return t.start_lba;
    return 0;
}

uint32_t ImageReader::TrackPregapLBA(int n) const {
    for (const ImageTrack& t : tracks)
        if (t.number == n) return t.pregap_lba;
    return 0;
}

bool ImageReader::TrackIsAudio(int n) const {
    for (const ImageTrack& t : tracks)
        if (t.number == n) return t.audio;
    return false;
}

// Open lays the spans end to end, so at most one matches; null means the LBA is past the end. The
// sum is taken in 64 bits because a 32-bit one could wrap for a span near the top of the range.
const ImageSpan* ImageReader::SpanForLBA(uint32_t lba) const {
    for (const ImageSpan& s : spans)
        if (lba >= s.start_lba && uint64_t(lba) < uint64_t(s.start_lba) + s.sector_count) return &s;
    return nullptr;
}

// Raw exactly when the file begins with the sync pattern; a file too short
// to tell is raw when its size is a whole number of raw sectors.
static bool stored_file_is_raw(std::ifstream& st, uint64_t size) {
    // A failed earlier read leaves the stream in a state where seekg does nothing, hence the clear
    // before each seek.
    st.clear();
    st.seekg(0, std::ios::beg);
    uint8_t head[12];
    st.read(reinterpret_cast<char*>(head), 12);
    std::streamsize got = st.gcount();
    st.clear();
    if (got == 12) return std::memcmp(head, kCdSync, 12) == 0;
    return size % kRawSectorSize == 0;
}

// A failed seek or tell gives 0, which callers treat as an unusable file. The stream is left at
// its start.
static uint64_t stream_size(std::ifstream& st) {
    st.clear();
    st.seekg(0, std::ios::end);
    std::streamoff end = st.tellg();
    st.clear();
    st.seekg(0, std::ios::beg);
    return end < 0 ? 0 : uint64_t(end);
}

// The common non-zero sector size the tracks of file `fi` declare: 0 when
// none declares one; false on a conflict or the unsupported 2,336.
template <typename Tracks>
static bool declared_size(const Tracks& tracks, size_t fi, uint32_t* out) {
    uint32_t d = 0;
    for (const auto& t : tracks) {
        if (t.file_index != fi || t.sector_size == 0) continue;
        if (d != 0 && d != t.sector_size) return false;
        d = t.sector_size;
    }
    if (d == 2336) return false;
    *out = d;
    return true;
}

// Works in three steps: open and measure each file, check the track table, then lay everything out
// as spans. The previous image is closed first, even if the new path turns out to be bad. The
// failures below that find files already added call Close, so no partial image remains.
bool ImageReader::Open(const std::string& path_text) {
    Close();
    open_error.clear();
    const fs::path path = path_from_utf8(path_text);
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return false;

    if (path_has_extension_ci(path, ".chd")) return OpenChd(path_text);

    std::vector<std::string> names;
    // Stays empty for a lone image, which skips the track checks and leads to the single default
    // track at the end.
    std::vector<CueTrack> cue_tracks;
    if (path_has_extension_ci(path, ".cue")) {
        CueSheet sheet = parse_cue_sheet(path);
        if (!sheet.usable()) return false;
        for (const CueFile& f : sheet.files) names.push_back(path_to_utf8(f.path));
        cue_tracks = sheet.tracks;
    } else {
        names.push_back(path_text);
    }

    // files must keep the order of the sheet's list, because each track's file_index is used
    // directly as an index into it.
    for (size_t i = 0; i < names.size(); ++i) {
        auto seg = std::make_unique<BinSegment>();
        seg->path = names[i];
        if (PSXMorvekV4::host_is_openable_regular(path_from_utf8(names[i])))
            seg->stream.open(path_from_utf8(names[i]), std::ios::binary);
        if (!seg->stream.is_open()) {
            Close();
            return false;
        }
        uint64_t size = stream_size(seg->stream);
        if (size < 1) {
            Close();
            return false;
        }
        uint32_t decl = 0;
        if (!declared_size(cue_tracks, i, &decl)) {
            Close();
            return false;
        }
        // A size declared by the sheet beats the file's content; the sync pattern is consulted
        // only when nothing is declared.
        if (decl == 2352) seg->raw = true;
        else if (decl != 0) seg->raw = false;
        else seg->raw = stored_file_is_raw(seg->stream, size);
        // A partial sector at the end is dropped: 5,000 bytes of 2,048-byte sectors count as 2,
        // and the last 904 bytes are ignored.
        uint64_t count = size / (seg->raw ? kRawSectorSize : kUserSectorSize);
        if (count == 0 || count >= 0x100000000ull) {
            Close();
            return false;
        }
        seg->sector_count = uint32_t(count);
        files.push_back(std::move(seg));
    }

    if (!cue_tracks.empty()) {
        // A CD holds at most 99 tracks.
        if (cue_tracks.size() > 99) {
            Close();
            return false;
        }
        uint64_t total = 0;
        for (size_t i = 0; i < cue_tracks.size(); ++i) {
            const CueTrack& t = cue_tracks[i];
            // Track numbers must start at 1 and rise by one without gaps.
            bool ok = t.number == (i == 0 ? 1 : cue_tracks[i - 1].number + 1);
            ok = ok && t.file_index < files.size() && t.sector_size != 0;
            // Safe to index only because the previous line has already tested file_index and &&
            // stops at the first false.
            ok = ok && t.index1 < files[t.file_index]->sector_count;
            ok = ok && (!t.has_index0 || t.index0 <= t.index1);
            if (!ok) {
                Close();
                return false;
            }
            // Summed in 64 bits and then held to 32, so that the running LBA in the layout cannot
            // wrap.
            total += uint64_t(t.pregap) + t.postgap;
        }
        for (auto& f : files) total += f->sector_count;
        if (total > 0xFFFFFFFFull) {
            Close();
            return false;
        }
    } else {
        uint64_t total = 0;
        for (auto& f : files) total += f->sector_count;
        if (total > 0xFFFFFFFFull) {
            Close();
            return false;
        }
    }

    // Layout.
    uint32_t a = 0;
    // Here a is the next free LBA on the disc and d the first sector of this file not yet placed.
    // Each track first places the file sectors before it, then its gap, and normally leaves its
    // own sectors for the next track or the end of the file.
    for (size_t fi = 0; fi < files.size(); ++fi) {
        const uint32_t n = files[fi]->sector_count;
        uint32_t d = 0;
        files[fi]->start_lba = a;
        for (size_t ti = 0; ti < cue_tracks.size(); ++ti) {
            const CueTrack& t = cue_tracks[ti];
            if (t.file_index != fi) continue;
            uint32_t r = t.has_index0 ? t.index0 : t.index1;
            // Clamped between d and n, so no file sector is placed twice or read from beyond the
            // file.
            uint32_t w = r < d ? d : (r > n ? n : r);
            if (d < w) {
                spans.push_back({a, w - d, int32_t(fi), d});
                a += w - d;
            }
            // Taken before the declared gap is added, so the pregap covers both the gap's zeros
            // and any stored sectors from INDEX 00 on.
            uint32_t p = a;
            if (t.pregap > 0) {
                spans.push_back({a, t.pregap, -1, 0});
                a += t.pregap;
            }
            ImageTrack it;
            it.number = t.number;
            it.audio = t.audio;
            // Take a file of 1,000 sectors whose track 2 has a pregap of 150 and INDEX 01 at 600.
            // Sectors 0 to 599 fill LBA 0 to 599, the gap fills 600 to 749, and the track starts
            // at 750. With INDEX 00 at 600, INDEX 01 at 750 and no declared gap, it also starts at
            // 750, this time as 600 + 150.
            it.start_lba = t.index1 > w ? a + (t.index1 - w) : a;
            it.pregap_lba = p;
            tracks.push_back(it);
            // A postgap has to follow the track's own data, so that data is placed now, up to
            // where the next track in this file begins or the file ends.
            if (t.postgap > 0) {
                uint32_t e = n;
                for (size_t tj = ti + 1; tj < cue_tracks.size(); ++tj) {
                    if (cue_tracks[tj].file_index != fi) continue;
                    uint32_t rn = cue_tracks[tj].has_index0 ? cue_tracks[tj].index0 : cue_tracks[tj].index1;
                    e = rn < w ? w : (rn > n ? n : rn);
                    break;
                }
                if (w < e) {
                    spans.push_back({a, e - w, int32_t(fi), w});
                    a += e - w;
                }
                spans.push_back({a, t.postgap, -1, 0});
                a += t.postgap;
                // The track's sectors are already placed, so the next track continues after them;
                // without a postgap, d = w leaves them pending.
                d = e;
            } else {
                d = w;
            }
        }
        if (d < n) {
            spans.push_back({a, n - d, int32_t(fi), d});
            a += n - d;
        }
    }

    if (tracks.empty()) tracks.push_back({1, false, 0, 0});
    sector_count = a;
    bin_path = files[0]->path;
    // Must be set before the descriptor is parsed, since ReadSector refuses every read until then.
    is_open = true;
    // A disc without a readable volume descriptor still opens, with an empty volume id.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = 0;
    }
    return true;
}

// Reads n bytes where the stream was just sought to; the stream is usable
// again afterwards whether or not that worked.
static bool read_sought(std::ifstream& st, uint8_t* buf, size_t n) {
    // The seek itself may have failed. A short read also counts as failure, though part of buf may
    // then have been overwritten.
    if (!st) {
        st.clear();
        return false;
    }
    st.read(reinterpret_cast<char*>(buf), std::streamsize(n));
    bool ok = st.gcount() == std::streamsize(n);
    st.clear();
    return ok;
}

// Delivers the user data of one sector, so buf must hold kUserSectorSize bytes. Gap sectors
// succeed as zeros.
bool ImageReader::ReadSector(uint32_t lba, uint8_t* buf) {
    if (!is_open || !buf) return false;
    if (chd) return read_chd_user(*chd, lba, buf);
    const ImageSpan* sp = SpanForLBA(lba);
    if (!sp) return false;
    if (sp->file_index < 0) {
        std::memset(buf, 0, kUserSectorSize);
        return true;
    }
    BinSegment& f = *files[size_t(sp->file_index)];
    // Maps disc to file: in a span starting at LBA 750 with file_sector 600, LBA 760 is file
    // sector 610.
    uint64_t s = uint64_t(lba - sp->start_lba) + sp->file_sector;
    f.stream.clear();
    if (f.raw) {
        // Byte 15 of a raw sector, after 12 bytes of sync and 3 of address, is the mode.
        f.stream.seekg(std::streamoff(s * kRawSectorSize + 15), std::ios::beg);
        char mode = 0;
        if (!f.stream.get(mode)) {
            f.stream.clear();
            return false;
        }
        // Mode 1 user data follows the 16-byte header directly; any other mode is read from 24,
        // past the 8-byte subheader of mode 2.
        f.stream.seekg(std::streamoff(s * kRawSectorSize + (uint8_t(mode) == 1 ? 16 : 24)), std::ios::beg);
    } else {
        f.stream.seekg(std::streamoff(s * kUserSectorSize), std::ios::beg);
    }
    return read_sought(f.stream, buf, kUserSectorSize);
}

bool ImageReader::ReadRawSector(uint32_t lba, uint8_t* buf) {
    if (!is_open || !buf) return false;
    if (chd) return read_chd_raw(*chd, lba, buf);
    const ImageSpan* sp = SpanForLBA(lba);
    if (!sp) return false;
    if (sp->file_index < 0) {
        std::memset(buf, 0, kRawSectorSize);
        return true;
    }
    BinSegment& f = *files[size_t(sp->file_index)];
    // A file of 2,048-byte sectors stores no header or error correction bytes to return. Identity
    // then falls back to ReadSector.
    if (!f.raw) return false;
    uint64_t s = uint64_t(lba - sp->start_lba) + sp->file_sector;
    f.stream.clear();
    f.stream.seekg(std::streamoff(s * kRawSectorSize), std::ios::beg);
    return read_sought(f.stream, buf, kRawSectorSize);
}

// The cooked view works on both kinds of file; the other three are cut from a raw sector and fail
// where ReadRawSector does.
bool ImageReader::ReadView(uint32_t lba, int view, uint8_t* buf, size_t buf_len) {
    if (!buf || !is_open || lba >= GetSectorCount() || view < 0 || view > 3) return false;
    if (view == view_cooked) {
        if (buf_len < kUserSectorSize) return false;
        return ReadSector(lba, buf);
    }
    static const size_t need[4] = {2048, 2352, 2336, 2324};
    if (buf_len < need[view]) return false;
    uint8_t raw[kRawSectorSize];
    if (!ReadRawSector(lba, raw)) return false;
    if (view == view_raw) {
        std::memcpy(buf, raw, kRawSectorSize);
        return true;
    }
    // Gap sectors are all zeros, so their mode byte is 0 and they have no mode 2 view.
    if (raw[15] != 2) return false;
    if (view == view_mode2) {
        std::memcpy(buf, raw + 16, 2336);
        return true;
    }
    // This submode bit marks Form 2, whose sectors carry 2,324 data bytes after the subheader;
    // Form 1 sectors are refused.
    if (!(raw[18] & 0x20)) return false;
    std::memcpy(buf, raw + 24, 2324);
    return true;
}

// Answers from the first file without building a layout or touching the open image. The sheet only
// has to be readable, not usable, and raw_out is written only on success.
bool ImageReader::FirstFileIsRaw(const std::string& path_text, bool* raw_out) {
    if (!raw_out) return false;
    const fs::path path = path_from_utf8(path_text);
    fs::path file = path;
    uint32_t decl = 0;
    if (path_has_extension_ci(path, ".cue")) {
        CueSheet sheet = parse_cue_sheet(path);
        if (!sheet.opened || sheet.files.empty()) return false;
        file = sheet.files[0].path;
        if (file.empty()) return false;
        if (!declared_size(sheet.tracks, 0, &decl)) return false;
    }
    if (!PSXMorvekV4::host_is_openable_regular(file)) return false;
    std::ifstream st(file, std::ios::binary);
    if (!st.is_open()) return false;
    uint64_t size = stream_size(st);
    if (size == 0) return false;
    *raw_out = decl == 0 ? stored_file_is_raw(st, size) : decl == 2352;
    return true;
}

}  // namespace morvek_image
