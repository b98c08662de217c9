// Capture documents and their commit. Readers of the latest file (the
// compile step, the next run) must never see half a file, so every file here
// is written under a temporary name, committed to disk and renamed, and the
// folder committed after the rename.
#include "psx_overlay_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "psx_code_tracking.h"
#include "psx_host_open.h"
#include "psx_memory.h"

namespace {

// Walks JSON text telling each character whether it lies in a string (its
// quotes count as in it); false when a string is left open.
template <typename Fn>
bool walk_json_text(const std::string& text, Fn&& fn) {
    // esc is set for exactly one character after a backslash, so in "a\"b" the middle quote does
    // not end the string, and neither does one that follows an ordinary escaped character.
    bool in_str = false, esc = false;
    for (char c : text) {
        if (in_str) {
            fn(c, true);
            if (esc) esc = false;
            else if (c == '\\') esc = true;
            else if (c == '"') in_str = false;
        } else if (c == '"') {
            in_str = true;
            fn(c, true);
        } else {
            fn(c, false);
        }
    }
    return !in_str;
}

struct Store {
    std::mutex commit;  // steps 2-7 of a commit
    std::mutex history;  // the addendum and its state
    std::string path = "overlay_captures.json";
    // Sequence of the commit that last replaced the latest file; a lower one may no longer do so.
    uint64_t latest_seq = 0;
    // Emptied at the start of each commit that could read its temporary file, so it describes that
    // commit only.
    std::string failure;
    bool history_on = false;
    uint32_t sequence = 0;
    uint64_t last_sig = 0;
    // Tells whether last_sig holds a real value, that is, whether a line was appended since
    // history was configured.
    bool written = false;
    std::string session, game = "UNKNOWN", addendum;
};
Store s;
// While set (a replay paces autocapture), a preserve snapshot never replaces
// the latest file: that file is what the recorded boundaries captured.
std::atomic<int> s_latest_autocap_only{0};

// One bit per 4-byte word, so a plane byte covers 32 bytes of RAM: offset 0x1C is bit 7 of byte 0,
// and offset 0x20 is bit 0 of byte 1.
bool bit(const uint8_t* plane, uint32_t off) { return (plane[off >> 5] >> ((off >> 2) & 7u)) & 1u; }

void append_list(std::string& out, const std::vector<uint32_t>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        // The longest item, with comma, blank, quotes and ten characters, takes 14 bytes and a
        // terminator.
        char b[16];
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? ", " : "", items[i]);
        out += b;
    }
    out += ']';
}

void base64(std::string& out, const uint8_t* p, size_t n) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // A single leftover byte gives two characters and two padding signs: 0x4D becomes indices 19
    // and 16, hence "TQ==".
    if (n - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
}

