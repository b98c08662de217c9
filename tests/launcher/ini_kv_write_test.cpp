// The single-entry ini writer: (file before, call, file after) rows, the
// cleaning of outside text, and a failed write that keeps the old file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_files.h"
#include "full_disk.h"
#include "launcher_ini_kv.h"

namespace fs = std::filesystem;

namespace {

// The cases give the one-entry ini writer a file, a section, a key and a value, then look at its
// result and at what is on disk. The table holds calls that succeed and compares the whole file
// afterwards. The two cases after it make the write or the read fail, and expect false with the
// old state kept. The folder is made anew for each case, so anything a failed write left behind
// can be counted.
class IniKvWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_inikv_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The owner's rights come back first, since a folder without write permission cannot be
        // emptied.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    static std::string read(const fs::path& p) { return kvtest::text_of(p); }
    static void put(const fs::path& p, const std::string& text) { kvtest::put_text(p, text); }
    fs::path dir;
};

// One call of the writer. `value` may be null as well, which writes the key with nothing after the
// equals sign. `after` is the whole file, so lines that the call must not touch are checked too.
struct Row {
    const char* name;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// Only the first matching section counts. An active entry in it is replaced where it stands;
// failing that, an entry commented out with # is taken over in place; failing that, a new line
// goes after the last line that is not blank, ahead of the blank lines before the next header.
// Without a matching section a new one is appended after a blank line, or at the very top of an
// empty file.
TEST_F(IniKvWrite, RowsOfFileBeforeCallAndFileAfter) {
    // Names match in any case, and a header keeps its spelling, but an entry line is rewritten
    // whole: the indent and the `; old` after REWIND are lost. CRLF ends become LF, while a CR
    // inside a line stays. Control characters are dropped from the arguments, as are `]` in a
    // section and `=` in a key, which would end the name early: `a=b` becomes `ab`, but the value
    // `x=y` is kept.
    const Row rows[] = {
        {"missing file", nullptr, "KeyMap", "Rewind", "F1", "[KeyMap]\nRewind = F1\n"},
        {"empty file", "", "KeyMap", "Rewind", "F1", "[KeyMap]\nRewind = F1\n"},
        {"null value", "[KeyMap]\n", "KeyMap", "Rewind", nullptr, "[KeyMap]\nRewind = \n"},
        {"keymap in lower case", "[keymap]\nRewind = F2\n", "KeyMap", "Rewind", "F1", "[keymap]\nRewind = F1\n"},
        {"spaces inside the brackets", "[ KeyMap ]\nRewind = F2\n", "KeyMap", "Rewind", "F1",
         "[ KeyMap ]\nRewind = F2\n\n[KeyMap]\nRewind = F1\n"},
        {"commented entry revived in place", "[KeyMap]\nA = 1\n#  Rewind = F2\nB = 2\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\nA = 1\nRewind = F1\nB = 2\n"},
        {"active entry wins over a comment", "[KeyMap]\n# Rewind = F3\n  REWIND\t= F2 ; old\n", "KeyMap", "Rewind",
         "F1", "[KeyMap]\n# Rewind = F3\nRewind = F1\n"},
        {"two entries: only the first", "[KeyMap]\nRewind = F2\nRewind = F3\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\nRewind = F1\nRewind = F3\n"},
        {"a longer key is another key", "[KeyMap]\nRewindHold = F2\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\nRewindHold = F2\nRewind = F1\n"},
        {"two blank lines before the next header", "[KeyMap]\nA = 1\n\n\n[Other]\nB = 2\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\nA = 1\nRewind = F1\n\n\n[Other]\nB = 2\n"},
        {"blank-only body", "[KeyMap]\n\n\n[Other]\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\nRewind = F1\n\n\n[Other]\n"},
        {"no final LF", "[Other]\nB = 2", "KeyMap", "Rewind", "F1", "[Other]\nB = 2\n\n[KeyMap]\nRewind = F1\n"},
        {"CRLF", "[Other]\r\nB = 2\r\n[KeyMap]\r\nA = 1\r\n", "KeyMap", "Rewind", "F1",
         "[Other]\nB = 2\n[KeyMap]\nA = 1\nRewind = F1\n"},
        {"a CR inside a line stays", "[Other]\nB = 2\rx\n", "KeyMap", "Rewind", "F1",
         "[Other]\nB = 2\rx\n\n[KeyMap]\nRewind = F1\n"},
        {"spaces-only last line", "[Other]\n   \n", "KeyMap", "Rewind", "F1",
         "[Other]\n   \n\n[KeyMap]\nRewind = F1\n"},
        {"duplicate sections: the first", "[KeyMap]\nA = 1\n[KeyMap]\nRewind = F2\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\nA = 1\nRewind = F1\n[KeyMap]\nRewind = F2\n"},
        {"a semicolon line is no comment", "[KeyMap]\n; Rewind = F2\n", "KeyMap", "Rewind", "F1",
         "[KeyMap]\n; Rewind = F2\nRewind = F1\n"},
        {"CR, LF and control bytes leave outside text", "[Pads]\n", "Pads", "Na\rme", "Pad\n\x01X\x7f",
         "[Pads]\nName = PadX\n"},
        {"no ] in a section name, no = in a key", nullptr, "0300]abc", "a=b", "x=y", "[0300abc]\nab = x=y\n"},
    };
    for (const Row& r : rows) {
        const fs::path p = dir / "config.ini";
        // Without this, the rows with a null `before` would meet the file of the row before them.
        fs::remove(p);
        if (r.before) put(p, r.before);
        EXPECT_TRUE(launcher_ini_kv_write(p.c_str(), r.section, r.key, r.value)) << r.name;
        EXPECT_EQ(read(p), r.after) << r.name;
    }
}

TEST_F(IniKvWrite, AFullDiskSaysSoAndKeepsTheOldFile) {
    const fs::path p = dir / "config.ini";
    put(p, "[KeyMap]\nRewind = F2\n");
    {
        // The new text has 32 bytes, so it does not fit in 24, while the 21 bytes of the old file
        // would.
        FullDisk full(24);  // the new file is larger than this
        EXPECT_FALSE(launcher_ini_kv_write(p.c_str(), "KeyMap", "Rewind", "Ctrl+Shift+F1"));
    }
    EXPECT_EQ(read(p), "[KeyMap]\nRewind = F2\n");
    // Nothing but the file itself is left in the folder.
    size_t n = 0;
    // A temporary file left over from the failed write would make this 2.
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(n, 1u);
}

TEST_F(IniKvWrite, AnUnreadableFileIsNotReplaced) {
    const fs::path p = dir / "config.ini";
    fs::create_directories(p);  // a folder where the file should be
    // A missing file is created, as in the first row above, but one that is there and cannot be
    // read has to stop the call. Treating it as empty would lose what it holds.
    EXPECT_FALSE(launcher_ini_kv_write(p.c_str(), "KeyMap", "Rewind", "F1"));
    EXPECT_TRUE(fs::is_directory(p));
}

}  // namespace
