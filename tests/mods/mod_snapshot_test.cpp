// Plug-in state blobs: registration rules, blobs made by hand that the
// parser must refuse, the legacy guard and its cookies, a provider that
// changes size during a capture, and random round trips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "psx_le.h"
#include "psx_mod_services.h"
#include "psx_mod_snapshots.h"

using namespace PSXMorvekV4;

namespace {

// Two providers whose state is a byte vector each.
std::vector<uint8_t> s_state[2], s_read[2];
int s_read_calls[2] = {};
uint32_t s_bytes_bump = 0;  // added to provider 0's size from its second call on
int s_bytes_calls = 0;
int s_legacy_validated = 0;

template <int N>
uint32_t bytes_of() {
    // The order of the tests matters: the counter moves only while a bump is set. The first call
    // then reports the true size, and each later one a larger size.
    if (N == 0 && s_bytes_bump && ++s_bytes_calls > 1) return uint32_t(s_state[0].size()) + s_bytes_bump;
    return uint32_t(s_state[N].size());
}
template <int N>
int write_of(uint8_t* d, uint32_t n) {
    // Refuses a buffer that doesn't match the state, so a size that was reported wrongly can't
    // lead to a write past the end.
    if (n != s_state[N].size()) return 0;
    std::copy(s_state[N].begin(), s_state[N].end(), d);
    return 1;
}
int validate_any(const uint8_t*, uint32_t) { return 1; }
// Stores into s_read and leaves s_state alone, so that a test can compare what was captured with
// what came back.
template <int N>
void read_of(const uint8_t* p, uint32_t n) {
    s_read[N].assign(p, p + n);
    ++s_read_calls[N];
}
// The comma counts the call first; the result is only whether the payload has two bytes.
int legacy_validate(const uint8_t*, uint32_t n) { return ++s_legacy_validated, n == 2; }

// The leading number is the version that a record must carry: 1 for kA, 2 for kB.
const PsxModSnapshotProvider kA = {1, bytes_of<0>, write_of<0>, validate_any, read_of<0>, nullptr};
const PsxModSnapshotProvider kB = {2, bytes_of<1>, write_of<1>, validate_any, read_of<1>, nullptr};

// Only the id is filled in, which is what ties a package of the plan to a provider registered
// under the same name.
ModResolution plan_with(const std::vector<std::string>& ids) {
    ModResolution r;
    r.ok = true;
    for (const std::string& id : ids) {
        auto p = std::make_shared<ModPackage>();
        p->id = id;
        r.packages.push_back(p);
    }
    return r;
}

// Registrations, the plan and the counters are global, so a test holds one of these for its whole
// length to keep its state from reaching the next test.
struct Fresh {
    Fresh() {
        psx_mod_snapshots_reset_for_tests();
        s_state[0] = {1, 2, 3};
        s_state[1] = {9};
        s_read[0].clear();
        s_read[1].clear();
        s_read_calls[0] = s_read_calls[1] = 0;
        s_bytes_bump = 0;
        s_bytes_calls = 0;
        s_legacy_validated = 0;
    }
    ~Fresh() {
        psx_mod_snapshots_reset_for_tests();
        // A committed plan outlives the test that set it, so it is dropped here as well.
        mod_runtime_forget_plan();
    }
};

// A blob of records (version, id, payload) as written, unchecked.
struct Rec {
    uint32_t version;
    std::string id;
    std::vector<uint8_t> payload;
};
// Lays out a 16-byte header, with the record count at offset 8, then for each record a 12-byte
// head (version, id length, payload length), the id without a terminator, and the payload. Records
// are neither sorted nor checked, which lets the tests build blobs that the parser must refuse.
std::vector<uint8_t> blob_of(const std::vector<Rec>& recs) {
    // The vector starts as zeros, so the word at offset 12, which must be zero, needs no write.
    std::vector<uint8_t> b(16);
    psx_put_le32(b.data(), 0x504E534Du);
    psx_put_le32(b.data() + 4, 1);
    psx_put_le32(b.data() + 8, uint32_t(recs.size()));
    for (const Rec& r : recs) {
        uint8_t head[12];
        psx_put_le32(head, r.version);
        psx_put_le32(head + 4, uint32_t(r.id.size()));
        psx_put_le32(head + 8, uint32_t(r.payload.size()));
        b.insert(b.end(), head, head + 12);
        b.insert(b.end(), r.id.begin(), r.id.end());
        b.insert(b.end(), r.payload.begin(), r.payload.end());
    }
    return b;
}

}  // namespace

