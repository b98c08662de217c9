/*
 * Keeps controller bindings in an ini file and in a small in-memory table, with one store per spec
 * pointer. Calls that touch bindings go through ensure_init, which finds or claims the store,
 * loads the file when the path is new and repairs it where needed. Lookups then read the profile
 * for a cleaned pad id or fall back to defaults or an empty answer, while edits change the profile
 * in memory and hand the whole store to write_ini. That rewrite regenerates the mapping and
 * gamepads sections and carries the other sections over, so unrelated settings in the same file
 * survive.
 */
#include "mui_pad_binds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_ini_kv.h"
#include "psx_host_atomic_file.h"
#include "psx_host_input.h"
#include "psx_host_open.h"

namespace {

// Both the load in ensure_init and the re-read in write_ini pass this kind, so the two reads
// follow the same limits.
constexpr PSXMorvekV4::HostFileKind kInputIni{"input.ini", 1u << 20};

// The position in this list is the input number callers pass, and kPsxSources is read with the
// same index. Index 6 is "cross" here and "a" there, so a new key needs its source at the same
// place.
constexpr const char* kPsxKeys[] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                    "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                    "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                    "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
constexpr const char* kPsxSources[] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+"};
// The null entry ends the list; ensure_init walks it without a count.
constexpr const char* kPsxStickPrefixes[] = {"ls_", "rs_", nullptr};
constexpr const char* kGbaKeys[] = {"up",    "down",  "left",   "right",  "a",         "b",         "l",
                                    "r",     "start", "select", "up_alt", "down_alt",  "left_alt",  "right_alt",
                                    "a_alt", "b_alt", "l_alt",  "r_alt",  "start_alt", "select_alt"};
// The second ten inputs are alternates of the first ten and start out unbound: index 4 is "a",
// index 14 is "a_alt". The launcher relies on that distance of ten when it turns a slot into an
// input number.
constexpr const char* kGbaSources[] = {"dpup",          "dpdown", "dpleft", "dpright", "a",     "b",     "leftshoulder",
                                       "rightshoulder", "start",  "back",   nullptr,   nullptr, nullptr, nullptr,
                                       nullptr,         nullptr,  nullptr,  nullptr,   nullptr, nullptr};

// One input's sources as the file lists them ("a, b"): the game presses the
// input for any of them, so the whole list is kept until the input is set.
using Sources = std::string;

// A slot counts only while in_use is set. Clearing the struct to its initial state both frees the
// slot and keeps it out of the next write.
struct PadProfile {
    std::string id;  // lower-case GUID text, at most 39 characters
    std::string display_name;  // at most 63
    // Set when the player chose the name, so that mui_pad_binds_remember does not replace it with
    // the name the device reports.
    int name_custom = 0;
    int deadzone = 0;
    Sources mapping[MUI_PAD_MAX_INPUTS];
    int in_use = 0;
};

// A null spec marks a free store. Profiles sit in a fixed array, so pointers to them stay valid,
// but a reload resets what they point to.
struct PadBindsStore {
    const PadBindsSpec* spec = nullptr;
    Sources default_mapping[MUI_PAD_MAX_INPUTS];
    PadProfile profiles[MUI_PAD_MAX_PROFILES];
    int loaded = 0;
    std::string path;
};

PadBindsStore s_stores[MUI_PAD_MAX_STORES];

// Caps the spec's count at the array size, so loops over a mapping cannot run past its end.
int inputs(const PadBindsSpec* spec) { return spec->count < MUI_PAD_MAX_INPUTS ? spec->count : MUI_PAD_MAX_INPUTS; }

// A missing defaults table or a null entry reads as the empty string, which stands for unbound
// throughout this code.
const char* builtin(const PadBindsSpec* spec, int i) {
    return spec->defaults && spec->defaults[i] ? spec->defaults[i] : "";
}

// Only ASCII letters change, so the bytes of UTF-8 text pass through whatever the locale is.
std::string pad_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string pad_trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

int clamp100(long v) { return v < 0 ? 0 : v > 100 ? 100 : int(v); }

// Pad ids become section names and keys: lower case, no control bytes, no
// "]" or "=", at most 39 characters.
std::string clean_id(const char* id) { return launcher_ini_cut(pad_lower(launcher_ini_clean(id, "]=")), 39); }

// Names from SDL or typed by the player: one line, at most 63 characters.
std::string clean_name(const char* name) { return pad_trim(launcher_ini_cut(pad_trim(launcher_ini_clean(name)), 63)); }

// Fills the whole array, clearing the entries past the spec's count as well.
void builtin_mapping(const PadBindsSpec* spec, Sources* m) {
    for (int i = 0; i < MUI_PAD_MAX_INPUTS; ++i) m[i] = i < inputs(spec) ? builtin(spec, i) : "";
}

// The comparison is exact, so callers must pass an id that is already lower case and cut to 39
// characters. An empty id matches nothing.
PadProfile* find(PadBindsStore* st, const std::string& id) {
    if (id.empty()) return nullptr;
    for (PadProfile& p : st->profiles)
        if (p.in_use && p.id == id) return &p;
    return nullptr;
}

// Returns the existing profile or claims the first free slot; null means an empty id or a full
// table. A new profile exists in memory only until write_ini runs.
PadProfile* alloc_map(PadBindsStore* st, const std::string& id) {
    if (id.empty()) return nullptr;
    if (PadProfile* p = find(st, id)) return p;
    for (PadProfile& p : st->profiles)
        if (!p.in_use) {
            p = PadProfile{};
            p.in_use = 1;
            p.deadzone = st->spec->default_deadzone;
            p.id = launcher_ini_cut(id, 39);
            // The new pad starts as a copy of the shared defaults as they stand now. Later changes
            // to the defaults do not reach it.
            for (int i = 0; i < MUI_PAD_MAX_INPUTS; ++i) p.mapping[i] = st->default_mapping[i];
            return &p;
        }
    return nullptr;
}

// Replaces the source list of the input named by key and ignores keys the spec does not know. "A,
// none, ,B" is stored as "a, b", and a list with nothing usable leaves the input unbound.
void parse_mapping_line(const PadBindsSpec* spec, Sources* m, const std::string& key, const std::string& value) {
    const std::string k = pad_lower(key.substr(0, 31));
    for (int i = 0; i < inputs(spec); ++i)
        if (k == spec->keys[i]) {
            // Each listed source, trimmed and lower-cased; "none" and
            // "disabled" mean unbound.
            std::string out;
            size_t at = 0;
            // The test is <= so that an empty value still takes one pass; at ends one past the
            // size, after the last piece.
            while (at <= value.size()) {
                size_t comma = value.find(',', at);
                if (comma == std::string::npos) comma = value.size();
                std::string one = pad_lower(pad_trim(value.substr(at, comma - at)).substr(0, 47));
                if (one == "none" || one == "disabled") one.clear();
                if (!one.empty()) out += (out.empty() ? "" : ", ") + one;
                at = comma + 1;
            }
            m[i] = out;
            return;
        }
}

std::string first_source(const Sources& s) {
    const size_t comma = s.find(',');
    return comma == std::string::npos ? s : s.substr(0, comma);
}

// Undoes a half-finished remap inside the spec's cardinal range: an input whose first source is
// another input's built-in, while that other input still has it, goes back to its own built-in.
// With built-ins "a" and "b", the lists "b, x" and "b" become "a" and "b". A true swap, "b" and
// "a", is kept because neither input still holds its built-in.
bool heal_cardinals(const PadBindsSpec* spec, Sources* m) {
    bool changed = false;
    const int lo = spec->first_cardinal, hi = lo + spec->cardinal_count;
    for (int i = lo; i < hi && i < inputs(spec); ++i) {
        // Unbound inputs and inputs already at their built-in are left alone, so a deliberate
        // "none" survives.
        if (m[i].empty() || m[i] == builtin(spec, i)) continue;
        for (int j = lo; j < hi && j < inputs(spec); ++j)
            if (j != i && first_source(m[i]) == builtin(spec, j) && m[j] == builtin(spec, j)) {
                m[i] = builtin(spec, i);
                changed = true;
                break;
            }
    }
    return changed;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return lines;
}

// Rebuilds the store from text, starting from built-ins and empty profiles, so empty text yields
// plain defaults. A profile copies the defaults at its first mention, which means a [mapping]
// section further down does not change it.
void load_ini(PadBindsStore* st, const std::string& text) {
    const PadBindsSpec* spec = st->spec;
    builtin_mapping(spec, st->default_mapping);
    for (PadProfile& p : st->profiles) p = PadProfile{};
    enum { kNone, kMapping, kProfile, kGamepads } section = kNone;
    std::string profile_id;
    for (std::string line : split_lines(text)) {
        // The cut to 255 characters comes before the trim, so the tail of a longer line is
        // dropped.
        line = pad_trim(line.substr(0, 255));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its closing bracket is accepted, and the rest of the line is taken
            // as the name.
            const std::string name =
                pad_lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)).substr(0, 95);
            // Unknown headers leave the section at kNone, so their keys are skipped and not read
            // as bindings.
            section = kNone;
            if (name == "mapping") {
                section = kMapping;
            } else if (name == "gamepads") {
                section = kGamepads;
            } else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
                section = kProfile;
                // Cut to the same 39 characters as clean_id, so that later lookups find this
                // profile.
                profile_id = launcher_ini_cut(name.substr(8), 39);
                alloc_map(st, profile_id);
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = pad_trim(line.substr(0, eq));
        const std::string value = pad_trim(line.substr(eq + 1));
        if (section == kMapping) {
            parse_mapping_line(spec, st->default_mapping, key, value);
        } else if (section == kProfile) {
            // Null when the table was full at the header; the lines of that section are then
            // skipped.
            PadProfile* p = find(st, profile_id);
            if (!p) continue;
            const std::string k = pad_lower(key.substr(0, 31));
            if (k == "deadzone") p->deadzone = clamp100(std::strtol(value.c_str(), nullptr, 10));
            else if (k == "name_custom") p->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
            else if (k == "name") {
                // A name already taken from [gamepads] wins over one inside the profile section.
                if (p->display_name.empty()) p->display_name = clean_name(value.c_str());
            } else parse_mapping_line(spec, p->mapping, key, value);
        } else if (section == kGamepads) {
            // A pad listed here gets a profile even if it has no mapping section of its own.
            if (PadProfile* p = alloc_map(st, launcher_ini_cut(pad_lower(key), 39)))
                p->display_name = clean_name(value.c_str());
        }
    }
}

