// Start choices: the scan of the title's save-state slots and replays, the
// model's list of them and the hand-over of the chosen one to the game's
// start-up through PSX_LOAD_SLOT or PSX_REPLAY_FILE.
#include "launcher_start_choices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher_model.h"
#include "psx_host_options.h"

namespace fs = std::filesystem;

namespace {

// These folders head the list from token_folders(). When two states share the newest time, the one
// from the earlier folder decides which states psx_start_scan() keeps.
constexpr const char* kBios[] = {"scph1001", "openbios"};

// Puts the value together byte by byte, so the result does not depend on the host's byte order or
// on the alignment of `p`.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Cuts text that does not fit and always ends it with a zero byte: a 10-byte buffer takes 9 bytes
// of text. `size` must be at least 1.
void choice_put(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string to_utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The regular files of a folder (symbolic links followed); an unreadable
// folder ends the list with what was found.
std::vector<std::string> files_of(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (it->is_regular_file(fe)) names.push_back(to_utf8(it->path().filename()));
    }
    return names;
}

// Reads `n` bytes at `at`; false when the file is shorter.
bool read_at(std::FILE* f, long at, void* out, size_t n) {
    return std::fseek(f, at, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Looks for the name in the first 2047 bytes of the file and reads the hexadecimal number behind
// it. `out` is written only on success, so a caller can try another file after a failure.
bool codegen_hash_in(const fs::path& file, uint32_t* out) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char text[2048];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
    for (const char* p = text; (p = std::strstr(p, kName)) != nullptr; ++p) {
        const char* at = p + sizeof kName - 1;
        // Passes over longer names that merely begin the same way, such as an include guard ending
        // in "_HASH_H".
        if (*at != ' ' && *at != '\t') continue;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(at, &end, 16);
        // `at` still points at the blank before the number, so at least one blank and two more
        // characters are needed: " 0x1F" spans 5 and counts, " 7" spans 2 and does not.
        if (end - at < 3) continue;
        *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
        return true;
    }
    return false;
}

// One state found by the scan: title, disc and slot come from its file name, `bios` from its
// folder, `mtime` and `codegen` from the file itself.
struct StateFile {
    std::string bios;
    uint32_t title = 0;
    int32_t disc = 0, slot = 0;
    int64_t mtime = 0;
    fs::path path;
    uint32_t codegen = 0;
};

bool parse_state_middle(std::string middle, int32_t* disc);

// "state_XXXXXXXX[_discN][_mods_<64 hex>]_slotNN.pst" or "..._quick.pst": the
// title, disc and slot (the quick save's is LAUNCHER_START_QUICK_SLOT).
bool parse_state_name(const std::string& name, uint32_t* title, int32_t* disc, int32_t* slot) {
    static const char kHead[] = "state_", kTail[] = ".pst";
    // The shortest name is "state_XXXXXXXX_quick.pst" with 24 characters; this check keeps the
    // fixed positions below inside the string.
    if (name.size() < 6 + 8 + 6 + 4 || name.compare(0, 6, kHead) != 0) return false;
    if (name.compare(name.size() - 4, 4, kTail) != 0) return false;
    for (int i = 6; i < 14; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[size_t(i)]))) return false;
    *title = uint32_t(std::strtoul(name.substr(6, 8).c_str(), nullptr, 16));
    const size_t quick_at = name.size() - 4 - 6;  // "_quick"
    if (name.compare(quick_at, 6, "_quick") == 0) {
        *slot = LAUNCHER_START_QUICK_SLOT;
        return parse_state_middle(name.substr(14, quick_at - 14), disc);
    }
    // The slot ending is one character longer than "_quick". For a 24-character name slot_at would
    // be 13, inside the title's digits, and the middle part would get a negative length.
    if (name.size() < 6 + 8 + 7 + 4) return false;
    const size_t slot_at = name.size() - 4 - 7;  // "_slotNN"
    if (name.compare(slot_at, 5, "_slot") != 0 || !std::isdigit(static_cast<unsigned char>(name[slot_at + 5])) ||
        !std::isdigit(static_cast<unsigned char>(name[slot_at + 6])))
        return false;
    *slot = (name[slot_at + 5] - '0') * 10 + (name[slot_at + 6] - '0');
    if (*slot > 11) return false;  // the quick save is named "_quick", never "_slot12"
    return parse_state_middle(name.substr(14, slot_at - 14), disc);
}

