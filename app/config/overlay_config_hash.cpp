// The overlay code-generation configuration hash: the members of GameConfig
// that change generated overlay code, condensed into one FNV-1a value. The
// stream is shared with the outside compile step (see the header).
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "psx_overlay_config_hash.h"

namespace PSXMorvekV4 {
namespace {

// Drops the three segment bits, so 0x80012340 and 0xA0012340 both give 0x00012340. Sections that
// use it hash alike whichever segment the config names; sections that write the raw address do
// not.
constexpr uint32_t masked(uint32_t address) { return address & 0x1FFFFFFFu; }

// A running 32-bit FNV-1a hash. Every helper ends in byte(), so the result depends on the exact
// sequence of bytes and not just on the set of values written.
struct ConfigHash {
    uint32_t state = 0x811C9DC5u;

    // The XOR must come before the multiply; the other order is FNV-1, which gives different
    // values. The multiply wraps modulo 2^32.
    void byte(uint8_t b) { state = (state ^ b) * 0x01000193u; }
    void u32(uint32_t v) {
        // The low byte goes first whatever the host's byte order: 0x12345678 is hashed as 78 56 34
        // 12.
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void flag(bool b) { u32(b ? 1u : 0u); }
    // Narrowed to 32 bits so that builds with 4-byte and 8-byte size_t feed the same bytes.
    void count(size_t n) { u32(uint32_t(n)); }
    void text(const std::string& s) {
        for (char c : s) byte(uint8_t(c));
        // The closing zero marks where a string ends; without it "ab" then "c" would hash like "a"
        // then "bc".
        byte(0);
    }
    void tag(const char* t) { text(t); }

    // A plain list whose order and repeats do not matter.
    void words(const char* t, const std::vector<uint32_t>& list) {
        tag(t);
        // Sorting works on a copy, so the config keeps its own order, which the clip-edge width
        // below depends on.
        std::vector<uint32_t> v = list;
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        // Counted after repeats are removed: {5, 3, 5} is written as 2, 3, 5.
        count(v.size());
        for (uint32_t w : v) u32(w);
    }
};

// Returns a sorted copy. The sort is stable, so entries with equal keys keep their configured
// order, and that order still reaches the hash when their other fields differ.
template <typename T, typename Key>
std::vector<T> sorted_by(const std::vector<T>& list, Key key) {
    std::vector<T> v = list;
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return v;
}

}  // namespace

// Writes the sections one after another into a single stream, so their order, tags and field
// widths are the format. Changing one of them here means changing the outside compile step as
// well. A section behind an empty() test adds no bytes when its list is empty; the others add
// their tag and a zero count.
uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.tag("psxmorvek-overlay-config-v1");
    h.words("sprite_tag_funcs", c.ws_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    // Written in the container's own iteration order with unmasked addresses, unlike the site
    // lists below.
    if (!c.geometry_scratch_frames.empty()) {
        h.tag("geometry_scratch_frames-v1");
        h.count(c.geometry_scratch_frames.size());
        for (uint32_t a : c.geometry_scratch_frames) h.u32(a);
    }
    if (!c.geometry_control_frames.empty()) {
        h.tag("geometry_control_frames-v1");
        h.count(c.geometry_control_frames.size());
        for (const auto& [address, guard] : c.geometry_control_frames) {
            h.u32(address);
            h.text(guard);
        }
    }
    if (!c.ws_cull_packed_x.empty()) {
        h.tag("cull_packed_x");
        h.count(c.ws_cull_packed_x.size());
        // Sorting and writing both use the masked address, so neither the segment nor the position
        // of an entry with a distinct address changes the hash.
        for (const auto& s : sorted_by(c.ws_cull_packed_x, [](const auto& s) { return masked(s.address); })) {
            h.u32(masked(s.address));
            h.u32(s.expected);
        }
    }
    if (!c.ws_cull_masked_reject.empty()) {
        h.tag("cull_masked_reject");
        h.count(c.ws_cull_masked_reject.size());
        for (const auto& s : sorted_by(c.ws_cull_masked_reject, [](const auto& s) { return masked(s.address); })) {
            h.u32(masked(s.address));
            h.u32(s.expected);
            h.u32(s.reject_mask);
        }
    }
    if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty()) {
        h.tag("mod_immediate_sites");
        h.count(c.mod_immediate_sites.size());
        // The expected word is part of the key because two entries may share an address and differ
        // in that word.
        for (const auto& s : sorted_by(c.mod_immediate_sites,
                                       [](const auto& s) { return std::make_tuple(masked(s.address), s.expected); })) {
            h.u32(masked(s.address));
            h.u32(s.expected);
            h.u32(s.group);
            h.count(s.values.size());
            // Values are left in configured order, so {1, 2} and {2, 1} hash differently.
            for (uint16_t v : s.values) h.u32(v);
        }
    }
    h.words("cull_bias", c.ws_cull_bias_sites);
    if (!c.ws_cull_bias_lower_sites.empty()) h.words("cull_bias_lower", c.ws_cull_bias_lower_sites);
    // Row order is part of the stream. A new row changes the hash of every config, even where its
    // list is empty, because words() still writes the tag and a zero count; a separate line with
    // an empty() test, as for cull_bgez, avoids that.
    const std::pair<const char*, const std::vector<uint32_t>*> always[] = {
        {"cull_range", &c.ws_cull_range_sites},
        {"cull_a1", &c.ws_cull_a1_sites},
        {"cull_screen_x", &c.ws_cull_screen_x_sites},
        {"cull_slti", &c.ws_cull_slti_sites},
        {"cull_slti_lower", &c.ws_cull_slti_lower_sites},
        {"cull_bltz", &c.ws_cull_bltz_sites},
        {"cull_negsub", &c.ws_cull_negsub_sites},
        {"cull_vxrange", &c.ws_cull_vxrange_sites},
        {"cull_depth", &c.ws_cull_depth_sites},
        {"cull_plane_nx", &c.ws_cull_plane_nx_sites},
        {"cull_xclip_load", &c.ws_cull_xclip_load_sites},
        {"cull_nclip_keep", &c.ws_cull_nclip_keep_sites},
        {"cull_nclip_exact", &c.ws_cull_nclip_exact_sites},
        {"cull_branch_keep", &c.ws_cull_branch_keep_sites},
        {"cull_w_imms", &c.ws_screen_w_imms},
        {"cull_h_imms", &c.ws_screen_h_imms},
        {"backdrop_x", &c.ws_backdrop_x_sites},
        {"backdrop_unsquash", &c.ws_backdrop_unsquash_funcs},
    };
    for (const auto& [tag, list] : always) h.words(tag, *list);
    if (!c.ws_cull_bgez_sites.empty()) h.words("cull_bgez", c.ws_cull_bgez_sites);
    if (!c.ws_cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.ws_cull_clip_edge_x_load_sites);
        uint32_t width = c.ws_cull_clip_edge_width;
        // A width of 0 means derived: the first screen-width immediate as configured, or 320 when
        // there is none. With {368, 320} the width is 368, since words() sorted just its copy. The
        // resolved value is hashed, so an explicit 368 gives the same result.
        if (width == 0) width = c.ws_screen_w_imms.empty() ? 320u : c.ws_screen_w_imms.front();
        h.u32(width);
    }
    if (!c.local_viewport_width_sites.empty()) h.words("local_viewport_width", c.local_viewport_width_sites);