// Tells whether a line is a header, and whether its section is one that write_ini regenerates. It
// has to recognise the section names load_ini reads, or the old section would stay in the file
// beside the new one.
bool is_dropped_header(const std::string& line, bool* header) {
    size_t a = 0;
    while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
    *header = a < line.size() && line[a] == '[';
    if (!*header) return false;
    const size_t close = line.find(']', a);
    const std::string name =
        pad_lower(line.substr(a + 1, close == std::string::npos ? std::string::npos : close - a - 1)).substr(0, 95);
    return name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
}

// Rebuilds the file in memory as kept lines, then pad names, default mapping and one section per
// profile, and stores it in one step. Returns true only if that store succeeded.
bool write_ini(PadBindsStore* st) {
    const PadBindsSpec* spec = st->spec;
    int width = spec->key_width;
    if (width <= 0) {
        // 11 is the length of "name_custom", the longest fixed key, so the equals signs line up:
        // "up" is padded with nine spaces.
        width = 11;
        for (int i = 0; i < inputs(spec); ++i) width = std::max<int>(width, int(std::strlen(spec->keys[i])));
    }
    std::string old, out;
    // The file is read again here, so sections edited since the last load are kept as they are now
    // on disk.
    if (PSXMorvekV4::host_read_bounded(st->path, kInputIni, &old)) {
        bool dropping = false;
        for (const std::string& line : split_lines(old)) {
            if (line.empty()) continue;
            bool header = false;
            const bool dropped = is_dropped_header(line, &header);
            // Only a header changes the state, so lines follow the fate of the section they stand
            // in, comments included. Lines before the first header are kept.
            if (header) dropping = dropped;
            if (!dropping) out += line + "\n";
        }
    }
    // The starter text goes in only when nothing was kept, for instance when the file does not
    // exist yet.
    if (out.empty() && spec->default_text) out = spec->default_text;
    char buf[160];
    bool any_name = false;
    for (const PadProfile& p : st->profiles) any_name = any_name || (p.in_use && !p.display_name.empty());
    if (any_name) {
        out += "[gamepads]\n";
        for (const PadProfile& p : st->profiles)
            if (p.in_use && !p.display_name.empty()) out += p.id + " = " + p.display_name + "\n";
        out += "\n";
    }
    const auto mapping = [&](const Sources* m) {
        for (int i = 0; i < inputs(spec); ++i) {
            std::snprintf(buf, sizeof buf, "%-*s = ", width, spec->keys[i]);
            out += buf;
            // Every input is written, with "none" for an unbound one. Leaving the line out would
            // bring the default back at the next load.
            out += m[i].empty() ? "none" : m[i];
            out += "\n";
        }
    };
    out += "[mapping]\n";
    mapping(st->default_mapping);
    out += "\n";
    for (const PadProfile& p : st->profiles) {
        if (!p.in_use) continue;
        out += "[mapping." + p.id + "]\n";
        std::snprintf(buf, sizeof buf, "%-*s = %d\n%-*s = %d\n", width, "deadzone", clamp100(p.deadzone), width,
                      "name_custom", p.name_custom ? 1 : 0);
        out += buf;
        mapping(p.mapping);
        out += "\n";
    }
    return morvek_atomic_file_store(st->path.c_str(), out.data(), out.size()) == 1;
}

