// The parity and device traces through the running program: `kestravo
// --headless --debug-port N` on the demo disc, armed from the environment.
// The demo counts its frames in RAM word 0x80000F04 and turns its cube with
// `isin` every frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::demo_symbol;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Checks the parity trace and the device-event trace of the running demo, both armed through
// environment variables at launch. One run watches the demo's frame counter, compares neighbouring
// records, then disarms and resets the device trace. The other sets a trigger on a function the
// demo calls, lets the trace freeze there, and shows that it stays frozen until a reset. In both,
// the program keeps running between requests, so a check that something has stopped first lets a
// few more frames pass.
uint32_t parity_hex(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

TEST(DebugParityDeviceProcess, DeviceEventsAndAWatchedWordsWriters) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // The watch list has an empty item in the middle. It takes no slot: the log counts 2 watches,
    // and 0x80000F00 is found at index 1 of each record's words.
    Kestravo k(
        "parity_trace", "",
        {"PSX_PARITY_TRACE=1", "PSX_PARITY_TCB=0", "PSX_PARITY_TRIGGER=0", "PSX_PARITY_WATCH=0x80000F04,,0x80000F00"});
    ASSERT_TRUE(k.run_to(60));
    const std::string log = file_bytes(k.dir / "run.log");
    EXPECT_NE(log.find("psxmorvek: parity trace ARMED tcb=0x00000000 trigger=0x00000000 (2 watch)"), std::string::npos);
    EXPECT_NE(log.find("psxmorvek: device-event trace ARMED"), std::string::npos) << "armed with the parity trace";
    const json vblanks = k.ask({{"cmd", "devtrace_dump"}, {"src", 0}, {"count", 4000}});
    ASSERT_GT(vblanks["emitted"].get<unsigned>(), 60u);
    // Refers into vblanks, which therefore has to outlive the cases built from it.
    const json& last = vblanks["events"].back();
    const std::vector<Case> cases = {
        {"vertical blanks only, a frame apart",
         {{"id", 1}, {"cmd", "devtrace_dump"}, {"src", 0}, {"count", 4000}},
         [](const json& j) {
             // Starting at 0 also requires the first event to come from frame 0 or 1. The
             // subtraction is unsigned, so a frame number that went backwards would wrap to a huge
             // value and fail too.
             uint32_t prev = 0;
             for (const json& e : j["events"]) {
                 EXPECT_EQ(e["src"], "vblank");
                 EXPECT_LE(e["frame"].get<uint32_t>() - prev, 1u) << "no frame without its vertical blank";
                 prev = e["frame"].get<uint32_t>();
             }
         }},
        {"cyc_hi at an event's cycle leaves it out",
         {{"id", 2}, {"cmd", "devtrace_dump"}, {"src", 0}, {"cyc_lo", last["cycle"]}, {"cyc_hi", last["cycle"]}},
         [](const json& j) { EXPECT_EQ(j["emitted"], 0); }},
        {"the frame counter's value and writer at each dispatch",
         {{"id", 3}, {"cmd", "parity_dump"}, {"count", 2000}, {"transitions", 1}},
         [](const json& j) {
             ASSERT_GE(j["emitted"].get<unsigned>(), 2u);
             unsigned runs = 0;
             for (size_t i = 1; i < j["entries"].size(); ++i) {
                 const json &a = j["entries"][i - 1], &b = j["entries"][i];
                 EXPECT_GE(b["reps"].get<unsigned>(), 1u);
                 // Only two neighbouring dispatches are compared; a record of another kind may be
                 // there without any watched word having changed.
                 if (a["kind"] == "dispatch" && b["kind"] == "dispatch") {
                     EXPECT_NE(a["w"], b["w"]) << "a transition changes a watched word";
                     ++runs;
                 }
                 EXPECT_NE(b["w"][1], "0x00000000") << "the second address, past the empty item";
                 EXPECT_EQ(b["w"][2], "0x00000000") << "two slots in use";
             }
             // Keeps the loop from passing without having compared a single pair.
             EXPECT_GT(runs, 0u);
             const json& e = j["entries"].back();
             EXPECT_NE(parity_hex(e["wwpc"][0]), 0u) << "the counter's writer";
             // The last write is from the record's own frame or the one before it.
             EXPECT_LE(e["frame"].get<uint32_t>() - e["wwf"][0].get<uint32_t>(), 1u) << "written once a frame";
         }},
        {"disarmed, the device trace stops",
         {{"id", 4}, {"cmd", "devtrace_ctl"}, {"arm", 0}},
         [](const json& j) { EXPECT_EQ(j["armed"], 0); }},
        {"reset", {{"id", 5}, {"cmd", "devtrace_ctl"}, {"reset", 1}}, [](const json& j) { EXPECT_EQ(j["total"], 0); }},
    };
    run_cases(k, cases);
    // The trace was disarmed first and reset second, so three more frames of vertical blanks must
    // leave the total at 0.
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    EXPECT_EQ(k.ask({{"cmd", "devtrace_ctl"}})["total"], 0) << "nothing raised reaches a disarmed trace";
}

TEST(DebugParityDeviceProcess, TheTriggerFreezesTheParityTrace) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const uint32_t isin = demo_symbol("isin");
    ASSERT_NE(isin, 0u);
    // The longest text is 19 characters up to the equals sign, 10 for the address and the closing
    // NUL, 30 in all.
    char trigger[48];
    std::snprintf(trigger, sizeof trigger, "PSX_PARITY_TRIGGER=0x%08X", isin);
    Kestravo k("parity_trigger", "", {"PSX_PARITY_TRACE=1", "PSX_PARITY_TCB=0", trigger});
    ASSERT_TRUE(k.run_to(40));
    const json ctl = k.ask({{"cmd", "parity_ctl"}});
    EXPECT_EQ(ctl["frozen"], 1);
    // These frames call the trigger's function again; the total read before them must still hold
    // afterwards.
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    const std::vector<Case> cases = {
        {"nothing after the trigger",
         {{"id", 1}, {"cmd", "parity_ctl"}, {"arm", 2}},
         [&](const json& j) {
             EXPECT_EQ(j["total"], ctl["total"]);
             EXPECT_EQ(j["armed"], 1) << "arm 2 only reports";
         }},
        {"the last record is the trigger",
         {{"id", 2}, {"cmd", "parity_dump"}, {"count", 1}},
         [&](const json& j) {
             ASSERT_EQ(j["emitted"], 1);
             EXPECT_EQ(j["entries"][0]["kind"], "trigger");
             EXPECT_EQ(parity_hex(j["entries"][0]["target"]), isin);
             EXPECT_NE(parity_hex(j["entries"][0]["cur_tcb"]), 0u);
         }},
        {"reset and arm: cleared and running again",
         {{"id", 3}, {"cmd", "parity_ctl"}, {"reset", 1}, {"arm", 1}},
         [](const json& j) {
             // The reset lifts the freeze as well as clearing the records.
             EXPECT_EQ(j["frozen"], 0);
             EXPECT_EQ(j["armed"], 1);
         }},
    };
    run_cases(k, cases);
}

}  // namespace
