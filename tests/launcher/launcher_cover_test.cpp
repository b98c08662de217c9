// The cover download's pieces: serials, templates, the picture checks, one
// run over stand-in fetchers, the job, curl through a stub with the spawn
// deadline, and the artwork folder's order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher_cover.h"
#include "psx_host_options.h"
#include "psx_host_process.h"
#include "texture_files.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        const char* base = std::getenv("TEST_TMPDIR");
        dir = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
              ("kv_cover_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
};

std::vector<uint8_t> noisy_png(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    std::mt19937 rng(7);
    for (uint8_t& b : rgba) b = uint8_t(rng());
    return texfiles::png(rgba, w, h);
}

// A JPEG start, one frame marker of `sof` with a 3-component 200 x 300
// frame, padding to 2 KiB.
std::vector<uint8_t> jpeg_with_frame(uint8_t sof) {
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};
    const std::vector<uint8_t> frame = {0xFF, sof,  0x00, 17, 8,    0x01, 0x2C, 0x00, 0xC8, 3,
                                        1,    0x11, 0,    2,  0x11, 0,    3,    0x11, 0};
    b.insert(b.end(), frame.begin(), frame.end());
    b.resize(2048, 0);
    return b;
}

TEST(CoverSerials, NormaliseToFourLettersAndFiveDigits) {
    const struct {
        const char* in;
        const char* want;  // null: refused
    } kCases[] = {{"ABCD-12345", "ABCD-12345"},  {"ABCD12345", "ABCD-12345"}, {"abcd-12345", "ABCD-12345"},
                  {"abcd_123.45", "ABCD-12345"}, {"ABCD-1234", nullptr},      {"ABCD-123456", nullptr},
                  {"AB1D-12345", nullptr},       {"ABCD-12.345", nullptr},    {"", nullptr}};
    for (const auto& c : kCases) {
        char out[16];
        EXPECT_EQ(launcher_cover_serial(c.in, out), c.want ? 1 : 0) << c.in;
        if (c.want) { EXPECT_STREQ(out, c.want); }
    }
}

TEST(CoverTemplates, OnlyHttpsWithASerialMarkerAndPlainCharacters) {
    EXPECT_TRUE(launcher_cover_template_ok("https://covers.example/{serial}.jpg"));
    const std::string long_one = "https://a/{serial}" + std::string(400 - 18, 'x');
    for (const std::string& bad :
         {std::string("http://covers.example/{serial}.jpg"), std::string("https://covers.example/cover.jpg"),
          std::string("https://covers.example/{serial} x.jpg"), std::string("https://-covers/{serial}"), long_one})
        EXPECT_FALSE(launcher_cover_template_ok(bad.c_str())) << bad;
    char url[448];
    ASSERT_TRUE(launcher_cover_url("https://c.example/{serial}/{serial}.jpg", "abcd_123.45", url, sizeof url));
    EXPECT_STREQ(url, "https://c.example/ABCD-12345/ABCD-12345.jpg");
    EXPECT_FALSE(launcher_cover_url("https://c.example/{serial}.jpg", "ABCD-1234", url, sizeof url));
    EXPECT_STREQ(url, "");
    EXPECT_FALSE(launcher_cover_url("https://c.example/{serial}.jpg", "ABCD-12345", url, 20)) << "does not fit";
    EXPECT_FALSE(launcher_cover_fetch_offered("https://c.example/{serial}.jpg", 1)) << "a cover is shown";
}

TEST(CoverChecks, SizesMarkersAndFrameKinds) {
    Scratch s;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } kCases[] = {
        {"small.png", std::vector<uint8_t>(500, 0x89), false},
        {"tiny.png", noisy_png(32, 32), false},
        {"good.png", noisy_png(128, 96), true},
        {"progressive.jpg", jpeg_with_frame(0xC2), true},
        {"lossless.jpg", jpeg_with_frame(0xC3), false},
        {"text.jpg", std::vector<uint8_t>(4096, 'a'), false},
    };
    for (const auto& c : kCases) {
        const fs::path p = s.dir / c.name;
        texfiles::write_file(p, c.bytes);
        int32_t w = -1, h = -1;
        EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.ok ? 1 : 0) << c.name;
        if (c.ok) { EXPECT_GT(w, 0); }
    }
    const fs::path big = s.dir / "big.png";
    std::vector<uint8_t> nine = noisy_png(128, 96);
    nine.resize(9u << 20, 0);
    texfiles::write_file(big, nine);
    EXPECT_FALSE(launcher_cover_check_file(big.c_str(), nullptr, nullptr)) << "9 MiB";
}

