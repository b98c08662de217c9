/*
 * Turns key names from settings files into numeric key codes and back, and answers where the
 * launcher's settings files lie. A name goes to the host's scancode lookup first and to the alias
 * tables only when that gives no positive code; code 0 stands both for an unbound key and for an
 * unknown name, so callers cannot tell the two apart. launcher_key_pair_split takes the lookup as
 * a parameter, so it cuts a value by the names its caller's store knows. The path functions read
 * the two global pointers at each call and treat null and empty alike.
 */
#include "launcher_key_codes.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "psx_host_input.h"

const char* g_launcher_keybinds_path = nullptr;
const char* g_launcher_config_path = nullptr;

namespace {

struct Alias {
    const char* name;
    int32_t code;
};

// The few every keyboard store reads, then the rest the PS1 stores and the
// game add.
constexpr Alias kBasicAliases[] = {
    {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},     {"backspace", 42},
};
constexpr Alias kMoreAliases[] = {
    {"lalt", 226},        {"ralt", 230},     {"none", 0},         {"lmb", 513},
    {"mmb", 514},         {"rmb", 515},      {"mouse left", 513}, {"mouse middle", 514},
    {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
};

// `name` lower-cased, at most its first 31 characters.
size_t lower_name(const char* name, char n[32]) {
    // The cap leaves room for the terminator in n[32]. No alias is as long as 31 characters, so a
    // name that gets cut matches none of them.
    size_t len = 0;
    for (; name[len] && len < 31; ++len) {
        const char c = name[len];
        n[len] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    n[len] = '\0';
    return len;
}

template <size_t N>
bool find_alias(const Alias (&table)[N], const char* n, int32_t* code) {
    // On a miss *code keeps its old value, which is why callers set it to 0 first.
    for (const Alias& a : table)
        if (std::strcmp(n, a.name) == 0) return *code = a.code, true;
    return false;
}

constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

}  // namespace

int32_t launcher_key_alias_code(const char* name) {
    if (!name) return 0;
    char n[32];
    const size_t len = lower_name(name, n);
    int32_t code = 0;
    if (find_alias(kBasicAliases, n, &code) || find_alias(kMoreAliases, n, &code)) return code;
    // "Mouse3" is lowered to "mouse3" and gives 513 + 2 = 515, the same code as "rmb".
    if (len == 6 && std::strncmp(n, "mouse", 5) == 0 && n[5] >= '1' && n[5] <= '5') return 513 + (n[5] - '1');
    return 0;
}

int32_t launcher_key_basic_alias_code(const char* name) {
    if (!name) return 0;
    char n[32];
    lower_name(name, n);
    int32_t code = 0;
    return find_alias(kBasicAliases, n, &code) ? code : 0;
}

int32_t launcher_key_code_from_name(const char* name) {
    if (!name || !*name) return 0;
    const int sc = psx_host_scancode_from_name(name);
    if (sc > 0) return sc;
    return launcher_key_alias_code(name);
}

namespace {

std::string trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Empty text and "none" count as keys although their code is 0, so "A," and "None, B" still split
// into two accepted halves.
bool reads_as_key(int32_t (*code_of)(const char*), const std::string& name) {
    return name.empty() || strcasecmp(name.c_str(), "none") == 0 || code_of(name.c_str()) != 0;
}

}  // namespace

void launcher_key_pair_split(std::string_view value, int32_t (*code_of)(const char* name), std::string* first,
                             std::string* second) {
    const std::string whole = trimmed(value);
    first->clear();
    second->clear();
    // A key's own name may hold a comma, so the whole text is tried as one key before it is cut.
    if (whole.find(',') == std::string::npos || reads_as_key(code_of, whole)) {
        *first = whole;
        return;
    }
    // Each comma is tried as the separator until both sides read as keys. With a lookup that knows
    // ",", the text ",, Space" fails at the first comma, as ", Space" is no key, and splits at the
    // second into "," and "Space".
    for (size_t at = whole.find(','); at != std::string::npos; at = whole.find(',', at + 1)) {
        std::string a = trimmed(std::string_view(whole).substr(0, at));
        std::string b = trimmed(std::string_view(whole).substr(at + 1));
        if (reads_as_key(code_of, a) && reads_as_key(code_of, b)) {
            *first = std::move(a);
            *second = std::move(b);
            return;
        }
    }
    // No cut gave two known keys, so the first comma decides: "foo, bar, x" becomes "foo" and
    // "bar, x".
    const size_t at = whole.find(',');
    *first = trimmed(std::string_view(whole).substr(0, at));
    *second = trimmed(std::string_view(whole).substr(at + 1));
}

const char* launcher_key_code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= LAUNCHER_KEY_MOUSE1 && code <= LAUNCHER_KEY_MOUSE5) return kMouseNames[code - LAUNCHER_KEY_MOUSE1];
    const char* n = psx_host_scancode_name(code);
    return n && *n ? n : "None";
}

// An unbound or nameless code reads "(unbound)" here, not "None", and text over 31 characters is
// cut to fit the cell.
void launcher_key_code_display(int32_t code, char cell[32]) {
    const char* text = "(unbound)";
    if (code >= LAUNCHER_KEY_MOUSE1 && code <= LAUNCHER_KEY_MOUSE5) {
        text = kMouseNames[code - LAUNCHER_KEY_MOUSE1];
    } else if (code != 0) {
        const char* n = psx_host_scancode_name(code);
        if (n && *n) text = n;
    }
    std::snprintf(cell, 32, "%s", text);
}

const char* launcher_keybinds_path_or(const char* fallback) {
    return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : fallback;
}

const char* launcher_config_path(void) {
    return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}

const char* launcher_input_ini_path(void) {
    // Static because the returned pointer points into it; a later call may replace the text, so
    // callers copy what they want to keep.
    static std::string s_path;
    const char* kb = g_launcher_keybinds_path;
    if (!kb || !*kb) return "input.ini";
    const char* cut = nullptr;
    // Ends on the last separator of either kind: "/a/b/keys.ini" gives "/a/b/input.ini".
    for (const char* c = kb; *c; ++c)
        if (*c == '/' || *c == '\\') cut = c;
    s_path = cut ? std::string(kb, size_t(cut - kb) + 1) + "input.ini" : std::string("input.ini");
    return s_path.c_str();
}
