// Debug commands over precision geometry, the GTE, lockstep, the idle skip
// and the boundary probe, through the server's own dispatch: each request is
// one well-formed line, switches change exactly what they name, and reports
// read the state before a request's own reset.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "../pgxp/pgxp_test_util.h"
#include "psx_debug_server.h"
#include "psx_func_override.h"
#include "psx_bus_diag.h"
#include "psx_idle_skip.h"
#include "psx_interp_probes.h"
#include "psx_owner_mailbox.h"
#include "psx_precise.h"

using nlohmann::json;
using namespace pgxptest;

namespace {

// Sends one request line through the server's dispatch and checks the framing that holds for every
// reply: it starts with the id member and its first newline is its last character. The emptiness
// check stands on its own because for an empty text both find() and size() - 1 give npos, so the
// newline check alone would pass. The checks are EXPECTs, so the parsed value comes back even
// after a failure.
json run_geometry_command(const std::string& line) {
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 1 << 22;
    execute_owner_request(nullptr, line.c_str(), &reply);
    EXPECT_FALSE(reply.text.empty()) << line;
    EXPECT_EQ(reply.text.find('\n'), reply.text.size() - 1) << "one line: " << reply.text;
    EXPECT_EQ(reply.text.rfind("{\"id\":", 0), 0u) << reply.text;
    // Parsing without exceptions turns malformed text into a discarded value, which the next check
    // reports together with the raw reply.
    const json j = json::parse(reply.text, nullptr, false);
    EXPECT_TRUE(j.is_object()) << reply.text;
    return j;
}

// The settings behind these commands are process-wide, so they are reset on both sides of each
// test. SetUp also clears the registered CPU, which the "no cpu" case relies on. TearDown does
// not, so a test that registers a CPU has to drop it itself.
struct GeometryCommands : ::testing::Test {
    void SetUp() override {
        layer_defaults();
        ls_reset_for_tests();
        dirty_ram_xprobe_reset();
        debug_server_set_cpu(nullptr);
    }
    void TearDown() override {
        layer_defaults();
        ls_reset_for_tests();
        dirty_ram_xprobe_reset();
        // The idle_skip cases write this global directly, and the last of them leaves it at 0;
        // without this the next test would start with that value.
        g_idle_skip_enabled = -1;
    }
};

// First in this file: the ring exists from the first time tracking runs.
TEST_F(GeometryCommands, StoreRingAnswersOnceTrackingHasRun) {
    uint32_t capacity = 0;
    pgxp_store_ring(nullptr, &capacity);
    // A zero capacity means no ring exists yet. The refusal can only be seen in that state, so it
    // is skipped when something earlier in the process has already run tracking.
    if (capacity == 0) {
        const json j = run_geometry_command(R"({"id":1,"cmd":"pgxp_store_ring"})");
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(j["error"], "pgxp store ring not allocated (engine never armed)");
    }
    gte_geometry_correction_set(1);
    // Read after tracking is switched on, as the baseline for the count: the ring may already hold
    // stores from earlier in the process.
    const uint64_t total = pgxp_store_ring(nullptr, &capacity);
    ASSERT_GT(capacity, 0u);
    // The packed word holds y in the high half and x in the low half: 0x0020 is 32 and 0x0010 is
    // 16, the same point as the 16.16 values beside it. The stores below pass the same word, so
    // the value stored agrees with the seeded one.
    pgxp_test_seed_gte_sxy(0, 0x00200010u, 16 << 16, 32 << 16, 7, 1);
    CPUState c{};
    for (uint32_t a : {0x1000u, 0x1400u, 0x2000u}) psx_pgxp_cop2(&c, swc2(12, 0, 0), 0x00200010u, a);
    // The range 0x1000 to 0x1400 keeps the first store and drops the second, which sits right on
    // the upper bound. The bound without a prefix is read as hexadecimal; as decimal, 1400 would
    // be 0x578, below the lower bound, and nothing would match.
    const json j = run_geometry_command(R"({"id":2,"cmd":"pgxp_store_ring","addr_lo":"0x1000","addr_hi":"1400"})");
    EXPECT_EQ(j["ok"], true) << j.dump();
    // The total counts all three new stores, although the address filter lets only one into the
    // list.
    EXPECT_EQ(j["total"], total + 3);
    ASSERT_EQ(j["stores"].size(), 1u) << "the upper bound is exclusive";
    EXPECT_EQ(j["stores"][0]["a"], "0x00001000");
    EXPECT_EQ(j["stores"][0]["x16"], 16 << 16);
    // With three stores made, a count of 2 keeps the newest two, 0x1400 and 0x2000, so the latest
    // is at index 1.
    const json last = run_geometry_command(R"({"id":3,"cmd":"pgxp_store_ring","count":2})");
    ASSERT_EQ(last["stores"].size(), 2u);
    EXPECT_EQ(last["stores"][1]["a"], "0x00002000") << "oldest first";
}

// The cases run in table order on one shared state, and many expect what an earlier one left: the
// second needs texture still on from the first, and the geom_correction report needs cpu_mode from
// the fourth. Moving or removing a row can break later ones.
TEST_F(GeometryCommands, RequestsChangeWhatTheyNameAndReportTheStateInForce) {
    struct Case {
        const char* name;
        const char* line;
        const char* error;  // null: ok
        std::function<void(const json&)> check;
    };
    // Carries the lower bound from one lockstep case to the next. Those lambdas capture it by
    // reference, so it has to outlive the table.
    int window_lo = 0;
    const Case cases[] = {
        {"texture alone leaves geometry", R"({"id":1,"cmd":"pgxp","texture":1})", nullptr,
         [](const json& j) {
             EXPECT_EQ(gpu_texture_correction_enabled(), 1);
             EXPECT_EQ(gte_geometry_correction_enabled(), 0);
             EXPECT_EQ(j["enabled"], 1) << "tracking follows texture correction";
         }},
        {"geometry alone keeps texture", R"({"id":2,"cmd":"pgxp","geometry":1})", nullptr,
         [](const json&) {
             EXPECT_EQ(gte_geometry_correction_enabled(), 1);
             EXPECT_EQ(gpu_texture_correction_enabled(), 1);
         }},
        {"geometry with texture 0", R"({"id":3,"cmd":"pgxp","geometry":0,"texture":0})", nullptr,
         [](const json& j) {
             EXPECT_EQ(gte_geometry_correction_enabled(), 0);
             EXPECT_EQ(gpu_texture_correction_enabled(), 0);
             EXPECT_EQ(j["enabled"], 0);
         }},
        {"options and a quoted tolerance",
         R"({"id":4,"cmd":"pgxp","cpu_mode":1,"culling":5,"position_fallback":0,"tolerance":"0.25"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["cpu_mode"], 1);
             // A switch given as 5 is reported as 1.
             EXPECT_EQ(j["culling"], 1);
             EXPECT_EQ(j["position_fallback"], 0);
             EXPECT_EQ(j["preserve_projection"], 0) << "-1 leaves it";
             // A quoted number is accepted like a bare one. The two cases after this one set -1
             // and then send "x1", which must leave that -1 in place and not turn it into 0.
             EXPECT_DOUBLE_EQ(j["tolerance"].get<double>(), 0.25);
             EXPECT_EQ(j["depth_buffer"], 0);
             EXPECT_EQ(j["depth_clear_reasons"]["present"], 0);
         }},
        {"bare negative tolerance", R"({"id":5,"cmd":"pgxp","tolerance":-1})", nullptr,
         [](const json& j) { EXPECT_DOUBLE_EQ(j["tolerance"].get<double>(), -1.0); }},
        {"tolerance that is no number", R"({"id":6,"cmd":"pgxp","tolerance":"x1"})", nullptr,
         [](const json& j) { EXPECT_DOUBLE_EQ(j["tolerance"].get<double>(), -1.0); }},
        {"geom_correction report", R"({"id":7,"cmd":"geom_correction"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["geometry_correction"], 0);
             EXPECT_TRUE(j["texcorr"].contains("no_depth"));
             EXPECT_EQ(j["pgxp"]["cpu_mode"], 1);
             EXPECT_TRUE(j["pgxp"]["word"].contains("no_z"));
         }},
        {"hook stats", R"({"id":8,"cmd":"pgxp_hook_stats"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["active_only"], true);
             EXPECT_TRUE(j.contains("operation_stores"));
         }},
        {"miss ring with count -1", R"({"id":10,"cmd":"pgxp_miss_ring","count":-1})", nullptr,
         [](const json& j) {
             // A negative count gives an empty list, while the total is still reported.
             EXPECT_TRUE(j["entries"].empty());
             EXPECT_TRUE(j.contains("total"));
         }},
        {"triangle ring with x0 alone", R"({"id":11,"cmd":"pgxp_tri_ring","x0":0})", nullptr,
         [](const json& j) { EXPECT_EQ(j["count"], j["tris"].size()); }},
        {"gte state without a cpu", R"({"id":12,"cmd":"gte_state"})", "no cpu", nullptr},
        {"gte ring dump is empty", R"({"id":13,"cmd":"gte_ring_dump","count":9999,"newest":0})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["total"], 0);
             EXPECT_EQ(j["emitted"], 0);
             EXPECT_TRUE(j["entries"].empty());
         }},
        {"gte interpolation dump echoes offset", R"({"id":14,"cmd":"gte_intpl_dump","offset":-3})", nullptr,
         [](const json& j) { EXPECT_EQ(j["offset"], 0); }},
        {"idle skip on", R"({"id":15,"cmd":"idle_skip","enable":1})", nullptr,
         [](const json& j) { EXPECT_EQ(j["enabled"], 1); }},
        {"idle skip enable 2 changes nothing", R"({"id":16,"cmd":"idle_skip","enable":2})", nullptr,
         [](const json& j) {
             // Only 0 and 1 act as a switch here; 2 leaves the 1 set by the case before, in the
             // reply and in the global alike.
             EXPECT_EQ(j["enabled"], 1);
             EXPECT_EQ(g_idle_skip_enabled, 1);
         }},
        {"idle skip off", R"({"id":17,"cmd":"idle_skip","enable":0})", nullptr,
         [](const json& j) { EXPECT_EQ(j["enabled"], 0); }},
        {"lockstep window", R"({"id":18,"cmd":"lockstep","lo":10,"hi":20})", nullptr,
         [&](const json& j) {
             EXPECT_EQ(j["lockstep"]["window"], json::array({10, 20}));
             window_lo = j["lockstep"]["window"][0];
         }},
        {"lockstep with only lo", R"({"id":19,"cmd":"lockstep","lo":3})", nullptr,
         [&](const json& j) {
             // A lower bound without an upper one is ignored: the window stays at 10 to 20 and
             // does not become 3 to 20.
             EXPECT_EQ(j["lockstep"]["window"], json::array({window_lo, 20}));
         }},
        {"function lockstep window", R"({"id":20,"cmd":"lockstep_func","lo":1,"hi":2,"record_only":1})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["lockstep_func"]["window"], json::array({1, 2}));
             EXPECT_EQ(j["lockstep_func"]["found"], 0);
         }},
        {"xprobe arm", R"({"id":21,"cmd":"xprobe_arm","frame_trip":5,"stk_kb":64})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["frame_trip"], 5);
             EXPECT_EQ(j["warmup"], 0);
             EXPECT_EQ(g_xprobe_frame_trip, 5);
             EXPECT_EQ(g_xprobe_stk_kb, 64);
         }},
        {"xprobe report", R"({"id":22,"cmd":"xprobe"})", nullptr,
         [](const json& j) { EXPECT_TRUE(j["xprobe"].is_object()); }},
        {"xprobe watch list", R"({"id":23,"cmd":"xprobe_watch","targets":"0x80010000, 0xA0020000;0x30"})", nullptr,
         [](const json& j) {
             EXPECT_EQ(j["count"], 3);
             // Comma, space and semicolon all separate targets, and the segment bits are dropped:
             // 0x80010000 becomes 0x00010000 and 0xA0020000 becomes 0x00020000.
             EXPECT_EQ(j["watching"], json::array({"0x00010000", "0x00020000", "0x00000030"}));
             EXPECT_FALSE(j.contains("note"));
         }},
        {"xprobe watch without targets only lists", R"({"id":24,"cmd":"xprobe_watch"})", nullptr,
         [](const json& j) { EXPECT_EQ(j["count"], 3); }},
        {"xprobe watch emptied", R"({"id":25,"cmd":"xprobe_watch","targets":""})", nullptr,
         [](const json& j) {
             // An empty list clears the targets, unlike a request that leaves the member out,
             // which kept all three in the case before.
             EXPECT_EQ(j["count"], 0);
             EXPECT_NE(j["note"].get<std::string>().find("no targets watched"), std::string::npos);
         }},
        {"dispatch check reads C number syntax", R"({"id":26,"cmd":"dispatch_check","addr":"010"})", nullptr,
         [](const json& j) {
             // A leading zero means octal here, so "010" is 8. This differs from the store ring's
             // bounds, which take bare digits as hexadecimal.
             EXPECT_EQ(j["addr"], "0x00000008");
             EXPECT_EQ(j["found"], false);
         }},
        {"no static overlay dispatcher", R"({"id":27,"cmd":"overlay_static_entries"})",
         "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json j = run_geometry_command(c.line);
        EXPECT_EQ(j["ok"], c.error == nullptr) << j.dump();
        if (c.error) { EXPECT_EQ(j["error"], c.error); }
        if (c.check) c.check(j);
    }
}

