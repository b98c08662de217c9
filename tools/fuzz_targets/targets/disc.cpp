// Disc readers: cue sheet, image reader, ISO9660, subchannel Q and the boot
// executable. Input: a mode byte, then (cue+bin) a 16-bit cue length, the cue
// text and the track file, or (iso / bin) the image alone.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "disc_writer.h"
#include "fuzz_support.h"
#include "morvek_image.h"
#include "psx_disc_boot.h"
#include "psx_disc_path.h"
#include "psx_iso.h"

namespace {

// Sends one disc path through the resolver and then three readers: the sector-level iso_ calls,
// the ImageReader file lookup and the boot executable loader. Each fuzz input is first split into
// files in the scratch folder, and the path of the cue or the image goes to exercise, which gives
// the same resolved mount path to each reader. Results are dropped, so an input counts as a
// finding only if a reader crashes, hangs or trips a sanitizer. The seeds build one small image
// and wrap it in each of the three input forms.
void exercise(const std::string& chosen) {
    PSXMorvekV4::DiscPathResolution r = PSXMorvekV4::resolve_disc_path(chosen);
    const std::string mount = morvek_image::path_to_utf8(r.mount_path);
    if (IsoHandle h = iso_open(mount.c_str())) {
        uint8_t buf[2352], q[12];
        const uint32_t count = iso_sector_count(h);
        // An image may claim any number of sectors, so the cap of 40 keeps one input cheap.
        for (uint32_t lba = 0; lba < count && lba < 40; ++lba) {
            iso_read_sector(h, lba, buf, sizeof buf);
            iso_read_raw_sector(h, lba, buf, sizeof buf);
            int flag = 0;
            iso_read_subq(h, lba, q, sizeof q, &flag);
        }
        for (int t = 1; t <= iso_track_count(h) && t < 100; ++t) iso_track_start_lba(h, t);
        iso_close(h);
    }
    morvek_image::ImageReader reader;
    if (reader.Open(mount) && reader.ParseVolumeDescriptor()) {
        reader.ListFiles("");
        morvek_image::ISOFileEntry e;
        reader.FindFile("SYSTEM.CNF", &e);
    }
    uint32_t size = 0;
    std::string name;
    // The caller owns the returned buffer; without the free, memory would grow over a long run.
    if (uint8_t* body = psx_read_disc_boot_image("", mount, &size, &name)) std::free(body);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();  // each input sees only its own files
    kv_fuzz::Cursor c{data, size};
    const uint8_t mode = c.u8() % 3;
    if (mode == 0) {
        // The length is capped at the bytes that remain, so an oversized value leaves an empty
        // track file instead of a read past the input.
        const size_t cue_len = std::min<size_t>(c.n, size_t(c.u8()) | size_t(c.u8()) << 8);
        // The track goes to disk before the cue is opened, under the name the seed's FILE line
        // uses.
        kv_fuzz::put_file("game.bin", c.p + cue_len, c.n - cue_len);
        exercise(kv_fuzz::put_file("game.cue", c.p, cue_len));
    } else {
        exercise(kv_fuzz::put_file(mode == 1 ? "game.iso" : "game.bin", c.p, c.n));
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    disc_fixture::IsoImage iso;
    std::string err;
    const std::vector<uint8_t> exe = disc_fixture::make_demo_exe();
    std::vector<disc_fixture::FileSpec> files(2);
    files[0].path = "SYSTEM.CNF";
    files[0].data = bytes_of(disc_fixture::make_system_cnf("KSTV_000.01"));
    // Same name as the one given to make_system_cnf, so the boot lookup has a file to find.
    files[1].path = "KSTV_000.01";
    files[1].data = exe;
    if (!disc_fixture::build_iso("KV FUZZ", files, &iso, &err)) return;
    std::vector<uint8_t> iso_seed{1};
    iso_seed.insert(iso_seed.end(), iso.sectors.begin(), iso.sectors.end());
    out.push_back({"iso", iso_seed});
    const std::vector<uint8_t> raw = disc_fixture::iso_to_raw_mode2(iso);
    std::vector<uint8_t> bin_seed{2};
    bin_seed.insert(bin_seed.end(), raw.begin(), raw.end());
    out.push_back({"bin", bin_seed});
    const std::string cue = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // Mode 0, then the cue length with its low byte first: the text is 67 bytes, giving 0, 67, 0.
    std::vector<uint8_t> cue_seed{0, uint8_t(cue.size()), uint8_t(cue.size() >> 8)};
    cue_seed.insert(cue_seed.end(), cue.begin(), cue.end());
    cue_seed.insert(cue_seed.end(), raw.begin(), raw.end());
    out.push_back({"cue_bin", cue_seed});
}
