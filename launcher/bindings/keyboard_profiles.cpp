// Keyboard profiles over any console's keyboard adapter, on POSIX: the
// folder under the user's configuration folder, listing with readdir, and a
// save written beside its name, synced and renamed into place.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_binds.h"
#include "mui_kbp.h"
#include "psx_host_atomic_file.h"
#include "psx_host_input.h"
#include "psx_host_open.h"
#include "psx_host_options.h"

namespace {

constexpr PSXMorvekV4::HostFileKind kProfileFile{"keyboard profile", 1u << 20};
// Longest path accepted, in characters; with its terminator it fills the 1024-byte folder buffers
// used further down.
constexpr size_t kKbProfilePathMax = 1023;
// Two slots are the most a file line can carry, since launcher_key_pair_split yields a first and a
// second name.
constexpr int kMaxSlots = 2, kMaxButtons = 32;

// The remembered answer of mui_kbp_in_use for one player. It holds only while the generation, the
// key hash, the system, the folder and the path are all unchanged. An empty name is an answer too:
// no profile matches.
struct UseEntry {
    bool valid = false;
    int32_t generation = 0;
    uint32_t hash = 0;
    std::string system, folder, path, name;
};

// One cache entry per zero-based player, which is why player numbers are capped at 8 throughout.
// Raising the generation makes all eight entries stale at once, without clearing them.
struct KbProfiles {
    int32_t generation = 1;
    UseEntry use[8];
};
KbProfiles s_kbp;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool kb_profile_iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Checks the callbacks and sizes the generic code relies on. The others (is_default, reset,
// save_file, load_file, matches_file) are optional and tested where they are used.
bool usable(const KbAdapter* a) {
    return a && a->system && a->get && a->default_key && a->apply && a->labels && a->buttons >= 1 &&
           a->buttons <= kMaxButtons && a->slots >= 1 && a->slots <= kMaxSlots;
}

// Players are counted from 0 here; the launcher functions at the end count from 1 and subtract.
bool player_ok(const KbAdapter* a, int player) { return player >= 0 && player < std::min(a->players, 8); }

// A row lists the slots of button 0, then those of button 1 and so on, so a slot sits at b * slots
// + s. default_row, generic_read and the adapter's apply share this layout, and comparing two rows
// depends on it.
std::vector<int32_t> current_row(const KbAdapter* a, const char* path, int player) {
    std::vector<int32_t> row;
    for (int b = 0; b < a->buttons; ++b)
        for (int s = 0; s < a->slots; ++s) row.push_back(a->get(a, path, player, b, s));
    return row;
}

std::vector<int32_t> default_row(const KbAdapter* a, int player) {
    std::vector<int32_t> row;
    for (int b = 0; b < a->buttons; ++b)
        for (int s = 0; s < a->slots; ++s) row.push_back(a->default_key(a, player, b, s));
    return row;
}

// The adapter's own test wins when it has one; otherwise the current keys must equal the defaults
// in each slot.
bool is_default(const KbAdapter* a, const char* path, int player) {
    if (a->is_default) return a->is_default(a, path, player) != 0;
    return current_row(a, path, player) == default_row(a, player);
}

std::string profile_file(const char* folder, const std::string& name) {
    return std::string(folder) + "/" + name + ".ini";
}

// Regular files only: a link or a folder named like a profile is no profile.
bool regular(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Letter case is ignored first, then the shorter name wins, so "wasd" comes before "WASD 2". The
// last byte-wise comparison separates names that differ only in case and keeps the order definite,
// whatever order readdir gave.
bool kbp_order(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::vector<std::string> kbp_files(const char* folder) {
    std::vector<std::string> names;
    // The 6 is the least a profile adds to the folder: a slash, one character of name and ".ini".
    if (!folder || !*folder || std::strlen(folder) + 6 > kKbProfilePathMax) return names;
    DIR* d = opendir(folder);
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // The length test comes first because size() - 4 is unsigned and would wrap on a shorter
        // name. The limit of 32 is the one mui_kbp_check_name sets.
        if (n.size() <= 4 || n.size() - 4 > 32 || !kb_profile_iequal(n.substr(n.size() - 4), ".ini")) continue;
        const std::string base = n.substr(0, n.size() - 4);
        // This also drops a file called "Default.ini", for which the check answers
        // MUI_KBP_RESERVED; that name belongs to the built-in entry.
        if (mui_kbp_check_name(base.c_str()) != MUI_KBP_DONE) continue;
        if (!regular(std::string(folder) + "/" + n)) continue;
        names.push_back(base);
        if (names.size() == MUI_KBP_MAX_PROFILES) break;
    }
    closedir(d);
    std::sort(names.begin(), names.end(), kbp_order);
    return names;
}

// The listed name equal to `name` whatever its letter case; "" none.
std::string find_profile(const char* folder, const char* name) {
    // Should two files differ only in letter case, the first in kbp_order is taken, so "WASD" is
    // found before "wasd".
    for (const std::string& n : kbp_files(folder))
        if (kb_profile_iequal(n, name)) return n;
    return "";
}

// Flushes the folder itself, since a rename or removal changes its entries and not the contents of
// a file. It is best effort: a failure is not reported, and the finished change stands.
void sync_folder(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool make_folders(const std::string& folder) {
    // Creates each parent in turn. Starting at 1 keeps a leading slash from yielding an empty
    // part: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') {
            const std::string part = folder.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    // mkdir reports EEXIST for a plain file as well, so the last part must still prove to be a
    // folder.
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* key_name(const KbAdapter* a, int32_t code) {
    if (code >= 1 && code <= 511) {
        const char* n = psx_host_scancode_name(code);
        return n && *n ? n : "None";
    }
    // Mouse buttons have names only for the "snes" adapter; for other systems such a code is
    // written as "None". key_code applies the same rule to "Mouse1" to "Mouse5" when reading.
    if (std::strcmp(a->system, "snes") == 0 && code >= LAUNCHER_KEY_MOUSE1 && code <= LAUNCHER_KEY_MOUSE5)
        return launcher_key_code_name(code);
    return "None";
}

int32_t key_code(const KbAdapter* a, const std::string& text) {
    if (text.empty()) return 0;
    const int sc = psx_host_scancode_from_name(text.c_str());
    if (sc > 0) return sc;
    std::string l;
    for (char c : text.substr(0, 39)) l += lower(c);
    // The alias table would turn the three short mouse names into codes from 513 to 515; in a
    // profile they mean unbound, so they are caught before it is asked.
    if (l == "none" || l == "lmb" || l == "mmb" || l == "rmb") return 0;
    const bool mouse_n = l.size() == 6 && l.compare(0, 5, "mouse") == 0 && l[5] >= '1' && l[5] <= '5';
    if (mouse_n && std::strcmp(a->system, "snes") != 0) return 0;
    return launcher_key_alias_code(l.c_str());
}

// Writes the section as [player1] whichever player is saved. generic_read falls back to that
// section, so a profile saved from one player can be loaded into another.
bool generic_write(const KbAdapter* a, const char* path, int player, const std::string& file) {
    std::string out = "# " + std::string(a->system) +
                      " keyboard profile: one player's keys. The file name is the\n"
                      "# profile's name. Values are SDL key names, which name a key by its\n"
                      "# place on the keyboard; \"None\" leaves an input unbound" +
                      std::string(a->slots == 2 ? "; a second name after a comma is the alternate key" : "") +
                      ".\n\n[player1]\n";
    for (int b = 0; b < a->buttons; ++b) {
        char line[160];
        const int32_t k0 = a->get(a, path, player, b, 0);
        const int32_t k1 = a->slots == 2 ? a->get(a, path, player, b, 1) : 0;
        // A missing first key is still written when there is an alternate, as in "None, B", so
        // that B returns to the second slot. With no alternate the comma is left out, which reads
        // back as an empty second slot.
        if (a->slots == 1 || k1 < 1) std::snprintf(line, sizeof line, "%-9s = %s\n", a->labels[b], key_name(a, k0));
        else std::snprintf(line, sizeof line, "%-9s = %s, %s\n", a->labels[b], key_name(a, k0), key_name(a, k1));
        out += line;
    }
    return morvek_atomic_file_store(file.c_str(), out.data(), out.size()) == 1;
}

// Newlines are not in the set because generic_read has already cut the text at them; the carriage
// return is, for files with CRLF line ends.
std::string kb_profile_trim(const std::string& s) {
    size_t x = 0, y = s.size();
    while (x < y && (s[x] == ' ' || s[x] == '\t' || s[x] == '\r')) ++x;
    while (y > x && (s[y - 1] == ' ' || s[y - 1] == '\t' || s[y - 1] == '\r')) --y;
    return s.substr(x, y - x);
}

// Reads all player sections into separate rows and picks one at the end, so the sections may come
// in any order. *row is written only on success. The player must have passed player_ok, as it
// indexes the arrays of eight.
bool generic_read(const KbAdapter* a, int player, const std::string& file, std::vector<int32_t>* row) {
    if (!regular(file)) return false;
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(file, kProfileFile, &text)) return false;
    std::vector<int32_t> rows[8];
    int lines[8] = {};
    bool seen[8] = {};
    // Starting from the defaults gives a button that the file leaves out its default key and not
    // an unbound one. Rows past a->players borrow the defaults of player 0, so default_key is not
    // asked about a player the adapter lacks.
    for (int i = 0; i < 8; ++i) rows[i] = default_row(a, i < a->players ? i : 0);
    int sel = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Only the first 255 characters of a line count, but the next line still starts after the
        // real newline.
        const std::string line = kb_profile_trim(text.substr(at, std::min<size_t>(end - at, 255)));
        at = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // An unknown section leaves nothing selected, so its lines are skipped and do not land
            // in the section before it.
            sel = -1;
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '8') {
                // "player3" selects row '3' - '1' = 2.
                sel = name[6] - '1';
                seen[sel] = true;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (sel < 0 || eq == std::string::npos) continue;
        const std::string key = kb_profile_trim(line.substr(0, eq));
        const std::string value = kb_profile_trim(line.substr(eq + 1));
        for (int b = 0; b < a->buttons; ++b) {
            if (!kb_profile_iequal(key, a->labels[b])) continue;
            std::string first, second;
            // The split only decides where the value is cut; key_code then applies the rules of
            // this system to each half.
            launcher_key_pair_split(value, launcher_key_code_from_name, &first, &second);
            // With two slots, button 3 fills entries 6 and 7. With one slot the second name is
            // dropped.
            rows[sel][size_t(b * a->slots)] = key_code(a, first);
            // Assigned even when the line names one key: the second half is then empty, its code
            // is 0, and the default alternate is cleared.
            if (a->slots == 2) rows[sel][size_t(b * 2 + 1)] = key_code(a, second);
            ++lines[sel];
            break;
        }
    }
    // The player's own section is preferred, then [player1]. The choice looks at the headers
    // alone, so an own section without a known button line fails below and does not fall back.
    const int taken = seen[player] ? player : seen[0] ? 0 : -1;
    if (taken < 0 || lines[taken] == 0) return false;
    *row = rows[taken];
    return true;
}

void apply_row(const KbAdapter* a, const char* path, int player, const std::vector<int32_t>& row) {
    a->apply(a, path, player, row.data());
}

// In the generic case a file matches by its effect: buttons it omits are compared as defaults, and
// a file that cannot be read matches nothing.
bool file_matches(const KbAdapter* a, const char* path, int player, const std::string& file) {
    if (a->matches_file) return a->matches_file(a, path, player, file.c_str()) != 0;
    std::vector<int32_t> row;
    return generic_read(a, player, file, &row) && row == current_row(a, path, player);
}

}  // namespace

// Decides which names may become file names. Neither a slash nor a backslash is accepted, so a
// name cannot point into another folder. "Default" gets its own result because callers treat it as
// the built-in entry and not as a malformed name.
int mui_kbp_check_name(const char* name) {
    if (!name) return MUI_KBP_INVALID_NAME;
    const size_t n = std::strlen(name);
    if (n < 1 || n > 32) return MUI_KBP_INVALID_NAME;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::strchr(" ()+-._", c) != nullptr;
        if (!ok) return MUI_KBP_INVALID_NAME;
    }
    // A leading dot would hide the file on POSIX; this rule also refuses "." and "..".
    if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return MUI_KBP_INVALID_NAME;
    // Windows reserves its device names with an extension as well, so only the part before the
    // first dot is compared: "con.old" is refused for "con", and "LPT1" for "lpt1".
    std::string base(name, std::strcspn(name, "."));
    for (char& c : base) c = lower(c);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return MUI_KBP_INVALID_NAME;
    if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '0' &&
        base[3] <= '9')
        return MUI_KBP_INVALID_NAME;
    if (kb_profile_iequal(name, "Default")) return MUI_KBP_RESERVED;
    return MUI_KBP_DONE;
}

