// Seating a LAN room: players are told apart by id, names are kept distinct,
// seats move and swap on request, and the room has a small chat.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "psx_lan.h"

namespace lan {

// Made on first use and then kept, because the host recognises a returning player by it; a new id
// at each JOIN would claim another seat. The text is 36 characters long, which fits the buffer and
// the 47-character cuts made elsewhere.
const std::string& Lobby::player_id() {
    if (!player_id_.empty()) return player_id_;
    unsigned char b[16] = {};
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        // No kernel randomness: the clock and process still make it unique here.
        uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(getpid()) << 32);
        for (unsigned char& c : b) {
            x = x * 6364136223846793005ull + 1;
            c = static_cast<unsigned char>(x >> 56);
        }
    }
    char id[40];
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    player_id_ = id;
    return player_id_;
}

// An empty id finds nothing. Without that test it would match the first free seat, since free
// seats have empty ids.
int Lobby::find_seat_by_id(const State& s, const std::string& id) {
    if (id.empty()) return -1;
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        if (s.seat_ids[i] == id) return i;
    }
    return -1;
}

// For update records without ids. The host's seat is passed over, so a host with the same name is
// not mistaken for the guest.
int Lobby::find_guest_seat_by_name(const State& s, const std::string& name) {
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        if (i != s.host_seat && s.seat_names[i] == name) return i;
    }
    return -1;
}

// Adds a number until no other seat has the name: with "Ann" and "Ann (2)" seated, a third Ann
// becomes "Ann (3)". The exclude seat is the one being renamed, whose own name must not count as
// taken; -1 excludes none.
std::string Lobby::unique_name(const State& s, const std::string& name, int exclude) const {
    const std::string cleaned = clean_peer_name(name);
    const std::string base = cleaned.empty() ? "Player" : cleaned;
    auto taken = [&](const std::string& c) {
        for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
            if (i != exclude && s.seat_names[i] == c) return true;
        }
        return false;
    };
    std::string c = base;
    for (int n = 2; taken(c); ++n) {
        c = base + " (" + std::to_string(n) + ")";
        c = cut_text(c, 95);
    }
    return c;
}

// Runs for every accepted JOIN pulse, so an id that is already seated gets the same seat back with
// its name refreshed. Returns -1 for an empty id, the host's own id or a full room. It changes
// only s; the caller has to write it.
int Lobby::seat_guest(State& s, const std::string& id, const std::string& name) {
    if (id.empty() || s.seat_count <= 0) return -1;
    const int held = find_seat_by_id(s, id);
    if (held >= 0) {
        if (held == s.host_seat) return -1;
        s.seat_names[held] = unique_name(s, name, held);
        return held;
    }
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        // A seat counts as free when its name is empty, whatever its id says.
        if (i == s.host_seat || !s.seat_names[i].empty()) continue;
        s.seat_ids[i] = id;
        s.seat_names[i] = unique_name(s, name, -1);
        return i;
    }
    return -1;
}

// Appends to a ring. When it is full, the oldest entry is overwritten and the head moves on to the
// next oldest. chat_seq_ counts each push and chat_seq_base_ each entry dropped, so a reader can
// tell which lines it has already shown.
void Lobby::chat_push(const std::string& id, const std::string& name, const std::string& text, bool system) {
    int slot;
    if (chat_count_ < kChatRing) {
        slot = (chat_head_ + chat_count_) % kChatRing;
        ++chat_count_;
    } else {
        slot = chat_head_;
        chat_head_ = (chat_head_ + 1) % kChatRing;
        ++chat_seq_base_;
    }
    ChatEntry& e = chat_[slot];
    e.sender_id = id.substr(0, 47);
    e.sender_name = cut_text(name, 63);
    e.text = cut_text(text, 255);
    e.system = system;
    ++chat_seq_;
}

void Lobby::chat_announce(const std::string& name, const char* text) {
    std::string line = name + " " + text;
    if (line.size() > 223) line.resize(223);
    if (line.empty()) return;
    chat_push("", "", line, true);
    // The two empty lines are the id and the name; a guest takes an empty name as the sign of a
    // system line.
    const std::string rec = "TAVR5 CHAT\n\n\n" + line + "\n";
    for (int i = 0; i < kMaxSeats; ++i) {
        if (peer_ok_[i]) sendto(peers_[i], rec);
    }
}

// Puts this player's own offers over whatever the arrays hold for the seat. A guest whose seat is
// still unknown has my_seat_ at -1 and changes nothing.
void Lobby::sync_local_offers(const State& s) {
    const int seat = hosting_ ? s.host_seat : my_seat_;
    if (seat < 0 || seat >= kMaxSeats) return;
    if (offers.bios_valid) {
        bios_[seat] =
            slot_bios_from(offers.prefer_openbios, offers.can_openbios, offers.can_scph1001, offers.retail_crc);
        // A replacement file goes only with a preference for OpenBIOS, the same condition
        // parse_update_v45 applies on the other side.
        bios_[seat].file = offers.prefer_openbios ? bios_file_name(offers.bios_file) : std::string();
        bios_[seat].file_crc = bios_[seat].file.empty() ? 0 : offers.bios_file_crc;
    }
    if (offers.card_valid) cards_[seat] = SlotCard{1, offers.has_card, offers.share};
}

