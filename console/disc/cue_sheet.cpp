// Cue sheet reader: FILE, TRACK, INDEX 00/01, PREGAP and POSTGAP; every
// other line is ignored. Tolerant by design: it records what it understood
// and clears `valid` on the first bad line instead of failing.
#include "morvek_image.h"

#include "disc/disc_text_scan.h"
#include "psx_host_paths.h"
#include "psx_host_open.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace morvek_image {

// The char8_t string makes the path constructor read the bytes as UTF-8; a plain char string would
// be taken in the host's narrow encoding, which differs on Windows.
fs::path path_from_utf8(const std::string& text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) { return psx_path::utf8(path); }

// Independent of the locale, and bytes outside a to z pass through, so UTF-8 sequences stay intact
// and the length does not change.
static char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

static bool ascii_ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

static bool is_space(char c) { return disc_scan_is_space(c); }

// The extension is given with its dot: "game.CHD" matches ".chd". A name whose only dot comes
// first has no extension, and a null ext matches names without one.
bool path_has_extension_ci(const fs::path& path, const char* ext) {
    std::string name = path_to_utf8(path.filename());
    size_t dot = name.rfind('.');
    std::string e;
    if (dot != std::string::npos && dot != 0) e = name.substr(dot);
    return ascii_ieq(e, ext ? std::string(ext) : std::string());
}

// ------------------------------------------------------------ name checks

std::string cue_name_refusal(const std::string& raw) {
    // An empty result means the name is allowed. A refusal without a reason gets a general text,
    // so it cannot be mistaken for consent.
    std::string why;
    if (PSXMorvekV4::host_name_is_contained(raw, &why)) return std::string();
    return why.empty() ? std::string("is not allowed") : why;
}

// Returns an empty path for a refused name or one without a real component. Otherwise the path may
// still name nothing on disk, so callers must test that it exists.
fs::path resolve_cue_relative_file(const fs::path& cue_folder, const std::string& raw) {
    if (!cue_name_refusal(raw).empty()) return fs::path();
    std::string name = raw;
    // Sheets may use backslashes as separators; on hosts where a backslash is an ordinary
    // character, the name would otherwise stay one component.
    for (char& c : name)
        if (c == '\\') c = '/';
    // Normalise: empty and "." components fold away.
    fs::path joined = cue_folder;
    std::string last;
    size_t start = 0;
    bool any = false;
    // The bound is inclusive so that the last component is handled too; start then becomes size +
    // 1 and ends the loop. "a//./b.bin" yields a, then b.bin, and last is "b.bin".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string comp = name.substr(start, end - start);
        if (!comp.empty() && comp != ".") {
            joined /= path_from_utf8(comp);
            last = comp;
            any = true;
        }
        start = end + 1;
    }
    if (!any) return fs::path();

    std::error_code ec;
    // An exact match wins, so on a case-sensitive disk two names differing only in case stay
    // distinct.
    if (fs::exists(joined, ec) && !ec) return joined;

    // Dumps made on case-insensitive systems often disagree with the disk
    // about letter case; match the last component in its folder only.
    fs::path parent = joined.parent_path();
    ec.clear();
    if (fs::is_directory(parent, ec) && !ec) {
        fs::directory_iterator it(parent, ec), endit;
        // The error-code form of increment ends the loop on a read error instead of throwing. The
        // path returned carries the spelling found on disk.
        for (; !ec && it != endit; it.increment(ec)) {
            std::string fname = path_to_utf8(it->path().filename());
            if (ascii_ieq(fname, last)) return it->path();
        }
    }
    return joined;
}

// A second has 75 frames: 01:02:03 gives (60 + 2) * 75 + 3 = 4653. Minutes have no limit of their
// own, so the total is formed in 64 bits and refused if it exceeds 32. On failure *out is not
// written.
static bool time_to_frames(int m, int s, int f, uint32_t* out) {
    if (m < 0 || s < 0 || s > 59 || f < 0 || f > 74) return false;
    uint64_t total = (uint64_t(m) * 60 + uint64_t(s)) * 75 + uint64_t(f);
    if (total > 0xFFFFFFFFull) return false;
    *out = uint32_t(total);
    return true;
}

// Far above any sheet (99 tracks with CD-TEXT take a few KiB); a larger
// file is no sheet, and is not read into memory as one long line.
constexpr uint64_t kMaxCueSheetBytes = 1u << 20;