// Finds the profile folder without creating it. On failure buf holds an empty string, provided it
// has room for one, and the listing then offers "Default" alone.
int mui_kbp_dir(const KbAdapter* a, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!a || !a->system) return 0;
    std::string folder;
    const char* own = a->profiles_env ? psx_host_option(a->profiles_env) : nullptr;
    const char* shared = psx_host_option("MORVEK_UI_KEYBOARD_PROFILES_DIR");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // The adapter's own option names the folder outright, while the shared one gets the system
    // name appended. Otherwise XDG_CONFIG_HOME comes before HOME: with HOME "/home/u", system
    // "snes" and no subfolder of its own, the result is
    // "/home/u/.config/morvek-ui/keyboard-profiles/snes".
    if (own && *own) folder = own;
    else if (shared && *shared) folder = std::string(shared) + "/" + a->system;
    else if ((xdg && *xdg) || (home && *home))
        folder = (xdg && *xdg ? std::string(xdg) : std::string(home) + "/.config") + "/" +
                 (a->profiles_subdir ? std::string(a->profiles_subdir)
                                     : "morvek-ui/keyboard-profiles/" + std::string(a->system));
    // A folder that does not fit with its terminator is refused, since a cut path would name a
    // different place.
    if (folder.empty() || folder.size() >= size) return 0;
    std::snprintf(buf, size, "%s", folder.c_str());
    return 1;
}

