// The game menu's ImGui draw lists drawn into the bound framebuffer. Nearly
// every pixel of the menu is a flat shape (the dim, the window, the panes,
// the rows) whose corners all sit on the font atlas's white pixel: those
// triangles go through programs that do not sample the texture, which a
// software rasteriser fills several times faster, and an opaque one is
// written without blending; glyphs and textured lines sample the atlas.
// White samples as exactly 1, so the picture is the one ImGui's own OpenGL3
// backend draws, in the same order. The GL entry points are the ones that
// backend loaded at its init.
#include "overlay_menu_gl.h"

#include <imgui.h>

#include <cstdint>

#include "backends/imgui_impl_opengl3_loader.h"

#ifndef GL_PRIMITIVE_RESTART
#define GL_PRIMITIVE_RESTART 0x8F9D
#define OVERLAY_MENU_GL_OWN_PRIMITIVE_RESTART
#endif

namespace {

// What a triangle needs: the texture; its corners' colours, blended; one
// opaque colour, whose blend would give that colour and an alpha of 1, so
// it is written unblended. (A uniform colour for runs of one colour was
// slower on llvmpipe: more draws, no faster fill.)
enum Kind { kNone, kTextured, kFlat, kOpaque };

// Both arrays are indexed by Kind, so slot 0 (kNone) stays unused at 0 and -1. A nonzero vao
// doubles as the "ready" flag: overlay_gl_init returns early on it and overlay_gl_render does
// nothing without it.
struct OverlayGl {
    GLuint program[4] = {};
    GLint proj[4] = {-1, -1, -1, -1};
    GLint texture = -1;
    GLuint vao = 0, vbo = 0, ebo = 0;
};
OverlayGl s_gl;

const char* const kVertex = R"(#version 330 core
layout (location = 0) in vec2 Position;
layout (location = 1) in vec2 UV;
layout (location = 2) in vec4 Color;
uniform mat4 ProjMtx;
noperspective out vec2 Frag_UV;
noperspective out vec4 Frag_Color;
void main() {
    Frag_UV = UV;
    Frag_Color = Color;
    gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";
const char* const kTexturedFragment = R"(#version 330 core
noperspective in vec2 Frag_UV;
noperspective in vec4 Frag_Color;
uniform sampler2D Texture;
layout (location = 0) out vec4 Out_Color;
void main() { Out_Color = Frag_Color * texture(Texture, Frag_UV.st); }
)";
const char* const kFlatFragment = R"(#version 330 core
noperspective in vec2 Frag_UV;
noperspective in vec4 Frag_Color;
layout (location = 0) out vec4 Out_Color;
void main() { Out_Color = Frag_Color; }
)";
// Takes no UV, since nothing is sampled. With flat, one corner's colour serves the whole triangle;
// which corner does not matter, because draw_runs picks kOpaque only when all three colours are
// equal.
const char* const kOpaqueVertex = R"(#version 330 core
layout (location = 0) in vec2 Position;
layout (location = 2) in vec4 Color;
uniform mat4 ProjMtx;
flat out vec4 Frag_Color;
void main() {
    Frag_Color = Color;
    gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";
const char* const kOpaqueFragment = R"(#version 330 core
flat in vec4 Frag_Color;
layout (location = 0) out vec4 Out_Color;
void main() { Out_Color = Frag_Color; }
)";

// Returns 0 on failure with the shader object already deleted, so a caller only has to test for
// nonzero.
GLuint compile(GLenum kind, const char* text) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Returns 0 if either stage fails to compile or the link fails, leaving no GL object behind. The
// linked program no longer needs its shaders, so they are detached and deleted in every case.
GLuint link_program(const char* vertex, const char* fragment) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
    GLuint p = 0;
    if (vs && fs) {
        p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        glDetachShader(p, vs);
        glDetachShader(p, fs);
        if (!ok) {
            glDeleteProgram(p);
            p = 0;
        }
    }
    // Tested one by one, so a stage that compiled is still freed when the other did not.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return p;
}

// What the draw changes, put back afterwards: the host's present keeps its
// own record of some of it.
struct Saved {
    GLint program, texture, active, array_buffer, vao, viewport[4], scissor[4];
    GLint src_rgb, dst_rgb, src_a, dst_a, eq_rgb, eq_a;
    GLboolean blend, cull, depth, stencil, scissor_on, restart;
};

Saved save() {
    Saved s{};
    // The active unit must be read before switching to unit 0, and the switch must come before
    // GL_TEXTURE_BINDING_2D is read, because that query answers for the active unit.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.src_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.dst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.src_a);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.dst_a);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.eq_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.eq_a);
    s.blend = glIsEnabled(GL_BLEND);
    s.cull = glIsEnabled(GL_CULL_FACE);
    s.depth = glIsEnabled(GL_DEPTH_TEST);
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    s.scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    s.restart = glIsEnabled(GL_PRIMITIVE_RESTART);
    return s;
}

void enable(GLenum cap, GLboolean on) {
    if (on) glEnable(cap);
    else glDisable(cap);
}