// The part between the title and the slot: "[_discN][_mods_...]".
bool parse_state_middle(std::string middle, int32_t* disc) {
    *disc = 0;
    // "_disc2" gives 2 and leaves the rest for the mods checks; without this part the disc stays
    // 0.
    if (middle.rfind("_disc", 0) == 0) {
        size_t i = 5;
        int32_t d = 0;
        // Stopping once d reaches 1000 keeps the value at 9999 or less, so it can't overflow. A
        // further digit stays in the rest, which then fails for not starting with "_".
        while (i < middle.size() && std::isdigit(static_cast<unsigned char>(middle[i])) && d < 1000)
            d = d * 10 + (middle[i++] - '0');
        // Disc 0 is refused because 0 already means that the name gives no disc.
        if (i == 5 || d <= 0) return false;
        *disc = d;
        middle = middle.substr(i);
    }
    // A plan that keeps its saves apart names them "_mods_" and its 64
    // lower-case hex digits.
    if (middle.size() == 6 + 64 && middle.compare(0, 6, "_mods_") == 0) {
        for (size_t i = 6; i < middle.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(middle[i])) && (middle[i] < 'a' || middle[i] > 'f'))
                return false;
        return true;
    }
    // A mods part: one more "_" field of letters, digits and "-".
    if (!middle.empty()) {
        if (middle[0] != '_' || middle.size() < 2) return false;
        for (size_t i = 1; i < middle.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(middle[i])) && middle[i] != '-') return false;
    }
    return true;
}

// Succeeds only for a regular file with something in it, links followed. The outputs are written
// only on success, and the time is in whole seconds.
bool file_size_mtime(const fs::path& p, uintmax_t* size, int64_t* mtime) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    *size = uintmax_t(st.st_size);
    *mtime = int64_t(st.st_mtime);
    return true;
}

// Checks the file's first 36 bytes and takes the codegen hash from byte 16. On failure `s` may
// already hold the time, so the caller must drop it.
bool read_state(const fs::path& p, StateFile* s) {
    uintmax_t size = 0;
    if (!file_size_mtime(p, &size, &s->mtime)) return false;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    unsigned char h[36];
    const bool ok = read_at(f, 0, h, sizeof h);
    std::fclose(f);
    if (!ok || std::memcmp(h, "BXSP", 4) != 0) return false;
    s->codegen = le32(h + 16);
    return true;
}

// The ".thumb" beside a state: used only when its header is sane and its
// pixels fit the file.
void state_thumb(const fs::path& state, LauncherStartEntry* e) {
    // "state_..._slot03.pst" looks for "state_..._slot03.thumb". Every early return leaves the
    // entry's thumb fields as they were, so the state is still offered, just without a picture.
    fs::path t = state;
    t.replace_extension(".thumb");
    std::FILE* f = std::fopen(t.c_str(), "rb");
    if (!f) return;
    unsigned char h[12];
    bool ok = read_at(f, 0, h, sizeof h);
    std::fclose(f);
    if (!ok || std::memcmp(h, "PSTH", 4) != 0) return;
    const uint32_t w = le32(h + 4), ht = le32(h + 8);
    // The limits come before the size sum: at most 512 x 512 x 4 bytes of pixels, plus the 12-byte
    // header.
    if (w < 1 || w > 512 || ht < 1 || ht > 512) return;
    std::error_code ec;
    const uintmax_t size = fs::file_size(t, ec);
    if (ec || size < 12 + uintmax_t(w) * ht * 4) return;
    choice_put(e->thumb_path, sizeof e->thumb_path, to_utf8(t));
    e->thumb_offset = 12, e->thumb_width = w, e->thumb_height = ht;
}