int mui_kbp_list(const char* folder, char (*out)[MUI_KBP_NAME], int max) {
    if (!out || max < 1) return 0;
    std::snprintf(out[0], MUI_KBP_NAME, "Default");
    // The built-in entry takes the first place and counts towards max.
    int n = 1;
    for (const std::string& name : kbp_files(folder)) {
        if (n >= max) break;
        std::snprintf(out[n++], MUI_KBP_NAME, "%s", name.c_str());
    }
    return n;
}

// Saves the player's current keys under a name. An existing profile is matched whatever its letter
// case and replaced only if overwrite is set; otherwise the caller gets MUI_KBP_EXISTS and nothing
// is written.
int mui_kbp_save_as(const KbAdapter* a, const char* folder, const char* name, const char* path, int player,
                    int overwrite) {
    const int check = mui_kbp_check_name(name);
    if (check != MUI_KBP_DONE) return check;
    if (!usable(a) || !player_ok(a, player) || !folder || !*folder) return MUI_KBP_FAILED;
    const std::string existing = find_profile(folder, name);
    if (!existing.empty() && !overwrite) return MUI_KBP_EXISTS;
    // Overwriting keeps the spelling on disk: saving "wasd" over "WASD" writes WASD.ini and leaves
    // no second file beside it.
    const std::string target = profile_file(folder, existing.empty() ? name : existing);
    if (target.size() > kKbProfilePathMax) return MUI_KBP_FAILED;
    if (existing.empty() && !make_folders(folder)) return MUI_KBP_FAILED;
    // The rename below swaps the finished file in at one stroke, so the old profile stays whole
    // until then. The name ends in ".tmp", so kbp_files does not list a leftover.
    const std::string tmp = target + ".tmp";
    const bool written =
        a->save_file ? a->save_file(a, path, player, tmp.c_str()) != 0 : generic_write(a, path, player, tmp);
    if (!written || std::rename(tmp.c_str(), target.c_str()) != 0) {
        std::remove(tmp.c_str());
        return MUI_KBP_FAILED;
    }
    sync_folder(folder);
    ++s_kbp.generation;
    return MUI_KBP_DONE;
}

