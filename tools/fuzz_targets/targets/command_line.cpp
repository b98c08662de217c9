// The start-up's command-line pass over arbitrary arguments (NUL-separated
// in the input): options with missing values, path values joined across
// words, positional arguments.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "startup_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"kestravo"};
    std::string cur;
    // At most 64 arguments result: the loop stops right after a push that cleared cur, so the push
    // below cannot add a 65th.
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += char(data[i]);
        }
    }
    // Text after the last NUL still counts as an argument, but an empty tail adds none.
    if (!cur.empty()) args.push_back(cur);
    std::vector<char*> argv;
    // Pointers are taken only once args is complete, because a later push could move the strings.
    // The closing null matches what main receives and is not counted in argc.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    PSXMorvekV4::StartupOptions o;
    PSXMorvekV4::startup_parse_command_line(int(args.size()), argv.data(), o);
    // Index 63 must hold the NUL, so an address keeps at most 63 characters.
    if (o.netplay.bind[63] != 0 || o.netplay.peer[63] != 0) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::string seeds[] = {
        std::string("--disc\0a\0b c\0--headless", 23),
        std::string("--bios\0x.bin\0y.bin\0--net-delay", 31),
        std::string("--renderer\0metal\0--net-bind\0") + std::string(100, 'a'),
        std::string("--debug-port\0--game\0-x\0pos", 26),
    };
    for (const std::string& s : seeds) out.push_back({"cli_" + std::to_string(out.size()), {s.begin(), s.end()}});
}
