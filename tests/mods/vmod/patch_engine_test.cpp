// The guarded patch engine against a recording host: what it writes, in
// which order, and what it leaves when a guard, a write or a claim fails.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vmod/vmod_internal.h"

namespace {

// Plan and target identities in these tests are 64 lowercase hex digits. The host reports this
// same digest by default, so an apply is refused for identity only where a test changes the host.
const std::string kPatchDigest(64, 'a');
const std::string kPlan(64, '1');

// Memory per region, a log of calls, and switches to fail one call.
struct Host {
    // Memory starts as zeros, so a guard of {0} holds until a test stores something else. The
    // callbacks do no bounds check: address plus length must stay within 0x10000.
    std::map<std::string, std::vector<uint8_t>> memory{{"ram", std::vector<uint8_t>(0x10000)},
                                                       {"vram", std::vector<uint8_t>(0x10000)}};
    std::vector<std::string> log;
    // Restores count as writes too. With 2, the second patch fails and the restores after it
    // succeed.
    int fail_write_call = 0;  // 1-based
    int fail_writes_after = 0;  // every write after this many fails; 0 none
    int fail_claim_call = 0;
    // ended stays -1 until end_transaction is called, which keeps "not ended" apart from 0 (rolled
    // back) and 1 (committed).
    int writes = 0, claims = 0, ended = -1;
    std::string game = "game", digest = kPatchDigest;

    // The table borrows this Host and the text of game and digest, so both must outlive it and the
    // strings must not change after this call. The lambdas capture nothing, as plain function
    // pointers require, and reach the Host through context.
    VmodHostCallbacks table() {
        VmodHostCallbacks t{};
        t.context = this;
        t.game_id = game.c_str();
        t.target_digest = digest.c_str();
        t.begin_transaction = [](void* c) {
            static_cast<Host*>(c)->log.push_back("begin");
            return 1;
        };
        // Reads are not logged, and neither is the end, so an expected log lists just begin,
        // writes and claims.
        t.read_bytes = [](void* c, const char* region, uint64_t address, uint8_t* out, uint64_t n) {
            auto& m = static_cast<Host*>(c)->memory[region];
            std::memcpy(out, m.data() + address, n);
            return 1;
        };
        t.write_bytes = [](void* c, const char* region, uint64_t address, const uint8_t* in, uint64_t n) {
            Host* h = static_cast<Host*>(c);
            ++h->writes;
            h->log.push_back("write " + std::string(region) + " " + std::to_string(address));
            // The call was counted and logged above, so a refused write shows in the log while
            // memory keeps its old bytes. A fail_write_call of 0 matches nothing, because writes
            // is at least 1 here.
            if (h->writes == h->fail_write_call || (h->fail_writes_after && h->writes > h->fail_writes_after)) return 0;
            std::memcpy(h->memory[region].data() + address, in, n);
            return 1;
        };
        t.claim_hook = [](void* c, const char* claim) {
            Host* h = static_cast<Host*>(c);
            h->log.push_back(std::string("claim ") + claim);
            return ++h->claims == h->fail_claim_call ? 0 : 1;
        };
        t.end_transaction = [](void* c, int committed) { static_cast<Host*>(c)->ended = committed; };
        return t;
    }
};

struct Plan {
    std::vector<std::string> regions;
    std::vector<std::vector<uint8_t>> expected, replacement;
    std::vector<VmodPatchExtent> extents;

