// identify_disc: what start-up, the launcher and netplay need to know of a
// chosen disc image before the console runs. Read-only and stateless; each
// call opens its own readers and files.
#include "psx_disc_identity.h"

#include "disc/disc_names.h"
#include "morvek_image.h"
#include "psx_disc_path.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace PSXMorvekV4 {

using morvek_image::ImageReader;

namespace {

// Both limits cover 16 MiB: the raw scan counts bytes of the file, the CHD scan 8192 sectors of
// 2048 user bytes.
constexpr size_t kRawScanBytes = 16u * 1024 * 1024;
constexpr uint32_t kChdScanSectors = 8192;

// The first four letters decide: "slus-01234" gives NTSC-U. An unknown prefix or a shorter text
// gives an empty string, which scan_boot_serial also uses to test for a known prefix.
std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return std::string();
    const std::string p = disc_upper(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return std::string();
}

// The first "cdrom:" token anywhere in the bytes that reduces to a serial.
std::string scan_boot_serial(const uint8_t* b, size_t n) {
    if (n <= 6) return std::string();
    static const char kKey[] = "CDROM:";
    for (size_t i = 0; i + 6 <= n; ++i) {
        bool hit = true;
        for (size_t k = 0; k < 6 && hit; ++k) hit = disc_ascii_upper(char(b[i + k])) == kKey[k];
        // A key that ends exactly at the end of the data has no name after it.
        if (!hit || i + 6 >= n) continue;
        size_t p = i + 6;
        while (p < n && (b[p] == '\\' || b[p] == '/')) ++p;
        std::string token;
        // The name ends at white space, a zero byte or the semicolon before the version:
        // "cdrom:\SLUS_012.34;1" gives "SLUS_012.34". The length cap keeps binary data from
        // growing the token.
        while (p < n && token.size() < 33) {
            const char c = char(b[p]);
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back(c);
            ++p;
        }
        // The boot file may lie in a folder, and the serial is in the last component.
        const size_t slash = token.find_last_of("/\\");
        if (slash != std::string::npos) token = token.substr(slash + 1);
        std::string k;
        for (char c : token)
            if (disc_is_letter(c) || disc_is_digit(c)) k.push_back(disc_ascii_upper(c));
        // Drops one extra letter after a known prefix: "SLUSP01234" becomes "SLUS01234". The
        // prefix test keeps other ten-character names unchanged.
        if (k.size() == 10 && disc_is_letter(k[4]) && !region_from_serial(k).empty()) k.erase(4, 1);
        std::string serial;
        // A token that yields no serial does not end the search; the next "cdrom:" in the data is
        // tried.
        if (disc_catalogue_form(k, &serial)) return serial;
    }
    return std::string();
}

// An empty text counts as absent, whereas std::search would report it as found at the start.
bool contains(const uint8_t* b, size_t n, const std::string& s) {
    if (s.empty() || s.size() > n) return false;
    const auto* end = b + n;
    return std::search(b, end, s.begin(), s.end()) != end;
}

// Accepts the expected serial in its catalogue form, in its boot file form, or as the serial
// already read from the disc. The byte search is case-sensitive, so the last test covers a boot
// name in lower case.
bool serial_found(const uint8_t* b, size_t n, const std::string& expected, const std::string& serial) {
    const std::string e = disc_upper(expected);
    std::string f;
    // "SLUS-01234" becomes "SLUS_012.34", the way the boot file spells it.
    if (e.size() == 10 && e[4] == '-') f = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    if (contains(b, n, e)) return true;
    if (!f.empty() && contains(b, n, f)) return true;
    return !serial.empty() && serial == e;
}

// ISO 9660 keeps the volume name at byte 40 of the descriptor, 32 bytes padded with spaces, so pvd
// must hold at least 72 bytes.
std::string volume_id_of(const uint8_t* pvd) {
    std::string v(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// The format must use %lld, because both values are passed as long long. Text beyond 159
// characters is cut.
std::string format_message(const char* fmt, long long a, long long b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

void chd_scan(DiscIdentity& id, const std::string& mount, const std::string& expected_serial, uint32_t expected_crc,
              bool check_crc, bool compute_crc) {
    ImageReader r;
    if (!r.Open(mount)) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    uint8_t pvd[2048];
    // ISO 9660 puts the primary volume descriptor in sector 16. Without it the scan stops before
    // any CRC, and the region rests on the expected serial alone.
    if (!r.ReadSector(16, pvd) || !disc_is_primary_volume_descriptor(pvd)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header = true;
    id.volume_id = volume_id_of(pvd);
    const uint32_t count = r.GetSectorCount() < kChdScanSectors ? r.GetSectorCount() : kChdScanSectors;
    std::vector<uint8_t> data(size_t(count) * 2048);
    bool scanned = true;
    // Stops at the first sector that fails. The buffer is then not searched, so the serial keeps
    // whatever identify_disc had read.
    for (uint32_t s = 0; s < count && scanned; ++s) scanned = r.ReadSector(s, data.data() + size_t(s) * 2048);
    if (!scanned) {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        // A serial taken from SYSTEM.CNF by identify_disc comes first; a match anywhere in the
        // scanned data is the weaker source.
        if (id.serial.empty()) id.serial = scan_boot_serial(data.data(), data.size());
        if (id.expected_serial_given)
            id.serial_matches = serial_found(data.data(), data.size(), expected_serial, id.serial);
    }
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);
    // The CRC is still computed when the scan above failed, and id.error keeps that failure's
    // text.
    if (!compute_crc) return;
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[morvek_image::kRawSectorSize];
    // The CRC covers each raw sector of the disc, not just the scanned part. A sector that fails
    // leaves crc_computed false, so no partial value is reported.
    for (uint32_t s = 0; s < r.GetSectorCount(); ++s) {
        if (!r.ReadRawSector(s, raw)) {
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        crc = crc32_update(crc, raw, sizeof raw);
    }
    id.crc32 = r.GetSectorCount() == 0 ? 0 : ~crc;
    id.crc_computed = true;
    if (check_crc) id.crc_matches = id.crc32 == expected_crc;
}

// Works on the data file itself. The expectation is applied here on each way out, as identify_disc
// does it only for a CHD.
void raw_scan(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
              uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    std::ifstream in;
    if (PSXMorvekV4::host_is_openable_regular(res.data_file_path)) in.open(res.data_file_path, std::ios::binary);
    if (!in.is_open()) {
        id.error = !res.message.empty() ? res.message
                                        : std::string("Could not open the disc image or its CUE-referenced BIN file.");
        if (expect) apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_opened) id.netplay_ok = false;
        return;
    }
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure; counting that as size 0 makes both descriptor tests below fail
    // instead of working with a huge size.
    const std::streamoff end = in.tellg();
    const uint64_t size = end < 0 ? 0 : uint64_t(end);
    in.clear();
    id.opened = true;
    // A short read sets the stream's fail bits, and a seek on such a stream would fail too, so
    // they are cleared before and after. Fewer than n bytes counts as failure.
    auto read_at = [&](uint64_t at, uint8_t* buf, size_t n) {
        in.clear();
        in.seekg(std::streamoff(at), std::ios::beg);
        in.read(reinterpret_cast<char*>(buf), std::streamsize(n));
        const bool ok = size_t(in.gcount()) == n;
        in.clear();
        return ok;
    };
    uint8_t pvd[2048];
    // In an image of raw sectors the descriptor starts at 16 * 2352 + 24 = 37656, and 2048 bytes
    // more make the least size, 39704.
    bool found = size >= 39704 && read_at(37656, pvd, 2048) && disc_is_primary_volume_descriptor(pvd);
    // With plain 2048-byte sectors it starts at 16 * 2048 = 32768 and ends at 34816.
    if (!found) found = size >= 34816 && read_at(32768, pvd, 2048) && disc_is_primary_volume_descriptor(pvd);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.iso_header = true;
    id.volume_id = volume_id_of(pvd);
    const size_t want = size < kRawScanBytes ? size_t(size) : kRawScanBytes;
    std::vector<uint8_t> head(want);
    if (want && !read_at(0, head.data(), want)) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(head.data(), head.size());
        if (id.expected_serial_given)
            id.serial_matches = serial_found(head.data(), head.size(), expected_serial, id.serial);
    }
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);
    // This CRC runs over the file's bytes as stored, in pieces of 1 MiB, so for a sheet with
    // several files it covers the data file alone.
    if (compute_crc) {
        std::vector<uint8_t> chunk(1u << 20);
        uint32_t crc = 0xFFFFFFFFu;
        in.clear();
        in.seekg(0, std::ios::beg);
        // The last piece usually comes up short and sets the end-of-file bit, but its bytes are
        // still counted before the loop ends.
        while (in) {
            in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            crc = crc32_update(crc, chunk.data(), size_t(got));
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (check_crc) id.crc_matches = id.crc32 == expected_crc;
    }
    if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

// Starts from accepted and stops at the first rule that fails, so one message is reported. The TOC
// fields of id must be filled before the call.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& x) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    auto refuse = [&](const std::string& m) {
        id.netplay_ok = false;
        id.netplay_message = m;
    };
    if (!id.toc_opened) return refuse("Disc TOC could not be opened for netplay.");
    // A cue sheet that resolve_disc_path had to fall back from counts as no cue sheet.
    if (x.require_full_cue && (!id.via_cue || id.cue_fallback))
        return refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    // An expected count below 1 means the number of tracks is not checked; an empty fingerprint
    // below likewise, while the lead-out has its own flag.
    if (x.track_count >= 1 && x.track_count != id.track_count)
        return refuse(
            format_message("Disc has %lld track(s); netplay requires %lld (use the supported multi-track .cue dump).",
                           id.track_count, x.track_count));
    if (x.check_leadout && x.leadout_lba != id.leadout_lba)
        return refuse(format_message("Disc lead-out LBA %lld != required %lld.", id.leadout_lba, x.leadout_lba));
    if (!x.toc_fingerprint.empty() && x.toc_fingerprint != id.toc_fingerprint)
        return refuse("Disc TOC fingerprint does not match this build's required dump.");
}

// Reads the layout through ImageReader first, then lets chd_scan or raw_scan look at the data. The
// order matters: both scans use the serial found here, and the netplay check compares the TOC
// fields.
DiscIdentity identify_disc(const std::filesystem::path& image_path, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.crc_check_requested = check_crc;
    const DiscPathResolution res = resolve_disc_path(image_path);
    id.via_cue = res.via_cue;
    id.cue_fallback = res.cue_fallback;
    id.redirected_to_cue = res.redirected_to_cue;
    const std::string mount = morvek_image::path_to_utf8(res.mount_path);
    {
        // The inner block closes this reader before the scan opens the image again.
        auto r = std::make_unique<ImageReader>();
        if (!r->Open(mount)) {
            // Not final: the scan below still runs and may replace this text with a more exact
            // one, while toc_opened stays false.
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        } else {
            id.toc_opened = true;
            uint8_t pvd[2048];
            if (r->ReadSector(16, pvd) && disc_is_primary_volume_descriptor(pvd)) {
                std::vector<uint8_t> cnf(4096);
                const uint64_t got = r->ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
                // The length is held to the buffer, so the scan stays inside it even if ReadFile
                // returns a larger number.
                id.serial = scan_boot_serial(cnf.data(), size_t(got < cnf.size() ? got : cnf.size()));
            }
            // At least 1, the same floor disc_toc_fingerprint uses, so the count and the
            // fingerprint agree.
            id.track_count = r->TrackCount() < 1 ? 1 : r->TrackCount();
            id.leadout_lba = r->GetSectorCount();
            id.toc_fingerprint = disc_toc_fingerprint(*r);
        }
    }
    if (morvek_image::path_has_extension_ci(res.mount_path, ".chd")) {
        chd_scan(id, mount, expected_serial, expected_crc, check_crc, compute_crc);
        // A CHD holds every track of its dump, so it is held to the expectation
        // like a cue sheet, and the cue-sheet rule counts as met.
        if (expect) {
            // The rule is lifted in a copy, as the caller's expectation is const and may serve for
            // other discs.
            NetplayDiscExpect x = *expect;
            x.require_full_cue = false;
            apply_netplay_disc_expect(id, x);
        }
    } else {
        raw_scan(id, res, expected_serial, expected_crc, check_crc, compute_crc, expect);
    }
    return id;
}

// Returns the reason an image looks cut short, or an empty string. Empty is no proof of a complete
// dump: it is also the answer for an image that does not open and for a CHD.
std::string disc_image_shortfall(const std::filesystem::path& image_path) {
    const std::string mount = morvek_image::path_to_utf8(resolve_disc_path(image_path).mount_path);
    ImageReader r;
    if (!r.Open(mount) || r.chd) return {};
    // The reader drops a trailing part sector; a dump that stopped there did not end cleanly.
    for (const auto& f : r.files) {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(morvek_image::path_from_utf8(f->path), ec);
        const uint32_t unit = f->raw ? morvek_image::kRawSectorSize : morvek_image::kUserSectorSize;
        // A raw file of 23,620 bytes is 10 sectors of 2352 and 100 bytes over, so it is reported.
        // A file whose size cannot be read is passed over.
        if (ec || size % unit == 0) continue;
        const std::string name = morvek_image::path_to_utf8(morvek_image::path_from_utf8(f->path).filename());
        char why[512];
        std::snprintf(why, sizeof why, "%s is %ju bytes, not a whole number of %u-byte sectors", name.c_str(), size,
                      unit);
        return why;
    }
    // The volume's size counts from the data track's start (LBA 0) to its end.
    uint8_t pvd[2048];
    // Without a data track in first place there is no volume size to compare with, so nothing is
    // reported.
    if (r.TrackIsAudio(1) || !r.ReadSector(16, pvd) || !disc_is_primary_volume_descriptor(pvd)) return {};
    const uint32_t blocks = ImageReader::Read733(pvd + 80);
    // The data track ends where the pregap of track 2 begins, or at the end of the disc if it is
    // the only track.
    const uint32_t end = r.TrackCount() > 1 ? r.TrackPregapLBA(2) : r.GetSectorCount();
    // A volume smaller than its track is accepted; only one that claims sectors past the track's
    // end shows that data is lacking.
    if (blocks <= end) return {};
    char why[160];
    std::snprintf(why, sizeof why, "its data track holds %u sectors, but its volume says %u", end, blocks);
    return why;
}

}  // namespace PSXMorvekV4
