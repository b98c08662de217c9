// [widescreen.cull]: the site lists the widescreen engine widens, and the
// record tables whose instruction words are checked here against the forms
// the engine patches (masked rejects, packed X, keep, sxy folds, scale,
// angle, the aspect cone). Integers are range-checked on their value as
// written, so that a huge one cannot wrap into range when narrowed.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "game_config_read.h"
#include "mips_fields.h"
#include "psx_config_values.h"

namespace PSXMorvekV4::game_config_read {
namespace {

namespace mf = mips_fields;

// Appends to `out` without clearing it, keeping the file's order and any repeats. A missing key
// leaves `out` as it was, so a caller that wants the file to replace earlier values must clear the
// vector first, as is done for screen_w_imms.
void read_cull_site_list(const ConfigValue& cull, const char* key, std::vector<uint32_t>& out) {
    if (!has(cull, key)) return;
    for (uint32_t v : get_hex_list(cull, key, fmt::format("widescreen.cull.{}", key))) out.push_back(v);
}

// The array of tables under `key`, or an empty one.
const ConfigArray& entries(const ConfigValue& t, const char* key) {
    // Static, so that the reference returned for a missing table stays valid after the call; the
    // callers' loops then run zero times.
    static const ConfigArray none;
    return has(t, key) ? toml::find(t, key).as_array() : none;
}

void read_masked_reject(const ConfigValue& cull, GameConfig& cfg) {
    std::set<uint32_t> seen;
    for (const ConfigValue& e : entries(cull, "masked_reject")) {
        WidescreenMaskedRejectSite s;
        s.address = get_hex(e, "address", "widescreen.cull.masked_reject.address");
        s.expected = get_hex(e, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = get_hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        const uint32_t op = mf::opcode(s.expected);
        // One test of rt serves both forms. In BNE (opcode 5) rt is the register compared with, so
        // 0 means $zero; under opcode 1 rt selects the branch, and 0 is BLTZ. So 0x14400005 (bne
        // $2,$zero) passes, while 0x04410003 has rt 1, which is BGEZ, and is refused.
        const bool form = (op == 5 || op == 1) && mf::rt(s.expected) == 0 && mf::rs(s.expected) != 0;
        if (s.address % 4 != 0 || !form || s.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        // The set holds physical addresses, so one instruction written through two memory segments
        // counts as a duplicate.
        if (!seen.insert(mf::physical(s.address)).second) fail("duplicate masked_reject address");
        cfg.ws_cull_masked_reject.push_back(s);
        // Tested after the push, so the entry that brings the vector to 257 is the one that fails.
        if (cfg.ws_cull_masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
    }
}

void read_packed_x(const ConfigValue& cull, GameConfig& cfg) {
    std::set<uint32_t> seen;
    for (const ConfigValue& e : entries(cull, "packed_x")) {
        WidescreenPackedXSite s;
        s.address = get_hex(e, "address", "widescreen.cull.packed_x.address");
        s.expected = get_hex(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = s.expected;
        // SPECIAL function 43 is SLTU: 0x0043082B decodes to sltu $1,$2,$3 and passes. A
        // destination of $zero would discard the result, and a $zero operand would leave only one
        // register's value to test.
        const bool form =
            mf::is_special(w, 43) && mf::shamt(w) == 0 && mf::rs(w) != 0 && mf::rt(w) != 0 && mf::rd(w) != 0;
        if (s.address % 4 != 0 || !form) fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(mf::physical(s.address)).second) fail("duplicate packed_x address");
        cfg.ws_cull_packed_x.push_back(s);
        if (cfg.ws_cull_packed_x.size() > 256) fail("packed_x supports at most 256 sites");
    }
}

void read_keep(const Document& doc, const ConfigValue& cull, GameConfig& cfg) {
    std::set<uint32_t> seen;
    for (const ConfigValue& e : entries(cull, "keep")) {
        WidescreenCullKeepSite s;
        s.address = get_hex(e, "address", "widescreen.cull.keep.address");
        s.expected = get_hex(e, "expected", "widescreen.cull.keep.expected");
        const int64_t result = get_int(e, "result");
        const uint32_t op = mf::opcode(s.expected);
        // Opcodes 10 and 11 are SLTI and SLTIU, SPECIAL functions 42 and 43 are SLT and SLTU. All
        // four write either 0 or 1, which is why `result` is held to those two values.
        if (!(op == 10 || op == 11 || mf::is_special(s.expected, 42) || mf::is_special(s.expected, 43)))
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", doc.path));
        if (result != 0 && result != 1)
            fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", doc.path));
        // Narrowed only after the check: 4294967297 would turn into 1 as an int32_t and pass for a
        // valid result.
        s.result = int32_t(result);
        if (!seen.insert(mf::physical(s.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", doc.path, s.address));
        cfg.ws_cull_keep.push_back(s);
    }
}

void read_sxy(const Document& doc, const ConfigValue& cull, GameConfig& cfg) {
    // One set serves all entries. parse_sxy_cull_site adds the address of each AND and of the
    // branch to it, so no instruction can belong to two chains.
    std::set<uint32_t> used;
    for (const ConfigValue& e : entries(cull, "sxy")) {
        cfg.ws_cull_sxy.push_back(parse_sxy_cull_site(e, doc.path, used));
        if (cfg.ws_cull_sxy.size() > 64)
            fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", doc.path));
    }
}

void read_scale(const Document& doc, const ConfigValue& cull, GameConfig& cfg) {
    std::set<uint32_t> seen;
    for (const ConfigValue& e : entries(cull, "scale")) {
        WidescreenCullScaleSite s;
        s.address = get_hex(e, "address", "widescreen.cull.scale.address");
        s.expected = get_hex(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = get_string(e, "operand");
        const int64_t half = get_int(e, "half_extent");
        // Stored as an index into the comparison rs < rt: 0 picks the left side, 1 the right side.
        if (operand == "rs") s.operand = 0;
        else if (operand == "rt") s.operand = 1;
        else fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", doc.path));
        if (half < 1 || half > 1024)
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", doc.path));
        s.half_extent = int32_t(half);
        // Unlike in read_keep, the immediate forms are refused. In SLTI and SLTIU the rt field is
        // the destination, so operand "rt" would not name an input of the comparison.
        if (!mf::is_special(s.expected, 42) && !mf::is_special(s.expected, 43))
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", doc.path));
        if (!seen.insert(mf::physical(s.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", doc.path, s.address));
        cfg.ws_cull_scale.push_back(s);
    }
}

void read_angle(const Document& doc, const ConfigValue& cull, GameConfig& cfg) {
    std::set<uint32_t> seen;
    for (const ConfigValue& e : entries(cull, "angle")) {
        WidescreenAngleSite s;
        s.address = get_hex(e, "address", "widescreen.cull.angle.address");
        s.expected = get_hex(e, "expected", "widescreen.cull.angle.expected");
        // With rs 0, ADDI and ADDIU simply load their immediate as a constant: 0x24020155 is addiu
        // $2,$zero,341 and passes. A negative immediate becomes a large unsigned number in `imm`
        // and fails the upper bound.
        const uint32_t op = mf::opcode(s.expected), imm = mf::imm(s.expected);
        if (!((op == 8 || op == 9) && mf::rs(s.expected) == 0 && imm >= 1 && imm <= 1023))
            fail(fmt::format(
                "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                doc.path));
        if (s.address % 4 != 0)
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", doc.path, s.address));
        if (!seen.insert(mf::physical(s.address)).second)
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", doc.path, s.address));
        cfg.ws_cull_angle.push_back(s);
    }
}

// The aspect cone: the forward vector the title culls against, its object
// queues and the comparison sites.
class ConeReader {
  public:
    // Holds references only, so the document and the table must outlive the reader.
    // read_widescreen_cull uses it as a temporary within one statement.
    ConeReader(const Document& doc, const ConfigValue& t) : doc_(doc), t_(t) {}

    // Does not return, so the code after a check can rely on the condition that was tested.
    [[noreturn]] void refuse(const std::string& what) const {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {}", doc_.path, what));
    }

    // The key is required, and its three values must be strings: as_string throws on a bare
    // integer.
    std::array<uint32_t, 3> hex_triple(const char* key) const {
        const ConfigArray& a = toml::find(t_, key).as_array();
        if (a.size() != 3) refuse(fmt::format("{} must contain exactly three values", key));
        std::array<uint32_t, 3> out{};
        const std::string field = fmt::format("widescreen.cull.aspect_cone.{}", key);
        for (size_t i = 0; i < 3; ++i) out[i] = parse_hex(a[i].as_string().str, field);
        return out;
    }

    // The values as written; the caller checks their range before narrowing.
    std::array<int64_t, 3> int_triple(const char* key) const {
        const ConfigArray& a = toml::find(t_, key).as_array();
        if (a.size() != 3) refuse(fmt::format("{} must contain exactly three values", key));
        std::array<int64_t, 3> out{};
        for (size_t i = 0; i < 3; ++i) {
            out[i] = a[i].as_integer();
            if (out[i] < 0) refuse(fmt::format("{} values must be non-negative", key));
        }
        return out;
    }

    // An optional integer whose absence, or a value of another type, gives 0.
    int64_t lenient_int(const char* key) const {
        if (!has(t_, key)) return 0;
        const ConfigValue& v = toml::find(t_, key);
        return v.is_integer() ? v.as_integer() : 0;
    }

    // Takes the scalars first, then the triples and last the sites, because each site falls back
    // on the registers stored in `cone` here. Moving read_sites up would give the sites stale
    // defaults. A refusal part way leaves the fields stored so far in `cone`.
    void read(WidescreenAspectCone& cone) const {
        cone.forward_addr = get_hex(t_, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
        const int64_t type_offset = get_int(t_, "object_type_offset");
        const int64_t regs[4] = {get_int(t_, "object_reg"), get_int(t_, "x_reg"), get_int(t_, "z_reg"),
                                 get_int(t_, "y_reg")};
        const int64_t hysteresis = lenient_int("hysteresis_pixels");
        const int64_t reserve = lenient_int("queue_reserve");
        if (type_offset < 0 || type_offset > 65535) refuse("object_type_offset must be in [0, 65535]");
        for (int64_t r : regs)
            if (r < 0 || r > 31) refuse("register indices must be in [0, 31]");
        if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
            refuse("hysteresis_pixels and queue_reserve must be in [0, 256]");
        // With an even base, the offsets 0, 2 and 4 keep all three components on halfword
        // boundaries, as MIPS halfword loads require.
        if (cone.forward_addr % 2 != 0) refuse("forward_addr must be halfword-aligned");
        cone.object_type_offset = uint32_t(type_offset);
        cone.object_reg = int32_t(regs[0]);
        cone.x_reg = int32_t(regs[1]);
        cone.z_reg = int32_t(regs[2]);
        cone.y_reg = int32_t(regs[3]);
        cone.hysteresis_pixels = int32_t(hysteresis);
        cone.queue_reserve = int32_t(reserve);

        if (has(t_, "forward_offsets")) {
            const std::array<int64_t, 3> offsets = int_triple("forward_offsets");
            // Sorting a copy tests for a permutation while `offsets` keeps its X, Z, Y order. For
            // example, [0, 4, 2] sorts to {0, 2, 4} and is stored as 0, 4, 2, while [0, 2, 2] is
            // refused. Without the key, the cone keeps the offsets it already has.
            std::array<int64_t, 3> sorted = offsets;
            std::sort(sorted.begin(), sorted.end());
            if (sorted != std::array<int64_t, 3>{0, 2, 4})
                refuse("forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
            for (size_t i = 0; i < 3; ++i) cone.forward_offsets[i] = uint32_t(offsets[i]);
        }
        cone.queue_count_addrs = hex_triple("queue_count_addrs");
        const std::array<int64_t, 3> capacities = int_triple("queue_capacities");
        cone.queue_type_masks = hex_triple("queue_type_masks");
        // Collects the mask bits of the queues already handled, so that a bit belongs to at most
        // one queue. Masks 0x1, 0x6 and 0x4 fail at q = 2, where masks_before is 0x7 and 0x4 & 0x7
        // is nonzero. A zero mask overlaps nothing and passes.
        uint32_t masks_before = 0;
        for (size_t q = 0; q < 3; ++q) {
            if (cone.queue_count_addrs[q] % 2 != 0) refuse("queue_count_addrs values must be halfword-aligned");
            const int64_t cap = capacities[q];
            if (cap < 1 || cap > 32767) refuse("queue_capacities values must be in [1, 32767]");
            // Equality is refused too, so at least one entry is left beyond the reserve: with a
            // reserve of 16, a capacity of 16 fails and 17 passes.
            if (cap <= reserve) refuse("queue_reserve must be smaller than every queue capacity");
            cone.queue_capacities[q] = uint32_t(cap);
            if (q > 0 && (cone.queue_type_masks[q] & masks_before) != 0) refuse("queue_type_masks must not overlap");
            masks_before |= cone.queue_type_masks[q];
        }
        read_sites(cone);
    }

  private:
    void read_sites(WidescreenAspectCone& cone) const {
        const ConfigValue* sites = find_table_opt(t_, "sites");
        if (!sites || !sites->is_array() || sites->as_array().empty())
            refuse("requires at least one [[...sites]] entry");
        // Duplicates are looked for among the cone's own sites only; the other tables keep
        // separate sets.
        std::set<uint32_t> seen;
        for (const ConfigValue& e : sites->as_array()) {
            const auto site_fail = [&](const std::string& what) {
                fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {}", doc_.path, what));
            };
            WidescreenAspectConeSite s;
            s.address = get_hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
            s.expected = get_hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
            // An SLTI carries its threshold in the immediate, so 0x284202BC (slti $2,$2,700) gives
            // 700. An SLT has no immediate: -1 means "not given" and fails the range check below
            // unless cosine_threshold supplies a value.
            int64_t threshold = 0;
            if (mf::is_special(s.expected, 42) && mf::shamt(s.expected) == 0) threshold = -1;
            else if (mf::opcode(s.expected) == 10) threshold = mf::imm(s.expected);
            else site_fail("expected must be signed SLTI or SLT");
            // An integer here also overrides the immediate of an SLTI. A value of another type is
            // ignored, and the threshold taken from the instruction stays.
            if (has(e, "cosine_threshold")) {
                const ConfigValue& v = toml::find(e, "cosine_threshold");
                if (v.is_integer()) threshold = v.as_integer();
            }
            if (threshold < 1 || threshold > 1023)
                site_fail("cosine_threshold must be in [1, 1023] (and is required for SLT)");
            s.cosine_threshold = int32_t(threshold);
            // `regs` and `defaults` run in parallel: a site's own key wins, otherwise the cone's
            // register at the same index is used. A register added to one array needs its
            // counterpart in the other and a higher loop bound.
            const std::pair<const char*, int32_t*> regs[] = {
                {"object_reg", &s.object_reg}, {"x_reg", &s.x_reg}, {"z_reg", &s.z_reg}, {"y_reg", &s.y_reg}};
            const int32_t defaults[] = {cone.object_reg, cone.x_reg, cone.z_reg, cone.y_reg};
            for (size_t i = 0; i < 4; ++i) {
                const int64_t r = has(e, regs[i].first) ? get_int(e, regs[i].first) : defaults[i];
                if (r < 0 || r > 31) site_fail(fmt::format("{} must be in [0, 31]", regs[i].first));
                *regs[i].second = int32_t(r);
            }
            // The guard is on unless the entry sets it to false; a value that is not a boolean
            // leaves it on.
            s.queue_guard = true;
            if (has(e, "queue_guard")) {
                const ConfigValue& v = toml::find(e, "queue_guard");
                if (v.is_boolean()) s.queue_guard = v.as_boolean();
            }
            if (s.address % 4 != 0)
                fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", doc_.path, s.address));
            if (!seen.insert(mf::physical(s.address)).second)
                fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", doc_.path, s.address));
            cone.sites.push_back(s);
        }
    }

    const Document& doc_;
    const ConfigValue& t_;
};

// A missing key leaves `out` at the value it had before the call.
void read_guard(const Document& doc, const ConfigValue& cull, const char* key, int32_t& out) {
    if (!has(cull, key)) return;
    const int64_t v = get_int(cull, key);
    if (v < 0 || v > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", doc.path, key));
    out = int32_t(v);
}

}  // namespace

// Fills the cull fields of `cfg` from one table: plain address lists first, then the record
// tables, the cone and the single values. The first entry that fails ends the whole read and
// leaves `cfg` partly filled, so it must not be used after a failure.
void read_widescreen_cull(const Document& doc, const ConfigValue& cull, GameConfig& cfg) {
    // Ties each key to the vector it fills; a further plain list needs only a row here. These
    // lists carry addresses without instruction words, so no form is checked for them.
    const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
        {"bias_sites", &cfg.ws_cull_bias_sites},
        {"bias_lower_sites", &cfg.ws_cull_bias_lower_sites},
        {"range_sites", &cfg.ws_cull_range_sites},
        {"a1_sites", &cfg.ws_cull_a1_sites},
        {"screen_x_sites", &cfg.ws_cull_screen_x_sites},
        {"slti_sites", &cfg.ws_cull_slti_sites},
        {"slti_lower_sites", &cfg.ws_cull_slti_lower_sites},
        {"bltz_sites", &cfg.ws_cull_bltz_sites},
        {"negsub_sites", &cfg.ws_cull_negsub_sites},
        {"vxrange_sites", &cfg.ws_cull_vxrange_sites},
        {"depth_sites", &cfg.ws_cull_depth_sites},
        {"plane_nx_sites", &cfg.ws_cull_plane_nx_sites},
        {"xclip_load_sites", &cfg.ws_cull_xclip_load_sites},
        {"nclip_keep_sites", &cfg.ws_cull_nclip_keep_sites},
        {"nclip_exact_sites", &cfg.ws_cull_nclip_exact_sites},
        {"branch_keep_sites", &cfg.ws_cull_branch_keep_sites},
        {"bgez_sites", &cfg.ws_cull_bgez_sites},
        {"clip_edge_x_load_sites", &cfg.ws_cull_clip_edge_x_load_sites},
    };
    for (const auto& [key, list] : lists) read_cull_site_list(cull, key, *list);
    if (has(cull, "clip_edge_width")) {
        const int64_t w = get_int(cull, "clip_edge_width");
        if (w < 1 || w > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", doc.path));
        cfg.ws_cull_clip_edge_width = uint32_t(w);
    }
    read_masked_reject(cull, cfg);
    read_packed_x(cull, cfg);
    read_keep(doc, cull, cfg);
    read_sxy(doc, cull, cfg);
    read_scale(doc, cull, cfg);
    read_angle(doc, cull, cfg);
    // Without the table, cfg.ws_aspect_cone stays untouched; with it, at least one site is
    // required.
    if (const ConfigValue* cone = find_table_opt(cull, "aspect_cone")) ConeReader(doc, *cone).read(cfg.ws_aspect_cone);
    read_guard(doc, cull, "guard_pixels", cfg.ws_cull_guard_pixels);
    read_guard(doc, cull, "activation_guard_pixels", cfg.ws_activation_guard_pixels);
    // Cleared first because read_cull_site_list appends: the file's list replaces the values `cfg`
    // held instead of extending them. Without the key those values stay.
    if (has(cull, "screen_w_imms")) {
        cfg.ws_screen_w_imms.clear();
        read_cull_site_list(cull, "screen_w_imms", cfg.ws_screen_w_imms);
    }
    if (has(cull, "screen_h_imms")) {
        cfg.ws_screen_h_imms.clear();
        read_cull_site_list(cull, "screen_h_imms", cfg.ws_screen_h_imms);
    }
    read_bool(cull, "auto_screen_x", cfg.ws_auto_screen_x);
    read_bool(cull, "auto_backdrop", cfg.ws_auto_backdrop);
}

}  // namespace PSXMorvekV4::game_config_read