// Appends one capture for the pages from s_page up to but not including e_page, with a comma
// before it if an earlier window was written.
void write_window(std::string& out, const OverlayCaptureSnapshot& snap, uint32_t s_page, uint32_t e_page, bool* any) {
    const uint32_t ram_size = uint32_t(snap.ram.size());
    const uint32_t start = s_page * 4096u, size0 = (e_page - s_page) * 4096u;
    std::vector<uint32_t> exec, disp, seg[3];
    for (uint32_t off = start; off < start + size0 && off < ram_size; off += 4) {
        const uint32_t k0 = off | 0x80000000u;
        if (bit(snap.executed.data(), off)) exec.push_back(k0);
        if (!bit(snap.dispatch.data(), off)) continue;
        disp.push_back(k0);
        static const uint32_t kBase[3] = {0u, 0x80000000u, 0xA0000000u};
        // Segment bits are read only for words with a dispatch bit. The three planes lie one after
        // another in the order of kBase, and a snapshot without them gives three empty lists.
        for (int p = 0; p < 3; ++p)
            if (!snap.segments.empty() && bit(snap.segments.data() + p * kCapturePlaneBytes, off))
                seg[p].push_back(off + kBase[p]);
    }
    // Leaves before anything is appended, so a window without a recorded word leaves neither text
    // nor a stray comma.
    if (exec.empty() && disp.empty()) return;
    uint32_t size = size0, guard = 0;
    const uint32_t end = start + size0;
    // One more word of RAM is added after the window where it exists: a page at 0x10000 gets size
    // 4100 with 4 guard bytes, while the last page of RAM stays at 4096.
    if (start <= ram_size && size0 <= ram_size - start && ram_size >= 4 && end <= ram_size - 4) {
        size += 4;
        guard = 4;
    }
    out += *any ? ",\n" : "\n";
    *any = true;
    char b[160];
    std::snprintf(b, sizeof b,
                  "  {\n    \"schema\": \"psxmorvek overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                  (start & (ram_size - 1) & 0x7FFFFFu) | 0x80000000u, size, guard);
    out += b;
    // Keeps the copy inside the snapshot when the page range reaches past the end of RAM.
    const uint32_t avail = start < ram_size ? std::min(size, ram_size - start) : 0;
    base64(out, snap.ram.data() + start, avail);
    out += "\",\n    \"executed_pcs\": ";
    append_list(out, exec);
    out += ",\n    \"dispatch_entry_pcs\": ";
    append_list(out, disp);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    append_list(out, seg[0]);
    out += ", \"kseg0\": ";
    append_list(out, seg[1]);
    out += ", \"kseg1\": ";
    append_list(out, seg[2]);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    append_list(out, disp);
    out += "\n  }";
}

// A page beyond the bitmap counts as unset.
bool page_bit(const OverlayCaptureSnapshot& snap, uint32_t p) {
    return p >> 5 < snap.pages.size() && ((snap.pages[p >> 5] >> (p & 31u)) & 1u);
}

// Joins neighbouring set pages within lo and hi into one window: with pages 3, 4, 5 and 7 set it
// writes 3 up to 6, then 7 up to 8.
void write_range(std::string& out, const OverlayCaptureSnapshot& snap, uint32_t lo, uint32_t hi, bool* any) {
    for (uint32_t p = lo; p < hi;) {
        if (!page_bit(snap, p)) {
            ++p;
            continue;
        }
        uint32_t e = p;
        while (e < hi && page_bit(snap, e)) ++e;
        write_window(out, snap, p, e, any);
        p = e;
    }
}

// Writes, commits the data and closes; false on any failure.
bool write_fd_file(const std::string& path, const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data or be interrupted, so the loop continues from what
        // was accepted.
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    const bool ok = fsync(fd) == 0;
    // close stands first in the condition, so the descriptor is released even when fsync failed.
    return close(fd) == 0 && ok;
}

std::string folder_of(const std::string& path) {
    const size_t at = path.find_last_of('/');
    // "a/b.json" gives "a", "b.json" gives "." and "/b.json" gives "/".
    return at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
}

void sync_folder(const std::string& path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // The new name survives a power loss only once its folder is on disk. A failure here is
        // not reported, as the rename itself has already happened.
        fsync(fd);
        close(fd);
    }
}

bool rename_durable(const std::string& from, const std::string& to) {
    // On failure the source file is still there, and removing it is left to the caller.
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    sync_folder(to);
    return true;
}

bool read_all(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) out->append(b, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool files_equal(const std::string& a, const std::string& b) {
    std::string x, y;
    // A file that cannot be read counts as different, so it is not mistaken for an existing copy.
    return read_all(a, &x) && read_all(b, &y) && x == y;
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The caller holds the history lock, which guards the addendum name and the two fields set at the
// end.
void append_addendum(const std::string& line, uint64_t sig) {
    // A file whose last line has no end gets one first.
    std::string prefix;
    if (FILE* f = std::fopen(s.addendum.c_str(), "rb")) {
        // The seek fails on an empty file, which then gets no leading newline.
        if (std::fseek(f, -1, SEEK_END) == 0 && std::fgetc(f) != '\n') prefix = "\n";
        std::fclose(f);
    }
    const int fd = open(s.addendum.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string all = prefix + line + "\n";
    // The whole line goes out in one write on an appending descriptor; a short write is treated as
    // a failure, not continued.
    bool ok = fd >= 0 && write(fd, all.data(), all.size()) == ssize_t(all.size());
    if (fd >= 0) ok = fsync(fd) == 0 && ok;
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "psxmorvek: failed to append overlay capture history %s\n", s.addendum.c_str());
        return;
    }
    // Set only after a complete append, so the same content is tried again at the next commit if
    // this one failed.
    s.last_sig = sig;
    s.written = true;
}

}  // namespace

