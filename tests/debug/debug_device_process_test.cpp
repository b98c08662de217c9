// The device command families through the running program: `kestravo
// --headless --debug-port N` on the demo disc, asked over the socket once
// the disc's program has saved to and read back its card.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "debug_client.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One kestravo process with its debug server, in a folder of its own.
struct Kestravo {
    fs::path dir;
    int port = 0;
    pid_t pid = 0;

    explicit Kestravo(const std::string& name, const std::vector<std::string>& extra = {}) {
        dir = fs::current_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        port = dbgtest::free_port();
        const std::string bin = KV_KESTRAVO_BIN, build = KV_BINARY_DIR;
        std::vector<std::string> args = {bin,
                                         "--headless",
                                         "--bios",
                                         build + "/fixtures/bootrom.rom",
                                         "--disc",
                                         build + "/demo_disc/kestravo_demo.cue",
                                         "--memcard-dir",
                                         (dir / "cards").string(),
                                         "--debug-port",
                                         std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::fflush(stdout);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            alarm(120);
            if (chdir(dir.c_str()) != 0) _exit(3);
            const std::string log = (dir / "run.log").string();
            if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(3);
            const std::string home = "HOME=" + (dir / "home").string();
            char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                           const_cast<char*>("PSX_DEBUG_SERVER=1"), nullptr};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execve(bin.c_str(), argv.data(), env);
            _exit(127);
        }
    }
    ~Kestravo() {
        if (pid > 0) {
            dbgtest::request(port, "{\"cmd\":\"quit\"}\n", 3000);
            for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        fs::remove_all(dir);
    }
    json ask(const json& req) const {
        const std::string r = dbgtest::request(port, req.dump() + "\n");
        json j = json::parse(r, nullptr, false);
        EXPECT_TRUE(j.is_object()) << req.dump() << " -> " << r;
        return j;
    }
    // Waits (bounded by guest progress, not a clock of its own) until the
    // guest has run `frame` frames; false when the server never answers.
    bool run_to(uint64_t frame) const {
        for (int i = 0; i < 3000; ++i) {
            const json j = json::parse(dbgtest::request(port, "{\"cmd\":\"frame\"}\n", 2000), nullptr, false);
            if (j.is_object() && j.value("frame", uint64_t(0)) >= frame) return true;
            usleep(20000);
        }
        return false;
    }
};

