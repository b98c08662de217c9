// The overlay configuration hash: what changes it and what must not, golden
// values, and the same values from an independent script of the byte stream
// (tests/config/overlay_config_hash.py) when python3 is on the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "all_keys_fixture.h"
#include "psx_overlay_config_hash.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Checked once against overlay_config_hash.py; a change here renames every
// compiled-overlay folder and must match the outside compile step.
constexpr uint32_t kDefaultsHash = 0xBD470042u;
constexpr uint32_t kAllKeysHash = 0x3A9ABC5Au;  // follows the config_sites layout

// Returned by value, so the config stays usable after the local tree that held its file goes out
// of scope.
GameConfig all_keys() {
    TempTree t;
    return load_game_config(write_all_keys(t));
}

// The table further down only compares hashes with each other, so a change of the byte stream that
// shifted all of them alike would pass there. These two constants pin the absolute values, one for
// a file with few keys and one for a file that fills the tables.
TEST(OverlayConfigHash, GoldenValues) {
    TempTree t;
    EXPECT_EQ(overlay_codegen_config_hash(load_game_config(write_minimal(t))), kDefaultsHash);
    EXPECT_EQ(overlay_codegen_config_hash(all_keys()), kAllKeysHash);
}

// One edit applied to a copy of the all-keys config, and whether the hash of that copy must differ
// from the hash of the unedited one.
struct Change {
    const char* name;
    std::function<void(GameConfig&)> apply;
    bool changes_hash;
};

template <typename T>
void reverse(std::vector<T>& v) {
    std::reverse(v.begin(), v.end());
}
// Clears the top three address bits, so KSEG0 0x80010000 and KSEG1 0xA0010000 both become
// 0x00010000. A row using it proves something only when the configured address has segment bits to
// lose.
uint32_t kuseg(uint32_t a) { return a & 0x1FFFFFFFu; }