OverlayCaptureSnapshot overlay_capture_take() {
    OverlayCaptureSnapshot snap;
    // Copies the RAM and the bitmaps, so the snapshot can be written out later while the program
    // goes on changing the originals.
    snap.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    const auto* ex = &g_dirty_ram_exec_pc_bitmap[0][0];
    const auto* dp = &g_dirty_ram_dispatch_pc_bitmap[0][0];
    const auto* sg = &g_dirty_ram_dispatch_seg_bitmap[0][0][0];
    snap.executed.assign(ex, ex + kCapturePlaneBytes);
    snap.dispatch.assign(dp, dp + kCapturePlaneBytes);
    snap.segments.assign(sg, sg + 3 * kCapturePlaneBytes);
    snap.region_floor = g_overlay_region_floor;
    // Has to come last, since the page map is derived from the planes copied above.
    overlay_capture_pages_from_bits(snap);
    return snap;
}

void overlay_capture_pages_from_bits(OverlayCaptureSnapshot& snap) {
    const uint32_t pages = uint32_t(snap.ram.size() / 4096u);
    snap.pages.assign((pages + 31) / 32, 0);
    // A page of 4096 bytes has 1024 words and so 128 plane bytes. The limit of 2048 pages
    // corresponds to 8 MiB.
    for (uint32_t p = 0; p < pages && p < 2048; ++p)
        for (uint32_t i = 0; i < 128; ++i)
            if (snap.executed[p * 128 + i] | snap.dispatch[p * 128 + i]) {
                snap.pages[p >> 5] |= 1u << (p & 31u);
                break;
            }
}

std::string overlay_capture_document(const OverlayCaptureSnapshot& snap) {
    std::string out = "[";
    bool any = false;
    // The split at page 16 and at the floor means no window crosses either: with a floor of
    // 0x20000 the ranges are pages 0 to 15, 16 to 31 and 32 onwards. A floor below page 16 leaves
    // the middle range empty.
    const uint32_t floor_page = snap.region_floor >> 12, last = uint32_t(snap.pages.size() * 32);
    write_range(out, snap, 0, 16, &any);
    write_range(out, snap, 16, std::min(std::max(floor_page, 16u), last), &any);
    write_range(out, snap, std::max(floor_page, 16u), last, &any);
    out += "\n]\n";
    return out;
}

uint64_t overlay_capture_file_sig(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    uint64_t h = 1469598103934665603ull;
    uint8_t b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0)
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    // 0 is reserved for a file that could not be read, and callers take it as a failure.
    return bad ? 0 : h;
}

bool overlay_capture_compact(const std::string& doc, std::string* out) {
    out->clear();
    // Blanks inside strings are kept. The result has no line breaks between tokens, which the
    // addendum needs with its one record per line; false means a string was left open.
    return walk_json_text(doc, [&](char c, bool in_string) {
        if (in_string || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) *out += c;
    });
}

int overlay_capture_set_path(const std::string& path) {
    if (path.size() >= 768) {
        std::fprintf(stderr, "psxmorvek: overlay capture path is too long (%zu bytes)\n", path.size());
        return 0;
    }
    std::lock_guard<std::mutex> g(s.commit);
    const std::string next = path.empty() ? "overlay_captures.json" : path;
    // Sequences order the writes of one latest file.
    if (next != s.path) s.latest_seq = 0;
    s.path = next;
    return 1;
}

void overlay_capture_set_latest_autocap_only(bool on) { s_latest_autocap_only.store(on ? 1 : 0); }
int overlay_capture_latest_autocap_only() { return s_latest_autocap_only.load(); }

std::string overlay_capture_path() {
    std::lock_guard<std::mutex> g(s.commit);
    return s.path;
}

