// CD-ROM port traffic with the project's fixture disc in the drive: each
// record writes or reads one of the four ports, or lets guest time pass.
#include <filesystem>

#include "disc_writer.h"
#include "fuzz_support.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_irq.h"

namespace {

// The disc is built on the first call and kept for the life of the process, so the pointer handed
// to cdrom_init stays valid. A failed build gives an empty path, which the caller turns into a
// null one.
const std::string& fixture_cue() {
    static const std::string cue = [] {
        disc_fixture::IsoImage iso;
        std::string err;
        std::vector<disc_fixture::FileSpec> files(2);
        files[0].path = "SYSTEM.CNF";
        const std::string cnf = disc_fixture::make_system_cnf("KSTV_000.01");
        files[0].data.assign(cnf.begin(), cnf.end());
        files[1].path = "KSTV_000.01";
        files[1].data = disc_fixture::make_demo_exe();
        disc_fixture::DiscSet set;
        // This target must not clear the scratch folder between inputs, because later inputs mount
        // the same files again.
        const std::string dir = kv_fuzz::scratch_dir() + "/disc";
        std::filesystem::create_directories(dir);
        if (!disc_fixture::build_iso("KV FUZZ", files, &iso, &err) ||
            !disc_fixture::write_disc_set(dir, "fixture", iso, disc_fixture::make_tone_pcm(20, 441.0), &set, &err))
            return std::string();
        return set.cue_path;
    }();
    return cue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    cdrom_init(fixture_cue().empty() ? nullptr : fixture_cue().c_str());
    kv_fuzz::Cursor c{data, size};
    while (!c.empty()) {
        const uint8_t op = c.u8();
        // The value byte is taken even when the action ignores it, so records stay two bytes long.
        // An odd last byte gets the value 0.
        const uint8_t value = c.u8();
        // Bits 0-1 of op pick the port and bits 2-3 the action; the upper four are ignored. So
        // 0x02 writes port 2, 0x07 reads port 3, 0x08 passes time and 0x0C makes a DMA read.
        const uint32_t reg = 0x1F801800u + (op & 3);
        psx_devices_mmio_sync();
        switch ((op >> 2) & 3) {
            case 0: cdrom_write(reg, value); break;
            case 1: cdrom_read(reg); break;
            case 2: psx_advance_cycles(uint32_t(value) * 4096u); break;
            default: cdrom_dma_read(); break;
        }
    }
    cdrom_shutdown();
    return 0;
}

namespace {

void cmd(std::vector<uint8_t>& d, uint8_t command, std::initializer_list<uint8_t> params) {
    // The acknowledgement that ends each call leaves index 1 selected, so index 0 has to return
    // before parameters go to port 2 and the command to port 1.
    d.insert(d.end(), {0x00, 0x00});  // index 0
    for (uint8_t p : params) d.insert(d.end(), {0x02, p});
    d.insert(d.end(), {0x01, command});
    for (int i = 0; i < 8; ++i) d.insert(d.end(), {0x08, 0xFF, 0x07, 0x00});  // time passes, response read
    // Port 3 takes the acknowledgement only under index 1, hence the index write before the 0x1F.
    d.insert(d.end(), {0x00, 0x01, 0x03, 0x1F});  // acknowledge
}

}  // namespace

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    std::vector<uint8_t> d;
    cmd(d, 0x0A, {});
    cmd(d, 0x1A, {});
    cmd(d, 0x0E, {0x80});
    // The position is in BCD minutes, seconds and frames: 2 * 75 + 16 = 166, less the 150 lead-in
    // frames, is sector 16, where an ISO 9660 volume descriptor sits.
    cmd(d, 0x02, {0x00, 0x02, 0x16});
    cmd(d, 0x06, {});
    for (int i = 0; i < 16; ++i) d.insert(d.end(), {0x0C, 0x00, 0x08, 0xFF});  // data and time
    cmd(d, 0x09, {});
    cmd(d, 0x03, {0x02});
    cmd(d, 0x11, {});
    cmd(d, 0x08, {});
    out.push_back({"session", d});
}
