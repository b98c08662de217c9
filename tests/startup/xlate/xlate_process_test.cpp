// Text translation in the running program: a title that hands a Shift-JIS
// line to one of its functions every frame, and uploads a small picture.
// With translations/en.toml beside the program the function sees the
// full-width translation, a VRAM patch replaces the picture after its
// upload, and an edited table takes effect on "reload"; with capture on
// and no entry the line is listed as untranslated, and a label over the
// title's copy of it is written once the copy is there.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Title {
    InstallTree tree;
    fs::path dir, exe;
    Title() : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_fixture_title(dir, "xlate_text.exe", "");
    }
    void start(kvtest::KestravoProcess& k, std::vector<std::string> env) const {
        env.push_back("HOME=" + (tree.root / "home").string());
        env.push_back("PSX_DEBUG_SERVER=1");
        k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--debug-port",
                 std::to_string(k.port())},
                env, tree.root, tree.root / "run.log");
    }
    std::string log() const { return read_text(tree.root / "run.log"); }
};

std::string ram_hex(const kvtest::KestravoProcess& k, uint32_t addr, int len) {
    char req[96];
    std::snprintf(req, sizeof req, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%d}", addr, len);
    return k.ask(std::string(req)).value("hex", "");
}

nlohmann::json xlate(const kvtest::KestravoProcess& k, const std::string& sub) {
    const nlohmann::json j = k.ask(nlohmann::json{{"cmd", "xlate"}, {"sub", sub}});
    EXPECT_TRUE(j.value("ok", false)) << j.dump();
    return j.value("xlate", nlohmann::json());
}

// The copy the title's function made, up to its first NUL and that NUL.
std::string shown(const kvtest::KestravoProcess& k) {
    const std::string hex = ram_hex(k, 0x80180100u, 16);
    for (size_t i = 0; i + 2 <= hex.size(); i += 2)
        if (hex.compare(i, 2, "00") == 0) return hex.substr(0, i + 2);
    return hex;
}

}  // namespace

