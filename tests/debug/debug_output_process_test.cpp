// Files the debug server writes for a client: only new names or its own
// outputs of this run. A card, a settings file or a state beside its outputs
// is never replaced, and a request string with a NUL byte is refused whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "demo_debug_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

// Asks the running program for screenshots under a table of names and checks both the replies and
// the files on disk. The card and a text file are put on record before the requests and compared
// afterwards, so a refusal that still touched the file would show.
TEST(DebugOutputProcess, TheServerWritesOnlyNewFilesOrItsOwn) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("debug_output");
    ASSERT_TRUE(k.run_to(30));
    fs::path card;
    for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards"))
        if (e.is_regular_file() && e.path().extension() == ".mcd") card = e.path();
    ASSERT_FALSE(card.empty()) << "the run keeps its cards in " << (k.dir / "cards");
    const std::string card_name = fs::relative(card, k.dir).generic_string();
    // Written by the test after the program has started, so it is in the output folder without
    // being one of the server's outputs.
    std::ofstream(k.dir / "notes.txt") << "the player's notes\n";
    const std::string card_before = kvtest::file_bytes(card);
    struct Row {
        const char* name;
        std::string path;
        const char* error_has;  // null: written
    };
    // Order matters for shot.png: the first request creates it, and only then is the second a
    // rewrite of the server's own file. The NUL row gives its length of 7, since a plain literal
    // would end at "a".
    const Row kRows[] = {
        {"over the live card", card_name, "never a debug output"},
        {"over a file of the player's", "notes.txt", "exists"},
        {"a new card name", "new.mcd", "never a debug output"},
        {"a settings name", "settings.toml", "never a debug output"},
        {"a state name", "state_1234_slot01.pst", "never a debug output"},
        {"a new name", "shot.png", nullptr},
        {"its own output again", "shot.png", nullptr},
        {"a NUL inside the name", std::string("a\0b.png", 7), "string holds a NUL byte"},
    };
    int id = 1;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const json reply = k.ask({{"id", id++}, {"cmd", "screenshot"}, {"path", row.path}});
        // The defaults are the opposite of what is expected, so a reply without "ok" fails in
        // either branch.
        if (row.error_has) {
            EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
            EXPECT_NE(reply.value("error", std::string()).find(row.error_has), std::string::npos) << reply.dump();
        } else {
            EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        }
    }
    EXPECT_EQ(kvtest::file_bytes(card), card_before) << "the card is as the guest left it";
    EXPECT_EQ(kvtest::file_bytes(k.dir / "notes.txt"), "the player's notes\n");
    // "a" is the file that would appear if the NUL had cut the name short.
    for (const char* never : {"a", "new.mcd", "settings.toml", "state_1234_slot01.pst"})
        EXPECT_FALSE(fs::exists(k.dir / never)) << never;
    EXPECT_EQ(kvtest::file_bytes(k.dir / "shot.png").compare(1, 3, "PNG"), 0);
}