TEST(ModSnapshot, RegistrationRefusesBadIdsAndRecords) {
    Fresh fresh;
    const std::string id96(96, 'a'), id97(97, 'a');
    struct Case {
        std::string id;
        const PsxModSnapshotProvider* p;
        int want;
    } cases[] = {{id97, &kA, 0},       {"kv.Upper", &kA, 0}, {"kv.end.", &kA, 0}, {".kv", &kA, 0}, {"kv a", &kA, 0},
                 {"kv.a", nullptr, 0}, {id96, &kA, 1},       {"kv.a", &kA, 1},    {"kv.a", &kB, 0}};  // the id is taken
    // The cases share one registry and run in order: the last one fails only because the case
    // before it has taken "kv.a".
    for (const Case& c : cases) EXPECT_EQ(psx_mod_register_snapshot_provider(c.id.c_str(), c.p), c.want) << c.id;
    // Complete apart from one callback, so the refusal can only come from the missing read.
    PsxModSnapshotProvider no_read = kA;
    no_read.read = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("kv.b", &no_read), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("kv.g", nullptr, 3, nullptr), 0) << "a version without its validator";
    // The other way round is refused too: a validator needs a version other than 0. Having neither
    // is fine, as the next call shows.
    EXPECT_EQ(psx_mod_register_snapshot_guard("kv.g", nullptr, 0, legacy_validate), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("kv.g", nullptr, 0, nullptr), 1);
    // "kv.g" above has no legacy version and so uses up none of these eight places.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(psx_mod_register_snapshot_guard(("kv.l" + std::to_string(i)).c_str(), nullptr, 1, legacy_validate),
                  1);
    EXPECT_EQ(psx_mod_register_snapshot_guard("kv.l8", nullptr, 1, legacy_validate), 0) << "a ninth legacy guard";
}

TEST(ModSnapshot, NothingToCaptureIsNoBlobAndCookieZero) {
    Fresh fresh;
    // A marker that is never followed. With the size of 7 it shows that the capture sets both
    // outputs and doesn't just leave them alone.
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    size_t size = 7;
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.a", &kA), 1);
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 1) << "registered but outside the plan";
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
}

