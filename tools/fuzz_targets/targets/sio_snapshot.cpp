// Controller-port snapshot restore on the real port with replay cards in
// both slots (nothing reaches a file), then card and pad traffic.
#include <vector>

#include "fuzz_support.h"
#include "psx_clock.h"
#include "psx_memcard.h"
#include "psx_sio.h"
#include "snapshot_common.h"

namespace {

constexpr uint32_t kData = 0x1F801040, kCtrl = 0x1F80104A;
constexpr uint16_t kCtrlPoll = 0x1003;

// Puts the port in the same starting state before each input and before the seeds. The card images
// are formatted on the first call only, while the port, the replay cards and the pad are set up
// again each time.
void bring_up() {
    static std::vector<uint8_t> images(2 * MEMCARD_SIZE);
    static const bool formatted = [] {
        memcard_format(images.data());
        memcard_format(images.data() + MEMCARD_SIZE);
        return true;
    }();
    (void)formatted;
    sio_init();
    memcard_replay_begin(images.data(), 3);
    sio_connect_pad(0);
}

// Sends one byte and lets the port finish with it: time moves to the next port interrupt at most
// four times, stopping early when none is due. The reply is then read and the interrupt
// acknowledged, so the next byte can raise its own.
void byte(uint8_t b) {
    sio_write(kData, b);
    for (int i = 0; i < 4; ++i) {
        const uint32_t n = sio_cycles_to_irq(0xFF);
        if (n == 0xFFFFFFFFu) break;
        psx_advance_cycles(n);
        sio_read(0x1F801044);
    }
    sio_read(kData);
    sio_write(kCtrl, sio_read(kCtrl) | 0x10);
}

std::vector<uint8_t> snap() {
    std::vector<uint8_t> b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kv_fuzz::console_once()) return 0;
    bring_up();
    if (!sio_snapshot_read(data, size)) return 0;
    // Whatever was in flight runs on, then a card read and a pad poll.
    for (int i = 0; i < 150; ++i) byte(0x00);
    // Clearing control drops the select line, so the device forgets any half-done command and
    // takes the next byte as an address.
    sio_write(kCtrl, 0);
    sio_write(kCtrl, kCtrlPoll);
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x05}) byte(b);
    // A card read takes 140 bytes: the six above, ending in sector 5, then 134 for acknowledge,
    // echoed sector, 128 data bytes, checksum and end mark.
    for (int i = 0; i < 134; ++i) byte(0x00);
    sio_write(kCtrl, 0);
    sio_write(kCtrl, kCtrlPoll);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) byte(b);
    sio_write(kCtrl, 0);
    // The temporary vector lives until the end of the full statement, so its buffer is still valid
    // while the snapshot is written into it a second time.
    sio_snapshot_write(snap().data());
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    if (!kv_fuzz::console_once()) return;
    bring_up();
    const std::vector<uint8_t> idle = snap();
    out.push_back({"idle", idle});
    // Shortened copies of the idle snapshot, for the reader's handling of length. idle must hold
    // at least 571 bytes, or the end iterator would pass its end.
    for (size_t n : {571u, 567u, 563u, 547u})
        out.push_back({"idle_" + std::to_string(n), std::vector<uint8_t>(idle.begin(), idle.begin() + n)});
    // Mid card write, a byte on the wire.
    sio_write(kCtrl, kCtrlPoll);
    for (uint8_t b : {0x81, 0x57, 0x00, 0x00, 0x00, 0x09}) byte(b);
    // Sends 40 of the sector's 128 data bytes, so the card is left waiting for 88 more.
    for (int i = 0; i < 40; ++i) byte((uint8_t)i);
    // Written straight to the port, since byte() would run the transfer to its end and nothing
    // would be in flight.
    sio_write(kData, 0x77);
    psx_advance_cycles(200);
    psx_devices_mmio_sync();
    out.push_back({"card_write_data_phase", snap()});
    sio_write(kCtrl, 0);
    // Mid card read in slot 2.
    sio_write(kCtrl, kCtrlPoll | 0x2000);
    // Ten bytes carry the command through the echoed sector number, and the last two fall among
    // the data bytes.
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) byte(b);
    out.push_back({"card_read_slot2", snap()});
    sio_write(kCtrl, 0);
    // Mid pad poll.
    sio_write(kCtrl, kCtrlPoll);
    // Stops after three of the five bytes of a poll, before the two button bytes.
    for (uint8_t b : {0x01, 0x42, 0x00}) byte(b);
    out.push_back({"pad_poll", snap()});
    sio_write(kCtrl, 0);
    memcard_replay_end();
}
