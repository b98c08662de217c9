// The LAN records: a "TAVR<n> VERB" head, then fields each ended by a line
// feed. A host sends several update revisions side by side so older guests
// keep working; receivers take every revision they know.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lan_lines.h"
#include "psx_lan.h"
#include "psx_netplay_texts.h"

namespace lan {

namespace {
// Opens the optional block after the last seat of a revision 5 update. format_updates writes this
// word and parse_update_v45 compares against it, so a receiver that expects another word skips the
// block without rejecting the update.
constexpr const char* kBiosFilesMark = "bios_files";
}  // namespace

// Keeps the retail CRC only for a seat that can run scph1001: flags (false, false, false) with a
// CRC of 0x1234 give can_openbios 1 and retail_crc 0. The file and file_crc fields stay at their
// defaults, so a caller that knows a file sets them afterwards.
SlotBios slot_bios_from(bool prefer_openbios, bool can_openbios, bool can_scph1001, uint32_t crc) {
    SlotBios b;
    b.valid = 1;
    b.prefer_openbios = prefer_openbios ? 1 : 0;
    b.can_scph1001 = can_scph1001 ? 1 : 0;
    b.retail_crc = can_scph1001 ? crc : 0;
    // A seat that can run neither is taken to run OpenBIOS.
    b.can_openbios = (can_openbios || !can_scph1001) ? 1 : 0;
    return b;
}

// Takes what follows the last slash or backslash, so "C:\bios\a.bin" becomes "a.bin" and a path
// that ends in a separator gives an empty name. Dropping control bytes also keeps a line feed out
// of the name, which would otherwise split one record field into two.
std::string bios_file_name(const std::string& text) {
    const size_t slash = text.find_last_of("/\\");
    std::string name;
    for (const char ch : slash == std::string::npos ? text : text.substr(slash + 1))
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) name += ch;
    return cut_text(name, 63);
}