bool built() {
    return fs::exists(std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue") &&
           fs::exists(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
}

struct Case {
    const char* name;
    json request;
    std::function<void(const json&)> check;
};

void run_cases(const Kestravo& k, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json reply = k.ask(c.request);
        EXPECT_EQ(reply.value("id", -1), c.request.value("id", 0)) << reply.dump();
        c.check(reply);
    }
}

// The demo's program writes its record to card 1 sector 0x3C2 and reads it
// back by frame 40.
TEST(DebugDeviceProcess, SioPadAndCardCommandsAfterTheDemosCardSave) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("sio_cards");
    ASSERT_TRUE(k.run_to(60)) << "the server answers and the guest runs";
    const std::vector<Case> cases = {
        {"port state and card counters",
         {{"id", 1}, {"cmd", "sio_state"}},
         [](const json& j) {
             EXPECT_EQ(j["ok"], true);
             EXPECT_GE(j["mc_reads"].get<int>(), 2) << "the save's read-back";
             EXPECT_EQ(j["mc_read_done"], j["mc_reads"]);
             EXPECT_GT(j["tx_writes"].get<int>(), 0);
             EXPECT_EQ(j["sio_stat"].get<std::string>().size(), 6u);
         }},
        {"both cards present, card 1 flushed",
         {{"id", 2}, {"cmd", "mc_status"}},
         [&](const json& j) {
             EXPECT_EQ(j["slot0"]["present"], true);
             EXPECT_EQ(j["slot0"]["magic"], "MC");
             EXPECT_EQ(j["slot0"]["magic_hex"], "4D43");
             EXPECT_EQ(j["slot0"]["flush_result"], 0);
             EXPECT_EQ(j["slot0"]["path"], (k.dir / "cards" / "card1.mcd").string());
         }},
        {"the record the demo saved",
         {{"id", 3}, {"cmd", "card_buffer_dump"}, {"offset", 0x3C2 * 128}, {"len", 9}},
         [](const json& j) {
             EXPECT_EQ(j["len"], 9);
             EXPECT_EQ(j["hex"], "4b5644454d4f303101") << "KVDEMO01, run 1";
         }},
        {"a dump past the end returns what exists",
         {{"id", 4}, {"cmd", "card_buffer_dump"}, {"offset", 131000}, {"len", 256}},
         [](const json& j) {
             EXPECT_EQ(j["len"], 72);
             EXPECT_EQ(j["hex"].get<std::string>().size(), 144u);
         }},
        {"offset at the end reads nothing",
         {{"id", 5}, {"cmd", "card_buffer_dump"}, {"offset", 131072}},
         [](const json& j) { EXPECT_EQ(j["error"], "slot empty or read failed"); }},
        {"offset past the end", {{"id", 6}, {"cmd", "card_buffer_dump"}, {"offset", 131073}}, [](const json& j) {
             EXPECT_EQ(j["error"], "bad offset");
         }},
        {"bad slot", {{"id", 7}, {"cmd", "card_buffer_dump"}, {"slot", 2}}, [](const json& j) {
             EXPECT_EQ(j["error"], "bad slot");
         }},
        {"bad len", {{"id", 8}, {"cmd", "card_buffer_dump"}, {"len", 0}}, [](const json& j) {
             EXPECT_EQ(j["error"], "bad len");
         }},
        {"the read of the saved sector among the transactions",
         {{"id", 9}, {"cmd", "card_txn_dump"}, {"count", 65536}, {"slot", 0}},
         [](const json& j) {
             bool read_back = false;
             for (const json& t : j["entries"])
                 if (t["cmd"] == "0x52" && t["sector"] == "0x03C2" && t["end_reason"] == "success") read_back = true;
             EXPECT_TRUE(read_back) << j.dump().substr(0, 400);
             EXPECT_EQ(j["emitted"].get<size_t>(), j["entries"].size());
         }},
        {"the byte trace's newest bytes",
         {{"id", 10}, {"cmd", "sio_trace"}, {"count", 0}},
         [](const json& j) {
             EXPECT_EQ(j["count"], 1) << "count 0 asks for one";
             ASSERT_EQ(j["entries"].size(), 1u);
             EXPECT_EQ(j["entries"][0]["seq"].get<uint32_t>() + 1, j["total"].get<uint32_t>());
         }},
        {"a window past the newest byte ends there",
         {{"id", 11}, {"cmd", "sio_trace_window"}, {"seq", 2}, {"before", 5}, {"after", -1}},
         [](const json& j) {
             ASSERT_EQ(j["emitted"], 3) << "0..2: before reaches the anchor, after -1 stops at it";
             EXPECT_EQ(j["entries"][2]["seq"], 2);
         }},
        {"a window without its anchor", {{"id", 12}, {"cmd", "sio_irq_window"}}, [](const json& j) {
             EXPECT_EQ(j["error"], "missing byte_seq");
         }},
        {"card reads in the read summary",
         {{"id", 13}, {"cmd", "card_read_summary"}},
         [](const json& j) {
             bool saved = false;
             for (const json& e : j["entries"])
                 if (e["sector"] == 962 && e["data_peek"].get<std::string>().rfind("4B5644454D4F3031", 0) == 0)
                     saved = true;
             EXPECT_TRUE(saved) << j.dump();
         }},
        {"the guest's copies of card bytes",
         {{"id", 14}, {"cmd", "card_data_writes"}, {"count", 5000}},
         [](const json& j) {
             EXPECT_GT(j["avail"].get<int>(), 0);
             EXPECT_EQ(j["count"].get<size_t>(), j["entries"].size());
         }},
        {"pacing model", {{"id", 15}, {"cmd", "pace_state"}}, [](const json& j) {
             EXPECT_EQ(j["sio_model"], "cycle_paced");
             EXPECT_EQ(j["sio_quantum_cycles"], 64);
         }},
        {"rings nothing records into answer empty",
         {{"id", 16}, {"cmd", "card_trace_dump"}, {"addr_lo", "0x100"}},
         [](const json& j) {
             EXPECT_EQ(j["filtered"], 1);
             EXPECT_TRUE(j["entries"].empty());
         }},
        {"burst statistics are the zero form", {{"id", 17}, {"cmd", "sio_burst_stats"}}, [](const json& j) {
             EXPECT_EQ(j["last_break_reason"], "n/a");
             EXPECT_EQ(j["calls"], 0);
         }},
    };
    run_cases(k, cases);
    // A reset empties the summary.
    EXPECT_EQ(k.ask({{"id", 20}, {"cmd", "card_read_summary_reset"}})["ok"], true);
    EXPECT_EQ(k.ask({{"id", 21}, {"cmd", "card_read_summary"}})["count"], 0);
}

}  // namespace