int mui_kbp_load(const KbAdapter* a, const char* folder, const char* name, const char* path, int player) {
    if (!usable(a) || !player_ok(a, player)) return MUI_KBP_FAILED;
    // "Default" has no file behind it, so it is handled before the name check, which would refuse
    // it as reserved.
    if (name && kb_profile_iequal(name, "Default")) {
        if (a->reset) a->reset(a, path, player);
        else apply_row(a, path, player, default_row(a, player));
        ++s_kbp.generation;
        // Neither way of resetting gives a result that is used here, so success is judged by
        // reading the keys back.
        return is_default(a, path, player) ? MUI_KBP_DONE : MUI_KBP_FAILED;
    }
    if (mui_kbp_check_name(name) != MUI_KBP_DONE) return MUI_KBP_INVALID_NAME;
    const std::string found = find_profile(folder, name);
    if (found.empty()) return MUI_KBP_NO_SUCH;
    const std::string file = profile_file(folder, found);
    if (file.size() > kKbProfilePathMax) return MUI_KBP_NO_SUCH;
    int result = MUI_KBP_DONE;
    if (a->load_file) {
        if (!a->load_file(a, path, player, file.c_str())) result = MUI_KBP_UNREADABLE;
    } else {
        std::vector<int32_t> row;
        if (generic_read(a, player, file, &row)) apply_row(a, path, player, row);
        else result = MUI_KBP_UNREADABLE;
    }
    // Raised after a failed load too, so the next mui_kbp_in_use looks again.
    ++s_kbp.generation;
    return result;
}

