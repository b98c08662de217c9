// Thread, interrupt-context and menu-overlay commands through the running
// program: `kestravo --headless --debug-port N` on the demo disc. The boot
// ROM and the demo's main each write I_MASK once; the demo never enables an
// interrupt, switches a thread or opens a menu.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::demo_symbol;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Parses a reply field sent as a hex string; base 16 also accepts a leading 0x. A field sent as a
// JSON number makes get throw, so plain counts are compared directly instead.
uint32_t hex(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

TEST(DebugThreadRecordsProcess, InterruptMaskWritesAndTheEmptyForms) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const uint32_t main_fn = demo_symbol("main");
    // With 0 here, the lower bound on the second write's pc would hold for every address and prove
    // nothing.
    ASSERT_NE(main_fn, 0u);
    Kestravo k("thread_records");
    // The totals below are exact, so both mask writes must have happened before the first query.
    ASSERT_TRUE(k.run_to(30));
    const std::vector<Case> cases = {
        {"the boot ROM's and the demo's I_MASK writes",
         {{"id", 1}, {"cmd", "imask_trace"}},
         [&](const json& j) {
             // A failed ASSERT returns from this lambda only. The size check has to precede the
             // indexing, since reading past the end of a const JSON array is undefined.
             ASSERT_EQ(j["total"], 2);
             ASSERT_EQ(j["entries"].size(), 2u);
             // The shift keeps the top 12 bits, so any pc from 0xBFC00000 to 0xBFCFFFFF passes;
             // 0xBFC00150 gives 0xBFC.
             EXPECT_EQ(hex(j["entries"][0]["pc"]) >> 20, 0xBFCu) << "the boot ROM";
             EXPECT_GE(hex(j["entries"][1]["pc"]), main_fn) << "the demo's main";
             EXPECT_EQ(j["entries"][1]["w"], 32);
             // Compared as text, so the three-digit padding counts too. A mask of zero fits the
             // zero deliveries expected further down.
             EXPECT_EQ(j["entries"][1]["new"], "0x000");
         }},
        {"count 0 still lists one",
         {{"id", 2}, {"cmd", "imask_trace"}, {"count", 0}},
         [](const json& j) {
             // Two writes are on record, so a single entry comes from the limit, with 0 raised to
             // 1, and not from a short trace.
             EXPECT_EQ(j["count"], 1);
             EXPECT_EQ(j["entries"].size(), 1u);
         }},
        {"no interrupt delivered",
         {{"id", 3}, {"cmd", "irqctx_ring"}},
         [](const json& j) {
             EXPECT_EQ(j["total"], 0);
             EXPECT_EQ(j["emitted"], 0);
         }},
        {"the exception statistics",
         {{"id", 4}, {"cmd", "irq_exc_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["deliveries"], 0);
             // A nonzero frame shows that the console has been running, so zero deliveries is a
             // real result.
             EXPECT_GT(j["frame"].get<uint64_t>(), 0u);
             EXPECT_EQ(j["src"].size(), 12u);
             EXPECT_TRUE(j["src"].contains("lightpen"));
         }},
        {"no thread switched",
         {{"id", 5}, {"cmd", "thread_ctx_ring"}},
         [](const json& j) { EXPECT_EQ(j["total"], 0); }},
        {"no watched-word store",
         {{"id", 6}, {"cmd", "d44_ring"}},
         [](const json& j) { EXPECT_TRUE(j["entries"].empty()); }},
        {"the saved-register trace is empty",
         {{"id", 7}, {"cmd", "sreg_trace_find"}},
         [](const json& j) {
             EXPECT_EQ(j["found"], false);
             EXPECT_EQ(j["total"], 0);
         }},
        {"a restore window needs its byte_seq",
         {{"id", 8}, {"cmd", "restore_trace_window"}, {"byte_seq", -1}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing byte_seq"); }},
        {"no menu is open",
         {{"id", 9}, {"cmd", "overlay_status"}},
         [](const json& j) {
             EXPECT_EQ(j["save_menu_open"], false);
             EXPECT_EQ(j["rewind_open"], false);
         }},
        {"a closed panel renders nothing",
         {{"id", 10}, {"cmd", "overlay_image"}, {"panel", "rewind"}, {"path", "r.png"}},
         [](const json& j) { EXPECT_EQ(j["error"], "overlay is not open"); }},
        {"an unknown panel",
         {{"id", 11}, {"cmd", "overlay_image"}, {"panel", "map"}, {"path", "r.png"}},
         [](const json& j) { EXPECT_EQ(j["error"], "panel must be save_states or rewind"); }},
        {"no path",
         {{"id", 12}, {"cmd", "overlay_image"}, {"panel", "rewind"}},
         [](const json& j) { EXPECT_EQ(j["error"], "panel and path required"); }},
    };
    // The last two cases name bad or missing arguments while no panel is open, and expect the
    // argument errors: arguments are checked before the open state.
    run_cases(k, cases);
}

}  // namespace
