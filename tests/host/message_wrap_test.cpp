// A message box's lines are broken to fit the display: at the last space
// before the limit, inside a word only when it is longer than a line,
// counting characters rather than bytes, and keeping the text's own breaks.
#include <gtest/gtest.h>

#include <string>

#include "psx_host_dialogs.h"

TEST(MessageWrap, LinesAreBrokenAtSpacesWithinTheLimit) {
    struct Case {
        const char* text;
        int columns;
        const char* want;
    } const cases[] = {
        {"short", 10, "short"},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"exactly10c next", 10, "exactly10c\nnext"},
        {"abcdefghijklmnop", 5, "abcde\nfghij\nklmno\np"},
        {"keep\nbreaks here please", 6, "keep\nbreaks\nhere\nplease"},
        // "—" is three bytes but one character.
        {"a — b — c — d", 5, "a — b\n— c —\nd"},
        {"", 4, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_host_wrap_lines(c.text, c.columns), c.want) << c.text;
}

TEST(MessageWrap, NoLineOfTheBiosPromptIsWiderThanItsLimit) {
    const std::string text =
        "Kestravo requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
        "PlayStation BIOS dump. This build requires the exact image it was compiled from: any 512 KB PlayStation "
        "BIOS image (run by the interpreter). Usually named .BIN and exactly 512 KB.";
    const std::string out = psx_host_wrap_lines(text, 60);
    size_t start = 0;
    while (start <= out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        EXPECT_LE(end - start, 62u) << out.substr(start, end - start);  // one "—" counts 3 bytes
        start = end + 1;
    }
    std::string joined = out;
    for (char& ch : joined)
        if (ch == '\n') ch = ' ';
    std::string flat = text;
    for (char& ch : flat)
        if (ch == '\n') ch = ' ';
    EXPECT_EQ(joined, flat);
}