// What read_replay() learns from a file. A thumb_offset of 0 means no picture; a real one is at
// least 40, behind the 28-byte file header and 12 bytes of chunk and picture header.
struct ReplayInfo {
    uint32_t frames = 0;
    bool from_power_on = false, has_codegen = false;
    uint32_t codegen = 0;
    std::string name;
    uint32_t thumb_offset = 0, thumb_width = 0, thumb_height = 0;
};

// The caller must know that at + n lies within the string; replay_name_ok() checks the length
// first.
bool all_digits(const std::string& s, size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "<name>-boot-YYYYMMDD-HHMMSSZ[-N].psxrpl"
bool replay_name_ok(const std::string& file) {
    static const std::string kExt = ".psxrpl", kBoot = "-boot-";
    if (file.size() <= kExt.size() || file.compare(file.size() - kExt.size(), kExt.size(), kExt) != 0) return false;
    const std::string stem = file.substr(0, file.size() - kExt.size());
    // The name before "-boot-" may hold only letters, digits and "_", so the first match is the
    // only one that can be right.
    const size_t b = stem.find(kBoot);
    if (b == std::string::npos || b == 0) return false;
    for (size_t i = 0; i < b; ++i)
        if (!std::isalnum(static_cast<unsigned char>(stem[i])) && stem[i] != '_') return false;
    const std::string rest = stem.substr(b + kBoot.size());
    // The time stamp takes 16 characters, as in "20240131-235959Z". Only its shape is checked, not
    // whether the date exists.
    if (rest.size() < 16 || !all_digits(rest, 0, 8) || rest[8] != '-' || !all_digits(rest, 9, 6) || rest[15] != 'Z')
        return false;
    const std::string counter = rest.substr(16);
    if (counter.empty()) return true;
    // The counter runs from "-1" to "-99" without a leading zero: "-12" passes, "-07" and "-100"
    // do not.
    if (counter[0] != '-' || counter.size() < 2 || counter.size() > 3 || counter[1] < '1' || counter[1] > '9')
        return false;
    return counter.size() == 2 || std::isdigit(static_cast<unsigned char>(counter[2]));
}

// Checks the fixed header and the total size, then goes through the chunks between header and
// frame records. On failure `r` may be partly filled and must not be used.
bool read_replay(const fs::path& p, ReplayInfo* r) {
    uintmax_t size = 0;
    int64_t mtime = 0;
    if (!file_size_mtime(p, &size, &mtime)) return false;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    // Closes the file on each of the many returns below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    unsigned char h[28];
    if (!read_at(f, 0, h, sizeof h) || std::memcmp(h, "PSXMTI3\0", 8) != 0) return false;
    const uint32_t version = le32(h + 8), record = le32(h + 12), frames = le32(h + 16), flags = le32(h + 20),
                   ext = le32(h + 24);
    if (version != 3 || record != 12 || flags != 0 || frames < 1 || frames > 1000000) return false;
    if (ext == 0 || ext % 4 != 0 || ext > 16777216u) return false;
    // The size must match exactly: with 64 bytes of chunks and 600 frames it is 28 + 64 + 7200 =
    // 7292. A file cut short or still growing fails here.
    if (size != 28 + uintmax_t(ext) + 12 * uintmax_t(frames)) return false;
    // Counts the chunks that say how the replay starts, tags 0x301 and 0x306; a replay needs
    // exactly one of them.
    int starts = 0;
    uint32_t at = 28;
    const uint32_t end = 28 + ext;
    while (at < end) {
        if (end - at < 8) return false;
        unsigned char eh[8];
        if (!read_at(f, long(at), eh, 8)) return false;
        const uint32_t tag = le32(eh), len = le32(eh + 4);
        // Chunk data is padded to a multiple of 4, so a length of 5 takes 8 bytes. The sum is done
        // in 64 bits because a length near 0xFFFFFFFF would wrap to 0 in 32.
        const uint64_t padded = (uint64_t(len) + 3) & ~uint64_t(3);
        // `at` never passes `end`, and the check above left at least 8 bytes, so this subtraction
        // can't go below zero.
        if (padded > end - at - 8) return false;
        const uint32_t data = at + 8;
        if (tag == 0x301u) {
            ++starts;
        } else if (tag == 0x306u) {
            ++starts;
            r->from_power_on = true;
        } else if (tag == 0x302u || tag == 0x303u || tag == 0x307u) {
        } else if ((tag >= 0x80000101u && tag <= 0x80000105u) || tag == 0x80000110u || tag == 0x80000111u) {
        } else if ((tag >> 8) == (0x80000101u >> 8)) {
            // In the range 0x80000100 to 0x800001FF only the tags listed above are accepted; any
            // other one refuses the replay.
            return false;
        } else if (tag == 0x80000304u) {
            unsigned char wh[4];
            // A picture is two 16-bit sizes and then 4 bytes a pixel, so 128 x 96 needs a length
            // of 4 + 49152 = 49156. One that does not add up is ignored and the replay stays
            // valid.
            if (len > 3 && read_at(f, long(data), wh, 4)) {
                const uint32_t w = uint32_t(wh[0]) | uint32_t(wh[1]) << 8, ht = uint32_t(wh[2]) | uint32_t(wh[3]) << 8;
                if (w >= 1 && w <= 256 && ht >= 1 && ht <= 256 && len == 4 + w * ht * 4)
                    r->thumb_offset = at + 12, r->thumb_width = w, r->thumb_height = ht;
            }
        } else if (tag == 0x80000305u) {
            char name[96];
            if (len >= 1 && len <= 96 && read_at(f, long(data), name, len)) {
                bool printable = true;
                // One control character drops the whole name, and the replay then gets a general
                // label. Bytes from 0x80 up pass, so UTF-8 names work.
                for (uint32_t i = 0; i < len; ++i)
                    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) printable = false;
                if (printable) r->name.assign(name, len);
            }
        } else if (tag == 0x80000308u) {
            // Only the first 1024 bytes of the text are searched.
            std::string text(std::min<uint32_t>(len, 1024), '\0');
            if (!text.empty() && read_at(f, long(data), text.data(), text.size())) {
                for (size_t k = 0; (k = text.find("codegen=", k)) != std::string::npos; ++k) {
                    // The key counts only at the start of a line, so a longer key that ends in
                    // "codegen=" is not taken for it.
                    if (k != 0 && text[k - 1] != '\n') continue;
                    r->codegen = uint32_t(std::strtoul(text.c_str() + k + 8, nullptr, 16));
                    r->has_codegen = true;
                    break;
                }
            }
        } else if (!(tag & 0x80000000u)) {
            // The top bit marks chunks a reader may skip. An unknown tag without it refuses the
            // replay, one with it is passed over.
            return false;
        }
        // Moves on by at least 8 bytes, so the loop ends even when chunks are empty; the check on
        // `padded` keeps `at` from passing `end`.
        at += 8 + uint32_t(padded);
    }
    if (starts != 1) return false;
    r->frames = frames;
    return true;
}

