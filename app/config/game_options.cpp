// Title options: declarations, the options file and the substitution of
// stored values.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "game_config_read.h"
#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_debug_server.h"
#include "psx_game_options.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_interp.h"
#include "psx_memory.h"

namespace fs = std::filesystem;

namespace {

// Sizes every per-option array of the state; configure takes no more options than this.
constexpr int kSlots = 32;
// Includes the terminating zero, so a name keeps at most 31 characters. Loading and saving both
// use the shortened form.
constexpr size_t kNameBytes = 32;
constexpr size_t kPathBytes = 1024;
constexpr size_t kLineChars = 255;
// Written into each saved file. On loading, this version and lower ones are accepted; a higher one
// is refused.
constexpr int kFormatVersion = 1;

// Parallel arrays indexed by slot, meaningful only below `count`. Static storage starts as zeros,
// so before any configure call count is 0 and saving answers NotConfigured.
struct GameOptionsState {
    int count;
    uint32_t addr[kSlots];
    uint8_t size[kSlots];
    char name[kSlots][kNameBytes];
    int32_t vmin[kSlots];
    int32_t vmax[kSlots];
    // Meaningful only where loaded_valid is set for the slot; configure clears the flags, not
    // these values.
    uint32_t loaded[kSlots];
    uint8_t loaded_valid[kSlots];
    char path[kPathBytes];
    // Set when at least one stored value was accepted, not merely when the file exists. It enables
    // the store substitution and lets all-zero options be saved.
    int have_file;
    int dbg_fopen;  // the options file was opened
    int dbg_matched;  // values accepted
    int dbg_rejected;  // values out of range
    int dbg_ver_bad;  // file refused for its version
    int unreadable;  // there, but refused (too large, not a regular file, no access)
    uint32_t store_pc[kSlots];  // the title's initial store of the option; 0 none
};

GameOptionsState s_options;

// Reads guest memory at the time of the call, low byte first: bytes 0x34, 0x12 give 0x1234.
// Nothing is sign-extended, so a single byte 0xFF is 255.
uint32_t current_value(int slot) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < s_options.size[slot]; ++i)
        v |= uint32_t(psx_read_byte(s_options.addr[slot] + i)) << (8 * i);
    return v;
}

// The options file holds a line per option (at most kSlots) and its
// version: a few KiB at most.
constexpr PSXMorvekV4::HostFileKind kOptionsFile{"a title's options file", 64 << 10};

// One line of at most kLineChars characters from `text` at `pos`; the rest
// of a longer line is dropped rather than read as a line of its own. False
// at the end of the text.
bool read_line(const std::string& text, size_t& pos, std::string& line) {
    line.clear();
    if (pos >= text.size()) return false;
    // `end` points past the newline, so a line keeps its '\n' when that fits. With 300 characters
    // before the newline, the first 255 are returned and `pos` still moves to the next line. A
    // last line without a newline ends at the text's end.
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    line.assign(text, pos, std::min(end - pos, kLineChars));
    pos = end;
    return true;
}

