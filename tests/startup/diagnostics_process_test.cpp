// The diagnostics a debug client reads from the running program: a headless
// kestravo boots a fixture disc whose program calls kv_traced(frame) once a
// vertical blank; a client on 127.0.0.1 arms the function trace on it and
// reads the dispatch rings and the interpreter's statistics.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "kestravo_process.h"
#include "psx_le.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace startup_test;

namespace {

// A disc_calls program with its frame count set, and kv_traced's address
// read from its "KVCL" words.
std::vector<uint8_t> calls_program(uint32_t frames, uint32_t* traced, const std::string& name = "disc_calls.exe") {
    // A missing fixture leaves `exe` empty, the loop below then never runs, and the test fails
    // through the same message as a program without the mark.
    std::ifstream in(fs::path(KV_BINARY_DIR) / "fixtures" / name, std::ios::binary);
    std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t kMark[4] = {'K', 'V', 'C', 'L'};
    // The search starts behind the 0x800-byte header of a PS-X EXE and goes word by word. The
    // bound keeps the mark and the two words after it inside the file: the first of them is the
    // function's address, the second takes the frame count.
    for (size_t i = 0x800; i + 12 <= exe.size(); i += 4) {
        if (std::memcmp(&exe[i], kMark, 4) != 0) continue;
        *traced = psx_le32(&exe[i + 4]);
        psx_put_le32(&exe[i + 8], frames);
        return exe;
    }
    // ADD_FAILURE marks the test as failed but does not return, so `*traced` keeps the caller's
    // value, 0 in DiagnosticsRunning.
    ADD_FAILURE() << "disc_calls.exe has no KVCL word";
    return exe;
}

// Eight upper-case digits with 0x in front, 0x80010ABC for example. The tests compare replies and
// log lines with this text as strings, so the program's own format has to be the same.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// One kestravo on the fixture disc with its debug server, working in the
// case folder (the server's output folder).
struct DiagnosticsRunning {
    // The order of the members matters: `dir` is made from `tree`, and `proc`, declared last, is
    // destroyed first, while the folders it works in still exist.
    InstallTree tree;
    fs::path dir;
    uint32_t traced = 0;
    kvtest::KestravoProcess proc;
    // `env_extra` gets kv_traced's address.
    // With `title`, a game.toml beside the program turns save states on.
    // `program`: the fixture's variant (disc_calls_pointer.exe calls through a pointer).
    explicit DiagnosticsRunning(const std::function<std::vector<std::string>(uint32_t)>& env_extra = {},
                                bool title = false, const std::string& program = "disc_calls.exe")
        : dir(tree.root / "work") {
        const fs::path exe = tree.install(tree.shared / "install");
        fs::create_directories(dir);
        // The title configuration goes into the install folder beside the program, while the BIOS,
        // the disc, the cards and the log go into `dir`.
        if (title)
            write_text(tree.shared / "install" / "game.toml",
                       "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                       "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                       "discs = [\"disc.iso\"]\n[recompiler]\nseeds = \"seeds.txt\"\n");
        write_bios(dir, "bios.rom");
        // This has to come before the environment is built, because it fills in `traced`, which
        // env_extra is given.
        write_program_disc(dir, "disc.iso", calls_program(0, &traced, program));
        std::vector<std::string> env = {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"};
        // An empty function, which the default and a plain {} both give, adds nothing. Calling it
        // without this check would throw.
        if (env_extra)
            for (const std::string& e : env_extra(traced)) env.push_back(e);
        proc.start(
            {exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--disc", (dir / "disc.iso").string(),
             "--memcard-dir", dir.string(), "--debug-port", std::to_string(proc.port())},
            env, dir, dir / "run.log");
    }
    // The heartbeat test ends the process itself and this runs again after it, so quit_and_reap
    // has to stand being called twice on one process.
    ~DiagnosticsRunning() { proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}"); }
    json ask(const std::string& req) const { return proc.ask(req); }
    // Without this overload a string literal would fit std::string and json equally well, and the
    // call would be ambiguous.
    json ask(const char* req) const { return proc.ask(std::string(req)); }
    json ask(const json& req) const { return proc.ask(req); }
    bool reach(uint64_t frame) const { return proc.reach_frame(frame, 1500, "{\"id\":1,\"cmd\":\"frame\"}"); }
    uint64_t frame() const { return ask(R"({"id":1,"cmd":"frame"})").value("frame", uint64_t(0)); }
};

TEST(DiagnosticsProcess, FunctionTraceLogsEveryCallWithItsArgument) {
    DiagnosticsRunning k;
    // Zero would mean that the KVCL mark was not found. A proper address lies in the cached
    // segment, which starts at 0x80000000.
    ASSERT_GT(k.traced, 0x80000000u);
    ASSERT_TRUE(k.reach(10)) << read_text(k.dir / "run.log");

    json j = k.ask(json{{"id", 2}, {"cmd", "fntrace_arm"}, {"target", hex(k.traced)}});
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    EXPECT_EQ(j["armed"], 1);
    // The frame is read after arming, so the 30 frames waited for all pass with the trace on. The
    // test then asks for just 20 records, which leaves room for a guest that starts counting late.
    const uint64_t from = k.frame();
    ASSERT_TRUE(k.reach(from + 30));
    // Logging stops before the dump, so the set of records no longer grows while it is read.
    j = k.ask(json{{"id", 3}, {"cmd", "fntrace_arm"}, {"target", "0"}});  // stop logging
    ASSERT_TRUE(j.value("ok", false)) << j.dump();

    j = k.ask(json{{"id", 4}, {"cmd", "fntrace_dump"}, {"seq_lo", "0"}, {"count", 1000}});
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    const json& e = j["entries"];
    ASSERT_GE(e.size(), 20u) << j.dump();  // the guest counts from its first wait
    EXPECT_EQ(j["emitted"].get<size_t>(), e.size());
    // One record per call, in order: a0 is the guest's frame number, one up
    // from the record before.
    for (size_t i = 0; i < e.size(); ++i) {
        // The sequence numbers start at 0 because nothing was logged before the arming. A lost
        // call would show as a jump in a0, a doubled one as the same a0 twice: after 0x1A the next
        // record must have 0x1B.
        EXPECT_EQ(e[i]["target"], hex(k.traced)) << i;
        EXPECT_EQ(e[i]["seq"].get<uint64_t>(), i);
        if (i) {
            const uint32_t a = std::stoul(e[i - 1]["a0"].get<std::string>(), nullptr, 16);
            const uint32_t b = std::stoul(e[i]["a0"].get<std::string>(), nullptr, 16);
            EXPECT_EQ(b, a + 1) << i;
        }
    }
}

// `request` has no id; the loop that runs the cases adds one. An ASSERT inside `check` returns
// from that lambda alone, so the cases after a failed one still run.
struct DiagnosticsCase {
    const char* name;
    json request;
    std::function<void(const json&)> check;
};

TEST(DiagnosticsProcess, DispatchRingsAndInterpreterStatistics) {
    // The filter is given without 0x and covers the program's load address; the fn_stats case
    // below expects the same two bounds back with the prefix.
    DiagnosticsRunning k([](uint32_t) { return std::vector<std::string>{"PSX_FN_FILTER=80010000-80020000"}; });
    ASSERT_TRUE(k.reach(20)) << read_text(k.dir / "run.log");
    // A folder in the output folder whose name leaves a path cut at 255
    // characters room for a file of its own.
    const std::string long_folder(100, 'f');
    // The requested name is 100 + 1 + 160 + 5 = 266 characters long before the output folder is
    // even added. If it were cut at 255 characters, the file would land inside this folder under a
    // shortened name, so the folder must exist for the check after the loop to see it.
    fs::create_directories(k.dir / long_folder);
    // The cases run in this order on one process and share its state: fntrace_armed finds no
    // target because the case before it cleared the list.
    const DiagnosticsCase cases[] = {
        {"disp_ring: the newest dispatches, oldest first",
         {{"cmd", "disp_ring"}, {"count", 8}},
         [](const json& j) {
             // Sequence numbers start at 0, so with 1000 dispatches the newest is 999 and a count
             // of 8 returns 992 to 999. While fewer than 8 have happened, all of them come back.
             const uint64_t total = j["total"].get<uint64_t>();
             ASSERT_GT(total, 0u) << "the boot ROM dispatched the disc's program";
             ASSERT_EQ(j["entries"].size(), std::min<uint64_t>(total, 8));
             EXPECT_EQ(j["entries"].back()["seq"].get<uint64_t>(), total - 1);
         }},
        {"dispatch_tail reads the live ring",
         {{"cmd", "dispatch_tail"}, {"count", 4}},
         [](const json& j) {
             const uint64_t total = j["total"].get<uint64_t>();
             ASSERT_GT(total, 0u);
             EXPECT_EQ(j["count"].get<uint64_t>(), std::min<uint64_t>(total, 4));
             EXPECT_EQ(j["addrs"].size(), j["count"].get<size_t>());
         }},
        {"sp_ring: a count above the capacity is clamped",
         {{"cmd", "sp_ring"}, {"count", 5000}},
         [](const json& j) { EXPECT_LE(j["entries"].size(), 512u); }},
        {"fntrace_arm FFFFFFFF logs everything and counts no target",
         {{"cmd", "fntrace_arm"}, {"target", "FFFFFFFF"}},
         [](const json& j) { EXPECT_EQ(j["armed"], 0); }},
        {"fntrace_armed after clearing",
         {{"cmd", "fntrace_arm_clear"}},
         [](const json& j) { EXPECT_TRUE(j.value("ok", false)); }},
        {"fntrace_arm without a target",
         {{"cmd", "fntrace_arm"}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing target"); }},
        {"fntrace_armed lists the targets",
         {{"cmd", "fntrace_armed"}},
         [](const json& j) {
             EXPECT_EQ(j["count"], 0);
             EXPECT_TRUE(j["targets"].empty());
         }},
        {"dirty_ram_stats after interpreted code ran",
         {{"cmd", "dirty_ram_stats"}},
         [](const json& j) {
             // The request gives no range, so the list has a row for each matching address and the
             // emitted and matching counts agree.
             EXPECT_GT(j["blocks_run"].get<uint64_t>(), 0u) << j.dump();
             EXPECT_GT(j["insns_run"].get<uint64_t>(), 0u);
             EXPECT_EQ(j["per_pc_emitted"], j["per_pc_matching"]);
             EXPECT_FALSE(j["dirty_bitmap_words"].empty());
             EXPECT_EQ(j["text_modified_bitmap_words"].size(), 64u);
         }},
        {"dirty_ram_stats: the range is masked to physical addresses",
         {{"cmd", "dirty_ram_stats"}, {"lo", "0x80000000"}, {"hi", "0x80000001"}},
         [](const json& j) {
             // Masking turns the range into 0 to 1, where physical address 0 is the one possible
             // instruction address. The count of 0 then says that no interpreted code ran there.
             for (const json& row : j["per_pc"]) EXPECT_EQ(row["pc"], "0x00000000") << row.dump();
             EXPECT_EQ(j["per_pc_matching"], 0);
         }},
        {"dirty_ram_stats: skip past every match",
         {{"cmd", "dirty_ram_stats"}, {"skip", 1000000}},
         [](const json& j) {
             // The skipped count stops at the number of matches instead of repeating the million
             // asked for.
             EXPECT_EQ(j["per_pc_skipped"], j["per_pc_matching"]);
             EXPECT_TRUE(j["per_pc"].empty());
         }},
        {"fn_stats: PSX_FN_FILTER set the filter",
         {{"cmd", "fn_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["filter_lo"], "0x80010000");
             EXPECT_EQ(j["filter_hi"], "0x80020000");
             EXPECT_EQ(j["active"], 1);
             EXPECT_EQ(j["entry_capacity"], 262144);
         }},
        {"dirty_block_log: no record",
         {{"cmd", "dirty_block_log"}},
         [](const json& j) {
             EXPECT_EQ(j["total"], 0);
             EXPECT_EQ(j["emitted"], 0);
         }},
        {"dirty_block_dump_file stays in the output folder",
         {{"cmd", "dirty_block_dump_file"}, {"path", "../x.json"}},
         [](const json& j) { EXPECT_EQ(j["error"], "open failed"); }},
        {"event_ring_dump refuses a path longer than the output folder takes, whole",
         {{"cmd", "event_ring_dump"}, {"path", long_folder + "/" + std::string(160, 'e') + ".json"}},
         [](const json& j) { EXPECT_EQ(j["error"], "path too long"); }},
    };
    // Counted up before use, so the first request has id 11. Each reply must echo its id, which
    // ties it to the request just sent.
    int id = 10;
    for (const DiagnosticsCase& c : cases) {
        json req = c.request;
        req["id"] = ++id;
        const json j = k.ask(req);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(j.is_object()) << j.dump();
        EXPECT_EQ(j["id"], id);
        c.check(j);
    }
    // The output folder is `work` below the tree's root, so "../x.json" would have landed here.
    EXPECT_FALSE(fs::exists(k.tree.root / "x.json"));
    EXPECT_TRUE(fs::is_empty(k.dir / long_folder)) << "a cut name was written";
    // Without a path the dump goes to dirty_block_log.json in the output folder. No block was
    // logged, so the file holds an empty array.
    const json d = k.ask(json{{"id", 50}, {"cmd", "dirty_block_dump_file"}});
    EXPECT_TRUE(d.value("ok", false)) << d.dump();
    EXPECT_EQ(read_text(k.dir / "dirty_block_log.json"), "[]\n");
}

// Base 16 takes the text with or without its 0x, and a value that is no number throws.
uint32_t hex_value(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

// The watches a client or the environment arms on kv_traced, each seen in
// its reply after the guest ran on.
TEST(DiagnosticsProcess, ExecutionWatchesCatchTheTracedFunction) {
    // These two watches are armed from the environment at start-up, before a client can connect.
    // They need the function's address, which is known once the disc's program has been read,
    // hence the parameter.
    DiagnosticsRunning k([](uint32_t traced) {
        return std::vector<std::string>{"PSX_CYC_WATCH=" + hex(traced), "PSX_CYC_WATCH_N=3",
                                        "PSX_PC_PROBE=" + hex(traced)};
    });
    ASSERT_TRUE(k.reach(10)) << read_text(k.dir / "run.log");
    const std::string log = read_text(k.dir / "run.log");
    EXPECT_NE(log.find("psxmorvek: pc_probe armed (1 pcs)"), std::string::npos) << log;
    EXPECT_NE(log.find("psxmorvek: cyc_watch armed from boot pc=" + hex(k.traced) + " end=0x00000000 n=3"),
              std::string::npos)
        << log;
    const std::string traced = hex(k.traced);
    // Drops the segment bits, so 0x80010ABC becomes 0x00010ABC. The cycle watch, the probe and the
    // instruction freeze report this physical form, while the break range reports the address with
    // its segment.
    const std::string phys = hex(k.traced & 0x1FFFFFFFu);
    // Armed in this order, with the refused range first so that it can't disturb the one that
    // counts. The accepted range spans four bytes, a single MIPS instruction at the function's
    // entry.
    const DiagnosticsCase arm[] = {
        {"dirty_break_range: lo must be below hi",
         {{"cmd", "dirty_break_range"}, {"lo", traced}, {"hi", traced}},
         [](const json& j) { EXPECT_EQ(j["error"], "invalid range"); }},
        {"dirty_break_range over the function",
         {{"cmd", "dirty_break_range"}, {"lo", traced}, {"hi", hex(k.traced + 4)}},
         [](const json& j) { EXPECT_EQ(j["active"], true); }},
        {"insn_freeze at the third call",
         {{"cmd", "insn_freeze"}, {"addr", traced}, {"nth", 3}},
         [&](const json& j) { EXPECT_EQ(j["freeze_addr"], phys); }},
        {"callret_watch: lo without hi keeps the window",
         {{"cmd", "callret_watch"}, {"lo", "0x1000"}},
         [](const json& j) { EXPECT_EQ(j["error"], "lo without hi"); }},
    };
    const DiagnosticsCase after[] = {
        {"cyc_watch_dump: three hits, then disarmed",
         {{"cmd", "cyc_watch_dump"}},
         [&](const json& j) {
             // PSX_CYC_WATCH_N=3 was used up by the first three calls, so the watch is off by now
             // although the function goes on being called. The probe in the next case has no such
             // limit and must have counted more than three.
             EXPECT_EQ(j["armed"], 0);
             ASSERT_EQ(j["hits"], 3) << j.dump();
             ASSERT_EQ(j["entries"].size(), 3u);
             EXPECT_EQ(j["entries"][0]["pc"], phys);
             EXPECT_LT(j["entries"][0]["cycles"].get<uint64_t>(), j["entries"][1]["cycles"].get<uint64_t>());
         }},
        {"pc_probe_dump counts the calls",
         {{"cmd", "pc_probe_dump"}},
         [&](const json& j) {
             EXPECT_EQ(j["armed"], 1);
             ASSERT_EQ(j["slots"].size(), 1u);
             EXPECT_EQ(j["slots"][0]["pc"], phys);
             EXPECT_GT(j["slots"][0]["count"].get<uint64_t>(), 3u);
             EXPECT_EQ(j["sample_max"], 48);
         }},
        {"dirty_break_state: one hit latched its registers",
         {{"cmd", "dirty_break_state"}},
         [&](const json& j) {
             // The break fires once and switches itself off, keeping the registers of that call.
             // It does not pause the guest, which is why the other watches can go on counting.
             EXPECT_EQ(j["active"], false) << "one shot";
             EXPECT_EQ(j["hits"], 1);
             EXPECT_EQ(j["target"], traced);
             EXPECT_GT(hex_value(j["a0"]), 0u) << "the guest's frame number";
             EXPECT_EQ(j["paused"], false);
         }},
        {"insn_freeze_status: frozen at the third",
         {{"cmd", "insn_freeze_status"}},
         [](const json& j) {
             // At least three rather than exactly three, because the guest runs on between the
             // arming and this request.
             EXPECT_GE(j["count"].get<uint32_t>(), 3u);
             EXPECT_EQ(j["frozen"], 1);
         }},
        {"freeze_check: the window is clamped",
         {{"cmd", "freeze_check"}, {"window", 100000}},
         [](const json& j) {
             EXPECT_EQ(j["window"], 65536);
             EXPECT_GT(j["frame_count"].get<uint64_t>(), 10u);
             EXPECT_TRUE(j["hist"].is_array());
         }},
    };
    int id = 10;
    // `id` is captured by reference, so the numbers go on from the arming requests to the reading
    // ones and no id is used twice.
    auto run = [&](const DiagnosticsCase& c) {
        json req = c.request;
        req["id"] = ++id;
        const json j = k.ask(req);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(j.is_object()) << j.dump();
        c.check(j);
    };
    for (const DiagnosticsCase& c : arm) run(c);
    // The function is called once a frame, so ten frames are more than enough for the third call
    // that the instruction freeze waits for.
    ASSERT_TRUE(k.reach(k.frame() + 10));
    for (const DiagnosticsCase& c : after) run(c);
}

// The call/return watch over the program's text: each frame's call through
// the pointer (a JALR, taken as a jump by the interpreter) is one record;
// a window beside the text records nothing, and so does a disarmed watch.
TEST(DiagnosticsProcess, CallReturnWatchRecordsEachCallThroughAPointer) {
    DiagnosticsRunning k({}, false, "disc_calls_pointer.exe");
    ASSERT_TRUE(k.reach(10)) << read_text(k.dir / "run.log");
    const struct {
        const char* name;
        const char* lo;
        const char* hi;
        bool records;
    } cases[] = {
        {"over the text", "0x80010000", "0x80020000", true},
        {"beside the text", "0x80020000", "0x80030000", false},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the arming, so the upper bound below also covers frames that pass between
        // the two requests. With 12 here and 34 after the dump, at most 23 records are allowed.
        const uint64_t before = k.frame();
        // Arming also has to start the total again: the first window leaves at least 19 records,
        // yet the second must report 0.
        json j = k.ask(json{{"id", ++id}, {"cmd", "callret_watch"}, {"lo", c.lo}, {"hi", c.hi}});
        ASSERT_EQ(j["armed"], true) << j.dump();
        ASSERT_TRUE(k.reach(k.frame() + 20));
        // Without bounds and without "disarm" the same command changes nothing and just returns
        // the records so far.
        j = k.ask(json{{"id", ++id}, {"cmd", "callret_watch"}});
        const uint64_t after = k.frame();
        const uint64_t total = j["total"].get<uint64_t>();
        if (!c.records) {
            EXPECT_EQ(total, 0u) << j.dump();
            continue;
        }
        // One call a frame, from the arming to the dump.
        EXPECT_GE(total, 19u) << j.dump();
        EXPECT_LE(total, after - before + 1) << j.dump();
        const json& e = j["entries"];
        // The reply carries at most 64 entries while `total` counts all records, and the guest may
        // have made more than 64 calls by the time it is asked.
        ASSERT_EQ(e.size(), std::min<uint64_t>(total, 64)) << j.dump();
        for (size_t i = 0; i < e.size(); ++i) {
            SCOPED_TRACE(i);
            // The program has one call site for the pointer, so the caller's address is the same
            // in each record, and the frame number must go up by exactly one.
            EXPECT_EQ(e[i]["pc"], e[0]["pc"]);
            EXPECT_EQ(e[i]["tgt"], hex(k.traced));
            EXPECT_EQ(e[i]["pc_a"], hex(k.traced)) << "closed where the call went";
            EXPECT_EQ(e[i]["path"], 14);
            if (i) { EXPECT_EQ(e[i]["f"].get<uint32_t>(), e[i - 1]["f"].get<uint32_t>() + 1); }
        }
        EXPECT_GE(hex_value(e[0]["pc"]), 0x80010000u);
        EXPECT_LT(hex_value(e[0]["pc"]), 0x80020000u);
    }
    // Disarming clears the total too. Five more frames with their calls then have to leave it at
    // 0.
    json j = k.ask(json{{"id", ++id}, {"cmd", "callret_watch"}, {"disarm", true}});
    ASSERT_EQ(j["armed"], false) << j.dump();
    ASSERT_TRUE(k.reach(k.frame() + 5));
    j = k.ask(json{{"id", ++id}, {"cmd", "callret_watch"}});
    EXPECT_EQ(j["total"], 0) << j.dump();
}

// The host sampler runs in every session; a client bins its samples, reads
// the frame stamps and writes the raw samples into the output folder.
TEST(DiagnosticsProcess, HostProfilerSamplesTheEmulationThread) {
    DiagnosticsRunning k;
    // Sixty frames are needed further down: the wall ring must have counted that many, and the
    // timeline is asked for frames 20 to 49.
    ASSERT_TRUE(k.reach(60)) << read_text(k.dir / "run.log");
    json j;
    // The sampler follows the host's clock, not the guest's frames, and a headless run passes
    // frames quickly. The loop therefore waits for 20 samples, letting five frames pass between
    // tries, and gives up after 200.
    for (int i = 0; i < 200; ++i) {  // the sampler's first ticks
        j = k.ask(R"({"id":2,"cmd":"host_profile","top":5})");
        if (j.value("samples", uint64_t(0)) >= 20) break;
        k.reach(k.frame() + 5);
    }
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    EXPECT_EQ(j["supported"], 1);
    EXPECT_GE(j["samples"].get<uint64_t>(), 20u) << j.dump();
    EXPECT_LE(j["top"].size(), 5u);
    bool exe = false;
    for (const json& m : j["modules"]) exe = exe || m[0] == "(exe)";
    EXPECT_TRUE(exe) << "the emulation thread runs the program's own code: " << j.dump();

    const json w = k.ask(R"({"id":3,"cmd":"frame_wall_ring","n":10})");
    // `f` is one flat array of ten stamps with six numbers each. Index 6 is thus the first number
    // of the second stamp, the frame after the one at index 0.
    ASSERT_EQ(w["stride"], 6);
    EXPECT_GE(w["total"].get<uint64_t>(), 60u);
    ASSERT_EQ(w["f"].size(), 60u) << "ten stamps of six numbers";
    EXPECT_EQ(w["f"][6].get<uint64_t>(), w["f"][0].get<uint64_t>() + 1) << "one stamp a frame";

    const json d = k.ask(R"({"id":4,"cmd":"hr_profile_dump","path":"samples.bin"})");
    ASSERT_TRUE(d.value("ok", false)) << d.dump();
    // Each raw sample takes 24 bytes, so the file's size must agree with the number of samples the
    // reply says were written.
    EXPECT_EQ(fs::file_size(k.dir / "samples.bin"), d["written"].get<uint64_t>() * 24);
    EXPECT_EQ(k.ask(R"({"id":5,"cmd":"hr_profile_dump","path":"../out.bin"})")["error"], "open failed");
    EXPECT_EQ(k.ask(R"({"id":6,"cmd":"hr_profile_dump"})")["error"], "missing path");
    const json spans = k.ask(R"({"id":7,"cmd":"host_span_ring","n":4})");
    EXPECT_TRUE(spans["events"].is_array()) << spans.dump();

    // The GPU timeline: one vertical blank a frame.
    const json t = k.ask(R"({"id":8,"cmd":"gpu_timeline","from":20,"to":49})");
    ASSERT_TRUE(t.value("ok", false)) << t.dump();
    std::vector<uint32_t> frames;
    for (const json& e : t["events"])
        if (e[3] == "vblank") frames.push_back(e[2].get<uint32_t>());
    ASSERT_EQ(frames.size(), 30u) << t.dump().substr(0, 2000);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], 20 + i);
    EXPECT_EQ(k.ask(R"({"id":9,"cmd":"gpu_timeline","from":9,"to":8})")["error"], "to < from");
}

// The log lines of the cadence diagnostics and of the post-load probe: a
// switch starting with "1" arms the probe once for the one load, with its
// line; "0" leaves the log without a probe line.
TEST(DiagnosticsProcess, CadenceLinesAndThePostLoadProbe) {
    const struct {
        const char* probe;
        bool armed;
    } cases[] = {{"1", true}, {"10", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        const std::string probe = std::string("PSX_POST_LOAD_PROBE=") + c.probe;
        // The title configuration is needed because the program refuses save states without one.
        // The lambda may hold `probe` by reference, as the constructor calls it before it returns.
        DiagnosticsRunning k(
            [&](uint32_t) {
                return std::vector<std::string>{"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250", probe};
            },
            true);
        ASSERT_TRUE(k.reach(20)) << read_text(k.dir / "run.log");
        json j = k.ask(R"({"id":2,"cmd":"savestate","slot":1,"op":"save"})");
        ASSERT_TRUE(j.value("ok", false)) << j.dump() << read_text(k.dir / "run.log");
        // A few frames between the two requests give the save time to finish before the same slot
        // is loaded.
        ASSERT_TRUE(k.reach(k.frame() + 5));
        j = k.ask(R"({"id":3,"cmd":"savestate","slot":1,"op":"load"})");
        ASSERT_TRUE(j.value("ok", false)) << j.dump();
        const uint64_t loaded_at = k.frame();
        std::string log;
        // An armed probe is finished when its DONE line appears, 300 vertical blanks after the
        // load. With "0" no such line comes, so the 20 frames after the load are what gives a
        // wrongly armed probe the time to show itself.
        for (int i = 0; i < 400; ++i) {
            log = read_text(k.dir / "run.log");
            const bool probe_done = !c.armed || log.find("post_load_probe DONE") != std::string::npos;
            if (probe_done && log.find("runtime cadence") != std::string::npos && k.frame() > loaded_at + 20) break;
            k.reach(k.frame() + 20);
        }
        EXPECT_NE(log.find("psxmorvek: runtime cadence: guest="), std::string::npos) << log;
        // The line names the switch as =1 whatever was given, so "10" is expected to log the same
        // text as "1".
        const std::string armed =
            "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)";
        if (!c.armed) {
            EXPECT_EQ(log.find("post_load_probe"), std::string::npos) << log;
            continue;
        }
        const size_t first = log.find(armed);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(armed, first + 1), std::string::npos) << "one load, one arming";
        EXPECT_NE(log.find("post_load_probe #1: "), std::string::npos) << log;
        EXPECT_NE(log.find("post_load_probe DONE: n=300"), std::string::npos) << log;
        // The fixture never draws: every line is a stalled one, so none is
        // thinned out and the stall lasts to the end.
        EXPECT_NE(log.find("post_load_probe #33:"), std::string::npos);
        EXPECT_EQ(log.find("STALL_END"), std::string::npos);
        EXPECT_NE(log.find("gp0_tot=0"), std::string::npos);
    }
}

// Every run keeps psx_freeze_heartbeat.json current; PSX_DUMP_AT_FRAME=100
// writes one requested freeze dump once frame 100 is reached.
TEST(DiagnosticsProcess, HeartbeatFileAndARequestedFreezeDump) {
    DiagnosticsRunning k([](uint32_t) { return std::vector<std::string>{"PSX_DUMP_AT_FRAME=100"}; });
    ASSERT_TRUE(k.reach(110)) << read_text(k.dir / "run.log");
    std::vector<fs::path> dumps;
    json hb;
    // Waits for both files. The list is emptied on each pass, as the whole folder is read again
    // and a dump would otherwise be counted twice.
    for (int i = 0; i < 400 && (dumps.empty() || hb.is_null()); ++i) {
        dumps.clear();
        for (const auto& e : fs::directory_iterator(k.dir))
            if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) dumps.push_back(e.path());
        if (fs::exists(k.dir / "psx_freeze_heartbeat.json")) {
            // With exceptions off, text that doesn't parse gives a value that is no object, and
            // the next pass tries again. Heartbeats from before frame 100 are passed over as well.
            const json j = json::parse(read_text(k.dir / "psx_freeze_heartbeat.json"), nullptr, false);
            if (j.is_object() && j.value("frame_count", uint64_t(0)) >= 100) hb = j;
        }
        k.reach(k.frame() + 5);
    }
    ASSERT_FALSE(hb.is_null()) << "the heartbeat file follows the frames";
    EXPECT_EQ(hb["backend"], "psx-runtime");
    EXPECT_EQ(hb["requested_dump_frame"], 100);
    EXPECT_EQ(hb["automatic_freeze_dump_limit"], 4);
    EXPECT_TRUE(hb["fatal"].is_null());
    EXPECT_FALSE(hb["ring"].empty());
    // The scratchpad has 1,024 bytes, written as two hex digits each.
    EXPECT_EQ(hb["scratchpad"].get<std::string>().size(), 2048u);
    ASSERT_EQ(dumps.size(), 1u) << "one requested dump";
    EXPECT_EQ(dumps[0].filename().string().substr(dumps[0].filename().string().size() - 7), "_0.json");
    const json d = json::parse(read_text(dumps[0]), nullptr, false);
    ASSERT_TRUE(d.is_object()) << read_text(dumps[0]);
    EXPECT_EQ(d["wedge_kind_name"], "requested");
    // At least 100 rather than exactly 100, since the dump is written once that frame is reached
    // and the guest may be a little further on.
    EXPECT_GE(d["frame_count"].get<uint64_t>(), 100u);
    EXPECT_TRUE(d["main_stack"].empty());
    EXPECT_EQ(d["caps"]["wtrace"], 65536);
    EXPECT_EQ(d["cpu"]["gpr"].size(), 32u);
    // No temporary file is left beside them once the program has ended (while
    // it runs, each heartbeat is written to one and renamed over the file).
    k.proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    for (const auto& e : fs::directory_iterator(k.dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// "12a" starts with valid digits, so this also shows that the whole value has to be a number and
// that it is not cut to 12.
TEST(DiagnosticsProcess, ABadDumpFrameIsRefusedOnce) {
    DiagnosticsRunning k([](uint32_t) { return std::vector<std::string>{"PSX_DUMP_AT_FRAME=12a"}; });
    ASSERT_TRUE(k.reach(20));
    // The heartbeat thread reads the variable on its first tick (a tenth of
    // a second after start-up, later on a loaded host): wait on the clock,
    // not on frames, which a headless run makes faster than that.
    std::string log;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends at the first freeze line or after ten seconds. If no line has come by then, the
    // assertion below prints the log.
    while (log.find("[freeze]") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = read_text(k.dir / "run.log");
    }
    k.reach(k.frame() + 2);  // and a few ticks more, to show it is said once
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    log = read_text(k.dir / "run.log");
    const std::string line = "[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The first and the last place of the line are the same exactly when it stands in the log
    // once.
    EXPECT_EQ(log.find(line), log.rfind(line));
}

}  // namespace
