// The BIOS settlement and the texts of netplay starts, ends and LAN joins.
#include <cstdio>
#include <cstring>
#include <string>

#include "psx_netplay_texts.h"

namespace {

// Null until a namer is set; netplay_bios_describe_crc then falls back to the hex form.
NetplayBiosNamer s_namer = nullptr;

// Null counts as empty. Line ends are cut only at the back, blanks and tabs at both ends.
std::string trim(const char* s) {
    std::string t = s ? s : "";
    size_t a = 0;
    while (a < t.size() && (t[a] == ' ' || t[a] == '\t')) ++a;
    size_t b = t.size();
    while (b > a && (t[b - 1] == '\t' || t[b - 1] == '\n' || t[b - 1] == '\r' || t[b - 1] == ' ')) --b;
    return t.substr(a, b - a);
}

// Line `n` (1-based) of `tail`; `keep_high` keeps bytes of 128 and above.
void join_line(const char* tail, int n, bool keep_high, char* buf, size_t len) {
    if (!buf || !len) return;
    buf[0] = 0;
    if (!tail) return;
    const char* p = tail;
    for (int line = 1; line < n; ++line) {
        p = std::strchr(p, '\n');
        // A tail with fewer than n lines leaves the empty string set above.
        if (!p) return;
        ++p;
    }
    size_t o = 0;
    // Stops at either line end, so a CR LF tail leaves no stray CR; o + 1 < len keeps one byte for
    // the terminator.
    for (; *p && *p != '\n' && *p != '\r' && o + 1 < len; ++p) {
        // Unsigned first: where char is signed, a byte of 128 and above would compare as negative.
        const uint8_t c = uint8_t(*p);
        buf[o++] = (c >= 0x20 && c <= 0x7E) || (keep_high && c >= 0x80) ? char(c) : '?';
    }
    buf[o] = 0;
}

bool printable(const char* s) {
    for (; *s; ++s)
        if (uint8_t(*s) < 0x20 || uint8_t(*s) > 0x7E) return false;
    return true;
}

}  // namespace

// Picks one BIOS for all seats: choice 0 is OpenBIOS, 1 the retail dump whose CRC is returned, 2 a
// refusal. The retail dump needs every seat to hold the same one. With no seats the result is
// choice 0.
NetplayBiosSettlement netplay_bios_settle(NetplayBiosSettlement* out, const NetplayBiosSeat* seats, size_t count) {
    NetplayBiosSettlement r{0, 0, -1, -1};
    if (seats && count) {
        bool all_openbios = true, any_prefers = false, host_retail = false, agree = true;
        int ref = -1;
        for (size_t i = 0; i < count; ++i) {
            const NetplayBiosSeat& s = seats[i];
            if (!s.valid) {
                // Only the first obstacle is recorded, since agree drops with it. A lone seat_a,
                // with seat_b at -1, means that seat itself is the obstacle, not a pair that
                // differs.
                if (agree) r.seat_a = int32_t(i), agree = false;
                continue;
            }
            all_openbios &= s.can_openbios != 0;
            any_prefers |= s.prefer_openbios != 0;
            // A host that has the retail dump and does not prefer OpenBIOS outweighs the other
            // seats' preference for it.
            if (s.is_host && !s.prefer_openbios && s.can_scph1001) host_retail = true;
            // A CRC of 0 counts as having no dump, even if the seat says it can run one.
            if (!s.can_scph1001 || !s.retail_crc) {
                if (agree) r.seat_a = int32_t(i), r.seat_b = -1, agree = false;
                continue;
            }
            // The first seat with a usable dump is the reference for the later ones. With dumps A,
            // A, B the third seat differs, giving seat_a = 0 and seat_b = 2.
            if (ref < 0) ref = int(i);
            else if (seats[ref].retail_crc != s.retail_crc && agree)
                r.seat_a = ref, r.seat_b = int32_t(i), agree = false;
        }
        // If agree still holds, every seat got as far as the comparison, so ref is 0 here and a
        // valid index.
        if (agree) {
            if (any_prefers && all_openbios && !host_retail) r = {0, 0, -1, -1};
            else r = {1, seats[ref].retail_crc, -1, -1};
        } else if (all_openbios) {
            // OpenBIOS serves everyone, so the recorded seats are cleared: the differing dumps no
            // longer matter.
            r = {0, 0, -1, -1};
        } else {
            // seat_a and seat_b stay as recorded; netplay_bios_describe_refusal chooses its text
            // by them.
            r.choice = 2;
            r.retail_crc = 0;
        }
    }
    if (out) *out = r;
    return r;
}

