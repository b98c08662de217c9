// [[mod_immediate.sites]] (instructions whose 16-bit immediate a mod may
// swap) and [[draw_distance.clamp]] (ALU instructions reading a register
// that a mod may clamp).
#include <fmt/format.h>

#include <set>
#include <utility>

#include "game_config_read.h"
#include "mips_fields.h"
#include "psx_config_values.h"

namespace PSXMorvekV4 {
namespace {

namespace mf = mips_fields;
using game_config_read::fail;
using game_config_read::has;

// The array of tables `table.key` of the root, or null when either is absent.
const ConfigArray* site_array(const ConfigValue& root, const char* table, const char* key) {
    const ConfigValue* t = game_config_read::find_table_opt(root, table);
    // A missing table and a missing key both give null, which the two parsers treat as an empty
    // list and not as an error.
    if (!t || !has(*t, key)) return nullptr;
    // as_array throws when the key holds another type, so `sites = 3` is an error, not an absent
    // list. The pointer refers into root, which must outlive its use.
    return &toml::find(*t, key).as_array();
}

}  // namespace

// Returns the first rule the site breaks, or an empty string when it passes. The site is judged
// from its own fields alone, so repeats within a list are left to the parser.
std::string mod_immediate_site_error(const ModImmediateSite& site) {
    if (site.address % 4 != 0) return "address is not instruction-aligned";
    // The mask tests address bits 23 to 28, so the physical offset must lie below 8 MiB:
    // 0x80012340 passes, 0x1F800000 and 0xBFC00000 do not.
    if ((site.address & 0x1F800000u) != 0 || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    const uint32_t op = mf::opcode(site.expected);
    const bool alu = op >= 8 && op <= 15;
    const bool load_store = op >= 32 && op <= 43 && op != 39;
    if (!alu && !load_store) return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (site.group > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return "";
}

// Tells whether the instruction word takes reg as a source operand, by decoding the fields that
// its opcode really reads. Register 0 is refused because it is hardwired to zero, so there is
// nothing to clamp.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = mf::opcode(word), rs = mf::rs(word), rt = mf::rt(word);
    // Immediate ALU forms read rs, while rt is their destination: 0x28820200 (slti with rs 4, rt
    // 2) reads register 4 but not 2. The range stops at 14 because LUI (15) reads no register.
    if (op >= 8 && op <= 14) return rs == reg;
    if (op != 0) return false;
    const uint32_t fn = mf::funct(word);
    // Shifts by a constant read rt alone: 0x00041080 shifts register 4 left by 2 into register 2,
    // so just reg 4 matches.
    if (fn == 0 || fn == 2 || fn == 3) return rt == reg;
    // Variable shifts, the add-to-nor group and the two set-less-than forms read both rs and rt.
    if (fn == 4 || fn == 6 || fn == 7 || (fn >= 32 && fn <= 39) || fn == 42 || fn == 43) return rs == reg || rt == reg;
    return false;
}

std::vector<ModImmediateSite> parse_mod_immediate_sites(const ConfigValue& root, const std::string& source) {
    std::vector<ModImmediateSite> out;
    const ConfigArray* sites = site_array(root, "mod_immediate", "sites");
    if (!sites) return out;
    // Keyed on address and expected word together, so one address may be listed again with a
    // different expected word.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const ConfigValue& e : *sites) {
        ModImmediateSite s;
        s.address = game_config_read::get_hex(e, "address", "mod_immediate.sites.address");
        s.expected = game_config_read::get_hex(e, "expected", "mod_immediate.sites.expected");
        s.group = uint32_t(uint64_t(toml::find(e, "group").as_integer()));
        for (const ConfigValue& v : toml::find(e, "values").as_array()) {
            const int64_t imm = v.as_integer();
            // Signed and unsigned spellings are both accepted and stored as the same 16 bits: -1
            // and 65535 each become 0xFFFF. The test runs on the 64-bit value, before the cast
            // could drop bits.
            if (imm < -32768 || imm > 65535)
                fail(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", source, s.address,
                                 imm));
            s.values.push_back(uint16_t(imm));
        }
        const std::string problem = mod_immediate_site_error(s);
        if (!problem.empty()) fail(fmt::format("{}: mod_immediate site 0x{:08X}: {}", source, s.address, problem));
        if (!seen.emplace(mf::physical(s.address), s.expected).second)
            fail(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", source, s.address));
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const ConfigValue& root, const std::string& source) {
    std::vector<DrawDistanceClampSite> out;
    const ConfigArray* clamps = site_array(root, "draw_distance", "clamp");
    if (!clamps) return out;
    // Unlike the immediate sites, a clamp is keyed on its address alone, so a second clamp at that
    // address is refused even if expected differs.
    std::set<uint32_t> seen;
    for (const ConfigValue& e : *clamps) {
        DrawDistanceClampSite s;
        s.address = game_config_read::get_hex(e, "address", "draw_distance.clamp.address");
        s.expected = game_config_read::get_hex(e, "expected", "draw_distance.clamp.expected");
        const int64_t reg = toml::find(e, "reg").as_integer();
        const int64_t max = toml::find(e, "max").as_integer();
        if (s.address % 4 != 0)
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", source, s.address));
        if (!seen.insert(mf::physical(s.address)).second)
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", source, s.address));
        // reg and max are range-checked while still 64-bit. Narrowed first, a reg of 4294967297
        // would turn into 1 and pass.
        if (reg < 1 || reg > 31)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", source, s.address));
        if (max < INT32_MIN || max > INT32_MAX)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", source,
                             s.address));
        s.reg = uint32_t(reg);
        s.max = int32_t(max);
        // Needs the reg already checked and narrowed above. It ties the clamp to an expected word
        // that reads that register.
        if (!draw_distance_clamp_reads(s.expected, s.reg))
            fail(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                            "reads reg {}",
                            source, s.address, s.expected, s.reg));
        out.push_back(s);
    }
    return out;
}

namespace game_config_read {

void read_draw_distance_clamps(const Document& doc, GameConfig& cfg) {
    cfg.draw_distance_clamps = parse_draw_distance_clamps(doc.root, doc.path);
}

void read_mod_immediate_sites(const Document& doc, GameConfig& cfg) {
    cfg.mod_immediate_sites = parse_mod_immediate_sites(doc.root, doc.path);
}

}  // namespace game_config_read
}  // namespace PSXMorvekV4
