// The LAN lobby's readers of what the network and the shared state file
// bring: every record body and the room file, with the bounds they promise
// (seats 2..8, timing clamped, names cut) whatever the bytes.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_lan.h"

namespace {

// Passes the same bytes to the LAN parsers in turn, namely state file, updates, join tail, beacon
// and start, and traps when a result breaks its bounds. Each parser fills its own fresh objects,
// so values left by one cannot satisfy the checks of another. The state file is parsed from the
// whole input, while the record bodies stop at the first zero byte.
void check(const lan::State& s) {
    if (s.seat_count < 2 || s.seat_count > lan::kMaxSeats) __builtin_trap();
    // Seats count from zero, so with two seats the host must be 0 or 1.
    if (s.host_seat < 0 || s.host_seat >= s.seat_count || s.session_id == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 9000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* body = text.c_str();  // a datagram ends at its first terminator, as the socket reads it
    lan::State s;
    lan::parse_state_file(text, s);
    // Checked whatever the parser returned: even a garbage file must leave a usable state.
    check(s);
    for (int rev = 1; rev <= 5; ++rev) {
        lan::State u;
        lan::SlotBios bios[lan::kMaxSeats];
        lan::SlotCard cards[lan::kMaxSeats];
        int allow = 0;
        // Revisions 4 and 5 share one parser, which is told the revision and also fills the
        // per-seat BIOS and card records.
        const int r = rev == 1   ? lan::parse_update_v1(body, u)
                      : rev == 2 ? lan::parse_update_v2(body, u)
                      : rev == 3 ? lan::parse_update_v3(body, u)
                                 : lan::parse_update_v45(body, rev, u, bios, cards, &allow);
        // Zero means the body was accepted; after a refusal, u is not held to the bounds.
        if (r == 0) check(u);
    }
    lan::SlotBios b;
    lan::SlotCard c;
    lan::parse_join_tail(body, b, c);
    // A BIOS record marked valid must offer at least one of the two choices.
    if (b.valid && !b.can_scph1001 && !b.can_openbios) __builtin_trap();
    lan::Room room;
    if (lan::parse_beacon(body, room)) {
        if (room.seats < 2 || room.seats > 8 || room.input_delay < 2 || room.input_delay > 20 ||
            room.input_prediction < 2 || room.input_prediction > 16 || room.name.size() > 63 || room.session_id == 0)
            __builtin_trap();
    }
    // The same body is parsed both with and without negotiation.
    for (bool negotiated : {false, true}) {
        lan::StartFields f;
        lan::parse_start(body, negotiated, f);
        // Timing is optional, so its limits apply only when the parser reports it present.
        if (f.has_timing && (f.delay < 2 || f.delay > 20 || f.prediction < 2 || f.prediction > 16)) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto add = [&](const char* name, const std::string& s) {
        out.push_back({name, std::vector<uint8_t>(s.begin(), s.end())});
    };
    add("state", "R\nG\n0.0.0.0:7777\nA\nB\n0\n1\n\n5\n3\nA\nB\n\nia\nib\n\ncaps\n");
    add("legacy", "R\nG\n1.2.3.4:7777\nA\nB\n0\n1\n\n5\n");
    add("update", "12\n9\n0\n0\na\nA\nb\nB\n");
    add("update5", "2\n0\n1\n7\n1\na\nA\n1\n0\n1\n1\n1\n1\n0\nb\nB\n0\n1\n1\n0\n0\n0\n0\n");
    add("beacon", "Den\nKestravo\n0.0.0.0:7777\n2\n4\n0\n42\n20\n2\n1\n");
    add("tail", "scph1001\n0\n1\n1\n0\n1234abcd\n1.2\nKestravo\n");
    add("start", "9\n20\n4\n1\nscph1001\n0\n{\"m\":1}");
}
