// The request line and its one reply through the running program: `kestravo
// --headless --debug-port N` on the demo disc, sent raw lines a tool or a
// careless client would send. Each gets exactly one line back, and the
// server answers the next client afterwards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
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
