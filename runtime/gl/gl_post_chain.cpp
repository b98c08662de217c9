// The "pfx 1" chain format: tokenizer, directives, limits, the shader
// loaders, the built-in presets and programs, and the live uniform table.
// Plain text work: no GL state is touched here.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gl_post.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"

namespace {

// ---- Built-in fragment programs (the pass prelude declares v_uv, o, u_rcp,
// u_size, u_org, u_time, u_proj, the samplers and the chain's uniforms) ----

const char kFxaa[] =
    "// Straight-line on purpose: software rasterisers run every lane through\n"
    "// every branch and loop, so the search is two fixed steps a side and the\n"
    "// flat-area exit is a select at the end.\n"
    "float fx_l(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }\n"
    "vec3 fx_t(vec2 p) { return textureLod(u_tex, p, 0.0).rgb; }\n"
    "void main() {\n"
    "  vec2 r = u_rcp;\n"
    "  // The neighbours are whole texels: fetched, not filtered.\n"
    "  ivec2 hi = textureSize(u_tex, 0) - 1, p = clamp(ivec2(v_uv * vec2(hi + 1)), ivec2(0), hi);\n"
    "  vec3 cm = texelFetch(u_tex, p, 0).rgb;\n"
    "  vec3 cn = texelFetch(u_tex, min(p + ivec2(0, 1), hi), 0).rgb, cs = texelFetch(u_tex, max(p - ivec2(0, 1), 0), "
    "0).rgb;\n"
    "  vec3 ce = texelFetch(u_tex, min(p + ivec2(1, 0), hi), 0).rgb, cw = texelFetch(u_tex, max(p - ivec2(1, 0), 0), "
    "0).rgb;\n"
    "  float M = fx_l(cm), N = fx_l(cn), S = fx_l(cs), E = fx_l(ce), W = fx_l(cw);\n"
    "  float NE = fx_l(texelFetch(u_tex, clamp(p + ivec2(1, 1), ivec2(0), hi), 0).rgb);\n"
    "  float NW = fx_l(texelFetch(u_tex, clamp(p + ivec2(-1, 1), ivec2(0), hi), 0).rgb);\n"
    "  float SE = fx_l(texelFetch(u_tex, clamp(p + ivec2(1, -1), ivec2(0), hi), 0).rgb);\n"
    "  float SW = fx_l(texelFetch(u_tex, clamp(p - ivec2(1, 1), ivec2(0), hi), 0).rgb);\n"
    "  float mx = max(M, max(max(N, S), max(E, W))), mn = min(M, min(min(N, S), min(E, W)));\n"
    "  float range = mx - mn;\n"
    "  bool flat_area = range < max(u_quality > 0.5 ? 0.0417 : 0.0625, 0.125 * mx);\n"
    "  // A horizontal edge changes luma across rows: N against S.\n"
    "  bool horz = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E) >=\n"
    "              abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);\n"
    "  float l1 = horz ? S : W, l2 = horz ? N : E;\n"
    "  float g1 = abs(l1 - M), g2 = abs(l2 - M);\n"
    "  bool first = g1 >= g2;\n"
    "  float grad = 0.25 * max(g1, g2);\n"
    "  float across = (first ? -1.0 : 1.0) * (horz ? r.y : r.x);\n"
    "  float local = 0.5 * (M + (first ? l1 : l2));\n"
    "  vec2 cur = v_uv + (horz ? vec2(0.0, 0.5 * across) : vec2(0.5 * across, 0.0));\n"
    "  vec2 along = horz ? vec2(r.x, 0.0) : vec2(0.0, r.y);\n"
    "  // The first step each way lies between a neighbour and a corner.\n"
    "  float a1 = 0.5 * (horz ? W + (first ? SW : NW) : S + (first ? SW : SE)) - local;\n"
    "  float a2 = 0.5 * (horz ? E + (first ? SE : NE) : N + (first ? NW : NE)) - local;\n"
    "  float b1 = fx_l(fx_t(cur - 3.0 * along)) - local, b2 = fx_l(fx_t(cur + 3.0 * along)) - local;\n"
    "  bool d1 = abs(a1) >= grad, d2 = abs(a2) >= grad;\n"
    "  float e1 = d1 ? a1 : b1, e2 = d2 ? a2 : b2;\n"
    "  // An end not found by the second tap is taken four texels further.\n"
    "  float dist1 = d1 ? 1.0 : abs(b1) >= grad ? 3.0 : 7.0;\n"
    "  float dist2 = d2 ? 1.0 : abs(b2) >= grad ? 3.0 : 7.0;\n"
    "  bool near1 = dist1 < dist2;\n"
    "  float dmin = min(dist1, dist2), total = dist1 + dist2;\n"
    "  float en = near1 ? e1 : e2;\n"
    "  float edge = ((en < 0.0) != (M - local < 0.0)) ? 0.5 - dmin / total : 0.0;\n"
    "  float avg = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;\n"
    "  float s = clamp(abs(avg - M) / max(range, 1e-6), 0.0, 1.0);\n"
    "  s = (3.0 - 2.0 * s) * s * s;\n"
    "  s = 0.75 * s * s;\n"
    "  float f = max(edge, s);\n"
    "  // Sampling f texels towards the side is blending with that neighbour.\n"
    "  vec3 side = horz ? (first ? cs : cn) : (first ? cw : ce);\n"
    "  o = vec4(flat_area ? cm : mix(cm, side, f), 1.0);\n"
    "}\n";

// The mask is averaged over four taps and scales the colour before the threshold, so unmasked
// areas give no glow. The threshold has a soft knee of k either side of u_thr. With u_thr 0.55, a
// peak of 0.40 yields nothing, 0.55 yields about 0.0375, and at 0.70 the curve gives 0.15, meeting
// the straight line l - u_thr without a step. The divisors carry small constants so black stays
// black instead of dividing by zero.
const char kBloomBright[] =
    "void main() {\n"
    "  vec2 r = 0.25 / u_size;\n"
    "  float m = 0.25 * (textureLod(u_mask, v_uv + r * vec2(-1.0, -1.0), 0.0).r +\n"
    "                    textureLod(u_mask, v_uv + r * vec2(1.0, -1.0), 0.0).r +\n"
    "                    textureLod(u_mask, v_uv + r * vec2(-1.0, 1.0), 0.0).r +\n"
    "                    textureLod(u_mask, v_uv + r * vec2(1.0, 1.0), 0.0).r);\n"
    "  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;\n"
    "  float l = max(c.r, max(c.g, c.b));\n"
    "  float k = 0.15;\n"
    "  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);\n"
    "  s = s * s / (4.0 * k + 1e-5);\n"
    "  float w = max(s, l - u_thr) / max(l, 1e-4);\n"
    "  o = vec4(c * w, 1.0);\n"
    "}\n";

// One axis of a separable Gaussian, chosen by u_dir, whose length also sets the tap spacing in
// texels. The weights sum to 1 (0.2270270 + 2 * 0.3162162 + 2 * 0.0702703), so repeated rounds
// keep the brightness. The fractional offsets count on linear filtering, where one fetch blends
// two neighbouring texels.
const char kBlur[] =
    "vec3 bl_t(vec2 p) { return textureLod(u_tex, p, 0.0).rgb; }\n"
    "void main() {\n"
    "  vec2 d = u_dir * u_rcp;\n"
    "  vec3 c = 0.2270270 * bl_t(v_uv) + 0.3162162 * (bl_t(v_uv + 1.3846154 * d) + bl_t(v_uv - 1.3846154 * d)) +\n"
    "           0.0702703 * (bl_t(v_uv + 3.2307692 * d) + bl_t(v_uv - 3.2307692 * d));\n"
    "  o = vec4(c, 1.0);\n"
    "}\n";

// The mask is fetched by whole pixel relative to u_org, so it has to match the output pixel for
// pixel. The output is the glow alone, without the picture, which is why the bloom preset gives
// this pass the screen blend.
const char kBloomComposite[] =
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy) - u_org;\n"
    "  if (texelFetch(u_mask, p, 0).r < 0.5) discard;\n"
    "  o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);\n"
    "}\n";

