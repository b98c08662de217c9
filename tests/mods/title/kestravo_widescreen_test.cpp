// The widescreen plug-in's filters on synthetic guest RAM: the title's
// routines, its layer descriptor, a two-block tile map, its background chain
// and an ordering table built to a known layout. Each case pins the packet
// arena by its digest beside what the plug-in reports and how the title's
// lists end up linked.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_mod_memory.h"
#include "psx_memory.h"
#include "psx_mod_services.h"
#include "title/kestravo_widescreen.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAddPrims = 0x800F8860u, kWsDmaKick = 0x800FB048u;
constexpr uint32_t kFirst = 0x801E1994u, kLast = 0x801E5984u;
constexpr uint32_t kWsOt = 0x80110000u;  // 512 entries, entry k linked on to k + 1
constexpr uint32_t kMap = 0x80100000u, kCells = 0x80100100u, kTiles = 0x80101000u;
constexpr uint32_t kArenaSize = 0x10100u;
constexpr uint32_t kWsEnd = 0x00FFFFFFu;
constexpr uint64_t kEmptyArena = 0x52e19f1ce4ffb725ull;  // the digest of 65,792 zero bytes

void w16(uint32_t a, uint16_t v) {
    psx_host_write_byte(a, uint8_t(v));
    psx_host_write_byte(a + 1, uint8_t(v >> 8));
}
void ws_w32(uint32_t a, uint32_t v) {
    w16(a, uint16_t(v));
    w16(a + 2, uint16_t(v >> 16));
}
uint32_t link_of(uint32_t packet) { return psx_mod_read_word(packet) & 0x00FFFFFFu; }

// The word at a 24-bit link, in RAM or in the arena.
uint32_t word_at(uint32_t link24) {
    const uint32_t a = 0x80000000u | link24;
    if (link24 < 0x800000u) return psx_mod_read_word(a);
    const uint8_t* v = psx_mod_gpu_dma_read_view(a, 4);
    uint32_t w = 0;
    if (v) std::memcpy(&w, v, 4);
    return w;
}

uint64_t arena_digest() {
    const uint8_t* v = psx_mod_gpu_dma_read_view(kestravo_ws::arena(), kArenaSize);
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; v && i < kArenaSize; ++i) {
        h ^= v[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// The title as the plug-in finds it: scrolled to (sx, sy) over a map two
// blocks wide (world x 0-511, y 0-255), every tile empty until set.
struct TitleRam {
    TitleRam(int32_t sx, int32_t sy) {
        ws_w32(kAddPrims, 0x3C0700FFu);
        ws_w32(kWsDmaKick, 0x3C030400u);
        w16(0x801E1958u, 1);
        w16(0x801E1966u, uint16_t(sx));
        w16(0x801E196Au, uint16_t(sy));
        ws_w32(0x801E1980u, kMap);
        ws_w32(0x801E1984u, kCells);
        ws_w32(0x801E1988u, kTiles);
        w16(0x801E198Cu, 2);
        w16(0x801E198Eu, 1);
        w16(0x801E1992u, 0x1E0);
        w16(kMap, 0);
        w16(kMap + 2, 1);
        for (uint32_t c = 0; c < 128; ++c) w16(kCells + 2 * c, uint16_t(c));
        for (uint32_t k = 0; k < 512; ++k) ws_w32(kWsOt + 4 * k, k + 1 < 512 ? (kWsOt + 4 * (k + 1)) & kWsEnd : kWsEnd);
        // The chain's first and last tiles (8x8 textured sprites).
        ws_w32(kFirst, 3u << 24 | (kLast & kWsEnd));
        ws_w32(kFirst + 4, 0x74808080u);
        ws_w32(kFirst + 8, 0);
        ws_w32(kFirst + 12, 0);
        ws_w32(kLast, 3u << 24 | kWsEnd);
        ws_w32(kLast + 4, 0x74808080u);
    }
    void tile(int32_t x, int32_t y, uint16_t t) const {
        const uint32_t block = uint32_t(x) / 256,
                       cell = block * 64 + (uint32_t(y) % 256 / 32) * 8 + uint32_t(x) % 256 / 32;
        w16(kTiles + 2 * (cell * 16 + (uint32_t(y) / 8 % 4) * 4 + uint32_t(x) / 8 % 4), t);
    }
    void tiles(const std::function<uint16_t(int32_t, int32_t)>& f) const {
        for (int32_t y = 0; y < 256; y += 8)
            for (int32_t x = 0; x < 512; x += 8) tile(x, y, f(x, y));
    }
    // A rectangle packet of the title at `at`, linked on to `next`.
    static void rect(uint32_t at, int16_t x, int16_t y, uint32_t next) {
        ws_w32(at, 3u << 24 | (next & kWsEnd));
        ws_w32(at + 4, 0x60FF0000u);
        ws_w32(at + 8, uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
        ws_w32(at + 12, 16u | 16u << 16);
    }
};

int add(uint32_t ot_entry = kWsOt) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.r[4] = ot_entry;
    cpu.r[5] = kFirst;
    cpu.r[6] = kLast;
    return kestravo_ws::add_prims(&cpu, kAddPrims);
}
void ws_kick() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    EXPECT_EQ(kestravo_ws::dma_kick(&cpu, kWsDmaKick), 0) << "the title always sends its list";
}

std::string stats() {
    char reply[512] = {};
    kestravo_ws::command("", reply, sizeof reply);
    return reply;
}
std::string field(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "?";
    const size_t from = at + key.size() + 3;
    return json.substr(from, json.find_first_of(",}", from) - from);
}

// Packets from OT entry 0 up to entry 1, through the arena.
int chain_length() {
    int n = 0;
    for (uint32_t l = link_of(kWsOt); l != ((kWsOt + 4) & kWsEnd) && n < 4000; l = word_at(l) & kWsEnd) {
        if (l == kWsEnd) return -1;
        ++n;
    }
    return n;
}

class KestravoWs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const fs::path rom = fs::temp_directory_path() / ("kv_ws_rom_" + std::to_string(long(getpid())));
        {
            std::ofstream f(rom, std::ios::binary);
            const std::vector<char> zero(512 * 1024, 0);
            f.write(zero.data(), std::streamsize(zero.size()));
        }
        char err[256] = {};
        ASSERT_EQ(memory_init_checked(rom.string().c_str(), err, sizeof err), 0) << err;
        fs::remove(rom);
        kestravo_ws::activate();
        ASSERT_NE(kestravo_ws::arena(), 0u);
    }
    static void TearDownTestSuite() { kestravo_ws::set_margin_for_tests(-1); }
    void SetUp() override {
        for (uint32_t a = 0; a < 0x200000u; a += 4) ws_w32(0x80000000u | a, 0);
        kestravo_ws::reset_for_tests();
        kestravo_ws::set_margin_for_tests(43);
    }
};

}  // namespace

