// The LAN room record and its state file. Other launcher processes of the
// installation re-read the file every frame, so it is written under a
// temporary name and renamed: a reader never meets half a room.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_lan.h"
#include "psx_netplay_texts.h"
#include "psx_utf8.h"

namespace lan {

// Reconciles the old host and guest fields with the seat table, and runs on both the write and the
// read path. An occupied host seat overrides host_name; host_name fills that seat only when it is
// empty. With host_seat 1 and seats "A", "B", "C", host_name becomes "B" and guest_name "A".
void sync_legacy_names(State& s) {
    // The count is clamped before host_seat is tested against it, so the indexing below stays
    // inside the seat arrays.
    s.seat_count = std::clamp(s.seat_count, 2, kMaxSeats);
    if (s.host_seat < 0 || s.host_seat >= s.seat_count) s.host_seat = 0;
    std::string& host = s.seat_names[s.host_seat];
    if (!host.empty()) s.host_name = host;
    else if (!s.host_name.empty()) host = s.host_name;
    // guest_name is derived afresh: the lowest occupied seat other than the host's, or empty when
    // the host is alone.
    s.guest_name.clear();
    for (int i = 0; i < s.seat_count; ++i) {
        if (i != s.host_seat && !s.seat_names[i].empty()) {
            s.guest_name = s.seat_names[i];
            break;
        }
    }
}

int occupied_seats(const State& s) {
    int n = 0;
    // The count may not have been clamped yet, so the bound is repeated here; a negative count
    // gives 0.
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) n += !s.seat_names[i].empty();
    return n;
}

std::string cut_text(const std::string& text, size_t max) {
    return text.substr(0, psx_utf8_cut_length(text.data(), text.size(), max));
}

std::string clean_field(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and UTF-8 text would be blanked as control characters.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return out;
}

// Control bytes are dropped here, where clean_field turns them into spaces: "A\tB" gives "AB", not
// "A B". Cutting comes last, so dropped bytes don't use up the limit.
std::string clean_peer_name(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) out += c;
    }
    return cut_text(out, kPeerNameBytes);
}

std::string clean_game_name(const std::string& name) {
    std::string out = name.empty() ? "PSX" : name;
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return cut_text(out, 63);
}

// The format is positional, one field per line, so the order must match parse_state_file and no
// field may contain a newline, which would shift everything after it. Empty fields still get their
// line.
std::string format_state_file(const State& in) {
    State s = in;
    sync_legacy_names(s);
    std::string o;
    auto line = [&](const std::string& t) {
        o += t;
        o += '\n';
    };
    line(s.room_name);
    line(s.game_name);
    line(s.endpoint);
    line(s.host_name);
    line(s.guest_name);
    line(s.started ? "1" : "0");
    line(std::to_string(s.host_seat));
    line(s.password);
    line(std::to_string(s.session_id ? s.session_id : 1));
    line(std::to_string(s.seat_count));
    const int n = std::min(s.seat_count, kMaxSeats);
    for (int i = 0; i < n; ++i) line(s.seat_names[i]);
    for (int i = 0; i < n; ++i) line(s.seat_ids[i]);
    if (!s.match_caps_text.empty()) line(s.match_caps_text);
    return o;
}

bool parse_state_file(const std::string& text, State& s) {
    size_t pos = 0;
    // At the end of the text this returns false and leaves its argument untouched. A final newline
    // doesn't produce an extra empty line.
    auto next = [&](std::string& out) -> bool {
        if (pos >= text.size()) return false;
        size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        out.assign(text, pos, e - pos);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        pos = e + 1;
        return true;
    };
    std::string l;
    next(s.room_name);
    next(s.game_name);
    next(s.endpoint);
    next(s.host_name);
    next(s.guest_name);
    s.started = next(l) && l == "1";
    s.host_seat = next(l) ? std::max(0, std::atoi(l.c_str())) : 0;
    next(s.password);
    s.session_id = 1;
    if (next(l) && !l.empty()) {
        const unsigned long v = std::strtoul(l.c_str(), nullptr, 10);
        // Zero or unreadable text keeps the default of 1, matching the writer, which never stores
        // 0.
        if (v != 0) s.session_id = static_cast<uint32_t>(v);
    }
    s.seat_count = 2;
    // The caller's State may hold an earlier room, and a line that is absent would leave the old
    // seat in place.
    for (int i = 0; i < kMaxSeats; ++i) {
        s.seat_names[i].clear();
        s.seat_ids[i].clear();
    }
    if (!next(l)) {
        // A two-seat file from before the seat lines.
        const bool host_second = s.host_seat == 1;
        s.seat_names[host_second ? 1 : 0] = s.host_name;
        s.seat_names[host_second ? 0 : 1] = s.guest_name;
    } else {
        const int n = std::atoi(l.c_str());
        // A count out of range leaves two seats, and the loops below then read two names and two
        // ids.
        if (n >= 2 && n <= kMaxSeats) s.seat_count = n;
        for (int i = 0; i < s.seat_count; ++i) next(s.seat_names[i]);
        for (int i = 0; i < s.seat_count; ++i) next(s.seat_ids[i]);
    }
    sync_legacy_names(s);
    s.match_caps_text.clear();
    next(s.match_caps_text);
    return !s.endpoint.empty();
}

