// The present thread's slot protocol with fake callbacks: no GL. The present
// callback can be held at a gate, so every wait below waits on the thread's
// own progress.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gl/gl_present_thread.h"
#include "gl_renderer.h"

namespace {

// Drives the start, submit, drain and stop of a present thread through callbacks that record their
// calls in one global, F. The test submits slots, the present thread runs f_present on them, and
// F.mu guards what both sides touch. A slot counts in entered when its callback begins and reaches
// shown only after the gate let it through, so a slot held at the gate is in the first but not the
// second. Tests touch F without the lock only while no present thread runs.
struct Fake {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;  // the present callback may return
    int entered = 0;  // present callbacks begun
    std::vector<int> shown;  // slots presented, in order
    std::vector<void*> disposed;
    int bind_ok = 1, binds = 0, releases = 0;
} F;

int f_ctx(void*, int bind) {
    std::lock_guard<std::mutex> l(F.mu);
    if (bind) {
        ++F.binds;
        return F.bind_ok;
    }
    ++F.releases;
    return 1;
}
// One condition variable serves both directions: the new count wakes wait_entered, then the wait
// gives up the mutex so that the test can lock F and open the gate. The handle is 0x100 plus the
// slot, so it is non-null and tells which slot it came from.
void* f_present(void*, int slot, void*) {
    std::unique_lock<std::mutex> l(F.mu);
    ++F.entered;
    F.cv.notify_all();
    F.cv.wait(l, [] { return F.open; });
    F.shown.push_back(slot);
    return reinterpret_cast<void*>(uintptr_t(0x100 + slot));
}
void f_dispose(void*, void* h) {
    std::lock_guard<std::mutex> l(F.mu);
    F.disposed.push_back(h);
}

// F outlives a test, so this runs before pt_start, while nothing else reads it.
void reset_fake() {
    std::lock_guard<std::mutex> l(F.mu);
    F.open = true;
    F.entered = 0;
    F.shown.clear();
    F.disposed.clear();
    F.bind_ok = 1;
    F.binds = F.releases = 0;
}
void gate(bool open) {
    std::lock_guard<std::mutex> l(F.mu);
    F.open = open;
    F.cv.notify_all();
}
void wait_entered(int n) {
    std::unique_lock<std::mutex> l(F.mu);
    F.cv.wait(l, [n] { return F.entered >= n; });
}

PtConfig config(int slots) { return PtConfig{slots, f_ctx, f_present, f_dispose, nullptr}; }

TEST(PresentThread, StartRefusals) {
    reset_fake();
    const struct {
        const char* name;
        PtConfig c;
        bool null_config;
    } cases[] = {{"one_slot", config(1), false},
                 {"five_slots", config(5), false},
                 {"no_present_callback", PtConfig{3, f_ctx, nullptr, f_dispose, nullptr}, false},
                 {"no_context_callback", PtConfig{3, nullptr, f_present, f_dispose, nullptr}, false},
                 {"no_config", config(3), true}};
    for (const auto& c : cases) EXPECT_EQ(pt_start(c.null_config ? nullptr : &c.c), 0) << c.name;
    EXPECT_EQ(pt_current(), -1);
    // Both outputs start with values a refused submit must overwrite, so the checks below fail if
    // it returns without touching them.
    void* retire = reinterpret_cast<void*>(1);
    uint64_t waited = 7;
    EXPECT_EQ(pt_submit(nullptr, &retire, &waited), -1);
    EXPECT_EQ(retire, nullptr);
    EXPECT_EQ(waited, 0u);
    // A context that does not bind: the thread ends, the start says so.
    F.bind_ok = 0;
    const PtConfig c = config(3);
    EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_running(), 0);
    F.bind_ok = 1;
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_start(&c), 0) << "a second start";
    EXPECT_EQ(pt_current(), 0);
    pt_stop();
    EXPECT_EQ(pt_running(), 0);
    // One release for two binds: the bind that failed got no release, and the refused second start
    // touched nothing.
    EXPECT_EQ(F.releases, 1);
}

// Two slots: the second submit waits until the first slot's present returned.
TEST(PresentThread, TwoSlotsWaitForThePresent) {
    reset_fake();
    const PtConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    gate(false);
    EXPECT_EQ(pt_submit(nullptr, nullptr, nullptr), 1);
    wait_entered(1);  // slot 0 presenting, slot 1 current
    EXPECT_EQ(pt_optional_room(), 0) << "a slot is presenting";
    // The next submit blocks this thread, because slot 0 is still held at the gate, so another
    // thread has to open it. Opening only after the wait was counted makes the wait certain.
    std::thread opener([] {
        // Opens the gate once the submit below is waiting.
        PtStats s{};
        for (;;) {
            pt_get_stats(&s);
            if (s.waits) break;
            std::this_thread::yield();
        }
        gate(true);
    });
    void* retire = nullptr;
    EXPECT_EQ(pt_submit(nullptr, &retire, nullptr), 0);
    opener.join();
    EXPECT_EQ(retire, reinterpret_cast<void*>(0x100)) << "slot 0's retire handle comes back with it";
    pt_drain();
    PtStats s{};
    pt_get_stats(&s);
    EXPECT_EQ(s.waits, 1u);
    EXPECT_EQ(s.submits, 2u);
    EXPECT_EQ(s.presents, 2u);
    EXPECT_EQ(s.slots, 2);
    pt_stop();
}

// A stop presents what is queued first, then disposes the retire handles.
TEST(PresentThread, StopPresentsTheQueuedSlots) {
    reset_fake();
    const PtConfig c = config(4);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_optional_room(), 1) << "three free slots, nothing queued";
    gate(false);
    pt_submit(nullptr, nullptr, nullptr);
    // Slot 0 must have left the queue before slots 1 and 2 enter it; otherwise the high mark
    // checked below could be 3 instead of 2.
    wait_entered(1);
    pt_submit(nullptr, nullptr, nullptr);
    pt_submit(nullptr, nullptr, nullptr);
    EXPECT_EQ(pt_optional_room(), 0) << "queued slots";
    // The stop waits for the held present, so calling it on this thread before opening the gate
    // would hang.
    std::thread stopper([] { pt_stop(); });
    gate(true);
    stopper.join();
    EXPECT_EQ(F.shown, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(F.disposed.size(), 3u);
    PtStats s{};
    pt_get_stats(&s);
    EXPECT_EQ(s.presents, 3u);
    EXPECT_EQ(s.queued_high, 2);
}

TEST(PresentThread, TheSettingClampsTheSlots) {
    // A slot count is pulled into 2..4, the range pt_start accepts, and a non-zero wish is stored
    // as 1.
    const struct {
        int wanted, slots, want, stored;
    } cases[] = {{1, 9, 1, 4}, {1, 0, 1, 2}, {0, 3, 0, 3}, {5, 2, 1, 2}};
    for (const auto& c : cases) {
        gl_renderer_set_present_thread(c.wanted, c.slots);
        EXPECT_EQ(g_glpt.want, c.want) << c.wanted << "," << c.slots;
        EXPECT_EQ(g_glpt.slots, c.stored) << c.wanted << "," << c.slots;
    }
    // Turns the wish off again for tests that run later in the same process.
    gl_renderer_set_present_thread(0, 3);
}

}  // namespace
