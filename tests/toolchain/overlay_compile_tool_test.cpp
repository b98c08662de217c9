// The build's compile tool run on capture documents of one window: a shard
// is built once for the code it holds, whatever the data beside that code,
// and a start inside a function is published with the range its code
// reaches.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "psx_host_hash.h"
#include "psx_overlay_capture.h"

namespace fs = std::filesystem;

namespace {

// The window's page with function A at 0x80100000, dispatched once.
OverlayCaptureSnapshot window() {
    OverlayCaptureSnapshot s;
    s.ram.assign(0x200000u, 0);
    const uint8_t fn_a[12] = {0x21, 0x10, 0x85, 0x00, 0x08, 0x00, 0xE0, 0x03, 0x40, 0x10, 0x02, 0x00};
    std::copy(fn_a, fn_a + 12, s.ram.begin() + 0x100000);
    s.executed.assign(kCapturePlaneBytes, 0);
    s.dispatch.assign(kCapturePlaneBytes, 0);
    s.segments.assign(3 * kCapturePlaneBytes, 0);
    const uint32_t word = 0x100000u / 4;
    s.executed[word >> 3] = 0x07u << (word & 7);
    s.dispatch[word >> 3] = 0x01u << (word & 7);
    s.segments[kCapturePlaneBytes + (word >> 3)] = 0x01u << (word & 7);  // entered in kseg0
    overlay_capture_pages_from_bits(s);
    return s;
}

std::string run_tool(const fs::path& doc, const fs::path& out, const std::string& compiler = "/usr/bin/gcc") {
    const std::string cmd = std::string(KV_BINARY_DIR) + "/tools/kv-overlay-cc --captures " + doc.string() +
                            " --game-toml none --runtime-include " + KV_BINARY_DIR +
                            "/app/overlay_toolchain/include --out-dir " + out.string() + " --compiler " + compiler +
                            " --floor 0x80100000 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char b[256];
    while (p && std::fgets(b, sizeof b, p)) text += b;
    if (p) pclose(p);
    return text;
}

std::vector<std::string> shards(const fs::path& out) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".so") v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// Each row changes something and runs the tool again on the same folder.
TEST(OverlayCompileTool, AShardIsBuiltOnceForTheCodeItHolds) {
    const fs::path dir = fs::path(testing::TempDir()) / ("kv_overlay_cc_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path doc = dir / "captures.json", out = dir / "out";
    OverlayCaptureSnapshot s = window();
    const struct {
        const char* what;
        void (*change)(OverlayCaptureSnapshot& s, const fs::path& out);
        const char* result;
        bool new_name;
        const char* cc_version = nullptr;  // else the compiler is a wrapper of gcc printing this
    } rows[] = {
        {"the first compile", [](OverlayCaptureSnapshot&, const fs::path&) {}, "ok=1 failed=0 skipped=0", true},
        {"the same capture again", [](OverlayCaptureSnapshot&, const fs::path&) {}, "ok=0 failed=0 skipped=1", false},
        {"data beside the code changed", [](OverlayCaptureSnapshot& s, const fs::path&) { s.ram[0x100200] = 0x5A; },
         "ok=0 failed=0 skipped=1", false},
        {"the published library changed",
         [](OverlayCaptureSnapshot&, const fs::path& out) {
             std::ofstream(out / shards(out).front(), std::ios::binary | std::ios::app) << "x";
         },
         "ok=1 failed=0 skipped=0", false},
        {"the code changed", [](OverlayCaptureSnapshot& s, const fs::path&) { s.ram[0x100008] = 0x80; },  // sll by 2
         "ok=1 failed=0 skipped=0", true},
        {"another compiler", [](OverlayCaptureSnapshot&, const fs::path&) {}, "ok=1 failed=0 skipped=0", true,
         "kv-cc 1.0"},
        {"the same compiler again", [](OverlayCaptureSnapshot&, const fs::path&) {}, "ok=0 failed=0 skipped=1", false,
         "kv-cc 1.0"},
        {"the compiler's version changed", [](OverlayCaptureSnapshot&, const fs::path&) {}, "ok=1 failed=0 skipped=0",
         true, "kv-cc 1.1"},
    };
    const fs::path wrapper = dir / "cc";
    std::ofstream(wrapper) << "#!/bin/sh\nif [ \"$1\" = --version ]; then /bin/cat " << (dir / "version").string()
                           << "; exit 0; fi\nexec /usr/bin/gcc \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    std::string before;
    for (const auto& row : rows) {
        row.change(s, out);
        std::ofstream(doc) << overlay_capture_document(s);
        if (row.cc_version) std::ofstream(dir / "version") << row.cc_version << "\nsecond line\n";
        const std::string text = run_tool(doc, out, row.cc_version ? wrapper.string() : "/usr/bin/gcc");
        EXPECT_NE(text.find(std::string("PSX_SHARD_RESULT ") + row.result), std::string::npos) << row.what << "\n"
                                                                                               << text;
        const bool built = std::string(row.result).find("ok=1") == 0;
        EXPECT_EQ(text.find("PSX_SHARD_PUBLISHED ") != std::string::npos, built) << row.what << "\n" << text;
        const std::vector<std::string> now = shards(out);
        ASSERT_EQ(now.size(), 1u) << row.what << ": one shard a window";
        EXPECT_EQ(now.front() != before, row.new_name) << row.what << ": " << before << " then " << now.front();
        before = now.front();
    }
    fs::remove_all(dir);
}

// A function the translator cannot take is recorded in the folder: the next
// run over the same code skips it and starts no compiler; once its words
// change it is tried again.
TEST(OverlayCompileTool, AFunctionThatFailedIsRecordedAndNotTriedAgainUntilItsWordsChange) {
    const fs::path dir = fs::path(testing::TempDir()) / ("kv_overlay_cc_fail_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path doc = dir / "captures.json", out = dir / "out";
    OverlayCaptureSnapshot s = window();
    // beq r4, r5, +2 with bne r4, r5, +2 in its delay slot, then jr ra; nop.
    const uint32_t words[] = {0x10850002u, 0x14850002u, 0x00000000u, 0x03E00008u, 0x00000000u};
    std::memcpy(s.ram.data() + 0x100000, words, sizeof words);
    const struct {
        const char* what;
        uint32_t slot;  // the word in the first branch's delay slot
        const char* result;
    } rows[] = {
        {"the first run", 0x14850002u, "ok=0 failed=1 skipped=0"},
        {"the same code again", 0x14850002u, "ok=0 failed=0 skipped=1"},
        {"another branch in the slot", 0x14860002u, "ok=0 failed=1 skipped=0"},
    };
    for (const auto& row : rows) {
        std::memcpy(s.ram.data() + 0x100004, &row.slot, 4);
        std::ofstream(doc) << overlay_capture_document(s);
        const std::string text = run_tool(doc, out);
        EXPECT_NE(text.find(std::string("PSX_SHARD_RESULT ") + row.result), std::string::npos) << row.what << "\n"
                                                                                               << text;
        EXPECT_EQ(text.find("SHARD FAIL") != std::string::npos,
                  std::string(row.result).find("failed=1") != std::string::npos)
            << row.what << "\n"
            << text;
        std::ifstream in(out / "failed.txt");
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.rfind("80100000 ", 0), 0u) << row.what << ": " << line;
        EXPECT_NE(line.find("in the delay slot"), std::string::npos) << line;
    }
    fs::remove_all(dir);
}

namespace {

// Runs the tool on the window holding `fn` at 0x80100000, the capture
// having seen the words of `executed` (bits from the first word) run: one
// shard whose manifest holds `want` and which defines `symbols`.
void expect_published(const char* tag, const std::vector<uint32_t>& fn, const std::vector<uint8_t>& executed,
                      const std::string& want, const std::vector<const char*>& symbols) {
    const fs::path dir = fs::path(testing::TempDir()) / (std::string(tag) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    OverlayCaptureSnapshot s = window();
    std::memcpy(s.ram.data() + 0x100000, fn.data(), fn.size() * 4);
    const uint32_t word = 0x100000u / 4;
    for (size_t k = 0; k < executed.size(); ++k) s.executed[(word >> 3) + k] = executed[k];
    overlay_capture_pages_from_bits(s);
    std::ofstream(dir / "captures.json") << overlay_capture_document(s);
    const std::string text = run_tool(dir / "captures.json", dir / "out");
    ASSERT_NE(text.find("PSX_SHARD_RESULT ok=1 failed=0"), std::string::npos) << text;
    const std::vector<std::string> built = shards(dir / "out");
    ASSERT_EQ(built.size(), 1u);
    const fs::path so = dir / "out" / built.front();
    std::ifstream in(fs::path(so).replace_extension(".ranges"));
    std::stringstream manifest;
    manifest << in.rdbuf();
    EXPECT_NE(manifest.str().find(want), std::string::npos) << manifest.str();
    void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* sym : symbols) EXPECT_NE(dlsym(lib, sym), nullptr) << sym;
    dlclose(lib);
    fs::remove_all(dir);
}

}  // namespace

// A run the capture saw start inside a compiled function's loop is published
// as an entry of its own whose range begins at the loop's head below it (the
// function's code, which it runs from there, goes back to it), so the
// loader compares every word that code reaches; the shard defines both.
TEST(OverlayCompileTool, AStartInsideAFunctionIsPublishedWithTheRangeItsCodeReaches) {
    // addu s6,ra,zero; ori v1,zero,5; top: addiu v0,v0,3; addiu v1,v1,-1;
    // bne v1,zero,top; nop; jr ra; nop. The word at top never ran alone
    // before the one after it, so that one starts a run.
    const std::vector<uint32_t> fn = {0x03E0B021u, 0x34030005u, 0x24420003u, 0x2463FFFFu,
                                      0x1460FFFDu, 0x00000000u, 0x03E00008u, 0x00000000u};
    char want[160];
    std::snprintf(want, sizeof want, "F 80100000 %08X\nR 80100000 20\nF 8010000C %08X\nR 80100008 18\n",
                  crc32_compute(reinterpret_cast<const uint8_t*>(fn.data()), 32),
                  crc32_compute(reinterpret_cast<const uint8_t*>(fn.data()) + 8, 24));
    expect_published("kv_overlay_cc_in_", fn, {0xFB}, want, {"func_80100000", "func_8010000C"});  // all but the head
}

// A function the capture saw run only through a JAL in code beside it (the
// interpreter followed the call in place, so its words join the caller's
// run) is an entry of its own, so a native call into it finds code there.
TEST(OverlayCompileTool, AFunctionAJalThatRanCallsIsPublishedAsAnEntryOfItsOwn) {
    // addu s6,ra,zero; jal callee; nop; addu ra,s6,zero; jr ra; nop;
    // callee: addiu v0,v0,1; jr ra; nop. All nine words ran, one run.
    const std::vector<uint32_t> fn = {0x03E0B021u, 0x0C040006u, 0x00000000u, 0x02C0F821u, 0x03E00008u,
                                      0x00000000u, 0x24420001u, 0x03E00008u, 0x00000000u};
    char want[64];
    std::snprintf(want, sizeof want, "F 80100018 %08X\nR 80100018 C\n",
                  crc32_compute(reinterpret_cast<const uint8_t*>(fn.data()) + 24, 12));
    expect_published("kv_overlay_cc_jal_", fn, {0xFF, 0x01}, want, {"func_80100000", "func_80100018"});
}

// A J that ran may be a tail call into another function: its target is
// published as an entry of its own too (here inside the caller's code, so
// it enters that code at its label, its range what it reaches from there).
TEST(OverlayCompileTool, AFunctionAJThatRanJumpsToIsPublishedAsAnEntryOfItsOwn) {
    // addiu v0,v0,2; j callee; nop; callee: addiu v0,v0,1; jr ra; nop. All
    // six words ran, one run.
    const std::vector<uint32_t> fn = {0x24420002u, 0x08040003u, 0x00000000u, 0x24420001u, 0x03E00008u, 0x00000000u};
    char want[64];
    std::snprintf(want, sizeof want, "F 8010000C %08X\nR 8010000C C\n",
                  crc32_compute(reinterpret_cast<const uint8_t*>(fn.data()) + 12, 12));
    expect_published("kv_overlay_cc_j_", fn, {0x3F}, want, {"func_80100000", "func_8010000C"});
}
