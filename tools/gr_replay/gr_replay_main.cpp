// gr-replay [--backend software|opengl] [--ab] [--scale N] [--dither MODE] CAPTURE: replays a GPU call
// capture on a backend table and compares the end state with the recorded
// one. With --ab (OpenGL only) the capture is fed to the software and the
// OpenGL tables and their VRAM compared at every read and at the end, the
// OpenGL table's GPU copy at the internal scale N (1 by default), with the
// renderer's dithering MODE (0 off, 1 native, 2 output pixels; 0 by default)
// and the GPU's dither bit on when MODE is not 0.
// Exit codes: 0 reproduced (within tolerance), 1 differs, 2 unreadable or
// malformed capture, or no OpenGL context.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "gr_replay.h"
#include "gr_replay_ab.h"
#include "psx_gl_host.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: gr-replay [--backend software|opengl] [--ab] [--scale N] [--dither MODE] CAPTURE\n");
    return 2;
}

void print_result(const char* table, const GrReplayResult& res) {
    std::printf("psxmorvek: replay%s%s: %llu records, %llu result mismatches, %llu ambiguous records\n",
                table ? " on " : "", table ? table : "", static_cast<unsigned long long>(res.records),
                static_cast<unsigned long long>(res.result_mismatches), static_cast<unsigned long long>(res.ambiguous));
    if (res.has_end_state) {
        if (res.end_state_equal) std::printf("psxmorvek: replay: end state reproduced byte for byte\n");
        else
            std::printf("psxmorvek: replay: end state differs at byte %lld\n",
                        static_cast<long long>(res.first_difference));
    }
    if (!res.message.empty()) std::fprintf(stderr, "psxmorvek: replay: %s\n", res.message.c_str());
}

int run_ab(const std::vector<uint8_t>& data, int scale, int dither) {
    GrAbResult ab;
    gr_replay_ab(data.data(), data.size(), scale, &ab, dither);
    print_result("software", ab.software);
    if (ab.software.malformed) return 2;
    if (!ab.context) {
        std::fprintf(stderr, "psxmorvek: replay: no OpenGL context for the A/B run\n");
        return 2;
    }
    print_result("opengl", ab.opengl);
    for (const GrAbSlot& s : ab.slots)
        std::printf("psxmorvek: A/B %s: %llu of %llu reads differ, %llu beyond the triangle rules\n", s.slot,
                    static_cast<unsigned long long>(s.differ), static_cast<unsigned long long>(s.reads),
                    static_cast<unsigned long long>(s.beyond));
    if (ab.read_count_differ)
        std::printf("psxmorvek: A/B: the tables made %llu reads more or fewer\n",
                    static_cast<unsigned long long>(ab.read_count_differ));
    std::printf(
        "psxmorvek: A/B end VRAM: %llu words differ (%llu within a step, %llu on a coverage edge, %llu beyond)\n",
        static_cast<unsigned long long>(ab.end_words_differ), static_cast<unsigned long long>(ab.end.shade),
        static_cast<unsigned long long>(ab.end.edge), static_cast<unsigned long long>(ab.end.beyond));
    for (const auto& [site, count] : ab.batch_sites)
        std::printf("psxmorvek: A/B batch site %u: %llu flushes\n", site, static_cast<unsigned long long>(count));
    for (const auto& [site, count] : ab.tex_batch_sites)
        std::printf("psxmorvek: A/B textured batch site %u: %llu flushes\n", site,
                    static_cast<unsigned long long>(count));
    std::printf("psxmorvek: A/B textured GPU draws: %llu\n",
                static_cast<unsigned long long>(gl_renderer_textured_gpu_draws(nullptr)));
    std::printf("psxmorvek: A/B filtered GPU draws: %llu\n",
                static_cast<unsigned long long>(gl_renderer_filtered_gpu_draws(nullptr)));
    std::printf("psxmorvek: A/B copies from sent pixels: %llu\n",
                static_cast<unsigned long long>(gl_renderer_copies_from_uploads()));
    const char* names[16];
    uint64_t counts[16];
    const int slots = gl_renderer_software_slots(names, counts, 16);
    std::printf("psxmorvek: A/B slots served by software:%s", slots ? "" : " none");
    for (int i = 0; i < slots; ++i)
        std::printf("%s %s %llu", i ? "," : "", names[i], static_cast<unsigned long long>(counts[i]));
    std::printf("\n");
    std::printf("psxmorvek: A/B GPU copy: %llu words differ from CPU VRAM\n",
                static_cast<unsigned long long>(ab.gpu_copy_differ));
    std::printf("psxmorvek: A/B %s\n", ab.within_tolerance ? "within tolerance" : "out of tolerance");
    return ab.within_tolerance ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* backend = "software";
    const char* path = nullptr;
    bool ab = false;
    int scale = 1, dither = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--backend") && i + 1 < argc) backend = argv[++i];
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dither") && i + 1 < argc) dither = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--ab")) ab = true;
        else if (argv[i][0] == '-' || path) return usage();
        else path = argv[i];
    }
    const bool opengl = !std::strcmp(backend, "opengl");
    if (!path || (!opengl && std::strcmp(backend, "software")) || (ab && !opengl) || scale < 1 || scale > 32 ||
        dither < 0 || dither > 2 || (dither && !ab))
        return usage();
    std::vector<uint8_t> data;
    if (const char* why = gr_replay_read_file(path, &data)) {
        std::fprintf(stderr, "psxmorvek: replay: %s\n", why);
        return 2;
    }
    if (ab) return run_ab(data, scale, dither);
    std::vector<uint16_t> vram(1024 * 512, 0);
    GrReplayResult res;
    bool ok = false;
    if (opengl) {
        GL_BACKEND.set_scale(scale);
        if (!gl_renderer_init_context(gl_host_egl(), nullptr)) {
            std::fprintf(stderr, "psxmorvek: replay: no OpenGL context\n");
            return 2;
        }
        ok = gr_replay_buffer_on(&GL_BACKEND, data.data(), data.size(), vram.data(), &res, nullptr);
        gl_renderer_shutdown();
    } else {
        ok = gr_replay_buffer(data.data(), data.size(), vram.data(), &res);
    }
    print_result(nullptr, res);
    if (ok) return 0;
    return res.malformed ? 2 : 1;
}
