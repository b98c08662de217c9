// The mod installer's ZIP directory parser (the one reader, in the package
// manager's words): whatever the bytes, it refuses with a message or gives
// entries whose names are safe, normalised and distinct, at most 4,096 of
// them, their sizes within the limit.
#include <cstdlib>
#include <set>

#include "../../../tests/mods/zip_build.h"
#include "fuzz_support.h"
#include "packages/mod_package_rules.h"
#include "packages/mod_zip.h"

using namespace PSXMorvekV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ModBytes image(data, data + size);
    std::vector<ZipEntry> entries;
    std::string error;
    if (!parse_package_zip(image, &entries, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (entries.size() > kZipMaxEntries) std::abort();
    uint64_t total = 0;
    std::set<std::string> files;
    for (const ZipEntry& e : entries) {
        total += e.uncompressed_size;
        const std::string name = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!safe_archive_name(name) || !morvek::mods::safe_archive_name(name) ||
            name.find("//") != std::string::npos || name.find(':') != std::string::npos ||
            name.find('\\') != std::string::npos)
            std::abort();
        if (e.method != 0 && e.method != 8) std::abort();
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!files.insert(folded).second) std::abort();
    }
    if (total > kZipMaxExpanded) std::abort();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::string images[] = {
        ziptest::build({{"manifest.toml", "format_version = 5\n"}, {"data/", "", 0}, {"data/a.bin", "abc", 0}}),
        ziptest::build({{"sub\\file", "x", 0}, {"./a", "y"}}, "a comment"),
        ziptest::build({}),
    };
    for (const std::string& s : images) out.push_back({"zip_" + std::to_string(out.size()), {s.begin(), s.end()}});
}