// Returns the loaded store for a spec, or null if the spec is null or no store is free. The store
// is keyed by the spec's address, so two specs with equal contents get separate stores.
PadBindsStore* ensure_init(const PadBindsSpec* spec, const char* path) {
    if (!spec) return nullptr;
    PadBindsStore* st = nullptr;
    for (PadBindsStore& s : s_stores)
        if (s.spec == spec) st = &s;
    if (!st)
        for (PadBindsStore& s : s_stores)
            if (!s.spec) {
                s = PadBindsStore{};
                s.spec = spec;
                st = &s;
                break;
            }
    if (!st) {
        std::fprintf(stderr, "[pad_binds] no free store for spec %p — raise MUI_PAD_MAX_STORES\n",
                     static_cast<const void*>(spec));
        return nullptr;
    }
    // The usual exit: same path, already loaded, no disk access. A null or empty path does not
    // match here and reads "input.ini" again.
    if (st->loaded && path && st->path == path) return st;
    st->path = path && *path ? path : "input.ini";
    std::string text;
    // Cleared first so that an ENOENT left by an earlier call is not taken for a missing file.
    errno = 0;
    const bool exists = PSXMorvekV4::host_read_bounded(st->path, kInputIni, &text);
    // A file that exists but could not be read is not "missing", so loading does not overwrite it
    // with defaults.
    const bool missing = !exists && errno == ENOENT;
    load_ini(st, exists ? text : std::string());
    bool healed = heal_cardinals(spec, st->default_mapping);
    for (PadProfile& p : st->profiles)
        if (p.in_use) healed = heal_cardinals(spec, p.mapping) || healed;
    bool stale = false;
    // A file without a single line starting with a stick prefix is rewritten, which adds the stick
    // inputs with their current values. Specs without prefixes skip this.
    if (exists && spec->stick_prefixes) {
        stale = true;
        for (const std::string& line : split_lines(text)) {
            const std::string t = pad_trim(line);
            for (const char* const* pre = spec->stick_prefixes; *pre && stale; ++pre)
                if (t.compare(0, std::strlen(*pre), *pre) == 0) stale = false;
            if (!stale) break;
        }
    }
    // A failed write is not fatal: the store still counts as loaded and works from memory.
    if (missing || healed || stale) write_ini(st);
    st->loaded = 1;
    return st;
}

