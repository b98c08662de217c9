// Every control, memory, state, BIOS and HLE command, and the per-frame
// records behind the frame commands, asked once of a running program (the
// demo disc under `kestravo --headless --debug-port N`): each answers with
// exactly one line, none is unknown, and the answers carry what the command
// reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "debug_client.h"
#include "demo_debug_run.h"

using nlohmann::json;

namespace {

struct Row {
    std::string line;  // the request, without its line feed
    const char* error;  // the expected error text; null: an ok reply
    std::function<void(const json&)> check;
};

void none(const json&) {}

TEST(DebugCommandsProcess, EveryCommandAnswersOnce) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("every_command");
    ASSERT_TRUE(k.run_to(4)) << "the server answers and the guest runs";
    const std::vector<Row> rows = {
        {"ping", nullptr, [](const json& j) { EXPECT_TRUE(j.contains("dispatch_miss_total")); }},
        {R"({"id":1,"cmd":"frame"})", nullptr, [](const json& j) { EXPECT_GE(j.value("frame", 0u), 4u); }},
        {R"({"id":2,"cmd":"pause"})",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
         "gpu_frame_dump, etc.) instead of synthesizing a snapshot",
         none},
        {R"({"id":3,"cmd":"continue"})", "continue is removed (pause is removed; nothing to resume)", none},
        {R"({"id":4,"cmd":"step"})",
         "step is removed; query a ring buffer over the window of interest instead of "
         "advancing N frames synchronously",
         none},
        {R"({"id":5,"cmd":"run_to_frame"})",
         "run_to_frame is removed; use frame_range / read_frame_ram against "
         "the live frame ring buffer instead",
         none},
        {R"({"id":6,"cmd":"write_ram","addr":"0x801FF000","val":"5A"})", nullptr, none},
        // A store that would change nothing is refused with its reason.
        {R"({"id":6,"cmd":"write_ram","addr":"0xBFC00000","val":"5A"})", "address is the BIOS ROM (read-only)", none},
        {R"({"id":6,"cmd":"write_ram","addr":"0x1F000000","val":"5A"})", "address is not mapped", none},
        {R"({"id":6,"cmd":"write_ram","addr":"0x1FA00000","val":"5A"})", "address is not mapped", none},
        {R"({"id":6,"cmd":"write_ram","addr":"0xC0000000","val":"5A"})", "address is not mapped", none},
        {R"({"id":6,"cmd":"overlay_image","panel":"rewind","path":"/tmp/overlay.png"})",
         "overlay PNG write failed: path must be relative", none},
        {R"({"id":7,"cmd":"read_ram","addr":"0x801FF000","len":2})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("hex", ""), "5a00"); }},
        {R"({"id":8,"cmd":"dump_ram","addr":"0x801FF000"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("hex", ""), "5a"); }},
        {R"({"id":9,"cmd":"write_bulk","addr":"0x801FF004","hex":"01020304"})", nullptr, none},
        {R"({"id":10,"cmd":"mem_words","addr":"0x801FF004","count":1})", nullptr,
         [](const json& j) { EXPECT_EQ(j["words"], json::array({"0x04030201"})); }},
        // A pause at a frame already run, or one that would let go.
        {R"({"id":10,"cmd":"host_pause","on":1,"at_frame":1})", "at_frame has passed", none},
        {R"({"id":10,"cmd":"host_pause","on":0,"at_frame":900000})", "at_frame needs on 1", none},
        {R"({"id":11,"cmd":"get_registers"})", nullptr, [](const json& j) { EXPECT_EQ(j["gpr"].size(), 32u); }},
        {R"({"id":12,"cmd":"savestate_status"})", nullptr, none},
        {R"({"id":13,"cmd":"snapshot_status"})", nullptr, [](const json& j) { EXPECT_TRUE(j.contains("safe")); }},
        {R"({"id":14,"cmd":"rewind_status"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("enabled", true), false); }},
        {R"({"id":15,"cmd":"turbo","enabled":0})", nullptr, [](const json& j) { EXPECT_EQ(j.value("enabled", 1), 0); }},
        {R"({"id":16,"cmd":"turbo_state"})", nullptr, [](const json& j) { EXPECT_EQ(j.value("enabled", 1), 0); }},
        {R"({"id":17,"cmd":"game_options"})", "no title options", none},
        {R"({"id":18,"cmd":"netplay_status"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("architecture", ""), "off"); }},
        {R"({"id":19,"cmd":"lockstep"})", nullptr, [](const json& j) { EXPECT_TRUE(j.contains("lockstep")); }},
        {R"({"id":20,"cmd":"lockstep_func"})", nullptr,
         [](const json& j) { EXPECT_TRUE(j.contains("lockstep_func")); }},
        {R"({"id":21,"cmd":"mod_cmd","name":"nothing"})", "unknown mod command", none},
        {R"({"id":22,"cmd":"mod_counters"})", nullptr, [](const json& j) { EXPECT_TRUE(j["counters"].is_array()); }},
        {R"({"id":23,"cmd":"resident_status"})", nullptr, [](const json& j) { EXPECT_EQ(j["packs"], json::array()); }},
        {R"({"id":24,"cmd":"resident_events","frame_lo":-5})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("total", 1), 0);
             EXPECT_EQ(j.value("capacity", 0), 8192);
             EXPECT_EQ(j["entries"], json::array());
         }},
        {R"({"id":25,"cmd":"resident_events","count":0})", "count must be positive", none},
        {R"({"id":26,"cmd":"runtime_menu","op":"status"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("open", true), false) << "closed until opened"; }},
        {R"({"id":27,"cmd":"menu_host"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("disc_count", 0), 1);
             // Headless: no window for the scale row, no OpenGL for dithering; volume, the port
             // swap, reinsert (a disc is in) and restart.
             EXPECT_EQ(j.value("session_rows", ""), "01111000000000");
             EXPECT_EQ(j.value("session_scale", 0), 1);
         }},
        {R"({"id":28,"cmd":"savestate","slot":12,"op":"save"})", "slot 12 out of range (0..11)", none},
        {R"({"id":29,"cmd":"bios_info"})", nullptr, [](const json& j) { EXPECT_TRUE(j.contains("match")); }},
        {R"({"id":30,"cmd":"bioscall_dump"})", nullptr, none},
        {R"({"id":31,"cmd":"evcb_snapshot"})", nullptr, none},
        {R"({"id":32,"cmd":"evcb_walk_dump"})", nullptr, none},
        {R"({"id":33,"cmd":"evcb_walk_stats"})", nullptr, none},
        {R"({"id":34,"cmd":"guest_tty_dump"})", nullptr, none},
        {R"({"id":35,"cmd":"hle_dump"})", nullptr, none},
        {R"({"id":36,"cmd":"unknown_dispatch_log"})", nullptr, none},
        {R"({"id":37,"cmd":"vsync_query_hle"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("calls", 1u), 0u) << "nothing configures the routine"; }},
        {R"({"id":38,"cmd":"frame_fingerprint"})", nullptr, none},
        {R"({"id":39,"cmd":"frame_range","start":2,"end":3})", nullptr,
         [](const json& j) {
             ASSERT_EQ(j["frames"].size(), 2u);
             EXPECT_EQ(j["frames"][0].value("frame", 0), 2) << "the frame pass records every frame";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string reply = dbgtest::request(k.proc.port(), row.line + "\n");
        ASSERT_FALSE(reply.empty()) << "no reply";
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line: " << reply.substr(0, 300);
        const json j = json::parse(reply, nullptr, false);
        ASSERT_TRUE(j.is_object()) << reply.substr(0, 300);
        EXPECT_NE(j.value("error", ""), "unknown command");
        EXPECT_EQ(j.value("ok", !row.error), !row.error) << reply.substr(0, 300);
        if (row.error) { EXPECT_EQ(j.value("error", ""), row.error); }
        row.check(j);
    }
    // quit answers before the program ends.
    const std::string reply = dbgtest::request(k.proc.port(), "{\"id\":40,\"cmd\":\"quit\"}\n");
    EXPECT_EQ(json::parse(reply, nullptr, false).value("ok", false), true) << reply;
}

// The watch settings are kept between requests and read back; the snapshots
// stay invalid until their watch sees what it waits for (the address here is
// never dispatched, the value never loaded into ra, the s3 window never
// reached).
TEST(DebugCommandsProcess, WatchSettingsAreKeptAndReadBack) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("watch_settings");
    ASSERT_TRUE(k.run_to(4)) << "the server answers and the guest runs";
    const std::vector<Row> rows = {
        {R"({"id":1,"cmd":"dirty_insn_gate","lo":"0x80010000"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("gate_lo", ""), "0x80010000");
             EXPECT_EQ(j.value("gate_hi", ""), "0x00000000");
         }},
        {R"({"id":2,"cmd":"dirty_insn_gate","hi":"0x80020000"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("gate_lo", ""), "0x80010000") << "an absent key keeps its value";
             EXPECT_EQ(j.value("gate_hi", ""), "0x80020000");
         }},
        {R"({"id":3,"cmd":"insn_freeze","addr":"0x80010000","nth":3})", nullptr, none},
        {R"({"id":4,"cmd":"insn_freeze_target","target":"0x80012345"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("freeze_on_target", ""), "0x80012345"); }},
        {R"({"id":5,"cmd":"insn_freeze_status"})", nullptr, [](const json& j) { EXPECT_EQ(j.value("frozen", 1), 0); }},
        {R"({"id":6,"cmd":"insn_freeze_target"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("freeze_on_target", ""), "0x80012345") << "kept when absent"; }},
        {R"({"id":7,"cmd":"insn_freeze_snapshot"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("valid", 1), 0);
             EXPECT_EQ(j.value("target", ""), "0x80012345");
             ASSERT_EQ(j["regs"].size(), 32u);
             EXPECT_TRUE(j["regs"].contains("zero") && j["regs"].contains("fp") && j["regs"].contains("ra"));
         }},
        {R"({"id":8,"cmd":"ra_load_watch","value":"0x8001FFF0"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("watch", ""), "0x8001FFF0");
             EXPECT_EQ(j.value("valid", 1), 0);
             EXPECT_EQ(j["regs"].size(), 32u);
         }},
        {R"({"id":9,"cmd":"ra_load_watch"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("watch", ""), "0x8001FFF0"); }},
        {R"({"id":10,"cmd":"s3_smear_watch","lo":"0x80100000","hi":"0x80200000","excl":"0x80150000"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("armed", false), true);
             EXPECT_EQ(j.value("excl", ""), "0x80150000");
             EXPECT_EQ(j.value("valid", 1), 0);
         }},
        {R"({"id":11,"cmd":"s3_smear_watch"})", nullptr,
         [](const json& j) { EXPECT_EQ(j.value("hi", ""), "0x80200000") << "kept without lo"; }},
        {R"({"id":12,"cmd":"s3_smear_watch","lo":"0x80300000"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j.value("armed", true), false) << "hi and excl fall back to 0";
             EXPECT_EQ(j.value("hi", ""), "0x00000000");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string reply = dbgtest::request(k.proc.port(), row.line + "\n");
        ASSERT_FALSE(reply.empty()) << "no reply";
        const json j = json::parse(reply, nullptr, false);
        ASSERT_TRUE(j.is_object()) << reply.substr(0, 300);
        EXPECT_EQ(j.value("ok", false), true) << reply.substr(0, 300);
        row.check(j);
    }
}

// The word at a guest address, from read_ram's bytes (little-endian).
uint32_t guest_word(const kvtest::Kestravo& k, const std::string& addr) {
    const std::string hex = k.ask({{"cmd", "read_ram"}, {"addr", addr}, {"len", 4}}).value("hex", "");
    if (hex.size() != 8) return 0;
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | uint32_t(std::stoul(hex.substr(size_t(i) * 2, 2), nullptr, 16));
    return w;
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The freeze target and the s3 smear watch fill their snapshots at the
// dispatches they watch: the demo's pad exchange (the dirty break's hit on
// its entry) as the target freezes the instruction log there with its first
// word and the registers; s3 changed (and put back after) is caught at the
// next dispatch with its old and new values, unless the new value is the
// excluded one or outside the window.
TEST(DebugCommandsProcess, TheFreezeTargetAndTheS3WatchFillTheirSnapshots) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("watch_snapshots");
    ASSERT_TRUE(k.run_to(40)) << "the server answers and the demo runs";
    // One function's entry, called every few frames: a break over all of RAM
    // takes whatever is dispatched next, which may be a return into the middle
    // of main's loop that no later dispatch lands on again.
    const uint32_t entry = kvtest::demo_symbol("sio_xfer");
    ASSERT_NE(entry, 0u);
    ASSERT_TRUE(
        k.ask({{"cmd", "dirty_break_range"}, {"lo", hex32(entry)}, {"hi", hex32(entry + 4)}}).value("ok", false));
    json brk = json::object();
    for (int i = 0; i < 200 && brk.value("hits", 0) == 0; ++i) {
        k.run_to(k.frame() + 1);
        brk = k.ask({{"cmd", "dirty_break_state"}});
    }
    ASSERT_GE(brk.value("hits", 0), 1) << brk.dump();
    const std::string target = brk.value("target", "");
    EXPECT_EQ(target, hex32(entry));

    ASSERT_EQ(k.ask({{"cmd", "insn_freeze_target"}, {"target", target}}).value("freeze_on_target", ""), target);
    json snap = json::object();
    for (int i = 0; i < 200 && snap.value("valid", 0) == 0; ++i) {
        k.run_to(k.frame() + 1);
        snap = k.ask({{"cmd", "insn_freeze_snapshot"}});
    }
    ASSERT_EQ(snap.value("valid", 0), 1) << snap.dump();
    EXPECT_EQ(snap.value("pc", ""), target);
    EXPECT_EQ(snap.value("target", ""), target);
    EXPECT_EQ(snap.value("insn", ""), hex32(guest_word(k, target))) << "the target's first word";
    EXPECT_EQ(snap["regs"].value("zero", ""), "0x00000000");
    EXPECT_EQ(snap["regs"].value("sp", "").substr(0, 5), "0x801") << "the demo's stack";
    EXPECT_EQ(k.ask({{"cmd", "insn_freeze_status"}}).value("frozen", 0), 1) << "the log froze there";

    const json regs = k.ask({{"cmd", "get_registers"}});
    ASSERT_EQ(regs["gpr"].size(), 32u) << regs.dump();
    const std::string s3 = regs["gpr"][19].get<std::string>();
    // The demo keeps a base pointer in s3: its uncached mirror names the same
    // memory, so the guest runs on unharmed while the watch sees a new value
    // (any other value left in place for a moment can crash the demo).
    const uint32_t base = uint32_t(std::stoul(s3, nullptr, 16));
    ASSERT_EQ(base >> 29, 4u) << "s3 holds a cached address: " << s3;
    const uint32_t moved = base + 0x20000000u;
    const std::string lo = hex32(moved - 0x400), hi = hex32(moved + 0x400);
    const struct {
        const char* name;
        std::string lo, hi, excl;
        bool caught;
    } cases[] = {
        {"inside the window", lo, hi, "0x0", true},
        {"the excluded value", lo, hi, hex32(moved), false},
        {"below the window", hex32(moved + 0x200), hi, "0x0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json armed = k.ask({{"cmd", "s3_smear_watch"}, {"lo", c.lo}, {"hi", c.hi}, {"excl", c.excl}});
        ASSERT_EQ(armed.value("armed", false), true) << armed.dump();
        EXPECT_EQ(armed.value("valid", 1), 0) << "arming clears the snapshot";
        k.run_to(k.frame() + 2);  // s3 as the demo keeps it is seen first
        // The moved value stays for a frame at a time: put back at once, no
        // dispatch may come between the two stores, and a function's epilogue
        // can restore the demo's own s3 before the next one. It is set again
        // each frame until the watch says what it saw (or, for the cases it
        // must not catch, for a few frames of dispatches).
        json w = json::object();
        for (int i = 0; i < (c.caught ? 200 : 4) && w.value("valid", 0) == 0; ++i) {
            ASSERT_TRUE(k.ask({{"cmd", "set_register"}, {"reg", 19}, {"val", hex32(moved)}}).value("ok", false));
            k.run_to(k.frame() + 1);
            w = k.ask({{"cmd", "s3_smear_watch"}});
        }
        ASSERT_TRUE(k.ask({{"cmd", "set_register"}, {"reg", 19}, {"val", s3}}).value("ok", false));
        ASSERT_EQ(w.value("valid", 0), c.caught ? 1 : 0) << w.dump();
        if (!c.caught) continue;
        EXPECT_EQ(w.value("s3_old", ""), s3);
        EXPECT_EQ(w.value("s3_new", ""), hex32(moved));
        EXPECT_NE(w.value("call_target", ""), "0x00000000");
        EXPECT_EQ(w.value("insn", ""), hex32(guest_word(k, w.value("pc", "0x0"))));
        EXPECT_GT(w.value("frame", 0u), 40u);
    }
}

// The first call of card_read that main makes, by its return address: the
// jal in main's words as the demo's ELF holds them (the guest loads them
// from the disc only after the boot).
uint32_t main_card_read_return() {
    const std::string e = kvtest::file_bytes(std::string(KV_BINARY_DIR) + "/fixtures/demo_disc.elf");
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= e.size()) std::memcpy(&v, e.data() + at, 4);
        return v;
    };
    const uint32_t main_fn = kvtest::demo_symbol("main"), end = kvtest::demo_symbol("memcpy");
    const uint32_t jal = 0x0C000000u | ((kvtest::demo_symbol("card_read") >> 2) & 0x3FFFFFFu);
    const uint32_t shoff = u32(32), shentsize = u32(46) & 0xFFFF, shnum = u32(48) & 0xFFFF;
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t(i) * shentsize;
        const uint32_t addr = u32(sh + 12), off = u32(sh + 16), size = u32(sh + 20);
        if (main_fn < addr || main_fn >= addr + size) continue;
        for (uint32_t at = main_fn; at < end && at < addr + size; at += 4)
            if (u32(off + (at - addr)) == jal) return at + 8;
    }
    return 0;
}

// The ra-load watch sees the interpreted loads themselves: card_read's
// epilogue loading main's return address into ra is caught with its word,
// the address it read, ra before and the registers after.
TEST(DebugCommandsProcess, TheRaLoadWatchCatchesTheLoad) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const uint32_t card_read = kvtest::demo_symbol("card_read");
    const uint32_t ret = main_card_read_return();
    ASSERT_NE(ret, 0u) << "main calls card_read";
    // The demo reads its card once, a few frames after the boot, and the
    // guest does not wait for the client: a loaded machine may pass the read
    // before the watch is armed, so a run that missed it starts again.
    std::optional<kvtest::Kestravo> k;
    json w = json::object();
    for (int run = 0; run < 4 && w.value("valid", 0) == 0; ++run) {
        k.reset();
        k.emplace("ra_load_watch_" + std::to_string(run));
        ASSERT_TRUE(k->run_to(0)) << "the server answers";
        const json armed = k->ask({{"cmd", "ra_load_watch"}, {"value", hex32(ret)}});
        ASSERT_EQ(armed.value("watch", ""), hex32(ret)) << armed.dump();
        ASSERT_EQ(armed.value("valid", 1), 0);
        for (int i = 0; i < 600 && w.value("valid", 0) == 0; ++i) {
            k->run_to(k->frame() + 1);
            w = k->ask({{"cmd", "ra_load_watch"}});
        }
    }
    ASSERT_EQ(w.value("valid", 0), 1) << w.dump();
    const uint32_t load_pc = std::stoul(w.value("load_pc", "0"), nullptr, 16);
    const uint32_t insn = std::stoul(w.value("insn", "0"), nullptr, 16);
    EXPECT_GE(load_pc, card_read);
    EXPECT_LT(load_pc, kvtest::demo_symbol("kv_cd_command_answer.constprop.0")) << "in card_read";
    EXPECT_EQ(insn, guest_word(*k, w.value("load_pc", "0x0")));
    EXPECT_EQ(insn >> 16, 0x8FBFu) << "lw ra, n(sp)";
    const uint32_t sp = std::stoul(w["regs"].value("sp", "0"), nullptr, 16);
    EXPECT_EQ(w.value("src_addr", ""), hex32(sp + uint32_t(int16_t(insn & 0xFFFFu))));
    EXPECT_EQ(w["regs"].value("ra", ""), hex32(ret));
    EXPECT_NE(w.value("before_ra", ""), hex32(ret)) << "ra held card_read's own callee's return";
    EXPECT_EQ(k->ask({{"cmd", "ra_load_watch"}}).value("load_pc", ""), w.value("load_pc", "")) << "one shot";
}

// The instructions inside the gate's window are written to the instruction
// log that dirty_insn_log reads: the gate over main (its loop runs every
// frame) fills it, one over read-only data nothing runs in writes nothing.
TEST(DebugCommandsProcess, TheInstructionGateFillsTheLog) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("insn_gate");
    ASSERT_TRUE(k.run_to(40)) << "the server answers and the demo's main runs";
    const struct {
        const char* name;
        uint32_t lo, hi;
        bool logged;
    } gates[] = {
        {"main", kvtest::demo_symbol("main"), kvtest::demo_symbol("memcpy"), true},
        {"read-only data", kvtest::demo_symbol("uv.0"), kvtest::demo_symbol("uv.0") + 0x40, false},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(g.name);
        const json set = k.ask({{"cmd", "dirty_insn_gate"}, {"lo", hex32(g.lo)}, {"hi", hex32(g.hi)}});
        ASSERT_EQ(set.value("gate_hi", ""), hex32(g.hi)) << set.dump();
        k.run_to(k.frame() + 1);
        const uint64_t seq0 = k.ask({{"cmd", "insn_freeze_status"}}).value("insn_log_seq", uint64_t(0));
        const uint64_t frame0 = k.frame();
        k.run_to(frame0 + 2);
        const uint64_t seq1 = k.ask({{"cmd", "insn_freeze_status"}}).value("insn_log_seq", uint64_t(0));
        if (!g.logged) {
            EXPECT_EQ(seq1, seq0) << "nothing runs in the window";
            continue;
        }
        ASSERT_GT(seq1, seq0) << "main's instructions are logged";
        const json log = k.ask({{"cmd", "dirty_insn_log"}});
        ASSERT_GE(log.value("total", uint64_t(0)), seq1) << log.dump();
        ASSERT_EQ(log["entries"].size(), 1u) << log.dump();
        const json& e = log["entries"][0];
        const uint32_t pc = std::stoul(e.value("pc", "0"), nullptr, 16);
        EXPECT_GE(pc, g.lo);
        EXPECT_LT(pc, g.hi);
        EXPECT_EQ(e.value("insn", ""), hex32(guest_word(k, e.value("pc", "0x0"))));
        EXPECT_EQ(e.value("next_pc", ""), hex32(pc + 4));
        EXPECT_EQ(e.value("sp", "").substr(0, 5), "0x801") << "the demo's stack";
        EXPECT_GE(e.value("frame", 0u), frame0);
        const json outside = k.ask({{"cmd", "dirty_insn_log"}, {"pc_lo", hex32(g.hi)}});
        EXPECT_EQ(outside["entries"].size(), 0u) << "the record is filtered by its pc";
        const json dumped = k.ask({{"cmd", "dirty_insn_dump_file"}, {"path", "insn_log.json"}});
        ASSERT_EQ(dumped.value("entries", 0), 1) << dumped.dump();
        std::ifstream file(k.dir / "insn_log.json");
        const json listed = json::parse(file, nullptr, false);
        ASSERT_TRUE(listed.is_array() && listed.size() == 1u) << listed.dump();
        EXPECT_EQ(listed[0].value("insn", ""), hex32(guest_word(k, listed[0].value("pc", "0x0"))));
    }
}

}  // namespace
