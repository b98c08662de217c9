// Packet tags in the running program: the ws_tags title sends its HUD
// squares as linked-list packets and passes the left one to its sprite
// function, which its game.toml names in `sprite_tag_funcs`. Drawn native
// wide at 16:9 with the HUD corners on, the untagged square moves out by the
// 53-column offset while the tagged one stays where the title put it until
// `ws_hud_mode tag_rects=1`; the census marks the tagged packet; the tag
// statistics and the debug backdrop selection answer through the debug
// server, and `ws_dbg_stretch` switches the backdrop stretch over the bands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

constexpr uint32_t kMarker = 0x3C005447u;  // lui zero, 0x5447: the sprite function's first word

nlohmann::json tags_ask(const kvtest::KestravoProcess& k, const std::string& line) { return k.ask(line); }

uint32_t tags_le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct TagTitle {
    InstallTree tree;
    fs::path dir, exe;
    uint32_t sprite_func = 0;
    explicit TagTitle(bool tag_funcs) : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        const std::vector<uint8_t> program = fixture_program("ws_tags.exe", 1000000);
        write_program_disc(dir, "disc.iso", program);
        const uint32_t entry = tags_le32(program, 0x10), text = tags_le32(program, 0x18);
        for (size_t i = 0x800; i + 4 <= program.size() && !sprite_func; i += 4)
            if (tags_le32(program, i) == kMarker) sprite_func = text + uint32_t(i - 0x800);
        char t[768];
        std::snprintf(t, sizeof t,
                      "[game]\nname = \"Tags\"\nid = \"TAGS-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                      "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                      "\n[recompiler]\nseeds = \"seeds.txt\"\n\n[widescreen]\ngte_game_mode = true\n"
                      "nw_hud_corners = true\nsprite_anchor_addr = \"80170000\"\n%s",
                      entry, tag_funcs ? ("sprite_tag_funcs = [\"" + hex(sprite_func) + "\"]\n").c_str() : "");
        write_text(dir / "game.toml", t);
    }
    static std::string hex(uint32_t v) {
        char b[12];
        std::snprintf(b, sizeof b, "%08X", v);
        return b;
    }
    std::vector<std::string> args(int port) const {
        return {exe.string(),   "--headless",        "--bios", (dir / "bios.rom").string(),
                "--debug-port", std::to_string(port)};
    }
    std::vector<std::string> env() const { return {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}; }
};

uint32_t tags_guest_frames(const kvtest::KestravoProcess& k) {
    const nlohmann::json j = tags_ask(k, "{\"cmd\":\"read_ram\",\"addr\":\"0x80180000\",\"len\":4}");
    const std::string h = j.value("hex", "");
    if (h.size() < 8) return 0;
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t(std::stoul(h.substr(size_t(2 * b), 2), nullptr, 16)) << (8 * b);
    return v;
}

// Waits (by polls) until the title has finished `n` more frames.
void tags_frames_later(const kvtest::KestravoProcess& k, uint32_t n) {
    const uint32_t at = tags_guest_frames(k);
    for (int i = 0; i < 5000 && tags_guest_frames(k) < at + n; ++i) {}
}

// Colours along a row of the wide frame: 'b' blue, 'g' green, '.' black.
std::string tags_wide_row(const kvtest::KestravoProcess& k, const fs::path& cwd, int y) {
    nlohmann::json shot = nlohmann::json::object();
    for (int i = 0; i < 2000 && !shot.value("ok", false); ++i)
        shot = tags_ask(k, "{\"cmd\":\"wide_shot\",\"path\":\"wide.png\"}");
    if (!shot.value("ok", false)) return "no shot: " + shot.dump();
    const Picture p = read_png(cwd / "wide.png");
    std::string row = std::to_string(p.width) + ":";
    for (int x = 0; x < p.width && y < p.height; ++x) {
        const uint8_t* c = p.at(x, y);
        row += c[2] > 150 ? 'b' : c[1] > 150 ? 'g' : c[0] + c[1] + c[2] == 0 ? '.' : '?';
    }
    return row;
}

std::string band(char c, int from, int to) { return std::string(size_t(to - from), c); }

