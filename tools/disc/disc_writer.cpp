/*
 * Lays out named files as an ISO9660 volume in memory, wraps its sectors as raw CD sectors and
 * saves them with a cue sheet. build_iso fixes the position of all directories and files before it
 * writes records, because records, path tables and volume descriptor carry those positions. Its
 * IsoImage goes to write_disc_set, which encodes the Mode 2 data track and adds an audio track
 * when given PCM. The DiscSet of paths filled in there feeds write_raw_2448_dump, which reads the
 * saved files back and adds subchannel bytes. Functions that can fail return false and put a
 * reason in error unless that pointer is null.
 */
#include "disc_writer.h"

#include "morvek_cd_sector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace disc_fixture {
namespace {

// Stores v twice, little-endian then big-endian, as ISO9660 wants for its 32-bit fields: 20
// becomes 14 00 00 00 00 00 00 14. Takes 8 bytes at p.
void put733(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}
// The 16-bit counterpart, 4 bytes at p: 2048 (0x0800) becomes 00 08 08 00.
void put723(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Text fields are filled with spaces, not zeros. A string longer than n is cut, and no terminator
// is written.
void put_padded(uint8_t* p, size_t n, const std::string& s) {
    std::memset(p, ' ', n);
    std::memcpy(p, s.data(), std::min(n, s.size()));
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The 30-character limit keeps a record length well inside its one-byte field: with ";1" a file
// name has at most 32 characters, so its record takes 33 + 32 + 1 = 66 bytes. Lower case is
// refused, so names must go through upper first.
bool valid_name(const std::string& n) {
    if (n.empty() || n.size() > 30) return false;
    for (char c : n)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
    return true;
}

// files[k] and names[k] describe the same file and must grow together. lba and size stay 0 until
// the layout pass of build_iso; size is then a whole number of sectors in bytes.
struct Dir {
    std::string name;  // empty for the root
    std::vector<size_t> files;  // indexes into the input
    std::vector<std::string> names;  // identifiers (with ;1)
    uint32_t lba = 0, size = 0;
};

// 33 fixed bytes plus the identifier, padded to an even total: a 1-byte identifier gives 34, an
// 8-byte one 42.
size_t record_len(size_t name_len) { return 33 + name_len + ((name_len & 1) ? 0 : 1); }

// Adds up record lengths under the rule that a record may not cross a sector boundary. With 61
// records of 34 bytes, 60 of them end at 2040, the last moves to 2048 and ends at 2082, and the
// result is 4096.
uint32_t dir_extent_size(const std::vector<size_t>& lens) {
    uint32_t off = 0;
    for (size_t l : lens) {
        if ((off % 2048) + l > 2048) off = (off / 2048 + 1) * 2048;
        off += uint32_t(l);
    }
    return ((off + 2047) / 2048) * 2048;
}

// Fills one directory record at p, clearing its full padded length first so that the fields not
// set here and the pad byte are zero. The caller must have room for record_len(id.size()) bytes.
void write_record(uint8_t* p, const std::string& id, uint32_t lba, uint32_t size, bool dir) {
    size_t n = id.size();
    size_t L = record_len(n);
    std::memset(p, 0, L);
    p[0] = uint8_t(L);
    put733(p + 2, lba);
    put733(p + 10, size);
    // The year is stored as an offset from 1900. A fixed date keeps the output the same from run
    // to run.
    p[18] = 126;  // 2026
    p[19] = 1;
    p[20] = 1;
    p[25] = dir ? 0x02 : 0x00;
    put723(p + 28, 1);
    p[32] = uint8_t(n);
    std::memcpy(p + 33, id.data(), n);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool write_file(const fs::path& p, const uint8_t* data, size_t len, std::string* error) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    if (!o) {
        if (error) *error = "cannot create " + p.string();
        return false;
    }
    o.write(reinterpret_cast<const char*>(data), std::streamsize(len));
    if (!o) {
        if (error) *error = "cannot write " + p.string();
        return false;
    }
    return true;
}

}  // namespace

uint32_t edc_compute(const uint8_t* data, size_t len) { return morvek_image::cd_edc_compute(data, len); }

void ecc_generate(uint8_t* sector) { morvek_image::cd_ecc_generate(sector); }

void encode_mode1(uint32_t lba, const uint8_t* user, uint8_t* s) { morvek_image::cd_encode_mode1(lba, user, s); }

// Builds a 2,352-byte sector: sync and header in bytes 0-15, the subheader twice in 16-23, 2,048
// user bytes from 24, the EDC at 2072 and parity after it.
void encode_mode2_form1(uint32_t lba, const uint8_t sub[4], const uint8_t* user, uint8_t* s) {
    std::memset(s, 0, 2352);
    morvek_image::cd_put_sector_header(s, lba, 2);
    std::memcpy(s + 16, sub, 4);
    std::memcpy(s + 20, sub, 4);
    std::memcpy(s + 24, user, 2048);
    // Covers both subheader copies and the user data, 8 + 2048 = 2056 bytes. It has to be stored
    // before the parity is generated, since the parity covers the EDC as well.
    put_le32(s + 2072, edc_compute(s + 16, 2056));
    morvek_image::cd_ecc_generate_for_mode(s);
}

// Form 2 trades the parity for space: 2,324 user bytes run from 24 to 2347, and the EDC over 8 +
// 2324 = 2332 bytes fills the last four.
void encode_mode2_form2(uint32_t lba, const uint8_t sub[4], const uint8_t* user, uint8_t* s) {
    std::memset(s, 0, 2352);
    morvek_image::cd_put_sector_header(s, lba, 2);
    // Bit 0x20 of the submode marks Form 2. It is forced on in a copy, so a caller's 0x08 goes out
    // as 0x28 and its own array is untouched.
    uint8_t sh[4] = {sub[0], sub[1], uint8_t(sub[2] | 0x20), sub[3]};
    std::memcpy(s + 16, sh, 4);
    std::memcpy(s + 20, sh, 4);
    std::memcpy(s + 24, user, 2324);
    put_le32(s + 2348, edc_compute(s + 16, 2332));
}

// Works in passes: sort the files into folders, assign sectors, then write directories, file data,
// path tables and descriptors. The output is reset at the start, so a rejected name leaves it
// empty.
bool build_iso(const std::string& volume_id, const std::vector<FileSpec>& files, IsoImage* out, std::string* error) {
    *out = IsoImage();
    // Entry 0 is the root. It is not in by_name, which maps a folder name to its index in dirs;
    // folders are numbered in the order their first file appears.
    std::vector<Dir> dirs(1);
    std::map<std::string, size_t> by_name;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string p = upper(files[i].path);
        std::replace(p.begin(), p.end(), '\\', '/');
        size_t sep = p.find('/');
        std::string dname, fname = p;
        if (sep != std::string::npos) {
            dname = p.substr(0, sep);
            fname = p.substr(sep + 1);
            // A leading slash is refused here too, because it gives an empty folder name. Both
            // separators are accepted, as backslashes were turned into slashes above.
            if (fname.find('/') != std::string::npos || !valid_name(dname)) {
                if (error) *error = "unsupported path " + files[i].path + " (one folder level, A-Z 0-9 _ .)";
                return false;
            }
        }
        if (!valid_name(fname)) {
            if (error) *error = "unsupported file name " + files[i].path;
            return false;
        }
        size_t di = 0;
        if (!dname.empty()) {
            auto it = by_name.find(dname);
            if (it == by_name.end()) {
                dirs.push_back(Dir{dname, {}, {}, 0, 0});
                di = dirs.size() - 1;
                by_name[dname] = di;
            } else {
                di = it->second;
            }
        }
        dirs[di].files.push_back(i);
        dirs[di].names.push_back(fname + ";1");
    }

    // Sector plan: 0-15 system area, 16 PVD, 17 terminator, 18/19 path
    // tables, then directories, then file data.
    uint32_t next = 20;
    for (size_t d = 0; d < dirs.size(); ++d) {
        // The two 34-byte lengths are the entries for the directory itself and its parent. The
        // order of lens must match the order of the add calls below, because the gaps at sector
        // ends depend on it; a mismatch could make the records outgrow the space reserved.
        std::vector<size_t> lens = {34, 34};
        if (d == 0)
            for (size_t k = 1; k < dirs.size(); ++k) lens.push_back(record_len(dirs[k].name.size()));
        for (const std::string& n : dirs[d].names) lens.push_back(record_len(n.size()));
        dirs[d].size = dir_extent_size(lens);
        dirs[d].lba = next;
        next += dirs[d].size / 2048;
    }
    std::vector<uint32_t> file_lba(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        file_lba[i] = next;
        // Rounds up to whole sectors: 2048 bytes take one, 2049 take two. An empty file takes
        // none, so its LBA is also that of whatever follows it.
        next += uint32_t((files[i].data.size() + 2047) / 2048);
        if (files[i].data.empty()) next += 0;
    }
    const uint32_t total = next;
    // Sized once here, so pointers obtained from sector() stay valid for the rest of the function.
    // Unwritten bytes, including the tail of a file's last sector, read as zero.
    out->sectors.assign(size_t(total) * 2048, 0);
    // 0x08 is the XA data bit. The last sector of a directory or non-empty file is later raised to
    // 0x89, which adds the end-of-record and end-of-file bits.
    out->submodes.assign(total, 0x08);
    out->root_lba = dirs[0].lba;
    out->root_size = dirs[0].size;

    // Directories.
    for (size_t d = 0; d < dirs.size(); ++d) {
        uint8_t* base = out->sector(dirs[d].lba);
        uint32_t off = 0;
        auto add = [&](const std::string& id, uint32_t lba, uint32_t size, bool isdir) {
            size_t L = record_len(id.size());
            // The same boundary rule as in dir_extent_size. The skipped bytes stay zero, which
            // tells a reader to go on at the next sector.
            if ((off % 2048) + L > 2048) off = (off / 2048 + 1) * 2048;
            write_record(base + off, id, lba, size, isdir);
            off += uint32_t(L);
        };
        // ISO9660 names the directory itself with a single 0 byte and its parent with a single 1
        // byte. The length is given explicitly because a plain "\0" literal would make an empty
        // string. The parent is the root in all cases, even for the root.
        add(std::string(1, '\0'), dirs[d].lba, dirs[d].size, true);
        add(std::string(1, '\1'), dirs[0].lba, dirs[0].size, true);
        if (d == 0)
            for (size_t k = 1; k < dirs.size(); ++k) add(dirs[k].name, dirs[k].lba, dirs[k].size, true);
        for (size_t k = 0; k < dirs[d].files.size(); ++k) {
            size_t fi = dirs[d].files[k];
            add(dirs[d].names[k], file_lba[fi], uint32_t(files[fi].data.size()), false);
        }
        out->submodes[dirs[d].lba + dirs[d].size / 2048 - 1] = 0x89;
        out->placed.push_back({d == 0 ? std::string() : dirs[d].name, dirs[d].lba, dirs[d].size, true});
    }
    // Files.
    for (size_t i = 0; i < files.size(); ++i) {
        // An empty file owns no sector. Without this check the submode index would be file_lba[i]
        // - 1, and the sector before it would be marked as an end of file.
        if (!files[i].data.empty()) {
            std::memcpy(out->sector(file_lba[i]), files[i].data.data(), files[i].data.size());
            out->submodes[file_lba[i] + (files[i].data.size() + 2047) / 2048 - 1] = 0x89;
        }
        out->placed.push_back({files[i].path, file_lba[i], uint32_t(files[i].data.size()), false});
    }

    // Path tables (root and the folders below it).
    uint32_t pt_size = 0;
    for (size_t d = 0; d < dirs.size(); ++d) {
        size_t n = d == 0 ? 1 : dirs[d].name.size();
        // An entry is 8 bytes plus the identifier, padded to even: 10 for the root and 12 for a
        // four-letter folder.
        pt_size += uint32_t(8 + n + (n & 1));
    }
    {
        // Sector 18 holds the table with little-endian numbers, sector 19 the same entries in
        // big-endian form, so both advance by the same offset.
        uint8_t* l = out->sector(18);
        uint8_t* m = out->sector(19);
        uint32_t off = 0;
        for (size_t d = 0; d < dirs.size(); ++d) {
            std::string id = d == 0 ? std::string(1, '\0') : dirs[d].name;
            size_t n = id.size();
            l[off] = m[off] = uint8_t(n);
            put_le32(l + off + 2, dirs[d].lba);
            for (int k = 0; k < 4; ++k) m[off + 2 + k] = uint8_t(dirs[d].lba >> (24 - 8 * k));
            // Parent directory number 1, the root, as a 16-bit value: the low byte comes first in
            // one table and last in the other.
            l[off + 6] = 1;
            m[off + 7] = 1;
            std::memcpy(l + off + 8, id.data(), n);
            std::memcpy(m + off + 8, id.data(), n);
            off += uint32_t(8 + n + (n & 1));
        }
    }

    // Primary volume descriptor and terminator.
    uint8_t* pvd = out->sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    put_padded(pvd + 8, 32, "PLAYSTATION");
    put_padded(pvd + 40, 32, upper(volume_id));
    // Volume size in sectors, descriptors and system area included.
    put733(pvd + 80, total);
    put723(pvd + 120, 1);
    put723(pvd + 124, 1);
    put723(pvd + 128, 2048);
    put733(pvd + 132, pt_size);
    // Locations of the two path tables, each in its table's own byte order. They must agree with
    // the sectors written above.
    put_le32(pvd + 140, 18);
    for (int k = 0; k < 4; ++k) pvd[148 + k] = uint8_t(19u >> (24 - 8 * k));
    // The root's record is embedded here. Its 34 bytes fill 156-189, right up to the next text
    // field.
    write_record(pvd + 156, std::string(1, '\0'), dirs[0].lba, dirs[0].size, true);
    put_padded(pvd + 190, 128, "");
    put_padded(pvd + 318, 128, "");
    put_padded(pvd + 446, 128, "");
    put_padded(pvd + 574, 128, "");
    put_padded(pvd + 702, 37, "");
    put_padded(pvd + 739, 37, "");
    put_padded(pvd + 776, 37, "");
    // Four 17-byte dates, at 813, 830, 847 and 864. Sixteen '0' digits and a zero offset byte mean
    // that no date is given.
    for (int k = 0; k < 4; ++k) {
        std::memset(pvd + 813 + 17 * k, '0', 16);
        pvd[813 + 17 * k + 16] = 0;
    }
    pvd[881] = 1;
    // The CD-XA signature, at its fixed place in the descriptor's application area.
    std::memcpy(pvd + 1024, "CD-XA001", 8);
    uint8_t* term = out->sector(17);
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;
    out->submodes[17] = 0x89;
    return true;
}

// Needs one submode per sector, as build_iso leaves them. The index in the image is used as the
// LBA, so the volume has to start at sector 0.
std::vector<uint8_t> iso_to_raw_mode2(const IsoImage& iso) {
    const uint32_t n = iso.sector_count();
    std::vector<uint8_t> raw(size_t(n) * 2352);
    for (uint32_t lba = 0; lba < n; ++lba) {
        uint8_t sub[4] = {0, 0, iso.submodes[lba], 0};
        encode_mode2_form1(lba, sub, iso.sectors.data() + size_t(lba) * 2048, raw.data() + size_t(lba) * 2352);
    }
    return raw;
}

std::vector<uint8_t> make_tone_pcm(uint32_t sectors, double hz) {
    // A sector holds 2352 / 4 = 588 stereo frames, and 75 sectors a second give 44,100 frames.
    const uint32_t frames = sectors * 588;
    std::vector<uint8_t> pcm(size_t(frames) * 4);
    const double two_pi = 6.283185307179586;
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t l = int16_t(std::lround(12000.0 * std::sin(two_pi * hz * i / 44100.0)));
        int16_t r = int16_t(std::lround(9000.0 * std::sin(two_pi * 2 * hz * i / 44100.0)));
        // Samples are little-endian, left before right, whatever the byte order of the host.
        pcm[i * 4 + 0] = uint8_t(l);
        pcm[i * 4 + 1] = uint8_t(uint16_t(l) >> 8);
        pcm[i * 4 + 2] = uint8_t(r);
        pcm[i * 4 + 3] = uint8_t(uint16_t(r) >> 8);
    }
    return pcm;
}

