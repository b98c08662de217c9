// The debug server's BIOS call emulation commands (hle_dump, bioscall_dump,
// vsync_query_hle) over their rings, and the VSync-query fast path's
// switches, sites and counters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_bios.h"
#include "psx_cpu.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_interp.h"
#include "psx_owner_mailbox.h"
#include "psx_vsync_query.h"

using nlohmann::json;

namespace {

// Hands one command straight to the executor and parses the reply. The first newline must be the
// last character, which proves a single line. For an empty reply both sides of that comparison are
// npos, so the check before it is the one that catches it. Bad JSON gives a discarded value
// instead of an exception.
json run(const std::string& line) {
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 16 << 20;
    execute_owner_request(nullptr, line.c_str(), &reply);
    EXPECT_FALSE(reply.text.empty());
    EXPECT_EQ(reply.text.find('\n'), reply.text.size() - 1) << "one line";
    return json::parse(reply.text, nullptr, false);
}

// Fills the call-emulation ring with n distinct calls (A0 calls are recorded
// and passed on), alternating two function numbers.
void fill_hle_ring(CPUState* ctx, uint32_t n) {
    // Starting from an empty ring makes the sequence number equal to i, and so to a0. Odd numbers
    // carry function 0x3F and even ones 0x13.
    psx_hle_ring_reset_for_tests();
    for (uint32_t i = 0; i < n; ++i) {
        ctx->r[9] = i % 2 ? 0x3F : 0x13;
        ctx->r[4] = i;
        g_psx_bios_hle_hook(ctx, 0xA0);
    }
}

// The hook and the ring are global, so TearDown switches the one off and empties the other for
// later tests. If an ASSERT in SetUp fails, the test body is skipped but TearDown still runs.
struct HleRing : ::testing::Test {
    CPUState ctx{};
    void SetUp() override {
        const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
        ASSERT_TRUE(kvtest::machine_reset(&ctx, &rom));
        psx_cpu_install_default_bus(&ctx);
        // The anchor is set just for the activation and put back to zero right after it.
        interp_bios_backend_set_anchors(0x30000, 0);
        const char* why = nullptr;
        ASSERT_TRUE(interp_bios_backend_activate(&why));
        interp_bios_backend_set_anchors(0, 0);
        psx_bios_hle_configure(0, 1);  // boot skip alone installs the hook
        // fill_hle_ring calls through this pointer directly, so a null here must stop the test.
        ASSERT_NE(g_psx_bios_hle_hook, nullptr);
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        psx_hle_ring_reset_for_tests();
    }
};

TEST_F(HleRing, SummaryTailSinceAndFilters) {
    fill_hle_ring(&ctx, 20000);
    json j = run("{\"id\":1,\"cmd\":\"hle_dump\"}");
    EXPECT_EQ(j["backend"], "LLE (recompiled BIOS)");
    EXPECT_EQ(j["boot_skip"], 1);
    EXPECT_EQ(j["boot_turbo_active"], 1);
    EXPECT_EQ(j["total"], 20000);
    EXPECT_FALSE(j.contains("entries")) << "tail 0 answers the summary whatever the ring holds";

    j = run("{\"id\":2,\"cmd\":\"hle_dump\",\"since\":0,\"tail\":1}");
    // The ring keeps the newest 16,384 calls, so a request from 0 starts at the oldest one left,
    // 3616. Here since decides the range: the tail of 1 does not shorten it.
    EXPECT_EQ(j["start"], 20000 - 16384);
    EXPECT_EQ(j["entries"].size(), 16384u);
    EXPECT_EQ(j["entries"][0]["seq"], 3616);
    EXPECT_EQ(j["truncated"], 0);

    // Starting at the total, one past the last call, is a valid empty range.
    j = run("{\"id\":3,\"cmd\":\"hle_dump\",\"since\":20000,\"tail\":5}");
    EXPECT_EQ(j["entries"].size(), 0u);
    EXPECT_EQ(j["truncated"], 0);

    j = run("{\"id\":4,\"cmd\":\"hle_dump\",\"tail\":10,\"fn\":63,\"route\":0}");
    // The tail picks its ten calls first, 19990 to 19999, and the filters then thin them out. Only
    // the five odd ones are function 63, so a filtered tail can return fewer entries than asked
    // for.
    EXPECT_EQ(j["start"], 19990);
    ASSERT_EQ(j["entries"].size(), 5u);
    const json& e = j["entries"][4];
    EXPECT_EQ(e["seq"], 19999);
    EXPECT_EQ(e["vec"], "0xA0");
    EXPECT_EQ(e["fn"], "0x3F");
    // 0x4E1F is 19999, the loop counter passed in a0.
    EXPECT_EQ(e["a0"], "0x00004E1F");
    EXPECT_EQ(e["repeat"], 1);
    EXPECT_EQ(e["route"], 0);
    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"hle_dump\",\"tail\":10,\"route\":1}")["entries"].size(), 0u);
}

