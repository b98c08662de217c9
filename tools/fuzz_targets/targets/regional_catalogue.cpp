// The regional front's files: "regional-launch.toml" as the start reads it
// (any text gives profiles whose backends stay inside the package, with a
// full identity each, or is refused), and the remembered selection record
// (any text gives a disc or is refused; what the writer stores reads back).
#include <filesystem>

#include "fuzz_support.h"
#include "startup/regional_front.h"

namespace regional = PSXMorvekV4::regional;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::filesystem::path package = [] {
        const std::filesystem::path p = std::filesystem::temp_directory_path() / "kv_fuzz_regional";
        std::filesystem::create_directories(p);
        return std::filesystem::canonical(p);
    }();
    try {
        bool locked = false;
        for (const regional::Profile& p : regional::parse_catalogue(text, package, &locked)) {
            const std::filesystem::path rel = p.backend.lexically_relative(package);
            if (rel.empty() || *rel.begin() == ".." || p.id.empty() || p.sha256.size() != 64 || p.size == 0)
                __builtin_trap();
        }
    } catch (const std::exception&) {}
    try {
        const std::string disc = regional::selection_record_disc(text);
        if (regional::selection_record_disc(regional::selection_record_text("SLES_000.00", disc)) != disc)
            __builtin_trap();
    } catch (const std::exception&) {}
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto seed = [&](const std::string& name, const std::string& text) {
        out.push_back({name, std::vector<uint8_t>(text.begin(), text.end())});
    };
    // A package's catalogue of two editions, one locked, and the record the
    // front writes when a disc is chosen.
    const std::string profiles = "[[profile]]\nid = \"SLES_012.34\"\nsha256 = \"" + std::string(64, 'a') +
                                 "\"\nsize = 2352000\nbackend = \"A/kestravo\"\n"
                                 "[[profile]]\nid = \"SLES_012.35\"\nsha256 = \"" +
                                 std::string(64, 'b') + "\"\nsize = 2352000\nbackend = \"B/kestravo\"\n";
    seed("catalogue", profiles);
    seed("catalogue_locked", "disc_selection_locked = true\n" + profiles);
    seed("record", regional::selection_record_text("SLES_012.35", "/media/discs/Game (Europe).cue"));
    seed("record_escapes", regional::selection_record_text("SLES_012.34", "a\"b\\c\x01.iso"));
}