// Both pointers refer to static text, so a chain must take a copy before owning it.
struct BuiltinShader {
    const char* name;
    const char* text;
};
// The name is what a chain writes after "builtin:", matched exactly by pfx_builtin_shader.
constexpr BuiltinShader kShaders[] = {
    {"fxaa", kFxaa}, {"bloom_bright", kBloomBright}, {"blur", kBlur}, {"bloom_composite", kBloomComposite}};

// ---- Built-in presets ----

const char kPresetFxaa[] =
    "pfx 1\n"
    "pass fxaa\n"
    "  shader builtin:fxaa\n"
    "  input u_tex source\n"
    "  uniform u_quality 0\n";

// Only u_quality differs from the plain preset: it lowers the contrast floor under which a pixel
// counts as flat. With a local maximum of 0.4 the limit is 0.05 here against 0.0625 there; from
// 0.5 upwards the relative term 0.125 * mx decides in both, and they act alike.
const char kPresetFxaaHq[] =
    "pfx 1\n"
    "pass fxaa\n"
    "  shader builtin:fxaa\n"
    "  input u_tex source\n"
    "  uniform u_quality 1\n";

// The three blur rounds widen the tap spacing from 1 to 3 texels, each horizontal pass feeding its
// vertical one through "previous", so the order of the passes matters. Scale and format are
// repeated in each pass because the parser starts a pass from defaults and inherits nothing.
const char kPresetBloom[] =
    "pfx 1\n"
    "# Glow comes only from 3D and additive primitives (the mask). Generated\n"
    "# frames reuse the real frame's glow (the bright and blur passes) and run\n"
    "# only the masked composite over their own picture. Nothing copies the\n"
    "# full-size image: the bright pass reads it already scaled down and the\n"
    "# composite blends onto the window.\n"
    "pass bright\n"
    "  shader builtin:bloom_bright\n"
    "  input u_tex source_down\n"
    "  input u_mask mask\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_thr 0.55\n"
    "  generated reuse\n"
    "pass h1\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_dir 1 0\n"
    "  generated reuse\n"
    "pass v1\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_dir 0 1\n"
    "  generated reuse\n"
    "pass h2\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_dir 2 0\n"
    "  generated reuse\n"
    "pass v2\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_dir 0 2\n"
    "  generated reuse\n"
    "pass h3\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_dir 3 0\n"
    "  generated reuse\n"
    "pass v3\n"
    "  shader builtin:blur\n"
    "  input u_tex previous\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_dir 0 3\n"
    "  generated reuse\n"
    "pass composite\n"
    "  shader builtin:bloom_composite\n"
    "  input u_bloom previous\n"
    "  input u_mask mask\n"
    "  uniform u_strength 1.0\n"
    "  blend screen\n";

