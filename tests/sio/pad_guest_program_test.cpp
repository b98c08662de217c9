// The guest program of tests/fixtures/pad_poll, interpreted from the
// project's boot ROM through the scheduler: it polls both ports through the
// SIO registers with the ACK interrupt and reads back the host's buttons,
// which a per-frame host step changes while it runs.
#include <set>

#include "interp_harness.h"
#include "interp_session.h"
#include "sio_driver.h"

namespace {

using namespace siotest;

constexpr uint16_t kFrameButtons[4] = {0xFFFF, 0xBFFF, 0xBFEF, 0x0FF0};
constexpr uint64_t kProgramFrameCycles = 60000;
int s_program_frame;

class PadGuestProgram : public SioDriverTest {};

TEST_F(PadGuestProgram, PollsBothPortsWithInterruptsAndSeesTheHostButtons) {
    std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/pad_poll.exe");
    ASSERT_FALSE(rom.empty());
    ASSERT_FALSE(exe.empty());
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xA5C3);
    sio_set_pad_connected(1, 1);
    sio_set_pad_analog(1, 1, 0x10, 0x20, 0x30, 0x40);
    sio_set_pad_state_slot(1, 0x7EFD);
    // The host's per-frame sampling: port 1's buttons change every frame
    // once the first two polls are done.
    s_program_frame = 0;
    ClockTestDevice* frame = clock_test_device_attach(PSX_CLOCK_SRC_CDROM);
    frame->record_advances = false;
    frame->set_period(kProgramFrameCycles);
    frame->on_event = [](uint64_t) {
        if (s_program_frame < 4) sio_set_pad_state_slot(0, kFrameButtons[s_program_frame++]);
    };

    CPUState ctx;
    kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
    clock_test_device_detach(PSX_CLOCK_SRC_CDROM);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exc_count, 0u);

    auto replies = [](uint32_t base) {
        std::vector<uint32_t> v;
        const uint32_t n = kvtest::peek_word(base);
        for (uint32_t k = 0; k < n && k < 9; ++k) v.push_back(kvtest::peek_word(base + 4 + 4 * k));
        return v;
    };
    // The first poll ran before the first frame step.
    EXPECT_EQ(replies(0x80001000), (std::vector<uint32_t>{0xFF, 0x41, 0x5A, 0xC3, 0xA5}));
    EXPECT_EQ(replies(0x80001040), (std::vector<uint32_t>{0xFF, 0x73, 0x5A, 0xFD, 0x7E, 0x30, 0x40, 0x10, 0x20}));

    // Every later poll saw one of the host's words, in the order it set them.
    const uint32_t polls = kvtest::peek_word(0x80001080);
    ASSERT_EQ(polls, 24u);
    std::vector<int> seen;
    for (uint32_t k = 0; k < polls; ++k) {
        const uint32_t w = kvtest::peek_word(0x80001084 + 4 * k);
        int idx = w == 0xA5C3 ? -1 : -2;
        for (int f = 0; f < 4; ++f)
            if (w == kFrameButtons[f]) idx = f;
        ASSERT_NE(idx, -2) << "poll " << k << " read " << std::hex << w;
        if (!seen.empty()) { EXPECT_GE(idx, seen.back()) << "poll " << k; }
        seen.push_back(idx);
    }
    EXPECT_EQ(seen.back(), 3);
    EXPECT_GE(std::set<int>(seen.begin(), seen.end()).size(), 4u);
    // Four interrupts per digital poll, eight for the analog one.
    EXPECT_EQ(r.irq_count, 4u + 8u + 24u * 4u);
}

}  // namespace
