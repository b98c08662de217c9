// A translation table file: any bytes are read without a crash, and the
// items one file gives never outnumber what the text could hold (each item
// takes at least one line of its own).
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_text_xlate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* lang : {"en", "jp"}) {
        const TextXlateFileCounts c = text_xlate_parse_file_text(text, lang);
        const size_t items = c.entries + c.labels + c.patches + c.separators;
        if (!c.ok && items) __builtin_trap();
        if (items > size / 4 + 1 || c.inplace > c.entries) __builtin_trap();
        if (std::string(lang) == "jp" && (c.labels || c.patches || c.separators)) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {
        "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Hi\"\nterm = \"ffff\"\nram_addr = 0x80100000\n",
        "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"4142\"\nwidth = 8\nen = \"AB\"\n"
        "[[vram_patch]]\nx = 8\ny = 8\nw = 1\nh = 1\nsrc_hex = \"3412\"\nen_hex = \"7856\"\n"
        "[[msg_sep]]\naddr = 0x80100010\n",
    };
    for (const char* t : texts) out.push_back({"table", std::vector<uint8_t>(t, t + std::strlen(t))});
}
