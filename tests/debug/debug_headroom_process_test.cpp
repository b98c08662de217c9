// The headroom counters of the running program through `hr_counters`: the
// demo disc's dispatches, interrupt checks and device services, as live
// totals and as per-frame records.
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

// Boots the demo once, builds the request table at frame 60 and sends the requests after frame
// 140. The same running counters are then read three ways: as live totals, as the newest five
// records and as a page from the oldest record.
TEST(DebugHeadroomProcess, CountersAsTotalsAndPerFrameRecords) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("headroom");
    ASSERT_TRUE(k.run_to(60));
    const std::vector<Case> cases = {
        {"live totals and the schema, no history asked",
         {{"id", 1}, {"cmd", "hr_counters"}},
         [](const json& j) {
             EXPECT_EQ(j["schema"], 1);
             EXPECT_EQ(j["enabled"], true);
             EXPECT_EQ(j["capacity"], 4096);
             EXPECT_GE(j["seq"].get<uint64_t>(), 60u);
             // Record 0 is still held because the run has made fewer records than the capacity of
             // 4096.
             EXPECT_EQ(j["oldest"], 0);
             ASSERT_EQ(j["fields"].size(), 120u);
             EXPECT_EQ(j["fields"][0], "dispatch");
             EXPECT_EQ(j["fields"][119], "mem_callback_store_u32");
             // Each listed name must also be a key at the top of the reply, so a client can walk
             // the list to find the totals, as the deadline sum below does.
             for (const json& f : j["fields"]) EXPECT_TRUE(j.contains(f.get<std::string>())) << f;
             EXPECT_GT(j["dispatch"].get<uint64_t>(), 0u);
             EXPECT_GT(j["check_irq"].get<uint64_t>(), 0u);
             // The two totals must be equal, which ties one interrupt check to each block edge
             // counted.
             EXPECT_EQ(j["check_irq"], j["block_edges"]);
             EXPECT_GT(j["dev_svc"].get<uint64_t>(), 0u);
             // Every service has one cause and one deadline (or came early).
             uint64_t causes = 0, deadlines = 0;
             for (const char* f : {"service_request_other", "service_request_gpu_hold", "service_request_mmio",
                                   "service_request_observation"})
                 causes += j[f].get<uint64_t>();
             // The ten deadline counters are picked by their position in the field list, 15 to 24.
             // Moving a field in that list breaks this sum even when the counts themselves are
             // right.
             for (int i = 15; i <= 24; ++i) deadlines += j[j["fields"][i].get<std::string>()].get<uint64_t>();
             EXPECT_EQ(causes, j["dev_svc"].get<uint64_t>());
             EXPECT_EQ(deadlines, j["dev_svc"].get<uint64_t>());
             EXPECT_GT(j["deadline_vblank"].get<uint64_t>(), 0u);
             EXPECT_GT(j["service_request_mmio"].get<uint64_t>(), 0u) << "register accesses sync the devices";
             EXPECT_EQ(j["deadline_cycle_sample"], 0) << "sampling never sets a deadline";
             EXPECT_GT(j["spu_render_blocks"].get<uint64_t>(), 0u) << "the SPU mixes from boot";
             EXPECT_GT(j["spu_sample_queries"].get<uint64_t>(), 0u) << "the clock asks the sample event's deadline";
             EXPECT_GT(j["spu_sample_checks"].get<uint64_t>(), 0u) << "its service checks for a due sample";
             EXPECT_GE(j["spu_sample_checks"].get<uint64_t>(), j["spu_sample_pumps"].get<uint64_t>())
                 << "a pump follows a check";
             EXPECT_GT(j["dma_holds"].get<uint64_t>(), 0u) << "the demo's GPU list DMA holds the CPU";
             // A hold costs at least one cycle, so 7 holds need a total of 7 cycles or more.
             EXPECT_GE(j["dma_hold_cycles"].get<uint64_t>(), j["dma_holds"].get<uint64_t>());
             EXPECT_EQ(j["pgxp_alu"], 0) << "precision tracking is off";
             // A word store to RAM is counted under either the helper or the inline path, so the
             // sum is tested and neither counter alone has to move.
             EXPECT_GT(j["mem_helper_store_ram_u32"].get<uint64_t>() + j["mem_inline_store_ram_u32"].get<uint64_t>(),
                       0u)
                 << "the interpreter's word stores";
             EXPECT_GT(j["mem_helper_load_mmio_u32"].get<uint64_t>() + j["mem_helper_load_mmio_u16"].get<uint64_t>(),
                       0u)
                 << "register reads";
             EXPECT_TRUE(j["history"].empty());
             EXPECT_EQ(j["history_next"], j["history_from"]);
             EXPECT_TRUE(j["coverage"].is_object());
         }},
        {"the last 5 frames: each record a frame's own work",
         {{"id", 2}, {"cmd", "hr_counters"}, {"frames", 5}},
         [](const json& j) {
             ASSERT_EQ(j["history"].size(), 5u);
             // The window ends at the newest record: with seq at 142 it starts at 137 and holds
             // 137 to 141.
             EXPECT_EQ(j["history_from"].get<uint64_t>() + 5, j["seq"].get<uint64_t>());
             for (size_t i = 0; i < 5; ++i) {
                 const json& h = j["history"][i];
                 EXPECT_EQ(h["seq"], j["history_from"].get<uint64_t>() + i);
                 if (i) { EXPECT_EQ(h["frame"].get<uint64_t>(), j["history"][i - 1]["frame"].get<uint64_t>() + 1); }
                 EXPECT_EQ(h["resets"], json::parse(R"(["0x0","0x0"])"));
                 ASSERT_EQ(h["counts"].size(), 120u);
                 // Counts are read by position here, and position 10 is the one compared with the
                 // dev_svc total below.
                 EXPECT_GT(h["counts"][10].get<uint64_t>(), 0u) << "the frame's device services";
                 EXPECT_GT(h["counts"][3].get<uint64_t>(), 0u) << "its interrupt checks";
                 // Strictly less than the lifetime total, which shows that a record holds one
                 // frame's share and not a running sum.
                 EXPECT_LT(h["counts"][10].get<uint64_t>(), j["dev_svc"].get<uint64_t>());
             }
         }},
        {"from the first record, n clamped to 128",
         {{"id", 3}, {"cmd", "hr_counters"}, {"from", 0}, {"n", 1000}},
         [](const json& j) {
             EXPECT_EQ(j["history_from"], 0);
             // From 0 with the clamp, the page holds records 0 to 127, and 128 is where the next
             // page would begin.
             ASSERT_EQ(j["history"].size(), 128u);
             EXPECT_EQ(j["history_next"], 128);
             EXPECT_EQ(j["history"][0]["seq"], 0);
         }},
    };
    // More than 128 records must exist before the last case can get a full page, so the run goes
    // on from frame 60 before anything is asked.
    ASSERT_TRUE(k.run_to(140));
    run_cases(k, cases);
}

}  // namespace
