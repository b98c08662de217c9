// gr-replay CAPTURE: replays a GPU call capture on the software rasteriser
// and compares the end state with the recorded one.
// Exit codes: 0 reproduced, 1 differs, 2 unreadable or malformed capture.
#include <cstdio>
#include <vector>

#include "gr_replay.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gr-replay CAPTURE\n");
        return 2;
    }
    std::vector<uint16_t> vram(1024 * 512, 0);
    GrReplayResult res;
    const bool ok = gr_replay_file(argv[1], vram.data(), &res);
    std::printf("psxmorvek: replay: %llu records, %llu result mismatches, %llu ambiguous records\n",
                static_cast<unsigned long long>(res.records), static_cast<unsigned long long>(res.result_mismatches),
                static_cast<unsigned long long>(res.ambiguous));
    if (res.has_end_state) {
        if (res.end_state_equal) std::printf("psxmorvek: replay: end state reproduced byte for byte\n");
        else
            std::printf("psxmorvek: replay: end state differs at byte %lld\n",
                        static_cast<long long>(res.first_difference));
    }
    if (!res.message.empty()) std::fprintf(stderr, "psxmorvek: replay: %s\n", res.message.c_str());
    if (ok) return 0;
    return res.malformed ? 2 : 1;
}
