// The player's ignore and block lists, kept by account id in
// "moderation.ini" (the launcher's netplay folder). Names are labels only:
// the list never matches on them, so a rename does not escape it. Ignored
// players' chat is hidden; blocked players are hidden everywhere and the
// matchmaker is asked not to pair them. Ids and names lose their control
// characters before they are kept, so no name can write a line of its own.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mnet_moderation.h"
#include "psx_host_atomic_file.h"

namespace {

// Keeps up to 512 account ids, each with a label and a level of 1 for ignored or 2 for blocked, in
// one global array that mirrors an INI file. Load has to come first, since it sets the path and
// replaces the array. Queries then read memory only, while a set changes the array and rewrites
// the whole file. Ids go through the same cleaning when stored and when looked up, so both sides
// compare equal forms. Level 0 is the answer for an unknown id and, in a set, the request to
// remove one.
struct Entry {
    char id[40];
    char name[64];
    int level;
};

constexpr int kMax = 512;
bool g_moderation_loaded = false;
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

std::string trim(const std::string& s, bool tail_only_newlines = false) {
    size_t a = 0, b = s.size();
    if (!tail_only_newlines)
        while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Control characters dropped, cut to the size without splitting a character.
void copy_clean(char* out, size_t size, const char* text) {
    if (!out || !size) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < size; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch >= 0x20 && ch != 0x7f) out[n++] = char(ch);
    }
    // A character whose last bytes did not fit goes whole.
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
    // With size 5, "abc" followed by a two-byte character first copies four bytes, ending in half
    // of that character. Its lead byte wants 2 bytes but only 1 is there, so n drops back to 3 and
    // "abc" remains.
    if (lead > 0) {
        const unsigned char b = static_cast<unsigned char>(out[lead - 1]);
        const size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (n - (lead - 1) < want) n = lead - 1;
    }
    out[n] = '\0';
}

int find(const char* id) {
    if (!id || !*id) return -1;
    for (int i = 0; i < g_count; ++i)
        if (!std::strcmp(g_entries[i].id, id)) return i;
    return -1;
}

void add(const std::string& id, const std::string& name, int level) {
    if (g_count >= kMax || id.empty() || id.size() > 39) return;
    // Builds the entry in the first unused slot and counts it only at the end, so a rejected id
    // leaves the list unchanged. On duplicates the first line in the file wins.
    Entry& e = g_entries[g_count];
    copy_clean(e.id, sizeof e.id, id.c_str());
    if (!e.id[0] || find(e.id) >= 0) return;
    copy_clean(e.name, sizeof e.name, name.c_str());
    e.level = level;
    ++g_count;
}

}  // namespace

extern "C" {

void morvek_moderation_load(const char* directory) {
    g_count = 0;
    g_moderation_loaded = true;
    g_path = std::string(directory && *directory ? directory : ".") + "/moderation.ini";
    std::ifstream f(g_path, std::ios::binary);
    int section = 0;  // 0 none or unknown, 1 ignored, 2 blocked
    std::string raw;
    while (std::getline(f, raw)) {
        if (raw.size() > 511) raw.resize(511);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Lines under an unknown heading are skipped until a known one appears; they are not
            // kept, so the next save drops them.
            section = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
            continue;
        }
        if (!section) continue;
        const size_t eq = line.find('=');
        add(trim(line.substr(0, eq)), eq == std::string::npos ? "" : trim(line.substr(eq + 1)), section);
    }
}

int morvek_moderation_save() {
    // Before a load there is no path to write to, so changes made by then stay in memory only.
    if (!g_moderation_loaded) return -1;
    std::string text = kHeader;
    for (int level : {1, 2}) {
        bool any = false;
        for (int i = 0; i < g_count; ++i) {
            const Entry& e = g_entries[i];
            // Each entry falls into exactly one pass: level 2 under [blocked], anything else under
            // [ignored]. A heading is written only when its section has an entry.
            if ((level == 2) != (e.level == 2)) continue;
            if (!any) text += std::string("\n[") + (level == 1 ? "ignored" : "blocked") + "]\n";
            any = true;
            text += std::string(e.id) + " = " + e.name + "\n";
        }
    }
    std::error_code ec;
    // The error code is ignored here, because a folder that could not be made shows up as a failed
    // store below.
    std::filesystem::create_directories(std::filesystem::path(g_path).parent_path(), ec);
    return morvek_atomic_file_store(g_path.c_str(), text.data(), text.size()) == 1 ? 0 : -1;
}

int morvek_moderation_level(const char* raw_id) {
    char id[40];
    copy_clean(id, sizeof id, raw_id);
    const int i = find(id);
    return i < 0 ? 0 : g_entries[i].level;
}
int morvek_moderation_is_ignored(const char* id) { return morvek_moderation_level(id) > 0 ? 1 : 0; }
int morvek_moderation_is_blocked(const char* id) { return morvek_moderation_level(id) == 2 ? 1 : 0; }

void morvek_moderation_set(const char* raw_id, const char* name, int level) {
    char id[40];
    copy_clean(id, sizeof id, raw_id);
    if (!id[0]) return;
    const int i = find(id);
    if (i >= 0) {
        // The last entry fills the gap, so removal changes the order, and an index from before the
        // call may now name another player.
        if (level == 0) g_entries[i] = g_entries[--g_count];
        else {
            g_entries[i].level = level;
            // A missing or empty name keeps the label already stored.
            if (name && *name) copy_clean(g_entries[i].name, sizeof g_entries[i].name, name);
        }
    } else {
        if (level == 0 || g_count >= kMax) return;
        Entry& e = g_entries[g_count++];
        std::snprintf(e.id, sizeof e.id, "%s", id);
        copy_clean(e.name, sizeof e.name, name ? name : "");
        e.level = level;
    }
    morvek_moderation_save();
}

int morvek_moderation_count() { return g_count; }

int morvek_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level) {
    if (index < 0 || index >= g_count) return 0;
    const Entry& e = g_entries[index];
    if (id && id_size) std::snprintf(id, id_size, "%s", e.id);
    // Copies through copy_clean, so a short buffer does not end in half a character.
    if (name && name_size) copy_clean(name, name_size, e.name);
    if (level) *level = e.level;
    return 1;
}

size_t morvek_moderation_blocked_list(char* out, size_t size) {
    size_t total = 0, written = 0;
    if (out && size) out[0] = '\0';
    for (int i = 0; i < g_count; ++i) {
        if (g_entries[i].level != 2) continue;
        const size_t sep = total ? 1 : 0, n = std::strlen(g_entries[i].id);
        // Once one id does not fit, written falls behind total and no later id is added, so the
        // output is a whole-id prefix. With size 8 and ids "abc", "defgh" and "x", it holds "abc"
        // and the result is 11. A caller needs a buffer of the result plus one byte, and may pass
        // null to learn that length.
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