// Output is cut to the buffer and always terminated; a null or zero-sized buffer is ignored.
void copy_out(char* buf, size_t size, const std::string& text) {
    if (!buf || size == 0) return;
    std::snprintf(buf, size, "%s", text.c_str());
}

}  // namespace

const PadBindsSpec kPsxPadSpec = {kPsxKeys,
                                  kPsxSources,
                                  24,
                                  4,
                                  10,
                                  9,
                                  "; PSXMorvek input mapping. PSX buttons are active when any listed\n"
                                  "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
                                  "; [gamepads] lists previously used pads (guid = display name).\n"
                                  "\n"
                                  "[controller]\n"
                                  "enabled = true\n"
                                  "device = 0\n"
                                  "deadzone = 3277\n"
                                  "\n",
                                  kPsxStickPrefixes,
                                  0};

// With no starter text and no stick prefixes, a new file begins directly with the generated
// sections and the stick check does not run.
const PadBindsSpec kMuiGbaPadSpec = {kGbaKeys, kGbaSources, 20, 4, 20, 0, nullptr, nullptr, 0};

// Clearing loaded forces a fresh read even when the path is unchanged, which picks up edits made
// outside.
void mui_pad_binds_init(const PadBindsSpec* spec, const char* path) {
    for (PadBindsStore& s : s_stores)
        if (s.spec == spec) s.loaded = 0;
    ensure_init(spec, path);
}

