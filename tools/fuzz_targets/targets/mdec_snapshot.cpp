// MDEC snapshot restore, then commands, data words and reads.
#include <vector>

#include "fuzz_support.h"
#include "psx_mdec.h"

// Restores the decoder from the input and, if that is accepted, drives it through its two
// registers: five words in, 64 reads, a status read and a reset. It compares no results, so a run
// fails only by crashing or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mdec_init();
    if (!mdec_snapshot_read(data, size)) return 0;
    for (uint32_t w : {0x30000010u, 0xFE00FE00u, 0x00010002u, 0x7C007C00u, 0xFE00FE00u}) mdec_write(0x1F801820u, w);
    for (int i = 0; i < 64; ++i) mdec_read(0x1F801820u);
    mdec_read(0x1F801824u);
    mdec_write(0x1F801824u, 0x80000000u);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    mdec_init();
    std::vector<uint8_t> blob(mdec_snapshot_bytes());
    mdec_snapshot_write(blob.data());
    out.push_back({"reset", blob});
    mdec_write(0x1F801820u, 0x30000004u);  // decode, 4 words
    // One of the four words is sent, so the snapshot catches a command still waiting for input.
    mdec_write(0x1F801820u, 0xFE00FE00u);
    blob.resize(mdec_snapshot_bytes());
    mdec_snapshot_write(blob.data());
    out.push_back({"mid_decode", blob});
}
