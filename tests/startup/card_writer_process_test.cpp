// The demo disc saves to its card while it runs; the card writer puts the
// save in the file off the frame, and a SIGTERM right after leaves the file
// whole and equal to the card the guest sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

std::string hex_of(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

TEST(CardWriterProcess, ASaveThenSigtermLeavesTheWholeCardInItsFile) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path dir = tree.root / "work";
    const fs::path cards = dir / "cards";
    fs::create_directories(cards);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    kvtest::KestravoProcess k;
    k.start({exe.string(), "--headless", "--bios", rom.string(), "--disc", demo.string(), "--memcard-dir",
             cards.string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir, dir / "run.log");
    // The demo has saved its record (block 15, run 1) by frame 40.
    ASSERT_TRUE(k.reach_frame(45, 3000)) << read_text(dir / "run.log");
    std::string guest;
    for (int offset = 0; offset < 131072; offset += 16384) {
        const nlohmann::json r =
            k.ask({{"id", 2}, {"cmd", "card_buffer_dump"}, {"slot", 0}, {"offset", offset}, {"len", 16384}});
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
        guest += lower(r.value("hex", std::string()));
    }
    const int status = k.signal_and_reap(SIGTERM, 300);
    ASSERT_NE(status, -1) << "still running after SIGTERM\n" << read_text(dir / "run.log");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(dir / "run.log");
    const std::string card = read_text(cards / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card.substr(0x3C2 * 128, 8), "KVDEMO01");
    EXPECT_EQ(uint8_t(card[0x3C2 * 128 + 8]), 1);
    EXPECT_EQ(hex_of(card), guest) << "the file is not the card the guest saw";
    // No temporary of a replace is left beside it.
    for (const auto& e : fs::directory_iterator(cards))
        EXPECT_EQ(e.path().filename().string().find(".tmp-kestravo-"), std::string::npos) << e.path();
}

}  // namespace
