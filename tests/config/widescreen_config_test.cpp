// The widescreen tables, draw-distance clamps and mod immediate sites of
// game.toml: refused entries with their exact messages (instruction words
// from the config_sites guest program), and accepted edge values.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config_test_util.h"
#include "guest_sites.h"
#include "psx_game_config.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// The fixed start of each document in this file. It ends inside [recompiler], so appended text has
// to open a table of its own, or its keys would land there. The raw string ends with a line break,
// which puts that header on a new line.
constexpr const char* kBase = R"([game]
name = "Kestravo"
exe = "MAIN.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
[recompiler]
seeds = "seeds.txt"
)";

// A row that must be refused. Its texts are templates whose placeholders name labels of the guest
// program. They are filled while the test runs, so the table can be built during static
// initialisation without the guest program being asked for anything.
struct Refused {
    const char* name;
    std::string toml;  // after kBase; {addr:label} and friends filled in
    // Many messages begin with the path, but those of masked_reject and packed_x, the
    // [widescreen.bg2d] range errors and the hex-string errors do not. The comparison is exact, so
    // the prefix can be neither added nor dropped without changing the rows.
    std::string message;  // "{path}" is the path of game.toml
};

// One signed-X-bound, masked-reject, ... entry from a label.
std::string entry(const char* table, const std::string& address, const std::string& word,
                  const std::string& more = "") {
    // Placeholders inside the arguments survive this call, because fmt does not look for braces in
    // the values it inserts. The text in more comes last and still belongs to this entry, so it
    // has to be whole lines of keys, each with its line break.
    return fmt::format("[[{}]]\naddress = \"{}\"\nexpected = \"{}\"\n{}", table, address, word, more);
}
std::string at(const char* table, const char* label, const std::string& more = "") {
    // Address and word come from one label, so the entry agrees with the guest program. Doubled
    // braces are fmt's way to write a single one: the label mr_bne gives {addr:mr_bne} and
    // {word:mr_bne}, which GuestSites fills in later.
    return entry(table, fmt::format("{{addr:{}}}", label), fmt::format("{{word:{}}}", label), more);
}

// n entries of one word at consecutive addresses.
std::string many(const char* table, int n, const char* label, const std::string& more = "") {
    // Steps of four bytes from 0x80100000 keep the addresses aligned and distinct; entry 256 lies
    // at 0x80100400. A list of 257 therefore breaks the limit on the count and not the rules on
    // alignment or duplicates.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += entry(table, fmt::format("{:08X}", 0x80100000u + 4u * unsigned(i)), fmt::format("{{word:{}}}", label),
                   more);
    return s;
}

// A tri fold at the given labels; `regs` and `kind` as written.
std::string sxy(const std::string& f0, const std::string& f1, const std::string& f2, const std::string& consumer,
                const std::string& regs = "[2, 3, 4]", const std::string& kind = "tri") {
    // An argument is either a bare label or a complete placeholder such as {phys:sxy_tri_and1},
    // and the colon tells them apart. A bare label gets the addr form, while a placeholder is used
    // as it stands, which lets a row move one address into another segment.
    auto a = [](const std::string& l) { return l.find(':') == std::string::npos ? "{addr:" + l + "}" : l; };
    // The word depends on the label and not on the segment, so a complete placeholder is cut back
    // to its label first. {phys:sxy_tri_and1} has 19 characters with the colon at index 5, so the
    // cut starts at index 6 and takes 19 - 5 - 2 = 12 characters, which is sxy_tri_and1. The 2
    // stands for the colon and the closing brace.
    auto w = [](const std::string& l) {
        return "{word:" +
               (l.find(':') == std::string::npos ? l : l.substr(l.find(':') + 1, l.size() - l.find(':') - 2)) + "}";
    };
    // fmt fills the fields by position: kind, registers, three addresses, three words, then the
    // consumer's address and word. Nothing is checked here, so a row can pass a bad register list
    // straight through to the loader.
    return fmt::format(
        "[[widescreen.cull.sxy]]\nkind = \"{}\"\nvertex_regs = {}\nfold_addresses = [\"{}\", \"{}\", \"{}\"]\n"
        "fold_expected = [\"{}\", \"{}\", \"{}\"]\nconsumer_address = \"{}\"\nconsumer_expected = \"{}\"\n",
        kind, regs, a(f0), a(f1), a(f2), w(f0), w(f1), w(f2), a(consumer), w(consumer));
}
// The fixture tri's addresses holding other labels' words.
std::string tri_words(const std::string& w0, const std::string& w1, const std::string& w2, const std::string& wc,
                      const std::string& regs = "[2, 3, 4]") {
    // The reverse of sxy(): the addresses stay those of the valid fold, while the words may come
    // from any label. The rules on order, distance and segment therefore hold, and a row fails on
    // what an instruction word encodes. With w1 = sxy_or the second word becomes {word:sxy_or}.
    return fmt::format(
        "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = {}\n"
        "fold_addresses = [\"{{addr:sxy_tri_and0}}\", \"{{addr:sxy_tri_and1}}\", \"{{addr:sxy_tri_and2}}\"]\n"
        "fold_expected = [\"{{word:{}}}\", \"{{word:{}}}\", \"{{word:{}}}\"]\n"
        "consumer_address = \"{{addr:sxy_tri_bne}}\"\nconsumer_expected = \"{{word:{}}}\"\n",
        regs, w0, w1, w2, wc);
}
// The valid fold, with the consumer or the register list open to change. A changed list leaves the
// words as they are, so [2, 5, 4] claims a register that the second AND does not read.
std::string tri(const std::string& consumer = "sxy_tri_bne", const std::string& regs = "[2, 3, 4]") {
    return sxy("sxy_tri_and0", "sxy_tri_and1", "sxy_tri_and2", consumer, regs);
}

