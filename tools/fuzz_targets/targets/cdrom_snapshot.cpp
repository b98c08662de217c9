// CD-ROM snapshot restore with the fixture disc mounted, then port traffic
// and guest time.
#include <filesystem>

#include "disc_writer.h"
#include "fuzz_support.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_irq.h"

namespace {

// The same build-once rule holds here: an empty path means the build failed, and the drive then
// starts without a disc.
const std::string& disc() {
    static const std::string cue = [] {
        disc_fixture::IsoImage iso;
        disc_fixture::DiscSet set;
        std::string err;
        std::vector<disc_fixture::FileSpec> files(1);
        files[0].path = "SYSTEM.CNF";
        const std::string cnf = disc_fixture::make_system_cnf("KSTV_000.01");
        files[0].data.assign(cnf.begin(), cnf.end());
        const std::string dir = kv_fuzz::scratch_dir() + "/snapdisc";
        std::filesystem::create_directories(dir);
        if (!disc_fixture::build_iso("KV FUZZ", files, &iso, &err) ||
            !disc_fixture::write_disc_set(dir, "d", iso, disc_fixture::make_tone_pcm(20, 441.0), &set, &err))
            return std::string();
        return set.cue_path;
    }();
    return cue;
}

// The target and the seed writer both start here, so a seed is restored over the same disc and
// starting state it was saved from.
void power_on() {
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    cdrom_init(disc().empty() ? nullptr : disc().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on();
    // A refused snapshot is a valid outcome and goes straight to the shutdown; only an accepted
    // one is driven further.
    if (cdrom_snapshot_read(data, int(size))) {
        for (int i = 0; i < 64; ++i) {
            psx_devices_mmio_sync();
            cdrom_read(0x1F801800u + uint32_t(i & 3));
            // This holds for i = 7, 15 and so on up to 63, so the 64 rounds, 1,280,000 cycles in
            // all, contain eight of these writes.
            if ((i & 7) == 7) cdrom_write(0x1F801803u, 0x1F);
            psx_advance_cycles(20000);
            cdrom_dma_read();
        }
    }
    cdrom_shutdown();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    power_on();
    std::vector<uint8_t> blob(static_cast<size_t>(cdrom_snapshot_bytes()));
    cdrom_snapshot_write(blob.data());
    // The list keeps its own copy of the bytes, so the blob can be overwritten for the second
    // seed.
    out.push_back({"idle", blob});
    for (uint8_t v : {0x00, 0x00, 0x02, 0x16}) {  // Setloc 00:02:16, then ReadN
        psx_devices_mmio_sync();
        cdrom_write(0x1F801802u, v);
    }
    cdrom_write(0x1F801801u, 0x02);
    psx_advance_cycles(100000);
    // Index 1 is needed for the acknowledgement and index 0 must follow it, since port 1 takes a
    // command only under index 0.
    cdrom_write(0x1F801800u, 1);
    cdrom_write(0x1F801803u, 0x1F);
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801801u, 0x06);
    // About 35 ms of console time at 33.8688 MHz, so the snapshot is taken after the read command
    // has had time to act, unlike the idle seed.
    psx_advance_cycles(1200000);
    cdrom_snapshot_write(blob.data());
    out.push_back({"reading", blob});
    cdrom_shutdown();
}
