// The last-run report's writer: escaping, the cut of long reasons, numbers
// and the buffer's limit.
#include <gtest/gtest.h>

#include <string>

#include "diag/report_writer.h"

namespace {

// The 2048-byte buffer is far larger than any expected output here, so max_out makes the cut and
// not the buffer's end.
std::string escaped(const std::string& in, size_t max_out) {
    char buf[2048];
    report_detail::Writer w{buf, sizeof buf};
    w.escaped(in.c_str(), max_out);
    return std::string(w.buf, w.len);
}

TEST(ReportWriter, EscapesAndCutsTheReason) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // The limit may be passed by one byte: 381 plain characters plus a two-byte escape give 383
    // with a limit of 382, and the tail is dropped.
    const Case cases[] = {
        {"quote, backslash, line feed", "a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
        {"other control bytes dropped", std::string("x\x01y\tz"), "xyz"},
        {"500 plain characters keep 382", std::string(500, 'r'), std::string(382, 'r')},
        {"an escape pair is never split", std::string(381, 'r') + "\"tail", std::string(381, 'r') + "\\\""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.in, 382), c.out) << c.name;
}

TEST(ReportWriter, NumbersAndTheBufferLimit) {
    char buf[32];
    report_detail::Writer w{buf, sizeof buf};
    w.u64(0);
    w.str(" ");
    w.i64(-42);
    w.str(" ");
    w.hex32q(0xABCu);
    EXPECT_EQ(std::string(w.buf, w.len), "0 -42 \"0x00000ABC\"");
    // 18 of the 32 bytes are used, so these 39 characters cannot fit.
    w.str("this piece does not fit in what is left");
    EXPECT_TRUE(w.full);
    // Read without w.len, so this also needs a terminator right after the last accepted piece; buf
    // starts uninitialised.
    EXPECT_EQ(std::string(w.buf), "0 -42 \"0x00000ABC\"") << "dropped whole";
}

}  // namespace