    // The pointers stay null for now: a later add can make the vectors grow and move the strings.
    // An extent has one length, taken from want, so put must hold at least as many bytes.
    void add(const char* region, uint64_t address, std::vector<uint8_t> want, std::vector<uint8_t> put) {
        regions.emplace_back(region);
        expected.push_back(std::move(want));
        replacement.push_back(std::move(put));
        extents.push_back({nullptr, address, nullptr, nullptr, expected.back().size()});
    }
    // Fills in the pointers, so call it after the last add. It goes by extents.size(), which lets
    // a test drop an extent and leave the other vectors longer.
    const VmodPatchExtent* data() {
        for (size_t i = 0; i < extents.size(); ++i) {
            extents[i].region = regions[i].c_str();
            extents[i].expected = expected[i].data();
            extents[i].replacement = replacement[i].data();
        }
        return extents.data();
    }
};

struct Engine {
    VmodContext* context = vmod_create();
    Engine() { EXPECT_EQ(vmod_bind_plan(context, "game", kPatchDigest.c_str(), kPlan.c_str()), 1); }
    ~Engine() { vmod_destroy(context); }
    // The callback table lives only for this call. Without claims, the count passed is 0.
    int apply(Plan& plan, Host& host, std::vector<const char*> claims = {}) {
        const VmodHostCallbacks t = host.table();
        return vmod_apply(context, plan.data(), plan.extents.size(), claims.data(), claims.size(), &t, nullptr);
    }
    std::string error() const { return vmod_error(context); }
};

TEST(VmodEngine, OverlapIsJudgedPerRegion) {
    struct Case {
        const char* what;
        const char* second_region;
        uint64_t second;
        size_t length;
        int result;
        const char* error;
    } cases[] = {
        {"touching extents", "ram", 0x104, 4, 1, ""},
        {"one byte inside", "ram", 0x103, 1, 0, "Overlapping patch claims"},
        {"same address in vram", "vram", 0x100, 4, 1, ""},
    };
    for (const Case& c : cases) {
        Engine e;
        Host h;
        Plan p;
        // This extent covers 0x100 to 0x103. A second one at 0x104 only touches it, while one at
        // 0x103 shares its last byte.
        p.add("ram", 0x100, {0, 0, 0, 0}, {1, 2, 3, 4});
        p.add(c.second_region, c.second, std::vector<uint8_t>(c.length, 0), std::vector<uint8_t>(c.length, 9));
        EXPECT_EQ(e.apply(p, h), c.result) << c.what;
        EXPECT_EQ(e.error(), c.error) << c.what;
        if (!c.result) { EXPECT_TRUE(h.log.empty()) << c.what << ": refused before any host call"; }
    }
}

TEST(VmodEngine, AGuardMissOnTheLastExtentWritesNothing) {
    Engine e;
    Host h;
    // Only the third guard meets a different byte. Zero writes then prove that the guards are all
    // checked before the first patch goes in.
    h.memory["ram"][0x300] = 0x55;
    Plan p;
    p.add("ram", 0x100, {0}, {1});
    p.add("ram", 0x200, {0}, {1});
    p.add("ram", 0x300, {0}, {1});
    EXPECT_EQ(e.apply(p, h), 0);
    EXPECT_EQ(e.error(), "Expected-byte guard failed");
    EXPECT_EQ(h.writes, 0);
    EXPECT_EQ(h.ended, 0);
}

TEST(VmodEngine, AFailedWriteRestoresInReverse) {
    Engine e;
    Host h;
    h.fail_write_call = 2;
    Plan p;
    p.add("ram", 0x100, {0}, {1});
    p.add("ram", 0x200, {0}, {1});
    p.add("ram", 0x300, {0}, {1});
    EXPECT_EQ(e.apply(p, h), 0);
    EXPECT_EQ(e.error(), "Activation rolled back");
    // The log has decimal addresses: 0x100 is 256 and 0x200 is 512. The extent whose write failed
    // is restored as well, then the one before it; the third was not reached and does not appear.
    const std::vector<std::string> want = {"begin", "write ram 256", "write ram 512", "write ram 512", "write ram 256"};
    EXPECT_EQ(h.log, want);
    EXPECT_EQ(h.memory["ram"][0x100], 0);
    EXPECT_EQ(h.ended, 0);
}

TEST(VmodEngine, AFailedClaimRestoresEveryPatchAndAFailedRestoreIsFatal) {
    for (const bool restores_fail : {false, true}) {
        Engine e;
        Host h;
        h.fail_claim_call = 2;
        // Both patches go in with writes 1 and 2. A limit of 2 therefore fails exactly the two
        // restores, and 0 turns the switch off.
        h.fail_writes_after = restores_fail ? 2 : 0;
        Plan p;
        p.add("ram", 0x10, {0, 0}, {7, 7});
        p.add("ram", 0x20, {0}, {7});
        const VmodHostCallbacks t = h.table();
        const char* claims[] = {"hook.a", "hook.b", "hook.c"};
        const int r = vmod_apply(e.context, p.data(), 2, claims, 3, &t, nullptr);
        // The same log is expected in both rounds: after the first restore fails, the second is
        // still tried. hook.c is not asked for once hook.b is refused.
        const std::vector<std::string> want = {"begin",        "write ram 16", "write ram 32", "claim hook.a",
                                               "claim hook.b", "write ram 32", "write ram 16"};
        EXPECT_EQ(h.log, want);
        EXPECT_EQ(h.ended, 0);
        if (restores_fail) {
            // -1 differs from 0 because the patched bytes are still in memory.
            EXPECT_EQ(r, -1);
            EXPECT_EQ(e.error(), "Byte restoration failed; stop guest execution");
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(e.error(), "Activation rolled back");
            EXPECT_EQ(h.memory["ram"][0x10], 0);
        }
    }
}

TEST(VmodEngine, ExtentCountLimitAndHostIdentity) {
    {
        Engine e;
        Host h;
        Plan p;
        for (int i = 0; i < 4097; ++i) p.add("ram", uint64_t(i) * 2, {0}, {1});
        EXPECT_EQ(e.apply(p, h), 0);
        EXPECT_EQ(e.error(), "Invalid or uncommitted activation plan");
        EXPECT_TRUE(h.log.empty());
        // Only the extent goes. The 4096 left end at 4095 * 2 = 8190, and the context still
        // applies them after the refusal.
        p.extents.pop_back();
        const VmodHostCallbacks t = h.table();
        uint8_t id[32] = {};
        EXPECT_EQ(vmod_apply(e.context, p.data(), 4096, nullptr, 0, &t, id), 1);
        EXPECT_EQ(e.error(), "");
        EXPECT_EQ(h.memory["ram"][8190], 1);
    }
    Engine e;
    Host h;
    // The context is bound to "game"; one capital is enough for a mismatch.
    h.game = "Game";
    Plan p;
    p.add("ram", 0, {0}, {1});
    EXPECT_EQ(e.apply(p, h), 0);
    EXPECT_EQ(e.error(), "Invalid or uncommitted activation plan");
}

TEST(VmodEngine, PlanIdentitiesAndErrors) {
    VmodContext* c = vmod_create();
    const std::string upper = std::string(63, 'a') + "A";
    for (const std::string& plan : {upper, std::string(63, 'a'), std::string(65, 'a')}) {
        EXPECT_EQ(vmod_bind_plan(c, "game", kPatchDigest.c_str(), plan.c_str()), 0) << plan;
        EXPECT_STREQ(vmod_error(c), "Invalid resolved-plan identity");
    }
    // Left uninitialised, so the 0 expected below has to come from vmod_identity.
    uint8_t id[32];
    vmod_identity(c, id);
    EXPECT_EQ(id[0], 0) << "a refused bind binds nothing";
    EXPECT_STREQ(vmod_error(nullptr), "Null mod context");
    EXPECT_EQ(vmod_bind_plan(c, "game", kPatchDigest.c_str(), kPlan.c_str()), 1);
    vmod_identity(c, id);
    // Two hex digits make one byte, so a plan of all '1' digits starts with 0x11.
    EXPECT_EQ(id[0], 0x11);
    // With nothing to apply the transaction still runs.
    Host h;
    const VmodHostCallbacks t = h.table();
    EXPECT_EQ(vmod_apply(c, nullptr, 0, nullptr, 0, &t, nullptr), 1);
    EXPECT_EQ(h.ended, 1);
    vmod_destroy(c);
}

TEST(VmodEngine, IdentifiersAndIdentityText) {
    for (const char* id : {"ram", "a.b-c_9", "com0"}) EXPECT_TRUE(MorvekMod::valid_id(id)) << id;
    // Windows reserves con and lpt9 as device names, even with an extension. com0 is not among
    // them and passes above.
    for (const char* id : {"", ".a", "a.", "Ram", "a/b", "con", "con.txt", "lpt9"})
        EXPECT_FALSE(MorvekMod::valid_id(id)) << id;
    EXPECT_TRUE(MorvekMod::valid_id(std::string(96, 'z')));
    EXPECT_FALSE(MorvekMod::valid_id(std::string(97, 'z')));
    MorvekMod::Bytes b;
    MorvekMod::identity_text(b, "ab");
    // The length comes first, as eight bytes with the low byte first, then the text without a
    // terminator.
    EXPECT_EQ(b, (MorvekMod::Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}));
}

TEST(VmodEngine, TheActiveContextIsPutBack) {
    EXPECT_THROW(internal_mod_runtime_last_error_c(), std::logic_error);
    VmodContext* c = vmod_create();
    EXPECT_EQ(vmod_bind_plan(c, "game", kPatchDigest.c_str(), kPlan.c_str()), 1);
    EXPECT_EQ(MorvekMod::active_context(), nullptr);
    {
        MorvekMod::ActiveContext outer(c);
        VmodContext* inner = vmod_create();
        // The digest "bad" makes the inner bind fail. Its message belongs to inner, so the outer
        // context's error must still be empty below.
        EXPECT_EQ(vmod_bind_plan(inner, "x", "bad", kPlan.c_str()), 0);
        EXPECT_EQ(MorvekMod::active_context(), c) << "a nested call puts the outer context back";
        EXPECT_STREQ(internal_mod_runtime_last_error_c(), "");
        vmod_destroy(inner);
    }
    EXPECT_EQ(MorvekMod::active_context(), nullptr);
    vmod_destroy(c);
}

}  // namespace
