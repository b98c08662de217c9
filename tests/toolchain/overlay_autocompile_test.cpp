// The compile driver's pieces: the result lines it counts, its back-off, the
// longest command it takes, and the child process it runs (its output as
// lines, its environment, and a grandchild that holds the pipe).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "psx_host_options.h"
#include "psx_overlay_autocompile.h"
#include "psx_overlay_toolchain.h"

namespace {

// Pins the compile driver from its smallest parts up to whole runs. Pure functions are checked
// against tables and the child runner is called directly. The driver itself is configured, sent a
// request and polled until it is no longer busy, and only then are its results read. Driver state
// belongs to the process, so the publication test resets it at both ends. The report test expects
// exactly one run without a reset of its own, and finishes by shutting the driver down, so a test
// that needs the driver cannot simply be added after it.
TEST(OverlayAutocompile, ResultLinesAndBackOff) {
    struct Row {
        const char* line;
        int kind;
        uint32_t ok, failed, skipped;
    };
    // Kind 1 is a publication, 2 a result and 0 neither. A carriage return at the end is accepted,
    // but an empty path, a missing count or a trailing word rejects the whole line.
    const Row kRows[] = {
        {"PSX_SHARD_PUBLISHED /c/80100000_619EB45E.so", 1, 0, 0, 0},
        {"PSX_SHARD_PUBLISHED ", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=2 failed=1 skipped=7", 2, 2, 1, 7},
        {"PSX_SHARD_RESULT ok=2 failed=1 skipped=7\r", 2, 2, 1, 7},
        {"PSX_SHARD_RESULT ok=2 failed=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=2 failed=1 skipped=7 extra", 0, 0, 0, 0},
        {"SHARD FAIL [unsupported] 0x80100000: a branch", 0, 0, 0, 0},
    };
    for (const Row& r : kRows) {
        // The counts are compared for rejected lines too: "ok=2 failed=1" without the skipped
        // count must give ok 0, not a half-read 2.
        const OverlayResultLine p = overlay_result_line_parse(r.line);
        EXPECT_EQ(p.kind, r.kind) << r.line;
        EXPECT_EQ(p.ok, r.ok) << r.line;
        EXPECT_EQ(p.failed, r.failed) << r.line;
        EXPECT_EQ(p.skipped, r.skipped) << r.line;
    }
    EXPECT_EQ(overlay_result_line_parse(kRows[0].line).path, "/c/80100000_619EB45E.so");
    // The wait is 0 before any failure, then 1000 ms doubled each time. Step 9 gives 256000; step
    // 10 would be 512000 and is held at 300000.
    const uint32_t kWaits[] = {0, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (uint32_t n = 0; n < 12; ++n) EXPECT_EQ(overlay_autocompile_backoff_ms(n), kWaits[n]) << n;
}

TEST(OverlayAutocompile, CommandLength) {
    OverlayCompileCommand c;
    // 8191 characters is the longest command accepted, one more is refused.
    c.shell = std::string(8191, 'x');
    EXPECT_TRUE(overlay_autocompile_configure(c));
    c.shell = std::string(8192, 'x');
    EXPECT_FALSE(overlay_autocompile_configure(c));
    // The driver outlives this test, so an empty command takes the place of the long one.
    overlay_autocompile_configure(OverlayCompileCommand{});
}

TEST(OverlayAutocompile, ChildOutputEnvironmentAndGroup) {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/kv_ovl_child_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    OverlayCompileCommand c;
    c.tmp_dir = dir;
    // Paths reach a default command as arguments, quotes and all.
    c.argv = {"/bin/sh", "-c", "printf '%s|%s|%s\\nlast' \"$1\" \"$TMPDIR\" \"$PSX_OVERLAY_ARCH_ABI\"", "sh",
              "it's \"quoted\""};
    std::vector<std::string> lines;
    // Stays 0 through both runs below.
    const volatile int stop = 0;
    int pg = 0;
    EXPECT_EQ(overlay_child_run(
                  c, [&](const std::string& l) { lines.push_back(l); }, &stop, &pg),
              0);
    // Stops the test here on a wrong count, since the next checks index both lines.
    ASSERT_EQ(lines.size(), 2u);
    // The word "sh" in the argument list becomes $0, so the quoted text is $1. It arrives
    // unchanged because no shell parses it again. TMPDIR has to come from tmp_dir, and the test
    // sets neither variable itself.
    EXPECT_EQ(lines[0], "it's \"quoted\"|" + dir + "|linux-x64");
    EXPECT_EQ(lines[1], "last") << "a last line without a line end";
    EXPECT_GT(pg, 0);

    // The child exits at once; its grandchild keeps the pipe open and ends
    // with the group.
    OverlayCompileCommand g;
    // The background sleep inherits the output pipe, so a runner that waited for end of file would
    // hang for 600 seconds. The shell's own exit code 5 must still be the one returned.
    g.shell = "sleep 600 & echo $! > " + dir + "/grandchild; exit 5";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(overlay_child_run(
                  g, [](const std::string&) {}, &stop, nullptr),
              5);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    pid_t grandchild = 0;
    std::ifstream(dir + "/grandchild") >> grandchild;
    // A failed read leaves 0 here, and kill with pid 0 addresses the test's own process group,
    // which would make the probes below meaningless.
    ASSERT_GT(grandchild, 0);
    // Signal 0 only asks whether the process exists. A killed process still counts until it is
    // reaped, hence up to 100 probes 20 ms apart, about 2 seconds.
    for (int i = 0; i < 100 && kill(grandchild, 0) == 0; ++i) usleep(20000);
    EXPECT_NE(kill(grandchild, 0), 0);
    std::filesystem::remove_all(dir);
}

// A compile script that builds two libraries in the cache and names a third
// outside it: two publications counted, the third ignored.
TEST(OverlayAutocompile, OnlyLibrariesInsideTheCacheCountAsPublished) {
    char tmpl[] = "/tmp/kv_ovl_pub_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string cache = dir + "/cache";
    std::filesystem::create_directories(cache + "/a");
    { std::ofstream(dir + "/unit.c") << "int f(int x) { return x + 1; }\n"; }
    std::string script;
    // The library outside the cache is really built as well, so its refusal comes from where it
    // lies and not from a missing file.
    for (const std::string& lib : {cache + "/a/one.so", cache + "/two.so", dir + "/outside.so"})
        script += "gcc -shared -fPIC -o '" + lib + "' '" + dir + "/unit.c' && echo 'PSX_SHARD_PUBLISHED " + lib + "'; ";
    // The link has a path inside the cache but leads to the outside library. The result line is
    // printed without a line end, so it counts only if the driver also handles what is left when
    // the output closes.
    script += "ln -s '" + dir + "/outside.so' '" + cache + "/link.so'; echo 'PSX_SHARD_PUBLISHED " + cache +
              "/link.so'; printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'";
    overlay_autocompile_reset();
    // Each publication is prepared on the compile thread; one never taken
    // is discarded at the reset.
    static std::vector<std::string> prepared;
    static std::vector<OverlayPreparedShard*> discarded;
    static std::thread::id on;
    // The callbacks capture nothing and reach these lists as statics, which keep their contents
    // when the test is repeated in one process.
    prepared.clear();
    discarded.clear();
    // Only the addresses serve, as distinct handles that the test never reads through. Two runs
    // prepare two libraries each, so four slots are exactly enough.
    static char records[4];
    OverlayCompileCommand c;
    c.shell = script;
    c.cache_dir = cache;
    c.prepare = [](const std::string& path) {
        // Written on another thread; the test reads it only after the driver has reported that it
        // is not busy.
        on = std::this_thread::get_id();
        prepared.push_back(path);
        return reinterpret_cast<OverlayPreparedShard*>(&records[prepared.size() - 1]);
    };
    c.discard = [](OverlayPreparedShard* r) { discarded.push_back(r); };
    ASSERT_TRUE(overlay_autocompile_configure(c));
    ASSERT_EQ(overlay_autocompile_request(1), 1);
    // Waits at most 4000 times 5 ms, 20 seconds, so a stuck compile fails the next check instead
    // of hanging the test.
    for (int i = 0; i < 4000 && overlay_autocompile_busy(); ++i) usleep(5000);
    ASSERT_EQ(overlay_autocompile_busy(), 0);
    EXPECT_EQ(prepared, (std::vector<std::string>{cache + "/a/one.so", cache + "/two.so"}));
    EXPECT_NE(on, std::this_thread::get_id()) << "prepared on the compile thread";
    const std::vector<OverlayPublication> taken = overlay_autocompile_take_published();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].path, cache + "/two.so");
    EXPECT_EQ(taken[1].prepared, reinterpret_cast<OverlayPreparedShard*>(&records[1]));
    EXPECT_TRUE(overlay_autocompile_take_published().empty()) << "each once";
    // The same script runs again and its two publications are deliberately left untaken, for the
    // discard check at the end.
    ASSERT_EQ(overlay_autocompile_request(1), 1);
    for (int i = 0; i < 4000 && overlay_autocompile_busy(); ++i) usleep(5000);
    ASSERT_EQ(overlay_autocompile_busy(), 0);
    // The status call appends members without the enclosing braces, so the test adds them before
    // parsing.
    std::string status = "{";
    overlay_autocompile_status(status, 2);
    const nlohmann::json j = nlohmann::json::parse(status + "}", nullptr, false);
    ASSERT_TRUE(j.is_object()) << status;
    // Two runs.
    EXPECT_EQ(j.value("published", 0), 4) << status;
    EXPECT_EQ(j.value("published_refused", 0), 4) << "outside, and inside only by a link: " << status;
    EXPECT_EQ(j.value("shard_ok", 0), 4) << "the last line had no line end: " << status;
    EXPECT_EQ(j.value("state", ""), "idle") << status;
    EXPECT_TRUE(overlay_publication_in_cache(cache + "/a/one.so", cache));
    // This path begins with the cache's text and names an existing file, so comparing prefixes
    // alone would wrongly accept it.
    EXPECT_FALSE(overlay_publication_in_cache(cache + "/../outside.so", cache));
    EXPECT_FALSE(overlay_publication_in_cache(cache + "/missing.so", cache));
    EXPECT_FALSE(overlay_publication_in_cache(cache, cache));
    // The two records taken after the first run now belong to the taker. The driver must not
    // discard them, neither here nor at the reset.
    EXPECT_TRUE(discarded.empty());
    overlay_autocompile_reset();
    EXPECT_EQ(discarded.size(), 2u) << "the second run's, never taken";
    std::filesystem::remove_all(dir);
}

// The last-run report's object after a run: failure lines counted by class
// (eight named, the ninth counted apart), a result line's numbers in the
// totals, the output's tail; "{}" when it does not fit the buffer.
TEST(OverlayAutocompile, TheReportCountsFailureClassesAndTheResult) {
    std::string script;
    // Nine classes, one more than the report names, so c9 has to fall into the unnamed count.
    for (int k = 1; k <= 9; ++k)
        script += "echo 'SHARD FAIL [c" + std::to_string(k) + "] unit " + std::to_string(k) + "'; ";
    script += "echo 'SHARD FAIL [c1] again'; echo 'SHARD FAIL [] no class'; ";
    script += "echo 'PSX_SHARD_RESULT ok=2 failed=10 skipped=3'";
    OverlayCompileCommand c;
    c.shell = script;
    ASSERT_TRUE(overlay_autocompile_configure(c));
    ASSERT_EQ(overlay_autocompile_request(1), 1);
    for (int i = 0; i < 2000 && overlay_autocompile_busy(); ++i) usleep(5000);
    ASSERT_EQ(overlay_autocompile_busy(), 0);
    char buf[24576];
    ASSERT_GT(overlay_autocompile_report_json(buf, sizeof buf), 2u);
    const nlohmann::json j = nlohmann::json::parse(buf, nullptr, false);
    ASSERT_TRUE(j.is_object()) << buf;
    EXPECT_EQ(j.value("configured", 0), 1);
    EXPECT_EQ(j.value("consistent", 0), 1);
    EXPECT_EQ(j.value("state", ""), "idle");
    EXPECT_EQ(j.value("runs", 0), 1);
    EXPECT_EQ(j.value("runs_with_result", 0), 1);
    // Attempted is 2 compiled plus 10 failed; the 3 skipped units are left out.
    EXPECT_EQ(j.value("units_attempted", 0), 12);
    EXPECT_EQ(j.value("units_compiled", 0), 2);
    EXPECT_EQ(j.value("units_skipped", 0), 3);
    // Nine classes once each plus the second c1 line make 10.
    EXPECT_EQ(j.value("fail_lines", 0), 10) << "the line without a class is not one";
    EXPECT_EQ(j.value("fail_lines_in_unnamed_classes", 0), 1);
    const nlohmann::json classes = j.value("failure_classes", nlohmann::json::array());
    ASSERT_EQ(classes.size(), 8u) << buf;
    EXPECT_EQ(classes[0].value("class", ""), "c1");
    EXPECT_EQ(classes[0].value("count", 0), 2);
    // A repeated class raises its count but keeps the first line seen.
    EXPECT_EQ(classes[0].value("first", ""), "SHARD FAIL [c1] unit 1");
    EXPECT_EQ(classes[7].value("class", ""), "c8");
    EXPECT_NE(j.value("output_tail", "").find("PSX_SHARD_RESULT ok=2 failed=10 skipped=3\n"), std::string::npos);
    // In 64 bytes the report does not fit, so the two characters of "{}" are written instead. A
    // buffer of 2 cannot hold those and the terminating zero, so the length is 0.
    EXPECT_EQ(overlay_autocompile_report_json(buf, 64), 2u);
    EXPECT_STREQ(buf, "{}");
    EXPECT_EQ(overlay_autocompile_report_json(buf, 2), 0u);
    overlay_autocompile_shutdown();
    EXPECT_EQ(overlay_autocompile_request(1000000), 0) << "a driver that is done starts nothing";
    EXPECT_EQ(overlay_autocompile_busy(), 0);
}

}  // namespace