// A fetcher that answers from a table by URL and writes `picture` on a save.
struct FakeSource {
    std::vector<std::string> urls;
    std::map<std::string, int> answers;
    std::vector<uint8_t> picture;
};
int fake_fetch(void* user, const char* url, const char* out) {
    auto* f = static_cast<FakeSource*>(user);
    f->urls.push_back(url);
    const auto it = f->answers.find(url);
    const int r = it == f->answers.end() ? 1 : it->second;
    if (r == 0) texfiles::write_file(out, f->picture);
    return r;
}

TEST(CoverRun, SerialsAreTriedInTurnOnceEach) {
    Scratch s;
    const std::string dest = (s.dir / "launcher-cover.jpg").string();
    const char* tmpl = "https://covers.example/{serial}.jpg";
    FakeSource src;
    src.picture = noisy_png(128, 128);
    src.answers["https://covers.example/WXYZ-54321.jpg"] = 0;
    const char* serials[] = {"ABCD-12345", "abcd_123.45", "WXYZ54321"};
    char result[16];
    EXPECT_EQ(launcher_cover_fetch_sync(tmpl, serials, 3, dest.c_str(), fake_fetch, &src, result),
              LAUNCHER_COVER_SAVED);
    EXPECT_STREQ(result, "WXYZ-54321");
    EXPECT_EQ(src.urls.size(), 2u) << "the second serial is the first one again";
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(dest + ".part"));

    const struct {
        int first, second;
        std::vector<uint8_t> picture;
        int32_t want;
    } kCases[] = {{1, 1, {}, LAUNCHER_COVER_NOT_FOUND},
                  {2, 1, {}, LAUNCHER_COVER_FAILED},
                  {0, 1, std::vector<uint8_t>(500, 1), LAUNCHER_COVER_NOT_PICTURE},
                  {3, 1, {}, LAUNCHER_COVER_NO_TOOL}};
    for (const auto& c : kCases) {
        FakeSource f;
        f.picture = c.picture;
        f.answers["https://covers.example/ABCD-12345.jpg"] = c.first;
        f.answers["https://covers.example/WXYZ-54321.jpg"] = c.second;
        const char* two[] = {"ABCD-12345", "WXYZ-54321"};
        const std::string d = (s.dir / "other.jpg").string();
        EXPECT_EQ(launcher_cover_fetch_sync(tmpl, two, 2, d.c_str(), fake_fetch, &f, nullptr), c.want) << c.first;
        EXPECT_FALSE(fs::exists(d + ".part"));
    }
    const char* none[] = {"nothing"};
    EXPECT_EQ(launcher_cover_fetch_sync(tmpl, none, 1, dest.c_str(), fake_fetch, &src, nullptr),
              LAUNCHER_COVER_NO_SERIAL);
    EXPECT_EQ(launcher_cover_fetch_sync("http://x/{serial}", serials, 1, dest.c_str(), fake_fetch, &src, nullptr),
              LAUNCHER_COVER_NO_SOURCE);
    EXPECT_EQ(launcher_cover_fetch_sync(tmpl, serials, 1, "", fake_fetch, &src, nullptr), LAUNCHER_COVER_NOT_SAVED);
}

int slow_fetch(void*, const char*, const char*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 1;
}

TEST(CoverJob, ASecondStartWhileRunningIsRefusedAndTheResultIsTakenOnce) {
    Scratch s;
    const std::string dest = (s.dir / "launcher-cover.jpg").string();
    const char* serials[] = {"ABCD-12345"};
    ASSERT_TRUE(
        launcher_cover_job_start("https://c.example/{serial}.jpg", serials, 1, dest.c_str(), slow_fetch, nullptr));
    EXPECT_EQ(launcher_cover_job_poll(nullptr), 1);
    EXPECT_FALSE(
        launcher_cover_job_start("https://c.example/{serial}.jpg", serials, 1, dest.c_str(), slow_fetch, nullptr));
    launcher_cover_job_join();
    EXPECT_EQ(launcher_cover_job_poll(nullptr), LAUNCHER_COVER_NOT_FOUND);
    EXPECT_EQ(launcher_cover_job_take_finished(), 1);
    EXPECT_EQ(launcher_cover_job_take_finished(), 0);
}