TEST(BiosCalls, CountsAndTailWithFilters) {
    psx_bioscall_reset_for_tests();
    for (int i = 0; i < 3; ++i) psx_bioscall_record(0xA0, 63, 0xA0, 1, 2, 3, 4, 0x80010000u);
    psx_bioscall_record(0xB0, 63, 0xB0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 61, 0xB0, 0, 0, 0, 0, 0);
    json j = run("{\"id\":1,\"cmd\":\"bioscall_dump\",\"index\":63}");
    // Total and unique ignore the filter: five calls over three pairs of table and function. The
    // filter keeps two of the pairs, with 3 + 1 = 4 calls.
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(j["unique"], 3);
    ASSERT_EQ(j["counts"].size(), 2u) << "function 63 of every table";
    uint64_t sum = 0;
    for (const json& c : j["counts"]) sum += c["count"].get<uint64_t>();
    EXPECT_EQ(sum, 4u);
    j = run("{\"id\":2,\"cmd\":\"bioscall_dump\",\"table\":\"0xB0\"}");
    EXPECT_EQ(j["counts"].size(), 2u);
    j = run("{\"id\":3,\"cmd\":\"bioscall_dump\",\"tail\":100,\"table\":\"0xA0\"}");
    // The tail of 100 is cut to the five calls recorded, before the table filter leaves three.
    EXPECT_EQ(j["tail"], 5);
    ASSERT_EQ(j["entries"].size(), 3u);
    EXPECT_EQ(j["entries"][2]["seq"], 2);
    EXPECT_EQ(j["entries"][2]["ra"], "0x80010000");
    EXPECT_EQ(j["entries"][2]["a3"], "0x00000004");
    psx_bioscall_reset_for_tests();
}

TEST(BiosCalls, TheInterpreterRecordsEveryVectorCall) {
    psx_bioscall_reset_for_tests();
    CPUState ctx{};
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    // jal 0xA0 with t1 = 0x3C (putchar 'K'), jal 0xC0 with t1 = 2; the
    // vectors return at once.
    using namespace mips;
    // The interpreted calls land on these stubs, which return at once, so no BIOS code is needed.
    kvtest::poke_words(0x800000A0u, {jr(ra), nop()});
    kvtest::poke_words(0x800000C0u, {jr(ra), nop()});
    // A jal holds the target divided by four, so 0xA0 becomes 0x28 and 0xC0 becomes 0x30. The top
    // four address bits come from the calling code, which leads to the stubs at 0x800000A0 and
    // 0x800000C0. Each nop fills a delay slot.
    kvtest::poke_words(0x80010000u, {ori(t1, zero, 0x3C), ori(a0, zero, 'K'), 0x0C000028u /* jal 0xA0 */, nop(),
                                     ori(t1, zero, 2), 0x0C000030u /* jal 0xC0 */, nop(), jr(s0), nop()});
    // Both jal instructions overwrite ra, so the program leaves through s0 instead, with address
    // 0.
    ctx.r[16] = 0;
    const char* why = nullptr;
    ASSERT_TRUE(interp_bios_backend_activate(&why));
    psx_dispatch(&ctx, 0x80010000u);
    // The ring entries below are meaningful only once two calls are recorded, hence ASSERT.
    ASSERT_EQ(psx_bioscall_seq(), 2u);
    EXPECT_EQ(psx_bioscall_ring()[0].table, 0xA0u);
    EXPECT_EQ(psx_bioscall_ring()[0].index, 0x3Cu);
    EXPECT_EQ(psx_bioscall_ring()[0].a0, uint32_t('K'));
    EXPECT_EQ(psx_bioscall_ring()[1].table, 0xC0u);
    EXPECT_EQ(psx_bioscall_ring()[1].index, 2u);
    psx_bioscall_reset_for_tests();
}

