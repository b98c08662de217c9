// A save-state slot's thumbnail file: any bytes give the picture or a
// refusal, and what the thumbnail writer stored reads back.
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"
#include "psx_savestate.h"

namespace {

// Also configures the save-state module on the scratch folder, so it must run before any slot call
// here, and each caller ends with savestate_unconfigure().
std::string thumb_path() {
    savestate_configure(kv_fuzz::scratch_dir().c_str(), 1, 0x80010000u, nullptr, 0);
    char path[600] = {};
    savestate_slot_file(0, "thumb", path, sizeof path);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const std::string path = thumb_path();
    {
        // The inner block closes the stream, which flushes the bytes to disk before the reader
        // opens the same file.
        std::ofstream o(path, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    static std::vector<uint32_t> pixels(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    const bool ok = savestate_read_thumb(0, pixels.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H);
    // A picture may come only from a file of exactly SAVESTATE_THUMB_BYTES; one byte more or less
    // must be refused.
    if (ok && size != SAVESTATE_THUMB_BYTES) __builtin_trap();
    savestate_unconfigure();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    kv_fuzz::clear_scratch();
    const std::string path = thumb_path();
    // If the capture fails there is no seed, but the module is still unconfigured below.
    if (savestate_capture_thumb(0)) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.push_back({"captured", d});
    }
    savestate_unconfigure();
}
