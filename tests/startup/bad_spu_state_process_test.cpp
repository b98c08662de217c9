// A save state whose SPU transfer address points past sound RAM (all ones)
// is refused whole when it is loaded, through the debug server's load or
// --load-state, with a line naming the SPU section; the running program goes
// on as it was. A refused state that carried sections this program never
// writes (memory control) leaves those registers as they were too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

constexpr uint32_t kSpuSection = 9;
constexpr size_t kTransferAddress = 3248;  // in the SPU snapshot

uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}
uint64_t le64(const std::string& b, size_t at) { return le32(b, at) | uint64_t(le32(b, at + 4)) << 32; }
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}

// The state image with its SPU snapshot's transfer address set to all ones;
// the SPU section is stored uncompressed in the result. Empty when the
// image has no SPU section.
std::string with_bad_transfer_address(const std::string& image) {
    const uint32_t count = le32(image, 28);
    std::string out = image.substr(0, 36);
    size_t at = 36;
    bool patched = false;
    for (uint32_t s = 0; s < count && at + 16 <= image.size(); ++s) {
        const uint32_t id = le32(image, at), encoding = le32(image, at + 4);
        const uint64_t len = le64(image, at + 8);
        std::string payload = image.substr(at + 16, size_t(len));
        at += 16 + size_t(len);
        if (id == kSpuSection) {
            if (encoding == 1) {
                std::string raw(le32(payload, 0), '\0');
                uLongf raw_len = uLongf(raw.size());
                if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                               reinterpret_cast<const Bytef*>(payload.data() + 4), uLong(payload.size() - 4)) != Z_OK)
                    return {};
                payload = raw;
            }
            put32(payload, kTransferAddress, 0xFFFFFFFFu);
            patched = true;
            std::string head(16, '\0');
            put32(head, 0, id);
            put32(head, 8, uint32_t(payload.size()));
            out += head + payload;
            continue;
        }
        out += image.substr(at - 16 - size_t(len), 16 + size_t(len));
    }
    return patched ? out : std::string();
}

// A section's payload as stored raw (compressed ones inflated); empty on damage.
std::string raw_payload(const std::string& payload, uint32_t encoding) {
    if (encoding != 1) return payload;
    std::string raw(le32(payload, 0), '\0');
    uLongf raw_len = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len, reinterpret_cast<const Bytef*>(payload.data() + 4),
                   uLong(payload.size() - 4)) != Z_OK)
        return {};
    return raw;
}

std::string stored_section(uint32_t id, const std::string& payload) {
    std::string head(16, '\0');
    put32(head, 0, id);
    put32(head, 8, uint32_t(payload.size()));
    return head + payload;
}

constexpr uint32_t kCpuSection = 1, kMemctrlSection = 26;
constexpr uint32_t kUnsafePc = 0x80000080u;  // the exception vector: never a resume point

// The state image led by a memory-control section of its own (words
// 0xA5000000 + i, the usual cache control) and with its CPU's PC at the
// exception vector, so every section applies and the load is then refused.
std::string with_memctrl_and_unsafe_pc(const std::string& image) {
    const uint32_t count = le32(image, 28);
    std::string head = image.substr(0, 36);
    put32(head, 28, count + 1);
    std::string mc(72, '\0');
    for (uint32_t i = 0; i < 16; ++i) put32(mc, 4 * i, 0xA5000000u + i);
    put32(mc, 68, 0x0001E988u);
    std::string out = head + stored_section(kMemctrlSection, mc);
    size_t at = 36;
    bool patched = false;
    for (uint32_t s = 0; s < count && at + 16 <= image.size(); ++s) {
        const uint32_t id = le32(image, at), encoding = le32(image, at + 4);
        const uint64_t len = le64(image, at + 8);
        const std::string whole = image.substr(at, 16 + size_t(len));
        at += 16 + size_t(len);
        if (id != kCpuSection) {
            out += whole;
            continue;
        }
        std::string cpu = raw_payload(whole.substr(16), encoding);
        if (cpu.size() != 524) return {};
        put32(cpu, 32 * 4, kUnsafePc);
        out += stored_section(id, cpu);
        patched = true;
    }
    return patched ? out : std::string();
}

