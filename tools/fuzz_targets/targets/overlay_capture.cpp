// The compile tool's reading of a capture document and its translation of
// every entry: windows hold their stated bytes less the guard, entries are
// ascending, and a translation (a start inside another function's code its
// forward) covers whole words inside its window, its entry among them.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "overlay_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<OverlayCaptureWindow> windows;
    unsigned bad = 0;
    std::string why;
    if (!overlay_capture_read_windows(text, &windows, &bad, &why)) return 0;
    for (const OverlayCaptureWindow& w : windows) {
        for (size_t i = 1; i < w.entries.size(); ++i)
            if (w.entries[i] <= w.entries[i - 1]) __builtin_trap();
        for (const OverlayWindowUnit& u : overlay_translate_window(w)) {
            if (!u.ok) continue;
            const OverlayTranslation& t = u.t;
            if (t.length == 0 || (t.length & 3u) || t.first < w.base || (t.first & 3u) ||
                t.first - w.base + uint64_t(t.length) > w.bytes.size() || u.entry < t.first ||
                u.entry - t.first >= t.length)
                __builtin_trap();
            if (t.c.find("void func_") != 0) __builtin_trap();
        }
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // addu v0,a0,a1; jr ra; sll v0,v0,1 and its guard, at 0x80100000.
    const char* doc =
        "[\n  {\n    \"schema\": \"psxmorvek overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
        "    \"size\": 16,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"IRCFAAgA4ANAEAIAAAAAAA==\",\n"
        "    \"executed_pcs\": [\"0x80100000\", \"0x80100004\", \"0x80100008\"],\n"
        "    \"dispatch_entry_pcs\": [\"0x80100000\"],\n"
        "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x80100000\"], \"kseg1\": []},\n"
        "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80100000\"]\n  }\n]\n";
    out.push_back({"one function", std::vector<uint8_t>(doc, doc + std::strlen(doc))});
    // A loop whose second word starts a run of its own (the head never ran
    // before it): a forward into the function.
    const char* inner =
        "[\n  {\n    \"schema\": \"psxmorvek overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
        "    \"size\": 36,\n    \"guard_bytes\": 4,\n"
        "    \"bytes_b64\": \"IbDgAwUAAzQDAEIk//9jJP3/YBQAAAAACADgAwAAAAAAAAAA\",\n"
        "    \"executed_pcs\": [\"0x80100000\", \"0x80100004\", \"0x8010000C\", \"0x80100010\", \"0x80100014\",\n"
        "                     \"0x80100018\", \"0x8010001C\"],\n"
        "    \"dispatch_entry_pcs\": [\"0x80100000\"]\n  }\n]\n";
    out.push_back({"a start inside a function", std::vector<uint8_t>(inner, inner + std::strlen(inner))});
    const char* empty = "[\n]\n";
    out.push_back({"no windows", std::vector<uint8_t>(empty, empty + std::strlen(empty))});
}