void overlay_capture_configure_history(bool enable, const std::string& game_id) {
    // Call it after the path is set: the addendum's folder is worked out here once, and a later
    // path change does not move it.
    std::lock_guard<std::mutex> g(s.history);
    s.history_on = enable;
    s.sequence = 0;
    s.last_sig = 0;
    s.written = false;
    s.game = game_id.empty() ? "UNKNOWN" : game_id.substr(0, 63);
    // The name goes into the JSON head unescaped, so anything but letters, digits and hyphens
    // becomes an underscore.
    for (char& c : s.game)
        if (!std::isalnum(uint8_t(c)) && c != '-') c = '_';
    std::string latest;
    {
        // The commit lock is taken inside the history lock here, so no code may take them the
        // other way round.
        std::lock_guard<std::mutex> c(s.commit);
        latest = s.path;
    }
    const size_t slash = latest.find_last_of('/');
    s.addendum = (slash == std::string::npos ? std::string(".") : latest.substr(0, std::min<size_t>(slash, 511))) +
                 "/overlay_captures.addendum.jsonl";
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // Time and process id together keep apart two runs that start within the same second.
    s.session = std::string(stamp) + "-p" + std::to_string(getpid());
    if (enable) std::printf("psxmorvek: durable overlay capture history enabled (%s)\n", s.addendum.c_str());
}

// Takes over the temporary file: on every path it is either renamed or removed. The result is its
// signature, or 0 if it could not be read or its history copy failed; a failed latest file alone
// shows only in the failure text.
uint64_t overlay_capture_commit_temp(const std::string& temp, const char* reason, uint64_t seq) {
    const uint64_t sig = overlay_capture_file_sig(temp);
    if (!sig) {
        std::remove(temp.c_str());
        return 0;
    }
    bool history_ok = true;
    std::string hist;
    {
        std::lock_guard<std::mutex> g(s.commit);
        s.failure.clear();
        const std::string dir = s.path + ".d";
        // The folder usually exists already, so the result is ignored; a real problem shows when
        // the copy is written.
        mkdir(dir.c_str(), 0755);
        char b[64];
        std::snprintf(b, sizeof b, "/%016llX.json", (unsigned long long)sig);
        hist = dir + b;
        // Files are named by signature. Identical content ends the loop at the existing file,
        // while different content under the same signature moves on to "-1", "-2" and so on.
        for (unsigned k = 1; exists(hist) && !files_equal(hist, temp); ++k) {
            std::snprintf(b, sizeof b, "/%016llX-%u.json", (unsigned long long)sig, k);
            hist = dir + b;
        }
        if (!exists(hist)) {
            std::string data;
            const std::string part = hist + "." + std::to_string(getpid()) + "." + std::to_string(seq) + ".tmp";
            if (!read_all(temp, &data) || !write_fd_file(part, data) || !rename_durable(part, hist)) {
                std::remove(part.c_str());
                s.failure = std::string("rename the history temp file into place: ") + std::strerror(errno);
                std::fprintf(stderr, "psxmorvek: ERROR: additive capture history write failed: %s [%s]\n", hist.c_str(),
                             s.failure.c_str());
                history_ok = false;
            }
        }
        // A commit that finishes late must not replace a newer file: with latest_seq at 5,
        // sequence 4 is dropped here but keeps its history copy. An equal sequence still replaces.
        if (seq < s.latest_seq ||
            (s_latest_autocap_only.load() && reason && std::strncmp(reason, "preserve", 8) == 0)) {
            std::remove(temp.c_str());
        } else if (!rename_durable(temp, s.path)) {
            std::remove(temp.c_str());
            s.failure = std::string("replace the latest file: ") + std::strerror(errno);
            std::fprintf(stderr, "psxmorvek: ERROR: latest capture write failed: %s [%s]\n", s.path.c_str(),
                         s.failure.c_str());
        } else {
            s.latest_seq = seq;
        }
    }
    if (!history_ok) return 0;
    // Taken only after the commit lock has been released, in keeping with the order used when
    // history is configured.
    std::lock_guard<std::mutex> g(s.history);
    // Content equal to the last appended line adds no new one.
    if (!s.history_on || (s.written && sig == s.last_sig)) return sig;
    std::string doc, compact;
    // Reads the history copy, because the temporary file has been renamed or removed by now.
    if (!read_all(hist, &doc) || !overlay_capture_compact(doc, &compact)) return sig;
    ++s.sequence;
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"psxmorvek overlay capture addendum v1\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"captures\":",
                  s.game.c_str(), s.session.c_str(), s.sequence, reason, (unsigned long long)sig);
    append_addendum(head + compact + "}", sig);
    return sig;
}