struct Title {
    InstallTree tree;
    fs::path dir, exe;
    Title() : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso", 1000000);  // lives until it is ended
        write_title_config(dir);
    }
    std::vector<std::string> env() const {
        return {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"};
    }
    // A headless run with the debug server, saved to slot 0 at frame 30.
    void start_and_save(kvtest::KestravoProcess& k, const fs::path& log) const {
        k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--debug-port",
                 std::to_string(k.port())},
                env(), tree.root, log);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
        ASSERT_TRUE(k.ask({{"id", 2}, {"cmd", "savestate"}, {"op", "save"}, {"slot", 0}}).value("ok", false))
            << read_text(log);
        // The file is in place once the save is reported.
        bool saved = false;
        for (int i = 0; i < 400 && !saved; ++i) {
            saved = k.ask({{"id", 4}, {"cmd", "savestate_status"}}).value("generation", 0u) >= 1;
            if (!saved) k.reach_frame(k.ask({{"cmd", "frame"}}).value("frame", 0u) + 1);
        }
        ASSERT_TRUE(saved) << read_text(log);
    }
    fs::path slot_file() const {
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string().find("_slot00.pst") != std::string::npos) return e.path();
        return {};
    }
};

TEST(BadSpuStateProcess, RefusedThroughTheDebugServerAndTheRunGoesOn) {
    Title t;
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    ASSERT_NO_FATAL_FAILURE(t.start_and_save(k, log));
    ASSERT_TRUE(k.reach_frame(40)) << read_text(log);
    const fs::path slot = t.slot_file();
    ASSERT_FALSE(slot.empty()) << read_text(log);
    const std::string bad = with_bad_transfer_address(read_text(slot));
    ASSERT_FALSE(bad.empty());
    write_text(slot, bad);
    ASSERT_TRUE(k.ask({{"id", 3}, {"cmd", "savestate"}, {"op", "load"}, {"slot", 0}}).value("ok", false))
        << read_text(log);
    // The load is refused; the guest keeps running on, and the program answers.
    ASSERT_TRUE(k.reach_frame(70)) << read_text(log);
    const std::string text = read_text(log);
    EXPECT_NE(text.find("savestate: section 9 (spu): refused by the device"), std::string::npos) << text;

    EXPECT_EQ(kill(k.pid(), 0), 0) << "the program ended\n" << text;

    // The same image given to a new run with --load-state: refused with its
    // line, and the run ends by itself rather than with a signal.
    const fs::path file = t.tree.root / "bad.pst";
    write_text(file, bad);
    const RunResult r =
        run_program(t.exe, {"--headless", "--bios", (t.dir / "bios.rom").string(), "--load-state", file.string()},
                    {{"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, t.tree.root);
    EXPECT_NE((r.out + r.err).find("savestate: section 9 (spu): refused by the device"), std::string::npos)
        << r.out << r.err;
    EXPECT_LT(r.exit_code, 128) << r.out << r.err;
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
}

}  // namespace

namespace {

// The memory-control words as the guest reads them (0x1F801000..0x1F80103F).
std::vector<std::string> memctrl_words(const kvtest::KestravoProcess& k) {
    const nlohmann::json j = k.ask({{"id", 9}, {"cmd", "mem_words"}, {"addr", "0x1F801000"}, {"count", 16}});
    return j.value("words", std::vector<std::string>{});
}

TEST(BadSpuStateProcess, ARefusedStateLeavesTheSectionsNoSaveCarriesAsTheyWere) {
    Title t;
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    ASSERT_NO_FATAL_FAILURE(t.start_and_save(k, log));
    auto finished = [&](uint32_t generation) {
        nlohmann::json st;
        for (int i = 0; i < 3000; ++i)
            if ((st = k.ask({{"id", 4}, {"cmd", "savestate_status"}})).value("generation", 0u) >= generation) break;
        return st;
    };
    ASSERT_EQ(finished(1).value("last_ok", 0), 1) << read_text(log);
    const fs::path slot = t.slot_file();
    ASSERT_FALSE(slot.empty()) << read_text(log);
    const std::string bad = with_memctrl_and_unsafe_pc(read_text(slot));
    ASSERT_FALSE(bad.empty());
    write_text(slot, bad);

    const std::vector<std::string> before = memctrl_words(k);
    ASSERT_EQ(before.size(), 16u);
    ASSERT_TRUE(k.ask({{"id", 3}, {"cmd", "savestate"}, {"op", "load"}, {"slot", 0}}).value("ok", false))
        << read_text(log);
    const nlohmann::json st = finished(2);
    EXPECT_EQ(st.value("last_ok", 1), 0) << st.dump();
    const std::string text = read_text(log);
    EXPECT_NE(text.find("restored resume pc 0x80000080 is not safe"), std::string::npos) << text;
    EXPECT_EQ(memctrl_words(k), before) << "the refused state's memory control stayed";
    const uint64_t now = k.ask({{"cmd", "frame"}}).value("frame", uint64_t(0));
    EXPECT_TRUE(k.reach_frame(now + 10)) << "the guest runs on\n" << read_text(log);
}

}  // namespace
