// Hardware-register traces through the running program: `kestravo
// --headless --debug-port N` on the demo disc, whose frames wait on the
// interrupt registers, drive the GPU's GP1 port and upload pictures with
// GP0 0xA0. The capture freeze holds the rings still while they are read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Runs the demo headless and checks that the register traces agree with each other. A first batch
// of requests arms the read trace, then a capture freeze is set some frames ahead and the run
// passes it, so the later dumps describe one fixed stretch of frames. The GP1 dump taken there is
// the reference that the write-ring cases compare against. Requests change the server's state, so
// their order counts: ranges are armed before the freeze, and the write ring is cleared only after
// the comparisons have read it.
uint32_t hex(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

TEST(DebugMmioTraceProcess, RegisterRingsFollowTheDemosAccesses) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("mmio_trace", "", {"PSX_RECORD_FRAME=40"});
    ASSERT_TRUE(k.run_to(30));
    // The defaults are read before anything is armed, so the next case can expect the third slot.
    // The two refused requests after it must not use one up, which the slot numbers at the end of
    // the test confirm.
    const std::vector<Case> arming = {
        {"the two default read ranges",
         {{"id", 1}, {"cmd", "rtrace_ranges"}},
         [](const json& j) {
             EXPECT_EQ(j["count"], 2);
             EXPECT_EQ(j["ranges"][0]["lo"], "0x1F801800");
             EXPECT_EQ(j["ranges"][1]["hi"], "0x1F801078");
         }},
        {"GPUSTAT armed in the third slot, kept physical",
         {{"id", 2}, {"cmd", "rtrace_arm"}, {"lo", "0x9F801814"}, {"hi", "0x1F801818"}},
         [](const json& j) {
             // Slots count from 0, so 2 is the first after the defaults. The reply drops the
             // segment bits of the address: 0x9F801814 comes back as 0x1F801814, the form in which
             // the dumps below ask for it.
             EXPECT_EQ(j["slot"], 2);
             EXPECT_EQ(j["lo"], "0x1F801814");
         }},
        {"no lo",
         {{"id", 3}, {"cmd", "rtrace_arm"}, {"hi", "0x10"}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing lo"); }},
        {"no hi",
         {{"id", 4}, {"cmd", "rtrace_arm"}, {"lo", "0x10"}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing hi"); }},
    };
    run_cases(k, arming);
    // The 20 frames ahead give the newly armed range reads to collect. They also put the freeze at
    // frame 50 or later, past frame 40, whose recording is read below.
    const uint64_t freeze = k.frame() + 20;
    k.ask({{"cmd", "capture_freeze"}, {"frame", freeze}});
    ASSERT_TRUE(k.run_to(freeze + 2));

    // Taken once the rings are frozen, and kept alive for the lambdas below, which hold it by
    // reference.
    const json gp1 = k.ask({{"cmd", "gp1_dump"}, {"count", 524288}});
    const std::vector<Case> frozen = {
        {"every GP1 write is in the write ring too",
         {{"id", 5}, {"cmd", "mmio_dump"}, {"addr", "0x1F801814"}, {"count", 262144}},
         [&](const json& j) {
             // A ring that had wrapped would have lost its oldest writes, and the two lists could
             // no longer be matched index by index from the start.
             ASSERT_LT(j["total"].get<uint64_t>(), 262144u) << "the ring has not wrapped";
             ASSERT_GT(gp1["emitted"].get<unsigned>(), 0u);
             // Fatal on a mismatch, because the loop uses one index for both lists.
             ASSERT_EQ(j["emitted"], gp1["emitted"]);
             for (size_t i = 0; i < j["entries"].size(); ++i) {
                 EXPECT_EQ(j["entries"][i]["val"], gp1["entries"][i]["val"]) << i;
                 EXPECT_EQ(j["entries"][i]["frame"], gp1["entries"][i]["frame"]) << i;
                 EXPECT_EQ(j["entries"][i]["w"], 4);
             }
             EXPECT_LT(j["entries"].back()["frame"].get<uint64_t>(), freeze) << "nothing after the freeze";
         }},
        {"the newest GP1 write alone",
         {{"id", 6}, {"cmd", "gp1_dump"}, {"newest", 1}, {"count", 1}},
         [&](const json& j) {
             ASSERT_EQ(j["emitted"], 1);
             EXPECT_EQ(j["entries"][0]["seq"], gp1["entries"].back()["seq"]);
         }},
        {"the interrupt status reads, inside the default range",
         {{"id", 7}, {"cmd", "rtrace_dump"}, {"addr", "0x1F801070"}, {"newest", 1}, {"count", 8}},
         [](const json& j) {
             ASSERT_EQ(j["emitted"], 8);
             for (const json& e : j["entries"]) EXPECT_NE(hex(e["pc"]), 0u) << "the guest context is kept";
         }},
        {"the GPUSTAT reads through the armed range",
         {{"id", 8}, {"cmd", "rtrace_dump"}, {"addr", "0x1F801814"}, {"count", 4}},
         [](const json& j) { EXPECT_GT(j["emitted"].get<unsigned>(), 0u) << j.dump().substr(0, 300); }},
        {"the recorded frame's register writes and reads",
         {{"id", 9}, {"cmd", "record_frame_dump"}, {"kind", 2}, {"count", 4000}},
         [](const json& j) {
             EXPECT_EQ(j["frame"], 40);
             ASSERT_GT(j["entries"].size(), 0u);
             for (const json& e : j["entries"]) {
                 EXPECT_GE(hex(e["addr"]), 0x1F801000u);
                 EXPECT_LE(hex(e["addr"]), 0x1F803FFFu);
             }
         }},
        {"the fingerprint counts the writes",
         {{"id", 10}, {"cmd", "frame_fingerprint"}, {"frame_lo", 40}, {"frame_hi", 41}},
         [](const json& j) {
             ASSERT_EQ(j["entries"].size(), 2u);
             EXPECT_GT(j["entries"][1]["mc"].get<uint64_t>(), j["entries"][0]["mc"].get<uint64_t>());
             EXPECT_NE(j["entries"][0]["mmio"], j["entries"][1]["mmio"]);
         }},
        {"the demo's picture uploads",
         {{"id", 11}, {"cmd", "a0_history"}},
         [](const json& j) {
             ASSERT_GT(j["count"].get<int>(), 0);
             const json& u = j["uploads"][0];
             // A word carries two 16-bit pixels: a 16 by 16 picture is 256 pixels in 128 words.
             EXPECT_EQ(u["words"].get<int>() * 2, u["w"].get<int>() * u["h"].get<int>());
             EXPECT_EQ(u["stk"].size(), 10u);
         }},
        {"no VRAM reads",
         {{"id", 12}, {"cmd", "c0_history"}},
         [](const json& j) {
             EXPECT_EQ(j["count"], 0);
             EXPECT_TRUE(j["reads"].empty());
         }},
        {"the write ring cleared",
         {{"id", 13}, {"cmd", "mmio_clear"}},
         [](const json& j) { EXPECT_EQ(j["ok"], true); }},
        {"and empty while frozen",
         {{"id", 14}, {"cmd", "mmio_dump"}},
         [](const json& j) {
             // Stays empty because the freeze still holds while the demo goes on writing
             // registers.
             EXPECT_EQ(j["total"], 0);
             EXPECT_TRUE(j["entries"].empty());
         }},
    };
    run_cases(k, frozen);
    // Five more slots, then the eight are used.
    for (int slot = 3; slot < 8; ++slot)
        EXPECT_EQ(k.ask({{"cmd", "rtrace_arm"}, {"lo", "0x1F801100"}, {"hi", "0x1F801104"}})["slot"], slot);
    // Two defaults, GPUSTAT and the five from the loop make eight, so this ninth range is refused
    // although both its bounds are given.
    EXPECT_EQ(k.ask({{"cmd", "rtrace_arm"}, {"lo", "0x10"}, {"hi", "0x20"}})["error"], "max ranges reached");
}

}  // namespace
