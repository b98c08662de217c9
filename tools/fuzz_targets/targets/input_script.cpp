// The --input-script reader: any bytes load or are refused with a line, and
// a loaded script plays through its frames with pad words only.
#include <string>

#include "fuzz_support.h"
#include "psx_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    kv_fuzz::clear_scratch();
    psx_capture_reset();
    std::string path = kv_fuzz::put_file("input.txt", data, size);
    std::string flag = "--input-script", exit_flag = "--exit-at-frame", frames = "64";
    char* argv[] = {flag.data(), path.data(), exit_flag.data(), frames.data()};
    for (int i = 0; i < 4; i += 2) {
        int at = i;
        psx_capture_parse_arg(4, argv, &at);
    }
    psx_capture_begin();
    for (int f = 0; f < 80; ++f) {
        uint16_t p1 = 0, p2 = 0;
        int status = 0;
        const char* why = nullptr;
        if (psx_capture_frame(&p1, &p2, &status, &why)) break;
    }
    psx_capture_reset();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The main job's script and the forms the reader takes.
    for (const char* text : {"200 1:CROSS\n260 1:NONE\n", "0 START+X\n5 2:UP,LEFT # both ports\n9 -\n",
                             "3 1:TRIANGLE CIRCLE SQUARE\n4 2:NONE\n"}) {
        const std::string t(text);
        out.push_back({"script_" + std::to_string(out.size()), std::vector<uint8_t>(t.begin(), t.end())});
    }
}