    h.tag("flags");
    h.flag(c.ws_auto_screen_x);
    h.flag(c.ws_auto_backdrop);
    h.u32(c.ws_bg2d_init_func);
    h.i32(c.ws_cull_guard_pixels);
    h.i32(c.ws_activation_guard_pixels);

    h.tag("signed_x_bounds");
    h.count(c.ws_signed_x_bound.size());
    // From here to the aspect cone, addresses are sorted and written unmasked, so the same site
    // given through another segment changes the hash.
    for (const auto& s :
         sorted_by(c.ws_signed_x_bound, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.tag("cull_keep");
    h.count(c.ws_cull_keep.size());
    for (const auto& s : sorted_by(c.ws_cull_keep, [](const auto& s) {
             // The unsigned cast affects sorting: a result of -1 becomes 0xFFFFFFFF and comes
             // after 0 and 1.
             return std::make_tuple(s.address, s.expected, uint32_t(s.result));
         })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.i32(s.result);
    }
    if (!c.ws_cull_sxy.empty()) {
        h.tag("cull_sxy");
        h.count(c.ws_cull_sxy.size());
        std::vector<WidescreenSxyCullSite> v = c.ws_cull_sxy;
        const auto first = [](const WidescreenSxyCullSite& s) {
            // A site with no fold addresses sorts as address 0, which also avoids indexing an
            // empty list.
            return s.fold_addresses.empty() ? 0u : s.fold_addresses[0];
        };
        std::stable_sort(v.begin(), v.end(), [&](const WidescreenSxyCullSite& a, const WidescreenSxyCullSite& b) {
            return first(a) < first(b);
        });
        for (const WidescreenSxyCullSite& s : v) {
            h.i32(s.kind);
            // Bounds the loop by kind and by all three parallel lists, so no index runs past the
            // shortest: kind 3 with only two expected words writes two rows. A negative kind is
            // raised to 0 first, as the cast to size_t would make it huge.
            const size_t n = std::min(
                {size_t(std::max(s.kind, 0)), s.fold_addresses.size(), s.fold_expected.size(), s.vertex_regs.size()});
            for (size_t i = 0; i < n; ++i) {
                h.u32(s.fold_addresses[i]);
                h.u32(s.fold_expected[i]);
                h.u32(s.vertex_regs[i]);
            }
            h.u32(s.consumer_address);
            h.u32(s.consumer_expected);
        }
    }
    if (!c.ws_cull_scale.empty()) {
        h.tag("cull_scale");
        h.count(c.ws_cull_scale.size());
        for (const auto& s : sorted_by(c.ws_cull_scale, [](const auto& s) { return s.address; })) {
            h.u32(s.address);
            h.u32(s.expected);
            h.i32(s.operand);
            h.i32(s.half_extent);
        }
    }
    h.tag("cull_angle");
    h.count(c.ws_cull_angle.size());
    for (const auto& s :
         sorted_by(c.ws_cull_angle, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    const WidescreenAspectCone& cone = c.ws_aspect_cone;
    h.tag("aspect_cone");
    h.count(cone.sites.size());
    for (const auto& s : sorted_by(cone.sites, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.i32(s.cosine_threshold);
        h.i32(s.object_reg);
        h.i32(s.x_reg);
        h.i32(s.z_reg);
        h.i32(s.y_reg);
        h.flag(s.queue_guard);
    }
    h.u32(cone.forward_addr);
    // The usual offsets {0, 2, 4} add no bytes. Other offsets follow a marker word, which sets
    // them apart from the object_type_offset that otherwise comes next.
    if (cone.forward_offsets != std::array<uint32_t, 3>{0, 2, 4}) {
        h.u32(0x41584953u);  // "SIXA"
        for (uint32_t o : cone.forward_offsets) h.u32(o);
    }
    h.u32(cone.object_type_offset);
    h.i32(cone.object_reg);
    h.i32(cone.x_reg);
    h.i32(cone.z_reg);
    h.i32(cone.y_reg);
    h.i32(cone.hysteresis_pixels);
    h.i32(cone.queue_reserve);
    // These three lists carry no count and are not sorted, so the slot each value sits in matters.
    for (uint32_t a : cone.queue_count_addrs) h.u32(a);
    for (uint32_t q : cone.queue_capacities) h.u32(q);
    for (uint32_t m : cone.queue_type_masks) h.u32(m);

    h.tag("instruction_patches");
    h.count(c.patches.size());
    // The key covers all the fields written, so the order of the patch list cannot change the
    // hash. Repeated patches are still counted and written each time.
    for (const auto& p : sorted_by(c.patches, [](const MorvekilerPatch& p) {
             return std::make_tuple(masked(p.address), p.expected, p.replacement);
         })) {
        h.u32(masked(p.address));
        h.u32(p.expected);
        h.u32(p.replacement);
    }

    h.tag("load_charge_batch");
    h.flag(c.load_charge_batch);
    // Sorted but not stripped of repeats, unlike words(): listing a function twice gives a count
    // of 2 and another hash.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.count(batch.size());
    for (uint32_t f : batch) h.u32(f);
    return h.state;
}

}  // namespace PSXMorvekV4
