// The PS-X EXE reader (a title's executable named by game.toml): from a
// buffer and from a file, any bytes give an executable (perhaps with a
// warning) or an error saying why not, the same both ways.
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "psx_ps1_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    const auto a = PSXMorvek::PS1ExeParser::parse_buffer(bytes, error);
    if (!a && error.empty()) __builtin_trap();
    kv_fuzz::clear_scratch();
    std::string file_error;
    const auto b = PSXMorvek::PS1ExeParser::parse_file(kv_fuzz::put_file("main.exe", data, size), file_error);
    if (a.has_value() != b.has_value()) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // Executables the project's packer made.
    for (const char* name : {"tiny", "disc_frames", "interp_suite", "dma_ll"}) {
        std::ifstream in(std::string(KV_BINARY_DIR) + "/fixtures/" + name + ".exe", std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!d.empty()) out.push_back({name, d});
    }
}
