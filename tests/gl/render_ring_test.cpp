// The render thread's record ring with no GL: a fake context that checks it
// is current on one thread at a time, records run through a callback that
// can be held at a gate, and a stress run whose payloads carry checksums.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_render_ring.h"
#include "psx_host_options.h"

namespace {

// Runs scripted cases and a long random run against the ring, with this thread as the producer in
// nearly all of them. A producer reserves a record with rt_cmd_begin, fills it and commits it;
// commits are published in batches, and the render thread hands each record to the configured
// callback. The callbacks reach the test's state through a global pointer, which must stay set
// from before rt_start until rt_stop has returned. The graphics context is a mere token that
// passes from the starter to the render thread, to the holder during an acquire, and back at the
// stop.
constexpr uint64_t kMiB = 1ull << 20;

// What the consumer did, and a gate that can stop it inside a record.
struct RingFake {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner{};  // where the context is current
    int context_faults = 0;
    bool gate_closed = false;
    std::vector<RtCmdHeader> ran;
    std::vector<uint8_t> first_bytes;
    int ran_off_render_thread = 0;
};
RingFake* g_fake = nullptr;

// Making the context current is a fault while anyone owns it, even the same thread, and releasing
// it is a fault for a thread that is not the owner. The owner is updated after a fault too; the
// test reads the count at its end.
void fake_context(void*, int make_current) {
    std::lock_guard<std::mutex> g(g_fake->m);
    const auto me = std::this_thread::get_id();
    if (make_current) {
        if (g_fake->owner != std::thread::id{}) ++g_fake->context_faults;
        g_fake->owner = me;
    } else {
        if (g_fake->owner != me) ++g_fake->context_faults;
        g_fake->owner = std::thread::id{};
    }
}

void fake_run(void*, const RtCmdHeader* h, const void* payload) {
    std::unique_lock<std::mutex> lk(g_fake->m);
    if (!rt_on_render_thread()) ++g_fake->ran_off_render_thread;
    // The header is copied, as its place in the ring can be reused once this callback returns.
    g_fake->ran.push_back(*h);
    // An empty record has no byte to read, so its payload pointer is not followed and 0 is stored
    // to keep both lists in step.
    g_fake->first_bytes.push_back(h->payload_size ? *static_cast<const uint8_t*>(payload) : 0);
    g_fake->cv.notify_all();
    // The record is counted before the wait, so ran_count includes one held at the gate. The wait
    // gives up the mutex, which lets the test look at the state meanwhile.
    g_fake->cv.wait(lk, [] { return !g_fake->gate_closed; });
}

size_t ran_count() {
    std::lock_guard<std::mutex> g(g_fake->m);
    return g_fake->ran.size();
}

void wait_ran(size_t n) {
    std::unique_lock<std::mutex> lk(g_fake->m);
    g_fake->cv.wait(lk, [n] { return g_fake->ran.size() >= n; });
}

void set_gate(bool closed) {
    std::lock_guard<std::mutex> g(g_fake->m);
    g_fake->gate_closed = closed;
    g_fake->cv.notify_all();
}

// Publication does not wake a sleeping consumer (a kick or a frame end
// does): the records are either still published and unrun, or all ran.
bool published_all(size_t n) { return rt_has_pending_records() || ran_count() == n; }

std::thread::id context_owner() {
    std::lock_guard<std::mutex> g(g_fake->m);
    return g_fake->owner;
}

// The defaults are the smallest ring rt_start accepts and two frames of lead.
RtConfig ring_config(uint64_t bytes = kMiB, int ahead = 2) {
    RtConfig c{};
    c.ring_bytes = bytes;
    c.max_frames_ahead = ahead;
    c.run_record = fake_run;
    c.context = fake_context;
    return c;
}

// The ASSERT leaves only this function, so a calling case goes on after a failed reservation.
void put(int16_t kind, uint32_t size, uint8_t first = 0) {
    auto* p = static_cast<uint8_t*>(rt_cmd_begin(kind, 0, size));
    ASSERT_NE(p, nullptr) << "kind " << kind << " size " << size;
    if (size) p[0] = first;
    rt_cmd_commit();
}

RtStats stats() {
    RtStats s{};
    rt_get_stats(&s);
    return s;
}

struct RingCase {
    const char* name;
    const char* publish_env;  // null: unset
    std::function<void()> run;
};

// Each case gets a freshly started ring, so its sequence numbers, byte totals and statistics count
// from zero.
const RingCase kCases[] = {
    {"a record of half the ring is taken and one byte more is refused", nullptr,
     [] {
         // A record is a 16-byte header plus the payload, rounded up to 16. With 524288 bytes as
         // half the ring, a payload of 524273 gives 524289, which rounds past the half; a payload
         // of 524272 gives exactly the half.
         ASSERT_EQ(rt_cmd_begin(1, 0, kMiB / 2 - 15), nullptr);
         EXPECT_EQ(stats().oversize, 1u);
         void* p = rt_cmd_begin(1, 0, kMiB / 2 - 16);
         ASSERT_NE(p, nullptr);
         rt_cmd_commit();
         // One record is far below the publish batch of 32, so this also shows that a drain
         // publishes an unfinished batch.
         rt_drain();
         ASSERT_EQ(ran_count(), 1u);
         EXPECT_EQ(g_fake->ran[0].size, kMiB / 2);
     }},
    {"a record across the end goes to the start after a pad", nullptr,
     [] {
         put(1, kMiB / 2 - 16);  // ends at the middle
         put(2, kMiB / 4 - 16);  // ends at 3/4
         put(3, kMiB / 8 - 16);  // ends at 7/8
         // Empties the ring, so that the pad of 1/8 and the record of 1/4 have room together.
         rt_drain();
         put(4, kMiB / 4 - 16, 0xA4);  // would end past the end: pad of 1/8 first
         rt_drain();
         ASSERT_EQ(ran_count(), 4u);
         EXPECT_EQ(g_fake->ran[3].kind, 4);
         EXPECT_EQ(g_fake->first_bytes[3], 0xA4);
         EXPECT_EQ(g_fake->ran[3].seq, 3u) << "pads take no sequence number";
         const RtStats s = stats();
         EXPECT_EQ(s.bytes, kMiB / 2 + kMiB / 4 + kMiB / 8 + kMiB / 4) << "pads are not counted";
         EXPECT_EQ(s.records, 4u);
     }},
    {"a record ending exactly at the end needs no pad", nullptr,
     [] {
         put(1, kMiB / 2 - 16);
         put(2, kMiB / 2 - 16);
         // The two halves fill the ring, so this record goes where the first one was and can be
         // written only after that one has been consumed.
         put(3, 0);
         rt_drain();
         ASSERT_EQ(ran_count(), 3u);
         EXPECT_EQ(stats().ring_high_water, kMiB) << "the second record filled the ring to its end, no pad";
     }},
    {"a zero payload is a 16-byte record", nullptr,
     [] {
         put(7, 0);
         rt_drain();
         ASSERT_EQ(ran_count(), 1u);
         EXPECT_EQ(g_fake->ran[0].size, 16u);
         EXPECT_EQ(g_fake->ran[0].payload_size, 0u);
         EXPECT_EQ(stats().bytes, 16u);
     }},
    {"a second begin before the commit is refused and the first stays", nullptr,
     [] {
         auto* a = static_cast<uint8_t*>(rt_cmd_begin(5, 3, 20));
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(rt_cmd_begin(6, 0, 4), nullptr);
         EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);
         // Writing through the first pointer after the refused calls shows that they left its
         // reservation alone.
         a[0] = 0x55;
         rt_cmd_commit();
         rt_cmd_commit();  // nothing reserved: nothing happens
         rt_drain();
         ASSERT_EQ(ran_count(), 1u);
         EXPECT_EQ(g_fake->ran[0].kind, 5);
         EXPECT_EQ(g_fake->ran[0].flags, 3);
         // 16 bytes of header and 20 of payload make 36, rounded up to 48.
         EXPECT_EQ(g_fake->ran[0].size, 48u);
         EXPECT_EQ(g_fake->first_bytes[0], 0x55);
     }},
    {"publication waits for 32 records by default", nullptr,
     [] {
         EXPECT_EQ(rt_publish_batch(), 32u);
         for (int i = 0; i < 31; ++i) put(1, 8);
         EXPECT_EQ(rt_has_pending_records(), 0) << "nothing published yet";
         EXPECT_EQ(ran_count(), 0u);
         put(1, 8);
         EXPECT_TRUE(published_all(32));
         rt_drain();
     }},
    {"a publish batch of 0 stays 32", "0", [] { EXPECT_EQ(rt_publish_batch(), 32u); }},
    {"a publish batch of 4097 stays 32", "4097", [] { EXPECT_EQ(rt_publish_batch(), 32u); }},
    {"a publish batch that is no number stays 32", "12x", [] { EXPECT_EQ(rt_publish_batch(), 32u); }},
    {"a publish batch of 1 publishes every commit", "1",
     [] {
         EXPECT_EQ(rt_publish_batch(), 1u);
         put(1, 8);
         EXPECT_TRUE(published_all(1));
         put(1, 8);
         EXPECT_TRUE(published_all(2));
     }},
    {"the third frame ahead waits for the consumer, counted once", nullptr,
     [] {
         set_gate(true);
         put(1, 0);
         std::atomic<int> ends{0};
         // The third frame end blocks, so the three run on their own thread and leave this one
         // free to open the gate.
         std::thread producer([&] {
             for (int i = 0; i < 3; ++i) {
                 rt_frame_end();
                 ends.fetch_add(1);
             }
         });
         wait_ran(1);  // the consumer is inside the first record
         while (stats().backpressure_waits == 0) std::this_thread::yield();
         // The wait is counted inside the third call, so the first two have already returned and
         // added to ends.
         EXPECT_EQ(ends.load(), 2) << "the third frame end waits";
         set_gate(false);
         producer.join();
         EXPECT_EQ(ends.load(), 3);
         const RtStats s = stats();
         EXPECT_EQ(s.backpressure_waits, 1u);
         EXPECT_EQ(rt_backpressure_events(), 1u);
         rt_drain();
         EXPECT_EQ(rt_frames_ahead(), 0);
         EXPECT_EQ(stats().frames_consumed, 3u);
     }},
    {"frames ahead counts frames two or more behind", nullptr,
     [] {
         set_gate(true);
         put(1, 0);
         rt_frame_end();
         // This has to follow the frame end: a single record is neither published by its commit
         // nor able to wake the consumer.
         wait_ran(1);
         EXPECT_EQ(rt_frames_ahead(), 0) << "one frame behind";
         rt_frame_end();
         // The lead is frames produced less frames consumed less one, and not below 0: 2 - 0 - 1 =
         // 1.
         EXPECT_EQ(rt_frames_ahead(), 1) << "two frames behind";
         set_gate(false);
         rt_drain();
         EXPECT_EQ(rt_frames_ahead(), 0);
     }},
    {"a hold runs what came before, parks the consumer and moves the context", nullptr,
     [] {
         put(1, 4);
         rt_acquire("first");
         EXPECT_EQ(ran_count(), 1u) << "drained before the hand-over";
         EXPECT_EQ(rt_held(), 1);
         EXPECT_EQ(context_owner(), std::this_thread::get_id());
         rt_acquire("second");  // already held: nothing
         rt_frame_end();  // while held: counted on both sides
         rt_frame_end();
         // The consumer is parked and cannot take frame ends, so if they were counted on the
         // producer's side alone, these two would show a lead of 1.
         EXPECT_EQ(rt_frames_ahead(), 0);
         rt_release();
         EXPECT_EQ(rt_held(), 0);
         put(2, 4);
         rt_drain();
         EXPECT_EQ(ran_count(), 2u) << "the consumer took the context back";
         const RtStats s = stats();
         EXPECT_EQ(s.acquires, 1u);
         EXPECT_EQ(s.releases, 1u);
         EXPECT_EQ(s.frames_produced, 2u);
         EXPECT_EQ(s.frames_consumed, 2u);
     }},
    {"70 hand-overs keep the 64 newest, newest first", nullptr,
     [] {
         for (int i = 0; i < 70; ++i) {
             const std::string name = "h" + std::to_string(i);
             rt_acquire(name.c_str());
             rt_release();
         }
         RtAcquireEvent ev[100];
         ASSERT_EQ(rt_acquire_events(ev, 16), 16);
         EXPECT_STREQ(ev[0].reason, "h69");
         EXPECT_STREQ(ev[15].reason, "h54");
         ASSERT_EQ(rt_acquire_events(ev, 100), 64);
         // Of h0 to h69 the 64 newest are h6 to h69, so the last entry is 69 - 63 = 6.
         EXPECT_STREQ(ev[63].reason, "h6");
     }},
    {"a hand-over keeps a copy of at most 31 characters of its name", nullptr,
     [] {
         std::string name(40, 'n');
         rt_acquire(name.c_str());
         // The new text has the same length and overwrites the old in place, so a log that kept
         // only the pointer would show x.
         name.assign(40, 'x');  // the caller's text changes afterwards
         rt_release();
         rt_acquire(nullptr);
         rt_release();
         RtAcquireEvent ev[2];
         ASSERT_EQ(rt_acquire_events(ev, 2), 2);
         EXPECT_STREQ(ev[0].reason, "?");
         EXPECT_EQ(std::string(ev[1].reason), std::string(31, 'n'));
     }},
    {"a stop while held leaves the context with the caller", nullptr,
     [] {
         put(1, 4);
         rt_acquire("stop");
         rt_stop();
         EXPECT_EQ(rt_running(), 0);
         EXPECT_EQ(rt_held(), 0);
         EXPECT_EQ(context_owner(), std::this_thread::get_id());
     }},
    {"a stop runs every record first and gives the context back", nullptr,
     [] {
         for (int i = 0; i < 5; ++i) put(1, 4);
         rt_stop();
         EXPECT_EQ(ran_count(), 5u);
         EXPECT_EQ(context_owner(), std::this_thread::get_id());
     }},
};

class RenderRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(RenderRing, Case) {
    const RingCase& c = GetParam();
    RingFake fake;
    g_fake = &fake;
    if (c.publish_env) psx_host_option_set("PSX_RENDER_THREAD_PUBLISH", c.publish_env);
    else psx_host_option_set("PSX_RENDER_THREAD_PUBLISH", nullptr);
    // rt_start has to release the context on this thread before the render thread takes it, or
    // fake_context counts a fault.
    fake_context(nullptr, 1);  // the starter owns the context
    const RtConfig cfg = ring_config();
    ASSERT_EQ(rt_start(&cfg), 1);
    c.run();
    // A stop runs the queued records first, so a gate left closed by a case that returned early
    // would hang it.
    set_gate(false);
    // Some cases have already stopped the ring; this second stop must then leave the context where
    // it is.
    rt_stop();
    psx_host_option_set("PSX_RENDER_THREAD_PUBLISH", nullptr);
    EXPECT_EQ(fake.context_faults, 0) << "the context was current on two threads";
    EXPECT_EQ(fake.ran_off_render_thread, 0);
    EXPECT_EQ(context_owner(), std::this_thread::get_id());
    fake_context(nullptr, 0);
    g_fake = nullptr;
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so two case names must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, RenderRing, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) s += std::isalnum(uint8_t(*p)) ? *p : '_';
    return s;
});

