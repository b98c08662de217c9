/*
 * Turns a caller's file patterns into dialog text and host filters, and checks the chosen path
 * against those same patterns. The extension list feeds the description, which becomes the name of
 * the host filter and, on a refusal, part of the warning. launcher_try_pick_file joins these steps
 * and answers with three results, which launcher_pick_file narrows to picked or not. Since the
 * availability function returns 0, a pick ends with -1 before any dialog opens, which tells the
 * caller to use another way.
 */
#include "launcher_file_picker.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_host_dialogs.h"
#include "psx_host_options.h"

namespace {

// ASCII letters compare without case; every other byte as it is.
bool ieq(const char* a, const char* b) {
    auto low = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (; *a && *b; ++a, ++b)
        if (low((unsigned char)*a) != low((unsigned char)*b)) return false;
    // Equal only when both strings ended together, so a prefix does not match.
    return *a == *b;
}

bool wildcard(const char* p) { return !std::strcmp(p, "*") || !std::strcmp(p, "*.*"); }

// The limit counts a terminating zero: 512 keeps at most 511 bytes.
std::string cut(std::string s, size_t limit) {
    if (s.size() > limit - 1) s.resize(limit - 1);
    return s;
}

// The host chooser's filter list: one pair, the description and the patterns.
std::string host_filters(const std::string& description, const char* const* patterns, int32_t count) {
    std::string joined;
    for (int32_t i = 0; patterns && i < count; ++i)
        if (patterns[i] && *patterns[i]) joined += (joined.empty() ? "" : ";") + std::string(patterns[i]);
    if (joined.empty()) return std::string();
    std::string out = description;
    // The zero bytes are part of the string. "*.bin" and "*.cue" give the description, a zero,
    // "*.bin;*.cue" and a zero; c_str() adds one more, which closes the list.
    out += '\0';
    out += joined;
    out += '\0';
    return out;
}

}  // namespace

// Builds the readable list: "*.cue", "*.CUE", "*.bin", "*" gives ".cue, .bin (other filenames also
// shown)". The first spelling of a repeated pattern is the one kept.
std::string launcher_picker_extension_list(const char* const* patterns, int32_t count) {
    std::string list;
    bool any = false;
    std::vector<const char*> seen;
    for (int32_t i = 0; patterns && i < count; ++i) {
        const char* p = patterns[i];
        if (!p || !*p) continue;
        if (wildcard(p)) {
            any = true;
            continue;
        }
        bool dup = false;
        for (const char* s : seen) dup = dup || ieq(s, p);
        if (dup) continue;
        seen.push_back(p);
        if (!list.empty()) list += ", ";
        // Only a leading "*." loses its star; other patterns are shown whole.
        list += p[0] == '*' && p[1] == '.' ? p + 1 : p;
    }
    // Also the answer when wildcards were the only patterns.
    if (list.empty()) return cut("Any file", 512);
    if (any) list += " (other filenames also shown)";
    return cut(list, 512);
}

std::string launcher_picker_description(const char* label, const char* const* patterns, int32_t count) {
    const std::string list = launcher_picker_extension_list(patterns, count);
    return cut(label && *label ? std::string(label) + " (" + list + ")" : list, 768);
}

bool launcher_picker_accepts(const char* path, const char* const* patterns, int32_t count) {
    // With no patterns everything passes, even a null path, so this test must come before the path
    // test.
    if (!patterns || count <= 0) return true;
    if (!path || !*path) return false;
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // The later separator of either kind starts the file name, which keeps a dot in a folder name
    // from being read as an extension.
    const char* last = slash > back ? slash : back;
    const char* name = last ? last + 1 : path;
    const char* dot = std::strrchr(name, '.');
    for (int32_t i = 0; i < count; ++i) {
        const char* p = patterns[i];
        if (!p || !*p) continue;
        if (wildcard(p)) return true;
        // Only the part from the last dot is compared, without case: "*.cue" takes "Disc.CUE". A
        // name with no dot passes only through a wildcard.
        if (dot && p[0] == '*' && p[1] == '.' && p[2] && ieq(p + 1, dot)) return true;
    }
    return false;
}

// This host has no desktop dialog the launcher drives: every pick is served
// by the built-in browser (launcher_builtin_picker.cpp).
extern "C" int32_t launcher_native_file_picker_available(void) { return 0; }

// Returns 1 with a path in out, 0 when nothing usable was chosen, and -1 when no dialog could
// serve the request. Out is an empty string for 0 and -1, provided it has room.
extern "C" int32_t launcher_try_pick_file(const char* title, const char* const* patterns, int32_t count,
                                          const char* label, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    if (!launcher_native_file_picker_available()) return -1;
    const char* shown = title ? title : "Select file";
    std::string chosen;
    const std::string filters = host_filters(launcher_picker_description(label, patterns, count), patterns, count);
    const int rc = psx_host_pick_file(shown, filters.c_str(), &chosen);
    if (rc < 0) return -1;
    if (rc == 0 || chosen.empty()) return 0;
    std::snprintf(out, size, "%s", chosen.c_str());
    // The copy in out is tested, not the original choice, so a path cut to the buffer is judged as
    // the caller will see it.
    if (out[0] && launcher_picker_accepts(out, patterns, count)) return 1;
    const std::string text = cut("This file type is not supported here.\nChoose a file with one of these extensions: " +
                                     launcher_picker_extension_list(patterns, count),
                                 640);
    psx_host_message_box(PSX_HOST_MESSAGE_WARNING, title && *title ? title : "Select file", text.c_str());
    // The refused path is still in the buffer here and must not reach the caller.
    out[0] = 0;
    return 0;
}

extern "C" int32_t launcher_pick_file(const char* title, const char* const* patterns, int32_t count, const char* label,
                                      char* out, size_t size) {
    // Cancelled and unavailable both become 0; callers that need to tell them apart use
    // launcher_try_pick_file.
    return launcher_try_pick_file(title, patterns, count, label, out, size) == 1 ? 1 : 0;
}

extern "C" int32_t launcher_pick_rom(char* out, size_t size) {
    return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, size);
}

// Runs one pick when the option is set to something other than "0" or "false". The return value
// says whether the test ran, not how the pick ended.
extern "C" int32_t launcher_file_picker_selftest(void) {
    const char* v = psx_host_option("MORVEK_UI_PICKER_SELFTEST");
    if (!v || !*v || !std::strcmp(v, "0") || !std::strcmp(v, "false")) return 0;
    std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available());
    static char path[4096];
    const int32_t rc = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", rc == 1 ? 1 : rc < 0 ? -1 : 0, path);
    std::printf("[picker-selftest] builtin_fallback=%s\n", rc < 0 ? "yes" : "no");
    std::fflush(stdout);
    return 1;
}
