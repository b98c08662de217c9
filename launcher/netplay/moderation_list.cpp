// The player's ignore and block lists, kept by account id in
// "moderation.ini" (the launcher's netplay folder). Names are labels only:
// the list never matches on them, so a rename does not escape it. Ignored
// players' chat is hidden; blocked players are hidden everywhere and the
// matchmaker is asked not to pair them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher_netplay.h"
#include "psx_host_atomic_file.h"

namespace {

// One listed player. The id holds up to 39 bytes and its terminator. Level 0 is not stored, since
// setting it removes the entry.
struct Entry {
    char id[40];
    char name[64];
    int level;
};

constexpr int kMax = 512;
bool g_loaded = false;
std::string g_path;
int g_count = 0;
Entry g_entries[kMax];

constexpr const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Also cuts line ends from the tail, so a file with \r\n reads the same. A string of blanks alone
// comes back empty.
std::string trim(const std::string& s, bool tail_only_newlines = false) {
    size_t a = 0, b = s.size();
    if (!tail_only_newlines)
        while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Exact match on the id, returning its index or -1. A null or empty id matches nothing, so the
// level queries answer 0 for it.
int find(const char* id) {
    if (!id || !*id) return -1;
    for (int i = 0; i < g_count; ++i)
        if (!std::strcmp(g_entries[i].id, id)) return i;
    return -1;
}

void add(const std::string& id, const std::string& name, int level) {
    // A longer id is dropped, not cut, because a cut one would no longer match its account.
    if (g_count >= kMax || id.empty() || id.size() > 39) return;
    Entry& e = g_entries[g_count++];
    std::snprintf(e.id, sizeof e.id, "%s", id.c_str());
    np_copy_utf8(e.name, sizeof e.name, name.c_str());
    e.level = level;
}

}  // namespace

extern "C" {

// Replaces the list in memory with the file's. The path is kept for later saves even when there is
// no file yet; the read loop then ends at once and the list is empty.
void morvek_moderation_load(const char* directory) {
    g_count = 0;
    g_loaded = true;
    g_path = std::string(directory && *directory ? directory : ".") + "/moderation.ini";
    std::ifstream f(g_path, std::ios::binary);
    int section = 0;  // 0 none or unknown, 1 ignored, 2 blocked
    std::string raw;
    while (std::getline(f, raw)) {
        if (raw.size() > 511) raw.resize(511);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // An unknown heading sets 0, so the entries under it are skipped instead of joining
            // the section before.
            section = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
            continue;
        }
        if (!section) continue;
        const size_t eq = line.find('=');
        // The first '=' splits the line: "ab12 = x=y" gives the id "ab12" and the name "x=y". A
        // line without one is all id, and needs the test because npos + 1 wraps to 0 and would
        // return the id as its name.
        add(trim(line.substr(0, eq)), eq == std::string::npos ? "" : trim(line.substr(eq + 1)), section);
    }
}

int morvek_moderation_save() {
    if (!g_loaded) return -1;
    std::string text = kHeader;
    for (int level : {1, 2}) {
        bool any = false;
        for (int i = 0; i < g_count; ++i) {
            const Entry& e = g_entries[i];
            // The second pass takes level 2, the first takes everything else. The heading waits
            // for a first entry, so an empty section writes none.
            if ((level == 2) != (e.level == 2)) continue;
            if (!any) text += std::string("\n[") + (level == 1 ? "ignored" : "blocked") + "]\n";
            any = true;
            text += std::string(e.id) + " = " + e.name + "\n";
        }
    }
    // The error code keeps a failure here from throwing; the store below then decides the result.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(g_path).parent_path(), ec);
    return morvek_atomic_file_store(g_path.c_str(), text.data(), text.size()) == 1 ? 0 : -1;
}

int morvek_moderation_level(const char* id) {
    const int i = find(id);
    return i < 0 ? 0 : g_entries[i].level;
}
// A blocked player counts as ignored too, as an entry of either level will do.
int morvek_moderation_is_ignored(const char* id) { return find(id) >= 0 ? 1 : 0; }
int morvek_moderation_is_blocked(const char* id) { return morvek_moderation_level(id) == 2 ? 1 : 0; }

void morvek_moderation_set(const char* id, const char* name, int level) {
    if (!id || !*id) return;
    const int i = find(id);
    if (i >= 0) {
        // The last entry fills the gap, so indexes change: removing 0 of three moves entry 2 to 0.
        // A caller walking the list by index must not carry one across a removal.
        if (level == 0) g_entries[i] = g_entries[--g_count];
        else {
            g_entries[i].level = level;
            if (name && *name) np_copy_utf8(g_entries[i].name, sizeof g_entries[i].name, name);
        }
    } else {
        if (level == 0 || g_count >= kMax) return;
        Entry& e = g_entries[g_count++];
        std::snprintf(e.id, sizeof e.id, "%.39s", id);
        np_copy_utf8(e.name, sizeof e.name, name ? name : "");
        e.level = level;
    }
    morvek_moderation_save();
}

int morvek_moderation_count() { return g_count; }

int morvek_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level) {
    if (index < 0 || index >= g_count) return 0;
    const Entry& e = g_entries[index];
    if (id && id_size) std::snprintf(id, id_size, "%s", e.id);
    if (name && name_size) np_copy_utf8(name, name_size, e.name);
    if (level) *level = e.level;
    return 1;
}

// Joins the blocked ids with ';' and returns the full length without the terminator, even when
// `out` is null or too small, so a caller can measure first.
size_t morvek_moderation_blocked_list(char* out, size_t size) {
    size_t total = 0, written = 0;
    if (out && size) out[0] = '\0';
    for (int i = 0; i < g_count; ++i) {
        if (g_entries[i].level != 2) continue;
        const size_t sep = total ? 1 : 0, n = std::strlen(g_entries[i].id);
        // The two counts are equal only until an id is left out, so no later, shorter id slips in.
        // With "aa" and "bbb" in 5 bytes, "aa" needs 3 and is written, "bbb" would need 7 and is
        // not, and the result is 6.
        if (out && written == total && written + sep + n + 1 <= size) {
            if (sep) out[written++] = ';';
            std::memcpy(out + written, g_entries[i].id, n + 1);
            written += n;
        }
        total += sep + n;
    }
    return total;
}

}  // extern "C"

void np_moderation_load_once() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string settings = np_network_settings_path();
    // The list sits beside the network settings file, hence the parent folder. The temporary path
    // lives until the call returns, and the load builds its own string from it.
    morvek_moderation_load(settings.empty() ? "." : std::filesystem::path(settings).parent_path().c_str());
}
