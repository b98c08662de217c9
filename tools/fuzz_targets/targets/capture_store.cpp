// The capture store as a start checks it before the run replaces it: any
// text is sound or refused with a reason, never read past its nesting limit.
// Seeded with the store's own writer's documents.
#include "fuzz_support.h"
#include "psx_overlay_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string fault = overlay_capture_store_fault(text);
    // A sound store is a list: a text that is not one is always refused.
    if (fault.empty() && (text.find('[') == std::string::npos)) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto document = [](std::initializer_list<uint32_t> executed_words) {
        OverlayCaptureSnapshot snap;
        snap.ram.assign(2u << 20, 0);
        for (size_t i = 0; i < snap.ram.size(); ++i) snap.ram[i] = uint8_t(i * 7);
        snap.executed.assign(kCapturePlaneBytes, 0);
        snap.dispatch.assign(kCapturePlaneBytes, 0);
        snap.segments.assign(3 * kCapturePlaneBytes, 0);
        for (uint32_t off : executed_words) {
            snap.executed[off >> 5] |= uint8_t(1u << ((off >> 2) & 7));
            snap.dispatch[off >> 5] |= uint8_t(1u << ((off >> 2) & 7));
            snap.segments[kCapturePlaneBytes + (off >> 5)] |= uint8_t(1u << ((off >> 2) & 7));
        }
        overlay_capture_pages_from_bits(snap);
        const std::string doc = overlay_capture_document(snap);
        return std::vector<uint8_t>(doc.begin(), doc.end());
    };
    out.push_back({"empty", document({})});
    out.push_back({"one_page", document({0x10000})});
    out.push_back({"two_regions", document({0x10000, 0x10004, 0x100000})});
}