// A pad without a profile shows the shared defaults. An input out of range or a store that could
// not be had reads "(unbound)", like an empty list.
void mui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* id, int input, char* buf,
                         size_t size) {
    PadBindsStore* st = ensure_init(spec, path);
    std::string text;
    if (st && input >= 0 && input < inputs(spec)) {
        const PadProfile* p = find(st, clean_id(id));
        text = p ? p->mapping[input] : st->default_mapping[input];
    }
    copy_out(buf, size, text.empty() ? "(unbound)" : text);
}

// Replaces the input's whole source list with one source, creating the pad's profile if needed.
// Any kind other than button or axis unbinds the input. The change stays in memory even when the
// result is 0 because the write failed.
int mui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* id, int input, int kind, int code,
                      int direction) {
    PadBindsStore* st = ensure_init(spec, path);
    if (!st || input < 0 || input >= inputs(spec)) return 0;
    PadProfile* p = alloc_map(st, clean_id(id));
    if (!p) return 0;
    std::string src;
    if (kind == MUI_PAD_SOURCE_BUTTON) {
        const char* n = psx_host_gamepad_button_name(code);
        src = n ? n : "";
    } else if (kind == MUI_PAD_SOURCE_AXIS) {
        const char* n = psx_host_gamepad_axis_name(code);
        // The sign is part of the source name: axis "leftx" with direction -1 becomes "leftx-",
        // and 0 or above gives "leftx+".
        src = std::string(n && *n ? n : "axis") + (direction < 0 ? "-" : "+");
    }
    // A comma would split the name into two sources at the next load, so it is passed as a
    // character to clean out.
    p->mapping[input] = launcher_ini_clean(src.c_str(), ",").substr(0, 47);
    return write_ini(st) ? 1 : 0;
}

int mui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* id) {
    PadBindsStore* st = ensure_init(spec, path);
    PadProfile* p = st ? alloc_map(st, clean_id(id)) : nullptr;
    if (!p) return 0;
    // Goes back to the spec's built-ins and not to the file's [mapping] section. Name and dead
    // zone stay as they are.
    builtin_mapping(spec, p->mapping);
    return write_ini(st) ? 1 : 0;
}

// Records what a device reports without overriding the player's choices. A negative dead zone
// leaves the stored one alone. The file is written on each successful lookup, changed or not, so
// frequent callers should check for a change first.
int mui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* id, const char* display_name,
                           int deadzone) {
    PadBindsStore* st = ensure_init(spec, path);
    PadProfile* p = st ? alloc_map(st, clean_id(id)) : nullptr;
    if (!p) return 0;
    const std::string name = clean_name(display_name);
    // "Gamepad" is treated as no name at all. A custom name gives way only if it is empty.
    if (!name.empty() && name != "Gamepad" && (!p->name_custom || p->display_name.empty())) p->display_name = name;
    if (deadzone >= 0) p->deadzone = deadzone > 100 ? 100 : deadzone;
    return write_ini(st) ? 1 : 0;
}