// 65 valid tri folds at distinct addresses, all with the words of the fixture's tri.
std::string sxy_sites(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // A site takes four words, the three ANDs at offsets 0, 4 and 8 and the branch at 12.
        // Steps of 16 bytes keep two sites from sharing an instruction, which is an error of its
        // own. Site 1 starts at 0x80100010, right after the branch of site 0.
        const uint32_t a = 0x80100000u + 16u * unsigned(i);
        s += fmt::format(
            "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [2, 3, 4]\n"
            "fold_addresses = [\"{:08X}\", \"{:08X}\", \"{:08X}\"]\n"
            "fold_expected = [\"{{word:sxy_tri_and0}}\", \"{{word:sxy_tri_and1}}\", \"{{word:sxy_tri_and2}}\"]\n"
            "consumer_address = \"{:08X}\"\nconsumer_expected = \"{{word:sxy_tri_bne}}\"\n",
            a, a + 4, a + 8, a + 12);
    }
    return s;
}

// A valid cone that lacks only its sites. The masks 1, 2 and 4 share no bit, as the overlap rule
// demands. Rows alter it by text replacement, so its exact spelling matters, spaces included: if a
// search text no longer occurs here, the row's change is lost and the cone stays valid.
const std::string kCone = R"([widescreen.cull.aspect_cone]
forward_addr = "800C0000"
object_type_offset = 4
object_reg = 16
x_reg = 17
z_reg = 18
y_reg = 19
queue_count_addrs = ["800C1000", "800C1002", "800C1004"]
queue_capacities = [8, 8, 8]
queue_type_masks = ["1", "2", "4"]
)";
// One valid site, which cone() appends unless a row brings its own. It is built at start-up,
// before the refused table that uses it, because the globals of one file are initialised from top
// to bottom.
const std::string kConeSite = at("widescreen.cull.aspect_cone.sites", "cone_slti");

// An empty from leaves the block unchanged, for rows that vary only the sites; an empty sites
// argument gives a cone without any. To add a key, rows replace y_reg = 19 by itself plus another
// line. That keeps the new key ahead of the first [[...]] header and so inside the cone's own
// table.
std::string cone(const std::string& from, const std::string& to, const std::string& sites = kConeSite) {
    return (from.empty() ? kCone : replace_all(kCone, from, to)) + sites;
}

// These paths go to entry() and at(), which put them in double brackets. Each use opens one more
// element of an array of tables, so entries with the same path add up in file order.
const char* const kTable = "widescreen.signed_x_bound";
const char* const kMasked = "widescreen.cull.masked_reject";
const char* const kPacked = "widescreen.cull.packed_x";
const char* const kKeep = "widescreen.cull.keep";
const char* const kScale = "widescreen.cull.scale";
const char* const kAngle = "widescreen.cull.angle";
const char* const kConeSites = "widescreen.cull.aspect_cone.sites";
const char* const kImm = "mod_immediate.sites";
const char* const kClamp = "draw_distance.clamp";

// One message serves for several rules: alignment, the kind of branch, its registers and the mask.
// The text does not say which of them failed, so the row's name has to.
const std::string kMaskedShared = "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask";
// The same holds here: a write to $zero, an SLT and an unaligned address all end in this text.
const std::string kPackedShared = "packed_x needs aligned SLTU rd,rs,rt with nonzero registers";

