// Room codes: a host's IPv4 address and UDP port spelled as six words (eight
// with a port other than 7777), so a player can pass a room on without
// showing the address on stream or in chat. A salt word makes new words for
// the same room; a check word catches a mistyped or swapped word. The code
// hides the address at a glance only: it is not encryption.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/random.h>

#include "launcher_fixed_constants.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"

namespace {

// The salt of the room codes now on show. The flag tells an unset salt from a chosen salt of 0,
// which is a valid value.
uint8_t g_np_room_salt = 0;
bool g_np_room_salt_set = false;

// The position of a word in this list is the byte it stands for, so the list needs 256 entries.
// Host and guest must use the same list, or the words decode to other bytes.
const char* const* words() {
    const char* const* theme = launcher_theme_room_words();
    return theme ? theme : launcher_fixed::kRoomWords;
}

// Gives the byte that is XORed over address byte 0..3 or port byte 4..5. XOR undoes itself, so
// encoding and decoding both call this with the same salt and position. Changing any step here
// makes codes from other builds unreadable.
uint8_t mask_byte(uint8_t salt, int position) {
    using namespace launcher_fixed;
    uint32_t x = uint32_t(salt) * kRoomMixMul + kRoomOffsets[position];
    x = ~x;
    x ^= x >> kRoomShift1;
    x *= kRoomMixOdd;
    x ^= x >> kRoomShift2;
    return uint8_t(x);
}

// FNV-1a over the salt, the four address bytes and the two port bytes, folded to one byte by XOR.
// The port counts even when the code leaves it out. With 256 possible results, a wrong code can
// still match by chance.
uint8_t check_byte(const uint8_t raw[7]) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < 7; ++i) h = (h ^ raw[i]) * 16777619u;
    return uint8_t(h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24));
}

// Four decimal fields 0..255 with nothing after them.
bool parse_ipv4(const char* text, unsigned o[4]) {
    if (!text) return false;
    char extra = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &o[0], &o[1], &o[2], &o[3], &extra) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (o[i] > 255) return false;
    return true;
}

// Returns the byte value of a word, or -1. Only the typed token is raised to upper case, so the
// letters in the list must be upper case already.
int word_index(const std::string& token) {
    const char* const* list = words();
    for (int i = 0; i < 256; ++i) {
        const char* w = list[i];
        if (std::strlen(w) != token.size()) continue;
        bool same = true;
        for (size_t k = 0; k < token.size() && same; ++k) {
            char c = token[k];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            same = c == w[k];
        }
        if (same) return i;
    }
    return -1;
}

bool is_separator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '-' || c == '.' || c == '_';
}

// "host:port" or "host" (port 7777) as a plain IPv4 address.
bool plain_address(const char* text, char* host, size_t host_size, char* port, size_t port_size) {
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", text);
    long value = 7777;
    if (char* colon = std::strrchr(copy, ':')) {
        *colon = '\0';
        value = 0;
        // Stopping once the value passes 65535 keeps a long run of digits from overflowing.
        // "host:" with no digits leaves 0, which the range check below refuses.
        for (const char* p = colon + 1; *p >= '0' && *p <= '9' && value <= 65535; ++p) value = value * 10 + (*p - '0');
    }
    unsigned o[4];
    if (!parse_ipv4(copy, o) || value < 1 || value > 65535) return false;
    std::snprintf(host, host_size, "%s", copy);
    std::snprintf(port, port_size, "%ld", value);
    return true;
}

// From the system's random source; a short read keeps what it got mixed
// with the old salt (the answer must differ from it, not be secret).
uint32_t random_word() {
    uint32_t w = 0;
    if (getrandom(&w, sizeof w, 0) != ssize_t(sizeof w)) w ^= uint32_t(g_np_room_salt) * 2654435761u + 1u;
    return w;
}

}  // namespace

uint8_t np_new_room_salt() {
    uint8_t salt = uint8_t(random_word());
    // On a repeat, adds 1..255 to the old salt modulo 256, which cannot land on it again. With old
    // salt 200 and a remainder of 100, the sum 301 wraps to 45.
    if (g_np_room_salt_set && salt == g_np_room_salt) salt = uint8_t((g_np_room_salt + 1 + random_word() % 255) % 256);
    g_np_room_salt = salt;
    g_np_room_salt_set = true;
    return salt;
}

// Picks a salt on first use and then keeps it, so asking again for the same address and port gives
// the same words until np_new_room_salt is called.
uint8_t np_room_salt() { return g_np_room_salt_set ? g_np_room_salt : np_new_room_salt(); }

// Writes the whole code or leaves out as an empty string. A missing or empty port means 7777.
bool np_room_code_with_salt(uint8_t salt, const char* address, const char* port_text, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!out || !size) return false;
    long port = 7777;
    if (port_text && *port_text) {
        port = 0;
        for (const char* p = port_text; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + (*p - '0');
    }
    unsigned o[4];
    if (port < 1 || port > 65535 || !parse_ipv4(address, o)) return false;
    const uint8_t raw[7] = {salt,          uint8_t(o[0]),      uint8_t(o[1]), uint8_t(o[2]),
                            uint8_t(o[3]), uint8_t(port >> 8), uint8_t(port)};
    // The salt goes first and unmasked, because the reader needs it to work out the masks for the
    // other words.
    std::vector<uint8_t> bytes = {salt};
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(raw[1 + i] ^ mask_byte(salt, i)));
    // 7777 is 0x1E61, bytes 30 and 97. They are dropped here and put back by np_resolve_room_code,
    // so kRoomDefaultPort must equal the 7777 used there, or the check byte of a six-word code
    // fails.
    if (port != launcher_fixed::kRoomDefaultPort)
        for (int i = 0; i < 2; ++i) bytes.push_back(uint8_t(raw[5 + i] ^ mask_byte(salt, 4 + i)));
    bytes.push_back(check_byte(raw));
    std::string code;
    for (uint8_t b : bytes) code += (code.empty() ? "" : "-") + std::string(words()[b]);
    // 127 characters plus the terminator is what the 128-byte join field can hold. A shortened
    // code could not be resolved, so a long one is refused.
    if (code.size() > 127 || code.size() >= size) return false;
    std::memcpy(out, code.c_str(), code.size() + 1);
    return true;
}