// Rows do not build on one another, since each one gets a fresh copy of the same base. Many edit
// element 0, element 1 or the first map entry directly, so the all-keys file must keep those lists
// and maps filled: indexing an empty one is undefined behaviour, not a clean test failure. A new
// key in the hash wants a true row here, and a key left out on purpose wants a false one.
const Change kChanges[] = {
    // Order and repeats of lists and record tables do not matter.
    {"bias sites swapped", [](GameConfig& c) { reverse(c.ws_cull_bias_sites); }, false},
    {"bias site listed twice", [](GameConfig& c) { c.ws_cull_bias_sites.push_back(c.ws_cull_bias_sites[0]); }, false},
    {"sprite tags repeated", [](GameConfig& c) { c.ws_sprite_tag_funcs.push_back(c.ws_sprite_tag_funcs[0]); }, false},
    {"width immediates reordered", [](GameConfig& c) { reverse(c.ws_screen_w_imms); }, false},
    {"sxy sites reordered", [](GameConfig& c) { reverse(c.ws_cull_sxy); }, false},
    {"keep sites reordered", [](GameConfig& c) { reverse(c.ws_cull_keep); }, false},
    {"angle sites reordered", [](GameConfig& c) { reverse(c.ws_cull_angle); }, false},
    {"cone sites reordered", [](GameConfig& c) { reverse(c.ws_aspect_cone.sites); }, false},
    {"immediate sites reordered", [](GameConfig& c) { reverse(c.mod_immediate_sites); }, false},
    {"masked rejects reordered", [](GameConfig& c) { reverse(c.ws_cull_masked_reject); }, false},
    {"signed bounds reordered", [](GameConfig& c) { reverse(c.ws_signed_x_bound); }, false},
    {"batch functions reordered", [](GameConfig& c) { reverse(c.load_charge_batch_funcs); }, false},
    // A repeated batch function counts.
    {"batch function listed twice",
     [](GameConfig& c) { c.load_charge_batch_funcs.push_back(c.load_charge_batch_funcs[0]); }, true},
    // KSEG aliases hash alike only where addresses are masked.
    {"packed X written in KSEG0", [](GameConfig& c) { c.ws_cull_packed_x[0].address |= 0x80000000u; }, false},
    {"masked reject written in KUSEG",
     [](GameConfig& c) { c.ws_cull_masked_reject[0].address = kuseg(c.ws_cull_masked_reject[0].address); }, false},
    {"immediate site written in KSEG1", [](GameConfig& c) { c.mod_immediate_sites[0].address |= 0xA0000000u; }, false},
    {"patch written in KUSEG", [](GameConfig& c) { c.patches[0].address = kuseg(c.patches[0].address); }, false},
    {"keep site written in KUSEG", [](GameConfig& c) { c.ws_cull_keep[0].address = kuseg(c.ws_cull_keep[0].address); },
     true},
    {"signed bound written in KSEG0", [](GameConfig& c) { c.ws_signed_x_bound[1].address |= 0x80000000u; }, true},
    {"cull list written in KUSEG", [](GameConfig& c) { c.ws_cull_range_sites[0] = kuseg(c.ws_cull_range_sites[0]); },
     true},
    {"sxy written in KUSEG",
     [](GameConfig& c) { c.ws_cull_sxy[0].consumer_address = kuseg(c.ws_cull_sxy[0].consumer_address); }, true},
    // Patch texts are not hashed; its words are.
    {"patch note", [](GameConfig& c) { c.patches[0].note = "another note"; }, false},
    {"patch id", [](GameConfig& c) { c.patches[0].id = "other_id"; }, false},
    {"patch replacement", [](GameConfig& c) { c.patches[0].replacement ^= 1u; }, true},
    {"patch expected", [](GameConfig& c) { c.patches[0].expected ^= 1u; }, true},
    // The cone's offsets enter only when they are not 0, 2, 4.
    {"offsets back to 0 2 4",
     [](GameConfig& c) {
         // The all-keys file has 4, 0, 2, as the script test's first replacement shows. Going back
         // to the default therefore takes the offsets out of the stream instead of mixing in other
         // values, and the hash must still move.
         c.ws_aspect_cone.forward_offsets = {0, 2, 4};
     },
     true},
    {"cone queue reserve", [](GameConfig& c) { c.ws_aspect_cone.queue_reserve = 5; }, true},
    {"cone site guard", [](GameConfig& c) { c.ws_aspect_cone.sites[0].queue_guard = false; }, true},
    // Every always-step and condition-step member counts.
    {"guard text", [](GameConfig& c) { c.geometry_control_frames.begin()->second = "guard_z"; }, true},
    {"scratch frame", [](GameConfig& c) { c.geometry_scratch_frames.clear(); }, true},
    {"auto backdrop", [](GameConfig& c) { c.ws_auto_backdrop = false; }, true},
    {"bg2d init function", [](GameConfig& c) { c.ws_bg2d_init_func = 0; }, true},
    {"batch switch", [](GameConfig& c) { c.load_charge_batch = false; }, true},
    {"clip edge width", [](GameConfig& c) { c.ws_cull_clip_edge_width = 1000; }, true},
    {"local viewport width site", [](GameConfig& c) { c.local_viewport_width_sites.clear(); }, true},
    {"immediate value", [](GameConfig& c) { c.mod_immediate_sites[0].values[0] = 7; }, true},
    {"scale extent", [](GameConfig& c) { c.ws_cull_scale[0].half_extent = 3; }, true},
    // Members that change no generated code are not hashed.
    {"native wide", [](GameConfig& c) { c.ws_native_wide = true; }, false},
    {"bg2d ring base", [](GameConfig& c) { c.ws_bg2d_ring_base = 0; }, false},
    {"runtime block", [](GameConfig& c) { c.runtime.renderer = 0; }, false},
    {"draw-distance clamps", [](GameConfig& c) { c.draw_distance_clamps.clear(); }, false},
    {"hot functions", [](GameConfig& c) { c.hot_funcs.push_back(0x80010000u); }, false},
    {"dome sites", [](GameConfig& c) { c.ws_dome_call_sites.clear(); }, false},
};

class OverlayConfigHashChange : public ::testing::TestWithParam<Change> {};

// The inner comparison gives true when the edit moved the hash, and that is checked against the
// row's flag. Both directions can fail: a hashed member that stops counting, and an ignored one
// that starts to.
TEST_P(OverlayConfigHashChange, ChangesTheValueOnlyWhereItShould) {
    // Loaded once and shared by the rows, so it must stay const; the edit goes to the copy below.
    static const GameConfig base = all_keys();
    GameConfig changed = base;
    GetParam().apply(changed);
    EXPECT_EQ(overlay_codegen_config_hash(changed) != overlay_codegen_config_hash(base), GetParam().changes_hash);
}