// Maps, margins and scrolls whose arena is pinned, with the counts the
// plug-in reports. "visible" tiles fill columns 8-256, what a picture
// scrolled to x 8 shows.
TEST_F(KestravoWs, TheArenaOfEachLayoutIsPinned) {
    auto visible = [](int32_t x, int32_t) -> uint16_t { return x >= 8 && x <= 256 ? 0x0312 : 0; };
    // Strip rows: a period of 3 tiles across the picture, in `rows` rows.
    auto striped = [](int rows) {
        return [rows](int32_t x, int32_t y) -> uint16_t {
            return x >= 8 && x <= 256 && y >= 8 && y / 8 <= rows ? uint16_t(0x0100 + (x / 8) % 3 + 1) : 0;
        };
    };
    // n of the left sample column's 30 rows (x 0) hold a tile.
    auto edge = [&](int n) {
        return [=](int32_t x, int32_t y) -> uint16_t { return x == 0 && y / 8 < n ? 0x0105 : visible(x, y); };
    };
    struct Case {
        const char* name;
        int32_t sx, margin;
        std::function<uint16_t(int32_t, int32_t)> map;
        const char* bounded;
        const char* tiles;
        const char* filled;
        uint64_t digest;
    };
    const Case cases[] = {
        {"scroll x 4: never bounded", 4, 43, visible, "0", "300", "0", 0xa936b4fd793e28fcull},
        {"scroll x 8: bounded", 8, 43, visible, "1", "360", "360", 0x57d938b788dfd9dcull},
        {"47 of 60 empty", 8, 43, edge(13), "0", "360", "0", 0x71c9a870eafd07a4ull},
        {"48 of 60 empty", 8, 43, edge(12), "1", "360", "348", 0xa6e32ac348f1121cull},
        {"a best strip count of 3", 8, 43, striped(3), "1", "360", "360", 0x266c70d62b9e1dc6ull},
        {"a best strip count of 4", 8, 43, striped(4), "1", "360", "360", 0x4402fd050a404592ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        kestravo_ws::set_margin_for_tests(c.margin);
        TitleRam t(c.sx, 0);
        t.tiles(c.map);
        EXPECT_EQ(add(), 1);
        const std::string s = stats();
        EXPECT_EQ(field(s, "bounded"), c.bounded) << s;
        EXPECT_EQ(field(s, "tiles_last"), c.tiles) << s;
        EXPECT_EQ(field(s, "filled_last"), c.filled) << s;
        EXPECT_EQ(chain_length(), 2 + std::stoi(c.tiles)) << "the title's two tiles, then the margin's";
        // The first margin tile: a clone of the title's sprite at the first
        // column whose pixels reach the screen, on the top row.
        const uint32_t first = kestravo_ws::arena() & kWsEnd;
        EXPECT_EQ(word_at(first) >> 24, 3u);
        EXPECT_EQ(word_at(first + 4), 0x74808080u);
        EXPECT_EQ(word_at(first + 8), uint32_t(uint16_t(((c.sx - c.margin) & ~7) - c.sx)));
        EXPECT_EQ(arena_digest(), c.digest) << std::hex << "0x" << arena_digest();
    }
}

TEST_F(KestravoWs, StripsNeedMoreThanThreeRowsOfOnePeriod) {
    for (int rows : {3, 4}) {
        SetUp();
        TitleRam t(8, 0);
        t.tiles([rows](int32_t x, int32_t y) -> uint16_t {
            return x >= 8 && x <= 256 && y >= 8 && y / 8 <= rows ? uint16_t(0x0100 + (x / 8) % 3 + 1) : 0;
        });
        add();
        // Strip row k is tile row k - 1: the striped rows 1-4 are rows 2-5.
        const std::string want = rows == 3 ? std::string(40, '0') : "00" + std::string(4, '3') + std::string(34, '0');
        EXPECT_EQ(field(stats(), "strips"), "\"" + want + "\"");
    }
}

TEST_F(KestravoWs, AMarginOf0LeavesTheLinkingToTheTitle) {
    kestravo_ws::set_margin_for_tests(0);
    TitleRam t(8, 0);
    t.tiles([](int32_t, int32_t) -> uint16_t { return 0x0312; });
    EXPECT_EQ(add(), 0) << "the title links its own chain";
    EXPECT_EQ(link_of(kWsOt), (kWsOt + 4) & kWsEnd);
    EXPECT_EQ(link_of(kLast), kWsEnd);
    EXPECT_EQ(field(stats(), "reveal"), "0");
    EXPECT_EQ(arena_digest(), kEmptyArena) << std::hex << "0x" << arena_digest();
}

TEST_F(KestravoWs, AnotherVersionOfTheRoutineIsLeftAlone) {
    TitleRam t(8, 0);
    t.tiles([](int32_t, int32_t) -> uint16_t { return 0x0312; });
    ws_w32(kAddPrims, 0x3C0700FEu);
    EXPECT_EQ(add(), 0);
    EXPECT_EQ(link_of(kWsOt), (kWsOt + 4) & kWsEnd);
    EXPECT_EQ(field(stats(), "tiles_last"), "0");
    EXPECT_EQ(arena_digest(), kEmptyArena) << std::hex << "0x" << arena_digest();
}

TEST_F(KestravoWs, TheTileCapKeepsTheChainLinked) {
    kestravo_ws::set_margin_for_tests(256);
    TitleRam t(16, 0);
    t.tiles([](int32_t, int32_t) -> uint16_t { return 0x0312; });
    EXPECT_EQ(add(), 1);
    EXPECT_EQ(field(stats(), "tiles_last"), "1024");
    EXPECT_EQ(chain_length(), 2 + 1024);
    EXPECT_EQ(arena_digest(), 0xf416f6fbbeb6e7acull) << std::hex << "0x" << arena_digest();
}

// Margin 64: a rectangle at x 0-15 shows again only in the right margin,
// one at 240-255 only in the left; a 4:3 view puts the table back.
TEST_F(KestravoWs, TheSendCopiesAPrimitiveIntoTheMarginItShowsIn) {
    kestravo_ws::set_margin_for_tests(64);
    TitleRam t(0, 0);
    const uint32_t p1 = 0x80120000u, p2 = 0x80120010u, entry = kWsOt + 4 * 352;
    TitleRam::rect(p1, 0, 16, p2);
    TitleRam::rect(p2, 240, 16, entry + 4);
    ws_w32(entry, p1 & kWsEnd);
    add();
    ws_kick();
    EXPECT_EQ(field(stats(), "wrapped_last"), "2");
    const uint32_t copy1 = link_of(entry);
    ASSERT_GE(copy1, 0x800000u) << "the head links to its copies";
    EXPECT_EQ(word_at(copy1 + 8) & 0xFFFFu, 256u) << "x 0 copied right";
    const uint32_t copy2 = word_at(copy1) & kWsEnd;
    EXPECT_EQ(word_at(copy2 + 8) & 0xFFFFu, 0xFFF0u) << "x 240 copied left, to -16";
    EXPECT_EQ(word_at(copy2) & kWsEnd, p1 & kWsEnd) << "the copies link on to the title's own";
    EXPECT_EQ(arena_digest(), 0x4699c0c5bfabf4c1ull) << std::hex << "0x" << arena_digest();
    kestravo_ws::set_margin_for_tests(0);
    ws_kick();
    EXPECT_EQ(link_of(entry), p1 & kWsEnd);
}
