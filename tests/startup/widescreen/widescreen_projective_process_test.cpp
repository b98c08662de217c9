// Native wide on the OpenGL renderer, read back from the wide surface the
// way the `wide_shot` command reads it: the ws_wide title's wide frame is
// the software one, and on the ws_wall title (a textured wall so close to
// the camera that its triangles are too wide for the GPU) the projection
// correction draws the wall from its full projections over the whole wide
// screen, bands included, where the console shows nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// A title on a fixture program with the given widescreen keys.
struct WideTitle {
    InstallTree tree;
    fs::path dir, exe;
    WideTitle(const char* program_name, const std::string& widescreen_keys)
        : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_fixture_title(dir, program_name, widescreen_keys);
    }
};

// Runs `renderer` ("--headless" or "--headless-opengl"), makes the display
// 16:9 at frame 30, sends `request` (when not empty) once that has taken
// hold, holds the guest well after the frame the last request was answered
// at (the software guest runs far ahead of the requests) and reads the
// displayed wide frame; `reply` gets the last `ws_nw` answer, `coherence`
// the renderer's `gl_coherence` one.
Picture held_wide_frame(const WideTitle& t, const char* renderer, const std::string& request, nlohmann::json* reply,
                        const std::string& extra_env = "", nlohmann::json* request_reply = nullptr,
                        nlohmann::json* coherence = nullptr) {
    const fs::path log = t.tree.root / (std::string("run") + renderer + ".log");
    kvtest::KestravoProcess k;
    const std::vector<std::string> argv = {
        t.exe.string(), renderer, "--bios", (t.dir / "bios.rom").string(), "--debug-port", std::to_string(k.port())};
    std::vector<std::string> env = {"HOME=" + (t.tree.root / "home").string(), "PSX_DEBUG_SERVER=1",
                                    "GALLIUM_DRIVER=llvmpipe", "SDL_AUDIODRIVER=dummy"};
    if (!extra_env.empty()) env.push_back(extra_env);
    k.start(argv, env, t.tree.root, log);
    Picture shot;
    const auto now = [&] { return k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", uint64_t(0)); };
    EXPECT_TRUE(k.reach_frame(30)) << read_text(log);
    EXPECT_TRUE(k.ask(std::string("{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}")).value("ok", false));
    uint64_t from = now();
    if (!request.empty()) {
        EXPECT_TRUE(k.reach_frame(from + 10)) << read_text(log);
        const nlohmann::json r = k.ask(request);
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        if (request_reply) *request_reply = r;
        from = now();
    }
    EXPECT_TRUE(k.reach_frame(from + 60)) << read_text(log);
    const nlohmann::json pause = k.ask(std::string("{\"cmd\":\"host_pause\",\"on\":1}"));
    EXPECT_TRUE(pause.value("ok", false)) << pause.dump();
    EXPECT_TRUE(k.reach_frame(pause.value("frame", uint64_t(0)) + 1));
    const std::string name = std::string("wide") + renderer + ".png";
    nlohmann::json s = nlohmann::json::object();
    for (int i = 0; i < 200 && !s.value("ok", false); ++i)
        s = k.ask("{\"cmd\":\"wide_shot\",\"path\":\"" + name + "\"}");
    EXPECT_TRUE(s.value("ok", false)) << s.dump() << read_text(log);
    if (reply) *reply = k.ask(std::string("{\"cmd\":\"ws_nw\"}"));
    if (coherence) *coherence = k.ask(std::string("{\"cmd\":\"gl_coherence\"}"));
    k.quit_and_reap();
    if (s.value("ok", false)) {
        const fs::path p = s.value("path", name);
        shot = read_png(p.is_absolute() ? p : t.tree.root / p);
    }
    return shot;
}

// 'g' green, 'r' red, 'b' blue, '.' black, '?' anything else, by column along row y.
std::string row_of(const Picture& p, int y) {
    std::string row;
    for (int x = 0; x < p.width; ++x) {
        const uint8_t* c = p.at(x, y);
        row += c[1] > 200 && c[0] < 60 && c[2] < 60   ? 'g'
               : c[0] > 150 && c[1] < 60 && c[2] < 60 ? 'r'
               : c[2] > 150 && c[0] < 60              ? 'b'
               : c[0] + c[1] + c[2] == 0              ? '.'
                                                      : '?';
    }
    return row;
}

constexpr const char* kWideKeys = "[widescreen]\ngte_game_mode = true\nnw_backdrop = true\nnw_hud_corners = true\n";

}  // namespace

