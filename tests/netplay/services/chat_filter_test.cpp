// The chat filter on its built-in list and the chat report's JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mnet_services.h"
#include "psx_host_options.h"

namespace {

// Runs the chat filter over UTF-8 samples and builds chat reports into fixed buffers, comparing
// text and return values exactly. The table test goes through filtered, which copies a string
// through the filter and can hand back how many words were masked, while one case filters a buffer
// in place. The switch test changes the option in child processes, so the other tests still meet
// the filter turned on.
std::string filtered(const std::string& in, int* count = nullptr) {
    char buf[8192];
    const int n = mnet_chat_filter_copy(in.c_str(), buf, sizeof buf);
    if (count) *count = n;
    return buf;
}

}  // namespace

TEST(ChatFilter, MasksListedWordsThroughFoldsFillersAndStretchedLetters) {
    ASSERT_TRUE(mnet_chat_filter_enabled());
    EXPECT_GT(mnet_chat_filter_word_count(), 50);
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a class act", "a class act"},  // a whole word does not match inside a word
        {"you ass", "you ***"},
        {"BASS", "B***"},  // a capital before it is a boundary
        {"9ass 1ass", "9*** 1***"},  // so is a digit
        {"holyshitman", "holy****man"},  // an anywhere entry
        {"c.u.n.t", "*******"},  // four letters pass over fillers
        {"c u_n-t!", "*******!"},
        {"a.s.s", "a.s.s"},  // three do not
        {"assssss", "*******"},  // stretched letters go with the word
        {"cuuuuunt", "********"},
        {"$h1t 5h!7", "**** ****"},  // look-alike characters fold
        {"@ss", "***"},
        {"s|ut", "****"},
        {"sh8t sh2t", "sh8t sh2t"},  // 2, 6, 8 and 9 are separators
        {"SHIT", "****"},
        {"ＳＨＩＴ", "****"},  // fullwidth letters, one asterisk each
        {"shït", "****"},  // a two-byte letter becomes one byte
        {"Scheisse", "********"},
        {"FÜCK", "****"},
        {"nothing to see", "nothing to see"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(filtered(r.in), r.out) << r.in;

    int n = 0;
    // The count is of masked words, not of asterisks: two words give 2 here although six
    // characters changed.
    EXPECT_EQ(filtered("ass and ass", &n), "*** and ***");
    EXPECT_EQ(n, 2);
    // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. That one bad byte leaves the
    // whole string as it was, the listed word before it included, and the count is 0.
    const std::string bad = "shit \xC3";  // a cut sequence: left alone
    EXPECT_EQ(filtered(bad, &n), bad);
    EXPECT_EQ(n, 0);

    // 4 letters and 1,020 more make 1,024 code points; one further letter turns filtering off for
    // the entire text.
    const std::string at_limit = "shit" + std::string(1020, 'a');
    const std::string over = at_limit + "a";
    EXPECT_EQ(filtered(at_limit).substr(0, 6), "****aa") << "1,024 code points are filtered";
    EXPECT_EQ(filtered(over), over) << "1,025 are not";

    // The result is a byte shorter than the input, so the in-place call must also move the NUL up:
    // 5 bytes become 4 asterisks.
    char small[6] = "shït";  // 5 bytes and the NUL
    EXPECT_EQ(mnet_chat_filter_apply(small, sizeof small), 1);
    EXPECT_STREQ(small, "****");
}

TEST(ChatFilter, TheSwitchReadsNoAsOffAndOffAsOn) {
    // The threadsafe style starts the test binary afresh for each death test, so an option set
    // there never reaches this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* v : {"no", "0", "False", "n"})
        EXPECT_EXIT(
            {
                psx_host_option_set("MNET_CHAT_FILTER", v);
                char t[] = "you ass";
                std::exit(mnet_chat_filter_apply(t, sizeof t) == 0 && !mnet_chat_filter_enabled() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << v;
    EXPECT_EXIT(
        {
            psx_host_option_set("MNET_CHAT_FILTER", "off");
            char t[] = "you ass";
            std::exit(mnet_chat_filter_apply(t, sizeof t) == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ChatReport, ListsTheNonEmptyAmongTheFirstSixteenIdsAndEscapesEveryValue) {
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(i == 3 || i == 7 ? "" : "m" + std::to_string(i));
    // The pointers are taken once ids is complete, because a push_back that reallocates would
    // leave earlier ones dangling.
    std::vector<const char*> ptrs;
    for (const std::string& s : ids) ptrs.push_back(s.c_str());
    ptrs[5] = nullptr;
    char buf[4096];
    // The null is the server, which is written as an empty string and not left out.
    MNetChatReportContext ctx{"Kestravo", "1.2", "linux", nullptr, "room \"7\"", "lobby"};
    const int n = mnet_chat_report_build(buf, sizeof buf, ptrs.data(), 20, nullptr, "line1\nline2\t\x01\\", &ctx);
    ASSERT_GT(n, 0);
    // Of indexes 0 to 15, 3 and 7 are empty and 5 is null, which leaves 13 ids. The null reason
    // becomes "other", and n does not count the NUL.
    EXPECT_EQ(std::string(buf, size_t(n)),
              "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"line1\\nline2\\t\\u0001\\\\\","
              "\"game\":\"Kestravo\",\"game_version\":\"1.2\",\"platform\":\"linux\",\"server\":\"\","
              "\"lobby\":\"room \\\"7\\\"\",\"scope\":\"lobby\",\"mids\":[\"m0\",\"m1\",\"m2\",\"m4\",\"m6\",\"m8\","
              "\"m9\",\"m10\",\"m11\",\"m12\",\"m13\",\"m14\",\"m15\"]}");

    const std::string note(600, 'n');
    const char* one[] = {"x"};
    ASSERT_GT(mnet_chat_report_build(buf, sizeof buf, one, 1, "spam", note.c_str(), nullptr), 0);
    // The closing quote right after 500 letters proves the cut from 600; without it a longer note
    // would match too.
    EXPECT_NE(std::string(buf).find("\"note\":\"" + std::string(500, 'n') + "\""), std::string::npos);
    EXPECT_NE(std::string(buf).find("\"reason\":\"spam\""), std::string::npos);

    const char* empty[] = {"", nullptr};
    EXPECT_EQ(mnet_chat_report_build(buf, sizeof buf, empty, 2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(mnet_chat_report_build(buf, 63, one, 1, nullptr, nullptr, nullptr), 0);
    // With this context the text through the platform field is 111 characters, and the server
    // field takes it past 120. The result is then 0, not a shortened report.
    EXPECT_EQ(mnet_chat_report_build(buf, 120, one, 1, nullptr, nullptr, &ctx), 0) << "a piece that does not fit";
}
