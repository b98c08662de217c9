// The HUD plug-in's filter over a synthetic ordering table at the title's
// address, with a spy in place of the present's tag call: which primitives
// of the HUD depths go to which edge (or are hidden), the plates that
// anchor the bottom corners, and the option values.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "psx_cpu.h"
#include "psx_memory.h"
#include "psx_mod_services.h"
#include "title/kestravo_hud.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDmaKick = 0x800FB048u, kOt = 0x801CD9E8u, kEnd = 0x00FFFFFFu;

std::map<uint32_t, int32_t> g_tags;  // packet -> the tag it got
int spy(uint32_t packet, int32_t tag) {
    g_tags[packet] = tag;
    return 1;
}

void w32(uint32_t a, uint32_t v) {
    for (int b = 0; b < 4; ++b) psx_host_write_byte(a + uint32_t(b), uint8_t(v >> (8 * b)));
}

// The title's ordering table (entry k linked on to k + 1) and a match
// scene; primitives are appended to a depth in order.
struct Table {
    uint32_t next_packet = 0x80130000u;
    std::map<uint32_t, uint32_t> tail;  // depth -> last node
    Table() {
        w32(kDmaKick, 0x3C030400u);
        psx_host_write_byte(0x801E1958u, 1);
        for (uint32_t k = 0; k < 512; ++k) w32(kOt + 4 * k, k + 1 < 512 ? (kOt + 4 * (k + 1)) & kEnd : kEnd);
    }
    // A flat rectangle covering x0-x1, y0-y1 at `depth`, behind a drawing-mode
    // word the filter skips.
    uint32_t rect(uint32_t depth, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
        const uint32_t p = next_packet;
        next_packet += 0x20;
        w32(p, 4u << 24 | ((kOt + 4 * (depth + 1)) & kEnd));
        w32(p + 4, 0xE1000000u);
        w32(p + 8, 0x60FFFFFFu);
        w32(p + 12, uint32_t(uint16_t(x0)) | uint32_t(uint16_t(y0)) << 16);
        w32(p + 16, uint32_t(x1 - x0 + 1) | uint32_t(y1 - y0 + 1) << 16);
        const uint32_t prev = tail.count(depth) ? tail[depth] : kOt + 4 * depth;
        const uint32_t tag = psx_mod_read_word(prev) & 0xFF000000u;
        w32(prev, tag | (p & kEnd));
        tail[depth] = p;
        return p;
    }
};

void kick() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.r[4] = kOt;
    EXPECT_EQ(kestravo_hud::kick(&cpu, kDmaKick), 0) << "the title always sends its list";
}

class KestravoHud : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const fs::path rom = fs::temp_directory_path() / ("kv_hud_rom_" + std::to_string(long(getpid())));
        {
            std::ofstream f(rom, std::ios::binary);
            const std::vector<char> zero(512 * 1024, 0);
            f.write(zero.data(), std::streamsize(zero.size()));
        }
        char err[256] = {};
        ASSERT_EQ(memory_init_checked(rom.string().c_str(), err, sizeof err), 0) << err;
        fs::remove(rom);
    }
    void SetUp() override {
        for (uint32_t a = 0x100000u; a < 0x200000u; a += 4) w32(0x80000000u | a, 0);
        g_tags.clear();
    }
    void TearDown() override { kestravo_hud::set_for_tests(-1, nullptr); }
};

int32_t tag_of(uint32_t packet) { return g_tags.count(packet) ? g_tags[packet] : 99; }

}  // namespace

// Each primitive's tag in layout 1 (screen edges) and 2 (hidden); 99 for
// one left alone.
TEST_F(KestravoHud, EachHudPrimitiveGoesToItsEdgeOrIsHidden) {
    for (int32_t layout : {1, 2}) {
        SCOPED_TRACE(layout);
        SetUp();
        kestravo_hud::set_for_tests(layout, spy);
        Table t;
        const uint32_t plate = t.rect(358, 4, 170, 60, 200);  // the left plate
        struct Row {
            const char* what;
            uint32_t packet;
            int32_t edges, hidden;
        } rows[] = {
            {"top left", t.rect(360, 0, 0, 15, 15), -1, 2},
            {"top right", t.rect(360, 200, 0, 215, 15), 1, 2},
            {"centre box on 354", t.rect(354, 100, 170, 115, 185), 99, 2},
            {"355 outside the centre box", t.rect(355, 0, 0, 15, 15), 99, 99},
            {"353 at the top", t.rect(353, 200, 0, 215, 15), 99, 99},
            {"mid-screen", t.rect(361, 0, 100, 15, 115), 99, 99},
            {"inside the left plate", t.rect(362, 8, 172, 56, 190), -1, 2},
            {"left, below no plate", t.rect(362, 70, 166, 90, 180), 99, 99},
            {"bottom centre", t.rect(363, 100, 200, 130, 220), 99, 2},
        };
        kick();
        EXPECT_EQ(tag_of(plate), layout == 2 ? 2 : -1) << "a plate holds itself";
        for (const Row& r : rows) EXPECT_EQ(tag_of(r.packet), layout == 2 ? r.hidden : r.edges) << r.what;
        char reply[256] = {};
        kestravo_hud::command("", reply, sizeof reply);
        EXPECT_NE(std::string(reply).find("\"plates_last\":1}"), std::string::npos) << reply;
    }
}

// Eight plates are recorded; a ninth (the only one on the right) anchors
// nothing.
TEST_F(KestravoHud, ANinthPlateIsIgnored) {
    kestravo_hud::set_for_tests(1, spy);
    Table t;
    for (int i = 0; i < 8; ++i) t.rect(358, int16_t(4 * i), 170, int16_t(4 * i + 20), 200);
    t.rect(358, 200, 170, 240, 200);
    const uint32_t left = t.rect(364, 4, 172, 20, 190), right = t.rect(364, 204, 172, 236, 190);
    kick();
    EXPECT_EQ(tag_of(left), -1);
    EXPECT_EQ(tag_of(right), 99);
    char reply[256] = {};
    kestravo_hud::command("", reply, sizeof reply);
    EXPECT_NE(std::string(reply).find("\"plates_last\":8}"), std::string::npos) << reply;
}

TEST(KestravoHudLayout, OnlyTheExactWordsChooseALayout) {
    EXPECT_EQ(kestravo_hud::layout_of("original"), 0);
    EXPECT_EQ(kestravo_hud::layout_of("edges"), 1);
    EXPECT_EQ(kestravo_hud::layout_of("hidden"), 2);
    EXPECT_EQ(kestravo_hud::layout_of("Hidden"), 1) << "screen edges";
    EXPECT_EQ(kestravo_hud::layout_of(""), 1);
}