// Newest first. Times are whole seconds, so files saved together are ordered by path, which keeps
// the list the same from scan to scan.
bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return std::strcmp(a.path, b.path) < 0;
}

// The token folders looked in: the fixed two, the session's own, then the
// rest of the saves folder's sub-folders by name.
std::vector<std::string> token_folders(const fs::path& saves, const char* own) {
    std::vector<std::string> t(std::begin(kBios), std::end(kBios));
    // Adds each name once. "replays" is left out because it holds recordings and psx_start_scan()
    // looks there separately.
    auto add = [&](const std::string& name) {
        if (!name.empty() && name != "replays" && std::find(t.begin(), t.end(), name) == t.end()) t.push_back(name);
    };
    if (own) add(own);
    std::vector<std::string> rest;
    std::error_code ec;
    fs::directory_iterator it(saves, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code de;
        if (it->is_directory(de)) rest.push_back(to_utf8(it->path().filename()));
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(rest.begin(), rest.end());
    for (const std::string& r : rest) add(r);
    return t;
}

// The folders given to launcher_start_offer(), copied so that the caller's strings need not live
// until the model loads them. An empty string stands for a null argument.
struct Offer {
    bool made = false;
    std::string base, saves, token;
};
Offer s_offer;

// Which of the two variables psx_start_from_apply() has set, in the order of its rows. Only those
// are cleared later; with nothing chosen, a variable that came from elsewhere stays.
bool s_set_by_us[2];

}  // namespace