int mui_kbp_load_file(const KbAdapter* a, const char* path, int player, const char* file) {
    // The file may lie outside the profile folder and needs no valid profile name, but it must be
    // a regular file; a symbolic link is refused.
    if (!usable(a) || !player_ok(a, player) || !file || !*file || !regular(file)) return 0;
    bool ok = false;
    if (a->load_file) {
        ok = a->load_file(a, path, player, file) != 0;
    } else {
        std::vector<int32_t> row;
        ok = generic_read(a, player, file, &row);
        if (ok) apply_row(a, path, player, row);
    }
    ++s_kbp.generation;
    return ok ? 1 : 0;
}

int mui_kbp_rename(const char* folder, const char* old_name, const char* new_name) {
    if (old_name && kb_profile_iequal(old_name, "Default")) return MUI_KBP_RESERVED;
    const int check = mui_kbp_check_name(new_name);
    if (check != MUI_KBP_DONE) return check;
    if (mui_kbp_check_name(old_name) != MUI_KBP_DONE) return MUI_KBP_INVALID_NAME;
    const std::string old_found = find_profile(folder, old_name);
    if (old_found.empty()) return MUI_KBP_NO_SUCH;
    // When only the letter case changes, the search would find the profile itself and report a
    // clash, so "wasd" to "WASD" skips it.
    if (!kb_profile_iequal(old_found, new_name) && !find_profile(folder, new_name).empty()) return MUI_KBP_EXISTS;
    const std::string from = profile_file(folder, old_found), to = profile_file(folder, new_name);
    if (to.size() > kKbProfilePathMax) return MUI_KBP_FAILED;
    if (from == to) return MUI_KBP_DONE;
    const bool moved = std::rename(from.c_str(), to.c_str()) == 0;
    if (moved) sync_folder(folder);
    ++s_kbp.generation;
    return moved ? MUI_KBP_DONE : MUI_KBP_FAILED;
}

int mui_kbp_delete(const char* folder, const char* name) {
    if (name && kb_profile_iequal(name, "Default")) return MUI_KBP_RESERVED;
    if (mui_kbp_check_name(name) != MUI_KBP_DONE) return MUI_KBP_INVALID_NAME;
    // A null folder lists no files, so the function returns below before a path is built from it.
    const std::string found = find_profile(folder, name);
    if (found.empty()) return MUI_KBP_NO_SUCH;
    const std::string file = profile_file(folder, found);
    if (file.size() > kKbProfilePathMax) return MUI_KBP_NO_SUCH;
    const bool removed = std::remove(file.c_str()) == 0;
    if (removed) sync_folder(folder);
    ++s_kbp.generation;
    return removed ? MUI_KBP_DONE : MUI_KBP_FAILED;
}

