// disc-probe: prints what the runtime sees on a disc image: how the chosen
// path resolves, the track table, the volume id, SYSTEM.CNF and the boot
// executable's header.
//
//   disc-probe <image.cue|.chd|.bin|.iso|...>
#include "morvek_chd.h"
#include "morvek_image.h"
#include "psx_disc_boot.h"
#include "psx_disc_identity.h"
#include "psx_disc_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Adds the 150 frames (two seconds at 75 a second) that disc time runs ahead of LBA, then splits
// by 4500 frames a minute. LBA 16 becomes 166 frames and prints as 00:02:16. The caller's buffer
// must hold 16 bytes, the bound given to snprintf.
static void msf(uint32_t lba, char* out) {
    uint32_t a = lba + 150;
    std::snprintf(out, 16, "%02u:%02u:%02u", a / 4500, (a / 75) % 60, a % 75);
}

// Disc text is outside input: anything a terminal could take as a control
// sequence (C0, DEL, and every byte of 0x80 and above) is shown as '.'.
// Messages that carry UTF-8 file names keep their bytes of 0x80 and above.
static std::string printable(const std::string& text, bool utf8 = false) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Tab is the one control character let through. A newline inside the text also turns into
        // '.', so a value can't spill onto a second output line.
        if ((u < 0x20 && c != '\t') || u == 0x7F || (u > 0x7F && !utf8)) c = '.';
    }
    return out;
}