INSTANTIATE_TEST_SUITE_P(Table, OverlayConfigHashChange, ::testing::ValuesIn(kChanges),
                         table_case_name<::testing::TestParamInfo<Change>>);

// The clip-edge step ends with the effective width: the explicit one, else
// the first width immediate, else 320.
TEST(OverlayConfigHash, EffectiveClipEdgeWidth) {
    // Here a leaves the explicit width unset and takes 336 from the first immediate, while b
    // states 336 outright. The second immediate, 337, would show up as a difference if the wrong
    // entry were picked.
    GameConfig a;
    a.ws_cull_clip_edge_x_load_sites = {0x80010000u};
    a.ws_screen_w_imms = {336, 337};
    // Copied before the width is set, so the explicit width is the one member in which the two
    // differ.
    GameConfig b = a;
    b.ws_cull_clip_edge_width = 336;
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    // Cleared in both, because the list itself counts towards the hash. With no immediates a falls
    // back to 320, which b now states.
    a.ws_screen_w_imms.clear();
    b.ws_screen_w_imms.clear();
    b.ws_cull_clip_edge_width = 320;
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    // The equalities above would also hold if the width were ignored. 336 against the fallback of
    // 320 shows that it does reach the hash.
    b.ws_cull_clip_edge_width = 336;
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    // Without clip-edge sites the width is not mixed at all.
    GameConfig c, d;
    d.ws_cull_clip_edge_width = 512;
    EXPECT_EQ(overlay_codegen_config_hash(c), overlay_codegen_config_hash(d));
}

#ifdef KV_PYTHON3
// Runs the script on one file and returns what it printed, without the trailing line ends.
// Standard error is merged in so that a Python traceback appears in the failed comparison. If the
// command cannot be started the result is empty, which never equals eight hex digits.
std::string script_hash(const fs::path& game_toml) {
    const std::string cmd = std::string(KV_PYTHON3) + " " + KV_SOURCE_DIR + "/tests/config/overlay_config_hash.py '" +
                            game_toml.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The independent script of the stream agrees on every fixture and on
// variants that take the conditional steps the other way.
TEST(OverlayConfigHash, AgreesWithTheIndependentScript) {
    // An interpreter found at build time may still lack tomllib, which entered the standard
    // library with Python 3.11. That skips the test instead of failing it.
    if (std::system((std::string(KV_PYTHON3) + " -c 'import tomllib' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3 without tomllib";
    TempTree t;
    const fs::path all = write_all_keys(t);
    const std::string text = read_text(all);
    // Text to find and its replacement; an empty first string stands for the unedited file. The
    // search texts must match what write_all_keys writes, line end included, so a change of
    // wording in the fixture has to be repeated here.
    const std::pair<std::string, std::string> variants[] = {
        {"", ""},
        {"forward_offsets = [4, 0, 2]", "forward_offsets = [0, 2, 4]"},
        {"clip_edge_width = 1024\n", ""},
        {"screen_w_imms = [\"150\", \"151\"]\n", "screen_w_imms = []\n"},
        {"load_charge_batch_funcs = [\"80012000\", \"80011000\", \"80012000\"]\n", "hot_funcs = [\"80011000\"]\n"},
    };
    for (const auto& [from, to] : variants) {
        // Each variant edits the text read at the start, not the previous variant's output.
        // Removing clip_edge_width thus leaves the width immediates in place, and emptying the
        // immediates leaves the explicit width of 1024.
        const fs::path p = t.write("game.toml", from.empty() ? text : replace_all(text, from, to));
        // Both sides start from the same file, so a difference in how the loader and the script
        // read a key shows up as well as one in the hashing.
        const uint32_t value = overlay_codegen_config_hash(load_game_config(p));
        char hex[9];
        // Eight upper-case digits padded with zeros, plus the terminator, fill the nine bytes. The
        // script has to print the same form, as the comparison is on text.
        std::snprintf(hex, sizeof hex, "%08X", value);
        EXPECT_EQ(script_hash(p), hex) << "variant: " << from;
    }
    const fs::path minimal = write_minimal(t);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", overlay_codegen_config_hash(load_game_config(minimal)));
    EXPECT_EQ(script_hash(minimal), hex);
}
#endif

}  // namespace