void write_stub(const fs::path& p, const std::string& body) {
    texfiles::write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

TEST(CoverCurl, TheStubsAnswersBecomeFetchResults) {
    Scratch s;
    const fs::path stub = s.dir / "curl";
    const fs::path pic = s.dir / "pic.png";
    texfiles::write_file(pic, noisy_png(128, 128));
    // The stub finds its -o argument, writes the picture there and prints the code.
    const std::string find_out = "while [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n";
    const std::string out = (s.dir / "got.png").string();
    const struct {
        std::string body;
        int want;
    } kCases[] = {{find_out + "cp '" + pic.string() + "' \"$out\"; printf 200\n", 0},
                  {find_out + "printf 404\n", 1},
                  {find_out + "printf 500\n", 2},
                  {find_out + "printf 2000\n", 2},
                  {find_out + "printf 200; exit 6\n", 2}};
    for (const auto& c : kCases) {
        write_stub(stub, c.body);
        psx_host_option_set("PSX_COVER_CURL", stub.c_str());
        EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/ABCD-12345.jpg", out.c_str()), c.want)
            << c.body;
        EXPECT_EQ(fs::exists(out), c.want == 0);
        EXPECT_FALSE(fs::exists(out + ".code"));
        fs::remove(out);
    }
    psx_host_option_set("PSX_COVER_CURL", (s.dir / "missing").c_str());
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/ABCD-12345.jpg", out.c_str()), 3);
    EXPECT_FALSE(launcher_cover_tool_available());
    psx_host_option_set("PSX_COVER_CURL", nullptr);
}

// Gone, or a zombie waiting for whoever adopted it (SIGKILL lands at once,
// reaping does not), within two seconds.
bool gone(int pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(HostRunToFile, AChildPastItsDeadlineIsEndedWithItsGroup) {
    Scratch s;
    const fs::path stub = s.dir / "slow";
    const fs::path pidfile = s.dir / "pid";
    // The child starts a grandchild that would outlive it, and ignores SIGTERM.
    write_stub(stub, "trap '' TERM\nsleep 40 &\necho $! > '" + pidfile.string() + "'\nprintf started\nwait\n");
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = psx_host_run_to_file({stub.string()}, (s.dir / "out").c_str(), 300, 200);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(rc, PSX_HOST_RUN_TIMED_OUT);
    EXPECT_LT(secs, 20.0);
    std::ifstream in(pidfile);
    int grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone(grandchild)) << "the grandchild went with the group";
    std::ifstream out(s.dir / "out");
    std::string said;
    out >> said;
    EXPECT_EQ(said, "started");
    EXPECT_EQ(psx_host_run_to_file({"/bin/sh", "-c", "printf ok; exit 3"}, (s.dir / "o2").c_str(), 5000, 200), 3);
}

TEST(Artwork, PicturesRankFrontBackDiscThenByName) {
    Scratch s;
    const fs::path dir = s.dir / "ABCD-12345";
    for (const char* n : {"Back.PNG", "front.jpg", "disc.tga", "a.png", "notes.txt"})
        texfiles::write_file(dir / n, "x");
    fs::create_symlink(dir / "a.png", dir / "front_link.png");
    const std::vector<std::string> got = launcher_artwork::scan(s.dir.string(), "ABCD-12345");
    std::vector<std::string> names;
    for (const std::string& p : got) names.push_back(fs::path(p).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"front.jpg", "Back.PNG", "disc.tga", "a.png"}));
    EXPECT_TRUE(launcher_artwork::scan(s.dir.string(), "../ABCD-12345").empty());
    EXPECT_TRUE(launcher_artwork::scan(s.dir.string(), ".hidden").empty());
}

}  // namespace