// Reads the state afresh and writes it back, so a caller's own State is out of date afterwards.
// Whatever is stored per seat has to move together here; a new per-seat array left out would stay
// with the wrong player.
bool Lobby::swap_seats(int a, int b) {
    State s;
    if (!hosting_ || !read_state(s)) return false;
    if (a < 0 || b < 0 || a >= s.seat_count || b >= s.seat_count || a == b) return false;
    std::swap(s.seat_names[a], s.seat_names[b]);
    std::swap(s.seat_ids[a], s.seat_ids[b]);
    // The host's seat number follows its player: with the host in 0, a swap of 0 and 2 makes it 2.
    if (s.host_seat == a) s.host_seat = b;
    else if (s.host_seat == b) s.host_seat = a;
    std::swap(peers_[a], peers_[b]);
    std::swap(peer_ok_[a], peer_ok_[b]);
    std::swap(peer_seen_ms_[a], peer_seen_ms_[b]);
    std::swap(rtt_[a], rtt_[b]);
    std::swap(bios_[a], bios_[b]);
    std::swap(cards_[a], cards_[b]);
    s.started = false;
    const bool ok = write_state(s);
    if (ok) send_updates(s);
    return ok;
}

// The swap happens only if both players are still seated and the answer was yes. The result goes
// to the requester as a record, or straight into swap_.outgoing when the host asked: 2 for done,
// -1 for refused.
void Lobby::host_seat_answer(const std::string& responder_id, const std::string& requester_id, bool accept) {
    State s;
    if (!read_state(s)) return;
    const int responder = find_seat_by_id(s, responder_id);
    const int requester = find_seat_by_id(s, requester_id);
    const bool done = requester >= 0 && accept && responder >= 0 && swap_seats(responder, requester);
    if (requester_id != player_id()) {
        State after;
        if (!read_state(after)) return;
        // After a swap the requester sits elsewhere, so the seat is looked up again; the old
        // number would send the result to the responder.
        const int seat = find_seat_by_id(after, requester_id);
        if (seat >= 0 && seat < kMaxSeats && peer_ok_[seat])
            sendto(peers_[seat], std::string("TAVR5 SWAPRES\n") + (done ? "1" : "0") + "\n");
    } else {
        swap_.outgoing = done ? 2 : -1;
    }
}

// An empty seat is taken at once. For the host's seat the question is left in swap_ for the local
// player, and for another guest's seat it is sent there. Those two end in host_seat_answer.
void Lobby::host_seatmove(const std::string& id, int wanted) {
    State s;
    if (!read_state(s)) return;
    const int from = find_seat_by_id(s, id);
    if (id.empty() || from < 0 || wanted < 0 || wanted >= s.seat_count || wanted == from) return;
    if (s.seat_names[wanted].empty()) {
        swap_seats(from, wanted);
    } else if (wanted == s.host_seat) {
        swap_.incoming = true;
        swap_.requester_id = id.substr(0, 47);
        swap_.requester_name = cut_text(s.seat_names[from], 63);
        swap_.requester_seat = from;
    } else if (wanted < kMaxSeats && peer_ok_[wanted]) {
        sendto(peers_[wanted], "TAVR5 SWAPASK\n" + id + "\n" + s.seat_names[from] + "\n" + std::to_string(from) + "\n");
    }
}

// True means the move was made or the request was sent, not that the seat has changed. While
// swap_.outgoing is 1 an answer is pending and no second occupied seat can be asked for.
bool Lobby::move_seat(int wanted) {
    if (hosting_) {
        State s;
        if (!read_state(s) || wanted < 0 || wanted >= s.seat_count || wanted == s.host_seat) return false;
        if (s.seat_names[wanted].empty()) return swap_seats(s.host_seat, wanted);
        if (wanted >= kMaxSeats || !peer_ok_[wanted] || swap_.outgoing == 1) return false;
        swap_.outgoing = 1;
        sendto(peers_[wanted], "TAVR5 SWAPASK\n" + player_id() + "\n" + s.seat_names[s.host_seat] + "\n" +
                                   std::to_string(s.host_seat) + "\n");
        return true;
    }
    if (!remote_ || (swap_.outgoing == 1)) return false;
    // Only an occupied seat leads to a question and a SWAPRES. Moving to an empty one brings no
    // such answer, so marking it as pending would block later moves.
    if (wanted >= 0 && wanted < remote_state_.seat_count && !remote_state_.seat_names[wanted].empty())
        swap_.outgoing = 1;
    return send_to_host("TAVR5 SEATMOVE\n" + player_id() + "\n" + std::to_string(wanted) + "\n");
}

void Lobby::answer_swap(bool accept) {
    if (!swap_.incoming) return;
    // Cleared before answering, so a second call does nothing.
    swap_.incoming = false;
    if (hosting_) host_seat_answer(player_id(), swap_.requester_id, accept);
    else send_to_host("TAVR5 SWAPANS\n" + player_id() + "\n" + swap_.requester_id + "\n" + (accept ? "1" : "0") + "\n");
}

bool Lobby::kick(int seat) {
    State s;
    if (!hosting_ || !read_state(s) || seat < 0 || seat >= s.seat_count || seat == s.host_seat) return false;
    if (s.seat_names[seat].empty()) return false;
    // Copied before the seat is cleared, because the chat line at the end still needs it.
    const std::string name = s.seat_names[seat];
    // Must go out while the peer is still known. Once peer_ok_ is cleared, the updates and the
    // chat line reach only the others.
    if (peer_ok_[seat]) sendto(peers_[seat], "TAVR1 KICK\n");
    s.seat_names[seat].clear();
    s.seat_ids[seat].clear();
    bios_[seat] = SlotBios{};
    cards_[seat] = SlotCard{};
    peer_ok_[seat] = false;
    rtt_[seat] = RttProbe{};
    s.started = false;
    if (!write_state(s)) return false;
    send_updates(s);
    chat_announce(name, "was kicked.");
    return true;
}

}  // namespace lan
