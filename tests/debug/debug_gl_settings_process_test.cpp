// The renderer's settings and diagnostics over the debug port: the demo disc
// on the hidden OpenGL context switches dithering, level of detail, blending
// and scanlines through their commands (each reply reads the setting back),
// reports batch sites, the scale, the retired frame generation and
// interpolation, refuses and accepts render passes, and, held at a frame,
// finds the GPU copy of VRAM equal to CPU VRAM. Under software the GL reports
// answer their inactive forms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// After a pause served in frame `served` the guest holds at the next frame;
// waits on the program's own counter (bounded by polls).
bool held_after(const Kestravo& k, uint64_t served) {
    // The comparison is strict: a pause served in frame 40 counts as held once the counter reads
    // 41. If the counter never moves past it, the loop gives up after 3000 reads.
    for (int polls = 0; polls < 3000; ++polls)
        if (k.frame() > served) return true;
    // False reaches the caller's ASSERT_TRUE, so a stuck guest ends the test with a failure
    // instead of hanging it.
    return false;
}

// The cases run against one live process and settings persist between them, so their order
// matters: several send no value, or a refused one, and expect what an earlier case left behind.
// Moving or removing a case can break the ones after it.
TEST(DebugGlSettingsProcess, CommandsSetAndReadTheRenderer) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // llvmpipe is Mesa's CPU rasterizer, so the OpenGL path runs without a graphics card. The
    // refusal variable is set at launch because the first render_pass_stats case expects passes to
    // be refused before any command has touched them.
    Kestravo k("gl_settings", "", {"GALLIUM_DRIVER=llvmpipe", "PSX_RENDER_PASS_REFUSE=1"}, {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(30));
    // Each case is a name, the request to send and a check of the reply. The first expectation of
    // a check usually streams j.dump(), so a failure shows the whole reply.
    const std::vector<Case> cases = {
        {"dithering takes a mode",
         {{"id", 1}, {"cmd", "dithering"}, {"mode", 2}},
         [](const json& j) { EXPECT_EQ(j["mode"], 2) << j.dump(); }},
        {"dithering without a mode keeps it",
         {{"id", 2}, {"cmd", "dithering"}},
         [](const json& j) { EXPECT_EQ(j["mode"], 2) << j.dump(); }},
        {"an unknown dithering mode is off",
         {{"id", 3}, {"cmd", "dithering"}, {"mode", 7}},
         [](const json& j) { EXPECT_EQ(j["mode"], 0) << j.dump(); }},
        {"anisotropy alone keeps the lod switch",
         {{"id", 4}, {"cmd", "texture_lod"}, {"aniso", 4}},
         [](const json& j) {
             // The request carries no mode, so this 0 is the value already in force: setting
             // anisotropy must not switch level of detail on as a side effect.
             EXPECT_EQ(j["mode"], 0) << j.dump();
             EXPECT_EQ(j["aniso"], 4);
         }},
        {"anisotropy is clamped",
         {{"id", 5}, {"cmd", "texture_lod"}, {"mode", 1}, {"aniso", 99}},
         [](const json& j) {
             EXPECT_EQ(j["mode"], 1) << j.dump();
             // Too large a value is lowered to the limit, 99 to 16, not rejected. Scanline
             // strength behaves differently further down.
             EXPECT_EQ(j["aniso"], 16);
         }},
        {"accurate blending off",
         {{"id", 6}, {"cmd", "accurate_blending"}, {"on", 0}},
         [](const json& j) { EXPECT_EQ(j["on"], 0) << j.dump(); }},
        {"texture-window batching off",
         {{"id", 7}, {"cmd", "gl_texwin_batch"}, {"on", 0}},
         [](const json& j) { EXPECT_EQ(j["on"], 0) << j.dump(); }},
        {"scanlines on at the default strength",
         {{"id", 8}, {"cmd", "scanline"}, {"on", 1}},
         [](const json& j) {
             EXPECT_EQ(j["scanlines"], 1) << j.dump();
             EXPECT_EQ(j["strength_pct"], 50);
         }},
        {"a strength of 150 keeps the strength",
         {{"id", 9}, {"cmd", "scanline"}, {"pct", 150}},
         [](const json& j) {
             // The request has no "on" key, so the switch stays as the previous case left it.
             EXPECT_EQ(j["scanlines"], 1) << j.dump();
             // Out of range is ignored here, not clamped: 150 leaves the 50 from the case before,
             // where clamping would give 100. The next case sends 0 and expects 0, so a zero
             // strength must be told apart from an absent key.
             EXPECT_EQ(j["strength_pct"], 50);
         }},
        {"a strength of 0 is taken",
         {{"id", 10}, {"cmd", "scanline"}, {"pct", 0}},
         [](const json& j) { EXPECT_EQ(j["strength_pct"], 0) << j.dump(); }},
        {"batch sites by kind",
         {{"id", 11}, {"cmd", "batch_sites"}},
         [](const json& j) {
             EXPECT_TRUE(j["tex"].is_array()) << j.dump();
             EXPECT_TRUE(j["flat"].is_array()) << j.dump();
         }},
        {"the scale report",
         {{"id", 12}, {"cmd", "video_info"}},
         [](const json& j) {
             EXPECT_EQ(j["gl"], 1) << j.dump();
             // The framebuffer sizes follow from this scale: VRAM is 1024 by 512 pixels, so 4 x
             // 1024 = 4096 wide and 4 x 512 = 2048 high.
             EXPECT_EQ(j["hr_scale"], 4);
             EXPECT_EQ(j["fbo_w"], 4096);
             EXPECT_EQ(j["fbo_h"], 2048);
             // The upper limits depend on the driver, so they get lower bounds: the largest scale
             // must at least cover the 4 in use.
             EXPECT_GE(j["gl_max_scale"].get<int>(), 4);
             EXPECT_GT(j["gl_max_dim"].get<int>(), 0);
         }},
        {"refused from the environment",
         {{"id", 13}, {"cmd", "render_pass_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["status"], 2) << j.dump();
             EXPECT_EQ(j["local_status"], 4);
             // No pass has been requested yet, so the counter is 0 and there is no failure to
             // report, even though the status is already "refused".
             EXPECT_EQ(j["passes"], 0);
             EXPECT_TRUE(j["last_failure"].is_null());
         }},
        {"accepted again",
         {{"id", 14}, {"cmd", "render_pass_refuse"}, {"on", 0}},
         [](const json& j) {
             EXPECT_EQ(j["on"], 0) << j.dump();
             // Lifting the refusal brings status 1, not a ready state: this setup does not offer
             // passes at all. Status 2 therefore means refused by the switch, and 1 means not
             // offered.
             EXPECT_EQ(j["status"], 1) << "passes are not offered";
         }},
        {"the report follows",
         {{"id", 15}, {"cmd", "render_pass_stats"}},
         [](const json& j) { EXPECT_EQ(j["status"], 1) << j.dump(); }},
        {"refused without keys",
         {{"id", 16}, {"cmd", "render_pass_refuse"}},
         [](const json& j) {
             // A missing "on" key counts as 1, so the bare command turns refusal back on after the
             // earlier case lifted it.
             EXPECT_EQ(j["on"], 1) << j.dump();
             EXPECT_EQ(j["status"], 2);
         }},
        {"a dump needs a path",
         {{"id", 17}, {"cmd", "render_pass_dump"}, {"count", 2}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing path") << j.dump(); }},
        {"frame generation is retired",
         {{"id", 18}, {"cmd", "frame_gen"}},
         [](const json& j) {
             EXPECT_EQ(j["enabled"], 0) << j.dump();
             EXPECT_EQ(j["retired"], true);
         }},
        {"no frame interpolation",
         {{"id", 19}, {"cmd", "gl_interp"}},
         [](const json& j) {
             EXPECT_EQ(j["enabled"], 0) << j.dump();
             EXPECT_EQ(j["source"], "vblank");
         }},
        {"a peek is clamped to 128 words a row",
         {{"id", 20}, {"cmd", "gl_fbo_peek"}, {"w", 500}},
         [](const json& j) {
             // Width is cut from 500 to 128 and the omitted height becomes 1. Each 16-bit word
             // prints as four hex digits, so the row is 128 x 4 = 512 characters. A position is
             // not clamped the same way: the next case starts at x 1020 and gets an error.
             EXPECT_EQ(j["w"], 128) << j.dump();
             EXPECT_EQ(j["h"], 1);
             EXPECT_EQ(j["hex"].get<std::string>().size(), 512u);
             EXPECT_EQ(j["pending"].size(), 5u);
         }},
        {"a peek outside VRAM",
         {{"id", 21}, {"cmd", "gl_fbo_peek"}, {"x", 1020}},
         [](const json& j) { EXPECT_EQ(j["error"], "GL pipeline inactive or rect out of range") << j.dump(); }},
    };
    run_cases(k, cases);
    EXPECT_NE(file_bytes(k.dir / "run.log").find("render passes refused by the backend (PSX_RENDER_PASS_REFUSE"),
              std::string::npos);

    // Held at a frame, the GPU copy and CPU VRAM agree word for word.
    const json pause = k.ask({{"id", 30}, {"cmd", "host_pause"}, {"on", 1}});
    ASSERT_EQ(pause.value("ok", false), true) << pause.dump();
    // The pause reply names the frame that served it, but the guest stops at the following one.
    // Comparing before that could catch the two copies of VRAM while a frame is still being drawn.
    ASSERT_TRUE(held_after(k, pause.value("frame", uint64_t(0))));
    const json diff = k.ask({{"id", 31}, {"cmd", "gl_vram_diff"}});
    // The default of -1 makes a reply without the key, such as an error, fail here instead of
    // passing as zero mismatches.
    EXPECT_EQ(diff.value("mismatches", -1), 0) << diff.dump();
    EXPECT_EQ(diff["samples_xy_fbo_cpu"].size(), 0u) << diff.dump();
    k.ask({{"id", 32}, {"cmd", "host_pause"}, {"on", 0}});
    // Three more frames show that the pause was really released.
    ASSERT_TRUE(k.run_to(k.frame() + 3)) << "the guest runs on";
}

TEST(DebugGlSettingsProcess, PostEffectCommandsSetAndReadTheChain) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("gl_post_settings", "", {"GALLIUM_DRIVER=llvmpipe"}, {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(10));
    // Chain files in the output folder (the program's working folder).
    std::ofstream(k.dir / "invert.glsl")
        << "void main() { o = vec4(vec3(1.0) - textureLod(u_tex, v_uv, 0.0).rgb, 1.0); }\n";
    // Each temporary stream closes at the end of its statement, so the files are complete on disk
    // before a command names them. The chain refers to its shader by bare file name, which lies in
    // the same folder.
    std::ofstream(k.dir / "invert.pfx") << "pfx 1\npass invert\n  shader invert.glsl\n  input u_tex source\n";
    // The shader named here exists, so a failed load comes from the chain's own text and not from
    // a missing file.
    std::ofstream(k.dir / "broken.pfx") << "pfx 1\npass invert\n  scale 9\n  shader invert.glsl\n";
    const std::vector<Case> cases = {
        {"FXAA",
         {{"id", 1}, {"cmd", "post_aa"}, {"mode", 1}},
         [](const json& j) {
             EXPECT_EQ(j["mode"], 1) << j.dump();
             EXPECT_EQ(j["gpu_us"], 0.0);
         }},
        {"an unknown mode is off",
         {{"id", 2}, {"cmd", "post_aa"}, {"mode", 5}},
         [](const json& j) { EXPECT_EQ(j["mode"], 0) << j.dump(); }},
        {"a bloom strength",
         {{"id", 3}, {"cmd", "bloom"}, {"strength", 0.5}, {"threshold", "0.25"}},
         [](const json& j) {
             // Strength is sent as a JSON number and threshold as a string, and both must arrive
             // as numbers. 0.5 and 0.25 are exact in binary, so the comparison needs no tolerance.
             EXPECT_DOUBLE_EQ(j["strength"].get<double>(), 0.5) << j.dump();
             EXPECT_DOUBLE_EQ(j["threshold"].get<double>(), 0.25);
         }},
        {"a strength above 2 keeps it",
         {{"id", 4}, {"cmd", "bloom"}, {"strength", 3}},
         [](const json& j) { EXPECT_DOUBLE_EQ(j["strength"].get<double>(), 0.5) << j.dump(); }},
        {"a chain inside the output folder",
         {{"id", 5}, {"cmd", "post_shader"}, {"path", "invert.pfx"}},
         [](const json& j) { EXPECT_EQ(j["loaded"], 1) << j.dump(); }},
        {"a broken chain",
         {{"id", 6}, {"cmd", "post_shader"}, {"path", "broken.pfx"}},
         [](const json& j) { EXPECT_EQ(j["loaded"], 0) << j.dump(); }},
        {"a chain out of the output folder",
         {{"id", 7}, {"cmd", "post_shader"}, {"path", "../invert.pfx"}},
         [](const json& j) { EXPECT_TRUE(j.contains("error")) << j.dump(); }},
        {"the report alone",
         {{"id", 8}, {"cmd", "post_shader"}},
         [](const json& j) { EXPECT_EQ(j["loaded"], 0) << j.dump(); }},
    };
    // The post_shader cases build on each other: a good chain loads, the broken one leaves loaded
    // at 0, and the closing report without a path still reads 0, so the refused "../" request
    // loaded nothing either. A valid invert.pfx sits in the folder, so merely stripping the "../"
    // would load it and fail the test.
    run_cases(k, cases);
}

TEST(DebugGlSettingsProcess, SoftwareAnswersTheInactiveForms) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // Without --headless-opengl the program runs its software renderer.
    Kestravo k("gl_settings_sw");
    ASSERT_TRUE(k.run_to(10));
    run_cases(k,
              {{"no GL VRAM",
                {{"id", 1}, {"cmd", "gl_vram_diff"}},
                [](const json& j) { EXPECT_EQ(j["error"], "GL pipeline inactive") << j.dump(); }},
               {"no GL peek",
                {{"id", 2}, {"cmd", "gl_fbo_peek"}},
                [](const json& j) { EXPECT_EQ(j["error"], "GL pipeline inactive or rect out of range") << j.dump(); }},
               {"passes not offered",
                {{"id", 3}, {"cmd", "render_pass_stats"}},
                [](const json& j) { EXPECT_EQ(j["status"], 1) << j.dump(); }},
               {"an eye pass is refused under software",
                {{"id", 5}, {"cmd", "render_pass_run"}, {"rect", {0, 0, 16, 16}}},
                [](const json& j) {
                    EXPECT_EQ(j["result"], 0) << j.dump();
                    // The failure is recorded with its cause: the pass was turned down because of
                    // the status, the same 1 that the previous case read from render_pass_stats.
                    EXPECT_EQ(j["stats"]["last_failure"]["reason"], "status");
                    EXPECT_EQ(j["stats"]["last_failure"]["status"], 1);
                    // A refused pass must leave the state as it found it.
                    EXPECT_EQ(j["state_before"], j["state_after"]);
                }},
               {"no GL scale", {{"id", 4}, {"cmd", "video_info"}}, [](const json& j) {
                    // video_info still answers without OpenGL and reports zeros, unlike
                    // gl_vram_diff and gl_fbo_peek, which return an error.
                    EXPECT_EQ(j["gl"], 0) << j.dump();
                    EXPECT_EQ(j["fbo_w"], 0);
                }}});
}

}  // namespace
