// The OpenXR records over the debug port with the layer compiled out, and the
// XR ready receipt a launcher names with PSX_OPENXR_READY_FILE: switching on
// is refused, the records stay neutral, stereo dumps are checked and never
// run; an invalid PSX_LOAD_SLOT or a load that fails gives one failure
// receipt, an existing or outside path one refusal and no receipt, no load
// and no session no receipt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// All requests go to one process in table order, and some rows lean on earlier ones: the second
// input read on the first, and the pair count on the dump armed just before it.
TEST(DebugXrProcess, TheRecordsAnswerTheirOffState) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("xr_records");
    ASSERT_TRUE(k.run_to(10));
    // Two of the checks hold this by reference, so it has to outlive the run of the table.
    uint64_t first_sequence = 0;
    const std::vector<Case> cases = {
        {"nothing compiled, nothing tried",
         {{"id", 1}, {"cmd", "openxr_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["compiled"], 0) << j.dump();
             // This command says "off" where the control reply two rows on says "not_compiled";
             // the two words are not interchangeable.
             EXPECT_EQ(j["stage"], "off");
             EXPECT_EQ(j["runtime"], "");
         }},
        {"switching on is refused",
         {{"id", 2}, {"cmd", "openxr_control"}, {"enable", 1}},
         [](const json& j) { EXPECT_EQ(j["error"], "OpenXR enable refused (not compiled or rendering)") << j.dump(); }},
        {"switching off answers the record",
         {{"id", 3}, {"cmd", "openxr_control"}, {"enable", 0}, {"recenter", 1}},
         [](const json& j) {
             EXPECT_EQ(j["stage"], "not_compiled") << j.dump();
             EXPECT_EQ(j["enabled"], 0);
             EXPECT_EQ(j["running"], 0);
         }},
        {"neutral input",
         {{"id", 4}, {"cmd", "openxr_input"}},
         [&](const json& j) {
             EXPECT_EQ(j["synthetic"], 0) << j.dump();
             // Comparing the text fixes the shape as well as the values: two sticks of two axes,
             // written as floating-point numbers. An integer 0 would print differently and fail.
             EXPECT_EQ(j["stick"].dump(), "[[0.0,0.0],[0.0,0.0]]");
             // Kept for the next row, which expects exactly one more. A further input read placed
             // between the two would break it.
             first_sequence = j["sequence"].get<uint64_t>();
         }},
        {"every read a new sequence",
         {{"id", 5}, {"cmd", "openxr_input"}},
         [&](const json& j) { EXPECT_EQ(j["sequence"].get<uint64_t>(), first_sequence + 1) << j.dump(); }},
        {"neutral hands",
         {{"id", 6}, {"cmd", "openxr_hands"}},
         [](const json& j) {
             // The largest 32-bit unsigned value, so hands without data read as extremely old and
             // not as fresh, which an age of 0 would suggest.
             EXPECT_EQ(j["age_ms"], 4294967295u) << j.dump();
             // A failed assertion leaves only this check, before the index below could reach past
             // the end of the array.
             ASSERT_EQ(j["pose"].size(), 2u);
             EXPECT_EQ(j["pose"][1].size(), 2u);
         }},
        {"two zero views",
         {{"id", 7}, {"cmd", "openxr_views"}},
         [](const json& j) {
             ASSERT_EQ(j["eyes"].size(), 2u) << j.dump();
             EXPECT_EQ(j["eyes"][1]["eye"], 1);
         }},
        {"a dump needs a path first",
         {{"id", 8}, {"cmd", "stereo_dump"}, {"count", 0}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing path") << j.dump(); }},
        {"count 0",
         {{"id", 9}, {"cmd", "stereo_dump"}, {"path", "eyes"}, {"count", 0}},
         [](const json& j) { EXPECT_EQ(j["error"], "count must be 1..100") << j.dump(); }},
        {"count 101",
         {{"id", 10}, {"cmd", "stereo_dump"}, {"path", "eyes"}, {"count", 101}},
         [](const json& j) { EXPECT_EQ(j["error"], "count must be 1..100") << j.dump(); }},
        {"a path out of the output folder",
         {{"id", 11}, {"cmd", "stereo_dump"}, {"path", "../eyes"}},
         [](const json& j) { EXPECT_TRUE(j.contains("error")) << j.dump(); }},
        {"armed",
         {{"id", 12}, {"cmd", "stereo_dump"}, {"path", "eyes"}, {"count", 100}},
         [](const json& j) { EXPECT_EQ(j["count"], 100) << j.dump(); }},
        {"no pairs",
         {{"id", 13}, {"cmd", "stereo_stats"}},
         [](const json& j) {
             // The dump armed in the row before asked for 100 pairs. Arming it is accepted, yet
             // without stereo frames nothing is captured.
             EXPECT_EQ(j["pairs"], 0) << j.dump();
             EXPECT_TRUE(j["captures"].empty());
         }},
    };
    run_cases(k, cases);
}

// Each row starts a program of its own with its own environment and ends in one of three ways: a
// failure receipt, an existing file left as it was, or no receipt at all.
TEST(DebugXrProcess, TheReadyReceipt) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    namespace fs = std::filesystem;
    struct Run {
        const char* name;
        // An empty slot means that PSX_LOAD_SLOT is not set at all, which differs from setting it
        // to an empty value.
        std::string ready_file, load_slot;
        bool exists_before;
        // Also steers the test: only rows that name an error wait for the file and have its
        // contents checked.
        const char* receipt_error;  // null: no receipt
        const char* log_line;  // printed exactly once (null: none expected)
    } runs[] = {
        {"an invalid slot", "ready.json", "12", false, "state_load_request_invalid", nullptr},
        {"digits then letters", "ready.json", "3x", false, "state_load_request_invalid", nullptr},
        {"a slot whose load fails", "ready.json", "0", false, "state_load_failed", nullptr},
        {"an existing file", "install/settings.toml", "12", true, nullptr,
         "refusing existing OpenXR readiness path 'install/settings.toml'"},
        {"a path out of the output folder", "../ready.json", "12", false, nullptr,
         "refusing outside OpenXR readiness path '../ready.json'"},
        {"no load and no session", "ready.json", "", false, nullptr, nullptr},
    };
    // The row has to be taken by reference: its distance from the start of the array numbers the
    // program's folder, xr_ready_0 to xr_ready_5.
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> env = {"PSX_OPENXR_READY_FILE=" + r.ready_file};
        if (!r.load_slot.empty()) env.push_back("PSX_LOAD_SLOT=" + r.load_slot);
        // The program's working folder is its output folder. The file that
        // exists before the start is the player's settings.toml beside it.
        Kestravo k(std::string("xr_ready_") + std::to_string(&r - runs), "", env, {},
                   r.exists_before ? "# mine\n" : "");
        // Relative paths resolve against the program's working folder, which is k.dir, so the
        // existing-file row watches the settings file itself.
        const fs::path receipt = k.dir / (r.exists_before ? "install/settings.toml" : "ready.json");
        // A receipt is due at the first frame that passes the gate.
        ASSERT_TRUE(k.run_to(5));
        // Waits up to 120 further frames and stops once the file is there. Rows without a receipt
        // skip the loop.
        for (int i = 0; r.receipt_error && !fs::exists(receipt) && i < 120; ++i) ASSERT_TRUE(k.run_to(k.frame() + 1));
        // Thirty more frames in every row give an unwanted receipt or a repeated message time to
        // appear, so the checks for absence and for a single line carry weight.
        ASSERT_TRUE(k.run_to(k.frame() + 30));
        const std::string log = file_bytes(k.dir / "run.log");
        if (r.receipt_error) {
            // Stops here when the file is missing, because parsing the empty text would throw and
            // hide the log.
            ASSERT_TRUE(fs::exists(receipt)) << log;
            const json j = json::parse(file_bytes(receipt));
            EXPECT_EQ(j["schema"], 2);
            EXPECT_EQ(j["ready"], 0);
            EXPECT_EQ(j["error"], r.receipt_error);
            EXPECT_EQ(j["openxr"]["running"], 0);
            EXPECT_TRUE(j["savestate"].contains("generation")) << j.dump();
        } else if (r.exists_before) {
            // Comparing all the bytes catches an append as well as a replacement.
            EXPECT_EQ(file_bytes(receipt), "# mine\n") << "the existing file is left alone";
        } else {
            EXPECT_FALSE(fs::exists(receipt)) << log;
            // The place "../ready.json" would have reached, one level above the working folder.
            EXPECT_FALSE(fs::exists(k.dir.parent_path() / "ready.json"));
        }
        // The program has run at least 35 frames by now, so a refusal printed on every frame would
        // be counted many times.
        if (r.log_line) { EXPECT_EQ(count_of(log, r.log_line), 1u) << log; }
        EXPECT_EQ(count_of(log, "cannot publish OpenXR startup receipt"), 0u) << log;
    }
}

}  // namespace