void restore(const Saved& s) {
    glUseProgram(GLuint(s.program));
    // Binds while unit 0 is still active, the unit this texture was read from; only then does the
    // active unit go back.
    glBindTexture(GL_TEXTURE_2D, GLuint(s.texture));
    glActiveTexture(GLenum(s.active));
    // The element buffer binding belongs to the vertex array, so it comes back with this call and
    // has no field in Saved. The array buffer binding does not, hence its own restore.
    glBindVertexArray(GLuint(s.vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(s.array_buffer));
    glBlendEquationSeparate(GLenum(s.eq_rgb), GLenum(s.eq_a));
    glBlendFuncSeparate(GLenum(s.src_rgb), GLenum(s.dst_rgb), GLenum(s.src_a), GLenum(s.dst_a));
    enable(GL_BLEND, s.blend);
    enable(GL_CULL_FACE, s.cull);
    enable(GL_DEPTH_TEST, s.depth);
    enable(GL_STENCIL_TEST, s.stencil);
    enable(GL_SCISSOR_TEST, s.scissor_on);
    enable(GL_PRIMITIVE_RESTART, s.restart);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
}

// Runs at the start of a frame and again when a draw list asks for a state reset. It ends with
// blending on and the textured program current, which is what a bound value of kTextured stands
// for in the caller.
void set_up(int fb_w, int fb_h, const ImDrawData* dd) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour is ordinary "over" blending, while alpha accumulates coverage: 0.5 drawn over 0.5
    // gives 0.5 + 0.5 * 0.5 = 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_PRIMITIVE_RESTART);
    glEnable(GL_SCISSOR_TEST);
    glViewport(0, 0, fb_w, fb_h);
    const float l = dd->DisplayPos.x, r = dd->DisplayPos.x + dd->DisplaySize.x;
    const float t = dd->DisplayPos.y, b = dd->DisplayPos.y + dd->DisplaySize.y;
    // Column-major, mapping the display rectangle to clip space with y pointing down. For a
    // display at 0,0 of 800x600, x = 800 gives 2 - 1 = 1, y = 0 gives 1 (top) and y = 600 gives -2
    // + 1 = -1 (bottom).
    const float ortho[4][4] = {
        {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
    };
    // Uniform values belong to a program, so each of the three needs its own upload while it is
    // current.
    for (int k = kTextured; k <= kOpaque; ++k) {
        glUseProgram(s_gl.program[k]);
        glUniformMatrix4fv(s_gl.proj[k], 1, GL_FALSE, &ortho[0][0]);
    }
    glUseProgram(s_gl.program[kTextured]);
    glUniform1i(s_gl.texture, 0);
    // A sampler object left on unit 0 would override the texture's own filtering and wrapping.
    glBindSampler(0, 0);
    glBindVertexArray(s_gl.vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_gl.ebo);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    // Each attribute pointer captures the buffer bound to GL_ARRAY_BUFFER at this moment, so vbo
    // has to be bound first. Refilling the same buffer later keeps the pointers valid.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(IM_OFFSETOF(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(IM_OFFSETOF(ImDrawVert, uv)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(IM_OFFSETOF(ImDrawVert, col)));
}

// Draws count indices starting at index first. *bound caches the current program and also implies
// the blend state: blending is off exactly while it is kOpaque, so anything that changes either
// behind its back must reset it.
void draw_range(Kind kind, Kind* bound, unsigned first, unsigned count, unsigned base) {
    if (!count || kind == kNone) return;
    if (*bound != kind) {
        // Touches blending only when entering or leaving kOpaque; going from kTextured to kFlat
        // just swaps the program.
        if ((kind == kOpaque) != (*bound == kOpaque)) enable(GL_BLEND, kind != kOpaque);
        glUseProgram(s_gl.program[kind]);
        *bound = kind;
    }
    const GLenum type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // GL wants a byte offset: first = 6 with 16-bit indices becomes 12. base is added to each
    // index after it is fetched, so 16-bit indices can reach vertices past 65535.
    glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(count), type,
                             reinterpret_cast<void*>(uintptr_t(first) * sizeof(ImDrawIdx)), GLint(base));
}

// One command's triangles in runs of one kind, drawn in their order.
void draw_runs(const ImDrawVert* vtx, const ImDrawIdx* idx, const ImDrawCmd& cmd, ImVec2 white, Kind* bound) {
    const unsigned first = cmd.IdxOffset, end = cmd.IdxOffset + cmd.ElemCount, base = cmd.VtxOffset;
    unsigned run = first;
    Kind run_kind = kNone;
    for (unsigned i = first; i + 2 < end; i += 3) {
        const ImDrawVert& a = vtx[base + idx[i]];
        bool flat = true, one = true;
        // Stops at the first corner off the white pixel. That leaves one only partly checked,
        // which is harmless as it is read only when flat holds.
        for (unsigned k = 0; k < 3 && flat; ++k) {
            const ImDrawVert& v = vtx[base + idx[i + k]];
            flat = v.uv.x == white.x && v.uv.y == white.y;
            one = one && v.col == a.col;
        }
        const bool opaque = (a.col >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
        // Testing corner a's alpha is enough, since one means the other two match it. Three
        // corners with alpha 0xFF but different colours are kFlat, as they need interpolation.
        const Kind kind = !flat ? kTextured : one && opaque ? kOpaque : kFlat;
        if (i == first) run_kind = kind;
        if (kind == run_kind) continue;
        draw_range(run_kind, bound, run, i - run, base);
        run = i;
        run_kind = kind;
    }
    // The last run has no change of kind to end it. For an empty command count is 0 and draw_range
    // returns at once.
    draw_range(run_kind, bound, run, end - run, base);
}

}  // namespace

