// The native text catalog and encoder: any bytes load or are refused with a
// message, a refusal leaves the catalog empty, and as a message they encode
// within the glyph limit or are refused with one.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_native_text.h"

using namespace PSXMorvekV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    NativeTextCatalog cat;
    std::string err;
    const bool ok = cat.load(text, "", err);
    if (ok != err.empty() || (!ok && cat.size())) __builtin_trap();
    std::map<uint32_t, uint16_t> glyphs;
    for (uint32_t c = 'a'; c <= 'z'; ++c) glyphs[c] = uint16_t(c);
    NativeTextLayout layout;
    layout.line_width = 8;
    layout.lines_per_page = 2;
    std::vector<uint16_t> out;
    // The bytes themselves as a message.
    const bool encoded = native_text_encode(text, glyphs, layout, out, err);
    if (encoded == !err.empty() || out.size() > 32768) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {
        R"({"schema":1,"language":"en","entries":[{"id":"a","original":"Hola","translation":"hello world",)"
        R"("source_sha256":"0000000000000000000000000000000000000000000000000000000000000000"}]})",
        "abc de\nfg hij\fk",
    };
    for (const char* t : texts) out.push_back({"native", std::vector<uint8_t>(t, t + std::strlen(t))});
}