namespace {

// High half of the byte first, so 0x3f becomes "3f".
std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string o;
    for (size_t i = 0; i < n; ++i) {
        o += d[p[i] >> 4];
        o += d[p[i] & 15];
    }
    return o;
}

std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return hex(md, len);
}

}  // namespace

// Gives "sha256:", 32 hex digits of salt, a colon and 64 digits of digest. An empty password stays
// empty, which password_matches takes as an open room.
std::string hash_password(const std::string& plain) {
    if (plain.empty()) return {};
    unsigned char salt[16];
    if (getrandom(salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) {
        // The salt only has to differ between rooms; the time and process do that much.
        const uint64_t t = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
        std::memcpy(salt, &t, sizeof t);
        std::memcpy(salt + 8, &t, sizeof t);
    }
    const std::string s = hex(salt, sizeof salt);
    // The salt is hashed as its hex text, not as raw bytes, so password_matches can use the stored
    // text directly.
    return "sha256:" + s + ":" + sha256_hex(s + plain);
}

bool password_matches(const std::string& stored, const std::string& typed) {
    if (stored.empty()) return true;
    if (stored.rfind("sha256:", 0) != 0) return false;
    // The search starts at 7, the length of "sha256:", to find the colon that ends the salt.
    const size_t c = stored.find(':', 7);
    if (c == std::string::npos) return false;
    const std::string salt = stored.substr(7, c - 7);
    const std::string want = stored.substr(c + 1);
    const std::string got = sha256_hex(salt + typed);
    // Equal lengths always; compare every byte so the time tells nothing.
    if (got.size() != want.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ want[i]);
    return diff == 0;
}

bool Lobby::write_state(const State& in) {
    State s = in;
    sync_legacy_names(s);
    // A remote room lives only in memory; the file is not touched.
    if (remote_) {
        remote_state_ = s;
        return true;
    }
    const std::string text = format_state_file(s);
    // The process id keeps two processes from writing the same temporary file, and staying beside
    // the target keeps the rename within one directory.
    const std::string tmp = file_path + "." + std::to_string(getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = ::write(fd, text.data() + off, text.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    // The close runs only after a full write, and its failure counts because it can report a late
    // write error.
    const bool ok = off == text.size() && ::close(fd) == 0;
    if (!ok || ::rename(tmp.c_str(), file_path.c_str()) != 0) {
        // The close and unlink below may overwrite errno, so the caller's reason is saved first.
        const int why = errno;
        // Only a short write leaves the descriptor open here; after a full write it has already
        // been closed above.
        if (off != text.size()) ::close(fd);
        ::unlink(tmp.c_str());
        errno = why;
        return false;
    }
    return true;
}

bool Lobby::read_state(State& s) {
    if (remote_) {
        s = remote_state_;
        sync_legacy_names(s);
        return !s.endpoint.empty();
    }
    FILE* f = std::fopen(file_path.c_str(), "r");
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    // A room file is a few hundred bytes; anything past 64 KiB is not one.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
    std::fclose(f);
    return parse_state_file(text, s);
}

// Clears remote_ for the duration of the call so that read_state takes its file branch, then
// restores it. On false, s may still have been filled in, as when the file belongs to another
// game.
bool Lobby::read_file_state(State& s) {
    const bool was = remote_;
    remote_ = false;
    const bool ok = read_state(s);
    remote_ = was;
    return ok && netplay_lan_game_ok(game().c_str(), s.game_name.c_str());
}

}  // namespace lan
