// The settings file's video.fov_scale and the legacy-option refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "psx_gte_projection.h"

namespace {

// Checks how the loader turns a settings text into a scale, and that a legacy option is refused
// with an exception. The table-driven tests pass each text through load(), which writes it to a
// temporary file, runs the loader and returns the value together with what was printed to stderr.
// Accepted texts must print nothing, while rejected ones must give 1.0 and a warning with a fixed
// prefix. The missing-file and folder tests call the loader directly, because they need a path
// with no text behind it.
struct Result {
    double value;
    std::string err;
};

Result load(const std::string& text) {
    const std::filesystem::path p =
        std::filesystem::path(::testing::TempDir()) /
        ("gte_fov_settings_" + std::to_string(::getpid()) + ".toml");  // test processes run in parallel
    {
        // Binary mode keeps the byte order mark and the CRLF line ends exactly as the case spells
        // them. The enclosing block closes the stream, so the text is on disk before the loader
        // opens it.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::testing::internal::CaptureStderr();
    const double v = psx_projection_scale_load_config(p);
    std::error_code ec;
    // The error_code form keeps a failed delete from throwing, which would leave the stderr
    // capture open.
    std::filesystem::remove(p, ec);
    return {v, ::testing::internal::GetCapturedStderr()};
}

// Ends with the opening parenthesis, so the reason must follow directly.
const char kWarnPrefix[] = "psxmorvek: [video] fov_scale ignored (";

// Covers the inclusive upper limit 8, dotted keys, inline tables, a quoted key and number
// spellings such as 1_0.0e-1 = 10.0 * 0.1 = 1.0. A missing key or an empty file is no error and
// yields 1.0.
TEST(GteFovConfig, AcceptedValues) {
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0},
        {"[video]\nfov_scale = 2\n", 2.0},
        {"[video]\nfov_scale = 1.25 # wider\n", 1.25},
        {"video.fov_scale = 0.5\n", 0.5},
        {"video = { fov_scale = 3e0, other = \"x\" }\n", 3.0},
        {"\xEF\xBB\xBF[video]\r\nfov_scale = 1_0.0e-1\r\n", 1.0},
        {"[audio]\nvolume = 3\n[video]\n\"fov_scale\" = 4.5\n[input]\nx = [1, 2,\n  3, ]\n", 4.5},
        {"[video]\nscale = 2\n", 1.0},
        {"[audio]\nvolume = 1\n", 1.0},
        {"", 1.0},
        {"title = '''multi\nline'''\nnote = \"\"\"a\n\\\n  b\"\"\"\n[video.window]\nw = 1\n", 1.0},
        {"when = 1979-05-27 07:32:00Z\n[video]\nfov_scale = +1.5\n", 1.5},
    };
    for (const auto& c : cases) {
        const Result r = load(c.text);
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
        // Some cases expect 1.0, which is also the fallback value, so only the empty stderr tells
        // them from a rejected text.
        EXPECT_EQ(r.err, "") << c.text;
    }
}

// Three kinds of failure: numbers outside the range (0 is excluded, 8.0001 is just too large),
// values or tables of the wrong type, and texts that do not parse. A syntax error discards the
// whole file, so even a valid fov_scale = 2 in it is not used.
TEST(GteFovConfig, RejectedValuesWarnAndFallBack) {
    struct {
        const char* text;
        const char* reason;  // expected inside the parentheses; null: any parser message
    } cases[] = {
        {"[video]\nfov_scale = 8.0001\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1.5\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", "must be a number"},
        {"[video]\nfov_scale = true\n", "must be a number"},
        {"[video]\nfov_scale = [1]\n", "must be a number"},
        {"[video.fov_scale]\nx = 1\n", "must be a number"},
        {"video = 3\n", "video is not a table"},
        {"[[video]]\nfov_scale = 2\n", "video is not a table"},
        {"[video]\nfov_scale = 2\nfov_scale = 3\n", nullptr},
        {"[video\nfov_scale = 2\n", nullptr},
        {"[video]\nfov_scale = = 2\n", nullptr},
        {"[video]\nfov_scale = 012\n", nullptr},
        {"[video]\nfov_scale = 2 3\n", nullptr},
        {"name = \"unterminated\n[video]\nfov_scale = 2\n", nullptr},
    };
    for (const auto& c : cases) {
        const Result r = load(c.text);
        EXPECT_DOUBLE_EQ(r.value, 1.0) << c.text;
        // A search limited to position 0 is a starts-with test. Being an ASSERT, it ends the loop
        // at the first text without the warning.
        ASSERT_EQ(r.err.rfind(kWarnPrefix, 0), 0u) << c.text << " -> " << r.err;
        EXPECT_NE(r.err.find("); using 1.0 (faithful)\n"), std::string::npos) << r.err;
        // Both parentheses are part of the search, so the reason must match in full. Parser
        // messages are checked only for naming a line.
        if (c.reason) EXPECT_NE(r.err.find(std::string("(") + c.reason + ")"), std::string::npos) << r.err;
        else EXPECT_NE(r.err.find("(line "), std::string::npos) << c.text << " -> " << r.err;
    }
}

TEST(GteFovConfig, MissingFileWarns) {
    ::testing::internal::CaptureStderr();
    const double v =
        psx_projection_scale_load_config(std::filesystem::path(::testing::TempDir()) / "no_such_settings.toml");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(v, 1.0);
    // Unlike an empty file, which is accepted silently, an absent one must warn.
    EXPECT_EQ(err.rfind(kWarnPrefix, 0), 0u) << err;
}

TEST(GteFovConfig, UnreadablePathWarns) {
    // A folder opens as a stream on some systems but holds no settings text;
    // it must not pass for an empty settings file.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("gte_fov_settings_dir_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::testing::internal::CaptureStderr();
    const double v = psx_projection_scale_load_config(dir);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::error_code ec;
    // Plain remove is enough, since the folder was never filled.
    std::filesystem::remove(dir, ec);
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_EQ(err.rfind(kWarnPrefix, 0), 0u) << err;
}

TEST(GteFovConfig, LegacyOperationsAreRefused) {
    try {
        PSXMorvekV4::precision::reject_legacy_operations();
        // Reached only if the call returns. An exception of another type is not caught below and
        // also fails the test.
        FAIL() << "must not return";
    } catch (const std::logic_error& e) {
        // Only the beginning of the message is fixed; whatever follows it may change freely.
        EXPECT_EQ(std::string(e.what()).rfind("PSX_PGXP_OPERATIONS is DEPRECATED and disabled.", 0), 0u);
    }
}

}  // namespace