TEST(VsyncQuery, UnconfiguredSwitchesSitesAndStatistics) {
    psx_vsync_query_hle_reset_for_tests();
    CPUState ctx{};
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    // a0 = -1 is the argument the fast path accepts, so the refusals come from the missing
    // configuration. A target of 0 must not match either.
    ctx.r[4] = 0xFFFFFFFFu;
    for (uint32_t t : {0u, 0x80012340u, 0xB0u}) EXPECT_EQ(psx_vsync_query_hle_try(&ctx, t), 0);
    // Starting at 1 shows that the call really writes zeros.
    uint64_t hits = 1, cycles = 1;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
    psx_vsync_query_hle_horizon_totals(nullptr, nullptr);

    // A repeated site and address 0 are both dropped, so three calls leave one site. The extra
    // list stops at 48 of the 60 offered.
    psx_vsync_query_hle_add_event_horizon_site(0x80011000u);
    psx_vsync_query_hle_add_event_horizon_site(0x80011000u);
    psx_vsync_query_hle_add_event_horizon_site(0);
    for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u + 4 * i);
    json j = run("{\"id\":1,\"cmd\":\"vsync_query_hle\",\"horizon\":0,\"extra\":0}");
    EXPECT_EQ(j["calls"], 0) << "no routine configured: nothing counted";
    EXPECT_EQ(j["enabled"], 1);
    EXPECT_EQ(j["horizon_enabled"], 0);
    EXPECT_EQ(j["extra_horizon_enabled"], 0);
    EXPECT_EQ(j["horizon_sites"], 1);
    EXPECT_EQ(j["extra_horizon_sites"], 48);
    j = run("{\"id\":2,\"cmd\":\"vsync_query_hle\",\"enable\":0}");
    EXPECT_EQ(j["enabled"], 0);
    EXPECT_EQ(j["horizon_enabled"], 0) << "-1 leaves a switch";

    // Configured: a call with another argument, one with the pointers not
    // naming the registers, and one while precise slices run.
    psx_vsync_query_hle_set_enabled(1);
    psx_vsync_query_hle_configure(0x80012340u, 0x80001000u, 0x80001004u, 0x80001008u, 0x8000100Cu);
    kvtest::poke_word(0x80001000u, 0x1F801814u);
    // This is deliberately not 0x1F801110, the value that the layout check wants and that is
    // written further down.
    kvtest::poke_word(0x80001004u, 0x1F801000u);
    ctx.r[4] = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0x80012340u), 0);
    ctx.r[4] = 0xFFFFFFFFu;
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0x80012340u), 0);
    kvtest::poke_word(0x80001004u, 0x1F801110u);
    // Zeroed RAM at the address is not the routine: its own code runs.
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0x80012340u), 0);
    j = run("{\"id\":3,\"cmd\":\"vsync_query_hle\"}");
    EXPECT_EQ(j["calls"], 3);
    // The call with a0 = 0 is the one mode fallback. The wrong pointer and the zeroed routine are
    // the two layout fallbacks, which accounts for the three calls.
    EXPECT_EQ(j["fallback_mode"], 1);
    EXPECT_EQ(j["fallback_layout"], 2);
    EXPECT_EQ(j["handled"], 0);
    EXPECT_EQ(j["horizon_hits"], 0) << "no CD-ROM load in progress";
    char small[16];
    // The result is the length that fits, 15 characters and a terminator, and not the full length
    // that snprintf would report.
    EXPECT_EQ(psx_vsync_query_hle_stats_json(small, sizeof small), 15);
    psx_vsync_query_hle_reset_for_tests();
}

}  // namespace
