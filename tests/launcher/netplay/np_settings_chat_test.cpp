// The saved network settings and what the chat panel shows and sends.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"
#include "morvek_emoji.h"
#include "np_fake_table.h"

namespace fs = std::filesystem;

namespace {

// Read in binary, so a test compares every CR and LF exactly as stored. A file that cannot be
// opened gives an empty string, which then fails the comparison.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Declare this first in a case, before anything asks for the settings path. The root is cleared
// but not created, so the save under test has to make its own folders. The process id in the name
// keeps test processes that run side by side apart.
struct ConfigHome {
    fs::path root = fs::temp_directory_path() / ("np_settings_" + std::to_string(getpid()));
    ConfigHome() {
        fs::remove_all(root);
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~ConfigHome() {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root);
    }
};

}  // namespace

TEST(NetplaySettings, LineBreaksAreStrippedAndTheFileReadsBack) {
    ConfigHome home;
    EXPECT_EQ(np_network_settings_path(), (home.root / "psxmorvek/netplay/network settings").string());
    auto m = std::make_unique<LauncherModel>();
    // The file keeps the address the player saved (not one a variable shows).
    std::strcpy(m->np.saved_lobby_url, "ws://127.0.0.1:9/\r\nx");
    // The two lobby fields differ on purpose: if the save took its address from lobby_url,
    // variable.example would turn up in the file.
    std::strcpy(m->lobby_url, "ws://variable.example/");
    std::strcpy(m->host_ip, "10.0.0.3");
    std::strcpy(m->host_port, "7790");
    ASSERT_TRUE(np_save_network_settings(m.get()));
    const fs::path file = np_network_settings_path();
    // The CR LF between "/" and "x" is gone and the two parts join. A break left in would end the
    // value early and leave "x" on a line of its own. host_ip and host_port are stored under the
    // preferred_ip and preferred_port keys.
    EXPECT_EQ(slurp(file), "lobby_url=ws://127.0.0.1:9/x\npreferred_ip=10.0.0.3\npreferred_port=7790\n");

    // A fresh model, so the values below can come only from the file. One stored address fills
    // both lobby fields, and one stored IP fills both np.preferred_ip and host_ip.
    auto back = std::make_unique<LauncherModel>();
    ASSERT_TRUE(np_load_network_settings(back.get()));
    EXPECT_STREQ(back->lobby_url, "ws://127.0.0.1:9/x");
    EXPECT_STREQ(back->np.saved_lobby_url, "ws://127.0.0.1:9/x");
    EXPECT_STREQ(back->np.preferred_ip, "10.0.0.3");
    EXPECT_STREQ(back->host_ip, "10.0.0.3");
    EXPECT_STREQ(back->host_port, "7790");

    // An empty value leaves the field as it was; CR LF line ends are read.
    std::ofstream(file, std::ios::binary) << "preferred_ip=\r\nlobby_url=ws://a/\r\n";
    auto kept = std::make_unique<LauncherModel>();
    // Filled beforehand to tell a field left alone from one that was cleared.
    std::strcpy(kept->np.preferred_ip, "keep");
    ASSERT_TRUE(np_load_network_settings(kept.get()));
    EXPECT_STREQ(kept->np.preferred_ip, "keep");
    EXPECT_STREQ(kept->lobby_url, "ws://a/");
}

// One fake chat is collected three times, with seen and scroll carried from call to call. seen
// holds the last sequence already shown, and the next call compares against it to decide on
// scrolling.
TEST(NetplayChat, IgnoredSendersAreSkippedAndTheLogScrollsOnlyOnANewSequence) {
    np_test::Fake fake;
    MorvekLauncherCNetplayCallbacks np = np_test::table(&fake);
    // The message starts zeroed, so fields not set here are 0, and snprintf bounds both strings by
    // their arrays.
    auto line = [](int seq, const char* who, bool system) {
        MorvekLauncherCNetplayChatMessage m{};
        std::snprintf(m.sender, sizeof m.sender, "%s", who);
        std::snprintf(m.text, sizeof m.text, "line %d", seq);
        m.sequence = seq, m.system = system;
        return m;
    };
    // The system line has no sender and still counts, hence 2 lines below.
    fake.chat = {line(1, "Ann", false), line(2, "", true)};
    const ChatPanelIo io{np.context, np.server_chat_send, np.server_chat_count, np.server_chat_get};
    ChatPanelLine lines[8];
    int32_t seen = 0;
    bool scroll = false;
    EXPECT_EQ(chat_panel_collect(io, lines, 8, &seen, &scroll), 2);
    EXPECT_TRUE(scroll);
    EXPECT_EQ(seen, 2);
    // The whole log is gathered again, so the count stays 2. Sequence 2 was already seen, so
    // scroll has to be written back to false, not just left at the true of the first call.
    EXPECT_EQ(chat_panel_collect(io, lines, 8, &seen, &scroll), 2);
    EXPECT_FALSE(scroll) << "no new line, no scroll";
    fake.chat.push_back(line(3, "Bo", false));
    EXPECT_EQ(chat_panel_collect(io, lines, 8, &seen, &scroll), 3);
    EXPECT_TRUE(scroll);
    // Lines come out oldest first: the third one, sequence 3, is at index 2.
    EXPECT_STREQ(lines[2].msg.sender, "Bo");

    // Only the outer blanks go; the one between "hi" and the emoji stays. Input of nothing but
    // blanks becomes empty.
    EXPECT_EQ(np_chat_send_text("  hi \xF0\x9F\x91\x8B "), "hi \xF0\x9F\x91\x8B");
    EXPECT_EQ(np_chat_send_text("    "), "");
}