// The OpenGL wide frame (backdrop stretched over both bands, HUD squares
// moved out, the middle square in place) read back from the wide surface
// equals the software renderer's, within one 5-bit step a channel; the
// surface is drawn at 4x, every sample at the scale, so a pixel next to an
// edge may take the colour across it.
TEST(WidescreenProjectiveProcess, OpenGlWideSurfaceEqualsTheSoftwareFrame) {
    const WideTitle t("ws_wide.exe", kWideKeys);
    const Picture soft = held_wide_frame(t, "--headless", "", nullptr);
    const Picture gl = held_wide_frame(t, "--headless-opengl", "", nullptr);
    ASSERT_EQ(soft.width, 426);
    ASSERT_EQ(gl.width, soft.width);
    ASSERT_EQ(gl.height, soft.height);
    int off = 0, worst = 0, lit = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < soft.height; ++y)
        for (int x = 0; x < soft.width; ++x) {
            const auto apart = [&](int u, int v) {
                if (u < 0 || v < 0 || u >= soft.width || v >= soft.height) return 256;
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(soft.at(u, v)[c]) - int(gl.at(x, y)[c])));
                return d;
            };
            const int d = apart(x, y);
            const int near = std::min({d, apart(x - 1, y), apart(x + 1, y), apart(x, y - 1), apart(x, y + 1)});
            if (near > 8 && off++ == 0) first_x = x, first_y = y;
            worst = std::max(worst, d);
            lit += soft.at(x, y)[2] > 150;
        }
    EXPECT_EQ(off, 0) << "worst channel difference " << worst << ", first at (" << first_x << ", " << first_y
                      << ")\nsoftware row: " << row_of(soft, std::max(first_y, 0))
                      << "\nOpenGL row:   " << row_of(gl, std::max(first_y, 0));
    EXPECT_GT(lit, 400 * 200) << "the backdrop fills the frame and both bands";
}

// The wall on each renderer, with and without the correction: only the
// OpenGL renderer with the correction on draws it, from column 0 to 425
// (the bands [0, 53) and [373, 426) included) over rows 20..219, also with
// its render thread running (the projected draws then run under the hold).
struct WallCase {
    const char* name;
    const char* renderer;
    int correction;
    bool drawn;
    const char* env = "";
    const char* log_has = "";
};

void PrintTo(const WallCase& c, std::ostream* os) { *os << c.name; }

class WidescreenWall : public ::testing::TestWithParam<WallCase> {};

TEST_P(WidescreenWall, ProjectedTrianglesFillTheBands) {
    const WallCase& c = GetParam();
    const WideTitle t("ws_wall.exe", "[widescreen]\ngte_game_mode = true\n");
    // The wall covers the screen: at the native scale llvmpipe draws it fast.
    write_text(t.dir / "settings.toml", "[video]\ninternal_resolution = \"native\"\n");
    nlohmann::json nw;
    const std::string request = "{\"cmd\":\"ws_nw\",\"projection_correction\":" + std::to_string(c.correction) + "}";
    const Picture p = held_wide_frame(t, c.renderer, request, &nw, c.env);
    const std::string log = read_text(t.tree.root / (std::string("run") + c.renderer + ".log"));
    EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
    ASSERT_EQ(p.width, 426);
    ASSERT_GE(p.height, 240);
    const std::string black(426, '.'), green(426, 'g');
    for (const int y : {30, 120, 210}) EXPECT_EQ(row_of(p, y), c.drawn ? green : black) << "row " << y;
    for (const int y : {5, 15, 225, 235}) EXPECT_EQ(row_of(p, y), black) << "row " << y;
    EXPECT_EQ(nw.value("projection_correction", -1), c.correction) << nw.dump();
    EXPECT_EQ(nw.value("projection_vertices", uint64_t(0)) > 0, c.drawn) << nw.dump();
    EXPECT_EQ(nw.value("oversize_triangles", uint64_t(0)) > 0, c.drawn) << nw.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, WidescreenWall,
                         ::testing::Values(WallCase{"opengl_corrected", "--headless-opengl", 1, true},
                                           WallCase{"opengl_as_the_console", "--headless-opengl", 0, false},
                                           WallCase{"software_has_no_projective_path", "--headless", 1, false},
                                           WallCase{"opengl_render_thread", "--headless-opengl", 1, true,
                                                    "PSX_RENDER_THREAD=1", "render thread on (OpenGL"}),
                         [](const ::testing::TestParamInfo<WallCase>& i) { return std::string(i.param.name); });