// Needs a current GL context. Repeated calls are cheap once it has succeeded; after a failure
// everything is released, so a later call starts over.
bool overlay_gl_init() {
    if (s_gl.vao) return true;
    s_gl.program[kTextured] = link_program(kVertex, kTexturedFragment);
    s_gl.program[kFlat] = link_program(kVertex, kFlatFragment);
    s_gl.program[kOpaque] = link_program(kOpaqueVertex, kOpaqueFragment);
    bool ok = true;
    for (int k = kTextured; k <= kOpaque; ++k) {
        ok = ok && s_gl.program[k];
        if (s_gl.program[k]) s_gl.proj[k] = glGetUniformLocation(s_gl.program[k], "ProjMtx");
    }
    if (!ok) {
        overlay_gl_shutdown();
        return false;
    }
    s_gl.texture = glGetUniformLocation(s_gl.program[kTextured], "Texture");
    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGenVertexArrays(1, &s_gl.vao);
    glGenBuffers(1, &s_gl.vbo);
    glGenBuffers(1, &s_gl.ebo);
    glBindVertexArray(GLuint(vao));
    return true;
}

// Also cleans up a half-finished init, as each name is tested first. Zeroing s_gl makes a second
// call harmless and lets init run again.
void overlay_gl_shutdown() {
    if (s_gl.vbo) glDeleteBuffers(1, &s_gl.vbo);
    if (s_gl.ebo) glDeleteBuffers(1, &s_gl.ebo);
    if (s_gl.vao) glDeleteVertexArrays(1, &s_gl.vao);
    for (GLuint p : s_gl.program)
        if (p) glDeleteProgram(p);
    s_gl = {};
}

void overlay_gl_render(const ImDrawData* dd) {
    if (!dd || !s_gl.vao) return;
    const int fb_w = int(dd->DisplaySize.x * dd->FramebufferScale.x);
    const int fb_h = int(dd->DisplaySize.y * dd->FramebufferScale.y);
    // Besides skipping an empty target, this keeps set_up from dividing by a zero display size.
    if (fb_w <= 0 || fb_h <= 0) return;
    const Saved saved = save();
    set_up(fb_w, fb_h, dd);
    Kind bound = kTextured;
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImVec2 off = dd->DisplayPos, scale = dd->FramebufferScale;
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* list = dd->CmdLists[n];
        // The whole list is uploaded once, and its commands then address it by offset.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * GLsizeiptr(sizeof(ImDrawVert)),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list->IdxBuffer.Size) * GLsizeiptr(sizeof(ImDrawIdx)),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                // A callback is entered with blending on, whichever kind was drawn last.
                if (bound == kOpaque) glEnable(GL_BLEND);
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) set_up(fb_w, fb_h, dd);
                else cmd.UserCallback(list, &cmd);
                // A callback may have switched programs, so the cache and the real program are
                // brought back into step.
                bound = kTextured;
                glUseProgram(s_gl.program[kTextured]);
                continue;
            }
            const float x0 = (cmd.ClipRect.x - off.x) * scale.x, y0 = (cmd.ClipRect.y - off.y) * scale.y;
            const float x1 = (cmd.ClipRect.z - off.x) * scale.x, y1 = (cmd.ClipRect.w - off.y) * scale.y;
            // An empty clip draws nothing, and a negative width or height would be a GL error in
            // glScissor.
            if (x1 <= x0 || y1 <= y0) continue;
            // Scissor boxes count y from the bottom: with fb_h = 600, a clip from y 100 to 150
            // starts at 600 - 150 = 450 and is 50 high.
            glScissor(int(x0), int(float(fb_h) - y1), int(x1 - x0), int(y1 - y0));
            glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<intptr_t>(cmd.GetTexID())));
            // The white pixel's position means something only in the atlas; in another texture the
            // same UV can hold any colour, so those commands are always sampled.
            if (cmd.GetTexID() == atlas) draw_runs(list->VtxBuffer.Data, list->IdxBuffer.Data, cmd, white, &bound);
            else draw_range(kTextured, &bound, cmd.IdxOffset, cmd.ElemCount, cmd.VtxOffset);
        }
    }
    if (bound == kOpaque) glEnable(GL_BLEND);
    restore(saved);
}

// Only the name this file supplied itself; a loader's own stays.
#ifdef OVERLAY_MENU_GL_OWN_PRIMITIVE_RESTART
#undef GL_PRIMITIVE_RESTART
#undef OVERLAY_MENU_GL_OWN_PRIMITIVE_RESTART
#endif