// The census rows of one frame range, as fields.
std::vector<std::vector<std::string>> census_rows(const kvtest::KestravoProcess& k, const fs::path& cwd) {
    const nlohmann::json d = tags_ask(k, "{\"cmd\":\"ws_census\",\"start\":0,\"end\":2000000000,\"out\":\"tags.csv\"}");
    std::vector<std::vector<std::string>> rows;
    if (!d.value("ok", false)) return rows;
    std::istringstream in(read_text(cwd / "tags.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
        rows.push_back(f);
    }
    return rows;
}

void wide_at_16_9(const kvtest::KestravoProcess& k) {
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(tags_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    tags_frames_later(k, 8);
}

}  // namespace

TEST(WsTagsProcess, TheTitlesSpriteFunctionTagsItsPacketAndTheHudModeMovesIt) {
    TagTitle t(true);
    ASSERT_NE(t.sprite_func, 0u);
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    wide_at_16_9(k);

    // Row 208 crosses both squares: the untagged right one is moved out by
    // 53 (296 + 53 + 53), the tagged left one keeps its place (8 + 53).
    EXPECT_EQ(tags_wide_row(k, t.tree.root, 208), "426:" + band('.', 0, 57) + band('b', 57, 61) + band('g', 61, 77) +
                                                      band('b', 77, 369) + band('.', 369, 402) + band('g', 402, 418) +
                                                      band('.', 418, 426));

    // The census marks the tagged packet's square, not the other.
    // (It has recorded since the start; the frames checked are wide ones.)
    ASSERT_TRUE(tags_ask(k, "{\"cmd\":\"ws_census\",\"action\":\"on\"}").value("ok", false));
    const uint64_t wide_from = tags_ask(k, "{\"cmd\":\"frame\"}").value("frame", uint64_t(0));
    tags_frames_later(k, 4);
    // The packet addresses the title left at 0x80180004 and 0x80180008.
    const nlohmann::json pk = tags_ask(k, "{\"cmd\":\"read_ram\",\"addr\":\"0x80180004\",\"len\":4}");
    const std::string ph = pk.value("hex", "00000000");
    uint32_t left_packet = 0;
    for (int b = 0; b < 4; ++b)
        left_packet |= uint32_t(std::stoul(ph.substr(size_t(2 * b), 2), nullptr, 16)) << (8 * b);
    char left_src[16];
    std::snprintf(left_src, sizeof left_src, "0x%08X", (left_packet & 0x1FFFFFFFu) + 4);
    int tagged = 0, untagged = 0;
    for (const auto& r : census_rows(k, t.tree.root)) {
        if (r.size() != 11 || r[9] != "0x60" || std::stoull(r[0]) <= wide_from) continue;
        if (r[4] == "8") {
            EXPECT_EQ(r[1], left_src) << "the square's command comes from its packet";
            tagged += r[10] == "1" ? 1 : -1000;
        }
        if (r[4] == "296") untagged += r[10] == "0" ? 1 : -1000;
    }
    EXPECT_GE(tagged, 3) << "rows of the left square, each tagged";
    EXPECT_GE(untagged, 3) << "rows of the right square, none tagged";
    // The engine's record names the frame of the last sprite tag.
    const nlohmann::json g = tags_ask(k, "{\"cmd\":\"gpu_state\"}");
    const uint64_t cur = g["ws"].value("cur_frame", uint64_t(0)), last = g["ws"].value("last_tag_frame", uint64_t(0));
    EXPECT_LE(last, cur) << g["ws"].dump();
    EXPECT_GE(last + 2, cur) << g["ws"].dump();

    // Tagged sprites take the thirds rule too once asked: the left square
    // moves out as well.
    const struct {
        const char* request;
        bool ok;
        const char* answer;  // tag_rects, or the refusal
    } modes[] = {
        {"{\"cmd\":\"ws_hud_mode\"}", false, "missing tag_rects (0|1)"},
        {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":-1}", false, "missing tag_rects (0|1)"},
        {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":5}", true, "1"},
    };
    for (const auto& m : modes) {
        const nlohmann::json j = tags_ask(k, m.request);
        EXPECT_EQ(j.value("ok", !m.ok), m.ok) << m.request << " " << j.dump();
        const std::string got = m.ok ? std::to_string(j.value("tag_rects", -1)) : j.value("error", "");
        EXPECT_EQ(got, m.answer) << m.request;
    }
    tags_frames_later(k, 4);
    EXPECT_EQ(tags_wide_row(k, t.tree.root, 208), "426:" + band('.', 0, 8) + band('g', 8, 24) + band('.', 24, 57) +
                                                      band('b', 57, 369) + band('.', 369, 402) + band('g', 402, 418) +
                                                      band('.', 418, 426));
    k.quit_and_reap();
}

// Without the title's sprite function listed nothing is tagged: both
// squares move out.
TEST(WsTagsProcess, WithoutTheSpriteFunctionBothSquaresMoveOut) {
    TagTitle t(false);
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    wide_at_16_9(k);
    EXPECT_EQ(tags_wide_row(k, t.tree.root, 208), "426:" + band('.', 0, 8) + band('g', 8, 24) + band('.', 24, 57) +
                                                      band('b', 57, 369) + band('.', 369, 402) + band('g', 402, 418) +
                                                      band('.', 418, 426));
    const nlohmann::json g = tags_ask(k, "{\"cmd\":\"gpu_state\"}");
    // Stamps are 32-bit and start far in the past.
    const uint32_t age =
        uint32_t(g["ws"].value("cur_frame", uint64_t(0)) - g["ws"].value("last_tag_frame", uint64_t(0)));
    EXPECT_GT(age, 2u) << "never tagged: " << g["ws"].dump();
    k.quit_and_reap();
}

TEST(WsTagsProcess, TagStatisticsAndTheDebugBackdropSelectionAnswer) {
    TagTitle t(true);
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    wide_at_16_9(k);

    // No plug-in tags HUD anchors or backgrounds in this title: the four
    // records are there, all zero, beside the frame counter.
    const nlohmann::json s = tags_ask(k, "{\"cmd\":\"ws_tag_stats\"}");
    ASSERT_TRUE(s.value("ok", false)) << s.dump();
    EXPECT_GT(s.value("frame", uint64_t(0)), uint64_t(30));
    for (const char* rec : {"hud", "background", "hud_roles", "world_roles"}) {
        ASSERT_TRUE(s.contains(rec)) << rec;
        EXPECT_EQ(s[rec].size(), 7u) << rec;
        for (const char* key :
             {"tag_calls", "tag_rejected", "hit", "stale", "guard_mismatch", "last_tag_frame", "last_hit_frame"})
            EXPECT_EQ(s[rec].value(key, 99), 0) << rec << "." << key;
    }

    // Before: the backdrop stays inside the 4:3 area (the title has no
    // nw_backdrop). The selection's defaults, then lo masked to 29 bits.
    const std::string four_three = "426:" + band('.', 0, 57) + band('b', 57, 369) + band('.', 369, 426);
    EXPECT_EQ(tags_wide_row(k, t.tree.root, 120), four_three);
    const struct {
        const char* request;
        int mode, on, pct;
        const char *lo, *hi, *clut;
    } cases[] = {
        {"{\"cmd\":\"ws_dbg_stretch\"}", 0, 0, 100, "00000000", "00000000", "0000"},
        {"{\"cmd\":\"ws_dbg_stretch\",\"lo\":\"0x80010000\",\"hi\":\"801FFFFF\",\"clut\":\"0x7fc0\"}", 0, 0, 100,
         "00010000", "001fffff", "7fc0"},
        {"{\"cmd\":\"ws_dbg_stretch\",\"mode\":2,\"pct\":100}", 2, 1, 100, "00010000", "001fffff", "7fc0"},
    };
    for (const auto& c : cases) {
        const nlohmann::json j = tags_ask(k, c.request);
        ASSERT_TRUE(j.value("ok", false)) << c.request << " " << j.dump();
        EXPECT_EQ(j.value("mode", -1), c.mode) << c.request;
        EXPECT_EQ(j.value("on", -1), c.on) << c.request;
        EXPECT_EQ(j.value("pct", -1), c.pct) << c.request;
        EXPECT_EQ(j.value("lo", ""), c.lo) << c.request;
        EXPECT_EQ(j.value("hi", ""), c.hi) << c.request;
        EXPECT_EQ(j.value("clut", ""), c.clut) << c.request;
        EXPECT_EQ(j.value("matched", -1), 0) << c.request;
        EXPECT_EQ(j.value("matched_tagged", -1), 0) << c.request;
    }
    // A mode switched the stretch on: the backdrop now fills the bands.
    tags_frames_later(k, 4);
    EXPECT_EQ(tags_wide_row(k, t.tree.root, 120), "426:" + band('.', 0, 5) + band('b', 5, 421) + band('.', 421, 426));
    const nlohmann::json applied = tags_ask(k, "{\"cmd\":\"ws_dbg_stretch\"}");
    EXPECT_EQ(applied.value("applied", 0), 1) << applied.dump();
    k.quit_and_reap();
}
