// The small records of the runtime block read from arrays of tables:
// language options, warm CD-ROM routes and cycle-scale RAM gates.
#include <fmt/format.h>

#include "game_config_read.h"
#include "runtime_block_read.h"

namespace PSXMorvekV4::runtime_block_read {

using game_config_read::fail;
using game_config_read::has;

void read_language_option(const ConfigValue& element, RuntimeConfig& rc) {
    if (!has(element, "code")) return;
    RuntimeConfig::LanguageOption opt;
    opt.code = game_config_read::get_string(element, "code");
    // A missing label falls back to the code, so an entry with only the code "fr" is listed as
    // "fr". A label that is present but empty is kept as written.
    opt.label = has(element, "label") ? game_config_read::get_string(element, "label") : opt.code;
    if (!opt.code.empty()) rc.languages.push_back(std::move(opt));
}

// The route is built in a local and appended after the last check, so a refused table leaves
// `routes` as it was. Without instant_max_per_frame the route keeps the default of its struct.
void parse_warm_cd_route(std::vector<RuntimeConfig::WarmCdRoute>& routes, const ConfigValue& table,
                         const std::string& context) {
    if (!has(table, "arm_lba") || !has(table, "lbas")) fail(context + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = toml::find(table, "arm_lba").as_integer();
    // The test runs on the 64-bit value, before the cast: 4294967296 would narrow to 0 and look
    // like a valid LBA.
    if (arm < 0 || arm > INT32_MAX) fail(fmt::format("{} arm_lba out of range: {}", context, arm));
    route.arm_lba = int32_t(arm);
    const ConfigArray& lbas = toml::find(table, "lbas").as_array();
    if (lbas.empty() || lbas.size() > 64) fail(context + " lbas must contain 1..64 entries");
    for (const ConfigValue& v : lbas) {
        const int64_t lba = v.as_integer();
        if (lba < 0 || lba > INT32_MAX) fail(fmt::format("{} LBA out of range: {}", context, lba));
        route.lbas.push_back(int32_t(lba));
    }
    if (has(table, "instant_max_per_frame")) {
        const int64_t n = toml::find(table, "instant_max_per_frame").as_integer();
        if (n < 1 || n > 4096) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", context, n));
        route.instant_max_per_frame = int32_t(n);
    }
    // Two routes may share an arm LBA as long as their first LBAs differ; later LBAs are not
    // compared. front() is valid on both sides because an empty list was refused above.
    for (const RuntimeConfig::WarmCdRoute& r : routes)
        if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front()));
    routes.push_back(std::move(route));
}

namespace {

uint32_t gate_field(const ConfigValue& t, const char* key) {
    const int64_t v = toml::find(t, key).as_integer();
    if (v < 0 || v > int64_t(UINT32_MAX))
        fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    return uint32_t(v);
}

void read_gate(const ConfigValue& t, RuntimeConfig& rc) {
    RuntimeConfig::CycleScaleRamGate g;
    g.addr = gate_field(t, "addr");
    g.value = gate_field(t, "value");
    if (has(t, "size")) g.size = gate_field(t, "size");
    if (has(t, "mask")) g.mask = gate_field(t, "mask");
    const bool size_ok = g.size == 1 || g.size == 2 || g.size == 4;
    // The order of the tests matters: a size of 0 fails size_ok first, so the modulo never divides
    // by zero. The mask drops the segment bits, so 0x80012344 becomes 0x00012344 and passes with
    // size 4, while 0x80800000 becomes 0x00800000 and is refused.
    if (!size_ok || g.addr % g.size != 0 || (g.addr & 0x1FFFFFFFu) >= 0x800000u)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    rc.guest_cycle_scale_gates.push_back(g);
}

}  // namespace

void read_cycle_scale_gates(const ConfigValue& value, RuntimeConfig& rc) {
    if (value.is_table()) return read_gate(value, rc);
    const ConfigArray& gates = value.as_array();
    if (gates.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    // Gates are appended one by one, so those ahead of an invalid entry are already in `rc` when
    // the error is thrown.
    for (const ConfigValue& g : gates) read_gate(g, rc);
}

}  // namespace PSXMorvekV4::runtime_block_read