// The first 2,048 bytes are the header and the body follows, so the text size is 2048. The file is
// loaded at the load address and entered at its first instruction.
std::vector<uint8_t> make_demo_exe(uint32_t load) {
    std::vector<uint8_t> exe(4096, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    put_le32(exe.data() + 0x10, load);  // initial pc
    put_le32(exe.data() + 0x18, load);  // text address
    put_le32(exe.data() + 0x1C, 2048);  // text size
    put_le32(exe.data() + 0x30, 0x801FFFF0u);  // stack base
    const char* marker = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(exe.data() + 0x4C, marker, std::strlen(marker));
    // Body: "j self; nop".
    put_le32(exe.data() + 2048, 0x08000000u | ((load >> 2) & 0x03FFFFFFu));
    // The instruction after a jump still runs, so this slot must hold a harmless one; zero is a
    // nop.
    put_le32(exe.data() + 2052, 0);
    return exe;
}

// The ";1" matches the suffix build_iso puts on file names, and the stack value is the one in the
// header from make_demo_exe.
std::string make_system_cnf(const std::string& exe_name) {
    return "BOOT = cdrom:\\" + exe_name + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
}

// Paths are gathered in a local set and copied to out after the last write succeeds. On failure
// out is unchanged, but files already written stay on disk.
bool write_disc_set(const std::string& dir, const std::string& base, const IsoImage& iso,
                    const std::vector<uint8_t>& audio_pcm, DiscSet* out, std::string* error, uint32_t postgap_sectors) {
    fs::path d(dir);
    DiscSet set;
    set.iso_path = (d / (base + ".iso")).string();
    set.data_bin_path = (d / (base + ".bin")).string();
    set.cue_path = (d / (base + ".cue")).string();
    if (!write_file(set.iso_path, iso.sectors.data(), iso.sectors.size(), error)) return false;
    std::vector<uint8_t> raw = iso_to_raw_mode2(iso);
    if (!write_file(set.data_bin_path, raw.data(), raw.size(), error)) return false;
    std::string cue = "FILE \"" + base + ".bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    if (postgap_sectors) {
        char gap[48];
        // Splits a sector count into minutes, seconds and frames at 75 frames a second: 4726 gives
        // 01:03:01.
        std::snprintf(gap, sizeof gap, "    POSTGAP %02u:%02u:%02u\r\n", postgap_sectors / 4500,
                      postgap_sectors / 75 % 60, postgap_sectors % 75);
        cue += gap;
    }
    if (!audio_pcm.empty()) {
        const std::string audio_name = base + " (Track 2).bin";
        set.audio_bin_path = (d / audio_name).string();
        // 150 sectors are two seconds, so this length and the INDEX 01 time of 00:02:00 below have
        // to change together.
        std::vector<uint8_t> track(150 * 2352, 0);  // stored INDEX 00 region
        track.insert(track.end(), audio_pcm.begin(), audio_pcm.end());
        // Pads the last sector with silence, as a track must be a whole number of 2,352-byte
        // sectors.
        track.resize(((track.size() + 2351) / 2352) * 2352, 0);
        if (!write_file(set.audio_bin_path, track.data(), track.size(), error)) return false;
        cue += "FILE \"" + audio_name +
               "\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
    }
    if (!write_file(set.cue_path, reinterpret_cast<const uint8_t*>(cue.data()), cue.size(), error)) return false;
    if (out) *out = set;
    return true;
}