// ---- Messages ----

void put_msg(char* err, size_t size, const char* fmt, ...) {
    // Callers may pass no buffer at all; the message is then dropped.
    if (!err || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

// "line N: <message>", the message cut to 199 characters first.
int fail_at(char* err, size_t size, int line, const char* fmt, ...) {
    char msg[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    put_msg(err, size, "line %d: %s", line, msg);
    // The constant 0 lets the parser report and fail in one return statement.
    return 0;
}

// The copy comes from malloc because release_shaders gives shader texts back with std::free. Null
// when memory runs out.
char* dup_text(const char* s) {
    const size_t n = std::strlen(s);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p) std::memcpy(p, s, n + 1);
    return p;
}

// The result is terminated even when cut: with a cap of 32, a 40-character name keeps 31. A null
// source gives an empty string. The cap must be at least 1, since cap - 1 is unsigned.
void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// ---- Tokens ----

bool ends_token(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

// Reads the next token of [*p, end) into out (keeping its first cap-1
// characters); an empty token at the end or at a comment.
void next_token(const char** p, const char* end, char* out, size_t cap) {
    // The cursor is left on the character that ended the token, so at a comment or the line's end
    // further calls keep returning empty tokens.
    const char* s = *p;
    while (s < end && (*s == ' ' || *s == '\t')) ++s;
    size_t n = 0;
    // A '#' ends a token even in the middle of a word: "blur#x" reads as "blur".
    while (s < end && !ends_token(*s)) {
        // Characters that do not fit are still consumed, otherwise the tail of a long word would
        // be read as the next argument.
        if (n + 1 < cap) out[n++] = *s;
        ++s;
    }
    out[n] = 0;
    *p = s;
}

// Accepts a token only when the conversion uses all of it: "0.5" passes, "0.5x" does not.
// Infinities, NaN and values overflowing a float are refused, and *out is left alone on failure.
bool whole_number(const char* tok, float* out) {
    if (!*tok) return false;
    char* e = nullptr;
    const float v = std::strtof(tok, &e);
    if (!e || *e || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Walks the whole array and not just pass_count entries, so unused slots must hold null; the
// memset before parsing sees to that. Clearing each pointer makes a second call harmless.
void release_shaders(PfxChain* c) {
    for (PfxPass& p : c->passes) {
        std::free(p.shader);
        p.shader = nullptr;
    }
}

// Returns 1 with *src set, 0 for an unknown word, and -1 for "previous" in the first pass, which
// gets its own message. A pass is stored as its index, the fixed sources as PFX_SRC_ codes.
int input_source(const PfxChain* c, int pass, const char* word, int* src) {
    static const struct {
        const char* word;
        int code;
    } kWords[] = {{"source", PFX_SRC_SOURCE},
                  {"mask", PFX_SRC_MASK},
                  {"source_down", PFX_SRC_SOURCE_DOWN},
                  {"depth", PFX_SRC_DEPTH},
                  {"history", PFX_SRC_HISTORY}};
    // The fixed words are tried before pass names, so a pass called "mask" can only be read
    // through "previous".
    for (const auto& k : kWords)
        if (std::strcmp(word, k.word) == 0) return *src = k.code, 1;
    if (std::strcmp(word, "previous") == 0) {
        if (pass == 0) return -1;
        return *src = pass - 1, 1;
    }
    // The search stops before the current pass: reading itself or a later pass counts as unknown,
    // which keeps data flowing strictly forward.
    for (int i = 0; i < pass; ++i)
        if (std::strcmp(word, c->passes[i].name) == 0) return *src = i, 1;
    return 0;
}

// One directive line; 0 with the message on a fault.
int parse_directive(PfxChain* c, const char* dir, const char* p, const char* end, int line, PfxShaderLoader loader,
                    const char* base_dir, char* err, size_t esz) {
    if (std::strcmp(dir, "pass") == 0) {
        // Checked before the slot is taken, so pass_count never exceeds the array.
        if (c->pass_count >= kPfxMaxPasses) return fail_at(err, esz, line, "more than %d passes", kPfxMaxPasses);
        char name[32];
        next_token(&p, end, name, sizeof name);
        if (!*name) return fail_at(err, esz, line, "pass needs a name");
        for (int i = 0; i < c->pass_count; ++i)
            if (std::strcmp(c->passes[i].name, name) == 0) return fail_at(err, esz, line, "duplicate pass '%s'", name);
        // Counting the pass at once makes it the current one, to which the directives that follow
        // apply.
        PfxPass& np = c->passes[c->pass_count++];
        np = PfxPass{};
        std::memcpy(np.name, name, sizeof name);
        // Zero is the default for the other settings, which means rgba8, linear, replace and run;
        // scale is the one that needs a value.
        np.scale = 1.0f;
        return 1;
    }
    if (c->pass_count == 0) return fail_at(err, esz, line, "'%s' outside a pass", dir);
    const int index = c->pass_count - 1;
    PfxPass& ps = c->passes[index];
    if (std::strcmp(dir, "shader") == 0) {
        char arg[512];
        next_token(&p, end, arg, sizeof arg);
        if (!*arg) return fail_at(err, esz, line, "shader needs an argument");
        // Starts empty so that a loader that writes no message still leaves a valid string to
        // print.
        char lerr[160] = {};
        char* text = loader(arg, base_dir, lerr, sizeof lerr);
        if (!text) return fail_at(err, esz, line, "%s", lerr);
        // A second shader line replaces the first, whose text is freed here. The new text was
        // loaded beforehand and now belongs to the pass.
        std::free(ps.shader);
        ps.shader = text;
        return 1;
    }
    if (std::strcmp(dir, "input") == 0) {
        char sampler[32], source[32];
        next_token(&p, end, sampler, sizeof sampler);
        next_token(&p, end, source, sizeof source);
        if (!*sampler || !*source) return fail_at(err, esz, line, "input <sampler> <source>");
        if (ps.input_count >= kPfxMaxInputs) return fail_at(err, esz, line, "more than %d inputs", kPfxMaxInputs);
        int src = 0;
        const int r = input_source(c, index, source, &src);
        if (r < 0) return fail_at(err, esz, line, "the first pass has no previous");
        if (r == 0)
            return fail_at(err, esz, line,
                           "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", source);
        // The slot is taken only once the source is known, so a refused line adds no input.
        PfxInput& in = ps.inputs[ps.input_count++];
        std::memcpy(in.sampler, sampler, sizeof sampler);
        in.source = src;
        // These flags gather over the whole chain: one pass reading the mask or the depth is
        // enough to set them.
        if (src == PFX_SRC_MASK) c->uses_mask = 1;
        if (src == PFX_SRC_DEPTH) c->uses_depth = 1;
        return 1;
    }
    if (std::strcmp(dir, "scale") == 0) {
        char tok[32];
        next_token(&p, end, tok, sizeof tok);
        // The C conversion stops at the first character it cannot use.
        const float v = *tok ? std::strtof(tok, nullptr) : 0.0f;
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. A missing argument arrives as 0 and fails the same way.
        if (!(v > 0.0f && v <= 4.0f)) return fail_at(err, esz, line, "scale must be in (0, 4]");
        ps.scale = v;
        return 1;
    }
    // One two-way setting: word a stores 0 and word b stores 1 in the field the member pointer
    // names.
    struct Choice {
        const char* dir;
        const char* a;
        const char* b;
        int32_t PfxPass::*field;
        const char* msg;
    };
    // The order of the words is part of the meaning: the first must be the default, because a new
    // pass is zeroed, and parse_body tests blend against 1 and resets generated to 0.
    static const Choice kChoices[] = {
        {"format", "rgba8", "rgba16f", &PfxPass::format, "format must be rgba8 or rgba16f"},
        {"filter", "linear", "nearest", &PfxPass::filter, "filter must be linear or nearest"},
        {"blend", "replace", "screen", &PfxPass::blend, "blend must be replace or screen"},
        {"generated", "run", "reuse", &PfxPass::generated, "generated must be reuse or run"},
    };
    for (const Choice& ch : kChoices) {
        if (std::strcmp(dir, ch.dir) != 0) continue;
        char tok[16];
        next_token(&p, end, tok, sizeof tok);
        if (std::strcmp(tok, ch.a) == 0) ps.*ch.field = 0;
        else if (std::strcmp(tok, ch.b) == 0) ps.*ch.field = 1;
        else return fail_at(err, esz, line, "%s", ch.msg);
        return 1;
    }
    if (std::strcmp(dir, "uniform") == 0) {
        if (ps.uniform_count >= kPfxMaxUniforms)
            return fail_at(err, esz, line, "more than %d uniforms", kPfxMaxUniforms);
        char name[32];
        next_token(&p, end, name, sizeof name);
        if (!*name) return fail_at(err, esz, line, "uniform needs a name");
        // Filled in locally and added only when the whole line is good. "u_dir 1 0" becomes count
        // 2 with values 1, 0, 0, 0.
        PfxUniform u{};
        std::memcpy(u.name, name, sizeof name);
        // Reading stops after four values; anything further on the line is not looked at.
        for (int k = 0; k < 4; ++k) {
            char tok[32];
            next_token(&p, end, tok, sizeof tok);
            if (!*tok) break;
            if (!whole_number(tok, &u.values[k])) return fail_at(err, esz, line, "bad number '%s'", tok);
            ++u.count;
        }
        if (u.count == 0) return fail_at(err, esz, line, "uniform '%s' needs 1..4 values", name);
        ps.uniforms[ps.uniform_count++] = u;
        return 1;
    }
    return fail_at(err, esz, line, "unknown directive '%s'", dir);
}

// Splits the text into lines and hands each to parse_directive, then checks what can only be
// judged with all passes known. On failure it leaves shaders already loaded in the chain;
// pfx_chain_parse releases them.
int parse_body(const char* text, PfxShaderLoader loader, const char* base_dir, PfxChain* c, char* err, size_t esz) {
    const char* p = text;
    const char* const end = text + std::strlen(text);
    int line = 0;
    bool header = false;
    while (p < end) {
        // Blank and comment lines are counted as well, so the number in a message matches the
        // file.
        ++line;
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* le = eol ? eol : end;
        const char* q = p;
        // The cursor moves on before the line is examined, so the continue statements below cannot
        // loop on the same line. A last line without a newline ends at the end of the text.
        p = eol ? eol + 1 : end;
        char dir[32];
        next_token(&q, le, dir, sizeof dir);
        // Because empty lines are skipped before the header test, comments may stand above "pfx
        // 1".
        if (!*dir) continue;
        if (!header) {
            char ver[16];
            next_token(&q, le, ver, sizeof ver);
            if (std::strcmp(dir, "pfx") != 0 || std::strcmp(ver, "1") != 0)
                return fail_at(err, esz, line, "expected 'pfx 1' first");
            header = true;
            continue;
        }
        if (!parse_directive(c, dir, q, le, line, loader, base_dir, err, esz)) return 0;
    }
    if (!header) return fail_at(err, esz, line, "empty preset");
    if (c->pass_count == 0) return fail_at(err, esz, line, "no passes");
    // A shader line may come anywhere within its pass, so a missing one shows only at the end.
    for (int i = 0; i < c->pass_count; ++i)
        if (!c->passes[i].shader) return put_msg(err, esz, "pass '%s' has no shader", c->passes[i].name), 0;
    // The last pass is put at full size and runs on generated frames too, whatever its own lines
    // said. These settings are overridden without a message.
    PfxPass& last = c->passes[c->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    for (int i = 0; i + 1 < c->pass_count; ++i)
        if (c->passes[i].blend == 1)
            return put_msg(err, esz, "pass '%s': only the last pass may blend", c->passes[i].name), 0;
    return 1;
}

// ---- Live uniforms ----

struct PfxLive {
    // Guards both entries and count; the setter, the snapshot and the reset all take it.
    std::mutex mu;  // short copies only
    PfxLiveUniform entries[16];
    // Entries below count are valid and have distinct names, since the setter looks for a match
    // before appending.
    int count = 0;
};
PfxLive g_pfx_live;

}  // namespace

// Returns static text that must not be freed, or null for an unknown name.
const char* pfx_builtin_shader(const char* name) {
    if (!name) return nullptr;
    for (const BuiltinShader& s : kShaders)
        if (std::strcmp(s.name, name) == 0) return s.text;
    return nullptr;
}

// The loader for chains that may not touch files. The base folder is ignored, and the result is a
// heap copy the caller owns.
char* pfx_builtin_only(const char* arg, const char*, char* err, size_t esz) {
    if (!arg || std::strncmp(arg, "builtin:", 8) != 0) {
        put_msg(err, esz, "built-in presets take built-in shaders only: '%s'", arg ? arg : "");
        return nullptr;
    }
    // Skips the 8 characters of "builtin:".
    const char* text = pfx_builtin_shader(arg + 8);
    if (!text) {
        put_msg(err, esz, "unknown built-in shader '%s'", arg + 8);
        return nullptr;
    }
    char* copy = dup_text(text);
    if (!copy) put_msg(err, esz, "out of memory");
    return copy;
}

// Returns a terminated heap text the caller frees, or null with a message.
char* pfx_read_file(const char* path, char* err, size_t esz) {
    std::string bytes, why;
    uint64_t size = 0;
    if (!path || !PSXMorvekV4::host_read_regular_file(path, &bytes, &why, kPfxMaxFileBytes, &size)) {
        put_msg(err, esz, "cannot open '%s'", path ? path : "");
        return nullptr;
    }
    if (size > kPfxMaxFileBytes) {
        put_msg(err, esz, "'%s' too large", path);
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!text) {
        put_msg(err, esz, "out of memory");
        return nullptr;
    }
    std::memcpy(text, bytes.data(), bytes.size());
    // The parser measures the text with strlen, so it needs this terminator; a zero byte inside
    // the file ends the text there.
    text[bytes.size()] = 0;
    return text;
}

char* pfx_file_loader(const char* arg, const char* base_dir, char* err, size_t esz) {
    // Tested first, since a built-in name is not a path and needs no folder check.
    if (arg && std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, base_dir, err, esz);
    // A chain's shaders stay in the chain's folder.
    std::string why;
    if (!arg || !PSXMorvekV4::host_name_is_contained(arg, &why)) {
        put_msg(err, esz, "shader '%s' is outside the chain's folder", arg ? arg : "");
        return nullptr;
    }
    char path[1024];
    // Without a base folder the name is opened as it stands, relative to the working directory.
    if (base_dir && *base_dir) std::snprintf(path, sizeof path, "%s/%s", base_dir, arg);
    else std::snprintf(path, sizeof path, "%s", arg);
    return pfx_read_file(path, err, esz);
}

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* base_dir, PfxChain* chain,
                    char* err, size_t esz) {
    if (!chain) return 0;
    // This overwrites any shader pointers without freeing them, so a chain that was already loaded
    // must go through pfx_chain_free first.
    std::memset(chain, 0, sizeof *chain);
    copy_cut(chain->name, sizeof chain->name, name);
    if (err && esz) err[0] = 0;
    if (!loader) loader = pfx_builtin_only;
    // A null text is parsed as an empty one and fails with "empty preset".
    const int ok = parse_body(text ? text : "", loader, base_dir, chain, err, esz);
    if (!ok) {
        // A failed parse may have loaded several shaders. Releasing them and zeroing the count
        // leaves a chain with no passes to run and nothing to free.
        release_shaders(chain);
        chain->pass_count = 0;
    }
    return ok;
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t esz) {
    if (!chain) return 0;
    // Done before reading, so that a file that cannot be opened still leaves an empty chain that
    // pfx_chain_free accepts.
    std::memset(chain, 0, sizeof *chain);
    char* text = pfx_read_file(path, err, esz);
    if (!text) return 0;
    // The path is not null here, as pfx_read_file has refused that case.
    std::string dir(path);
    const size_t cut = dir.find_last_of("/\\");
    // "fx/glow/a.pfx" gives "fx/glow", the folder its shader names are joined to; a bare "a.pfx"
    // gives an empty one.
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut);
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, dir.c_str(), chain, err, esz);
    // The chain keeps copies of the names and separately loaded shaders, so nothing points into
    // this text any more.
    std::free(text);
    return ok;
}

const char* pfx_preset_text(const char* preset) {
    if (!preset) return nullptr;
    if (std::strcmp(preset, "bloom") == 0) return kPresetBloom;
    if (std::strcmp(preset, "fxaa") == 0) return kPresetFxaa;
    if (std::strcmp(preset, "fxaa_hq") == 0) return kPresetFxaaHq;
    return nullptr;
}

int pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t esz) {
    const char* text = pfx_preset_text(preset);
    if (!text) {
        // The parser, which normally clears the chain, is not reached on this path.
        if (chain) std::memset(chain, 0, sizeof *chain);
        put_msg(err, esz, "unknown preset '%s'", preset ? preset : "");
        return 0;
    }
    return pfx_chain_parse(text, preset, pfx_builtin_only, nullptr, chain, err, esz);
}

// Frees the shader texts but not the chain itself, which belongs to the caller. Calling it again
// does nothing more.
void pfx_chain_free(PfxChain* chain) {
    if (!chain) return;
    release_shaders(chain);
    chain->pass_count = 0;
}

// Sets the uniform in every pass that declares it and returns how many were changed; 0 means none
// has that name. Setting u_dir on the bloom preset would change all six blur passes and return 6.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, const float* values) {
    if (!chain || !name) return 0;
    if (n > 4) n = 4;
    int hits = 0;
    for (int i = 0; i < chain->pass_count; ++i) {
        PfxPass& p = chain->passes[i];
        for (int k = 0; k < p.uniform_count; ++k) {
            PfxUniform& u = p.uniforms[k];
            if (std::strcmp(u.name, name) != 0) continue;
            u.count = n;
            // Values past n keep their old contents, and with null values only the count changes.
            for (int j = 0; j < n && values; ++j) u.values[j] = values[j];
            ++hits;
        }
    }
    return hits;
}

