// The records behind the input, history and write-trace commands, driven
// through the store hook and the request dispatcher without a console: the
// fingerprint fold, the boot-range variable, the ring windows of the
// dumps and the frame accounting of scripted routes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "debug/server/frame_history.h"
#include "debug/server/write_trace.h"
#include "psx_bus_hooks.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_memory.h"
#include "psx_owner_mailbox.h"

using nlohmann::json;
using namespace debug_server_detail;

namespace {

// Sends one request as text through the owner-thread dispatcher and returns the parsed reply. The
// cases use it both to change state and to read it back.
json run(const json& req) {
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 1 << 26;
    execute_owner_request(nullptr, req.dump().c_str(), &reply);
    // The false argument turns exceptions off: a malformed reply becomes a discarded value, which
    // is no object, so the check below fails and shows the text instead of a throw ending the
    // test.
    const json j = json::parse(reply.text, nullptr, false);
    EXPECT_TRUE(j.is_object()) << reply.text.substr(0, 200);
    return j;
}

// The rings without a running server; every case starts with none armed.
struct TraceRecords : ::testing::Test {
    void SetUp() override {
        // Starting the trace also puts its hook on the bus, so the detach has to come second; the
        // other way round the hook would stay attached and bus stores would be counted beside the
        // hand-fed ones.
        write_trace_start();
        psx_bus_attach_write_trace(nullptr);  // stores are fed by hand here
        g_wtrace.range_count = 0;
        // The range table is edited directly here, and the hook's view of it is refreshed by this
        // call. Any edit of the ranges or their counts needs it afterwards.
        write_trace_ranges_changed();
        run({{"cmd", "wtrace_reset"}});
        run({{"cmd", "wtrace_trans_reset"}});
        run({{"cmd", "wtrace_all_reset"}});
        fp_reset();
        run({{"cmd", "input_route_clear"}});
        run({{"cmd", "clear_input"}});
    }
    // The ranges are globals that outlive the fixture, so a test that arms main or transition
    // ranges would otherwise leave them armed for the next test in the process.
    void TearDown() override {
        g_wtrace.range_count = 0;
        g_wtrace.trans_range_count = 0;
        write_trace_ranges_changed();
    }
};

// The literal words pin the arithmetic itself. The comparison of two folds further down would
// still pass if seed, prime or operand order changed for both sides at once.
TEST(TraceFingerprint, FoldOfOneStoreAndOrder) {
    Fingerprint f = kFpStart;
    psx_fold_ram_store(f, 0x100, 0x1234, 0x80010000);
    EXPECT_EQ(f.wr, 0x97152700c28447f7ull) << "seed 0x14650FB0739D0383, FNV prime, address then value";
    EXPECT_EQ(f.pc, 0x43bd2cadf219f799ull);
    EXPECT_EQ(f.ws, 0x86ad1ce465de1f2aull) << "SplitMix of (addr << 32 | value) + golden ratio";
    EXPECT_EQ(f.wc, 1u);
    Fingerprint a = kFpStart, b = kFpStart;
    psx_fold_ram_store(a, 0x10, 1, 0);
    psx_fold_ram_store(a, 0x20, 2, 0);
    psx_fold_ram_store(b, 0x20, 2, 0);
    psx_fold_ram_store(b, 0x10, 1, 0);
    EXPECT_EQ(a.ws, b.ws) << "the sum does not depend on order";
    EXPECT_NE(a.wr, b.wr) << "the hash does";
    // Two RAM stores are already folded into this copy, so its RAM count has to stay at 2 while
    // the scratchpad count goes from 0 to 1.
    psx_fold_scratch_store(a, 0x1F800000, 5, 0);
    EXPECT_EQ(a.sc, 1u);
    EXPECT_EQ(a.wc, 2u) << "a scratchpad store is not a RAM store";
}

// Stores reach the fingerprint by two paths: the hook's own and, while
// nothing else needs the hook, the bus folding the store itself. Whatever
// the path and the mix of RAM and scratchpad stores, the words the program
// reads (the current value and the frame snapshot the frame_fingerprint
// command lists) are those of folding each store directly, in order.
TEST_F(TraceRecords, LoggedFoldEqualsTheDirectFold) {
    frame_history_start();
    constexpr uint32_t kRun = 1024;  // lengths around a power of two, as a buffered fold would have
    struct C {
        const char* name;
        uint32_t stores;
        uint32_t scratch_every;  // every n-th store goes to the scratchpad; 0 none
        uint32_t scratch_run;  // then this many scratchpad stores in a row
    } const cases[] = {
        {"no store", 0, 0, 0},
        {"one RAM store", 1, 0, 0},
        {"a run less one", kRun - 1, 0, 0},
        {"exactly a run", kRun, 0, 0},
        {"a run and one", kRun + 1, 0, 0},
        {"several runs", 5 * kRun + 17, 0, 0},
        {"scratchpad only", 3 * kRun + 2, 1, 1},
        {"interleaved one in three", 4 * kRun + 5, 3, 1},
        {"scratchpad bursts longer than a run", 3 * kRun, 2 * kRun, kRun + 3},
    };
    // Raised before use, so the nine cases of both passes get frames 7001 to 7018 and a query for
    // one frame finds one entry. Being static, it keeps rising when the test is repeated in one
    // process.
    static uint64_t frame = 7000;  // frames of earlier runs stay in the ring
    for (int through_bus = 0; through_bus < 2; ++through_bus) {
        if (through_bus) {
            // SetUp took the hook off the bus. The assertion below makes sure that the bus really
            // folds in this pass; otherwise the stores would only repeat the hook's path under
            // another name.
            write_trace_start();  // the hook on the bus, nothing armed: the bus folds
            ASSERT_NE(g_psx_bus_observers.store_fold.fold, nullptr);
        }
        for (const C& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (through_bus ? ", through the bus" : ", by the hook"));
            fp_reset();
            Fingerprint direct = kFpStart;
            // The same seed in every case gives both passes the same stores. The unsigned step
            // wraps at 32 bits, which is well defined.
            uint32_t x = 0x12345678u;
            for (uint32_t i = 0; i < c.stores; ++i) {
                x = x * 1664525u + 1013904223u;
                const uint32_t pc = 0x80010000u + (x >> 20) * 4;
                // Neither store call below takes a program counter, so it has to be in this global
                // before the store; the direct fold gets the same value as an argument.
                g_debug_last_store_pc = pc;
                // With 3 and 1, stores 0, 3, 6 and so on go to the scratchpad. With 2048 and 1027,
                // stores 0 to 1026 do, the next 1021 go to RAM, and the last 1024 to the
                // scratchpad again. The first test keeps a zero out of the modulo.
                const bool scratch = c.scratch_every && i % c.scratch_every < c.scratch_run;
                // Both masks clear the low two bits, so every address is word aligned: offsets up
                // to 0x3FC in the scratchpad and up to 0x1FFFFC in RAM.
                const uint32_t addr = scratch ? 0x1F800000u + (x & 0x3FC) : (x >> 8) & 0x1FFFFC;
                // The hook is handed the physical address, while the bus write goes through the
                // 0x80000000 segment. The direct fold uses the physical one in both passes, so the
                // results agree only if the bus folds physical addresses too.
                if (!through_bus) debug_server_trace_write_check(addr, 0, x, 4);
                else psx_write_word(scratch ? addr : 0x80000000u | addr, x);
                if (scratch) psx_fold_scratch_store(direct, addr, x, pc);
                else psx_fold_ram_store(direct, addr, x, pc);
            }
            // The frame number is set before the snapshot is taken, because the query below looks
            // the entry up by that number.
            s_frame_count = ++frame;
            debug_server_history_frame();
            const json r = run({{"cmd", "frame_fingerprint"}, {"frame_lo", frame}, {"frame_hi", frame}});
            ASSERT_EQ(r["entries"].size(), 1u);
            const json& e = r["entries"][0];
            char hex[24];
            // The reply carries the 64-bit words as hexadecimal text padded to 16 digits and the
            // two counts as plain numbers. The text takes 18 characters and its terminator, within
            // the 24 of the buffer.
            const auto h = [&](uint64_t v) {
                std::snprintf(hex, sizeof hex, "0x%016llx", (unsigned long long)v);
                return std::string(hex);
            };
            EXPECT_EQ(e["wr"], h(direct.wr));
            EXPECT_EQ(e["pc"], h(direct.pc));
            EXPECT_EQ(e["ws"], h(direct.ws));
            EXPECT_EQ(e["sp"], h(direct.sp));
            EXPECT_EQ(e["wc"], direct.wc);
            EXPECT_EQ(e["sc"], direct.sc);
            // Read after the snapshot, so this also shows that taking one does not restart the
            // running fold.
            const Fingerprint& now = fp_current();
            EXPECT_EQ(now.wr, direct.wr);
            EXPECT_EQ(now.sp, direct.sp);
            // RAM and scratchpad counts add up to the number of stores: none was lost and none was
            // counted twice.
            EXPECT_EQ(now.wc + now.sc, c.stores);
        }
    }
    psx_bus_attach_write_trace(nullptr);
    g_debug_last_store_pc = 0;
}