// Unlike mui_pad_binds_remember, this overwrites the custom flag and the dead zone each time.
// Callers who want to keep the flag must read it first and pass it back; an empty name keeps the
// stored one.
int mui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* id, const char* display_name,
                               int name_custom, int deadzone) {
    PadBindsStore* st = ensure_init(spec, path);
    PadProfile* p = st ? alloc_map(st, clean_id(id)) : nullptr;
    if (!p) return 0;
    const std::string name = clean_name(display_name);
    if (!name.empty()) p->display_name = name;
    p->name_custom = name_custom ? 1 : 0;
    // A negative value selects the spec's default here: -1 stores the default, 150 stores 100.
    p->deadzone = clamp100(deadzone < 0 ? spec->default_deadzone : deadzone);
    return write_ini(st) ? 1 : 0;
}

int mui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* id, const char* name) {
    const std::string n = clean_name(name);
    // Checked before the store is touched, so a blank name creates no profile.
    if (!id || !*id || n.empty()) return 0;
    PadBindsStore* st = ensure_init(spec, path);
    PadProfile* p = st ? alloc_map(st, clean_id(id)) : nullptr;
    if (!p) return 0;
    p->display_name = n;
    p->name_custom = 1;
    return write_ini(st) ? 1 : 0;
}

int mui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* id) {
    PadBindsStore* st = ensure_init(spec, path);
    // Uses find and not alloc_map, so deleting an unknown pad does not create it. The cleared slot
    // disappears from the file because write_ini regenerates the sections from the table.
    PadProfile* p = st ? find(st, clean_id(id)) : nullptr;
    if (!p) return 0;
    *p = PadProfile{};
    return write_ini(st) ? 1 : 0;
}

int mui_pad_binds_known_count(const PadBindsSpec* spec, const char* path) {
    PadBindsStore* st = ensure_init(spec, path);
    int n = 0;
    if (st)
        for (const PadProfile& p : st->profiles) n += p.in_use;
    return n;
}

// Gives the n-th pad in slot order and returns 0 past the end, so callers can count n up until it
// stops.
int mui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int n, char* id_buf, size_t id_size,
                           char* name_buf, size_t name_size) {
    PadBindsStore* st = ensure_init(spec, path);
    if (!st || n < 0) return 0;
    for (const PadProfile& p : st->profiles) {
        // The short circuit counts n down on used slots only. With slots used, free, used and n =
        // 1, the first lowers n to 0, the second is skipped and the third is returned.
        if (!p.in_use || n-- > 0) continue;
        copy_out(id_buf, id_size, p.id);
        std::string name = p.display_name;
        // Unnamed pads are told apart by the last eight characters of their id; the stored name is
        // not changed.
        if (name.empty() || name == "Gamepad")
            name = p.id.size() >= 8 ? "Controller \u2026" + p.id.substr(p.id.size() - 8) : "Controller";
        copy_out(name_buf, name_size, name);
        return 1;
    }
    return 0;
}

void mui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* id, char* buf, size_t size) {
    PadBindsStore* st = ensure_init(spec, path);
    const PadProfile* p = st ? find(st, clean_id(id)) : nullptr;
    copy_out(buf, size, p ? p->display_name : std::string());
}

int mui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* id) {
    PadBindsStore* st = ensure_init(spec, path);
    const PadProfile* p = st ? find(st, clean_id(id)) : nullptr;
    return p && p->name_custom ? 1 : 0;
}

int mui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* id) {
    PadBindsStore* st = ensure_init(spec, path);
    const PadProfile* p = st ? find(st, clean_id(id)) : nullptr;
    // Falls back from the profile to the spec's default, and to 0 without a spec.
    return p ? clamp100(p->deadzone) : spec ? spec->default_deadzone : 0;
}

// Puts file into the folder of base, accepting both slash styles: "cfg/input.cfg" with "pads.ini"
// gives "cfg/pads.ini". A base that is null or has no slash gives the file name alone.
void mui_pad_binds_sibling_path(const char* base, const char* file, char* out, size_t size) {
    if (!out || size == 0) return;
    if (!file || !*file) {
        out[0] = '\0';
        return;
    }
    const char* cut = nullptr;
    if (base)
        for (const char* c = base; *c; ++c)
            if (*c == '/' || *c == '\\') cut = c;
    const std::string folder = cut ? std::string(base, size_t(cut - base) + 1) : std::string();
    copy_out(out, size, folder + file);
}
