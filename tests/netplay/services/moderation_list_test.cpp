// The ignore and block lists: what the player chose must survive a restart,
// follow the account rather than the name, and reach the matchmaker as the
// blocked ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mnet_moderation.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A folder of this process's own: the cases run as processes side by side.
struct Folder {
    fs::path dir = fs::path(::testing::TempDir()) / ("np_moderation_" + std::to_string(::getpid()));
    Folder() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        morvek_moderation_load(dir.c_str());
    }
    ~Folder() {
        fs::remove_all(dir);
        morvek_moderation_load(dir.c_str());  // empty again for the next test
    }
    std::string file() const { return read_text(dir / "moderation.ini"); }
};

}  // namespace

TEST(ModerationList, ChoicesAreSavedAtOnceAndReadBackByAccount) {
    Folder f;
    EXPECT_EQ(morvek_moderation_count(), 0);
    morvek_moderation_set("a-bo", "Bo", 1);
    morvek_moderation_set("a-cy", "Cy", 2);
    morvek_moderation_set("a-dee", "Dee", 2);
    morvek_moderation_set("a-bo", "", 2);  // blocked now, the label kept
    morvek_moderation_set("a-cy", "Cy", 0);
    morvek_moderation_set("a-zed", "Zed", 0);  // not listed: nothing
    morvek_moderation_set("", "Nobody", 1);
    const std::string text = f.file();
    EXPECT_EQ(text.find("# Players you have chosen"), 0u);
    EXPECT_NE(text.find("safe to edit by hand while it is closed.\n\n[blocked]\na-bo = Bo\na-dee = Dee\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\n[ignored]\n"), std::string::npos) << "no empty section";

    char list[64];
    EXPECT_EQ(morvek_moderation_blocked_list(list, sizeof list), 10u);
    EXPECT_STREQ(list, "a-bo;a-dee") << "Dee moved into Cy's place";
    char small[8];
    EXPECT_EQ(morvek_moderation_blocked_list(small, sizeof small), 10u);
    EXPECT_STREQ(small, "a-bo") << "whole ids only";
    EXPECT_EQ(morvek_moderation_blocked_list(nullptr, 0), 10u);
    char four[4];
    EXPECT_EQ(morvek_moderation_blocked_list(four, sizeof four), 10u);
    EXPECT_STREQ(four, "") << "not even the first id fits";

    // A hand-edited file: comments, unknown sections, long ids and blanks.
    write_text(f.dir / "moderation.ini",
               "a-before = skipped\n[ignored]\n  a-one = One  \r\n; note\n# note\na-two\n"
               "[friends]\na-pal = Pal\n[Blocked]\na-caps = Caps\n[blocked]\n" +
                   std::string(40, 'x') + " = Long\na-three=Three\n");
    morvek_moderation_load(f.dir.c_str());
    struct Case {
        const char* id;
        int level, ignored, blocked;
    } cases[] = {{"a-one", 1, 1, 0},    {"a-two", 1, 1, 0}, {"a-three", 2, 1, 1}, {"a-pal", 0, 0, 0},
                 {"a-before", 0, 0, 0}, {"a-bo", 0, 0, 0},  {"a-caps", 0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(morvek_moderation_level(c.id), c.level) << c.id;
        EXPECT_EQ(morvek_moderation_is_ignored(c.id), c.ignored) << c.id;
        EXPECT_EQ(morvek_moderation_is_blocked(c.id), c.blocked) << c.id;
    }
    EXPECT_EQ(morvek_moderation_count(), 3);
    char id[40], name[64];
    int level = 0;
    ASSERT_EQ(morvek_moderation_get(0, id, sizeof id, name, sizeof name, &level), 1);
    EXPECT_STREQ(id, "a-one");
    EXPECT_STREQ(name, "One");
    ASSERT_EQ(morvek_moderation_get(1, id, sizeof id, name, sizeof name, &level), 1);
    EXPECT_STREQ(name, "") << "no equals sign, no name";
    EXPECT_EQ(morvek_moderation_get(3, id, sizeof id, name, sizeof name, &level), 0);
}

TEST(ModerationList, TheListStopsAt512AndSavingBeforeALoadFails) {
    Folder f;
    for (int i = 0; i < 520; ++i) morvek_moderation_set(("a-" + std::to_string(i)).c_str(), "P", 1);
    EXPECT_EQ(morvek_moderation_count(), 512);
    EXPECT_EQ(morvek_moderation_level("a-511"), 1);
    EXPECT_EQ(morvek_moderation_level("a-512"), 0);
    morvek_moderation_set("a-0", "P", 0);  // the last entry moves into its place
    ASSERT_EQ(morvek_moderation_count(), 511);
    char id[40];
    ASSERT_EQ(morvek_moderation_get(0, id, sizeof id, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(id, "a-511");
    morvek_moderation_load(f.dir.c_str());
    EXPECT_EQ(morvek_moderation_count(), 511) << "read back whole";
}

// Ids and names lose their control characters before they are kept or
// written, so a name with CR/LF cannot add a "[blocked]" line of its own; a
// name cut to its 63 bytes never ends inside a character.
TEST(ModerationList, ControlCharactersNeverReachTheFile) {
    Folder f;
    morvek_moderation_set("a-\r\nx", "Eve\n[blocked]\na-victim = V", 1);
    const std::string long_name = std::string(62, 'n') + "\xc3\xa9";  // the two-byte letter at bytes 62-63
    morvek_moderation_set("a-long", long_name.c_str(), 1);
    EXPECT_EQ(morvek_moderation_level("a-x"), 1);
    EXPECT_EQ(morvek_moderation_level("a-\nx"), 1) << "looked up as it is kept";
    EXPECT_EQ(morvek_moderation_level("a-victim"), 0);
    const std::string text = f.file();
    EXPECT_NE(text.find("\n[ignored]\na-x = Eve[blocked]a-victim = V\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r"), std::string::npos);
    EXPECT_NE(text.find("a-long = " + std::string(62, 'n') + "\n"), std::string::npos) << "the letter goes whole";
    morvek_moderation_load(f.dir.c_str());
    EXPECT_EQ(morvek_moderation_count(), 2);
    EXPECT_EQ(morvek_moderation_is_blocked("a-victim"), 0);
}
