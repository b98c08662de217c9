// Windows command-line quoting and the relaunch's argument list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "psx_host_relaunch.h"

namespace {

TEST(Relaunch, QuotingFollowsTheWindowsRules) {
    struct Case {
        const char* name;
        const char* arg;
        const char* quoted;
    };
    // The strings are C-escaped. In the row with backslashes before a quote, the argument holds
    // two backslashes and the result five: twice two, and one for the quote itself.
    const Case cases[] = {
        {"plain stays as it is", "plain", "plain"},
        {"a space goes inside quotes", "a b", "\"a b\""},
        {"a final backslash is doubled before the closing quote", "C:\\My Files\\", "\"C:\\My Files\\\\\""},
        {"a quote is escaped", "a\"b", "\"a\\\"b\""},
        {"backslashes before a quote double and one more", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"backslashes before anything else stay", "a\\b c", "\"a\\b c\""},
        {"the empty argument", "", "\"\""},
        {"null counts as empty", nullptr, "\"\""},
        {"a tab needs quotes", "a\tb", "\"a\tb\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        EXPECT_EQ(psx_win_cmdline_quote(c.arg, buf, sizeof buf), std::strlen(c.quoted));
        EXPECT_STREQ(buf, c.quoted);
        // The result does not depend on the buffer, so a caller can ask for the length first and
        // allocate that much plus one for the terminator.
        EXPECT_EQ(psx_win_cmdline_quote(c.arg, nullptr, 0), std::strlen(c.quoted)) << "length only";
    }
    // A 4-byte buffer for a 10-character result: 3 characters and the end.
    char four[4] = {'x', 'x', 'x', 'x'};
    // The return value is the full length even when the text is cut: eight characters and two
    // quotes make 10.
    EXPECT_EQ(psx_win_cmdline_quote("abc defg", four, sizeof four), 10u);
    EXPECT_STREQ(four, "\"ab");
}

TEST(Relaunch, JoinQuotesEachArgument) {
    char a0[] = "kestravo", a1[] = "--disc", a2[] = "my disc.cue";
    char* argv[] = {a0, a1, a2};
    char* joined = psx_win_cmdline_join(3, argv);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "kestravo --disc \"my disc.cue\"");
    std::free(joined);
    // No arguments still give an allocated empty string, so the caller frees the result in both
    // cases.
    joined = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "");
    std::free(joined);
}

// The process's own arguments come first (the test program's here), then the
// extra ones.
TEST(Relaunch, ArgumentsAreTheProcessOwnThenTheExtra) {
    char e0[] = "--no-launcher", e1[] = "--disc", e2[] = "/discs/one.cue";
    char* extra[] = {e0, e1, e2};
    char** args = nullptr;
    // With a count of 0 and no argv, the leading arguments have to come from the process itself.
    // At least its name and the three extras are expected, hence 4.
    const int n = psx_relaunch_args(0, nullptr, extra, 3, &args);
    ASSERT_GE(n, 4);
    EXPECT_NE(std::string(args[0]).find("test_"), std::string::npos) << args[0];
    EXPECT_STREQ(args[n - 3], "--no-launcher");
    EXPECT_STREQ(args[n - 1], "/discs/one.cue");
    // The list ends in a null pointer that the count leaves out, as an argv does.
    EXPECT_EQ(args[n], nullptr);
    psx_relaunch_args_free(args);
}

}  // namespace
