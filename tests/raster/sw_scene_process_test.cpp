// Every raster class through the program itself: `kestravo --headless` boots
// a disc whose program draws the raster-class scene (raster_scene.h: every
// primitive class in five draw modes over a random picture, with textures
// and palettes uploaded beside the screen) and captures the screen. The
// captured picture must be the one the naive reference rasteriser draws
// from the same GP0 words.
#include <gtest/gtest.h>

#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#undef STBI_ONLY_PNG
#undef STB_IMAGE_IMPLEMENTATION
#undef STB_IMAGE_STATIC

#include "interp_harness.h"
#include "raster_scene.h"
#include "ref_raster.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Runs the installed program headless on a disc built from the scene executable, captures one
// frame and compares it with a picture drawn by ref::Machine. kv_scene_build passes its command
// words one by one to collect, which appends them to the vector behind ctx. replay then walks that
// vector, choosing a branch by each command's top byte and stepping over its parameters. Page and
// mask settings carry over from one command to the next, so the words must be replayed whole and
// in order. The comparison uses 15-bit colour, since the capture holds no mask bit.
void collect(unsigned word, void* ctx) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(word); }

// Moves bit 10 up to the sign bit and shifts back, so 0x3FF gives 1023 and 0x7FF gives -1. Higher
// bits fall away, which lets a vertex word be passed with y still in its upper half.
int sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) << 21) >> 21; }
// Red ends up lowest: 0xFF8040 has red 0x40, green 0x80 and blue 0xFF, giving 8, 16 and 31, or
// 0x7E08. The top byte is ignored, so a command word can be passed as it is.
uint16_t c15(uint32_t c) {
    return static_cast<uint16_t>(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}

// The scene's GP0 words on the reference: only the commands the scene uses,
// with the GPU's rules for them (blend mode from the last page, modulation
// from the command's colour, 24-bit colours cut to 15 bits).
void replay(const std::vector<uint32_t>& w, ref::Machine& m) {
    ref::State& st = m.st;
    // The limits are inclusive and cover the 320x240 screen. Uploads write m.vram directly and are
    // not clipped, so textures can lie beside it.
    st.clip_x1 = 0;
    st.clip_y1 = 0;
    st.clip_x2 = 319;
    st.clip_y2 = 239;
    // Outlives the loop step: 0xE1 and textured triangles set it, while rectangles and untextured
    // commands use whatever was set last.
    uint32_t page = 0;
    auto vx = [](uint32_t v) { return sext11(v); };
    auto vy = [](uint32_t v) { return sext11(v >> 16); };
    // Stores each channel both cut to five bits and whole, so 0x80 becomes 16 and 128. Bit 24 of
    // the command is the raw flag.
    auto modulation = [&](uint32_t w0) {
        st.mod_r = int(w0 & 0xFF) >> 3;
        st.mod_g = int((w0 >> 8) & 0xFF) >> 3;
        st.mod_b = int((w0 >> 16) & 0xFF) >> 3;
        st.mod8_r = int(w0 & 0xFF);
        st.mod8_g = int((w0 >> 8) & 0xFF);
        st.mod8_b = int((w0 >> 16) & 0xFF);
        st.raw = int((w0 >> 24) & 1);
    };
    size_t i = 0;
    while (i < w.size()) {
        const uint32_t w0 = w[i], op = w0 >> 24;
        // The low two opcode bits are flags, blending here and raw texture in bit 24, which is why
        // the primitive branches compare op & 0xFC.
        st.semi = int((w0 >> 25) & 1);
        // Uses the page from before this command; textured triangles carry their own page and set
        // the mode again.
        st.semi_mode = int((page >> 5) & 3);
        // The palette of textured commands, in their third word.
        auto clut_x = [&] { return uint16_t(((w[i + 2] >> 16) & 0x3F) * 16); };
        // Both palette helpers read through the current i, so they must be called before a branch
        // moves it on.
        auto clut_y = [&] { return uint16_t((w[i + 2] >> 22) & 0x1FF); };
        if (op == 0xA0) {
            const int x = int(w[i + 1] & 0xFFFF), y = int(w[i + 1] >> 16);
            const int ww = int(w[i + 2] & 0xFFFF), h = int(w[i + 2] >> 16);
            for (int k = 0; k < ww * h; ++k) {
                // Two pixels share a word, the lower half first: pixel 5 is the upper half of data
                // word 2.
                const uint32_t word = w[i + 3 + size_t(k / 2)];
                m.vram[size_t(y + k / ww) * 1024 + size_t(x + k % ww)] = uint16_t(k % 2 ? word >> 16 : word);
            }
            // Needs an even pixel count: 16x2 pixels take 16 data words after the three header
            // words.
            i += 3 + size_t(ww * h / 2);
        } else if (op == 0xE1) {
            page = w0 & 0x1FF;
            i += 1;
        } else if (op == 0xE6) {
            st.mask_set = int(w0 & 1);
            st.mask_check = int((w0 >> 1) & 1);
            i += 1;
        } else if ((op & 0xFC) == 0x20) {
            m.flat_triangle(vx(w[i + 1]), vy(w[i + 1]), vx(w[i + 2]), vy(w[i + 2]), vx(w[i + 3]), vy(w[i + 3]),
                            c15(w0));
            i += 4;
        } else if ((op & 0xFC) == 0x30) {
            // Colours and positions alternate, the first colour sharing the command word, so the
            // vertices sit at 1, 3 and 5.
            m.gouraud_triangle(vx(w[i + 1]), vy(w[i + 1]), c15(w[i]), vx(w[i + 3]), vy(w[i + 3]), c15(w[i + 2]),
                               vx(w[i + 5]), vy(w[i + 5]), c15(w[i + 4]));
            i += 6;
        } else if ((op & 0xFC) == 0x24) {
            // The page is in the upper half of the second vertex's texture word, as the first
            // one's upper half holds the palette.
            page = (w[i + 4] >> 16) & 0x1FF;
            st.semi_mode = int((page >> 5) & 3);
            modulation(w0);
            auto u = [&](int k) { return int(w[i + 2 + size_t(2 * k)] & 0xFF); };
            auto v = [&](int k) { return int((w[i + 2 + size_t(2 * k)] >> 8) & 0xFF); };
            m.textured_triangle(vx(w[i + 1]), vy(w[i + 1]), u(0), v(0), vx(w[i + 3]), vy(w[i + 3]), u(1), v(1),
                                vx(w[i + 5]), vy(w[i + 5]), u(2), v(2), clut_x(), clut_y(), uint16_t(page));
            i += 7;
        } else if ((op & 0xFC) == 0x34) {
            page = (w[i + 5] >> 16) & 0x1FF;
            st.semi_mode = int((page >> 5) & 3);
            // Each vertex takes three words, colour, position and texture, so field f of vertex k
            // is at 3k + f.
            auto at = [&](int k, int f) { return w[i + size_t(3 * k + f)]; };
            m.shaded_textured_triangle(vx(at(0, 1)), vy(at(0, 1)), int(at(0, 2) & 0xFF), int((at(0, 2) >> 8) & 0xFF),
                                       at(0, 0) & 0xFFFFFF, vx(at(1, 1)), vy(at(1, 1)), int(at(1, 2) & 0xFF),
                                       int((at(1, 2) >> 8) & 0xFF), at(1, 0) & 0xFFFFFF, vx(at(2, 1)), vy(at(2, 1)),
                                       int(at(2, 2) & 0xFF), int((at(2, 2) >> 8) & 0xFF), at(2, 0) & 0xFFFFFF, clut_x(),
                                       clut_y(), uint16_t(page), int((w0 >> 24) & 1));
            i += 9;
        } else if ((op & 0xFC) == 0x60) {
            m.flat_rect(vx(w[i + 1]), vy(w[i + 1]), int(w[i + 2] & 0x3FF), int((w[i + 2] >> 16) & 0x1FF), c15(w0));
            i += 3;
        } else if ((op & 0xFC) == 0x64) {
            modulation(w0);
            m.textured_rect(vx(w[i + 1]), vy(w[i + 1]), int(w[i + 3] & 0x3FF), int((w[i + 3] >> 16) & 0x1FF),
                            int(w[i + 2] & 0xFF), int((w[i + 2] >> 8) & 0xFF), clut_x(), clut_y(), uint16_t(page));
            i += 4;
        } else if ((op & 0xFC) == 0x40) {
            m.line(vx(w[i + 1]), vy(w[i + 1]), vx(w[i + 2]), vy(w[i + 2]), c15(w0));
            i += 3;
        } else if ((op & 0xFC) == 0x50) {
            m.shaded_line(vx(w[i + 1]), vy(w[i + 1]), c15(w0), vx(w[i + 3]), vy(w[i + 3]), c15(w[i + 2]));
            i += 4;
        } else {
            // The length of an unknown command is unknown too, so reading on could take its
            // parameters for commands.
            ADD_FAILURE() << "the scene sends no command 0x" << std::hex << op;
            return;
        }
    }
}

TEST(RasterSceneProcess, TheProgramDrawsEveryClassAsTheReferenceDoes) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    std::vector<uint8_t> exe =
        kvtest::read_file((fs::path(KV_BINARY_DIR) / "fixtures" / "raster_classes.exe").string());
    if (exe.empty() || !fs::exists(rom)) GTEST_SKIP() << "fixtures not built";
    InstallTree tree;
    const fs::path bin = tree.install(tree.shared / "install");
    const fs::path dir = tree.root / "run", capture = dir / "capture";
    fs::create_directories(capture);
    const fs::path disc = write_program_disc(dir, "scene.iso", exe);
    // Capturing from 40 to 40 writes a single picture, and leaving at frame 41 lets that frame
    // finish first. Home, memory cards and capture all lie under tree.root.
    const RunResult run = run_program(
        bin,
        {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (dir / "cards").string(),
         "--capture-out", capture.string(), "--capture-from", "40", "--capture-to", "40", "--exit-at-frame", "41"},
        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string png = read_text(capture / "frame_000040.png");
    int w = 0, h = 0, n = 0;
    // The final 3 asks for three bytes per pixel whatever the file holds; n receives the file's
    // own channel count.
    uint8_t* rgb = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(png.data()), int(png.size()), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << run.out;
    ASSERT_EQ(w, 320);
    ASSERT_GE(h, 224);  // the visible lines of the 240-line screen, from its top

    std::vector<uint32_t> words;
    kv_scene_build(collect, &words);
    ref::Machine m;
    replay(words, m);
    int differ = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb + size_t(y * w + x) * 3;
            const uint16_t got = uint16_t((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10);
            // differ goes up only on a mismatch, because && stops before it otherwise, and its old
            // value is 0 just once, so the first differing pixel is the one recorded.
            if (got != (m.vram[size_t(y) * 1024 + size_t(x)] & 0x7FFF) && differ++ == 0) {
                first_x = x;
                first_y = y;
            }
        }
    stbi_image_free(rgb);
    EXPECT_EQ(differ, 0) << "first at (" << first_x << "," << first_y << ")";
}

}  // namespace