// Writes the fields in the order parse_beacon reads them. The password itself stays out; only a 0
// or 1 tells whether there is one. Delay and prediction are clamped on the way out, so a delay of
// 1 is sent as 2 and 30 as 20.
int format_beacon(char* buf, size_t size, const State& s, int delay, int prediction, int rollback) {
    const int n = std::snprintf(
        buf, size, "TAVR1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
        s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str(), s.game_name.empty() ? "PSX" : s.game_name.c_str(),
        s.endpoint.c_str(), occupied_seats(s), std::max(2, s.seat_count), s.password.empty() ? 0 : 1,
        s.session_id ? s.session_id : 1u, std::clamp(delay, 2, 20), std::clamp(prediction, 2, 16), rollback ? 1 : 0);
    // snprintf returns the length it wanted, so n equal to size already means the last byte was
    // lost. A cut beacon is reported as -1 and beacon_to then sends nothing.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

// Adds the offers behind a JOIN head already in buf. The length is both input and output: it says
// where to write and ends as the new end of the text, and a negative one from a failed snprintf is
// left alone.
void append_join_tail(char* buf, size_t size, int& length, const LocalOffers& o, const std::string& version,
                      const std::string& game) {
    if (length < 0) return;
    char crc[16] = "";
    if (o.bios_valid && o.can_scph1001) netplay_bios_format_crc(o.retail_crc, crc, sizeof crc);
    // The first six pieces are in the order parse_join_tail reads them, followed by version and
    // game. Without a valid BIOS offer they describe a seat that runs OpenBIOS only: "openbios",
    // "1", "0" and an empty CRC line.
    const std::string pieces[8] = {
        o.bios_valid ? (o.prefer_openbios ? "openbios" : "scph1001") : "openbios",
        o.bios_valid ? (o.can_openbios ? "1" : "0") : "1",
        o.bios_valid ? (o.can_scph1001 ? "1" : "0") : "0",
        o.has_card ? "1" : "0",
        o.share ? "1" : "0",
        crc,
        version,
        game,
    };
    for (const std::string& p : pieces) {
        // Stops while at least two bytes are left, so the subtraction below cannot wrap and
        // snprintf has room for a character and its terminator.
        if (static_cast<size_t>(length) >= size - 1 || length >= 640) break;
        const int n = std::snprintf(buf + length, size - static_cast<size_t>(length), "%s\n", p.c_str());
        if (n < 0) break;
        // Counts only what really landed in the buffer. With length 630, size 640 and a 20-byte
        // piece, snprintf writes 9 bytes but returns 20; the minimum makes the length 639 and not
        // 650.
        length = std::min(length + n, static_cast<int>(size) - 1);
    }
}

// Both results are reset first, so a guest whose JOIN has no tail loses the offers it made before.
// The card and the BIOS offer are judged apart: an unknown BIOS word does not discard a good card
// offer.
void parse_join_tail(const char* tail, SlotBios& bios, SlotCard& card) {
    card = SlotCard{};
    bios = SlotBios{};
    if (!tail) return;
    Lines all(tail);
    std::string f[6];
    bool lf[6] = {};
    int got = 0;
    // After the loop got is the number of lines read, and lf tells which of them ended in a line
    // feed.
    for (; got < 6; ++got) {
        if (!all.any(f[got], lf[got])) break;
    }
    // Card offer: lines 4 and 5 are decimals, the fifth may end the record.
    if (got >= 5 && lf[3] && !f[3].empty() && !f[4].empty() && is_decimal(f[3]) && is_decimal(f[4])) {
        card.valid = 1;
        card.has_card = std::atoi(f[3].c_str()) != 0;
        card.share = std::atoi(f[4].c_str()) != 0;
    }
    uint32_t crc = 0;
    // The CRC line counts only when the line before it was complete; otherwise the CRC stays 0.
    // slot_bios_from drops it again if the seat cannot run scph1001.
    if (got >= 6 && lf[4]) crc = netplay_bios_parse_crc(f[5].substr(0, 15).c_str());
    // The first two lines must be complete, while the third may end the record. A first word other
    // than the two known ones leaves the BIOS offer invalid.
    if (got >= 3 && !f[0].empty() && !f[1].empty() && !f[2].empty() && lf[0] && lf[1]) {
        if (f[0] == "openbios" || f[0] == "scph1001")
            bios = slot_bios_from(f[0] == "openbios", std::atoi(f[1].c_str()) != 0, std::atoi(f[2].c_str()) != 0, crc);
    }
}

namespace {

// Reads the four lines that revisions 2 to 5 share. It changes s only once all four are there, but
// a seat that fails later in the caller leaves s half filled, so callers should parse into a copy
// as guest_dispatch does.
bool update_header(Lines& in, State& s) {
    std::string f[4];
    for (std::string& x : f) {
        if (!in.need(x)) return false;
    }
    // The parsers loop up to this count over arrays of kMaxSeats entries, so the clamp is what
    // bounds their indexes. A count of 0 becomes 2.
    s.seat_count = std::clamp(std::atoi(f[0].c_str()), 2, kMaxSeats);
    const int h = std::atoi(f[1].c_str());
    // The host seat is used as an index later, so a number outside the room falls back to seat 0.
    s.host_seat = h >= 0 && h < s.seat_count ? h : 0;
    s.started = std::atoi(f[2].c_str()) != 0;
    const unsigned long sid = std::strtoul(f[3].c_str(), nullptr, 10);
    s.session_id = sid ? static_cast<uint32_t>(sid) : 1;
    // Clears past the new seat count too, so names from a larger earlier room do not linger in the
    // upper seats.
    for (int i = 0; i < kMaxSeats; ++i) {
        s.seat_names[i].clear();
        s.seat_ids[i].clear();
    }
    return true;
}

}  // namespace

// Reads an id and a name for each seat. Returns 0, or -1 with s partly overwritten.
int parse_update_v3(const char* body, State& s) {
    Lines in(body);
    if (!update_header(in, s)) return -1;
    for (int i = 0; i < s.seat_count; ++i) {
        if (!in.need(s.seat_ids[i])) return -1;
        const bool last = i == s.seat_count - 1;
        if (!(last ? in.last(s.seat_names[i]) : in.need(s.seat_names[i]))) return -1;
    }
    sync_legacy_names(s);
    return 0;
}

// Revision 2 has names but no ids. The ids stay empty after update_header, which is why the guest
// has to find its seat by name after this record.
int parse_update_v2(const char* body, State& s) {
    Lines in(body);
    if (!update_header(in, s)) return -1;
    for (int i = 0; i < s.seat_count; ++i) {
        const bool last = i == s.seat_count - 1;
        if (!(last ? in.last(s.seat_names[i]) : in.need(s.seat_names[i]))) return -1;
    }
    sync_legacy_names(s);
    return 0;
}

// The bios and cards arrays need kMaxSeats entries; card_allow may be null. Revision 4 has no card
// fields and leaves cards and card_allow as the caller filled them, so the caller must give them a
// value first.
int parse_update_v45(const char* body, int revision, State& s, SlotBios* bios, SlotCard* cards, int* card_allow) {
    Lines in(body);
    if (!update_header(in, s)) return -1;
    if (revision == 5) {
        std::string f;
        if (!in.need(f)) return -1;
        if (card_allow) *card_allow = std::atoi(f.c_str()) != 0;
    }
    for (int i = 0; i < kMaxSeats; ++i) {
        bios[i] = SlotBios{};
        if (revision == 5) cards[i] = SlotCard{};
    }
    // Four BIOS numbers come first: valid, prefers OpenBIOS, can run OpenBIOS, can run scph1001.
    // Revision 5 adds three for the card: valid, has a card, shares it.
    const int numbers = revision == 5 ? 7 : 4;
    for (int i = 0; i < s.seat_count; ++i) {
        if (!in.need(s.seat_ids[i]) || !in.need(s.seat_names[i])) return -1;
        int v[7] = {};
        for (int k = 0; k < numbers; ++k) {
            std::string f;
            if (!in.need(f)) return -1;
            v[k] = std::atoi(f.c_str());
        }
        // An update does not carry the retail CRC, so 0 is passed for it.
        if (v[0]) bios[i] = slot_bios_from(v[1] != 0, v[2] != 0, v[3] != 0, 0);
        if (revision == 5 && v[4]) cards[i] = SlotCard{1, v[5] != 0, v[6] != 0};
    }
    // Revision 5 may end with the files the seats boot in place of OpenBIOS;
    // a guest that knows no such block stops reading before it.
    std::string mark;
    if (revision == 5 && in.need(mark) && mark == kBiosFilesMark) {
        for (int i = 0; i < s.seat_count; ++i) {
            std::string file, crc;
            // Both lines are read before the seat is judged, so a skipped seat does not shift the
            // pairs behind it. A block that breaks off ends here, and the update still counts as
            // good.
            if (!in.need(file) || !in.need(crc)) break;
            if (!bios[i].valid || !bios[i].prefer_openbios) continue;
            // The name comes from the network, so it is reduced to a bare file name again and a
            // directory part is not taken over.
            bios[i].file = bios_file_name(file);
            bios[i].file_crc = bios[i].file.empty() ? 0 : netplay_bios_parse_crc(crc.substr(0, 15).c_str());
            // Name and CRC are kept only as a pair; a CRC that parses to 0 removes the name as
            // well.
            if (!bios[i].file_crc) bios[i].file.clear();
        }
    }
    sync_legacy_names(s);
    return 0;
}

// Revision 1 describes exactly two seats: host name, guest name, host seat, started. It has no ids
// and no session, so s keeps the session id it came with.
int parse_update_v1(const char* body, State& s) {
    Lines in(body);
    std::string host, guest, second, started;
    if (!in.need(host) || !in.need(guest) || !in.need(second)) return -1;
    in.last(started);
    s.seat_count = 2;
    for (int i = 0; i < kMaxSeats; ++i) {
        s.seat_names[i].clear();
        s.seat_ids[i].clear();
    }
    s.host_seat = std::atoi(second.c_str()) == 1 ? 1 : 0;
    s.seat_names[s.host_seat] = host;
    // The guest gets the other of the two seats: host seat 1 puts the guest in 0.
    s.seat_names[1 - s.host_seat] = guest;
    s.started = std::atoi(started.c_str()) != 0;
    sync_legacy_names(s);
    return 0;
}

// Builds one revision, 3, 4 or 5. An empty result means it could not be built, and sendto skips
// empty texts, so the other revisions still go out.
std::string format_updates(const State& s, const SlotBios* bios, const SlotCard* cards, int card_allow, int revision) {
    const size_t limit = revision == 3 ? 1407 : revision == 4 ? 1886 : 2126;
    char buf[2944];
    int n = 0;
    if (revision == 5)
        n = std::snprintf(buf, sizeof buf, "TAVR5 UPDATE\n%d\n%d\n%d\n%u\n%d\n", s.seat_count, s.host_seat,
                          s.started ? 1 : 0, s.session_id ? s.session_id : 1u, card_allow ? 1 : 0);
    else
        n = std::snprintf(buf, sizeof buf, "TAVR%d UPDATE\n%d\n%d\n%d\n%u\n", revision, s.seat_count, s.host_seat,
                          s.started ? 1 : 0, s.session_id ? s.session_id : 1u);
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        // The limit is tested before a seat is added, not after, so the text may end somewhat
        // above it; the larger buffer leaves room for that.
        if (n <= 0 || static_cast<size_t>(n) > limit) break;
        const char* id = s.seat_ids[i].c_str();
        const char* name = s.seat_names[i].c_str();
        const SlotBios& b = bios[i];
        const SlotCard& c = cards[i];
        const size_t room = sizeof buf - static_cast<size_t>(n);
        int w;
        if (revision == 3) w = std::snprintf(buf + n, room, "%s\n%s\n", id, name);
        else if (revision == 4)
            w = std::snprintf(buf + n, room, "%s\n%s\n%d\n%d\n%d\n%d\n", id, name, b.valid, b.prefer_openbios,
                              b.can_openbios, b.can_scph1001);
        else
            w = std::snprintf(buf + n, room, "%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n", id, name, b.valid,
                              b.prefer_openbios, b.can_openbios, b.can_scph1001, c.valid, c.has_card, c.share);
        // A seat that does not fit discards the whole update, since a seat cut in the middle would
        // be misread by the guest.
        if (w < 0 || static_cast<size_t>(w) >= room) return {};
        n += w;
    }
    if (n <= 0) return {};
    std::string out(buf, static_cast<size_t>(n));
    // The files seats boot in place of OpenBIOS, after every seat: only when
    // one has such a file, one name line and one CRC line a seat.
    bool any_file = false;
    const int seats = std::min(s.seat_count, kMaxSeats);
    for (int i = 0; i < seats; ++i) any_file = any_file || (bios[i].valid && !bios[i].file.empty());
    if (revision == 5 && any_file) {
        out += std::string(kBiosFilesMark) + "\n";
        for (int i = 0; i < seats; ++i) {
            // A seat without a usable file still gets two empty lines, because the reader matches
            // pairs to seats by position. If only seat 1 of two has a.bin, the mark is followed by
            // two empty lines, then a.bin and its CRC.
            const bool has = bios[i].valid && !bios[i].file.empty() && bios[i].file_crc;
            char crc[16] = "";
            if (has) netplay_bios_format_crc(bios[i].file_crc, crc, sizeof crc);
            out += (has ? bios_file_name(bios[i].file) : std::string()) + "\n" + crc + "\n";
        }
    }
    return out;
}

