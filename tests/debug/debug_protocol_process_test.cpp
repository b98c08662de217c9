// The request line and its one reply through the running program: `kestravo
// --headless --debug-port N` on the demo disc, sent raw lines a tool or a
// careless client would send. Each gets exactly one line back, and the
// server answers the next client afterwards, and while slow clients wait.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo_debug_run.h"

using nlohmann::json;

namespace {

// `{"id":ID,"cmd":"frame","pad":"xxx..."}` padded to exactly `size` bytes.
std::string padded_frame(int id, size_t size) {
    std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"frame\",\"pad\":\"";
    line.append(size - line.size() - 2, 'x');
    return line + "\"}";
}

TEST(DebugProtocolProcess, EveryLineGetsExactlyOneReply) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("protocol");
    ASSERT_TRUE(k.run_to(5)) << "the server answers and the guest runs";
    struct Row {
        const char* name;
        std::string line;  // sent as is
        int id;
        const char* error;  // null: an ok reply
    };
    const std::vector<Row> rows = {
        {"a command", "{\"id\":1,\"cmd\":\"frame\"}\n", 1, nullptr},
        {"carriage return before the line feed", "{\"id\":2,\"cmd\":\"frame\"}\r\n", 2, nullptr},
        {"a bare word", "frame\n", 0, nullptr},
        {"unknown command", "{\"id\":3,\"cmd\":\"no_such_command\"}\n", 3, "unknown command"},
        {"case matters", "{\"id\":4,\"cmd\":\"Frame\"}\n", 4, "unknown command"},
        {"missing cmd", "{\"id\":5}\n", 5, "missing cmd"},
        {"malformed", "{\"id\":6,\"cmd\":\n", 0, "malformed request (one JSON object per line)"},
        {"a command that has nothing to do still answers", "{\"id\":7,\"cmd\":\"synth_recurse\"}\n", 7, nullptr},
        {"the runtime menu's state", "{\"id\":11,\"cmd\":\"runtime_menu\",\"op\":\"status\"}\n", 11, nullptr},
        {"the menu host's state", "{\"id\":12,\"cmd\":\"menu_host\"}\n", 12, nullptr},
        {"exactly the longest line", padded_frame(8, 8191) + "\n", 8, nullptr},
        {"one byte over", padded_frame(9, 8192) + "\n", 9, "request line too long"},
        {"far over, id read from the cut line", padded_frame(10, 100000) + "\n", 10, "request line too long"},
        {"over with no line feed at all", std::string(20000, 'y'), 0, "request line too long"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string reply = dbgtest::request(k.proc.port(), row.line);
        ASSERT_FALSE(reply.empty()) << "no reply, or the connection was reset";
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line: " << reply.substr(0, 300);
        const json j = json::parse(reply, nullptr, false);
        ASSERT_TRUE(j.is_object()) << reply.substr(0, 300);
        EXPECT_EQ(j.value("id", -1), row.id);
        EXPECT_EQ(j.value("ok", !row.error), !row.error) << reply.substr(0, 300);
        if (row.error) { EXPECT_EQ(j.value("error", ""), row.error); }
        EXPECT_EQ(k.ask({{"id", 99}, {"cmd", "frame"}}).value("ok", false), true) << "the server serves the next";
    }
}

// True while the server keeps the connection open and has sent nothing.
bool still_open(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// Slow clients hold only their own connections: while a silent client and
// one sending a byte a second are connected, other clients are answered,
// and each slow one is still connected afterwards, its line served when it
// is whole.
TEST(DebugProtocolProcess, SlowClientsHoldOnlyTheirOwnConnections) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("slow_clients");
    ASSERT_TRUE(k.run_to(3)) << "the server answers and the guest runs";
    struct Slow {
        const char* name;
        std::string line;  // sent a byte a second, the rest at once when told; empty: never sends
        int id;  // of the one reply once the line is whole
    };
    const std::vector<Slow> slow = {
        {"silent", "", 0},
        {"a byte a second", "{\"id\":21,\"cmd\":\"frame\"}\n", 21},
    };
    std::vector<int> fds;
    for (const Slow& c : slow) {
        fds.push_back(dbgtest::connect_to(k.proc.port()));
        ASSERT_GE(fds.back(), 0) << c.name;
    }
    std::atomic<bool> hurry{false};
    std::vector<std::thread> senders;
    for (size_t i = 0; i < slow.size(); ++i) {
        if (slow[i].line.empty()) continue;
        senders.emplace_back([&, i] {
            const std::string& line = slow[i].line;
            size_t at = 0;
            while (at < line.size() && !hurry) {
                send(fds[i], line.data() + at++, 1, MSG_NOSIGNAL);
                for (int t = 0; t < 20 && !hurry; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            send(fds[i], line.data() + at, line.size() - at, MSG_NOSIGNAL);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // both slow clients are under way
    struct Normal {
        const char* line;
        const char* has;  // in the one reply line
    };
    const Normal normal[] = {
        {"{\"id\":30,\"cmd\":\"frame\"}\n", "{\"id\":30,\"ok\":true,\"frame\":"},
        {"{\"id\":31,\"cmd\":\"ping\"}\n", "{\"id\":31,\"ok\":true,\"pong\":true"},
        {"{\"id\":32,\"cmd\":\"frame\"}\n", "{\"id\":32,\"ok\":true,\"frame\":"},
    };
    for (const Normal& n : normal) {
        SCOPED_TRACE(n.line);
        const std::string reply = dbgtest::request(k.proc.port(), n.line);
        EXPECT_NE(reply.find(n.has), std::string::npos) << reply.substr(0, 300);
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line";
    }
    for (size_t i = 0; i < slow.size(); ++i)
        EXPECT_TRUE(still_open(fds[i])) << slow[i].name << ": still connected, nothing sent to it";
    hurry = true;
    for (std::thread& t : senders) t.join();
    for (size_t i = 0; i < slow.size(); ++i) {
        SCOPED_TRACE(slow[i].name);
        if (slow[i].line.empty()) {
            shutdown(fds[i], SHUT_WR);  // leaves without a line: no reply
            EXPECT_EQ(dbgtest::read_all(fds[i], 10000), "");
        } else {
            const std::string reply = dbgtest::read_all(fds[i], 10000);
            EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line: " << reply.substr(0, 300);
            const json j = json::parse(reply, nullptr, false);
            EXPECT_EQ(j.value("id", -1), slow[i].id) << reply.substr(0, 300);
            EXPECT_EQ(j.value("ok", false), true) << reply.substr(0, 300);
        }
        close(fds[i]);
    }
}

// The demo runs the project's boot ROM interpreted: the interpreter's back
// end describes the loaded ROM, so its sums match.
TEST(DebugProtocolProcess, BiosInfoDescribesTheLoadedRom) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const std::string rom = kvtest::file_bytes(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= rom.size(); i += 4)
        sum += uint32_t(uint8_t(rom[i])) | uint32_t(uint8_t(rom[i + 1])) << 8 | uint32_t(uint8_t(rom[i + 2])) << 16 |
               uint32_t(uint8_t(rom[i + 3])) << 24;
    char want[16];
    std::snprintf(want, sizeof want, "%08X", sum);
    kvtest::Kestravo k("bios_info");
    ASSERT_TRUE(k.run_to(2));
    const std::string reply = dbgtest::request(k.proc.port(), "{\"id\":4,\"cmd\":\"bios_info\"}\n");
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
    const json j = json::parse(reply, nullptr, false);
    ASSERT_TRUE(j.is_object()) << reply;
    EXPECT_EQ(j.value("id", -1), 4);
    for (const char* key :
         {"image_id", "sha256", "crc32", "size", "bundled", "kbless_ram_lo", "kbless_ram_hi", "kbless_rom_off",
          "shell_entry_phys", "deliver_event_ret", "image_wordsum", "loaded_wordsum", "match"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j.value("loaded_wordsum", ""), want);
    EXPECT_EQ(j.value("size", 0u), 512u * 1024u);
    EXPECT_EQ(j.value("image_wordsum", ""), want);
    EXPECT_EQ(j.value("image_id", ""), "INTERPRETED");
    EXPECT_EQ(j.value("bundled", -1), 0);
    EXPECT_EQ(j.value("match", -1), 1);
    EXPECT_EQ(j.value("crc32", "").size(), 8u);
}

}  // namespace
