/*
 * Gives fuzz targets a scratch folder on disk and a way to save or replay their seeds. A target
 * supplies LLVMFuzzerTestOneInput and kv_fuzz_seeds; put_file turns input bytes into a real file
 * for code that needs a path, and clear_scratch empties the folder again. KV_FUZZ_LIBFUZZER
 * selects the entry point: a libFuzzer start-up hook, or a main that replays inputs without the
 * fuzzer.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kv_fuzz {

// The folder is made on the first call and carries the process id, so fuzzers running side by side
// do not share one. Later calls return the same string.
const std::string& scratch_dir() {
    // Never destroyed: the exit handler that removes the folder runs after
    // static destructors may have.
    static const std::string* dir = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("kv_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        // The handler needs no capture because dir is static, and it reads dir at exit, long after
        // it is set. The error_code form matters: an exception leaving an exit handler would end
        // the program through std::terminate.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return new std::string(p.string());
    }();
    return *dir;
}

// Removes the contents but keeps the folder, so the path from scratch_dir stays usable. Errors are
// ignored.
void clear_scratch() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch_dir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

// leaf may contain subfolders, which are created as needed. An existing file of that name is
// replaced, and the full path is returned.
std::string put_file(const std::string& leaf, const uint8_t* data, size_t size) {
    const std::string path = scratch_dir() + "/" + leaf;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

// Writes the target's seeds into `dir`, one file each.
int write_seeds(const char* dir) {
    std::vector<KvFuzzSeed> seeds;
    kv_fuzz_seeds(seeds);
    std::filesystem::create_directories(dir);
    for (const KvFuzzSeed& s : seeds) {
        std::ofstream o(std::filesystem::path(dir) / s.name, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
        if (!o) {
            std::fprintf(stderr, "fuzz: cannot write seed %s in %s\n", s.name.c_str(), dir);
            return 1;
        }
    }
    std::printf("fuzz: %zu seeds in %s\n", seeds.size(), dir);
    return 0;
}

}  // namespace kv_fuzz

#ifdef KV_FUZZ_LIBFUZZER
// libFuzzer owns main; `-kv_write_seeds=DIR` writes the seeds and stops.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // 16 is the length of the option with its equals sign, so the folder name starts there.
    // Exiting here keeps libFuzzer from starting a run.
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-kv_write_seeds=", 16) == 0) std::exit(kv_fuzz::write_seeds((*argv)[i] + 16));
    return 0;
}
#else
// Replay program: runs the target over every file named or found in the named
// folders (seeds first when `--seeds` is given), and reports what it ran.
int main(int argc, char** argv) {
    size_t ran = 0;
    auto run = [&](const std::vector<uint8_t>& d) {
        LLVMFuzzerTestOneInput(d.data(), d.size());
        ++ran;
    };
    // Arguments act in the order given: --seeds runs the seeds at its place in the list, and
    // --write-seeds ends the program at once.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-seeds") && i + 1 < argc) return kv_fuzz::write_seeds(argv[++i]);
        if (!std::strcmp(argv[i], "--seeds")) {
            std::vector<KvFuzzSeed> seeds;
            kv_fuzz_seeds(seeds);
            for (const KvFuzzSeed& s : seeds) run(s.data);
            continue;
        }
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i], ec)) {
            // Takes the regular files directly inside the folder, without descending into
            // subfolders.
            for (const auto& e : std::filesystem::directory_iterator(argv[i], ec))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            run(d);
        }
    }
    std::printf("fuzz replay: %zu inputs ran\n", ran);
    return 0;
}
#endif