// One ctest a run: each case is a whole demo run on llvmpipe, and a loop
// of them in one test came near the test timeout on a loaded host.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& i) {
    return std::string(i.param.name);
}

// The phase backdrop on the OpenGL renderer: the ws_wide title's blue quad
// (x 4..316, drawn before any shaded polygon) is stretched on the wide
// surface about the centre by the wide width over the 4:3 width, so it
// fills the bands instead of stopping at their inner edges; the debug
// server counts its triangles each frame (with the render thread too: the
// draws then run under the hold). Off, the bands stay black.
struct PhaseCase {
    const char* name;
    const char* keys;
    bool stretched;
    const char* env = "";
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class WidescreenPhaseBackdrop : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(WidescreenPhaseBackdrop, StretchesOverTheBandsOnOpenGl) {
    const PhaseCase& c = GetParam();
    const WideTitle t("ws_wide.exe", c.keys);
    nlohmann::json stretch;
    const Picture p = held_wide_frame(t, "--headless-opengl", "{\"cmd\":\"ws_dbg_stretch\"}", nullptr, c.env, &stretch);
    ASSERT_EQ(p.width, 426);
    // (4 - 160) * 426 / 320 + 160 + 53 = 5.3 and (316 - 160) * 426 / 320 + 213 = 420.7.
    const std::string row = row_of(p, 120);
    const std::string want = c.stretched ? std::string(6, '.') + std::string(414, 'b') + std::string(6, '.')
                                         : std::string(57, '.') + std::string(312, 'b') + std::string(57, '.');
    // Columns 53..56 and 369..372 (the 4:3 centre's, copied from VRAM
    // where the title's quad starts at x 4) are left out.
    for (const auto& [from, to] : {std::pair{0, 5}, {7, 53}, {57, 369}, {373, 419}, {421, 426}})
        EXPECT_EQ(row.substr(from, to - from), want.substr(from, to - from)) << "columns " << from << ".." << to << "\n"
                                                                             << row;
    EXPECT_EQ(stretch.value("matched", -1) > 0, c.stretched) << stretch.dump();
    EXPECT_EQ(stretch.value("matched_tagged", -1), 0) << stretch.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, WidescreenPhaseBackdrop,
                         ::testing::Values(PhaseCase{"off", "[widescreen]\ngte_game_mode = true\n", false},
                                           PhaseCase{"phase_backdrop",
                                                     "[widescreen]\ngte_game_mode = true\nnw_phase_backdrop = true\n",
                                                     true},
                                           PhaseCase{"phase_backdrop_render_thread",
                                                     "[widescreen]\ngte_game_mode = true\nnw_phase_backdrop = true\n",
                                                     true, "PSX_RENDER_THREAD=1"}),
                         case_name<PhaseCase>);

// The backdrop modes on the OpenGL wide surface, rows 100 (the ws_wide
// title's red sprite, x 296..311, over its blue quad, x 4..315) and 120
// (the quad alone), read from the surface. Stretched about the centre by
// 426/320, x 4 lands at column 5.3, x 316 at 420.7, the sprite at 394.05 ..
// 415.35. The backdrop modes need the full composite: the centre is drawn,
// not copied from VRAM, so no unstretched column of the title shows there.
// The phase backdrop stretches the sprite as a draw of the phase; the flat
// backdrop takes every untextured triangle and the sprite, lying within the
// centre, by its columns; the full mirror draws the plain frame without the
// fast centre.
struct BackdropModeCase {
    const char* name;
    const char* keys;
    std::string row100, row120;
    int fast;
    const char* env = "";
};

void PrintTo(const BackdropModeCase& c, std::ostream* os) { *os << c.name; }

std::string runs_of(std::initializer_list<std::pair<char, int>> runs) {
    std::string r;
    for (const auto& [c, n] : runs) r += std::string(size_t(n), c);
    return r;
}

std::vector<BackdropModeCase> backdrop_mode_cases() {
    const std::string plain = runs_of({{'.', 57}, {'b', 292}, {'r', 16}, {'b', 4}, {'.', 57}}),
                      plain120 = runs_of({{'.', 57}, {'b', 312}, {'.', 57}});
    const std::string wide = runs_of({{'.', 6}, {'b', 388}, {'r', 21}, {'b', 5}, {'.', 6}}),
                      wide120 = runs_of({{'.', 6}, {'b', 414}, {'.', 6}});
    return {
        {"off", "", plain, plain120, 1},
        {"phase_backdrop", "nw_phase_backdrop = true\n", wide, wide120, 1},
        {"phase_backdrop_render_thread", "nw_phase_backdrop = true\n", wide, wide120, 1, "PSX_RENDER_THREAD=1"},
        {"flat_backdrop", "nw_flat_backdrop = true\n", wide, wide120, 1},
        {"flat_backdrop_render_thread", "nw_flat_backdrop = true\n", wide, wide120, 1, "PSX_RENDER_THREAD=1"},
        {"full_mirror", "nw_full_mirror = true\n", plain, plain120, 0},
    };
}

class WidescreenBackdropModes : public ::testing::TestWithParam<BackdropModeCase> {};

TEST_P(WidescreenBackdropModes, ComposeTheWholeSurfaceOnOpenGl) {
    const BackdropModeCase& c = GetParam();
    const WideTitle t("ws_wide.exe", std::string("[widescreen]\ngte_game_mode = true\nnative_wide = true\n") + c.keys);
    nlohmann::json fast;
    const Picture p = held_wide_frame(t, "--headless-opengl", "{\"cmd\":\"gl_wide_fast\"}", nullptr, c.env, &fast);
    ASSERT_EQ(p.width, 426);
    // Stretched edges within a pixel of a column's centre (the quad's at
    // 5, 6, 419 and 420, the sprite's right one at 415) depend on the
    // internal scale: left out.
    const auto edges_out = [](std::string r) {
        for (const int x : {5, 6, 415, 419, 420}) r[size_t(x)] = '*';
        return r;
    };
    EXPECT_EQ(edges_out(row_of(p, 100)), edges_out(c.row100));
    EXPECT_EQ(edges_out(row_of(p, 120)), edges_out(c.row120));
    EXPECT_EQ(fast.value("on", -1), c.fast) << fast.dump();
}

INSTANTIATE_TEST_SUITE_P(Modes, WidescreenBackdropModes, ::testing::ValuesIn(backdrop_mode_cases()),
                         case_name<BackdropModeCase>);

// Textured edges on the OpenGL wide surface: the ws_wide title's phase 4
// draws a textured quad from x -20 to 340 over rows 60..75. As the console
// draws it, its ends reach columns 33..392 of the surface; as a textured
// edge its 4:3 part stays and only what lies past the centre is stretched
// outward by 426/320 (x -20 to column 26.4, x 340 to 399.6). With geometry
// correction (`precise`), phase 5 projects the quad's corners through the
// GTE, so its triangles take their precise corners and their own program,
// and still stretch as textured edges.
struct EdgeCase {
    const char* name;
    bool precise;
    const char* keys;
    int first, last;
    const char* env = "";
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class WidescreenTexturedEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(WidescreenTexturedEdges, StretchPastTheCentreOnOpenGl) {
    const EdgeCase& c = GetParam();
    const WideTitle t("ws_wide.exe", std::string("[widescreen]\ngte_game_mode = true\nnative_wide = true\n") + c.keys);
    if (c.precise) write_text(t.dir / "settings.toml", "[video]\ngeometry_correction = true\n");
    nlohmann::json gl;
    const std::string phase = c.precise ? "5" : "4";
    const Picture p =
        held_wide_frame(t, "--headless-opengl", "{\"cmd\":\"write_ram\",\"addr\":\"0x80180004\",\"val\":" + phase + "}",
                        nullptr, c.env, nullptr, c.precise ? &gl : nullptr);
    ASSERT_EQ(p.width, 426);
    if (c.precise) { EXPECT_GT(gl["precise_textured_draws"].value("triangles", uint64_t(0)), 0u) << gl.dump(); }
    std::string want = std::string(size_t(c.first), '.') + std::string(size_t(c.last - c.first + 1), 'r');
    want += std::string(426 - want.size(), '.');
    std::string row = row_of(p, 68);
    // The stretched ends lie within a pixel of a column's centre.
    for (const int x : {c.first, c.last}) row[size_t(x)] = want[size_t(x)] = '*';
    EXPECT_EQ(row, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, WidescreenTexturedEdges,
                         ::testing::Values(EdgeCase{"off", false, "", 33, 392},
                                           EdgeCase{"textured_edges", false, "nw_textured_edges = true\n", 26, 399},
                                           EdgeCase{"textured_edges_render_thread", false, "nw_textured_edges = true\n",
                                                    26, 399, "PSX_RENDER_THREAD=1"},
                                           EdgeCase{"precise_off", true, "", 33, 392},
                                           EdgeCase{"precise_textured_edges", true, "nw_textured_edges = true\n", 26,
                                                    399},
                                           EdgeCase{"precise_textured_edges_render_thread", true,
                                                    "nw_textured_edges = true\n", 26, 399, "PSX_RENDER_THREAD=1"}),
                         case_name<EdgeCase>);

// The widescreen ablation on the OpenGL renderer: with the ws_wide title's
// backdrop stretched over the bands by the command coordinates, mode 2 (the
// surface's draws set up, not issued; its clears still made) leaves the
// bands black while the 4:3 centre still shows. Mode 1 draws and clears
// nothing there, so the bands keep what they held when it was set; a mode
// past 3 is 0.
struct AblationCase {
    const char* name;
    int mode, answer;
    char band;  // ' ': not looked at
};

void PrintTo(const AblationCase& c, std::ostream* os) { *os << c.name; }

class WidescreenAblation : public ::testing::TestWithParam<AblationCase> {};

TEST_P(WidescreenAblation, LeavesTheBandsUndrawnOnOpenGl) {
    const AblationCase& c = GetParam();
    const WideTitle t("ws_wide.exe", kWideKeys);
    nlohmann::json reply;
    const Picture p =
        held_wide_frame(t, "--headless-opengl", "{\"cmd\":\"gl_ws_ablate\",\"mode\":" + std::to_string(c.mode) + "}",
                        nullptr, "", &reply);
    ASSERT_EQ(p.width, 426);
    EXPECT_EQ(reply.value("mode", -1), c.answer) << reply.dump();
    const std::string row = row_of(p, 120);
    if (c.band != ' ') {
        EXPECT_EQ(row.substr(10, 40), std::string(40, c.band)) << row;
        EXPECT_EQ(row.substr(376, 40), std::string(40, c.band)) << row;
    }
    EXPECT_EQ(row.substr(60, 300), std::string(300, 'b')) << row;
}

INSTANTIATE_TEST_SUITE_P(Modes, WidescreenAblation,
                         ::testing::Values(AblationCase{"none", 0, 0, 'b'}, AblationCase{"nothing_drawn", 1, 1, ' '},
                                           AblationCase{"draws_not_issued", 2, 2, '.'},
                                           AblationCase{"past_three_is_none", 7, 0, 'b'}),
                         case_name<AblationCase>);

// The software renderer's wide surface takes the same stretch of the phase
// backdrop: the ws_wide title's quad (x 4..315) reaches columns 5..420 and
// its sprite (x 296..311) 394..414 in the bands (the 4:3 centre of its wide
// frame is the displayed VRAM picture); off, the bands stay black.
TEST(WidescreenProjectiveProcess, PhaseBackdropStretchesOverTheBandsInSoftware) {
    const struct {
        const char* name;
        const char* keys;
        bool stretched;
    } cases[] = {
        {"off", "", false},
        {"phase backdrop", "nw_phase_backdrop = true\n", true},
    };
    for (const auto& c : cases) {
        const WideTitle t("ws_wide.exe", std::string("[widescreen]\ngte_game_mode = true\n") + c.keys);
        const Picture p = held_wide_frame(t, "--headless", "", nullptr);
        ASSERT_EQ(p.width, 426) << c.name;
        const std::string r100 = row_of(p, 100), r120 = row_of(p, 120);
        const char b = c.stretched ? 'b' : '.';
        EXPECT_EQ(r120.substr(0, 5), std::string(5, '.')) << c.name << "\n" << r120;
        EXPECT_EQ(r120.substr(5, 48), std::string(48, b)) << c.name << "\n" << r120;
        EXPECT_EQ(r120.substr(373, 48), std::string(48, b)) << c.name << "\n" << r120;
        EXPECT_EQ(r120.substr(421, 5), std::string(5, '.')) << c.name << "\n" << r120;
        EXPECT_EQ(r100.substr(373, 21), std::string(21, b)) << c.name << "\n" << r100;
        EXPECT_EQ(r100.substr(394, 21), std::string(21, c.stretched ? 'r' : '.')) << c.name << "\n" << r100;
        EXPECT_EQ(r100.substr(349, 16), std::string(16, 'r')) << c.name << "\n" << r100;
    }
}