TEST(NetplayChat, EmojiTextIsCopiedAsItIsWithoutSpritesAndCutAtTheBuffer) {
    emoji_set_pixel_size(0);
    char out[64];
    emoji_display("Ann \xF0\x9F\x98\x80!", out, sizeof out);
    EXPECT_STREQ(out, "Ann \xF0\x9F\x98\x80!");
    EXPECT_EQ(emoji_sprite_count(), 0);
    char small[4];
    // Four bytes hold three letters and the terminator.
    emoji_display("abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
    // With a sprite size, a sequence the backend cannot draw stays text and
    // is tried once.
    emoji_set_pixel_size(16);
    // The same sequence stands here twice but is counted once: the count goes from 0 to 1,
    // although both copies stay text.
    emoji_display("\xF0\x9F\x98\x80 \xF0\x9F\x98\x80", out, sizeof out);
    EXPECT_STREQ(out, "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80");
    EXPECT_EQ(emoji_sprite_count(), 1);
    emoji_set_pixel_size(0);
    char cut[4];
    // Each of these characters takes two bytes. Three bytes are free beside the terminator, so the
    // second character would lose its last byte; it is dropped whole and two bytes remain.
    emoji_display("\xC3\xA9\xC3\xA9", cut, sizeof cut);
    EXPECT_STREQ(cut, "\xC3\xA9");
}

TEST(NetplayChat, TypedTextIsHeldBackFromItsFirstEmoji) {
    EXPECT_EQ(emoji_input_encode("plain"), "plain");
    EXPECT_EQ(emoji_input_encode("hi \xF0\x9F\x91\x8B there"), "hi ") << "the rest waits for the chat input";
    // What the chat input then holds (the sprite's private-use character)
    // is sent as the sequence again.
    const int before = emoji_sprite_count();
    // The hand wave already got its sprite in the call above, so encoding it again must find that
    // one and leave the count alone.
    emoji_input_encode("\xF0\x9F\x91\x8B");
    EXPECT_EQ(emoji_sprite_count(), before) << "one sprite a sequence";
    // Sprites are numbered from U+E000 in the order they are made, so the newest has index before
    // - 1. With before at 1 that is U+E000 itself. This holds only while the hand wave is the last
    // sprite made.
    const uint32_t cp = 0xE000 + uint32_t(before - 1);
    // The code point spelled out as three UTF-8 bytes of 4, 6 and 6 bits: U+E000 gives EE 80 80.
    const char held[] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F)), '!', 0};
    EXPECT_EQ(emoji_restore(held), "\xF0\x9F\x91\x8B!");
    // EE BF BF is U+EFFF, which would be sprite 4095.
    EXPECT_EQ(emoji_restore("plain \xEE\xBF\xBF"), "plain \xEE\xBF\xBF") << "no such sprite: kept";
}

TEST(NetplayChat, ThePanelConvertsEachLineOnceWhenItArrivesAndSendsTheTrimmedInput) {
    np_test::Fake fake;
    MorvekLauncherCNetplayCallbacks np = np_test::table(&fake);
    for (int i = 1; i <= 3; ++i) {
        MorvekLauncherCNetplayChatMessage m{};
        std::snprintf(m.sender, sizeof m.sender, "P%d", i);
        std::snprintf(m.text, sizeof m.text, "gg \xF0\x9F\x91\x8D");
        m.sequence = i;
        fake.chat.push_back(m);
    }
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    // Keeps ImGui from reading or writing an ini file in the working folder.
    io.IniFilename = nullptr;
    unsigned char* px;
    int w, h;
    // Called for its side effect: it builds the font atlas, which has to exist before the first
    // frame. The pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    auto model = std::make_unique<LauncherModel>();
    // input, seen and focus live outside the frame function, so the panel finds its state again in
    // the next frame.
    char input[256] = "";
    int32_t seen = 0;
    bool focus = false;
    const ChatPanelIo chat{np.context, np.server_chat_send, np.server_chat_count, np.server_chat_get};
    // ImGui wants a positive time step for each frame. EndFrame is enough here, since nothing
    // renders the draw data.
    auto frame = [&] {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::Begin("t");
        draw_chat_panel(model.get(), th, chat, "t_chat", "", "", "", "failed", input, &seen, &focus);
        ImGui::End();
        ImGui::EndFrame();
    };
    // The counter runs on for the whole process, so only the difference from this point counts.
    const long at = chat_panel_conversions();
    frame();
    EXPECT_EQ(chat_panel_conversions() - at, 3);
    frame();
    EXPECT_EQ(chat_panel_conversions() - at, 3) << "no new line, nothing converted";
    // A copy with the same sender and text, so only the sequence marks it as new. The total must
    // be 4; converting the whole log again would make it 7.
    MorvekLauncherCNetplayChatMessage more = fake.chat.back();
    more.sequence = 4;
    fake.chat.push_back(more);
    frame();
    EXPECT_EQ(chat_panel_conversions() - at, 4);
    EXPECT_EQ(seen, 4);
    ImGui::DestroyContext(ctx);
}

