// config.yaml-format replacement file names: whatever parses formats back
// to a canonical name that parses to the same key.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_yaml_texture_key.h"

// Text that does not parse is a normal end. The checks concern the round trip from key to
// canonical name and back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    YamlTextureKey key{};
    if (!yaml_texture_parse_name(name.c_str(), &key)) return 0;
    const std::string canonical = stem(key);
    if (canonical.empty() || canonical.size() > 84) __builtin_trap();
    // Both keys start from {} because memcmp compares the whole objects, including bytes the
    // parser may leave unset.
    YamlTextureKey again{};
    if (!yaml_texture_parse_name(canonical.c_str(), &again) || std::memcmp(&key, &again, sizeof key) != 0)
        __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The names vary in spelling, with lower-case hex digits, a width of 016, a ".WebP" ending and
    // no ending at all.
    const char* names[] = {
        "texupload-C16-0123456789ABCDEF-64x32-0-0-64x32.png",
        "texpage-STP4-0123456789abcdef-00000000000000FF-64x256-128-0-64x64-P0-15",
        "texupload-P8-0123456789ABCDEF-00000000000000FF-016x16-0-0-32x16-P0-255.WebP",
    };
    for (const char* n : names) out.push_back({"name", std::vector<uint8_t>(n, n + std::strlen(n))});
}
