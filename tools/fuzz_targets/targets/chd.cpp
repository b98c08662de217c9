// CHD disc images: header, hunk map, metadata and every CD codec, read
// through the image reader the drive uses.
#include <vector>

#include "chd_test_writer.h"
#include "disc_writer.h"
#include "fuzz_support.h"
#include "morvek_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    morvek_image::ImageReader reader;
    // Refusing the image is a normal result. Past this point no values are checked; the reads are
    // made for the decoding they cause.
    if (!reader.Open(kv_fuzz::put_file("disc.chd", data, size))) return 0;
    uint8_t raw[2352];
    const uint32_t count = reader.GetSectorCount();
    // The sector count comes from the image, so the cap of 64 keeps a huge claimed count from
    // stalling one input.
    for (uint32_t lba = 0; lba < count && lba < 64; ++lba) {
        reader.ReadSector(lba, raw);
        reader.ReadRawSector(lba, raw);
    }
    // Tracks count from 1, and 99 is the highest number a CD can have.
    for (int t = 1; t <= reader.TrackCount() && t < 100; ++t) reader.TrackStartLBA(t);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    disc_fixture::IsoImage iso;
    std::string err;
    std::vector<disc_fixture::FileSpec> files(1);
    files[0].path = "SYSTEM.CNF";
    const std::string cnf = disc_fixture::make_system_cnf("KSTV_000.01");
    files[0].data.assign(cnf.begin(), cnf.end());
    if (!disc_fixture::build_iso("KV FUZZ", files, &iso, &err)) return;
    chd_test::Track data;
    data.sectors = disc_fixture::iso_to_raw_mode2(iso);
    // A raw sector is 2,352 bytes, so the frame count must be derived from the converted data to
    // agree with it.
    data.frames = uint32_t(data.sectors.size() / 2352);
    chd_test::Track audio;
    audio.type = "AUDIO";
    audio.frames = 8;
    audio.sectors.assign(size_t(audio.frames) * 2352, 0x11);
    // The first codec names the seed, so first entries must differ to keep names distinct; the
    // empty set becomes chd_plain.
    const std::vector<std::vector<std::string>> codec_sets = {{"cdzl"}, {"cdlz"}, {"cdzs"}, {"cdfl", "cdzl"}, {}};
    for (const auto& codecs : codec_sets) {
        chd_test::Options opt;
        opt.codecs = codecs;
        std::vector<uint8_t> image;
        if (chd_test::build_chd({data, audio}, opt, &image, nullptr, &err))
            out.push_back({"chd_" + (codecs.empty() ? std::string("plain") : codecs[0]), image});
    }
}