// Tries the overlay_toolchain folder first and then the base folder itself; `out` keeps its value
// when neither has the hash.
extern "C" int psx_start_codegen_hash(const char* base_dir, uint32_t* out) {
    if (!base_dir || !out) return 0;
    const fs::path base = fs::u8path(base_dir);
    return codegen_hash_in(base / "overlay_toolchain" / "include" / "overlay_codegen_hash.h", out) ||
                   codegen_hash_in(base / "overlay_codegen_hash.h", out)
               ? 1
               : 0;
}

extern "C" int psx_start_scan(const char* saves_dir, const char* base_dir, const char* own_token,
                              LauncherStartEntry* out, int capacity, LauncherStartScanInfo* info) {
    uint32_t hash = 0;
    const bool known = psx_start_codegen_hash(base_dir ? base_dir : "", &hash) != 0;
    LauncherStartScanInfo sum{known ? 1u : 0u, 0, 0, 0};
    // Filled before the early return, so the caller gets zero counts and the hash flag even when
    // there is nothing to scan.
    if (info) *info = sum;
    if (!saves_dir || !*saves_dir || !out || capacity < 1) return 0;
    const fs::path saves = fs::u8path(saves_dir);
    const std::vector<std::string> tokens = token_folders(saves, own_token);

    std::vector<StateFile> states;
    for (const std::string& token : tokens)
        for (const std::string& name : files_of(saves / token)) {
            StateFile s;
            // The name is checked before the file is opened, so unrelated files cost no read.
            if (!parse_state_name(name, &s.title, &s.disc, &s.slot) || s.slot < 0 || s.slot > LAUNCHER_START_QUICK_SLOT)
                continue;
            s.path = saves / token / name;
            if (!read_state(s.path, &s)) continue;
            s.bios = token;
            states.push_back(std::move(s));
        }
    // The newest state decides which BIOS folder and title are offered. The pointer stays good
    // because `states` no longer grows, and with no states the loop that uses it does not run.
    const StateFile* newest = nullptr;
    for (const StateFile& s : states)
        if (!newest || s.mtime > newest->mtime) newest = &s;
    std::vector<LauncherStartEntry> kept;
    for (const StateFile& s : states) {
        // States of another folder or title are counted, not listed. If the newest lies in
        // "openbios", those in "scph1001" only raise other_states.
        if (s.bios != newest->bios || s.title != newest->title) {
            ++sum.other_states;
            continue;
        }
        LauncherStartEntry e{};
        e.kind = LAUNCHER_START_STATE, e.slot = s.slot, e.disc = s.disc, e.mtime = s.mtime;
        if (s.slot == LAUNCHER_START_QUICK_SLOT) std::snprintf(e.label, sizeof e.label, "Quick save");
        else std::snprintf(e.label, sizeof e.label, "Slot %d", s.slot + 1);
        choice_put(e.path, sizeof e.path, to_utf8(s.path));
        // 0 means this build's hash is unknown, 1 that the state has the same hash, 2 that it has
        // another.
        e.build_match = !known ? 0 : s.codegen == hash ? 1 : 2;
        state_thumb(s.path, &e);
        kept.push_back(e);
    }
    // The quick save (the title's one-key save) comes first, then the slots newest first.
    std::sort(kept.begin(), kept.end(), [](const LauncherStartEntry& a, const LauncherStartEntry& b) {
        const bool qa = a.slot == LAUNCHER_START_QUICK_SLOT, qb = b.slot == LAUNCHER_START_QUICK_SLOT;
        return qa != qb ? qa : newer(a, b);
    });
    // Cutting after the sort drops the oldest slots, never the quick save at the front.
    if (kept.size() > LAUNCHER_START_KEEP) {
        sum.dropped_states = uint32_t(kept.size() - LAUNCHER_START_KEEP);
        kept.resize(LAUNCHER_START_KEEP);
    }

    // Replays: beside the states of each token folder and in the saves
    // folder's own "replays".
    std::vector<fs::path> replay_dirs = {saves / "replays"};
    for (const std::string& token : tokens) replay_dirs.push_back(saves / token / "replays");
    std::vector<LauncherStartEntry> replays;
    for (const fs::path& rel : replay_dirs) {
        std::error_code ec;
        // The path is handed to the game's start-up later, so it is made absolute to hold after a
        // change of working directory.
        fs::path dir = fs::absolute(rel, ec);
        if (ec) dir = rel;
        for (const std::string& name : files_of(dir)) {
            if (!replay_name_ok(name)) continue;
            const fs::path p = dir / name;
            const std::string utf8 = to_utf8(p);
            // choice_put() cuts text that is too long, and a cut path would no longer name the
            // replay, so such a file is left out.
            if (utf8.size() > 511) continue;
            ReplayInfo r;
            if (!read_replay(p, &r)) continue;
            LauncherStartEntry e{};
            uintmax_t size = 0;
            file_size_mtime(p, &size, &e.mtime);
            e.kind = LAUNCHER_START_REPLAY, e.slot = -1;
            e.from_power_on = r.from_power_on ? 1 : 0, e.frames = r.frames;
            choice_put(e.label, sizeof e.label,
                       !r.name.empty()   ? r.name
                       : r.from_power_on ? std::string("Replay from power-on")
                                         : "Replay");
            choice_put(e.path, sizeof e.path, utf8);
            if (r.thumb_offset) {
                // A replay carries its picture inside itself, so the thumb path is the replay's
                // own path and the offset points into it.
                choice_put(e.thumb_path, sizeof e.thumb_path, utf8);
                e.thumb_offset = r.thumb_offset, e.thumb_width = r.thumb_width, e.thumb_height = r.thumb_height;
            }
            // Stays 0 unless both hashes are known, since an older recording may carry none.
            e.build_match = known && r.has_codegen ? (r.codegen == hash ? 1 : 2) : 0;
            replays.push_back(e);
        }
    }
    std::sort(replays.begin(), replays.end(), newer);
    // Replays have a limit of their own, so many recordings can't push save states out of the
    // list.
    if (replays.size() > LAUNCHER_START_KEEP) {
        sum.dropped_replays = uint32_t(replays.size() - LAUNCHER_START_KEEP);
        replays.resize(LAUNCHER_START_KEEP);
    }
    kept.insert(kept.end(), replays.begin(), replays.end());
    // States stand before replays, so a small capacity cuts replays first.
    const int n = std::min(int(kept.size()), capacity);
    std::copy(kept.begin(), kept.begin() + n, out);
    if (info) *info = sum;
    return n;
}

