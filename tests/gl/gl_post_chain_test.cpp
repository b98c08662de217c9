// The "pfx 1" chain parser: errors, limits, presets, files and live uniforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "gl_post.h"

namespace {

// The text is a std::string because some rows are built by the helpers below. The error is
// compared as a whole, so changing a message's wording or line number in the parser means changing
// its row.
struct ParseCase {
    const char* name;
    std::string text;
    const char* error;  // null: accepted
};

const std::string kHead = "pfx 1\npass a\n  shader builtin:fxaa\n";

std::string uniforms(int n) {
    std::string s = kHead;
    for (int i = 0; i < n; ++i) s += "  uniform u" + std::to_string(i) + " 1\n";
    return s;
}

std::string passes(int n) {
    std::string s = "pfx 1\n";
    for (int i = 0; i < n; ++i) s += "pass p" + std::to_string(i) + "\n  shader builtin:blur\n";
    return s;
}

const ParseCase kCases[] = {
    {"empty text", "", "line 0: empty preset"},
    {"comments only", "# a\n\n   # b\n", "line 3: empty preset"},
    {"version 2", "pfx 2\n", "line 1: expected 'pfx 1' first"},
    {"version 1.0", "pfx 1.0\n", "line 1: expected 'pfx 1' first"},
    {"header with a comment", "pfx 1 # mine\r\npass a\r\n shader builtin:fxaa\r\n", nullptr},
    {"no passes", "pfx 1\n", "line 1: no passes"},
    {"directive outside a pass", "pfx 1\nscale 2\n", "line 2: 'scale' outside a pass"},
    {"scale zero", kHead + "  scale 0\n", "line 4: scale must be in (0, 4]"},
    {"scale above 4 on line 3", "pfx 1\npass a\nscale 4.0001\n", "line 3: scale must be in (0, 4]"},
    {"scale negative", kHead + "  scale -1\n", "line 4: scale must be in (0, 4]"},
    {"scale nan", kHead + "  scale nan\n", "line 4: scale must be in (0, 4]"},
    {"scale missing", kHead + "  scale\n", "line 4: scale must be in (0, 4]"},
    {"scale 4 accepted", kHead + "  scale 4\npass b\n  shader builtin:blur\n", nullptr},
    {"scale with trailing letters", kHead + "  scale 0.25x\npass b\n  shader builtin:blur\n", nullptr},
    {"uniform with trailing letters", kHead + "  uniform u_k 0.25x\n", "line 4: bad number '0.25x'"},
    {"uniform without values", kHead + "  uniform u_k\n", "line 4: uniform 'u_k' needs 1..4 values"},
    {"uniform without a name", kHead + "  uniform\n", "line 4: uniform needs a name"},
    {"eight uniforms", uniforms(8), nullptr},
    {"the ninth uniform", uniforms(8) + "  uniform u8 1\n", "line 12: more than 8 uniforms"},
    {"the ninth uniform without a name", uniforms(8) + "  uniform\n", "line 12: more than 8 uniforms"},
    {"sixteen passes", passes(16), nullptr},
    {"seventeen passes", passes(17), "line 34: more than 16 passes"},
    {"pass without a name", "pfx 1\npass\n", "line 2: pass needs a name"},
    {"duplicate pass", kHead + "pass a\n", "line 4: duplicate pass 'a'"},
    {"names alike in 31 characters",
     "pfx 1\npass " + std::string(31, 'n') + "x\n shader builtin:fxaa\npass " + std::string(31, 'n') + "y\n",
     "line 4: duplicate pass 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn'"},
    {"previous in the first pass", kHead + "  input u_tex previous\n", "line 4: the first pass has no previous"},
    {"own pass as input", kHead + "  input u_tex a\n",
     "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
    {"input missing its source", kHead + "  input u_tex\n", "line 4: input <sampler> <source>"},
    {"fifth input", kHead + "  input a source\n  input b mask\n  input c depth\n  input d history\n  input e source\n",
     "line 8: more than 4 inputs"},
    {"format", kHead + "  format rgba32f\n", "line 4: format must be rgba8 or rgba16f"},
    {"filter", kHead + "  filter cubic\n", "line 4: filter must be linear or nearest"},
    {"blend", kHead + "  blend add\n", "line 4: blend must be replace or screen"},
    {"generated", kHead + "  generated skip\n", "line 4: generated must be reuse or run"},
    {"unknown directive", kHead + "  colour red\n", "line 4: unknown directive 'colour'"},
    {"later pfx line is a word", kHead + "pfx 1\n", "line 4: unknown directive 'pfx'"},
    {"shader without argument", "pfx 1\npass a\n  shader\n", "line 3: shader needs an argument"},
    {"pass without a shader", "pfx 1\npass a\npass b\n shader builtin:blur\n", "pass 'a' has no shader"},
    {"unknown built-in", "pfx 1\npass a\n  shader builtin:sepia\n", "line 3: unknown built-in shader 'sepia'"},
    {"file shader in a built-in parse", "pfx 1\npass a\n  shader mine.glsl\n",
     "line 3: built-in presets take built-in shaders only: 'mine.glsl'"},
    {"blend screen on the last pass", kHead + "pass b\n  shader builtin:blur\n  blend screen\n", nullptr},
    {"blend screen before the last pass", kHead + "  blend screen\npass b\n  shader builtin:blur\n",
     "pass 'a': only the last pass may blend"},
};

TEST(PfxChain, ParseCases) {
    for (const ParseCase& c : kCases) {
        PfxChain chain;
        char err[256] = {};
        // With null for the third and fourth arguments the parser accepts built-in shaders only,
        // as the row with mine.glsl expects.
        const int ok = pfx_chain_parse(c.text.c_str(), "case", nullptr, nullptr, &chain, err, sizeof err);
        if (!c.error) {
            EXPECT_EQ(ok, 1) << c.name << ": " << err;
        } else {
            EXPECT_EQ(ok, 0) << c.name;
            EXPECT_STREQ(err, c.error) << c.name;
            // A refused text must leave an empty chain, even when passes were read before the
            // fault, as with the seventeenth pass.
            EXPECT_EQ(chain.pass_count, 0) << c.name;
        }
        // The chain is freed after a failure as well as after a success, so a failed parse has to
        // leave it in a state that can be freed.
        pfx_chain_free(&chain);
    }
}

TEST(PfxChain, FieldsAndTheLastPassRules) {
    // Pass a sets every field away from its default where it can, and pass b, being the last, asks
    // for a scale and a reuse that the parser has to override.
    const std::string text = kHead +
                             "  scale 0.5  # half\n  format rgba16f\n  filter nearest\n  generated reuse\n"
                             "  uniform u_v 1 2 3 4 5\n  input u_tex source\n  input u_m mask\n"
                             "pass b\n  shader builtin:blur\n  scale 2\n  generated reuse\n  input u_tex a\n"
                             "  input u_p previous\n  input u_d depth\n";
    PfxChain c;
    char err[256] = {};
    // The chain's name is given as 40 characters and is expected back cut to 31.
    ASSERT_EQ(pfx_chain_parse(text.c_str(), std::string(40, 'z').c_str(), nullptr, nullptr, &c, err, sizeof err), 1)
        << err;
    EXPECT_EQ(std::string(c.name), std::string(31, 'z'));
    ASSERT_EQ(c.pass_count, 2);
    EXPECT_EQ(c.uses_mask, 1);
    EXPECT_EQ(c.uses_depth, 1);
    const PfxPass& a = c.passes[0];
    EXPECT_FLOAT_EQ(a.scale, 0.5f);
    // The words are stored as numbers: 1 stands for rgba16f, for nearest and for reuse in this and
    // the next two checks.
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.uniform_count, 1);
    EXPECT_EQ(a.uniforms[0].count, 4);  // the fifth value is ignored
    EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
    EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE);
    EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
    const PfxPass& b = c.passes[1];
    EXPECT_FLOAT_EQ(b.scale, 1.0f);  // the last pass renders at full size
    EXPECT_EQ(b.generated, 0);  // and always runs
    // An input that names a pass is stored as that pass's index. Both a and previous mean pass 0
    // when read in pass b, so the two inputs are equal.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, PFX_SRC_DEPTH);
    // The shader field holds the source text and not the name builtin:blur, so the blur's own
    // uniform can be found in it.
    EXPECT_NE(std::string(b.shader).find("u_dir"), std::string::npos);
    float v[2] = {7, 8};
    // Setting a uniform replaces its count along with its values: u_v had four and now has two. A
    // name that no pass declares returns 0.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_v", 2, v), 1);
    EXPECT_EQ(c.passes[0].uniforms[0].count, 2);
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_none", 1, v), 0);
    pfx_chain_free(&c);
    EXPECT_EQ(c.pass_count, 0);
}