// The bus folds stores itself only while the hook would do nothing else
// with them; each switch the hook looks at gives the stores back to it.
TEST_F(TraceRecords, TheBusFoldsOnlyWhileNothingElseIsArmed) {
    write_trace_start();
    // Reads the bus pointer afresh at each call, so it shows the state after the latest switch.
    const auto folding = [] { return g_psx_bus_observers.store_fold.fold != nullptr; };
    EXPECT_TRUE(folding());
    struct C {
        const char* name;
        void (*on)();
        void (*off)();
    } const cases[] = {
        {"a main range",
         [] {
             g_wtrace.range_count = 1;
             g_wtrace.ranges[0] = {0x100, 0x200};
             write_trace_ranges_changed();
         },
         [] {
             g_wtrace.range_count = 0;
             write_trace_ranges_changed();
         }},
        {"the single-frame record",
         [] {
             run({{"cmd", "record_frame"}, {"frame", 50}});
         },
         [] {
             // Frame -1 takes the single-frame record off again; the check after off() relies on
             // it.
             run({{"cmd", "record_frame"}, {"frame", -1}});
         }},
        {"FMV quiet mode", [] { debug_server_set_fmv_quiet(1); }, [] { debug_server_set_fmv_quiet(0); }},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        c.on();
        EXPECT_FALSE(folding());
        // Each switch is undone before the next case, which needs the bus to be folding again for
        // its own check to mean anything.
        c.off();
        EXPECT_TRUE(folding());
    }
    psx_bus_attach_write_trace(nullptr);
}