const char* netplay_bios_token(uint32_t choice) { return choice == 0 ? "openbios" : choice == 1 ? "scph1001" : ""; }

// A CRC of 0 becomes empty text. Any other takes eight digits, so a buffer under 9 bytes cuts it
// short.
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || !size) return;
    if (!crc) buf[0] = 0;
    else std::snprintf(buf, size, "%08x", crc);
}

// Takes exactly eight hex digits with blanks around them. Every failure returns 0, the same value
// that stands for no CRC.
uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i, ++text) {
        const char c = *text;
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        // The terminator is no digit either, so a short text such as "1234" ends here on the fifth
        // pass and is not read past its end.
        if (d < 0) return 0;
        v = v << 4 | uint32_t(d);
    }
    // Only blanks and line ends may follow; a ninth digit refuses the whole text.
    for (; *text; ++text)
        if (*text != '\t' && *text != '\n' && *text != '\r' && *text != ' ') return 0;
    return v;
}

void netplay_bios_set_namer(NetplayBiosNamer namer) { s_namer = namer; }

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || !size) return;
    const char* name = s_namer ? s_namer(crc) : nullptr;
    // The name goes through "%s", so a percent sign in it is not taken as a format.
    if (name) std::snprintf(buf, size, "%s", name);
    else std::snprintf(buf, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettlement* s, const NetplayBiosSeat* seats, size_t count,
                                   char* buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    if (!s || s->choice != 2) return;
    // The signs are checked before the casts, as -1 would turn into a huge size_t. A single
    // recorded seat falls through to the general text below.
    if (seats && s->seat_a >= 0 && s->seat_b >= 0 && size_t(s->seat_a) < count && size_t(s->seat_b) < count) {
        char a[32], b[32];
        netplay_bios_describe_crc(seats[s->seat_a].retail_crc, a, sizeof a);
        netplay_bios_describe_crc(seats[s->seat_b].retail_crc, b, sizeof b);
        std::snprintf(buf, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      a, b);
        return;
    }
    std::snprintf(buf, size,
                  "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

const char* netplay_exit_reason_text(const char* code) {
    static const struct {
        const char* code;
        const char* text;
    } kTexts[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    // Null and unknown codes both give a null pointer, so the caller must check before printing.
    if (!code) return nullptr;
    for (const auto& t : kTexts)
        if (!std::strcmp(code, t.code)) return t.text;
    return nullptr;
}

void netplay_start_failure_text(int code, bool has_netplay, const char* bind_text, const char* peer_text, int stage,
                                int err, const char* err_text, char* buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    const char* bind = bind_text ? bind_text : "";
    const char* peer = peer_text ? peer_text : "";
    std::string host, port;
    if (const char* colon = std::strrchr(bind, ':')) {
        const size_t n = size_t(colon - bind);
        if (n < 64) {
            host.assign(bind, n);
            port = colon + 1;
            if (host.empty()) host = "0.0.0.0";
        }
    }
    // Room for the longest case: 14 characters of lead, 11 for the number, 2 for the separator, 80
    // of text, the bracket and the terminator make 109.
    char sys[112];
    if (err_text && *err_text && std::strlen(err_text) <= 80 && printable(err_text))
        std::snprintf(sys, sizeof sys, "(system error %d: %s)", err, err_text);
    else std::snprintf(sys, sizeof sys, "(system error %d)", err);
    const char* h = host.c_str();
    const char* p = port.c_str();
    // The order matters from here on: the particular error numbers come before the general branch
    // of their stage, and each stage before the bare -3.
    if (!has_netplay) {
        std::snprintf(buf, size, "This build has no netplay: it was built without the netplay library.");
    } else if (code == -3 && stage == 1 && (err == 13 || err == 10013)) {
        std::snprintf(buf, size,
                      "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                      "allow this port. Choose another port and start again.",
                      p, h, err);
    } else if (code == -3 && stage == 1 && (err == 48 || err == 98 || err == 10048)) {
        // Address in use has its own number on each platform: 48 on macOS, 98 on Linux, 10048 on
        // Windows.
        std::snprintf(buf, size,
                      "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                      "operating system holds that port. Choose another port and start again.",
                      p, h, err);
    } else if (code == -3 && stage == 1 && (err == 49 || err == 99 || err == 10049)) {
        std::snprintf(buf, size,
                      "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                      "computer's addresses. Check the listen address and start again.",
                      h, err);
    } else if (code == -3 && stage == 1) {
        std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", p, h, sys);
    } else if (code == -3 && stage == 3) {
        std::snprintf(buf, size, "Netplay could not open a network socket %s.", sys);
    } else if (code == -3 && stage == 2) {
        // Shows the text as it was given, since this failure means it could not be read as host
        // and port.
        std::snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
    } else if (code == -3 && stage == 4) {
        std::snprintf(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer);
    } else if (code == -3) {
        std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind);
    } else if (code == -4) {
        std::snprintf(buf, size, "Netplay could not start the online connection.");
    } else {
        std::snprintf(buf, size, "Netplay could not start (code %d).", code);
    }
}

bool netplay_boot_mode_settle(const NetplayBootModes* host, NetplayBootModes* local) {
    if (!host || !local) return false;
    // Flags are brought to 0 or 1 first, so a 2 on one side and a 1 on the other do not count as
    // different.
    const NetplayBootModes h{host->hle_wanted ? 1u : 0u, host->skip_wanted ? 1u : 0u, host->available ? 1u : 0u};
    const bool differs = (h.hle_wanted != (local->hle_wanted ? 1u : 0u)) ||
                         (h.skip_wanted != (local->skip_wanted ? 1u : 0u)) ||
                         (h.available != (local->available ? 1u : 0u));
    *local = h;
    // The comparison ran before local was overwritten; true tells the caller its modes have
    // changed to the host's.
    return differs;
}

bool netplay_boot_mismatch_final(uint64_t since_ms, uint64_t now_ms, uint64_t grace_ms) {
    // A since_ms of 0 means no mismatch is being timed. With since 1000 and grace 3000 this turns
    // true at 4000. now_ms must not lie before since_ms, or the unsigned difference wraps.
    return since_ms != 0 && now_ms - since_ms >= grace_ms;
}

void netplay_lan_join_version(const char* tail, char* buf, size_t len) { join_line(tail, 7, false, buf, len); }
// High bytes are kept here, unlike in the version line, so a UTF-8 title comes through.
void netplay_lan_join_game(const char* tail, char* buf, size_t len) { join_line(tail, 8, true, buf, len); }

bool netplay_lan_version_ok(const char* theirs, const char* ours) {
    std::string a = trim(theirs), b = trim(ours);
    // An empty version counts as "dev" on either side, so a missing one matches "dev" or another
    // missing one.
    if (a.empty()) a = "dev";
    if (b.empty()) b = "dev";
    return a == b;
}

bool netplay_lan_game_ok(const char* a, const char* b) {
    const std::string x = trim(a), y = trim(b);
    // Two empty games do not match, unlike two empty versions: an unknown game must not pass as
    // the same.
    return !x.empty() && x == y;
}