TEST(PfxChain, Presets) {
    struct Row {
        const char* preset;
        int passes, mask;
    };
    // Of these presets only bloom reads the mask, and none reads the depth.
    for (const Row& r : {Row{"bloom", 8, 1}, Row{"fxaa", 1, 0}, Row{"fxaa_hq", 1, 0}}) {
        PfxChain c;
        char err[256] = {};
        ASSERT_EQ(pfx_chain_builtin(r.preset, &c, err, sizeof err), 1) << r.preset << ": " << err;
        EXPECT_EQ(c.pass_count, r.passes) << r.preset;
        EXPECT_EQ(c.uses_mask, r.mask) << r.preset;
        EXPECT_EQ(c.uses_depth, 0) << r.preset;
        pfx_chain_free(&c);
    }
    PfxChain bloom;
    char err[256] = {};
    ASSERT_EQ(pfx_chain_builtin("bloom", &bloom, err, sizeof err), 1);
    EXPECT_STREQ(bloom.passes[0].name, "bright");
    EXPECT_EQ(bloom.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
    EXPECT_FLOAT_EQ(bloom.passes[3].uniforms[0].values[0], 2.0f);  // h2: u_dir 2 0
    // Index 7 is the last of the eight passes, the only place where a screen blend, stored as 1,
    // is allowed.
    EXPECT_EQ(bloom.passes[7].blend, 1);
    EXPECT_EQ(bloom.passes[7].generated, 0);
    pfx_chain_free(&bloom);
    EXPECT_EQ(pfx_chain_builtin("sepia", &bloom, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
}

// Each test gets its own folder with a chain folder inside it, so a file can be put either beside
// the chain or one level above it.
class PfxFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("pfx_files_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left a folder of the same name, so it is emptied before
        // use.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "chain");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps the size exact, which the size limit test relies on. The stream is a
    // temporary that closes at the end of its statement, so the file is complete when the path is
    // returned. An existing file is overwritten, and the file's folder must already exist.
    std::string put(const std::string& rel, const std::string& bytes) {
        const std::filesystem::path p = dir_ / rel;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::filesystem::path dir_;
};

TEST_F(PfxFiles, ShadersComeFromTheChainsFolderOnly) {
    put("chain/invert.glsl", "void main() { o = vec4(1.0) - textureLod(u_tex, v_uv, 0.0); }\n");
    // This file really exists, so the row that reaches for it with ../ is refused for its place
    // and not because nothing could be opened.
    put("outside.glsl", "void main() {}\n");
    struct Row {
        const char* name;
        const char* shader_line;
        const char* error;
    };
    const Row rows[] = {
        {"beside the chain", "shader invert.glsl", nullptr},
        {"a built-in", "shader builtin:fxaa", nullptr},
        {"missing", "shader gone.glsl", "cannot open '"},
        {"up and out", "shader ../outside.glsl", "line 3: shader '../outside.glsl' is outside the chain's folder"},
        {"absolute", "shader /etc/hostname", "line 3: shader '/etc/hostname' is outside the chain's folder"},
    };
    for (const Row& r : rows) {
        const std::string chain =
            put("chain/c.pfx", std::string("pfx 1\npass a\n  ") + r.shader_line + "\n  input u_tex source\n");
        PfxChain c;
        char err[256] = {};
        const int ok = pfx_chain_load_file(chain.c_str(), &c, err, sizeof err);
        if (!r.error) {
            EXPECT_EQ(ok, 1) << r.name << ": " << err;
        } else {
            EXPECT_EQ(ok, 0) << r.name;
            // The message for a missing file goes on with a path that differs from run to run, so
            // only a part of the text is looked for.
            EXPECT_EQ(std::string(err).find(r.error) != std::string::npos, true) << r.name << ": " << err;
        }
        pfx_chain_free(&c);
    }
}

TEST_F(PfxFiles, ExactlyOneMebibyteIsRead) {
    struct Row {
        size_t bytes;
        bool read;
    };
    // The limit itself is still read and one byte more is refused. The content is all spaces, with
    // no zero byte in it, so strlen gives the full length and also shows that the text is
    // terminated.
    for (const Row& r : {Row{kPfxMaxFileBytes, true}, Row{kPfxMaxFileBytes + 1, false}}) {
        const std::string path = put("chain/big.glsl", std::string(r.bytes, ' '));
        char err[256] = {};
        char* text = pfx_read_file(path.c_str(), err, sizeof err);
        EXPECT_EQ(text != nullptr, r.read) << r.bytes;
        if (text) {
            EXPECT_EQ(std::strlen(text), r.bytes);
        } else {
            EXPECT_EQ(std::string(err), "'" + path + "' too large");
        }
        // The caller owns the returned text and releases it with free, which accepts the null of
        // the refused row.
        std::free(text);
    }
}

// The live uniforms outlast a single chain or test, so the table is reset at the start, to count
// from nothing, and again at the end, to leave nothing behind.
TEST(PfxLive, NamesValuesAndTheSixteenLimit) {
    pfx_live_reset();
    psx_host_set_post_uniform("u_strength", 1, 2, 3, 4);
    psx_host_set_post_uniform("u_strength", 5, 6, 7, 8);  // overwrites
    // This and the next three calls must each be dropped: a name of 32 characters, a value that is
    // not a number, an infinite one and an empty name. With u_strength overwritten in place, one
    // entry is left.
    psx_host_set_post_uniform(std::string(32, 'n').c_str(), 1, 1, 1, 1);
    psx_host_set_post_uniform("u_nan", std::nanf(""), 0, 0, 0);
    psx_host_set_post_uniform("u_inf", 0, INFINITY, 0, 0);
    psx_host_set_post_uniform("", 0, 0, 0, 0);
    // There is one slot more than the limit of sixteen, so a seventeenth entry would show in the
    // returned count.
    PfxLiveUniform t[17];
    ASSERT_EQ(pfx_live_uniforms(t, 17), 1);
    EXPECT_STREQ(t[0].name, "u_strength");
    EXPECT_FLOAT_EQ(t[0].values[0], 5.0f);
    // u_strength keeps slot 0, so u_0 to u_14 fill slots 1 to 15 and u_15 to u_19 find the table
    // full.
    for (int i = 0; i < 20; ++i) psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), 0, 0, 0, 0);
    EXPECT_EQ(pfx_live_uniforms(t, 17), 16);
    EXPECT_STREQ(t[15].name, "u_14");  // the seventeenth distinct name was dropped
    pfx_live_reset();
}

}  // namespace