// The compile tier from the title's wish, the environment's override and
// whether a gcc toolchain is there.
TEST(OverlayAutocompile, TheBackendComesFromTheWishTheOverrideAndTheGccToolchain) {
    // Kind 1 runs gcc and 3 runs tcc, while the label is the wish that won. The toolchain flag
    // decides only for the automatic wish; a named compiler keeps its kind either way.
    const struct {
        const char* wanted;
        const char* override_;  // PSX_OVERLAY_BACKEND; null unset
        bool gcc;
        int kind;
        const char* label;
    } rows[] = {
        {"", nullptr, true, 1, "auto"},
        {"", nullptr, false, 3, "auto"},  // automatic without gcc
        {"auto", "", false, 3, "auto"},  // an empty override is none
        {"gcc", nullptr, false, 1, "gcc"},  // "gcc" without a compiler stays gcc
        {"tcc", nullptr, true, 3, "tcc"},
        {"auto-no-gcc", nullptr, true, 3, "auto-no-gcc"},
        {"something", nullptr, true, 1, "auto"},
        {"tcc", "gcc", false, 1, "gcc"},  // the override wins
        {"gcc", "auto-no-gcc", true, 3, "auto-no-gcc"},
        {"tcc", "auto", true, 1, "auto"},  // "auto" overrides the wish too
        {"tcc", "other", true, 3, "tcc"},  // an unknown override leaves the wish
        {"other", "other", false, 3, "auto"},
    };
    for (const auto& r : rows) {
        psx_host_option_set("PSX_OVERLAY_BACKEND", r.override_);
        std::string msg;
        EXPECT_EQ(overlay_backend_resolve(r.wanted, r.gcc, &msg), r.kind)
            << r.wanted << " / " << (r.override_ ? r.override_ : "unset");
        // The whole message is compared. For wish "tcc", override "gcc" and no toolchain it is
        // "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)".
        EXPECT_EQ(msg, std::string("backend resolved: want=") + r.label + " effective=" +
                           (r.kind == 1 ? "gcc" : "tcc") + " (gcc_toolchain=" + (r.gcc ? "1" : "0") + ")");
    }
    // The option is global to the process, so it is cleared for whatever runs next.
    psx_host_option_set("PSX_OVERLAY_BACKEND", nullptr);
    // Kind 4 has a name of its own, though a wish for "auto-no-gcc" resolves to 3 in the table
    // above.
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
}
