// The "pfx 1" chain reader: any text parses or is refused with one message,
// a refused chain keeps no pass, and an accepted one keeps its limits. Shader
// files are read from the chain's own folder in the scratch area.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gl_post.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    kv_fuzz::clear_scratch();
    kv_fuzz::put_file("pass.glsl", reinterpret_cast<const uint8_t*>("void main() {}\n"), 15);
    const std::string path = kv_fuzz::put_file("chain.pfx", data, size);
    PfxChain c;
    char err[256] = {};
    const int ok = pfx_chain_load_file(path.c_str(), &c, err, sizeof err);
    if (!ok && (c.pass_count != 0 || !err[0] || std::strlen(err) >= sizeof err)) __builtin_trap();
    if (ok) {
        if (c.pass_count < 1 || c.pass_count > kPfxMaxPasses) __builtin_trap();
        const PfxPass& last = c.passes[c.pass_count - 1];
        if (last.scale != 1.0f || last.generated != 0) __builtin_trap();
        for (int i = 0; i < c.pass_count; ++i) {
            const PfxPass& p = c.passes[i];
            if (!p.shader || p.input_count > kPfxMaxInputs || p.uniform_count > kPfxMaxUniforms) __builtin_trap();
            if (!(p.scale > 0.0f && p.scale <= 4.0f) || (p.blend && i + 1 != c.pass_count)) __builtin_trap();
            for (int k = 0; k < p.input_count; ++k)
                if (p.inputs[k].source >= i || p.inputs[k].source < PFX_SRC_HISTORY) __builtin_trap();
        }
    }
    pfx_chain_free(&c);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The three built-in presets and a chain with a file shader.
    for (const char* preset : {"bloom", "fxaa", "fxaa_hq"}) {
        const std::string t(pfx_preset_text(preset));
        out.push_back({preset, std::vector<uint8_t>(t.begin(), t.end())});
    }
    const std::string t =
        "pfx 1\npass a\n  shader pass.glsl\n  input u_tex source\n  scale 0.5\n  uniform u_k 1 2\n"
        "pass b\n  shader builtin:blur\n  input u_tex a\n  input u_h history\n  blend screen\n";
    out.push_back({"file_shader", std::vector<uint8_t>(t.begin(), t.end())});
}
