// The BIOS image check a start makes on the file it is given (size, sum,
// which back end runs it, its anchor record): any bytes give a back end or
// none, and anchors only inside RAM and the ROM.
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "startup/bios_boot_mode.h"
#include "startup/bios_resolution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::put_file("bios.rom", data, size);
    uint32_t crc = 0;
    uint64_t on_disc = 0;
    bios_backend_for_file(path, &crc, &on_disc);
    if (on_disc != size) __builtin_trap();
    BiosAnchors a;
    if (bios_anchor_record(data, size, &a) && (a.shell_entry_phys >= 0x200000 || a.deliver_event_ret < 0xBFC00000u))
        __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The project's boot ROM, and a cut copy of it.
    std::ifstream in(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom", std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.empty()) return;
    out.push_back({"bootrom", d});
    d.resize(d.size() / 2);
    out.push_back({"bootrom_half", d});
}