uint64_t overlay_capture_write_and_commit(const OverlayCaptureSnapshot& snap, const char* reason, uint64_t seq) {
    // The temporary file lies beside the latest one, so the rename stays within one folder.
    // Process id and sequence keep parallel writers apart.
    const std::string temp =
        overlay_capture_path() + "." + std::to_string(getpid()) + "." + std::to_string(seq) + ".tmp";
    if (!write_fd_file(temp, overlay_capture_document(snap))) {
        std::remove(temp.c_str());
        return 0;
    }
    return overlay_capture_commit_temp(temp, reason, seq);
}

std::string overlay_capture_last_failure() {
    std::lock_guard<std::mutex> g(s.commit);
    return s.failure;
}

// The capture store as a start finds it. The latest file is replaced by the
// first capture of the run; one that is not what this program writes (a
// link, a FIFO, a folder, too large, not the capture schema) is first set
// aside beside it as ".bad" with one line, so what it held is kept and said.
namespace {

// The writer's document is four levels deep (list, capture, segment table,
// its lists); a reader that recursed into any depth would run out of stack.
constexpr int kMaxDepth = 8;

bool nesting_within(const std::string& text, int limit) {
    int depth = 0, deepest = 0;
    // An open string is not reported here; the parser refuses such text afterwards.
    walk_json_text(text, [&](char c, bool in_string) {
        if (in_string) return;
        if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    });
    return deepest <= limit;
}

// An empty list passes, while a missing key, a negative number or any other type of element does
// not.
bool pc_list(const nlohmann::json& c, const char* key) {
    const auto it = c.find(key);
    if (it == c.end() || !it->is_array()) return false;
    for (const nlohmann::json& v : *it)
        if (!v.is_string() && !v.is_number_unsigned()) return false;
    return true;
}

}  // namespace

std::string overlay_capture_store_fault(const std::string& text) {
    // Has to run before the parse, as it is what keeps deep nesting away from recursive code.
    if (!nesting_within(text, kMaxDepth)) return "nested deeper than a capture store";
    nlohmann::json doc;
    try {
        // With exceptions switched off, a syntax error comes back as a discarded value, which is
        // tested below.
        doc = nlohmann::json::parse(text, nullptr, false);
    } catch (const nlohmann::json::exception&) { return "not JSON"; }
    if (doc.is_discarded()) return "not JSON";
    if (!doc.is_array()) return "not a list of captures";
    for (const nlohmann::json& c : doc) {
        if (!c.is_object()) return "a capture that is not an object";
        const auto schema = c.find("schema"), load = c.find("load_addr"), size = c.find("size"),
                   bytes = c.find("bytes_b64");
        if (schema == c.end() || !schema->is_string() || load == c.end() || !load->is_string() || size == c.end() ||
            !size->is_number_unsigned() || bytes == c.end() || !bytes->is_string() || !pc_list(c, "executed_pcs") ||
            !pc_list(c, "dispatch_entry_pcs"))
            return "a capture without the fields of its schema";
    }
    return "";
}

// Returns true for a missing or valid store. A refused one gives false even when it was set aside
// successfully.
bool overlay_capture_check_store(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link is seen as a link and its target is not opened.
    if (lstat(path.c_str(), &st) != 0) return true;  // none yet
    std::string why;
    if (S_ISLNK(st.st_mode)) why = "a link, not a regular file";
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else {
        // The limit is 128 times 1048576, or 134217728 bytes.
        constexpr PSXMorvekV4::HostFileKind kStore{"the overlay capture store", 128u << 20};
        std::string text;
        if (!PSXMorvekV4::host_read_bounded(path, kStore, &text, &why)) {
            if (why.empty()) why = "could not be read";
        } else {
            why = overlay_capture_store_fault(text);
        }
    }
    if (why.empty()) return true;
    const std::string bad = path + ".bad";
    // An earlier ".bad" file of the same name is replaced, so only the most recent refused store
    // is kept.
    if (std::rename(path.c_str(), bad.c_str()) != 0) {
        std::fprintf(stderr, "psxmorvek: overlay capture store %s refused (%s) and could not be set aside\n",
                     path.c_str(), why.c_str());
        return false;
    }
    std::fprintf(stderr, "psxmorvek: overlay capture store %s refused (%s); kept as %s\n", path.c_str(), why.c_str(),
                 bad.c_str());
    return false;
}