bool launcher_start_thumb_rgba(const LauncherStartEntry* e, std::vector<uint8_t>* rgba) {
    if (!e || !rgba || !e->thumb_path[0] || e->thumb_width < 1 || e->thumb_width > 512 || e->thumb_height < 1 ||
        e->thumb_height > 512)
        return false;
    std::error_code ec;
    const fs::path file = fs::u8path(e->thumb_path);
    // fopen() can succeed on a folder on some systems, so the kind of file is checked first.
    if (!fs::is_regular_file(file, ec)) return false;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    const size_t n = size_t(e->thumb_width) * e->thumb_height;
    // The vector is resized before the read, so after a failure it holds no usable picture and the
    // caller must go by the result.
    rgba->assign(n * 4, 0);
    const bool ok = read_at(f, long(e->thumb_offset), rgba->data(), rgba->size());
    std::fclose(f);
    if (!ok) return false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* px = rgba->data() + i * 4;
        std::swap(px[0], px[2]);  // B G R A -> R G B A
        // The stored alpha is ignored and the picture is made opaque.
        px[3] = 255;
    }
    return true;
}

extern "C" void psx_start_from_load(LauncherModel* m, const char* base_dir, const char* saves_dir,
                                    const char* own_token) {
    if (!launcher_model_start_from_available(m)) return;
    const std::string saves =
        saves_dir && *saves_dir ? std::string(saves_dir) : to_utf8(fs::u8path(base_dir ? base_dir : "") / "saves");
    // Static to keep the full array off the stack, so two calls must not overlap. The model copies
    // the entries, and the next call may overwrite them.
    static LauncherStartEntry buffer[LAUNCHER_START_MAX];
    LauncherStartScanInfo info{};
    const int n = psx_start_scan(saves.c_str(), base_dir, own_token, buffer, LAUNCHER_START_MAX, &info);
    launcher_model_set_start_entries(m, buffer, n, &info);
}