TEST(RenderRingStart, RefusesBadConfigurations) {
    RingFake fake;
    g_fake = &fake;
    RtConfig c = ring_config();
    EXPECT_EQ(rt_start(nullptr), 0);
    // Half a MiB is itself a power of two, so only the minimum size can refuse it; the next size
    // is above the minimum, so only the power-of-two rule can.
    c.ring_bytes = kMiB / 2;
    EXPECT_EQ(rt_start(&c), 0) << "below 1 MiB";
    c.ring_bytes = kMiB + 4096;
    EXPECT_EQ(rt_start(&c), 0) << "not a power of two";
    c = ring_config();
    c.run_record = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    c = ring_config();
    c.context = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(rt_cmd_begin(1, 0, 0), nullptr) << "not running";
    // With no consumer running, each of these must return at once; one that waited for a consumer
    // would hang the test.
    rt_kick();
    rt_frame_end();
    rt_drain();
    rt_acquire("x");
    rt_release();
    rt_stop();
    EXPECT_EQ(fake.context_faults, 0);
    g_fake = nullptr;
}

// One producer against the consumer through many wraps of a 1 MiB ring,
// with frame ends, kicks and hand-overs mixed in; each payload carries its
// index and a checksum the consumer verifies.
struct Stress {
    std::atomic<uint64_t> seen{0}, bad{0}, ctx_faults{0};
    std::atomic<int> current{0};
};
Stress* g_stress = nullptr;

