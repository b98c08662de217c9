// Shared by every fuzz target. A target defines LLVMFuzzerTestOneInput and
// kv_fuzz_seeds (its seed inputs, made by the project's own writers). The same
// source links either into a libFuzzer binary (tools/fuzz) or into a replay
// program the normal test suite runs over the target's regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KvFuzzSeed {
    std::string name;
    std::vector<uint8_t> data;
};

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kv_fuzz {

// A private folder for the process, made once, for targets that read files.
const std::string& scratch_dir();

// Removes every file an earlier input left in the scratch folder.
void clear_scratch();

// Writes bytes to a file in the scratch folder (its folders made) and
// returns its path.
std::string put_file(const std::string& leaf, const uint8_t* data, size_t size);

// Reads a little-endian value from an input cursor; zero past the end.
struct Cursor {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return v;
    }
};

}  // namespace kv_fuzz
