// A peer's sealed rows as the rollback engine takes them from the wire:
// whatever seat, epoch, span, first row and rows arrive, they are applied
// to the running episode, kept for a later one or refused, and a follow of
// the episode they name takes the kept rows. The engine runs over a
// session that never starts (nothing is sent).
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_mnet.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"

namespace {

struct Engine {
    MNetSession* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x1234, entry = 0x80010000, peers = 0x1;
    int32_t seats = 2, slot = 1, delay = 2;
    PsxNetplayRbBinding b{};

    Engine() {
        MNetSessionConfig c{};
        c.slot_count = 2;
        c.local_slot = 1;
        c.input_delay = 2;
        c.session_id = 7;
        c.magic = kMNetMagic;
        MNetSessionCallbacks cb{};
        cb.sample_local = [](uint32_t, MNetInputRecord*, void*) {};
        cb.publish = [](uint32_t, const MNetInputRecord*, int, void*) {};
        session = mnet_session_create(&c, &cb);
        mnet_ih_reset(&history, 2);
        b.session = &session;
        b.cpu = &cpu_ptr;
        b.history = &history;
        b.hash_check = &hc;
        b.bios_identity = &bios;
        b.entry_pc = &entry;
        b.seat_count = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        b.peer_seats = &peers;
    }
    void restart() {
        psx_netplay_rb_shutdown();
        mnet_hc_reset(&hc);
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        for (uint32_t t = 0; t <= 64; t += 8) {
            auto* img = static_cast<uint8_t*>(std::malloc(16));
            if (!img) continue;
            std::memset(img, int(t), 16);
            if (!mbe_snap_ring_store(psx_netplay_rb_snap_ring(), t, img, 16)) std::free(img);
        }
        for (uint32_t t = 0; t <= 64; ++t) {
            mnet_hc_note_local(&hc, t, 0xA000 + t);
            mnet_hc_note_peer(&hc, t, 0xA000 + t);
        }
        mnet_session_set_sim_tick(session, 70);
    }
};

uint32_t word(const uint8_t*& p, const uint8_t* end) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && p < end; ++i) v |= uint32_t(*p++) << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine* e = new Engine;
    if (!e->session || size > 4096) return 0;
    e->restart();
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        const uint8_t op = *p++;
        // Small ticks mostly, so the messages meet the episode they name.
        const uint32_t epoch = word(p, end) & 0x3F, base = word(p, end) & 0x7F, target = word(p, end) & 0x7F;
        if (op % 4 == 0) {
            psx_netplay_rb_follow_begin(epoch, base + 1, base, target, 0, 0);
            continue;
        }
        const uint32_t seat = word(p, end) & 0xF, first = word(p, end) & 0x7F;
        uint32_t n = p < end ? *p++ % 32 : 0;
        MNetInputFrame rows[32] = {};
        for (uint32_t i = 0; i < n; ++i) {
            if (end - p < 8) {
                n = i;
                break;
            }
            MNetInputFrame& f = rows[i];
            f.buttons = uint16_t(p[0] | p[1] << 8);
            f.lx = int8_t(p[2]);
            f.ly = int8_t(p[3]);
            f.present = p[4] & 1;
            f.predicted = p[5] & 1;
            f.pad_type = p[6];
            f.rx = p[7];
            p += 8;
        }
        psx_netplay_rb_on_peer_seal_rows(seat, epoch, base, target, first, rows, n);
        if (psx_netplay_rb_phase() > 7) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto put = [](std::vector<uint8_t>& v, uint32_t w) {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(w >> (8 * i)));
    };
    // Rows that come before the follow of their episode, the follow, then the rest.
    std::vector<uint8_t> v;
    auto rows = [&](uint32_t first, uint32_t n) {
        v.push_back(1);
        for (uint32_t w : {8u, 40u, 44u, 0u, first}) put(v, w);
        v.push_back(uint8_t(n));
        for (uint32_t i = 0; i < n; ++i) v.insert(v.end(), {0xFF, 0xFF, 0, 0, 1, 0, 0, 0});
    };
    rows(0, 2);
    v.push_back(0);
    for (uint32_t w : {8u, 40u, 44u}) put(v, w);
    rows(2, 3);
    out.push_back({"stash_follow_rest", v});
}
