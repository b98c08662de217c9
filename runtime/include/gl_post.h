// Post effects of the GL present: chains of full-window shader passes read
// from the "pfx 1" text format (a player's file or one of the built-in
// presets), run over the presented picture on every GL present, and the
// settings that switch them on. The parser touches no GL state.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The chain format --------------------------------------------------------

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
constexpr size_t kPfxMaxFileBytes = 1048576;  // a larger file is refused unread

// Input sources besides a pass index (0..15).
enum PfxSource : int32_t {
    PFX_SRC_SOURCE = -1,  // the presented picture at full size
    PFX_SRC_MASK = -2,  // 1 where 3D or additive primitives drew
    PFX_SRC_SOURCE_DOWN = -3,  // the picture scaled to the pass's size
    PFX_SRC_DEPTH = -4,  // view depth per pixel
    PFX_SRC_HISTORY = -5,  // the pass's own output of the previous present
};

struct PfxInput {
    char sampler[32];
    int32_t source;
};

struct PfxUniform {
    char name[32];
    int32_t count;  // 1..4: float .. vec4
    float values[4];
};

struct PfxPass {
    char name[32];
    char* shader;  // owned; released by pfx_chain_free
    float scale;  // (0, 4]; 1 on the last pass
    int32_t format;  // 0 rgba8, 1 rgba16f
    int32_t filter;  // 0 linear, 1 nearest
    int32_t generated;  // 0 run, 1 reuse (last pass: run)
    int32_t blend;  // 0 replace, 1 screen (last pass only)
    int32_t input_count, uniform_count;
    PfxInput inputs[kPfxMaxInputs];  // input k samples texture unit k
    PfxUniform uniforms[kPfxMaxUniforms];
};

struct PfxChain {
    char name[32];
    int32_t pass_count;
    int32_t uses_mask, uses_depth;
    PfxPass passes[kPfxMaxPasses];
};

// Returns a newly allocated (malloc) text for a "shader" argument, or null
// with a message in `err`.
using PfxShaderLoader = char* (*)(const char* arg, const char* base_dir, char* err, size_t err_size);

// 1 with the chain filled; 0 with one message in `err` ("line N: ..." for a
// line's fault), every shader text released and pass_count 0. A null loader
// takes built-in shaders only.
int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* base_dir, PfxChain* chain,
                    char* err, size_t err_size);
// "builtin:NAME" or a file inside `base_dir` (relative, no "..").
char* pfx_file_loader(const char* arg, const char* base_dir, char* err, size_t err_size);
char* pfx_builtin_only(const char* arg, const char* base_dir, char* err, size_t err_size);
// The text of "fxaa", "bloom_bright", "blur" or "bloom_composite"; null else.
const char* pfx_builtin_shader(const char* name);
// A whole regular file of at most 1 MiB as a NUL-terminated malloc text.
char* pfx_read_file(const char* path, char* err, size_t err_size);
// Reads and parses a chain file; its shaders are taken from its folder.
int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
// The presets "bloom", "fxaa" and "fxaa_hq".
int pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size);
const char* pfx_preset_text(const char* preset);
void pfx_chain_free(PfxChain* chain);
// Sets every uniform of that name in every pass; how many matched.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, const float* values);

// Live values that win over every chain's own for uniforms of that name, at
// every present (any thread). At most 16 names; later new names are dropped,
// as are names of 32 characters or more and non-finite values.
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);
// Copies the live table (at most `max` entries); how many.
struct PfxLiveUniform {
    char name[32];
    float values[4];
};
int pfx_live_uniforms(PfxLiveUniform* out, int max);
void pfx_live_reset();  // tests

// ---- The settings (start-up, menus, the debug server) ---------------------------

// The player's chain file ("" or null: none). PSX_POST_SHADER, when set (even
// empty), takes over the path on the first call for the rest of the run.
// Loading logs "post shader '<path>' (N passes)" or "post effect '<path>' not
// loaded: <why>".
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();
// "path", "status" and "uniforms" JSON members, no braces; the length, or 0
// with an empty text when they do not fit.
int gl_renderer_post_shader_debug(char* buffer, int size);
// 0..2 (PSX_BLOOM, when set and not empty, wins); above 0 bloom runs.
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
struct BloomStats {
    float strength, threshold;
    uint64_t passes, timed;
    double us_mean, gen_us_mean;
    uint64_t gen_timed, reused;
};
// Strength in [0, 2] and threshold above 0 are taken, others left; `out`
// (may be null) gets the statistics. No GPU timer queries run around the
// post passes yet, so the timing members (and gl_renderer_post_aa_gpu_us)
// are 0 and `time` is unused.
void gl_renderer_bloom_debug(float strength, float threshold, int time, BloomStats* out);
// 0 off, 1 FXAA, 2 FXAA high quality (3 and above: off). Always 1.
int gl_renderer_set_post_aa(unsigned mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();

// ---- Present shots ------------------------------------------------------------------

// The final composition of every GL present (the picture, its post effects
// and the overlays, as the window shows them) read back for the layer that
// serves present shots and for the frame capture: each is asked once a
// composition whether it wants the frame, then handed the window's pixels as
// R,G,B rows, top row first.
struct GlShotOps {
    int (*wanted)();
    void (*frame)(const uint8_t* rgb, int w, int h);
    int (*capture_wanted)();
    void (*capture_frame)(const uint8_t* rgb, int w, int h);
};
bool gl_renderer_attach_shots(const GlShotOps* ops);
// Whether the frame capture takes the window's composition (a window and
// its readback attached); the stage then stores no picture of its own.
int gl_renderer_window_captures();
