// Refusal texts carry file paths and reader messages from outside files: the
// folder stripping and the JSON string writer must stay inside their buffers
// and always terminate them.
#include <cstring>

#include "fuzz_support.h"
#include "start_refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::Cursor c{data, size};
    const size_t cap = 1 + c.u8();
    const std::string text(reinterpret_cast<const char*>(c.p), c.n);
    const char* t = text.c_str();  // stops at an embedded NUL, as the callers' texts do
    std::vector<char> out(cap + 1, 'x');
    psx_start_refusal_without_folders(out.data(), cap, t);
    if (std::memchr(out.data(), 0, cap) == nullptr || out[cap] != 'x') __builtin_trap();
    size_t pos = 0;
    std::vector<char> json(cap + 1, 'x');
    if (put_json_string(json.data(), cap, &pos, t) && (pos >= cap || json[pos] != 0)) __builtin_trap();
    if (json[cap] != 'x') __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    for (const char* text : {"\x40see /home/u/x.log for details", "\x10\x43:\\Users\\n\\d\\g.cue\nnext line",
                             "\xff\\\\srv\\share\\\"q\"\t\xc3\xa9\xed\xa0\x80", "\x05/a/b"}) {
        std::string t(text);
        out.push_back({"refusal_" + std::to_string(out.size()), {t.begin(), t.end()}});
    }
}
