// The output of the outside BIOS module build, read from its pipe in chunks:
// line cutting and the progress texts must stay inside their buffers.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "psx_bios_module.h"

namespace {

// The limits are inclusive: 199 characters plus the NUL fill 200 bytes, and a fraction below zero
// is accepted down to -1.
void on_progress(void*, float fraction, const char* text) {
    if (std::strlen(text) > 199 || fraction < -1.0f || fraction > 1.0f) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::Cursor c{data, size};
    // The first byte sets the piece size, from 1 to 1021 bytes: 0x07 gives 1 + 7 * 4 = 29. The
    // added 1 keeps the step above zero, so the feed loop ends.
    const size_t chunk = 1 + c.u8() * 4;
    psx_bios_module_set_progress(on_progress, nullptr);
    PsxBiosBuildLines lines = {};
    for (size_t at = 0; at < c.n; at += chunk)
        psx_bios_build_lines_feed(&lines, reinterpret_cast<const char*>(c.p) + at, c.n - at < chunk ? c.n - at : chunk);
    psx_bios_build_lines_finish(&lines);
    // Finish has to hand over a last line that had no line feed, as in the third seed, and leave
    // nothing pending.
    if (lines.len != 0) __builtin_trap();
    psx_bios_module_set_progress(nullptr, nullptr);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::string seeds[] = {
        std::string("\x07") +
            "dump: reading\n  emit: 12 functions\r\ncompile: cc\nself-check: ok\nPSX_BIOS_MODULE_PUBLISHED\n",
        std::string("\x01") + std::string(1100, 'x') + "\nopcode 0x2F\n\n\n",
        std::string("\xff") + "no newline at the end",
    };
    for (const std::string& s : seeds) out.push_back({"build_" + std::to_string(out.size()), {s.begin(), s.end()}});
}