namespace {

// One decimal digit per nibble, so 59 becomes 0x59. Holds for 0 to 99.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); }

// Q channel mode 1 (position) of one sector, its 96 bits spread over bit 6
// of the 96 subchannel bytes; P (bit 7) is set in the pause before INDEX 01.
void put_subchannel(uint8_t* out96, uint8_t control, uint32_t track, uint32_t index, uint32_t relative,
                    uint32_t absolute) {
    // Control bits and mode 1 share the first byte; then come track, index, the time within the
    // track, a zero byte and the absolute time. The last two bytes await the CRC.
    uint8_t q[12] = {uint8_t(control << 4 | 1), bcd(track),         bcd(index), bcd(relative / 4500),
                     bcd(relative / 75 % 60),   bcd(relative % 75), 0,          bcd(absolute / 4500),
                     bcd(absolute / 75 % 60),   bcd(absolute % 75), 0,          0};
    uint16_t crc = 0;  // CRC-16/CCITT over the first ten bytes, stored inverted
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i] << 8);
        for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    crc = uint16_t(~crc);
    q[10] = uint8_t(crc >> 8), q[11] = uint8_t(crc);
    // Bits go out highest first: output byte i carries bit 7 - i % 8 of q[i / 8]. The R-W bits
    // stay zero.
    for (int i = 0; i < 96; ++i) out96[i] = uint8_t((index == 0 ? 0x80 : 0) | ((q[i / 8] >> (7 - i % 8)) & 1) << 6);
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

