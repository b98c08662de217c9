// The game.toml reader: the sequence, the identity table, the executable's
// load layout and the disc keys.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "game_config_read.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"
#include "psx_ps1_exe.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace game_config_read {

// Throws when the key is missing or holds another type, so callers test has() first for an
// optional key.
std::string get_string(const ConfigValue& table, const char* key) { return toml::find(table, key).as_string().str; }

namespace {
// Returns false both for an absent key and for a value out of range, and leaves out as it was, so
// a default set beforehand survives. The range error is printed, not thrown.
bool get_bounded32(const ConfigValue& table, const char* section, const char* key, int64_t lo, int64_t hi,
                   int32_t& out) {
    if (!has(table, key)) return false;
    const int64_t v = get_int(table, key);
    if (v < lo || v > hi) {
        std::fprintf(stderr, "psxmorvek: game.toml %s %s = %lld does not fit 32 bits; refused, %d is kept\n", section,
                     key, (long long)v, out);
        return false;
    }
    // The accepted range is at most 32 bits wide, so the bit pattern is kept whole: 0x80010000
    // from get_address32 is stored as -2147418112, and a cast to uint32_t brings it back.
    out = int32_t(uint32_t(v));
    return true;
}
}  // namespace

bool get_int32(const ConfigValue& table, const char* section, const char* key, int32_t& out) {
    return get_bounded32(table, section, key, INT32_MIN, INT32_MAX, out);
}

bool get_address32(const ConfigValue& table, const char* section, const char* key, int32_t& out) {
    return get_bounded32(table, section, key, 0, UINT32_MAX, out);
}

// The fallback covers an absent key alone; a value of another type throws.
bool get_bool_or(const ConfigValue& table, const char* key, bool fallback) {
    return has(table, key) ? toml::find(table, key).as_boolean() : fallback;
}

std::string get_string_or(const ConfigValue& table, const char* key, const std::string& fallback) {
    return has(table, key) ? get_string(table, key) : fallback;
}

std::vector<std::string> get_string_list(const ConfigValue& table, const char* key) {
    std::vector<std::string> out;
    for (const ConfigValue& v : toml::find(table, key).as_array()) out.push_back(v.as_string().str);
    return out;
}

uint32_t get_hex(const ConfigValue& table, const char* key, const std::string& field) {
    return parse_hex(get_string(table, key), field);
}

std::vector<uint32_t> get_hex_list(const ConfigValue& table, const char* key, const std::string& field) {
    std::vector<uint32_t> out;
    for (const ConfigValue& v : toml::find(table, key).as_array()) out.push_back(parse_hex(v.as_string().str, field));
    return out;
}

}  // namespace game_config_read