TEST_F(GeometryCommands, NclipStatsReplyWithTheCountsBeforeTheirReset) {
    for (int round = 0; round < 3; ++round) EXPECT_EQ(gte_nclip_exact_sign(-4, 0x80010000u), -1);
    // The request asks for a reset and switches exact off, yet its own reply must still show the
    // old counts and exact at 1. Only the second request sees both changes.
    const json before = run_geometry_command(R"({"id":1,"cmd":"nclip_stats","reset":1,"exact":0})");
    EXPECT_EQ(before["exact"], 1) << "the switch comes after the reply";
    EXPECT_EQ(before["enabled"], 0);
    ASSERT_EQ(before["sites"].size(), 1u);
    // The three rounds used one address, so they make a single site whose counts of 3 come from
    // those calls.
    EXPECT_EQ(before["sites"][0], json::parse(R"(["0x80010000",3,0,3,0])"));
    const json after = run_geometry_command(R"({"id":2,"cmd":"nclip_stats"})");
    EXPECT_EQ(after["exact"], 0);
    EXPECT_TRUE(after["sites"].empty());
    EXPECT_TRUE(after["funcs"].empty());
}

TEST_F(GeometryCommands, GteStateAndShadowsReadTheRegisteredCpu) {
    CPUState c{};
    // Each register gets its own value and each bank its own base, so a swapped bank or a shifted
    // index shows: data register 31 must read 0x1000 + 31 = 0x101F.
    for (uint32_t i = 0; i < 32; ++i) c.gte_data[i] = 0x1000u + i, c.gte_ctrl[i] = 0x2000u + i;
    debug_server_set_cpu(&c);
    const json st = run_geometry_command(R"({"id":1,"cmd":"gte_state"})");
    EXPECT_EQ(st["gte_exec"], 0);
    ASSERT_EQ(st["gte_data"].size(), 32u);
    EXPECT_EQ(st["gte_data"][31], "0x0000101F");
    EXPECT_EQ(st["gte_ctrl"][0], "0x00002000");
    // The server was given the address of a local variable, so it is withdrawn before the function
    // ends. The shadow request below works without a registered CPU.
    debug_server_set_cpu(nullptr);

    gte_geometry_correction_set(1);
    pgxp_test_seed_gte_sxy(0, 0x00200010u, 16 << 16, 32 << 16, 7, 1);
    pgxp_test_seed_gte_sxy(1, 0x00400030u, 48 << 16, 64 << 16, 9, 1);
    // Index 12 is the first screen-coordinate register, so the two seeded points come back as the
    // first two slots, the second with its depth of 9. The count of 500 is cut to at most 256.
    const json sh = run_geometry_command(R"({"id":2,"cmd":"pgxp_shadow","space":"gte","index":12,"count":500})");
    ASSERT_GE(sh["slots"].size(), 2u);
    EXPECT_EQ(sh["slots"][0]["key"], "0x0000000C");
    EXPECT_EQ(sh["slots"][0]["value"], "0x00200010");
    EXPECT_EQ(sh["slots"][1]["z"], 9);
    EXPECT_LE(sh["slots"].size(), 256u);
}

