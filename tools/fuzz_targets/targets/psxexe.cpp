// The PS-X EXE / ROM packer over arbitrary ELF bytes.
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "psxexe_pack.h"

// Packs the same bytes twice, first with rom off and then with it on, using fresh options, result
// and error text each time; the outcome is ignored, so only a crash or hang in the packer fails a
// run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> elf(data, data + size);
    for (bool rom : {false, true}) {
        kv_fixture::PackOptions opt;
        opt.rom = rom;
        kv_fixture::PackResult r;
        std::string err;
        kv_fixture::pack_elf(elf, opt, r, err);
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The fixture toolchain's own ELFs.
    for (const char* name : {"tiny", "bootrom", "interp_suite", "dma_ll"}) {
        std::ifstream in(std::string(KV_BINARY_DIR) + "/fixtures/" + name + ".elf", std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A fixture that cannot be opened reads as empty and is skipped.
        if (!d.empty()) out.push_back({name, d});
    }
}
