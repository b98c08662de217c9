#include "gr_replay_ab.h"

#include <cstdio>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "sw_renderer.h"

namespace {

// The read slots a capture records, by record code.
const GrAbSlot kReadSlots[] = {{20, "render_display"},
                               {21, "render_display_hires"},
                               {23, "vram_read"},
                               {25, "vram_transfer_out"},
                               {27, "get_draw_area"}};

GrAbSlot* slot_of(std::vector<GrAbSlot>& slots, uint8_t code) {
    for (GrAbSlot& s : slots)
        if (s.code == code) return &s;
    for (const GrAbSlot& k : kReadSlots)
        if (k.code == code) return &slots.emplace_back(k);
    return nullptr;
}

}  // namespace

// Every slot the OpenGL table runs today keeps the software rasteriser's
// result, so the tolerance is exact for every read and for the end.
void gr_replay_ab(const uint8_t* data, size_t size, int scale, GrAbResult* out) {
    *out = GrAbResult{};
    std::vector<uint16_t> vram_sw(1024 * 512, 0), vram_gl(1024 * 512, 0);
    GrReplayReads reads_sw, reads_gl;
    gr_replay_buffer_on(&SW_BACKEND, data, size, vram_sw.data(), &out->software, &reads_sw);
    GL_BACKEND.set_scale(scale);
    out->context = gl_renderer_init_context(gl_host_egl(), nullptr) == 1;
    std::fflush(stdout);
    if (!out->context) return;
    gr_replay_buffer_on(&GL_BACKEND, data, size, vram_gl.data(), &out->opengl, &reads_gl);
    gl_renderer_vram_diff(&out->gpu_copy_differ);
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(1);
    sw_renderer_rebind_vram(vram_sw.data());  // nothing keeps pointing at the second copy
    const size_t n = reads_sw.size() < reads_gl.size() ? reads_sw.size() : reads_gl.size();
    out->read_count_differ =
        reads_sw.size() > reads_gl.size() ? reads_sw.size() - reads_gl.size() : reads_gl.size() - reads_sw.size();
    for (size_t i = 0; i < n; ++i) {
        GrAbSlot* s = slot_of(out->slots, reads_sw[i].code);
        if (!s) continue;
        ++s->reads;
        if (reads_gl[i].code != reads_sw[i].code || reads_gl[i].value != reads_sw[i].value) ++s->differ;
    }
    for (size_t i = 0; i < vram_sw.size(); ++i) out->end_words_differ += vram_sw[i] != vram_gl[i];
    uint64_t differ = out->read_count_differ + out->end_words_differ + out->gpu_copy_differ;
    for (const GrAbSlot& s : out->slots) differ += s.differ;
    out->within_tolerance = !out->software.malformed && !out->opengl.malformed && differ == 0;
}

const char* gr_replay_read_file(const char* path, std::vector<uint8_t>* data) {
    data->clear();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return "cannot open capture";
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    return read_error ? "cannot read capture" : nullptr;
}