// Matches lines against the names and ranges in s_options, so configure must have filled the
// slots, set `count` and cleared the earlier results before calling it.
void load_options_file() {
    std::string text;
    // A stale ENOENT from earlier work would make a refused file look missing, and the next save
    // could then replace it. A refusal that leaves errno at 0 counts as unreadable.
    errno = 0;
    if (!PSXMorvekV4::host_read_bounded(s_options.path, kOptionsFile, &text)) {
        // The refusal has its line; a missing file is only not there yet.
        s_options.unreadable = errno != ENOENT;
        return;
    }
    s_options.dbg_fopen = 1;
    int matched = 0;
    std::string line;
    size_t pos = 0;
    while (read_line(text, pos, line)) {
        if (line.empty() || line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The name is taken up to the '=' without trimming, so "music =3" names "music " and does
        // not match an option called "music".
        const std::string name = line.substr(0, eq);
        // Explicitly 64-bit: the result must not depend on the host's long.
        const long long value = std::strtoll(line.c_str() + eq + 1, nullptr, 0);
        if (name == "format_version") {
            // Values accepted from lines above the version line are withdrawn too. Returning here
            // leaves have_file and dbg_matched at 0, so nothing is restored, and dbg_ver_bad later
            // keeps the save from replacing the file.
            if (value > kFormatVersion) {
                s_options.dbg_ver_bad = 1;
                std::memset(s_options.loaded_valid, 0, sizeof s_options.loaded_valid);
                return;
            }
            continue;
        }
        // The first slot with the name takes the line; unknown names are passed over. When a name
        // occurs on several lines, the last value within range stays.
        for (int i = 0; i < s_options.count; ++i) {
            if (name != s_options.name[i]) continue;
            // Compared in 64 bits before narrowing: with a range of 0 to 255, 4294967297 is
            // rejected instead of wrapping to 1.
            if (value < s_options.vmin[i] || value > s_options.vmax[i]) {
                ++s_options.dbg_rejected;
            } else {
                // Negative values keep their two's complement bits: -1 becomes 0xFFFFFFFF.
                s_options.loaded[i] = uint32_t(uint64_t(value));
                s_options.loaded_valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    s_options.dbg_matched = matched;
    if (matched != 0) s_options.have_file = 1;
}

// Copies everything it is given, so the caller's arrays and strings need to live only for the
// call. False means nothing is configured; a missing or refused options file still gives true.
bool configure(const char* options_path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
               const int32_t* mins, const int32_t* maxs, int count) {
    // Cleared before the arguments are checked, so a refused call leaves the options off instead
    // of keeping the previous title's slots active.
    s_options.count = 0;
    s_options.have_file = 0;
    if (!options_path || count <= 0) return false;
    const size_t path_len = std::strlen(options_path);
    if (path_len >= kPathBytes) {
        // A cut path would name another file.
        std::fprintf(stderr, "psxmorvek: game options path too long (%zu bytes, at most %zu): %s\n", path_len,
                     kPathBytes - 1, options_path);
        return false;
    }
    const int n = std::min(count, kSlots);
    std::memcpy(s_options.path, options_path, path_len + 1);
    for (int i = 0; i < n; ++i) {
        s_options.addr[i] = addrs ? addrs[i] : 0;
        // Anything but 2 becomes one byte, which keeps current_value to reads of one or two bytes.
        s_options.size[i] = sizes && sizes[i] == 2 ? 2 : 1;
        const char* name = names && names[i] ? names[i] : "f";
        std::snprintf(s_options.name[i], kNameBytes, "%s", name);
        s_options.vmin[i] = mins ? mins[i] : INT_MIN;
        s_options.vmax[i] = maxs ? maxs[i] : INT_MAX;
    }
    // The loader sets or increments these but does not clear them, so results of an earlier
    // configuration would otherwise carry over.
    s_options.dbg_fopen = s_options.dbg_matched = s_options.dbg_rejected = s_options.dbg_ver_bad = 0;
    s_options.unreadable = 0;
    std::memset(s_options.loaded_valid, 0, sizeof s_options.loaded_valid);
    // Set once the slots are filled and before loading, because the loader's name search runs up
    // to `count`.
    s_options.count = n;
    load_options_file();
    return true;
}

// Bytes from 0x80 up pass through, which keeps UTF-8 text intact. The unsigned cast matters: as a
// negative char such a byte would fall below 0x20 and be escaped as a control character.
void json_escape_into(std::string& out, const char* s) {
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += char(c);
        }
    }
}

}  // namespace

namespace PSXMorvekV4 {

// An absent file or one without [[option]] gives an empty list. An invalid entry throws, so a
// caller gets the complete list or none of it.
std::vector<GameOption> load_game_options(const fs::path& path) {
    std::vector<GameOption> out;
    if (path.empty() || !config_file_present(path)) return out;
    return config_one_line_errors([&] {
        using namespace game_config_read;
        const ConfigValue root = config_parse_file(path);
        if (!has(root, "option")) return out;
        for (const ConfigValue& t : toml::find(root, "option").as_array()) {
            GameOption o;
            // Read first because the messages for the other fields quote it.
            o.name = get_string(t, "name");
            o.addr = get_hex(t, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
            const int64_t size = toml::find(t, "size").as_integer();
            if (size != 1 && size != 2)
                throw std::runtime_error(
                    fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
            o.size = uint32_t(size);
            if (has(t, "init_store_pc"))
                o.init_store_pc = get_hex(t, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
            // A range is declared by `max`; `min` is read only beside it and defaults to 0, so max
            // = 5 alone means 0 to 5. Equal bounds are allowed.
            if (has(t, "max")) {
                o.has_range = true;
                o.max = toml::find(t, "max").as_integer();
                o.min = has(t, "min") ? toml::find(t, "min").as_integer() : 0;
                if (o.max < o.min)
                    throw std::runtime_error(
                        fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            }
            out.push_back(std::move(o));
        }
        return out;
    });
}

// Drops every character outside the listed ASCII set, path separators included: "My Game: 2"
// becomes "MyGame2.options". A title id with nothing left gives "game.options".
std::string game_options_file_name(const std::string& title_id) {
    std::string stem;
    for (char c : title_id)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-')
            stem += c;
    if (stem.empty()) stem = "game";
    return stem + ".options";
}

fs::path game_options_file_path(const fs::path& state_dir, const fs::path& exe_dir, const std::string& title_id) {
    return (state_dir.empty() ? exe_dir : state_dir) / game_options_file_name(title_id);
}

namespace {

// The interpreter's question at a store site: a restored value replaces
// what the title's own code stores there.
uint32_t store_site_value(uint32_t pc, uint32_t address, uint32_t value) {
    // The program counter only selects the site; the store address then picks the option. One
    // instruction can thus serve several options, and a store it makes elsewhere keeps its value.
    for (int i = 0; i < s_options.count; ++i)
        if (s_options.store_pc[i] && (s_options.store_pc[i] & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu))
            return psx_game_option_store(address, value);
    return value;
}

// Store sites for the options that have both an initial store and a
// restored value; none when the file gave nothing.
void arm_store_sites(const std::vector<GameOption>& options) {
    std::vector<uint32_t> pcs;
    for (int i = 0; i < s_options.count; ++i) {
        // Slot i must be options[i], so this has to follow a configure call made from the same
        // list. The address is recorded even for options that get no site.
        s_options.store_pc[i] = options[size_t(i)].init_store_pc;
        if (!s_options.have_file || !s_options.store_pc[i] || !s_options.loaded_valid[i]) continue;
        pcs.push_back(s_options.store_pc[i]);
        std::fprintf(stderr, "psxmorvek: game options: the title's store at 0x%08X takes the restored %s = %u\n",
                     s_options.store_pc[i], s_options.name[i], s_options.loaded[i]);
    }
    // Static, so the pointer handed to the interpreter stays valid after this function returns.
    static const PsxInterpStoreSiteOps kStoreSites = {.value = store_site_value};
    // With no sites the three calls are still made, passing a null table, a count of 0 and hooks 0
    // in place of what an earlier arming passed.
    interp_attach_store_sites(pcs.empty() ? nullptr : &kStoreSites);
    interp_set_site_pages(PSX_INTERP_SITES_STORE, pcs.data(), uint32_t(pcs.size()), 0);
    interp_set_site_hooks(PSX_INTERP_SITES_STORE, pcs.empty() ? 0u : 1u);
}

}  // namespace

// Looks for game_options.toml beside game.toml. A faulty declaration file costs the title its
// options but not its start: the error is printed and 0 returned.
int game_options_start(const fs::path& game_toml, const fs::path& options_file) {
    std::vector<GameOption> options;
    try {
        options = load_game_options(game_toml.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxmorvek: game_options.toml ignored: %s\n", e.what());
        return 0;
    }
    return game_options_arm(options, options_file);
}

// The order matters: configure loads the stored values, and arm_store_sites then needs have_file
// and loaded_valid to choose its sites. Returns 0 when there is nothing to arm or configure
// refuses.
int game_options_arm(const std::vector<GameOption>& options, const fs::path& options_file) {
    if (options.empty()) return 0;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    // Bounds beyond 32 bits clamp to the 32-bit ends; cutting them would
    // turn a wide range into a wrong one.
    auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // Builds the parallel arrays configure expects. The name pointers borrow from `options`, which
    // is enough because configure copies the text.
    for (const GameOption& o : options) {
        addrs.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? clamp32(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? clamp32(o.max) : INT32_MAX);
    }
    const std::string path = psx_path::utf8(options_file);
    if (!configure(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                   int(options.size())))
        return 0;
    std::fprintf(stderr, "psxmorvek: game options persistence armed (%d field(s)) -> %s\n", int(options.size()),
                 path.c_str());
    arm_store_sites(options);
    static const DebugGameOptionsOps kDebug = {.json = game_options_debug_json};
    debug_server_attach_game_options(&kDebug);
    if (s_options.have_file)
        std::fprintf(stderr, "psxmorvek: game options: %d stored value(s) restored from %s\n", s_options.dbg_matched,
                     path.c_str());
    else if (s_options.dbg_ver_bad)
        std::fprintf(stderr, "psxmorvek: game options: %s is of a newer format; its values are not used\n",
                     path.c_str());
    return int(options.size());
}

}  // namespace PSXMorvekV4

// Configures and loads without attaching store sites or the debug view, which game_options_arm
// adds. The result is dropped; after a refusal game_options_save_now answers NotConfigured.
void game_options_configure(const char* options_path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs, int count) {
    configure(options_path, addrs, sizes, names, mins, maxs, count);
}

// Returns what should be stored: with 7 restored for an option, a store of 5 to its address yields
// 7. Segment bits are ignored, so 0x80010000 and 0x00010000 match. The restored value is not used
// up, so sending later stores through here would undo the player's changes.
uint32_t psx_game_option_store(uint32_t address, uint32_t value) {
    if (!s_options.have_file) return value;
    for (int i = 0; i < s_options.count; ++i)
        if ((s_options.addr[i] & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu))
            return s_options.loaded_valid[i] ? s_options.loaded[i] : value;
    return value;
}

// Takes the values from guest memory as it stands, so that memory must still hold the title's
// state. The two refusals come first, before anything is read or written.
GameOptionsSave game_options_save_now() {
    if (s_options.count <= 0) return GameOptionsSave::NotConfigured;
    // Its values were never read: replacing it would lose them for the
    // newer program that wrote it.
    if (s_options.dbg_ver_bad) {
        std::fprintf(stderr, "psxmorvek: game options not saved: %s is of a newer format and is kept as it is\n",
                     s_options.path);
        return GameOptionsSave::NothingToSave;
    }
    // Nor is a file that could not be read: it may hold what the player keeps.
    if (s_options.unreadable) {
        std::fprintf(stderr, "psxmorvek: game options not saved: %s could not be read and is kept as it is\n",
                     s_options.path);
        return GameOptionsSave::NothingToSave;
    }
    // Read once into an array, so the test for nonzero values and the text written below see the
    // same numbers.
    uint32_t values[kSlots];
    bool any = false;
    for (int i = 0; i < s_options.count; ++i) {
        values[i] = current_value(i);
        // Zero counts as untouched only while no value was restored. After a restore, options set
        // back to zero are saved as zeros.
        any = any || values[i] != 0;
    }
    // A title that never touched its options and had no file leaves none.
    if (!any && !s_options.have_file) {
        std::fprintf(stderr, "psxmorvek: game options unchanged from their defaults; nothing saved\n");
        return GameOptionsSave::NothingToSave;
    }
    // The loader skips this line for its '#'. The version comes next, ahead of the values, so a
    // reader meets it before accepting any.
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", kFormatVersion);
    // Values are written as unsigned decimals without a range check; the range is applied when the
    // file is loaded again.
    for (int i = 0; i < s_options.count; ++i) text += fmt::format("{}={}\n", s_options.name[i], values[i]);
    if (!morvek_atomic_file_store(s_options.path, text.data(), text.size())) {
        std::fprintf(stderr, "psxmorvek: game options not saved: cannot write %s\n", s_options.path);
        return GameOptionsSave::Failed;
    }
    std::fprintf(stderr, "psxmorvek: game options saved (%d field(s)) -> %s\n", s_options.count, s_options.path);
    return GameOptionsSave::Saved;
}

// Returns the length without the terminating zero, or 0 when not even the head fits. Fields that
// do not fit are left out whole, so the text stays complete JSON, and "count" may then exceed the
// number of fields listed.
int game_options_debug_json(char* buffer, size_t size) {
    std::string path = s_options.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string head = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":\"",
        s_options.count, s_options.have_file, s_options.dbg_fopen, s_options.dbg_matched, s_options.dbg_rejected,
        s_options.dbg_ver_bad, kFormatVersion);
    json_escape_into(head, path.c_str());
    head += "\",\"fields\":[";
    static constexpr size_t kTail = 2;  // "]}"
    if (!buffer || size == 0) return 0;
    // Room is kept for "]}" and the terminating zero: a head of 200 characters needs a buffer of
    // at least 203 bytes.
    if (head.size() + kTail + 1 > size) {
        buffer[0] = 0;
        return 0;
    }
    std::string out = std::move(head);
    for (int i = 0; i < s_options.count; ++i) {
        // The comma belongs to the field that follows it, so leaving a field out does not leave a
        // trailing comma.
        std::string field = i ? ",{\"name\":\"" : "{\"name\":\"";
        json_escape_into(field, s_options.name[i]);
        field += fmt::format(
            "\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},"
            "\"cur\":{}}}",
            s_options.addr[i], s_options.size[i], s_options.vmin[i], s_options.vmax[i], s_options.loaded[i],
            s_options.loaded_valid[i], current_value(i));
        // Tested before appending, which keeps out.size() + 3 within `size`; the closing text and
        // the final copy rely on that.
        if (out.size() + field.size() + kTail + 1 > size) break;
        out += field;
    }
    out += "]}";
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return int(out.size());
}