TEST(ModSnapshot, TheParserRefusesBlobsThatBreakTheFormat) {
    Fresh fresh;
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.a", &kA), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.b", &kB), 1);
    mod_runtime_commit_plan(plan_with({"kv.a", "kv.b"}));
    // Both validators accept any payload, so a refusal below comes from the format checks and not
    // from a provider.
    const Rec a{1, "kv.a", {1}}, b{2, "kv.b", {2}};
    std::vector<uint8_t> trailing = blob_of({a, b});
    trailing.push_back(0);
    std::vector<uint8_t> reserved = blob_of({a, b});
    // Offset 12 is the first byte of the reserved header word.
    reserved[12] = 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        int want;
    } cases[] = {
        {"in order", blob_of({a, b}), 1},
        {"descending ids", blob_of({b, a}), 0},
        {"a repeated id", blob_of({a, a, b}), 0},
        {"an active provider missing", blob_of({a}), 0},
        {"a trailing byte", trailing, 0},
        {"a reserved word", reserved, 0},
        {"a wrong version", blob_of({{9, "kv.a", {1}}, b}), 0},
        {"an unknown id", blob_of({a, b, {1, "kv.zz", {}}}), 0},
        {"a payload past the end",
         [&] {
             std::vector<uint8_t> x = blob_of({a, b});
             // The payload length of the first record. Its payload starts at 16 + 12 + 4 = 32, and
             // 32 + 0xFFFFFFF0 wraps to 16 in 32 bits, so a sum in that width would look in
             // bounds. The length has to be compared with the bytes that are left.
             psx_put_le32(x.data() + 16 + 8, 0xFFFFFFF0u);
             return x;
         }(),
         0},
        {"an id length past the end",
         [&] {
             std::vector<uint8_t> x = blob_of({a, b});
             // The id length of the first record: the id starts at 28, and 28 + 0xFFFFFFFF would
             // wrap to 27.
             psx_put_le32(x.data() + 16 + 4, 0xFFFFFFFFu);
             return x;
         }(),
         0},
        {"no records", blob_of({}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_mod_snapshot_validate(c.blob.data(), c.blob.size()), c.want) << c.name;

    // A record of a package outside the plan fails the whole blob.
    PsxModSnapshotProvider other = kA;
    other.version = 5;
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.c", &other), 1);
    // The record matches its provider in id and version and stands in ascending order, so only the
    // plan can be the reason for the refusal.
    const std::vector<uint8_t> outside = blob_of({a, b, {5, "kv.c", {}}});
    EXPECT_EQ(psx_mod_snapshot_validate(outside.data(), outside.size()), 0);
}

TEST(ModSnapshot, ALegacyRecordIsValidatedNeverReadAndBothCookiesMatch) {
    Fresh fresh;
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.a", &kA), 1);
    // The guard has no package in the plan, yet a record with its id and version 4 is still let
    // through.
    ASSERT_EQ(psx_mod_register_snapshot_guard("kv.old", nullptr, 4, legacy_validate), 1);
    mod_runtime_commit_plan(plan_with({"kv.a"}));
    const std::vector<uint8_t> with_legacy = blob_of({{1, "kv.a", {7, 7}}, {4, "kv.old", {1, 2}}});
    EXPECT_EQ(psx_mod_snapshot_validate(with_legacy.data(), with_legacy.size()), 1);
    // The guard's validator has been asked once, and it accepted the payload because that has two
    // bytes.
    EXPECT_EQ(s_legacy_validated, 1);
    psx_mod_snapshot_read(with_legacy.data(), with_legacy.size());
    EXPECT_EQ(s_read[0], (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(s_read_calls[0], 1);

    const uint32_t now = psx_mod_snapshot_layout_cookie();
    EXPECT_NE(now, 0u);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(now), 1);
    // The cookie an older build wrote while it still had the record.
    uint32_t h = 0x811C9DC5u;
    // In id order, as the records are. Each byte goes into a 32-bit FNV-1a hash, first the xor and
    // then the multiplication.
    for (const auto& [id, version] : {std::pair<std::string, uint32_t>{"kv.a", 1}, {"kv.old", 4}}) {
        // Runs to id.size() inclusive, so the terminating NUL is hashed as well and separates the
        // id from the version bytes.
        for (size_t i = 0; i <= id.size(); ++i) h = (h ^ uint8_t(id.c_str()[i])) * 16777619u;
        // The version goes in as four bytes, lowest first, whatever the byte order of the machine.
        for (int k = 0; k < 4; ++k) h = (h ^ uint8_t(version >> (8 * k))) * 16777619u;
    }
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(h), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(h + 1), 0);
}

TEST(ModSnapshot, AProviderThatChangesSizeMidCaptureFailsIt) {
    Fresh fresh;
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.a", &kA), 1);
    mod_runtime_commit_plan(plan_with({"kv.a"}));
    // The state has three bytes: the first question is answered with 3, each later one with 4.
    s_bytes_bump = 1;
    uint8_t* blob = nullptr;
    size_t size = 0;
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 0);
    // A failed capture leaves the caller nothing to free.
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(ModSnapshot, RandomStatesRoundTrip) {
    Fresh fresh;
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.b", &kB), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("kv.a", &kA), 1);
    mod_runtime_commit_plan(plan_with({"kv.a", "kv.b"}));
    // A fixed seed, so a failing round fails again on the next run.
    std::mt19937 rng(109);
    for (int round = 0; round < 200; ++round) {
        for (auto& s : s_state) {
            // 0 to 299 bytes, so empty states occur as well; their records are still written.
            s.resize(rng() % 300);
            for (uint8_t& c : s) c = uint8_t(rng());
        }
        uint8_t* blob = nullptr;
        size_t size = 0;
        ASSERT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
        ASSERT_NE(blob, nullptr);
        // The header, then for each of the two records a 12-byte head and a 4-byte id, then the
        // payloads.
        EXPECT_EQ(size, 16 + 2 * 16 + s_state[0].size() + s_state[1].size());
        EXPECT_EQ(psx_le32(blob + 16 + 4), 4u) << "kv.a first: id order, not registration order";
        psx_mod_snapshot_read(blob, size);
        // The captured blob belongs to the caller and is released with free.
        std::free(blob);
        EXPECT_EQ(s_read[0], s_state[0]);
        EXPECT_EQ(s_read[1], s_state[1]);
    }
}