// Built byte by byte, so the pointer needs no alignment. The top byte is widened before its shift
// because a promoted int would overflow for values of 0x80 and up.
static uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Exit status is 2 for wrong usage and 1 when the image can't be opened. Once it is open the
// result is 0, even if the boot executable is absent or has no PS-X EXE header.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: disc-probe <disc image>\n");
        return 2;
    }
    PSXMorvekV4::DiscPathResolution res = PSXMorvekV4::resolve_disc_path(morvek_image::path_from_utf8(argv[1]));
    const std::string mount = morvek_image::path_to_utf8(res.mount_path);
    std::printf("mount: %s%s%s\n", mount.c_str(), res.via_cue ? " (cue sheet)" : "",
                res.cue_fallback ? " (fallback)" : "");
    if (!res.message.empty()) std::printf("note: %s\n", printable(res.message, true).c_str());

    morvek_image::ImageReader r;
    if (!r.Open(mount)) {
        if (!r.OpenError().empty())
            std::fprintf(stderr, "disc-probe: cannot open %s as a disc image: %s\n", mount.c_str(),
                         printable(r.OpenError(), true).c_str());
        else std::fprintf(stderr, "disc-probe: cannot open %s as a disc image\n", mount.c_str());
        return 1;
    }
    std::printf("sectors: %u\n", r.GetSectorCount());
    std::printf("tracks: %d\n", r.TrackCount());
    for (const morvek_image::ImageTrack& t : r.tracks) {
        char s[16], p[16];
        msf(t.start_lba, s);
        msf(t.pregap_lba, p);
        std::printf("  track %02d %-5s start %u (%s) pregap %u (%s)\n", t.number, t.audio ? "audio" : "data",
                    t.start_lba, s, t.pregap_lba, p);
    }
    // Filled in by FirstFileIsRaw and read only when that call returns true; otherwise no sector
    // format line is printed.
    bool raw = false;
    if (r.chd) {
        const morvek_chd::chd_header* h = morvek_chd::chd_get_header(r.chd->handle);
        std::string codecs;
        for (uint32_t c : h->compression) {
            // A zero slot means no codec, so a header with only zero slots ends up as
            // "uncompressed".
            if (!c) continue;
            if (!codecs.empty()) codecs += ",";
            // The tag's first character sits in the top byte: 0x63647A6C comes out as "cdzl".
            for (int i = 3; i >= 0; --i) codecs.push_back(char(c >> (8 * i)));
        }
        std::printf("sector format: CHD v5, %u frames per hunk, %s\n", r.chd->frames_per_hunk,
                    codecs.empty() ? "uncompressed" : printable(codecs).c_str());
    } else if (morvek_image::ImageReader::FirstFileIsRaw(mount, &raw)) {
        std::printf("sector format: %s\n", raw ? "raw 2352" : "2048 user data");
    }
    std::printf("volume id: %s\n", r.GetVolumeID().empty() ? "(none)" : printable(r.GetVolumeID()).c_str());
    std::printf("toc fingerprint: %s\n", PSXMorvekV4::disc_toc_fingerprint(r).c_str());
    const PSXMorvekV4::DiscIdentity id = PSXMorvekV4::identify_disc(res.requested_path, "", 0, false, false, nullptr);
    std::printf("serial: %s  region: %s\n", id.serial.empty() ? "(none)" : printable(id.serial).c_str(),
                id.region.empty() ? "(none)" : id.region.c_str());

    std::vector<uint8_t> cnf(2048, 0);
    // Asks for one byte less than the buffer holds, so the zero fill still ends the text.
    uint64_t n = r.ReadFile(std::string("SYSTEM.CNF"), cnf.data(), 2047);
    if (n == 0) {
        std::printf("SYSTEM.CNF: (none)\n");
    } else {
        std::printf("SYSTEM.CNF:\n");
        std::string text(reinterpret_cast<const char*>(cnf.data()), size_t(n));
        size_t start = 0;
        while (start < text.size()) {
            size_t e = text.find('\n', start);
            // A last line without a newline runs to the end of the text; start then passes the
            // size and the loop stops.
            if (e == std::string::npos) e = text.size();
            std::string line = text.substr(start, e - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) std::printf("  %s\n", printable(line).c_str());
            start = e + 1;
        }
    }
    std::string boot = psx_disc_boot_name(reinterpret_cast<const char*>(cnf.data()), size_t(n));
    morvek_image::ISOFileEntry e;
    // The full boot path is tried first, then its last component alone. A directory of that name
    // counts as not found in both attempts.
    if (boot.empty() || !r.FindFile(boot, &e) || e.is_directory) {
        if (boot.empty() || !r.FindFile(psx_disc_last_component(boot), &e) || e.is_directory) {
            std::printf("boot executable: (not found)\n");
            return 0;
        }
    }
    uint8_t hdr[2048] = {0};
    uint64_t got = r.ReadFile(e, 0, hdr, sizeof hdr);
    std::printf("boot executable: %s (%u bytes at LBA %u)\n", printable(boot).c_str(), e.size, e.lba);
    // 0x50 bytes take in every header field printed below, the last of which ends at 0x38.
    if (got < 0x50 || std::memcmp(hdr, "PS-X EXE", 8) != 0) {
        std::printf("  not a PS-X EXE\n");
        return 0;
    }
    std::printf("  pc 0x%08X  gp 0x%08X  text 0x%08X size 0x%X  stack 0x%08X+0x%X\n", le32(hdr + 0x10),
                le32(hdr + 0x14), le32(hdr + 0x18), le32(hdr + 0x1C), le32(hdr + 0x30), le32(hdr + 0x34));
    char region[80] = {0};
    // Copying 79 of 80 bytes keeps a final zero. Zeros are left as they are in the loop below, so
    // the marker prints up to the first one.
    std::memcpy(region, hdr + 0x4C, 79);
    for (char& c : region)
        if (c && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)) c = '.';
    std::printf("  marker \"%s\"\n", region);
    uint32_t body = 0;
    std::string name;
    // Loads the executable by image path instead of through the reader opened above, so the size
    // and name printed are the loader's own result. The buffer belongs to the caller and is
    // released with free; on null the line is left out.
    uint8_t* img = psx_read_disc_boot_image("", mount, &body, &name);
    if (img) {
        std::printf("  body %u bytes read as %s\n", body, printable(name).c_str());
        std::free(img);
    }
    return 0;
}