bool np_room_code_for(const char* address, const char* port_text, char* out, size_t size) {
    return np_room_code_with_salt(np_room_salt(), address, port_text, out, size);
}

// Returns 1 for a room code, 2 for a plain address and 0 for neither. host and port are written
// only on 1 or 2, message only on 0.
int np_resolve_room_code(const char* text, char* host, size_t host_size, char* port, size_t port_size, char* message,
                         size_t message_size) {
    const char* src = text ? text : "";
    std::string why;
    std::vector<int> found;
    std::string token;
    // Ends the current token. Runs of separators give empty tokens, which are skipped, and after
    // the first error later words are ignored so that the message names the first bad one.
    auto take = [&]() {
        if (token.empty() || !why.empty()) {
            token.clear();
            return;
        }
        const int i = word_index(token);
        if (i < 0) why = "\"" + token.substr(0, 40) + "\" is not a room-code word. Check the spelling.";
        else if (found.size() >= 8) why = "A room code has 6 words (8 with a custom port).";
        else found.push_back(i);
        token.clear();
    };
    // The terminator also goes through take() before the loop ends, otherwise the last word would
    // be lost.
    for (const char* p = src;; ++p) {
        if (!*p || is_separator(*p)) {
            take();
            if (!*p) break;
        } else {
            token += *p;
        }
    }
    if (why.empty() && found.empty()) why = "Paste or type the room code from the host.";
    if (why.empty() && found.size() != 6 && found.size() != 8) why = "A room code has 6 words (8 with a custom port).";
    if (why.empty()) {
        const uint8_t salt = uint8_t(found[0]);
        uint8_t raw[7] = {salt, 0, 0, 0, 0, uint8_t(7777 >> 8), uint8_t(7777 & 0xFF)};
        for (int i = 0; i < 4; ++i) raw[1 + i] = uint8_t(found[size_t(1 + i)] ^ mask_byte(salt, i));
        if (found.size() == 8)
            for (int i = 0; i < 2; ++i) raw[5 + i] = uint8_t(found[size_t(5 + i)] ^ mask_byte(salt, 4 + i));
        const unsigned p = unsigned(raw[5]) << 8 | raw[6];
        if (p == 0 || check_byte(raw) != uint8_t(found.back())) {
            why = "This code does not check out: a word is mistyped or two are swapped.";
        } else {
            std::snprintf(host, host_size, "%u.%u.%u.%u", raw[1], raw[2], raw[3], raw[4]);
            std::snprintf(port, port_size, "%u", p);
            return 1;
        }
    }
    // Tried after any failure above, so an address still works although its dots split it into
    // tokens. If this fails too, the reason from the word stage is reported.
    if (plain_address(src, host, host_size, port, port_size)) return 2;
    std::snprintf(message, message_size, "%s", why.c_str());
    return 0;
}

size_t np_masked_address(const char* address, char* out, size_t size) {
    if (!out || !size) return 0;
    unsigned o[4];
    int n = 0;
    if (!address || !*address) out[0] = '\0';
    else if (parse_ipv4(address, o)) n = std::snprintf(out, size, "%u.%u.x.x", o[0], o[1]);
    else n = std::snprintf(out, size, "address");
    // snprintf returns the length it wanted, so this cuts it to what was stored: "192.168.x.x"
    // needs 11 characters, but with size 8 the result is 7.
    return n < 0 ? 0 : size_t(n) < size ? size_t(n) : size - 1;
}

// The result stays within 2..8. A callback answer of 0 or 1 is ignored in favour of player_count:
// answer 12 gives 8, while answer 1 with four players gives 4.
int np_room_max_players_for(const LauncherModel* m, bool lan) {
    if (!m) return 2;
    const MorvekLauncherCNetplayCallbacks* np = m->netplay_available ? m->netplay : nullptr;
    if (np && np->room_max_players && m->player_count > 0) {
        const int r = np->room_max_players(np->context, lan ? 1 : 0, m->player_count);
        if (r > 1) return r < 8 ? r : 8;
    }
    return m->player_count >= 2 ? (m->player_count < 8 ? m->player_count : 8) : 2;
}

int np_room_max_players(const LauncherModel* m) { return np_room_max_players_for(m, m && m->np.host_lan); }

// Stores the clamped value as well as returning it. A choice of 6 under a LAN limit of 4 becomes 4
// and stays 4 when the host goes back online.
int np_clamp_host_max_players(LauncherModel* m) {
    int v = m->host_max_players < 2 ? 2 : m->host_max_players > 8 ? 8 : m->host_max_players;
    const int g = np_room_max_players(m);
    if (v > g) v = g;
    m->host_max_players = v;
    return v;
}