bool write_raw_2448_dump(const DiscSet& set, const std::string& path, uint32_t* sectors, std::string* error) {
    std::vector<uint8_t> data, audio, out;
    if (!read_whole(set.data_bin_path, &data, error)) return false;
    if (!set.audio_bin_path.empty() && !read_whole(set.audio_bin_path, &audio, error)) return false;
    // Whole sectors are counted; a trailing partial one would be dropped.
    const uint32_t data_sectors = uint32_t(data.size() / 2352), audio_sectors = uint32_t(audio.size() / 2352);
    out.resize(size_t(data_sectors + audio_sectors) * 2448);
    for (uint32_t i = 0; i < data_sectors + audio_sectors; ++i) {
        const bool in_data = i < data_sectors;
        const uint8_t* from = in_data ? data.data() + size_t(i) * 2352 : audio.data() + size_t(i - data_sectors) * 2352;
        uint8_t* to = out.data() + size_t(i) * 2448;
        std::memcpy(to, from, 2352);
        // The audio file stores its 150-sector pause (INDEX 00) before INDEX 01.
        const uint32_t in_track = in_data ? i : i - data_sectors;
        const uint32_t index = in_data || in_track >= 150 ? 1 : 0;
        // The time within the track counts down through the pause: its first sector gives 150, its
        // last 1, and INDEX 01 starts at 0.
        const uint32_t relative = in_data ? i : index ? in_track - 150 : 150 - in_track;
        // Control 4 marks a data track, 0 plain audio. The absolute time is 150 ahead of the LBA
        // because LBA 0 lies at 00:02:00.
        put_subchannel(to + 2352, in_data ? 4 : 0, in_data ? 1 : 2, index, relative, i + 150);
    }
    if (sectors) *sectors = data_sectors + audio_sectors;
    return write_file(path, out.data(), out.size(), error);
}