// A flag the sheet has is a sprite even without a colour-font renderer: its
// private-use character draws from a glyph the font builder merged into the
// atlas, with the sheet's own pixels.
TEST(NetplayChat, AFlagFromTheSheetBecomesAGlyphOfTheFontAtlas) {
    // A sheet of 26 by 26 cells, 4 pixels a side. The first letter of a country code picks the row
    // and the second the column, so JP covers rows 36 to 39 and columns 60 to 63.
    std::vector<uint8_t> sheet(size_t(104) * 104 * 4, 0);
    for (int y = ('J' - 'A') * 4; y < ('J' - 'A') * 4 + 4; ++y)
        for (int x = ('P' - 'A') * 4; x < ('P' - 'A') * 4 + 4; ++x) {
            // Four bytes a pixel. The three colour values differ, so swapped channels would show
            // in the checks below.
            uint8_t* p = &sheet[(size_t(y) * 104 + x) * 4];
            p[0] = 200, p[1] = 10, p[2] = 20, p[3] = 255;
        }
    ASSERT_TRUE(morvek_emoji_flags_load_rgba(sheet.data(), 104, 104));
    ImGuiContext* ctx = ImGui::CreateContext();
    emoji_set_pixel_size(13);
    // The next new sprite takes this index. The flag comes first in the text and gets it; the
    // smiley gets the one after, which is why cp + 1 is looked up at the end.
    const int before = emoji_sprite_count();
    const std::string jp = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", smile = "\xF0\x9F\x98\x80";
    char out[64];
    emoji_display(("hi " + jp + " " + smile + jp).c_str(), out, sizeof out);
    const uint32_t cp = 0xE000 + uint32_t(before);
    const std::string glyph = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    EXPECT_EQ(std::string(out), "hi " + glyph + " " + smile + glyph) << "one sprite for both flags; the smiley is text";
    EXPECT_TRUE(emoji_atlas_dirty());

    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig cfg;
    cfg.SizePixels = 13;
    ImFont* font = io.Fonts->AddFontDefault(&cfg);
    // The order matters: the glyphs go in once the font exists but before Build lays out the
    // atlas, and their pixels can be filled only after Build has given them a place.
    emoji_atlas_add_glyphs(io.Fonts, font, 13);
    ASSERT_TRUE(io.Fonts->Build());
    emoji_atlas_fill(io.Fonts);
    EXPECT_FALSE(emoji_atlas_dirty()) << "built: no rebuild asked";
    // The plain FindGlyph would answer with the fallback glyph and hide a missing one.
    const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(cp));
    ASSERT_NE(g, nullptr);
    // The 4-pixel cell is scaled up to the 13 pixels asked for.
    EXPECT_EQ(g->X1 - g->X0, 13.0f);
    EXPECT_EQ(g->Y1 - g->Y0, 13.0f);
    unsigned char* tex = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&tex, &w, &h);
    // U0 and V0 are fractions of the texture, so times its size they give the glyph's corner. Six
    // further is the middle of 13 pixels, away from edges that scaling could blend.
    const int x = int(g->U0 * float(w)) + 6, y = int(g->V0 * float(h)) + 6;
    const unsigned char* p = tex + (size_t(y) * size_t(w) + size_t(x)) * 4;
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 10);
    EXPECT_EQ(p[2], 20);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(font->FindGlyphNoFallback(ImWchar(cp + 1)), nullptr) << "the smiley's sprite has no pixels, no glyph";
    ImGui::DestroyContext(ctx);
    // The sprite size and the flag sheet outlast this case, so both are reset: sprites off, and a
    // sheet of one transparent pixel a cell.
    emoji_set_pixel_size(0);
    std::vector<uint8_t> empty(size_t(26) * 26 * 4, 0);
    morvek_emoji_flags_load_rgba(empty.data(), 26, 26);
}
