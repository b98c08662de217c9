// [[widescreen.cull.sxy]]: one chain of ANDs that folds the packed screen
// words of a triangle's or quad's vertices into one register, and the branch
// that culls on it. Every instruction of the chain is checked here, so the
// engine can match the chain without guessing.
#include <fmt/format.h>

#include <stdexcept>

#include "game_config_read.h"
#include "mips_fields.h"
#include "psx_config_values.h"

namespace PSXMorvekV4 {
namespace {

namespace mf = mips_fields;

[[noreturn]] void sxy_site_error(const std::string& source, const std::string& message) {
    throw std::runtime_error(fmt::format("{}: [[widescreen.cull.sxy]] {}", source, message));
}

}  // namespace

// Returns a site whose words and addresses fit one AND chain and its branch. `used` is both input
// and output: it must be the same set for all sites of a document.
WidescreenSxyCullSite parse_sxy_cull_site(const ConfigValue& t, const std::string& source, std::set<uint32_t>& used) {
    using game_config_read::get_hex;
    using game_config_read::get_hex_list;
    auto error = [&](const std::string& m) { sxy_site_error(source, m); };

    WidescreenSxyCullSite site;
    const std::string kind = game_config_read::get_string(t, "kind");
    // The stored number is also the vertex count `n` that the three lists must match.
    if (kind == "tri") site.kind = 3;
    else if (kind == "quad") site.kind = 4;
    else error("kind must be \"tri\" or \"quad\"");
    const size_t n = size_t(site.kind);

    for (const ConfigValue& v : toml::find(t, "vertex_regs").as_array()) {
        // Checked on the value as written: a huge integer must not wrap into range.
        const int64_t r = v.as_integer();
        if (r < 1 || r > 31) error(fmt::format("vertex_regs: {} is not a GPR 1..31", r));
        site.vertex_regs.push_back(uint32_t(r));
    }
    site.fold_addresses = get_hex_list(t, "fold_addresses", "widescreen.cull.sxy.fold_addresses");
    site.fold_expected = get_hex_list(t, "fold_expected", "widescreen.cull.sxy.fold_expected");
    site.consumer_address = get_hex(t, "consumer_address", "widescreen.cull.sxy.consumer_address");
    site.consumer_expected = get_hex(t, "consumer_expected", "widescreen.cull.sxy.consumer_expected");
    // Must come before the loops below, which index all three lists up to n - 1.
    if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
        error(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (site.vertex_regs[i] == site.vertex_regs[j]) error("vertex_regs must be distinct");

    std::vector<uint32_t> chain = site.fold_addresses;
    chain.push_back(site.consumer_address);
    // The top three address bits select the MIPS segment, so 0x80010000 and 0xA0010000 may not be
    // mixed in a chain.
    const uint32_t segment = chain[0] & 0xE0000000u;
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint32_t a = chain[i];
        if (a % 4 != 0 || (a & 0xE0000000u) != segment)
            error(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
        // Strictly rising addresses rule out repeats within the site and keep the unsigned
        // subtractions below from wrapping.
        if (i > 0 && a <= chain[i - 1]) error(fmt::format("0x{:08X} must follow 0x{:08X}", a, chain[i - 1]));
        if (!used.insert(mf::physical(a)).second)
            error(fmt::format("address 0x{:08X} is already used by another sxy site", a));
    }
    // Distances are in bytes: 60 is 15 steps of 4, so 16 instructions counting both ends. From
    // 0x80010000, the last AND may sit at 0x8001003C but not at 0x80010040.
    if (site.fold_addresses[n - 1] - site.fold_addresses[0] > 60) error("the AND fold spans more than 16 instructions");
    if (site.consumer_address - site.fold_addresses[n - 1] > 16)
        error("consumer_address must be within 4 instructions of the last AND");

    const uint32_t fold = mf::rd(site.fold_expected[0]);
    if (fold == 0) error("the AND fold must not write $zero");
    // With vertex_regs 8, 9, 10 and fold register 2, the chain and $2,$8,$11; and $2,$2,$9; and
    // $2,$2,$10 passes. Register 11 is the mask, and each later AND joins the running result with
    // the next vertex. A bit survives only if the mask and all vertices have it set.
    for (size_t j = 0; j < n; ++j) {
        const uint32_t h = site.fold_expected[j], v = site.vertex_regs[j];
        if (!(mf::is_special(h, 36) && mf::shamt(h) == 0 && mf::rd(h) == fold))
            error(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND",
                              h));
        // Such a vertex word would be lost once the first AND writes the fold register.
        if (v == fold) error(fmt::format("vertex register {} is the fold register", fold));
        uint32_t other = 0;
        if (mf::rs(h) == v) other = mf::rt(h);
        else if (mf::rt(h) == v) other = mf::rs(h);
        else error(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", h, v));
        if (j == 0) {
            // $zero as the mask would clear every bit, and the fold register would bring in a
            // value from before the chain.
            bool separate = other != 0 && other != fold;
            for (uint32_t r : site.vertex_regs) separate = separate && other != r;
            if (!separate)
                error(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", h,
                                  v));
        } else if (other != fold) {
            error(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", h, v,
                              fold));
        }
    }
    // BEQ and BNE (opcodes 4 and 5) compare symmetrically, so $zero may stand on either side:
    // 0x10400004 is beq $2,$zero and fits fold register 2.
    const uint32_t c = site.consumer_expected, op = mf::opcode(c);
    const bool pair = (mf::rs(c) == fold && mf::rt(c) == 0) || (mf::rs(c) == 0 && mf::rt(c) == fold);
    if (!((op == 4 || op == 5) && pair))
        error(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold));
    return site;
}

}  // namespace PSXMorvekV4
