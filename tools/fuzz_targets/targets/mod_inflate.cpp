// The mod installer's DEFLATE decoder: whatever the bytes and the declared
// size, it never writes past the declared size, and an accepted stream
// comes out at exactly that size. The first byte picks the declared size.
#include <algorithm>
#include <cstdlib>

#include "../../../tests/mods/zip_build.h"
#include "fuzz_support.h"
#include "packages/mod_zip.h"

using namespace PSXMorvekV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t expected = uint64_t(data[0] | data[1] << 8) * 4;
    ModBytes out;
    const bool ok = inflate_deflate(data + 2, size - 2, expected, &out);
    if (out.size() > expected || (ok && out.size() != expected)) std::abort();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::string texts[] = {std::string(400, 'a'), "The quick brown fox jumps over the lazy dog. 0123456789abcd",
                                 std::string(4000, '\x01')};
    for (const std::string& t : texts) {
        for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
            std::string padded = t;
            padded.resize((padded.size() + 3) / 4 * 4, '.');
            const std::string z = ziptest::deflate_raw(padded, 6, strategy);
            std::vector<uint8_t> seed(2 + z.size());
            seed[0] = uint8_t(padded.size() / 4), seed[1] = uint8_t(padded.size() / 4 >> 8);
            std::copy(z.begin(), z.end(), seed.begin() + 2);
            out.push_back({"inflate_" + std::to_string(out.size()), seed});
        }
    }
}