TEST(XlateProcess, TheTitlesLineReachesItsFunctionTranslated) {
    Title t;
    // The picture's first two pixels are replaced after each upload.
    write_text(t.dir / "translations" / "en.toml",
               "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hi!\"\n"
               "[[vram_patch]]\nx = 640\ny = 0\nw = 2\nh = 1\nsrc_hex = \"34123412\"\nen_hex = \"78567856\"\n");
    kvtest::KestravoProcess k;
    t.start(k, {"PSX_LANG=en"});
    ASSERT_TRUE(k.reach_frame(20)) << t.log();
    EXPECT_EQ(shown(k),
              "826782898149"
              "00")
        << t.log();
    const nlohmann::json stats = xlate(k, "stats");
    EXPECT_EQ(stats.value("lang", ""), "en");
    EXPECT_TRUE(stats.value("apply", false));
    EXPECT_GE(stats.value("hits", 0), 1) << stats.dump();
    EXPECT_GE(stats.value("vram_applied", 0), 1) << stats.dump();
    // The patch follows every upload; the pixel beside it keeps the picture.
    const nlohmann::json px = k.ask(std::string("{\"cmd\":\"vram_peek\",\"x\":640,\"y\":0,\"w\":3,\"h\":1}"));
    EXPECT_EQ(px.value("hex", ""), "567856781234") << px.dump();
    EXPECT_NE(t.log().find("[xlate] loaded 1 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << t.log();

    // Edited: another text, in force after "reload".
    write_text(t.dir / "translations" / "en.toml", "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Yo\"\n");
    const nlohmann::json re = xlate(k, "reload");
    EXPECT_TRUE(re.value("reloaded", false)) << re.dump();
    EXPECT_EQ(re.value("entries", 0), 1);
    ASSERT_TRUE(k.reach_frame(k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", uint64_t(0)) + 3));
    EXPECT_EQ(shown(k),
              "8278828f"
              "00")
        << t.log() << xlate(k, "stats").dump();
    // No patches left: "vpatch" writes none and lists none.
    const nlohmann::json vp = xlate(k, "vpatch");
    EXPECT_EQ(vp.value("applied_now", -1), 0) << vp.dump();
    EXPECT_TRUE(vp["patches"].empty());
    k.quit_and_reap();
}

TEST(XlateProcess, CaptureListsTheUntranslatedLineAndJpAppliesNothing) {
    Title t;
    // No entry for the line; a label over the copy the title makes of it,
    // written by a sweep once the copy is there.
    write_text(t.dir / "translations" / "en.toml",
               "[[glyph_label]]\naddr = 0x80180100\nsrc_hex = \"82a082a282a4\"\nwidth = 8\nen = \"Go\"\n");
    kvtest::KestravoProcess k;
    t.start(k, {"PSX_XLATE_CAPTURE=1"});
    ASSERT_TRUE(k.reach_frame(30)) << t.log();
    EXPECT_EQ(shown(k),
              "82a082a282a4"
              "00")
        << "no entry for the line";
    bool patched = false;
    for (uint64_t f = 40; f <= 2000 && !patched; f += 20) {
        ASSERT_TRUE(k.reach_frame(f));
        const nlohmann::json g = xlate(k, "glyph");
        ASSERT_TRUE(g.is_array() && g.size() == 1) << g.dump();
        patched = g[0].value("patched", false);
    }
    EXPECT_TRUE(patched) << xlate(k, "stats").dump();
    const nlohmann::json todo = xlate(k, "todo");
    ASSERT_TRUE(todo.is_array()) << todo.dump();
    bool listed = false;
    for (const nlohmann::json& r : todo)
        if (r.value("hex", "") == "82a082a282a4" && r.value("term", "") == "nul" && r.value("count", 0) >= 1)
            listed = true;
    EXPECT_TRUE(listed) << todo.dump();
    EXPECT_TRUE(xlate(k, "stats").value("capture", false));
    k.quit_and_reap();

    // "jp": the table is read and counted, nothing applied.
    fs::remove(t.dir / "translations" / "en.toml");
    write_text(t.dir / "translations" / "jp.toml", "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hi!\"\n");
    kvtest::KestravoProcess j;
    t.start(j, {"PSX_LANG=jp"});
    ASSERT_TRUE(j.reach_frame(30)) << t.log();
    EXPECT_EQ(shown(j),
              "82a082a282a4"
              "00");
    const nlohmann::json stats = xlate(j, "stats");
    EXPECT_FALSE(stats.value("apply", true)) << stats.dump();
    EXPECT_EQ(stats.value("table_entries", 0), 1);
    EXPECT_EQ(stats.value("calls", 1), 0) << "the hook stays detached";
    j.quit_and_reap();
}

// The title's second line in its own glyph codes and its font: a native
// catalog for the language beside a table that says where the line lives and
// how its lines wrap; the title's copy of the line shows the translation,
// and the accented letter is drawn into the free cell of the uploaded font.
TEST(XlateProcess, TheNativeCatalogReachesTheTitlesBufferAndFont) {
    Title t;
    const std::string abc = "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";
    auto catalog = [&](const std::string& lang, const std::string& id, const std::string& translation,
                       const std::string& sha) {
        return nlohmann::json{
            {"schema", 1},
            {"language", lang},
            {"entries", {{{"id", id}, {"original", "ABC"}, {"translation", translation}, {"source_sha256", sha}}}}}
            .dump();
    };
    write_text(t.dir / "translations" / "en.json", catalog("en", "menu.greet", "Hi yo", abc));
    write_text(t.dir / "translations" / "en_old.json", catalog("en", "menu.stale", "Hi", std::string(64, '0')));
    write_text(t.dir / "translations" / "fr.json", catalog("fr", "menu.greet", "Ba", abc));
    // A number past the library's range throws other than a syntax error.
    write_text(t.dir / "translations" / "en_huge.json", "8E5844");
    write_text(t.dir / "translations" / "native.toml",
               "[native]\nline_width = 4\nlines_per_page = 2\nline_bits = 0x4000\npage_bits = 0x2000\n"
               "end_bits = 0x8000\nglyphs = { \"A\" = 0x21, \"B\" = 0x22, \"C\" = 0x23, \"H\" = 0x28, \"i\" = 0x49, "
               "\"y\" = 0x59, \"o\" = 0x4F }\n"
               "[[native_msg]]\nid = \"menu.greet\"\naddr = 0x80180200\nroom = 16\n"
               "[[native_msg]]\nid = \"menu.stale\"\naddr = 0x80180280\n"
               "[native_font]\nx = 768\ny = 0\nwidth = 32\nheight = 16\ncell_width = 16\ncell_height = 16\n"
               "[[native_glyph]]\nsrc_cell = 0\ndst_cell = 1\nmark = \"acute\"\n");
    kvtest::KestravoProcess k;
    t.start(k, {"PSX_LANG=en"});
    ASSERT_TRUE(k.reach_frame(5)) << t.log();
    // The title's copy, up to the glyph with the end bit ("ABC", 21 00 22 00
    // 23 a0, until a sweep finds it in place).
    std::string copy;
    for (uint64_t f = 10; f <= 2000 && copy != "2800494059004fa0"; f += 20) {
        ASSERT_TRUE(k.reach_frame(f)) << t.log();
        copy = ram_hex(k, 0x80180300u, 8);
    }
    EXPECT_EQ(copy,
              "280049405900"
              "4fa0")
        << "\"Hi yo\" wrapped after \"Hi\"" << xlate(k, "stats").dump();
    const nlohmann::json stats = xlate(k, "stats");
    EXPECT_EQ(stats.value("native_catalogs", 0), 2) << stats.dump();
    EXPECT_EQ(stats.value("native_patched", 0), 1) << stats.dump();
    EXPECT_EQ(stats.value("native_refused", 0), 1) << stats.dump();
    EXPECT_GE(stats.value("native_composed", 0), 1) << stats.dump();
    const nlohmann::json native = xlate(k, "native");
    ASSERT_EQ(native["msgs"].size(), 1u) << native.dump();
    EXPECT_EQ(native["msgs"][0].value("id", ""), "menu.greet");
    EXPECT_EQ(native["msgs"][0].value("bytes", 0), 8);
    ASSERT_EQ(native["glyphs"].size(), 1u) << native.dump();
    EXPECT_EQ(native["glyphs"][0].value("last", ""), "Destination glyph cell is occupied")
        << "composed again into its own cell";
    EXPECT_NE(t.log().find("[xlate] native message menu.stale at 80180280 refused: source_sha256 does not match"),
              std::string::npos)
        << t.log();
    EXPECT_NE(t.log().find("fr.json skipped: Expected native-text schema 1 and the selected language"),
              std::string::npos)
        << t.log();
    EXPECT_NE(t.log().find("en_huge.json skipped: [json.exception.out_of_range.406]"), std::string::npos) << t.log();
    // The accent in rows 1-2 of cell 1 (x 16-31: halfwords 772-775) over
    // the copied block; cell 0 as uploaded.
    const nlohmann::json accent = k.ask(std::string("{\"cmd\":\"vram_peek\",\"x\":773,\"y\":1,\"w\":2,\"h\":2}"));
    EXPECT_EQ(accent.value("hex", ""),
              "00000011"
              "10000001")
        << accent.dump();
    const nlohmann::json letter = k.ask(std::string("{\"cmd\":\"vram_peek\",\"x\":769,\"y\":4,\"w\":6,\"h\":1}"));
    EXPECT_EQ(letter.value("hex", ""),
              "111111110000"
              "000011111111")
        << letter.dump();
    const nlohmann::json empty_top = k.ask(std::string("{\"cmd\":\"vram_peek\",\"x\":768,\"y\":1,\"w\":4,\"h\":1}"));
    EXPECT_EQ(empty_top.value("hex", ""), "0000000000000000") << "the source cell keeps no accent";
    k.quit_and_reap();
}