void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w) {
    // Longer names are refused instead of cut, because a cut name could match a different entry.
    if (!name || !*name || std::strlen(name) >= 32) return;
    const float v[4] = {x, y, z, w};
    // One bad component drops the whole call, so an entry never holds a mix of old and new values.
    for (float f : v)
        if (!std::isfinite(f)) return;
    std::lock_guard<std::mutex> lock(g_pfx_live.mu);
    for (int i = 0; i < g_pfx_live.count; ++i) {
        if (std::strcmp(g_pfx_live.entries[i].name, name) == 0) {
            std::memcpy(g_pfx_live.entries[i].values, v, sizeof v);
            return;
        }
    }
    // A full table ignores new names, while names already in it can still be updated above.
    if (g_pfx_live.count >= 16) return;
    PfxLiveUniform& e = g_pfx_live.entries[g_pfx_live.count++];
    copy_cut(e.name, sizeof e.name, name);
    std::memcpy(e.values, v, sizeof v);
}

// Copies the entries out under the lock, so the caller can use them without holding it. At most
// max entries are written, and the number written is returned.
int pfx_live_uniforms(PfxLiveUniform* out, int max) {
    std::lock_guard<std::mutex> lock(g_pfx_live.mu);
    const int n = g_pfx_live.count < max ? g_pfx_live.count : max;
    for (int i = 0; i < n; ++i) out[i] = g_pfx_live.entries[i];
    return n;
}

void pfx_live_reset() {
    std::lock_guard<std::mutex> lock(g_pfx_live.mu);
    // Dropping the count is enough: entries beyond it are not read, and are overwritten when names
    // are added again.
    g_pfx_live.count = 0;
}