TEST_F(GeometryCommands, OverrideListStaysWellFormedWhenCut) {
    // The fixture does not touch the override table, so this test empties it before and after; the
    // exact count of 2 below depends on it.
    func_override_reset_for_tests();
    static const PsxOverrideFn kFn = [](CPUState*) { return 1; };
    // The quotes in the name check that the reply escapes it. The last argument is the credit: -1
    // is reported as "self", while 12 comes back as a number.
    ASSERT_GE(func_override_add("say \"hi\"", 0x80010000u, kFn, -1), 0);
    ASSERT_GE(func_override_add("plain", 0x80010100u, kFn, 12), 0);
    const json j = run_geometry_command(R"({"id":1,"cmd":"func_override"})");
    ASSERT_EQ(j["count"], 2);
    ASSERT_EQ(j["overrides"].size(), 2u);
    EXPECT_EQ(j["overrides"][0]["id"], "say \"hi\"");
    EXPECT_EQ(j["overrides"][0]["credit"], "self");
    EXPECT_EQ(j["overrides"][1]["credit"], 12);
    EXPECT_EQ(j["overrides"][1]["addr"], "0x00010100") << "kept in physical form";
    // The addresses are 4 apart, so every entry has its own, up to 0x800204AC. The results are not
    // checked, and the comparison below asks the table for its count instead of assuming 302.
    for (int i = 0; i < 300; ++i)
        func_override_add("a_rather_long_override_name_to_fill_the_list_up_to_its_63_chars", 0x80020000u + 4u * i, kFn,
                          0);
    const json big = run_geometry_command(R"({"id":2,"cmd":"func_override"})");
    EXPECT_EQ(big["count"], func_override_count());
    // The count still covers the whole table while the list is shorter. The helper has already
    // parsed the reply, so the cut did not break the JSON.
    EXPECT_LT(big["overrides"].size(), size_t(func_override_count()));
    func_override_reset_for_tests();
    // Counts the reply's top-level members, the id included, so adding or removing one means
    // changing this number.
    EXPECT_EQ(run_geometry_command(R"({"id":3,"cmd":"kernel_bless"})").size(), 10u);
    EXPECT_EQ(run_geometry_command(R"({"id":4,"cmd":"direct_memory_stats"})")["store_helper_other"],
              g_psx_direct_memory_stats[11]);
}

}  // namespace