// Each step can be undone on 32 bits, so different inputs give different results, and one changed
// word always changes a payload's sum.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// Only the state is tracked, not the thread: two takes or two releases in a row are a fault.
void stress_ctx(void*, int make_current) {
    const int was = g_stress->current.exchange(make_current);
    if (was == make_current) g_stress->ctx_faults.fetch_add(1);
}

void stress_run(void*, const RtCmdHeader* h, const void* payload) {
    const uint64_t n = g_stress->seen.fetch_add(1);
    const auto* w = static_cast<const uint32_t*>(payload);
    // This relies on payload_size being the size asked for, not the rounded one. Three words are
    // 12 bytes in a 32-byte record, and counting the padding would add a word the producer never
    // summed.
    const uint32_t words = h->payload_size / 4;
    uint32_t sum = 0;
    // Adding the index makes the sum depend on where a word stands, so swapped words are noticed.
    for (uint32_t i = 2; i < words; ++i) sum += mix(w[i] + i);
    // The length is tested first, so a payload too short for its index and sum is counted as bad
    // without reading them.
    if (words < 2 || w[0] != uint32_t(n) || h->kind != int16_t(1 + n % 7) || w[1] != sum) g_stress->bad.fetch_add(1);
}

TEST(RenderRingStress, PayloadsArriveWholeAndInOrder) {
    Stress s;
    g_stress = &s;
    psx_host_option_set("PSX_RENDER_THREAD_PUBLISH", nullptr);
    RtConfig c{};
    c.ring_bytes = kMiB;
    c.max_frames_ahead = 2;
    c.run_record = stress_run;
    c.context = stress_ctx;
    s.current = 1;
    ASSERT_EQ(rt_start(&c), 1);
    constexpr uint32_t kRecords = 60000;
    // A fixed seed gives the same sizes and contents on each run.
    uint32_t rng = 1;
    for (uint32_t n = 0; n < kRecords; ++n) {
        rng = mix(rng + n);
        // Sizes run from 2 to 601 words, about 1.2 KiB on average, so the 60000 records go round
        // the ring roughly 70 times.
        const uint32_t words = 2 + rng % 600;  // up to 2.4 KiB
        auto* w = static_cast<uint32_t*>(rt_cmd_begin(int16_t(1 + n % 7), 0, words * 4));
        // The records far exceed the ring in total, so a begin that finds it full has to wait for
        // room and not return null.
        ASSERT_NE(w, nullptr);
        w[0] = n;
        uint32_t sum = 0;
        for (uint32_t i = 2; i < words; ++i) sum += mix((w[i] = rng * i + n) + i);
        w[1] = sum;
        rt_cmd_commit();
        if (n % 97 == 0) rt_frame_end();
        if (n % 1001 == 0) rt_kick();
        if (n % 4999 == 0) {
            rt_acquire("stress");
            // Indices start at 0, so after record 4999 the consumer must have seen 5000.
            EXPECT_EQ(s.seen.load(), uint64_t(n) + 1) << "a hand-over drains first";
            rt_release();
        }
    }
    // Records committed since the last hand-over may still be unpublished; the stop has to run
    // them for the total to be complete.
    rt_stop();
    EXPECT_EQ(s.seen.load(), kRecords);
    EXPECT_EQ(s.bad.load(), 0u);
    EXPECT_EQ(s.ctx_faults.load(), 0u);
    EXPECT_EQ(s.current.load(), 1) << "the caller owns the context after the stop";
    g_stress = nullptr;
}

}  // namespace
