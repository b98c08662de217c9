// The mod archive library's ZIP reader and extractor: whatever the bytes, a
// refusal has a message, accepted entries have safe and distinct names, and
// extraction writes only below its folder, each file at its declared size.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "../../../tests/mods/zip_build.h"
#include "fuzz_support.h"
#include "morvek_vmod_zip.h"

namespace fs = std::filesystem;
namespace mm = morvek::mods;

// Checks the parser's promises first, on the entry list alone, and extracts only a list that kept
// them. Any broken promise aborts; a refused archive is a normal end as long as it has a message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<mm::ZipEntry> entries;
    std::string error;
    if (!mm::parse_zip(bytes, &entries, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (entries.size() > mm::kZipMaxEntries) std::abort();
    std::set<std::string> names;
    uint64_t total = 0;
    for (const mm::ZipEntry& e : entries) {
        // A directory entry carries a trailing slash, which is taken off before the name is
        // checked: "data/" becomes "data". A file and a directory of the same name therefore
        // collide in the set below.
        const std::string name = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!mm::safe_archive_name(name)) std::abort();
        // Names must differ by more than ASCII case, since "A.bin" and "a.bin" would be one file
        // on a file system that ignores case.
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!names.insert(folded).second) std::abort();
        total += e.uncompressed_size;
    }
    if (total > mm::kZipMaxExpanded) std::abort();
    kv_fuzz::clear_scratch();
    const fs::path out = fs::path(kv_fuzz::scratch_dir()) / "x";
    const bool ok = mm::extract_zip(bytes, entries, out, &error);
    if (!ok && error.empty()) std::abort();
    std::error_code ec;
    // The walk starts at the scratch folder, one level above the output folder, so that a file
    // written beside "x" is seen too: its relative path would start with "../".
    for (fs::recursive_directory_iterator it(kv_fuzz::scratch_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(out).generic_string();
        // Written outside its folder ("..a" is a name like any other).
        if (rel == ".." || rel.rfind("../", 0) == 0) std::abort();
        // Sizes are compared only after a successful extraction, as a failed one may leave a file
        // half written.
        if (ok && it->is_regular_file())
            for (const mm::ZipEntry& e : entries)
                if (!e.directory && fs::path(e.name).lexically_normal() == fs::path(rel) &&
                    it->file_size() != e.uncompressed_size)
                    std::abort();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::string images[] = {
        ziptest::build({{"manifest.toml", "format_version = 1\n"}, {"data/", "", 0}, {"data/a.bin", "abc", 0}}),
        ziptest::build({{"sub\\file", "x", 0}, {"a//b", std::string(300, 'y')}}, "a comment"),
        ziptest::build({{.name = "z", .data = std::string(2000, 'q'), .method = 8, .level = 9}}),
        ziptest::build({}),
    };
    for (const std::string& s : images) out.push_back({"vmod_" + std::to_string(out.size()), {s.begin(), s.end()}});
}