namespace {

using namespace game_config_read;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty result means the key is absent, since a list written as empty is refused. Hashes are
// stored in lower case, so "AB" and "ab" spellings end up equal.
std::vector<std::string> read_digest_list(const ConfigValue& t, const char* key) {
    std::vector<std::string> out;
    if (!has(t, key)) return out;
    out = get_string_list(t, key);
    if (out.empty()) fail(fmt::format("game.{} must not be empty", key));
    for (std::string& s : out) {
        bool ok = s.size() == 64;
        for (char c : s) ok = ok && is_hex_digit(c);
        if (!ok) fail(fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
        s = config_lower(s);
    }
    return out;
}

// What the executable's header offers when the four layout keys are not all
// given; nullopt when it cannot be read (the parser's message is dropped).
struct ExeLayout {
    uint32_t load, entry, text, stack;
};

// The stack value may be 0, which read_load_layout takes as not given. Rounding of the size:
// 0x1801 becomes 0x2000, and 0x2000 stays.
std::optional<ExeLayout> layout_from_exe(const fs::path& exe) {
    std::string error;
    std::optional<PSXMorvek::PS1Executable> e = PSXMorvek::PS1ExeParser::parse_file(exe, error);
    if (!e) return std::nullopt;
    const PSXMorvek::PS1ExeHeader& h = e->header;
    // text_size is at most 8 MiB here, so rounding up to a page cannot wrap.
    return ExeLayout{h.load_address, h.initial_pc, (h.text_size + 0xFFFu) & ~0xFFFu, h.stack_reserved};
}

// A title's program lies under its root: a path that leaves it (by "..", a
// link or an absolute name) would have the start read any file the player
// can. Discs may sit anywhere the player keeps them, but a relative one stays
// inside too.
fs::path confined(const fs::path& root, const std::string& text, const char* key, bool absolute_ok) {
    const fs::path given = config_path_from_utf8(text);
    const fs::path resolved = host_resolve(root, given);
    if (absolute_ok && host_path_is_absolute(given)) return resolved;
    std::error_code ec;
    // Both sides are resolved through links before they are compared, so a link inside the folder
    // that points outside is refused. weakly_canonical allows a missing tail, so the file need not
    // exist yet.
    const fs::path base = fs::weakly_canonical(root, ec);
    const fs::path real = ec ? fs::path() : fs::weakly_canonical(resolved, ec);
    const fs::path rel = ec ? fs::path() : real.lexically_relative(base);
    if (ec || rel.empty() || *rel.begin() == "..")
        fail(fmt::format("game.toml: [game] {} '{}' leaves the title's folder {}", key, text, psx_path::utf8(root)));
    // The path is returned as host_resolve gave it, not in the canonical form used for the
    // comparison.
    return resolved;
}

// The layout as the console would load it: the rules a PS-X EXE header meets.
void check_load_layout(const GameConfig& cfg) {
    // The other header fields stay zero, and stack_base takes no part in the check. The magic is
    // exactly eight bytes, without a terminator.
    PSXMorvek::PS1ExeHeader h{};
    std::memcpy(h.magic, "PS-X EXE", 8);
    h.load_address = cfg.load_address;
    h.initial_pc = cfg.entry_pc;
    h.text_size = cfg.text_size;
    std::string why;
    if (!PSXMorvek::PS1ExeParser::validate_header(h, why))
        fail(fmt::format("game.toml: [game] load_address {:08X}, entry_pc {:08X}, text_size {:X} refused: {}",
                         cfg.load_address, cfg.entry_pc, cfg.text_size, why));
}

// Takes each value from its key first and from the header second. The executable is opened when at
// least one of the four keys is missing, so cfg.exe must be set before the call.
void read_load_layout(const ConfigValue& t, GameConfig& cfg) {
    std::optional<ExeLayout> e;
    if (!(has(t, "load_address") && has(t, "entry_pc") && has(t, "text_size") && has(t, "stack_base")))
        e = layout_from_exe(cfg.exe);
    if (has(t, "load_address")) cfg.load_address = get_hex(t, "load_address", "game.load_address");
    else if (e) cfg.load_address = e->load;
    else fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // With neither key nor header, execution starts at load_address, which therefore has to be
    // settled first.
    cfg.entry_pc = has(t, "entry_pc") ? get_hex(t, "entry_pc", "game.entry_pc") : e ? e->entry : cfg.load_address;
    if (has(t, "text_size")) cfg.text_size = get_hex(t, "text_size", "game.text_size");
    else if (e) cfg.text_size = e->text;
    else fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    if (has(t, "stack_base")) cfg.stack_base = get_hex(t, "stack_base", "game.stack_base");
    else if (e && e->stack != 0) cfg.stack_base = e->stack;
    else cfg.stack_base = 0x801FFFF0u;
    // Checked once all values are in, because a key mixed with header values can form a layout
    // that neither source would give alone.
    check_load_layout(cfg);
}

// discs hides disc when both are written, even if the list is empty. The list must be filled
// before program_discs, whose positions are checked against its length.
void read_discs(const ConfigValue& t, GameConfig& cfg) {
    if (has(t, "discs")) {
        for (const std::string& s : get_string_list(t, "discs"))
            cfg.discs.push_back(confined(cfg.project_root, s, "discs", true));
    } else if (has(t, "disc")) {
        cfg.discs.push_back(confined(cfg.project_root, get_string(t, "disc"), "disc", true));
    }
    if (has(t, "disc_serials")) cfg.disc_serials = get_string_list(t, "disc_serials");
    if (has(t, "program_discs")) {
        // With two discs, [2, 1] is accepted in that order, while [0], [3] and [1, 1] are refused;
        // with no discs any entry is refused.
        const int64_t n = int64_t(cfg.discs.size());
        for (const ConfigValue& v : toml::find(t, "program_discs").as_array()) {
            // Checked on the value as written: a huge entry must not wrap into range.
            const int64_t pos = v.as_integer();
            bool repeat = false;
            for (int32_t earlier : cfg.program_discs) repeat = repeat || earlier == pos;
            if (pos < 1 || pos > n || repeat)
                fail(
                    fmt::format("[game] program_discs must list distinct 1-based positions in [game] discs; got {} "
                                "with {} disc(s)",
                                pos, n));
            cfg.program_discs.push_back(int32_t(pos));
        }
    }
    if (has(t, "disc_crc")) {
        // A separate flag, because 0 is a CRC a disc can have.
        cfg.has_disc_crc = true;
        cfg.disc_crc = get_hex(t, "disc_crc", "game.disc_crc");
    }
    cfg.disc_sha1 = config_lower(get_string_or(t, "disc_sha1", ""));
    cfg.required_disc_sha256 = read_digest_list(t, "required_disc_sha256");
    cfg.required_disc_fps = read_digest_list(t, "required_disc_fps");
}

// Fills cfg in an order the steps depend on: the absolute path gives the project root, the root
// confines the executable and the discs, and the executable feeds the load layout. The first
// failure that throws ends the read, so no partly filled config is returned.
GameConfig read_game_config(const fs::path& config_file) {
    GameConfig cfg;
    cfg.config_path = config_absolute(config_file);
    const std::string path = psx_path::utf8(cfg.config_path);
    if (!config_file_present(cfg.config_path)) fail(fmt::format("game config not found: {}", path));
    cfg.project_root = find_project_root(cfg.config_path);

    // identity and t point into this value, so it has to live until the last block is read.
    const ConfigValue root = config_parse_file(cfg.config_path);
    // [program] is looked at when [game] is absent; the two are not merged.
    const ConfigValue* identity = find_table_opt(root, "game");
    if (!identity) identity = find_table_opt(root, "program");
    if (!identity) fail(fmt::format("{}: missing [game] (or [program]) block", path));
    const ConfigValue& t = *identity;

    cfg.name = get_string(t, "name");
    cfg.id = get_string_or(t, "id", "");
    cfg.region = get_string_or(t, "region", "");
    // The result is not needed: without a usable value, players keeps its default.
    get_int32(t, "[game]", "players", cfg.players);
    std::string exe_text;
    if (has(t, "exe")) exe_text = get_string(t, "exe");
    else if (has(t, "rom")) exe_text = get_string(t, "rom");
    else fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path));
    // An absolute path is checked like a relative one here: it passes if it lies inside the
    // project root.
    cfg.exe = confined(cfg.project_root, exe_text, has(t, "exe") ? "exe" : "rom", false);

    read_load_layout(t, cfg);
    read_discs(t, cfg);

    const Document doc{root, t, path, cfg.project_root, exe_text};
    read_netplay_block(doc, cfg);
    read_recompiler_block(doc, cfg);
    read_load_accel_block(doc, cfg);
    read_widescreen_block(doc, cfg);
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    read_draw_distance_clamps(doc, cfg);
    read_geometry_frames(doc, cfg);
    if (has(root, "quality"))
        fail(
            fmt::format("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                        "title's [video] keys are its only look, and players adjust it through the built-in CRT "
                        "Filter and Image Filtering mods, docs/config_schema.md)",
                        path));
    read_mod_immediate_sites(doc, cfg);
    return cfg;
}

}  // namespace

// The whole read runs inside config_one_line_errors, so the readers above can throw from any
// depth.
GameConfig load_game_config(const fs::path& config_file) {
    return config_one_line_errors([&] { return read_game_config(config_file); });
}

}  // namespace PSXMorvekV4