extern "C" void psx_start_from_vars(const LauncherModel* m, int skip, PsxStartFromVars* out) {
    if (!out) return;
    // The names are filled in even when `skip` is set, because psx_start_from_apply() needs them
    // to clear what it set before.
    out->slot_name = "PSX_LOAD_SLOT", out->replay_name = "PSX_REPLAY_FILE";
    out->slot_value[0] = out->replay_value[0] = '\0';
    if (skip) return;
    int32_t slot = -1;
    const char* path = nullptr;
    const int kind = launcher_model_start_handover(m, &slot, &path);
    // At most one of the two values is filled. The quick save is passed as "quick" and a slot by
    // its zero-based number, so the entry labelled "Slot 4" gives "3". A replay path that does not
    // fit leaves its value empty.
    if (kind == 1 && slot == LAUNCHER_START_QUICK_SLOT) std::snprintf(out->slot_value, sizeof out->slot_value, "quick");
    else if (kind == 1) std::snprintf(out->slot_value, sizeof out->slot_value, "%d", slot);
    else if (kind == 2 && path && std::strlen(path) < sizeof out->replay_value)
        std::snprintf(out->replay_value, sizeof out->replay_value, "%s", path);
}

// Can be called again after the choice has changed: a variable set for the earlier choice is
// removed when its value is now empty. `skip` empties both.
extern "C" void psx_start_from_apply(const LauncherModel* m, int skip) {
    PsxStartFromVars v;
    psx_start_from_vars(m, skip, &v);
    const struct {
        const char* name;
        const char* value;
    } rows[2] = {{v.slot_name, v.slot_value}, {v.replay_name, v.replay_value}};
    for (int i = 0; i < 2; ++i) {
        // Both the process environment (children) and the start-up's own
        // table of the variables it reads.
        if (rows[i].value[0]) {
            setenv(rows[i].name, rows[i].value, 1);
            psx_host_option_set(rows[i].name, rows[i].value);
            s_set_by_us[i] = true;
        } else if (s_set_by_us[i]) {
            unsetenv(rows[i].name);
            psx_host_option_set(rows[i].name, nullptr);
            s_set_by_us[i] = false;
        }
    }
}

