// The console INI a launcher of the SNES build keeps its settings in: 26
// keys read into the settings record at start and the changed ones written
// back. This PS1 build's system name is "PLAYSTATION", so both stay idle.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_ini_kv.h"
#include "launcher_shell.h"
#include "psx_host_open.h"

namespace {

// Maps INI text to the settings record through one table, so a row added there is both read and
// written. Load walks the file line by line and puts each accepted value at its row's byte offset;
// save walks the table, compares two snapshots of the record and hands the changed values to
// launcher_ini_kv_write. A row whose gate flag is off in the game info is skipped in both
// directions. Both entry points first ask launcher_settings_supported and return without touching
// anything when it says no.
enum Kind { Integer, Boolean, Text, OutputMethod, VsyncMode, DisplayAspect };

// Rows address fields by offset, so the types must match by hand: numeric rows and gate flags are
// copied as int32_t, and text rows are char arrays whose capacity is size. The min and max limits
// apply to numeric rows and are ignored for text.
struct Row {
    const char* section;
    const char* key;
    size_t offset, size;
    size_t gate;  // offset of the game-info flag, or kNoGate
    Kind kind;
    int min, max;
};

// The largest size_t cannot be a member's offset, whereas 0 could be the offset of the first
// member and so would not do as the marker.
constexpr size_t kNoGate = size_t(-1);
// Expands to two initialisers, the offset and size of a Row, which is why the table lines seem to
// have one value too few.
#define S(f) offsetof(MorvekLauncherCSettings, f), sizeof(MorvekLauncherCSettings::f)
// Does the same for element i of an array member, so size is that of one element and not of the
// whole array.
#define SA(f, i)                                                                        \
    offsetof(MorvekLauncherCSettings, f) + (i) * sizeof(MorvekLauncherCSettings::f[0]), \
        sizeof(MorvekLauncherCSettings::f[0])
#define G(f) offsetof(MorvekLauncherCGameInfo, f)

// Keep the size equal to the number of rows: a missing row would be filled with zeros and ieq
// would then read a null section. The limits work both ways, so a SourceP1 of 3 is neither loaded
// nor saved.
const Row kSettings[26] = {
    {"Graphics", "WindowScale", S(window_scale), kNoGate, Integer, 1, 8},
    {"Graphics", "Fullscreen", S(fullscreen), kNoGate, Integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", S(ignore_aspect_ratio), kNoGate, Boolean, 0, 1},
    {"Graphics", "LinearFiltering", S(linear_filter), kNoGate, Boolean, 0, 1},
    {"Graphics", "OutputMethod", S(video_backend), kNoGate, OutputMethod, 0, 2},
    {"Graphics", "Shader", S(shader_path), G(offer_shader), Text, 0, 0},
    {"Graphics", "DisplayAspect", S(aspect_index), G(offer_display_aspect), DisplayAspect, 0, 2},
    {"Graphics", "FrameBlend", S(frame_blend), G(offer_frame_blend), Boolean, 0, 1},
    {"Graphics", "VSync", S(vsync), G(offer_vsync), VsyncMode, 1, 3},
    {"Graphics", "Renderer", S(renderer_id), G(offer_renderer), Text, 0, 0},
    {"Sound", "EnableAudio", S(sound_enabled), kNoGate, Boolean, 0, 1},
    {"Sound", "AudioFreq", S(audio_rate), kNoGate, Integer, 8000, 96000},
    {"Sound", "Volume", S(volume), kNoGate, Integer, 0, 100},
    {"Sound", "Msu1Enabled", S(msu1_enabled), G(offer_msu1), Boolean, 0, 1},
    {"Sound", "Msu1Dir", S(msu1_dir), G(offer_msu1), Text, 0, 0},
    {"General", "SkipLauncher", S(skip_launcher), kNoGate, Boolean, 0, 1},
    {"General", "RunAhead", S(run_ahead), G(offer_run_ahead), Integer, 0, 4},
    {"Rewind", "Enabled", S(rewind_enabled), G(offer_rewind), Boolean, 0, 1},
    {"Rewind", "Depth", S(rewind_depth), G(offer_rewind), Integer, 1, 600},
    {"Rewind", "Interval", S(rewind_interval), G(offer_rewind), Integer, 1, 60},
    {"Controller", "SourceP1", SA(player_source, 0), kNoGate, Integer, 0, 2},
    {"Controller", "SourceP2", SA(player_source, 1), kNoGate, Integer, 0, 2},
    {"GamepadMap", "Deadzone", SA(deadzone_pct, 0), kNoGate, Integer, 0, 100},
    {"GamepadMap", "DeadzoneP2", SA(deadzone_pct, 1), kNoGate, Integer, 0, 100},
    {"Controller", "GuidP1", SA(gamepad_guid, 0), kNoGate, Text, 0, 0},
    {"Controller", "GuidP2", SA(gamepad_guid, 1), kNoGate, Text, 0, 0},
};
#undef S
#undef SA
#undef G

bool ieq(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    // At least one string has ended here, and they match only if both have. "Sound" against
    // "SoundX" compares the terminator with 'X' and fails.
    return *a == *b;
}

bool gate_open(const Row& r, const MorvekLauncherCGameInfo* info) {
    if (r.gate == kNoGate) return true;
    int32_t flag;
    std::memcpy(&flag, reinterpret_cast<const char*>(info) + r.gate, sizeof flag);
    return flag != 0;
}

const char* file_of(const MorvekLauncherCGameInfo* info) {
    // A null or empty path falls back to the plain file name. The info pointer is used unchecked,
    // so callers test launcher_settings_supported first.
    return info->config_path && *info->config_path ? info->config_path : "config.ini";
}

// A string of blanks comes back empty, because the first loop runs up to the end and the second
// has nothing left.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

bool decimal(const std::string& v, long* out) {
    // The empty string needs its own test, since strtol would consume nothing, stop at the
    // terminator and look like a valid 0.
    if (v.empty()) return false;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // Trailing text such as "12x" is refused. A number too large for long is capped by strtol at
    // the type's limit, which the callers' range check then turns away.
    if (*end) return false;
    *out = n;
    return true;
}

// The value of a non-text row, or false when it is not one the row reads.
bool parse_value(const Row& r, std::string v, long* out) {
    // Drops a trailing comment, so "3 ; note" reads as 3. Text rows do not pass through here, and
    // a path containing '#' or ';' is therefore kept whole.
    v = trim(v.substr(0, v.find_first_of("#;")));
    switch (r.kind) {
        case Boolean:
            if (v == "true") return *out = 1, true;
            if (v == "false") return *out = 0, true;
            // Besides the two words, 0 and 1 are accepted, which is the form save writes.
            return decimal(v, out) && *out >= r.min && *out <= r.max;
        case OutputMethod:
            if (v == "SDL") return *out = 0, true;
            if (v == "SDL-Software") return *out = 1, true;
            if (v == "OpenGL") return *out = 2, true;
            return false;
        case VsyncMode:
            // File and record number this differently: 1 is stored as 1, 0 as 2 and "adaptive" as
            // 3. Save applies the same mapping in reverse.
            if (v == "1" || v == "true") return *out = 1, true;
            if (v == "0" || v == "false") return *out = 2, true;
            if (v == "adaptive") return *out = 3, true;
            return false;
        case DisplayAspect: {
            // The row index is the stored value, and the first name in each row is the one save
            // writes. "CRT" is thus read as 0 and written back as "4:3".
            static const char* const kNames[3][3] = {
                {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
            for (int i = 0; i < 3; ++i)
                for (const char* n : kNames[i])
                    if (v == n) return *out = i, true;
            return false;
        }
        default: return decimal(v, out) && *out >= r.min && *out <= r.max;
    }
}

}  // namespace

bool launcher_settings_supported(const MorvekLauncherCGameInfo* info) {
    return info && info->system_name && ieq(info->system_name, "SUPER NINTENDO");
}

void launcher_settings_load(MorvekLauncherCSettings* settings, const MorvekLauncherCGameInfo* info) {
    if (!settings || !launcher_settings_supported(info)) return;
    std::string text;
    // If the file cannot be read the function returns with the record unchanged, so the caller
    // should fill in defaults before loading.
    if (!PSXMorvekV4::host_read_regular_file(file_of(info), &text, nullptr, 1u << 20)) return;
    std::string section;
    size_t at = 0;
    char* base = reinterpret_cast<char*>(settings);
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack a newline. It then runs to the end of the text, and the next
        // start lies past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        // An overlong line is skipped whole, so a value cut in the middle is never stored.
        if (raw.size() > 2047) continue;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its closing bracket clears the section, and the keys below it are
            // ignored instead of landing in the section before. Blanks inside the brackets are
            // dropped.
            section = close == std::string::npos ? std::string() : trim(line.substr(1, close - 1)).substr(0, 63);
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them. Keys that come
        // before any section header are ignored.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty()) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // Each accepted line overwrites the field, so of duplicate keys the last valid one wins. A
        // value that fails its check leaves the field as it was.
        for (const Row& r : kSettings) {
            if (!ieq(r.section, section.c_str()) || !ieq(r.key, key.c_str()) || !gate_open(r, info)) continue;
            if (r.kind == Text) {
                // The strict comparison leaves room for the terminator: a 64-byte field takes at
                // most 63 characters. Longer values are dropped, not shortened.
                if (value.size() < r.size) std::memcpy(base + r.offset, value.c_str(), value.size() + 1);
            } else if (long v; parse_value(r, value, &v)) {
                const int32_t n = int32_t(v);
                std::memcpy(base + r.offset, &n, sizeof n);
            }
            break;
        }
    }
}

// Returns how many table rows were written successfully. Rows that are unchanged, gated off or out
// of range are not written.
int32_t launcher_settings_save(const MorvekLauncherCSettings* now, const MorvekLauncherCSettings* before,
                               const MorvekLauncherCGameInfo* info) {
    if (!now || !before || !launcher_settings_supported(info)) return 0;
    const char* path = file_of(info);
    const char* a = reinterpret_cast<const char*>(now);
    const char* b = reinterpret_cast<const char*>(before);
    int written = 0;
    for (const Row& r : kSettings) {
        if (!gate_open(r, info)) continue;
        std::string value;
        if (r.kind == Text) {
            const char* cur = a + r.offset;
            const char* old = b + r.offset;
            // The order matters: both buffers must be shown to hold a terminator before strcmp and
            // strpbrk read them. Text with a line break is refused because it would spill into a
            // further line of the INI.
            if (!std::memchr(cur, 0, r.size) || !std::memchr(old, 0, r.size) || !std::strcmp(cur, old) ||
                std::strpbrk(cur, "\r\n"))
                continue;
            value = cur;
        } else {
            int32_t cur, old;
            std::memcpy(&cur, a + r.offset, sizeof cur);
            std::memcpy(&old, b + r.offset, sizeof old);
            // The range check also protects the name tables below, since their rows are limited to
            // 0..2 and cur is used directly as an index.
            if (cur == old || cur < r.min || cur > r.max) continue;
            static const char* const kOutput[] = {"SDL", "SDL-Software", "OpenGL"};
            static const char* const kAspect[] = {"4:3", "8:7", "1:1"};
            value = r.kind == OutputMethod    ? kOutput[cur]
                    : r.kind == DisplayAspect ? kAspect[cur]
                    : r.kind == VsyncMode     ? (cur == 2   ? "0"
                                                 : cur == 3 ? "adaptive"
                                                            : "1")
                                              : std::to_string(cur);
        }
        // A failed write is not counted, and the loop carries on with the next row.
        written += launcher_ini_kv_write(path, r.section, r.key, value.c_str()) ? 1 : 0;
    }
    // These two keys mirror the player source as a plain switch: 2 gives "true" and any other
    // source "false". They have no row in the table, so load does not read them back and they are
    // not part of the returned count. No range applies either, so a change to 3 still writes
    // "false".
    for (int p = 0; p < 2; ++p)
        if (now->player_source[p] != before->player_source[p])
            launcher_ini_kv_write(path, "GamepadMap", p ? "EnableGamepad2" : "EnableGamepad1",
                                  now->player_source[p] == 2 ? "true" : "false");
    return written;
}