TEST(TraceBootRanges, VariableForms) {
    struct C {
        const char* name;
        const char* text;
        bool ok;
        int count;
        const char* error;
    } const cases[] = {
        {"one range", "97420-97430", true, 1, ""},
        {"spaces and 0x, masked", " 0x80097420 - 0x80097430 ,1f800000-1f800400", true, 2, ""},
        {"eight ranges", "1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", true, 8, ""},
        {"a ninth range", "1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", false, 0, "more than 8 ranges"},
        {"a missing dash", "100 200", false, 0, "range 1: expected hex lo-hi"},
        {"lo not below hi", "1-2,300-300", false, 0, "range 2: hi must exceed lo (physical)"},
        {"not hexadecimal", "zz-10", false, 0, "range 1: expected hex lo-hi"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight entries is all the room there is, so the ninth range has to be refused before it
        // is written.
        WtraceRange r[8];
        // Starts at a value no case expects, so a parser that leaves the count unset cannot pass.
        int n = -1;
        char error[96] = "";
        EXPECT_EQ(parse_boot_ranges(c.text, r, &n, error, sizeof error), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.count);
        } else {
            EXPECT_STREQ(error, c.error);
        }
    }
}

TEST_F(TraceRecords, RangesRecordOnceAndTransitionsSkipUnchangedValues) {
    run({{"cmd", "wtrace_arm"}, {"lo", "0x100"}, {"hi", "0x200"}});
    // This range overlaps the first from 0x180 to 0x200, which puts the stores to 0x184 in both.
    run({{"cmd", "wtrace_arm"}, {"lo", "0x180"}, {"hi", "0x300"}});
    g_wtrace.trans_ranges[0] = {0x100, 0x200};
    g_wtrace.trans_range_count = 1;
    write_trace_ranges_changed();
    debug_server_trace_write_check(0x184, 0, 7, 4);  // in both main ranges
    debug_server_trace_write_check(0x184, 7, 7, 4);  // unchanged
    debug_server_trace_write_check(0x5000, 0, 1, 4);  // no range
    // Two of the three stores hit the main ranges. A record per matching range would give 4 here.
    EXPECT_EQ(run({{"cmd", "wtrace_stats"}})["total"], 2) << "each store once";
    EXPECT_EQ(run({{"cmd", "wtrace_trans_stats"}})["total"], 1) << "the unchanged value is no transition";
    EXPECT_EQ(run({{"cmd", "wtrace_all_stats"}})["total"], 3);
}