void launcher_start_offer(const char* base_dir, const char* saves_dir, const char* own_token) {
    s_offer.made = true;
    s_offer.base = base_dir ? base_dir : "";
    s_offer.saves = saves_dir ? saves_dir : "";
    s_offer.token = own_token ? own_token : "";
}

void launcher_start_load_offer(LauncherModel* m) {
    if (!m || !s_offer.made) return;
    // Must come first: psx_start_from_load() does nothing while the model has no start choices.
    m->start_from = true;
    psx_start_from_load(m, s_offer.base.c_str(), s_offer.saves.empty() ? nullptr : s_offer.saves.c_str(),
                        s_offer.token.empty() ? nullptr : s_offer.token.c_str());
}

bool launcher_model_start_from_available(const LauncherModel* m) { return m && m->start_from; }

void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int n,
                                      const LauncherStartScanInfo* info) {
    if (!m) return;
    // A null list or a negative count empties the model's list, and a longer list is cut to the
    // array's size.
    const int count = !entries || n < 0 ? 0 : std::min(n, int(LAUNCHER_START_MAX));
    for (int i = 0; i < count; ++i) m->start_entries[i] = entries[i];
    m->start_count = count;
    // The selection is an index, and after a new scan the old one could mean another entry.
    m->start_selected = -1;
    m->start_info = info ? *info : LauncherStartScanInfo{};
}

// Gives 0 while start choices are off, which also makes launcher_model_start_entry() return null
// for every index.
int32_t launcher_model_start_count(const LauncherModel* m) { return m && m->start_from ? m->start_count : 0; }

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int32_t i) {
    return i >= 0 && i < launcher_model_start_count(m) ? &m->start_entries[i] : nullptr;
}

int32_t launcher_model_start_selected(const LauncherModel* m) {
    return m && m->start_from && m->start_selected >= 0 && m->start_selected < m->start_count ? m->start_selected : -1;
}

// Recording a replay and starting from a choice exclude each other. This drops the choice when
// recording is on; launcher_model_select_start() turns recording off when a choice is made.
void launcher_model_start_sync(LauncherModel* m) {
    if (m && m->settings.record_replay) m->start_selected = -1;
}

int launcher_model_start_handover(const LauncherModel* m, int32_t* slot, const char** path) {
    if (slot) *slot = -1;
    if (path) *path = nullptr;
    // With nothing selected the index is -1, the entry is null and the result is 0. Otherwise 1
    // means a state with its slot, 2 a replay with its path, which points into the model and holds
    // only until the list is replaced.
    const LauncherStartEntry* e = launcher_model_start_entry(m, launcher_model_start_selected(m));
    if (!e) return 0;
    if (e->kind == LAUNCHER_START_STATE && e->slot >= 0) {
        if (slot) *slot = e->slot;
        return 1;
    }
    if (e->kind == LAUNCHER_START_REPLAY && e->path[0]) {
        if (path) *path = e->path;
        return 2;
    }
    return 0;
}

// Returns the index it was given even when it refuses it, so the real selection must be read from
// launcher_model_start_selected(). An index without an entry, such as -1, clears the choice. Discs
// count from 1 in file names and from 0 in the model, so a state of disc 2 selects disc index 1.
int32_t launcher_model_select_start(LauncherModel* m, int32_t index) {
    if (!m) return index;
    const LauncherStartEntry* e = launcher_model_start_entry(m, index);
    if (!e || (e->kind != LAUNCHER_START_STATE && e->kind != LAUNCHER_START_REPLAY)) {
        m->start_selected = -1;
        return index;
    }
    // A state of another disc of the roster brings its disc along.
    if (e->kind == LAUNCHER_START_STATE && e->disc > 0 && e->disc - 1 < m->disc_count)
        launcher_model_select_disc(m, e->disc - 1);
    m->settings.record_replay = 0;
    m->start_selected = index;
    return index;
}
