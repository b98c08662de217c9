// PSX_INPUT_ROUTE_FILE, the input route the state checksum covers: any
// bytes give a digest of 64 lower-case hex digits.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_host_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kv_fuzz::put_file("route.txt", data, size);
    char hex[65];
    if (!source_stateio_file_sha256(path.c_str(), hex) || std::strlen(hex) != 64) __builtin_trap();
    for (int i = 0; i < 64; ++i)
        if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f'))) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {"0 cross\n12 start\n", ""};
    for (const char* t : texts) out.push_back({"route", std::vector<uint8_t>(t, t + std::strlen(t))});
}