// FNV-1a over the current row. An unusable adapter gives the start value; the player is not
// checked here, so callers do that first.
uint32_t mui_kbp_keys_hash(const KbAdapter* a, const char* path, int player) {
    uint32_t h = 2166136261u;
    if (!usable(a)) return h;
    for (int32_t code : current_row(a, path, player))
        for (int byte = 0; byte < 4; ++byte) {
            // Takes the bytes from lowest to highest by shifting, so the hash does not depend on
            // the machine's byte order.
            h ^= uint32_t(code) >> (8 * byte) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

// Names the profile whose keys equal the player's current ones, returning 0 and an empty name if
// there is none. The hash is taken anew at each call, so changed keys are noticed by themselves;
// files changed from outside are noticed only after mui_kbp_invalidate.
int mui_kbp_in_use(const KbAdapter* a, const char* folder, const char* path, int player, char* buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    if (!usable(a) || !player_ok(a, player)) return 0;
    const uint32_t hash = mui_kbp_keys_hash(a, path, player);
    const std::string f = folder ? folder : "", p = path ? path : "";
    UseEntry& e = s_kbp.use[player];
    if (!(e.valid && e.generation == s_kbp.generation && e.hash == hash && e.system == a->system && e.folder == f &&
          e.path == p)) {
        std::string answer;
        // The defaults are tested first, so a saved profile with the same keys is reported as
        // "Default". Among equal files the first in listing order wins.
        if (is_default(a, path, player)) answer = "Default";
        else
            for (const std::string& n : kbp_files(folder))
                if (file_matches(a, path, player, profile_file(folder, n))) {
                    answer = n;
                    break;
                }
        // An empty answer is stored as well, which spares reading all the files again while
        // nothing matches.
        e = {true, s_kbp.generation, hash, a->system, f, p, answer};
    }
    if (buf && size) std::snprintf(buf, size, "%s", e.name.c_str());
    return e.name.empty() ? 0 : 1;
}

void mui_kbp_invalidate(void) { ++s_kbp.generation; }

// ---- The launcher's front --------------------------------------------------

namespace {

// What a launcher call needs to reach the functions above. A null adapter means the model has no
// keyboard adapter; an empty folder means none could be found.
struct Front {
    const KbAdapter* a = nullptr;
    const char* path = nullptr;
    char folder[1024] = {};
};

Front front_of(const LauncherModel* model) {
    Front f;
    f.a = kb_adapter(model, &f.path);
    if (f.a) mui_kbp_dir(f.a, f.folder, sizeof f.folder);
    return f;
}

// Players count from 1 here, hence the player - 1 in the calls below.
bool in_range(const Front& f, int player) { return f.a && player >= 1 && player <= std::min(f.a->players, 8); }

}  // namespace

int launcher_binds_kb_profiles_supported(const LauncherModel* model, int player) {
    return in_range(front_of(model), player) ? 1 : 0;
}

const char* launcher_binds_kb_profiles_dir(const LauncherModel* model) {
    // The result lives in this buffer and is overwritten by the next call.
    static char s_folder[1024];
    const Front f = front_of(model);
    std::snprintf(s_folder, sizeof s_folder, "%s", f.folder);
    return s_folder;
}

int launcher_binds_kb_profile_list(const LauncherModel* model, char (*out)[MUI_KBP_NAME], int max) {
    const Front f = front_of(model);
    return f.a ? mui_kbp_list(f.folder, out, max) : 0;
}

int launcher_binds_kb_profile_in_use(const LauncherModel* model, int player, char* buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    const Front f = front_of(model);
    return in_range(f, player) ? mui_kbp_in_use(f.a, f.folder, f.path, player - 1, buf, size) : 0;
}

uint32_t launcher_binds_kb_keys_stamp(const LauncherModel* model, int player) {
    const Front f = front_of(model);
    // 0 is returned when the player has no keyboard profiles.
    return in_range(f, player) ? mui_kbp_keys_hash(f.a, f.path, player - 1) : 0;
}

int launcher_binds_kb_profile_save_as(LauncherModel* model, int player, const char* name, int overwrite) {
    const Front f = front_of(model);
    return in_range(f, player) ? mui_kbp_save_as(f.a, f.folder, name, f.path, player - 1, overwrite) : MUI_KBP_FAILED;
}

int launcher_binds_kb_profile_load(LauncherModel* model, int player, const char* name) {
    const Front f = front_of(model);
    if (!in_range(f, player)) return MUI_KBP_FAILED;
    const int r = mui_kbp_load(f.a, f.folder, name, f.path, player - 1);
    // Done after a failed load as well, and only once the adapter has finished with the keys.
    launcher_binds_refresh(model);
    return r;
}

int launcher_binds_kb_profile_rename(LauncherModel* model, const char* old_name, const char* new_name) {
    const Front f = front_of(model);
    // Renaming concerns no single player, so it is enough that the adapter has one.
    return f.a && f.a->players > 0 ? mui_kbp_rename(f.folder, old_name, new_name) : MUI_KBP_FAILED;
}

int launcher_binds_kb_profile_delete(LauncherModel* model, const char* name) {
    const Front f = front_of(model);
    return f.a && f.a->players > 0 ? mui_kbp_delete(f.folder, name) : MUI_KBP_FAILED;
}

int launcher_binds_load_keyboard_file(LauncherModel* model, int player, const char* file) {
    const Front f = front_of(model);
    if (!in_range(f, player)) return 0;
    const int ok = mui_kbp_load_file(f.a, f.path, player - 1, file);
    launcher_binds_refresh(model);
    return ok;
}