// The result has three states: not opened, opened but not valid, and valid. Even a valid sheet may
// name files that are missing, which usable() checks.
CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    // Some systems open a folder as an empty stream; it is no sheet.
    std::error_code dir_ec;
    if (fs::is_directory(cue_path, dir_ec)) return sheet;
    std::string text;
    static constexpr PSXMorvekV4::HostFileKind kCueSheet{"a cue sheet", kMaxCueSheetBytes};
    if (!PSXMorvekV4::host_read_bounded(cue_path, kCueSheet, &text, &sheet.why)) {
        // With no reason given by the read, errno is the remaining source, and it must be taken
        // before another call can change it.
        if (sheet.why.empty()) sheet.why = std::strerror(errno);
        return sheet;
    }
    std::istringstream in(text);
    sheet.opened = true;
    const fs::path folder = cue_path.parent_path();

    // pending_track is a TRACK still waiting for its INDEX 01; last_track is the one just
    // recorded, which a POSTGAP may extend. -1 means none.
    int pending_track = -1;
    int last_track = -1;
    uint32_t pregap = 0, index0 = 0;
    bool has_index0 = false;
    bool audio = false;
    uint32_t sector_size = 0;

    std::string line;
    bool first_line = true;
    size_t line_no = 0;
    // The first fault's text is kept, later ones do not replace it, and parsing goes on so the
    // remaining files and tracks are still recorded.
    const auto invalid = [&](const std::string& what) {
        if (sheet.valid) sheet.why = "line " + std::to_string(line_no) + ": " + what;
        sheet.valid = false;
    };
    while (std::getline(in, line)) {
        ++line_no;
        // getline cuts at the line feed, so a CRLF sheet leaves the carriage return behind.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Sheets saved by Windows editors often begin with a UTF-8 byte order mark.
        if (first_line && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first_line = false;
        // Keywords are matched in this upper-case copy, while file names are cut from the
        // untouched line. Both have the same length, so an offset found in one holds in the other.
        std::string up = line;
        for (char& c : up) c = ascii_upper(c);
        size_t k = 0;
        while (k < up.size() && is_space(up[k])) ++k;
        size_t ke = k;
        while (ke < up.size() && !is_space(up[ke])) ++ke;
        std::string keyword = up.substr(k, ke - k);

        if (keyword == "FILE") {
            size_t p = up.find("FILE") + 4;
            std::string name, type;
            bool ok = true;
            // A quoted name may contain spaces; an unquoted one ends at the first. A missing
            // closing quote or an empty pair counts as no name.
            size_t q = line.find('"', p);
            size_t after = 0;
            if (q != std::string::npos) {
                size_t q2 = line.find('"', q + 1);
                if (q2 == std::string::npos || q2 == q + 1) {
                    ok = false;
                } else {
                    name = line.substr(q + 1, q2 - q - 1);
                    after = q2 + 1;
                }
            } else {
                size_t a = p;
                while (a < line.size() && is_space(line[a])) ++a;
                size_t b = a;
                while (b < line.size() && !is_space(line[b])) ++b;
                if (a == b) ok = false;
                else {
                    name = line.substr(a, b - a);
                    after = b;
                }
            }
            if (ok) {
                size_t a = after;
                while (a < line.size() && is_space(line[a])) ++a;
                size_t b = a;
                while (b < line.size() && !is_space(line[b])) ++b;
                type = line.substr(a, b - a);
                CueFile f;
                f.name = name;
                // A refused name is never resolved or looked up on disk; its entry stays in the
                // list with an empty path, so has_refused_file can report it.
                f.refused = !cue_name_refusal(name).empty();
                if (!f.refused) f.path = resolve_cue_relative_file(folder, name);
                f.binary = ascii_ieq(type, "BINARY");
                std::error_code ec;
                const bool exists = !f.refused && !f.path.empty() && fs::exists(f.path, ec) && !ec;
                // A folder of that name exists but cannot serve as track data, so it is flagged
                // apart and does not count as present.
                f.folder = exists && fs::is_directory(f.path, ec) && !ec;
                f.present = exists && !f.folder;
                sheet.files.push_back(std::move(f));
            } else {
                invalid("FILE without a name");
            }
            // A TRACK belongs to the FILE line above it, so a waiting number, its gap and its
            // INDEX 00 are dropped here, even when the FILE line was bad.
            pending_track = -1;
            last_track = -1;
            pregap = 0;
            index0 = 0;
            has_index0 = false;
            continue;
        }

        int v[4] = {0, 0, 0, 0};
        std::string mode;
        const char* s = up.c_str();
        if (disc_scan_text(s, " TRACK %d %31s", v, &mode) == 2) {
            pending_track = v[0];
            // The number is stored even when out of range: zero or less makes later INDEX lines
            // ignored, while 100 or more is still recorded in a sheet already marked invalid.
            if (v[0] < 1 || v[0] > 99) invalid("track number " + std::to_string(v[0]) + " is outside 1..99");
            if (mode.find("AUDIO") != std::string::npos) {
                audio = true;
                sector_size = 2352;
            } else {
                audio = false;
                // Zero means the sheet stated no size this reader accepts.
                sector_size = 0;
                // The number after the slash is read as a decimal, so
                // MODE1/02048 states 2,048 like MODE1/2048.
                size_t slash = mode.find('/');
                if (slash != std::string::npos) {
                    uint32_t num = 0;
                    size_t k = slash + 1, digits = 0;
                    while (k < mode.size() && mode[k] >= '0' && mode[k] <= '9') {
                        // Growth stops at 100000, so a long run of digits cannot wrap round to an
                        // accepted size; num never exceeds 999999.
                        if (num < 100000) num = num * 10 + uint32_t(mode[k] - '0');
                        ++k;
                        ++digits;
                    }
                    if (digits > 0 && (num == 2048 || num == 2336 || num == 2352)) sector_size = num;
                }
            }
            // From here until the new track's INDEX 01, a POSTGAP line has no track to apply to
            // and is ignored.
            last_track = -1;
            pregap = 0;
            index0 = 0;
            has_index0 = false;
        } else if (disc_scan_text(s, " PREGAP %d:%d:%d", v, nullptr) == 3) {
            uint32_t t;
            // The gap is held for the waiting track, so PREGAP takes effect only between TRACK and
            // INDEX 01.
            if (!time_to_frames(v[0], v[1], v[2], &t)) invalid("a time out of range");
            else if (pending_track > 0) pregap = t;
        } else if (disc_scan_text(s, " POSTGAP %d:%d:%d", v, nullptr) == 3) {
            uint32_t t;
            // POSTGAP works the other way round: it follows INDEX 01 and changes the track already
            // recorded.
            if (!time_to_frames(v[0], v[1], v[2], &t)) invalid("a time out of range");
            else if (last_track >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == last_track)
                sheet.tracks.back().postgap = t;
        } else if (disc_scan_text(s, " INDEX %d %d:%d:%d", v, nullptr) == 4) {
            // INDEX 01 clears pending_track, so INDEX 02 and higher end here, as does an INDEX
            // without a TRACK or FILE. Their times are not checked.
            if (pending_track <= 0 || sheet.files.empty()) continue;
            uint32_t t;
            if (!time_to_frames(v[1], v[2], v[3], &t)) {
                invalid("a time out of range");
                continue;
            }
            if (v[0] == 0) {
                index0 = t;
                has_index0 = true;
            } else if (v[0] == 1) {
                // A track enters the list at its INDEX 01 and takes the values gathered since
                // TRACK; one without an INDEX 01 leaves no entry. Its times count within the
                // latest FILE.
                CueTrack tr;
                tr.number = pending_track;
                tr.audio = audio;
                tr.file_index = sheet.files.size() - 1;
                tr.index1 = t;
                tr.index0 = index0;
                tr.has_index0 = has_index0;
                tr.pregap = pregap;
                tr.postgap = 0;
                tr.sector_size = sector_size;
                sheet.tracks.push_back(tr);
                last_track = pending_track;
                pending_track = -1;
            }
        }
    }
    // A disc holds at most 99 tracks.
    if (sheet.tracks.size() > 99) {
        // The numbers are not checked for repeats, so the count can pass 99 although each lies in
        // 1..99. An earlier reason is kept.
        if (sheet.valid) sheet.why = std::to_string(sheet.tracks.size()) + " tracks, more than a disc holds (99)";
        sheet.valid = false;
    }
    return sheet;
}

// The test covers each listed file, including one that no track refers to, so a single missing or
// non-BINARY file makes the sheet unusable.
bool CueSheet::usable() const {
    if (!opened || !valid || files.empty() || tracks.empty()) return false;
    for (const CueFile& f : files)
        if (!f.binary || !f.present || f.refused) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFile& f : files)
        if (!f.binary) return true;
    return false;
}

bool CueSheet::has_refused_file() const {
    for (const CueFile& f : files)
        if (f.refused) return true;
    return false;
}

// Picks the file of the first data track. Zero is also the answer for a sheet with audio alone or
// no files, so it does not prove that files has an entry.
size_t CueSheet::data_file_index() const {
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

}  // namespace morvek_image