// The cases share one ring and build on each other, so their order matters: the total goes 0, 10,
// 10, then kMainRing + 10 for the last two.
TEST_F(TraceRecords, DumpWindowsStayInsideTheRing) {
    run({{"cmd", "wtrace_arm"}, {"lo", "0x100"}, {"hi", "0x200"}});
    struct C {
        const char* name;
        uint32_t stores;  // made before the dump
        json request;
        // The total counts every store since the reset, while available stops at the ring's size.
        // After kMainRing + 10 stores the first ten are overwritten, so the oldest sequence left
        // is 10.
        uint64_t total, available, emitted, first_seq;
    };
    const std::vector<C> cases = {
        {"empty", 0, {{"cmd", "wtrace_dump"}}, 0, 0, 0, 0},
        {"count 0 reads one", 10, {{"cmd", "wtrace_dump"}, {"count", 0}}, 10, 10, 1, 0},
        {"newest first", 0, {{"cmd", "wtrace_dump"}, {"count", 1}, {"newest", 1}}, 10, 10, 1, 9},
        {"wrapped: the oldest kept first",
         kMainRing,
         {{"cmd", "wtrace_dump"}, {"count", 2}},
         kMainRing + 10,
         kMainRing,
         2,
         10},
        {"count past the end is cut",
         0,
         {{"cmd", "wtrace_dump"}, {"count", 5000}},
         kMainRing + 10,
         kMainRing,
         2048,
         10},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        // The addresses run from 0x100 to 0x1FC and so stay inside the armed range.
        for (uint32_t i = 0; i < c.stores; ++i) debug_server_trace_write_check(0x100 + (i & 0xFC), i, i + 1, 4);
        const json j = run(c.request);
        EXPECT_EQ(j["total"], c.total);
        EXPECT_EQ(j["available"], c.available);
        EXPECT_EQ(j["emitted"], c.emitted);
        // An empty dump has no first entry, and indexing a constant json array past its end is
        // undefined.
        if (c.emitted) { EXPECT_EQ(j["entries"][0]["seq"], c.first_seq); }
    }
    // No transition range is armed in this test, so the start lies past the end; an unsigned total
    // minus start would wrap to a huge count.
    const json t = run({{"cmd", "wtrace_trans_dump"}, {"seq_lo", 5}});
    EXPECT_EQ(t["emitted"], 0) << "a start at or past the total reads nothing";
}

TEST_F(TraceRecords, RouteFrameAccounting) {
    const uint64_t saved = s_frame_count;
    // Pinned so that frame 10 in the last request lies in the past; the old value is put back at
    // the end.
    s_frame_count = 50;
    run({{"cmd", "input_route_append"}, {"frames", 3}, {"buttons", 0xFFEF}});
    run({{"cmd", "input_route_append"}, {"frames", 2}, {"buttons", 0xFFFF}});
    struct C {
        const char* name;
        json start;  // null: none
        std::vector<int> words;  // the port-1 word of successive frames
        bool load;  // a state load before the frames
    };
    // The rows continue one another. The first uses up all 3 + 2 frames and gets -1, no override,
    // on the sixth call; the third has no request of its own and plays the start that the second
    // left waiting.
    const std::vector<C> cases = {
        {"plays now, step by step, then ends",
         {{"cmd", "input_route_start"}},
         {0xFFEF, 0xFFEF, 0xFFEF, 0xFFFF, 0xFFFF, -1},
         false},
        {"waits for a load", {{"cmd", "input_route_start"}, {"after_load", 1}}, {-1, -1}, false},
        {"released by the load", nullptr, {0xFFEF, 0xFFEF}, true},
        {"stopped keeps its place", {{"cmd", "input_route_stop"}}, {-1}, false},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.start.is_null()) { EXPECT_EQ(run(c.start)["ok"], true); }
        if (c.load) debug_server_note_savestate_loaded();
        // Each call uses up one frame of the route. The frame counter stays at 50 meanwhile, so
        // the route advances by calls and not by that counter.
        for (int w : c.words) EXPECT_EQ(debug_server_get_input_override(), w);
    }
    const json st = run({{"cmd", "input_route_status"}});
    EXPECT_EQ(st["active"], false);
    // The load released the route and two of the three frames of step 0 were played, so the stop
    // falls inside that step.
    EXPECT_EQ(st["index"], 0) << "stopped in its first step";
    EXPECT_EQ(st["remaining"], 0);
    EXPECT_EQ(run({{"cmd", "input_route_start"}, {"at_frame", 10}})["start_frame"], 50) << "a past frame starts now";
    s_frame_count = saved;
}

}  // namespace