// Appends to files, keeping what the caller already has there. Names are not checked here;
// build_iso does that. A subfolder without regular files adds nothing, so it will not appear in
// the image.
bool load_folder(const std::string& folder, std::vector<FileSpec>* files, std::string* error) {
    std::error_code ec;
    fs::path root(folder);
    if (!fs::is_directory(root, ec)) {
        if (error) *error = folder + " is not a folder";
        return false;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Directory listing order is unspecified. Sorting makes the sector layout repeatable for the
    // same folder.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        if (fs::is_regular_file(p, ec)) {
            std::ifstream in(p, std::ios::binary);
            FileSpec f;
            f.path = p.filename().string();
            f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            files->push_back(std::move(f));
        } else if (fs::is_directory(p, ec)) {
            std::vector<fs::path> sub;
            for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) sub.push_back(it->path());
            std::sort(sub.begin(), sub.end());
            for (const fs::path& q : sub) {
                if (fs::is_directory(q, ec)) {
                    // The image holds one folder level; never drop files silently.
                    if (error)
                        *error = "unsupported folder " + p.filename().string() + "/" + q.filename().string() +
                                 " (one folder level only)";
                    return false;
                }
                // Skips entries that are neither folders nor regular files, such as sockets.
                if (!fs::is_regular_file(q, ec)) continue;
                std::ifstream in(q, std::ios::binary);
                FileSpec f;
                f.path = p.filename().string() + "/" + q.filename().string();
                f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                files->push_back(std::move(f));
            }
        }
    }
    return true;
}

}  // namespace disc_fixture