// The two forms differ only at the end: a negotiated record closes with the capability text as it
// stands, the plain one with a CRC line that is empty when the CRC is 0.
std::string format_start(bool negotiated, const StartFields& f) {
    char crc[16] = "";
    if (f.bios_crc) netplay_bios_format_crc(f.bios_crc, crc, sizeof crc);
    char buf[8448];
    const int n = negotiated
                      ? std::snprintf(buf, sizeof buf, "TAVR6 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s", f.session_id,
                                      std::clamp(f.delay, 2, 20), std::clamp(f.prediction, 2, 16), f.rollback ? 1 : 0,
                                      f.bios_token.c_str(), f.card_active ? 1 : 0, f.caps_text.c_str())
                      : std::snprintf(buf, sizeof buf, "TAVR1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", f.session_id,
                                      std::clamp(f.delay, 2, 20), std::clamp(f.prediction, 2, 16), f.rollback ? 1 : 0,
                                      f.bios_token.c_str(), f.card_active ? 1 : 0, crc);
    if (n < 0) return {};
    // A long capability text is cut at the buffer's end. snprintf reports the uncut length, so
    // without the minimum the string would be built from bytes past buf.
    return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// f is both input and output: a session, timing or BIOS word the record lacks leaves the caller's
// value in place, while the card flag and the capability text are reset.
void parse_start(const char* body, bool negotiated, StartFields& f) {
    Lines in(body);
    std::string v[6];
    bool lf[6] = {};
    int got = 0;
    for (; got < 6; ++got) {
        if (!in.any(v[got], lf[got])) break;
    }
    if (got > 0 && !v[0].empty()) {
        const unsigned long sid = std::strtoul(v[0].c_str(), nullptr, 10);
        if (sid) f.session_id = static_cast<uint32_t>(sid);
    }
    // The three timing values are taken together, and only when the lines up to the rollback flag
    // were read.
    if (got > 3 && !v[1].empty()) {
        f.has_timing = true;
        f.delay = std::clamp(std::atoi(v[1].c_str()), 2, 20);
        f.prediction = std::clamp(std::atoi(v[2].c_str()), 2, 16);
        f.rollback = std::atoi(v[3].c_str()) != 0;
    }
    f.card_active = got > 5 && !v[5].empty() ? std::atoi(v[5].c_str()) != 0 : 0;
    f.caps_text.clear();
    std::string rest = in.rest();
    // With a BIOS word present, the plain form takes its CRC from the first line of the rest; the
    // negotiated form has capability text there and gets 0. A record of two or more lines without
    // that word falls back to OpenBIOS.
    if (got > 4 && !v[4].empty()) {
        f.bios_token = v[4];
        f.bios_crc = negotiated ? 0 : netplay_bios_parse_crc(rest.substr(0, rest.find('\n')).c_str());
    } else if (got > 1) {
        f.bios_token = "openbios";
        f.bios_crc = 0;
    }
    if (negotiated) f.caps_text = rest;
}

// The first six lines must be complete and the session line must exist. The last three are
// optional: a beacon of seven lines gets delay 6, prediction 10 and rollback on. The caller still
// fills in the latency and the time last seen.
bool parse_beacon(const char* body, Room& r) {
    Lines in(body);
    std::string f[10];
    for (int i = 0; i < 6; ++i) {
        if (!in.need(f[i])) return false;
    }
    bool lf = false;
    int got = 6;
    for (; got < 10; ++got) {
        if (!in.any(f[got], lf)) break;
    }
    if (got < 7) return false;
    r.name = cut_text(f[0], 63);
    r.game = cut_text(f[1], 63);
    r.key = f[2];  // the caller puts the sender's address in front of the port
    r.players = std::atoi(f[3].c_str());
    r.seats = std::clamp(std::atoi(f[4].c_str()), 2, kMaxSeats);
    r.has_password = std::atoi(f[5].c_str()) != 0;
    const unsigned long sid = std::strtoul(f[6].c_str(), nullptr, 10);
    r.session_id = sid ? static_cast<uint32_t>(sid) : 1;
    r.input_delay = got > 7 ? std::clamp(std::atoi(f[7].c_str()), 2, 20) : 6;
    r.input_prediction = got > 8 ? std::clamp(std::atoi(f[8].c_str()), 2, 16) : 10;
    r.rollback = got > 9 ? std::atoi(f[9].c_str()) != 0 : 1;
    return true;
}

}  // namespace lan