// Three kinds of row need care. Wrapping: 4294967396 is 2^32 + 100, which cut to 32 bits would be
// an allowed 100, so the range must be checked at full width. Aliases: the physical and KSEG1
// forms of an address name the same instruction and count as duplicates; where the message quotes
// an address, it is the second one. Order: a row with two errors fixes which is reported, as where
// sxy register 0 comes ahead of the address q.
const Refused kRefused[] = {
    // [widescreen]
    {"tag functions without anchor", "[widescreen]\nsprite_tag_funcs = [\"80010000\"]\n",
     "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
    {"tag functions with a zero anchor",
     "[widescreen]\nsprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"0\"\n",
     "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
    {"anchor name is case-sensitive", "[widescreen]\nauto_ui_anchor = \"Edges\"\n",
     "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
    {"size name", "[widescreen]\nauto_ui_size = \"big\"\n",
     "{path}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
    {"gameplay address alone", "[widescreen]\ngameplay_state_addr = \"800F0000\"\n",
     "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
    {"gameplay values empty", "[widescreen]\ngameplay_state_addr = \"800F0000\"\ngameplay_state_values = []\n",
     "{path}: [widescreen] gameplay_state_values must not be empty"},
    {"packet bound alone", "[widescreen]\nnw_left_hud_packet_hi = \"1\"\n",
     "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
    {"packet range empty", "[widescreen]\nnw_left_hud_packet_lo = \"5\"\nnw_left_hud_packet_hi = \"5\"\n",
     "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
    {"packet range reversed", "[widescreen]\nnw_left_hud_packet_lo = \"80000001\"\nnw_left_hud_packet_hi = \"1\"\n",
     "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
    {"edge scale 1", "[widescreen]\nnw_textured_edge_scale = 1\n",
     "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    {"edge scale 99", "[widescreen]\nnw_textured_edge_scale = 99\n",
     "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    {"edge scale 401", "[widescreen]\nnw_textured_edge_scale = 401\n",
     "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    {"edge scale wrapping to 100 in 32 bits", "[widescreen]\nnw_textured_edge_scale = 4294967396\n",
     "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    {"signed bound ADDIU from a register", at(kTable, "sxb_addiu_rs"),
     "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
    {"signed bound writing $zero", at(kTable, "sxb_addiu_zero"),
     "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
    {"signed bound with a zero edge", at(kTable, "sxb_addiu_imm0"),
     "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
    {"signed bound SLTI", at(kTable, "sxb_slti"),
     "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
    {"signed bound in two segments", at(kTable, "sxb_addiu") + entry(kTable, "{phys:sxb_addiu}", "{word:sxb_addiu}"),
     "{path}: duplicate [[widescreen.signed_x_bound]] address 0x{phys:sxb_addiu}"},
    {"ring columns 48", "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
    {"packet cap 0", "[widescreen.bg2d]\npacket_cap = 0\n",
     "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
    {"ring columns above 32 bits", "[widescreen.bg2d]\nring_cols = 4294967296\n",
     "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
    {"layer count negative", "[widescreen.bg2d]\nlayer_count = -3\n",
     "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
    {"bg2d site not hex", "[widescreen.bg2d]\ncount_site = \"g\"\n",
     "config field 'widescreen.bg2d.count_site': expected hex string, got 'g' (stoul)"},
    {"backdrop site not hex", "[widescreen.backdrop]\nx_sites = [\"\"]\n",
     "config field 'widescreen.backdrop.x_sites': expected hex string, got '' (stoul)"},
    // [widescreen.cull]
    {"clip edge 0 written", "[widescreen.cull]\nclip_edge_width = 0\n",
     "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
    {"clip edge 1025", "[widescreen.cull]\nclip_edge_width = 1025\n",
     "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
    {"cull list not hex", "[widescreen.cull]\nnclip_exact_sites = [\"x\"]\n",
     "config field 'widescreen.cull.nclip_exact_sites': expected hex string, got 'x' (stoul)"},
    {"masked reject with a zero mask", at(kMasked, "mr_bne", "reject_mask = \"0\"\n"), kMaskedShared},
    {"masked reject unaligned", entry(kMasked, "80010002", "{word:mr_bne}", "reject_mask = \"1\"\n"), kMaskedShared},
    {"masked reject BNE against a register", at(kMasked, "mr_bne_rt", "reject_mask = \"1\"\n"), kMaskedShared},
    {"masked reject on $zero", at(kMasked, "mr_bne_rs0", "reject_mask = \"1\"\n"), kMaskedShared},
    {"masked reject aliases",
     at(kMasked, "mr_bne", "reject_mask = \"1\"\n") +
         entry(kMasked, "{kseg1:mr_bne}", "{word:mr_bltz}", "reject_mask = \"1\"\n"),
     "duplicate masked_reject address"},
    {"257 masked rejects", many(kMasked, 257, "mr_bltz", "reject_mask = \"1\"\n"),
     "masked_reject supports at most 256 sites"},
    {"packed X writing $zero", at(kPacked, "px_sltu_rd0"), kPackedShared},
    {"packed X SLT", at(kPacked, "px_slt"), kPackedShared},
    {"packed X unaligned", entry(kPacked, "80010001", "{word:px_sltu}"), kPackedShared},
    {"packed X aliases", at(kPacked, "px_sltu") + entry(kPacked, "{phys:px_sltu}", "{word:px_sltu}"),
     "duplicate packed_x address"},
    {"257 packed X", many(kPacked, 257, "px_sltu"), "packed_x supports at most 256 sites"},
    {"keep ADDU", at(kKeep, "keep_addu", "result = 0\n"),
     "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
    {"keep result 2", at(kKeep, "keep_sltiu", "result = 2\n"),
     "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
    {"keep result -1", at(kKeep, "keep_slt", "result = -1\n"),
     "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
    {"keep aliases",
     at(kKeep, "keep_slt", "result = 0\n") + entry(kKeep, "{kseg1:keep_slt}", "{word:keep_sltu}", "result = 1\n"),
     "{path}: duplicate [[widescreen.cull.keep]] address 0x{kseg1:keep_slt}"},
    {"scale operand before its extent", at(kScale, "scale_slt", "operand = \"RS\"\nhalf_extent = 0\n"),
     "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
    {"scale extent 0", at(kScale, "scale_slt", "operand = \"rs\"\nhalf_extent = 0\n"),
     "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
    {"scale extent 1025", at(kScale, "scale_slt", "operand = \"rt\"\nhalf_extent = 1025\n"),
     "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
    {"scale SLTIU", at(kScale, "keep_sltiu", "operand = \"rt\"\nhalf_extent = 1\n"),
     "{path}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
    {"scale aliases",
     at(kScale, "scale_slt", "operand = \"rt\"\nhalf_extent = 1\n") +
         entry(kScale, "{phys:scale_slt}", "{word:scale_sltu}", "operand = \"rs\"\nhalf_extent = 2\n"),
     "{path}: duplicate [[widescreen.cull.scale]] address 0x{phys:scale_slt}"},
    {"angle 1024", at(kAngle, "ang_1024"),
     "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
    {"angle from a register", at(kAngle, "ang_rs"),
     "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
    {"angle unaligned", entry(kAngle, "80010006", "{word:ang_512}"),
     "{path}: cull-angle address 0x80010006 is not instruction-aligned"},
    {"angle aliases", at(kAngle, "ang_512") + entry(kAngle, "{kseg1:ang_512}", "{word:ang_1}"),
     "{path}: duplicate cull-angle address 0x{kseg1:ang_512}"},
    {"guard pixels 257", "[widescreen.cull]\nguard_pixels = 257\n",
     "{path}: [widescreen.cull] guard_pixels must be in [0, 256]"},
    {"activation guard -1", "[widescreen.cull]\nactivation_guard_pixels = -1\n",
     "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
    // The aspect cone.
    {"cone type offset 65536", cone("object_type_offset = 4", "object_type_offset = 65536"),
     "{path}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
    {"cone register 32", cone("z_reg = 18", "z_reg = 32"),
     "{path}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
    {"cone hysteresis 257", cone("y_reg = 19", "y_reg = 19\nhysteresis_pixels = 257"),
     "{path}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
    {"cone forward address odd", cone("800C0000", "800C0001"),
     "{path}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
    {"cone offsets 0 2 2", cone("y_reg = 19", "y_reg = 19\nforward_offsets = [0, 2, 2]"),
     "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world "
     "vertical)"},
    {"cone four offsets", cone("y_reg = 19", "y_reg = 19\nforward_offsets = [0, 2, 4, 6]"),
     "{path}: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values"},
    {"cone negative offset", cone("y_reg = 19", "y_reg = 19\nforward_offsets = [0, -2, 4]"),
     "{path}: [widescreen.cull.aspect_cone] forward_offsets values must be non-negative"},
    {"cone offset wrapping to 2 in 32 bits", cone("y_reg = 19", "y_reg = 19\nforward_offsets = [0, 4294967298, 4]"),
     "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world "
     "vertical)"},
    {"cone offset of 2^31", cone("y_reg = 19", "y_reg = 19\nforward_offsets = [0, 2147483650, 4]"),
     "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world "
     "vertical)"},
    {"cone two count addresses", cone("\"800C1000\", \"800C1002\", \"800C1004\"", "\"800C1000\", \"800C1002\""),
     "{path}: [widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
    {"cone count address odd", cone("800C1002", "800C1003"),
     "{path}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
    {"cone capacity 32768", cone("[8, 8, 8]", "[8, 32768, 8]"),
     "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
    {"cone capacity wrapping to 8 in 32 bits", cone("[8, 8, 8]", "[8, 4294967304, 8]"),
     "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
    {"cone capacity not above the reserve", cone("y_reg = 19", "y_reg = 19\nqueue_reserve = 8"),
     "{path}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
    {"cone masks overlapping on the third queue", cone("[\"1\", \"2\", \"4\"]", "[\"3\", \"4\", \"1\"]"),
     "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
    {"cone without sites", cone("", "", ""),
     "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
    {"cone with an empty sites array", cone("y_reg = 19", "y_reg = 19\nsites = []", ""),
     "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
    {"cone site SLT without a threshold", cone("", "", at(kConeSites, "cone_slt")),
     "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
    {"cone site threshold 1024", cone("", "", at(kConeSites, "cone_slti", "cosine_threshold = 1024\n")),
     "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
    {"cone site SLTIU", cone("", "", at(kConeSites, "cone_sltiu")),
     "{path}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
    {"cone site register 32", cone("", "", at(kConeSites, "cone_slti", "x_reg = 32\n")),
     "{path}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
    {"cone site unaligned", cone("", "", entry(kConeSites, "80010002", "{word:cone_slti}")),
     "{path}: aspect-cone address 0x80010002 is not instruction-aligned"},
    {"cone sites aliased", cone("", "", kConeSite + entry(kConeSites, "{phys:cone_slti}", "{word:cone_slti_2}")),
     "{path}: duplicate aspect-cone address 0x{phys:cone_slti}"},
    // [[widescreen.cull.sxy]]
    {"sxy quad with three registers", replace_all(tri(), "kind = \"tri\"", "kind = \"quad\""),
     "{path}: [[widescreen.cull.sxy]] quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
    {"sxy kind", replace_all(tri(), "kind = \"tri\"", "kind = \"Tri\""),
     "{path}: [[widescreen.cull.sxy]] kind must be \"tri\" or \"quad\""},
    {"sxy register 0 before a bad address",
     replace_all(tri("sxy_tri_bne", "[0, 3, 4]"), "\"{addr:sxy_tri_and1}\"", "\"q\""),
     "{path}: [[widescreen.cull.sxy]] vertex_regs: 0 is not a GPR 1..31"},
    {"sxy register 32", tri("sxy_tri_bne", "[2, 32, 4]"),
     "{path}: [[widescreen.cull.sxy]] vertex_regs: 32 is not a GPR 1..31"},
    {"sxy register wrapping to 2 in 32 bits", tri("sxy_tri_bne", "[4294967298, 3, 4]"),
     "{path}: [[widescreen.cull.sxy]] vertex_regs: 4294967298 is not a GPR 1..31"},
    {"sxy registers repeated", tri("sxy_tri_bne", "[2, 3, 2]"),
     "{path}: [[widescreen.cull.sxy]] vertex_regs must be distinct"},
    {"sxy consumer 28 bytes on", tri("sxy_tri_a28"),
     "{path}: [[widescreen.cull.sxy]] consumer_address must be within 4 instructions of the last AND"},
    {"sxy mask register is a vertex", tri_words("sxy_and_vtx", "sxy_tri_and1", "sxy_tri_and2", "sxy_tri_bne"),
     "{path}: [[widescreen.cull.sxy]] first AND 0x{word:sxy_and_vtx} must combine vertex register 2 with a separate "
     "mask register"},
    {"sxy address repeated", sxy("sxy_tri_and0", "sxy_tri_and0", "sxy_tri_and2", "sxy_tri_bne"),
     "{path}: [[widescreen.cull.sxy]] 0x{addr:sxy_tri_and0} must follow 0x{addr:sxy_tri_and0}"},
    {"sxy address in another segment", sxy("sxy_tri_and0", "{phys:sxy_tri_and1}", "sxy_tri_and2", "sxy_tri_bne"),
     "{path}: [[widescreen.cull.sxy]] 0x{phys:sxy_tri_and1} must be word-aligned and in the segment of the first AND"},
    {"sxy sites sharing an instruction across segments",
     tri() + sxy("{kseg1:sxy_tri_and2}", "{kseg1:sxy_tri_bne}", "{kseg1:sxy_tri_a24}", "{kseg1:sxy_tri_a28}"),
     "{path}: [[widescreen.cull.sxy]] address 0x{kseg1:sxy_tri_and2} is already used by another sxy site"},
    {"sxy fold over 60 bytes", sxy("sxy_span0", "sxy_span_mid", "sxy_span64", "sxy_span_bne"),
     "{path}: [[widescreen.cull.sxy]] the AND fold spans more than 16 instructions"},
    {"sxy fold into $zero", tri_words("sxy_and_zero", "sxy_tri_and1", "sxy_tri_and2", "sxy_tri_bne"),
     "{path}: [[widescreen.cull.sxy]] the AND fold must not write $zero"},
    {"sxy OR in the chain", tri_words("sxy_tri_and0", "sxy_or", "sxy_tri_and2", "sxy_tri_bne"),
     "{path}: [[widescreen.cull.sxy]] fold_expected 0x{word:sxy_or} must be `and r, ...` with the same destination as "
     "the first AND"},
    {"sxy vertex register is the fold register", tri("sxy_tri_bne", "[2, 8, 4]"),
     "{path}: [[widescreen.cull.sxy]] vertex register 8 is the fold register"},
    {"sxy AND not reading its vertex", tri("sxy_tri_bne", "[2, 5, 4]"),
     "{path}: [[widescreen.cull.sxy]] fold_expected 0x{word:sxy_tri_and1} does not read vertex register 5"},
    {"sxy later AND off the fold", tri_words("sxy_tri_and0", "sxy_and_other", "sxy_tri_and2", "sxy_tri_bne"),
     "{path}: [[widescreen.cull.sxy]] fold_expected 0x{word:sxy_and_other} must combine vertex register 3 with the "
     "fold register 8"},
    {"sxy branch against a register", tri_words("sxy_tri_and0", "sxy_tri_and1", "sxy_tri_and2", "sxy_bne_reg"),
     "{path}: [[widescreen.cull.sxy]] consumer_expected 0x{word:sxy_bne_reg} must be beq/bne of the fold register 8 "
     "against $zero"},
    {"65 sxy sites", sxy_sites(65), "{path}: [[widescreen.cull.sxy]] supports at most 64 sites"},
    // [[mod_immediate.sites]]
    {"immediate in the scratchpad", entry(kImm, "1F800010", "{word:mi_lui}", "group = 0\nvalues = [1]\n"),
     "{path}: mod_immediate site 0x1F800010: address is not main RAM"},
    {"immediate above KSEG1", entry(kImm, "C0010000", "{word:mi_lui}", "group = 0\nvalues = [1]\n"),
     "{path}: mod_immediate site 0xC0010000: address is not main RAM"},
    {"immediate value 65536 before the other rules",
     entry(kImm, "1F800011", "{word:mi_j}", "group = 99\nvalues = [65536]\n"),
     "{path}: mod_immediate site 0x1F800011: value 65536 does not fit 16 bits"},
    {"immediate value -32769", at(kImm, "mi_lui", "group = 0\nvalues = [-32769]\n"),
     "{path}: mod_immediate site 0x{addr:mi_lui}: value -32769 does not fit 16 bits"},
    {"immediate unaligned", entry(kImm, "80010002", "{word:mi_lui}", "group = 0\nvalues = [1]\n"),
     "{path}: mod_immediate site 0x80010002: address is not instruction-aligned"},
    {"immediate SWR", at(kImm, "mi_swr", "group = 0\nvalues = [1]\n"),
     "{path}: mod_immediate site 0x{addr:mi_swr}: expected is not an I-type ALU/load/store instruction (ADDI..LUI or "
     "LB..SW)"},
    {"immediate J", at(kImm, "mi_j", "group = 0\nvalues = [1]\n"),
     "{path}: mod_immediate site 0x{addr:mi_j}: expected is not an I-type ALU/load/store instruction (ADDI..LUI or "
     "LB..SW)"},
    {"immediate group 64", at(kImm, "mi_sw", "group = 64\nvalues = [1]\n"),
     "{path}: mod_immediate site 0x{addr:mi_sw}: group must be 0..63"},
    {"immediate group wrapping in 32 bits keeps its low bits", at(kImm, "mi_sw", "group = 4294967360\nvalues = [1]\n"),
     "{path}: mod_immediate site 0x{addr:mi_sw}: group must be 0..63"},
    {"immediate without values", at(kImm, "mi_sw", "group = 1\nvalues = []\n"),
     "{path}: mod_immediate site 0x{addr:mi_sw}: values must list at least one immediate"},
    {"sixteen immediates", at(kImm, "mi_sw", "group = 1\nvalues = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]\n"),
     "{path}: mod_immediate site 0x{addr:mi_sw}: at most 15 values"},
    {"immediate site repeated in another segment",
     at(kImm, "mi_lui", "group = 0\nvalues = [1]\n") +
         entry(kImm, "{phys:mi_lui}", "{word:mi_lui}", "group = 1\nvalues = [2]\n"),
     "{path}: duplicate mod_immediate site 0x{phys:mi_lui}"},
    // [[draw_distance.clamp]]
    {"clamp reading only through rt of ADDIU", at(kClamp, "dd_addiu", "reg = 2\nmax = 100\n"),
     "{path}: draw-distance clamp at 0x{addr:dd_addiu}: expected 0x{word:dd_addiu} must be an ALU instruction that "
     "reads reg 2"},
    {"clamp on MULT", at(kClamp, "dd_mult", "reg = 3\nmax = 100\n"),
     "{path}: draw-distance clamp at 0x{addr:dd_mult}: expected 0x{word:dd_mult} must be an ALU instruction that reads "
     "reg 3"},
    {"clamp on LUI", at(kClamp, "dd_lui", "reg = 3\nmax = 100\n"),
     "{path}: draw-distance clamp at 0x{addr:dd_lui}: expected 0x{word:dd_lui} must be an ALU instruction that reads "
     "reg 3"},
    {"clamp reg 0", at(kClamp, "dd_add", "reg = 0\nmax = 1\n"),
     "{path}: draw-distance clamp at 0x{addr:dd_add}: reg must be 1..31"},
    {"clamp reg 32", at(kClamp, "dd_add", "reg = 32\nmax = 1\n"),
     "{path}: draw-distance clamp at 0x{addr:dd_add}: reg must be 1..31"},
    {"clamp max 2^31", at(kClamp, "dd_add", "reg = 6\nmax = 2147483648\n"),
     "{path}: draw-distance clamp at 0x{addr:dd_add}: max is not a signed 32-bit value"},
    {"clamp unaligned", entry(kClamp, "80010003", "{word:dd_add}", "reg = 6\nmax = 1\n"),
     "{path}: draw-distance clamp address 0x80010003 is not instruction-aligned"},
    {"clamp aliases",
     at(kClamp, "dd_add", "reg = 6\nmax = 1\n") +
         entry(kClamp, "{kseg1:dd_add}", "{word:dd_slt}", "reg = 8\nmax = 1\n"),
     "{path}: duplicate draw-distance clamp address 0x{kseg1:dd_add}"},
};

// Carries one row as its parameter. The suite has a name of its own because gtest does not allow
// two different fixture classes under one suite name within a program.
class WidescreenRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(WidescreenRefused, WithItsMessage) {
    const Refused& r = GetParam();
    // Asked for inside the test body, so the guest program is needed when a test runs and not
    // while the tables are being built.
    const GuestSites& g = GuestSites::get();
    // A tree for each row, so no row can read the game.toml of another.
    TempTree t;
    t.write("CMakeLists.txt", "");
    // The row's text alone goes through fill, as kBase has no placeholders. The returned path is
    // kept because many messages quote it.
    const fs::path config = t.write("game.toml", std::string(kBase) + g.fill(r.toml));
    // The path is put into the message first and the guest values second, so fill meets only
    // placeholders of its own kind. TOML and message are filled from the same labels, so the
    // expected addresses and words stay right when the guest program's layout changes.
    EXPECT_EQ(thrown_text([&] { load_game_config(config); }),
              g.fill(replace_all(r.message, "{path}", config.string())));
}

// One test per row. gtest joins the prefix Table with the suite name, so the same prefix can serve
// other suites. The names supplied by table_case_name must be unique among these rows.
INSTANTIATE_TEST_SUITE_P(Table, WidescreenRefused, ::testing::ValuesIn(kRefused),
                         table_case_name<::testing::TestParamInfo<Refused>>);

// Builds the document as the refused test does but lets an error escape to the caller, so an
// accepted case fails on it and thrown_text can catch it. The tree lives until load_game_config
// has returned, so the file is there while it is read. The config is returned by value and
// outlives the tree.
GameConfig load(const std::string& toml) {
    TempTree t;
    t.write("CMakeLists.txt", "");
    return load_game_config(t.write("game.toml", std::string(kBase) + GuestSites::get().fill(toml)));
}

// Tries the inner side of limits that the refused table crosses, such as 256 entries where 257
// fail and 64 sxy sites where 65 fail. The variable c is overwritten by each load, so a check
// belongs to the load just above it and must not be moved past the next one.
TEST(WidescreenConfig, EdgeValuesAccepted) {
    const GuestSites& g = GuestSites::get();
    // The consumer 24 bytes after the last AND, and a fold spanning exactly 60 bytes.
    GameConfig c = load(tri("sxy_tri_a24") + sxy("sxy_span0", "sxy_span_mid", "sxy_span60", "sxy_span_bne"));
    // Stops here if a site is missing, as the lines below index both.
    ASSERT_EQ(c.ws_cull_sxy.size(), 2u);
    EXPECT_EQ(c.ws_cull_sxy[0].consumer_address, g.addr("sxy_tri_a24"));
    // First and last AND 60 bytes apart make 60 / 4 + 1 = 16 instructions, counting both ends,
    // which is the most a fold may span. The refused row that ends at sxy_span64 goes one
    // instruction further.
    EXPECT_EQ(c.ws_cull_sxy[1].fold_addresses[2] - c.ws_cull_sxy[1].fold_addresses[0], 60u);
    // The order has to be kept, because each register is matched with the AND at the same position
    // in the fold.
    EXPECT_EQ(c.ws_cull_sxy[0].vertex_regs, (std::vector<uint32_t>{2, 3, 4}));

    // 256 of each capped table, scale at its limits, angle immediates 1 and 1023.
    c = load(many(kMasked, 256, "mr_bne", "reject_mask = \"1\"\n") + many(kPacked, 256, "px_sltu") +
             at(kAngle, "ang_1") + at(kAngle, "ang_1023") + at(kKeep, "keep_slti", "result = 1\n") +
             at(kScale, "scale_sltu", "operand = \"rs\"\nhalf_extent = 1\n") + sxy_sites(64));
    // The masked_reject, packed_x and sxy entries of this document all start at 0x80100000 and so
    // lie on the same addresses. That is accepted: duplicates are looked for within one table and
    // not between tables.
    EXPECT_EQ(c.ws_cull_masked_reject.size(), 256u);
    EXPECT_EQ(c.ws_cull_packed_x.size(), 256u);
    EXPECT_EQ(c.ws_cull_sxy.size(), 64u);
    // The immediates 1 and 1023 are the two ends of the allowed range; 1024 is refused in the
    // table above.
    EXPECT_EQ(c.ws_cull_angle.size(), 2u);
    // The operand is stored as a number, and the text rs becomes 0. Matching is exact, so RS is
    // refused.
    EXPECT_EQ(c.ws_cull_scale[0].operand, 0);

    // A cone site's threshold defaults to its SLTI immediate; 0x200 is 512.
    c = load(cone("", "", at(kConeSites, "cone_slti") + at(kConeSites, "cone_slt", "cosine_threshold = 1\n")));
    // The second site has to bring its own threshold, because SLT compares two registers and has
    // no immediate to take one from. The 1 it gives is the lowest value allowed.
    ASSERT_EQ(c.ws_aspect_cone.sites.size(), 2u);
    EXPECT_EQ(c.ws_aspect_cone.sites[0].cosine_threshold, 512);
    EXPECT_EQ(c.ws_aspect_cone.sites[0].x_reg, 17);  // the cone's own register
    // Neither the cone nor the site writes queue_guard or forward_offsets, so this line and the
    // next one check defaults. 0, 2, 4 is also the set of values that any written forward_offsets
    // must be a permutation of.
    EXPECT_TRUE(c.ws_aspect_cone.sites[0].queue_guard);
    EXPECT_EQ(c.ws_aspect_cone.forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));

    // Two immediate sites at one address with different words; KSEG1 main RAM;
    // the 16-bit limits stored as their low bits.
    c = load(entry(kImm, "{kseg1:mi_lui}", "{word:mi_lui}", "group = 0\nvalues = [65535, -32768]\n") +
             entry(kImm, "{addr:mi_lui}", "{word:mi_addiu}", "group = 63\nvalues = [1]\n") +
             at(kClamp, "dd_addiu", "reg = 3\nmax = 1\n") + at(kClamp, "dd_sll", "reg = 5\nmax = 1\n") +
             at(kClamp, "dd_add", "reg = 7\nmax = 1\n") + at(kClamp, "dd_srav", "reg = 10\nmax = 1\n"));
    // One address with two different words makes two sites. The refused table shows that the same
    // address with the same word is a duplicate, even through another segment, so address and word
    // together identify a site.
    ASSERT_EQ(c.mod_immediate_sites.size(), 2u);
    // Values may be written as signed or as unsigned 16-bit numbers, which makes -32768 to 65535
    // the whole range: -32769 and 65536 are refused. In 16 bits -32768 is 0x8000, so a negative
    // value and its unsigned form are stored alike.
    EXPECT_EQ(c.mod_immediate_sites[0].values, (std::vector<uint16_t>{0xFFFF, 0x8000}));
    // The four clamps name a register that their instruction reads, which is the condition for
    // being accepted. 1 is used as max throughout, as the limit itself is not what this load is
    // about.
    EXPECT_EQ(c.draw_distance_clamps.size(), 4u);

    // A plain site list keeps repeats and order as written.
    c = load("[widescreen.cull]\nbias_sites = [\"2\", \"1\", \"2\"]\nscreen_w_imms = []\n");
    // The strings are read as hex numbers. Unlike the tables of instruction sites, this list has
    // no check for duplicates or alignment: 2 appears twice, and neither 1 nor 2 is a multiple of
    // four.
    EXPECT_EQ(c.ws_cull_bias_sites, (std::vector<uint32_t>{2, 1, 2}));
    // A list written as [] is taken as an empty list and not as a missing key.
    EXPECT_TRUE(c.ws_screen_w_imms.empty());
    // This key is not in the document, so its default pair stays. Together with the line above it
    // shows that writing an empty list and leaving the key out are different things.
    EXPECT_EQ(c.ws_screen_h_imms, (std::vector<uint32_t>{224, 241}));

    // LUI carries no field checks, whatever its rs field holds.
    c = load(entry(kTable, "{addr:sxb_lui}", fmt::format("{:08X}", g.word("sxb_lui") | (5u << 21))));
    // The word has bits set in its rs field, bits 21 to 25. For ADDIU and ORI a register there is
    // an error, because the loaded value would depend on it; LUI reads no source register, so the
    // entry is kept. The word is written as eight hex digits without a prefix, the form the other
    // entries use.
    EXPECT_EQ(c.ws_signed_x_bound.size(), 1u);
}

// An opcode the R3000A does not have (39, between LW..SW) is no load/store.
TEST(WidescreenConfig, ImmediateSiteOpcodeClasses) {
    const GuestSites& g = GuestSites::get();
    // Filled by hand because the rule is called directly, with no file in between. The error text
    // therefore lacks the path and address that the loader puts in front of it. Address and values
    // are given valid contents first, since they have rules of their own.
    ModImmediateSite s;
    s.address = g.addr("mi_sw");
    s.values = {1};
    // The mask 0x03FFFFFF clears the top six bits, which hold the opcode, and the shift by 26 puts
    // 39 in their place. The rest of the SW word stays, so the opcode is all that changes. 39 lies
    // between LWR at 38 and SB at 40, so a plain range check from LB at 32 to SW at 43 would let
    // it through.
    s.expected = (g.word("mi_sw") & 0x03FFFFFFu) | (39u << 26);
    EXPECT_EQ(mod_immediate_site_error(s),
              "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)");
    for (const char* ok : {"mi_lui", "mi_sw", "mi_addiu", "sxb_slti", "keep_sltiu"}) {
        // Only the word changes between passes. Labels from the signed-bound and keep tables are
        // used too, because SLTI and SLTIU carry a 16-bit immediate like the others.
        s.expected = g.word(ok);
        EXPECT_EQ(mod_immediate_site_error(s), "") << ok;
    }
    // The clamp rule on words from the fixture, register by register.
    EXPECT_TRUE(draw_distance_clamp_reads(g.word("dd_addiu"), 3));
    // ADDIU reads rs and writes rt. Register 2 is the one written here, so a clamp on it would not
    // affect what the instruction computes.
    EXPECT_FALSE(draw_distance_clamp_reads(g.word("dd_addiu"), 2));
    // SLL shifts rt by a constant, so rt is its one source, here register 5. The rule has to pick
    // the source field by instruction and cannot look at rs alone.
    EXPECT_TRUE(draw_distance_clamp_reads(g.word("dd_sll"), 5));
    EXPECT_FALSE(draw_distance_clamp_reads(g.word("dd_sll"), 2));
    // A three-register instruction reads both sources, so either 6 or 7 may be clamped.
    EXPECT_TRUE(draw_distance_clamp_reads(g.word("dd_add"), 6));
    EXPECT_TRUE(draw_distance_clamp_reads(g.word("dd_add"), 7));
    EXPECT_TRUE(draw_distance_clamp_reads(g.word("dd_slt"), 9));
    // In a shift by register, SRAV, the value and the shift amount are both sources. This line
    // takes register 11, while the accepted clamp above uses register 10.
    EXPECT_TRUE(draw_distance_clamp_reads(g.word("dd_srav"), 11));
    // MULT does read general registers, but it writes HI and LO and is not among the ALU
    // instructions the rule accepts, so the answer is false for a register it reads.
    EXPECT_FALSE(draw_distance_clamp_reads(g.word("dd_mult"), 3));
    // LUI builds its result from the immediate alone, so there is no source register to clamp.
    EXPECT_FALSE(draw_distance_clamp_reads(g.word("dd_lui"), 0));
    // Register 0 is constantly zero, so it is never a register to clamp, even on an ADD that
    // passes for 6 and 7. The loader also refuses reg 0 with a message of its own.
    EXPECT_FALSE(draw_distance_clamp_reads(g.word("dd_add"), 0));
}

// Wrong TOML types are the library's errors, on one line naming the key.
TEST(WidescreenConfig, WrongTypesAreTheLibrarysErrors) {
    // Each document is wrong in one place, and the second text is the key the error must name. The
    // bias_sites list mixes a string with an integer, so checking the first element alone would
    // not be enough. The keep row has no expected, which shows that a missing required key is
    // named too.
    const std::pair<const char*, const char*> cases[] = {
        {"[widescreen]\nsprite_tag_funcs = [1]\n", "sprite_tag_funcs"},
        {"[widescreen]\noffer = 1\n", "offer"},
        {"[widescreen.cull]\nbias_sites = [\"1\", 2]\n", "bias_sites"},
        {"[widescreen]\nbg2d = 1\n", "bg2d"},
        {"[[widescreen.cull.keep]]\naddress = \"0\"\n", "expected"},
        {"[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"0\"\ngroup = 0\nvalues = [\"1\"]\n", "values"},
        {"[draw_distance]\nclamp = 3\n", "clamp"},
    };
    for (const auto& [toml, key] : cases) {
        // toml and key come from a structured binding, and the lambda captures toml by reference,
        // which is fine because thrown_text runs it before the loop moves on.
        const std::string text = thrown_text([&] { load(toml); });
        SCOPED_TRACE(toml);
        EXPECT_FALSE(text.empty()) << toml;
        // Holds load_game_config to the rule that an error fits on one line, even when it comes
        // from the TOML library and not from a check of the loader.
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // Only the key is looked for, since the remaining words are the library's own and are not
        // fixed by this test.
        EXPECT_NE(text.find(key), std::string::npos) << text;
    }
}

}  // namespace
