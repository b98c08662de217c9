// The runtime block of game.toml: one table of refused values per TOML
// table, each with its exact message, accepted values read as the file
// means them, and the resolution and aspect vocabularies.
#include <gtest/gtest.h>

#include <functional>

#include "config_test_util.h"
#include "config/game_config_read.h"
#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_internal_resolution.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// The project root handed to the parser. Relative paths are expected to come back joined to it, so
// memcard_dir = 'cards' must equal kRoot / "cards", while an absolute '/cards' must come back
// unchanged. Checks that expect a joined path use this constant instead of spelling the root out.
const fs::path kRoot = "/title";

// Takes the whole way from text to RuntimeConfig: config_parse_text turns the string into a TOML
// document under the name game.toml, and parse_runtime_block reads that document against kRoot.
// Both calls sit inside the lambda given to config_one_line_errors, so syntax errors and type
// errors pass through the same wrapper. The wrong-type test relies on that when it looks for a
// line break in the text.
RuntimeConfig read(const std::string& toml) {
    return config_one_line_errors([&] { return parse_runtime_block(config_parse_text(toml, "game.toml"), kRoot); });
}

// A row that must fail. Its text should break one rule, or two whose order of checking is the
// point, since the test sees just the first error that ends the read.
struct Refused {
    const char* name;
    // A std::string, not a C string, because some rows are put together by routes(), lbas() or
    // replace_all().
    std::string toml;
    // The complete error text. Letter case counts as well: controller = 'Analog' is reported in
    // lower case, while antialiasing_mode = 'FXAA' is reported as written.
    std::string message;
};

// Builds n array entries that differ in arm_lba and share the single sector 1. A route is a repeat
// when both its arm and its first sector match an earlier route, so these entries do not collide,
// and routes(17) reaches the rule on the count instead. routes(1) gives arm 0 with first sector 1,
// which the accepted table pairs with arm 0 and first sector 2.
std::string routes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
    return s;
}

// Builds a TOML array of the integers from 0 to n - 1, so lbas(3) gives [0, 1, 2]. A route may
// list 1 to 64 sectors: lbas(64) is used as the largest accepted list and lbas(65) as the smallest
// one that is too long.
std::string lbas(int n) {
    std::string s = "[";
    // The separator goes in front of each element but the first. The parentheses are needed:
    // without them the number would belong to the empty-string branch alone, and each element
    // after 0 would add a comma and no number.
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
    return s + "]";
}

// Many rows sit one step outside a range: debug_port 0 and 65536 around 1..65535, buffer_ms 29 and
// 501 around 30..500. The nine gates row starts from nine dots, and replace_all turns each dot
// into a gate table with a trailing comma, which TOML allows in an array. In the row with a route
// repeated across both sources, the deprecated table is read first, so the repeat is the third
// route overall, yet the message counts within the array and says entry 1.
const Refused kRefused[] = {
    // [runtime]
    {"debug_port 65536", "[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (1..65535): 65536"},
    {"debug_port -1", "[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (1..65535): -1"},
    {"debug_port 0", "[runtime]\ndebug_port = 0\n", "[runtime] debug_port out of range (1..65535): 0"},
    {"controller analog", "[runtime]\ncontroller = 'Analog'\n",
     "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
    {"instant_max_per_frame 0", "[runtime]\ninstant_max_per_frame = 0\n",
     "[runtime] instant_max_per_frame out of range (1..4096): 0"},
    {"instant_max_per_frame 4097", "[runtime]\ninstant_max_per_frame = 4097\n",
     "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
    {"persist dir leaving the project", "[runtime]\noverlay_capture_persist_dir = 'captures/../x'\n",
     "runtime.overlay_capture_persist_dir must stay inside the project"},
    {"persist dir as a bare ..", "[runtime]\noverlay_capture_persist_dir = '..'\n",
     "runtime.overlay_capture_persist_dir must stay inside the project"},
    {"persist dir with a backslash ..", "[runtime]\noverlay_capture_persist_dir = 'a\\..\\b'\n",
     "runtime.overlay_capture_persist_dir must stay inside the project"},
    {"persist dir with a drive", "[runtime]\noverlay_capture_persist_dir = 'C:captures'\n",
     "runtime.overlay_capture_persist_dir must be project-relative"},
    {"persist dir absolute", "[runtime]\noverlay_capture_persist_dir = '/captures'\n",
     "runtime.overlay_capture_persist_dir must be project-relative"},
    {"persist dir UNC", "[runtime]\noverlay_capture_persist_dir = '\\\\host\\share'\n",
     "runtime.overlay_capture_persist_dir must be project-relative"},
    {"persist dir with NUL", "[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
     "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
    {"floor below the overlay region", "[runtime]\noverlay_region_floor = '0xFFFF'\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
     "0x0000FFFF"},
    {"floor past main RAM", "[runtime]\noverlay_region_floor = 0x800000\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
     "0x00800000"},
    {"floor negative", "[runtime]\noverlay_region_floor = -1\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -1"},
    {"floor above 32 bits", "[runtime]\noverlay_region_floor = 4294967296\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
     "4294967296"},
    {"floor not hex", "[runtime]\noverlay_region_floor = 'zz'\n",
     "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoul)"},
    {"idle-skip site not hex", "[runtime]\nidle_skip_store_counter_sites = ['q']\n",
     "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'q' (stoul)"},
    {"native block not hex", "[runtime]\noverlay_native_block = ['']\n",
     "config field 'runtime.overlay_native_block': expected hex string, got '' (stoul)"},
    // Warm routes.
    {"empty route array", "[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
    {"17 routes", routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
    {"routes not an array", "[runtime]\nwarm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
    {"route that is not a table", "[runtime]\nwarm_cd_routes = [1]\n",
     "[[runtime.warm_cd_routes]] entries must be tables"},
    {"route without lbas", "[[runtime.warm_cd_routes]]\narm_lba = 1\n",
     "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
    {"route arm above 31 bits", "[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]\n",
     "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
    {"route with 65 sectors", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lbas(65) + "\n",
     "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
    {"route with no sectors", "[runtime.warm_cd_route]\narm_lba = 1\nlbas = []\n",
     "[runtime.warm_cd_route] lbas must contain 1..64 entries"},
    {"route sector above 31 bits", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, 2147483648]\n",
     "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
    {"route budget 4097", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
     "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
    {"route repeated across both sources, naming the array element",
     "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\n"
     "[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9, 10]\n",
     "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 7 / first LBA 9"},
    // [lumbo_timing], [timing]
    {"extra_late 61", "[lumbo_timing]\nextra_late = 61\n", "[lumbo_timing] extra_late out of range (0..60): 61"},
    {"extra_early -1", "[lumbo_timing]\nextra_early = -1\n", "[lumbo_timing] extra_early out of range (0..60): -1"},
    {"cycle scale 0", "[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
    {"cycle scale 65", "[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
    {"nine gates",
     "[timing]\nguest_cycle_scale_gate = [" + replace_all(std::string(9, '.'), ".", "{addr=0,value=0},") + "]\n",
     "[timing] guest_cycle_scale_gate: at most 8 predicates"},
    {"gate value -1", "[timing]\nguest_cycle_scale_gate = { addr = 0, value = -1 }\n",
     "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
    {"gate mask above 32 bits", "[timing]\nguest_cycle_scale_gate = { addr = 0, value = 0, mask = 0x100000000 }\n",
     "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
    {"gate size 3", "[timing]\nguest_cycle_scale_gate = { addr = 0, value = 0, size = 3 }\n",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"gate halfword at an odd address",
     "[timing]\nguest_cycle_scale_gate = { addr = 0x80010001, value = 0, size = 2 }\n",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"gate past main RAM", "[timing]\nguest_cycle_scale_gate = { addr = 0x800000, value = 0 }\n",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    // [audio], [performance]
    {"buffer 501", "[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
    {"buffer 29", "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
    {"cpu score above the scale", "[performance]\nmin_cpu_score = 100000.5\n",
     "[performance] min_cpu_score out of range (0..100000): 100000.5"},
    {"cpu score negative integer", "[performance]\nmin_cpu_score = -3\n",
     "[performance] min_cpu_score out of range (0..100000): -3"},
    {"cpu score nan", "[performance]\nmin_cpu_score = nan\n",
     "[performance] min_cpu_score out of range (0..100000): nan"},
    // [video]
    {"supersampling 33", "[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
    {"trailing margin 65", "[video]\ndepth24_trailing_margin = 65\n",
     "[video] depth24_trailing_margin out of range (0..64): 65"},
    {"internal resolution integer 1", "[video]\ninternal_resolution = 1\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number "
     "of lines"},
    {"internal resolution float", "[video]\ninternal_resolution = 720.0\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number "
     "of lines"},
    {"internal resolution 33x", "[video]\ninternal_resolution = '33x'\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number "
     "of lines"},
    {"dynamic minimum auto", "[video]\ndynamic_resolution_min = 'auto'\n",
     "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
     "lines"},
    {"reference lines 119", "[video]\nresolution_reference_lines = 119\n",
     "[video] resolution_reference_lines out of range (120..1024): 119"},
    {"display cap 239", "[video]\nmatch_display_max_lines = 239\n",
     "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
    {"display cap 8641", "[video]\nmatch_display_max_lines = 8641\n",
     "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 8641"},
    {"supersample cut-off 100", "[video]\nsupersample_disable_at_lines = 100\n",
     "[video] supersample_disable_at_lines must be 0 or 240..8640: 100"},
    {"window 639", "[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
    {"antialiasing mode case", "[video]\nantialiasing_mode = 'FXAA'\n",
     "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
    {"bloom negative", "[video]\nbloom = -0.1\n", "[video] bloom out of range (0.0..2.0): -0.1"},
    {"scanline strength nan", "[video]\nscanline_strength = nan\n", "[video] scanline_strength is not a number: nan"},
    {"supersample above 4", "[video]\nsupersample = 4.0001\n", "[video] supersample out of range (1.0..4.0): 4.0001"},
    {"supersample below 1", "[video]\nsupersample = 0.999\n", "[video] supersample out of range (1.0..4.0): 0.999"},
    {"texture filtering", "[video]\ntexture_filtering = 'linear'\n",
     "[video] texture_filtering must be \"nearest\", \"bilinear\", \"stable\" or \"xbr\": linear"},
    {"fmv filter", "[video]\nfmv_filter = 'Sharp'\n",
     "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": Sharp"},
    {"renderer case", "[video]\nrenderer = 'OpenGL'\n",
     "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
    {"texture lod", "[video]\ntexture_lod = 'on'\n", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
    {"anisotropy 17", "[video]\nanisotropic_filtering = 17\n", "[video] anisotropic_filtering must be 1..16: 17"},
    {"dithering", "[video]\ndithering = 'ordered'\n", "[video] dithering must be \"on\", \"fine\" or \"off\": ordered"},
    {"seam", "[video]\npgxp_seam = 'narrow'\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
    {"crt filter", "[video]\ncrt_filter = 'pvm'\n",
     "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
    {"no-XA hold 3", "[video]\nfmv_skip_no_xa_hold = 3\n",
     "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
    {"no-XA hold 3601", "[video]\nfmv_skip_no_xa_hold = 3601\n",
     "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
    {"frame generation method", "[video]\nframe_generation_method = 'warp'\n",
     "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
    {"vsync VRR", "[video]\nvsync = 'VRR'\n",
     "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": VRR"},
    {"interpolation 89 fps", "[video]\nframe_interpolation_fps = 89\n",
     "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
    {"interpolation -1 fps", "[video]\nframe_interpolation_fps = -1\n",
     "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
    {"aspect 3:4", "[video]\naspect_ratio = '3:4'\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 3:4"},
    // [controller]
    {"hybrid mode", "[controller]\np1_mode = 'Hybrid'\n",
     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
     "Use \"analog\" or \"digital\" here."},
    {"deadzone 32768", "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
    {"deadzone -1", "[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
    {"anti-deadzone 32768", "[controller]\nanti_deadzone = 32768\n",
     "[controller] anti_deadzone out of range (0..32767): 32768"},
    {"multitap port 0", "[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
    {"multitap port 3", "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
    {"shortcut case", "[controller]\ndirect_shortcut = 'Rewind'\ndirect_shortcut_button = 'l3'\n",
     "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'Rewind'"},
    {"shortcut without button", "[controller]\ndirect_shortcut = 'rewind'\n",
     "[controller] direct_shortcut needs direct_shortcut_button"},
    // The first failure in reading order is the one reported.
    {"runtime before video", "[video]\nsupersampling = 0\n[runtime]\ndebug_port = -5\n",
     "[runtime] debug_port out of range (1..65535): -5"},
};

// Carries one Refused row as its parameter and adds no state, so rows cannot influence each other
// through the fixture.
class RuntimeBlockRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(RuntimeBlockRefused, WithItsMessage) {
    // The lambda delays the read until thrown_text runs it, so the error is caught there and comes
    // back as text. The comparison is for equality, not a search, so a reworded message or a
    // changed limit fails here.
    EXPECT_EQ(thrown_text([&] { read(GetParam().toml); }), GetParam().message);
}

// Makes one test of each row, with table_case_name supplying the test's name. gtest demands unique
// names within a suite, so a new row needs a name that no other row in this table has.
INSTANTIATE_TEST_SUITE_P(Table, RuntimeBlockRefused, ::testing::ValuesIn(kRefused),
                         table_case_name<::testing::TestParamInfo<Refused>>);

// A row that must be read without an error. Instead of a message it brings its own check, since
// each row looks at different fields of the result.
struct Accepted {
    const char* name;
    std::string toml;
    // Runs on the parsed config. An ASSERT inside it leaves the lambda only, which is enough
    // because the test does nothing after the call. The lambda has to return void, or ASSERT does
    // not compile.
    std::function<void(const RuntimeConfig&)> check;
};

// Some rows need their numbers explained. supersample is stored in thousandths: 4 gives 4000, and
// 1.0005 is 1000.5, rounded to 1001. scanline_strength is clamped where bloom is refused: 3
// becomes 1.0 and -2 becomes 0.0, though nan is still an error. The persist dir
// '..captures/./x//y' passes because '..captures' merely starts with two dots and is not the path
// component '..'; the text is stored as written, without tidying up.
const Accepted kAccepted[] = {
    {"language keys, the last present wins", "[localization]\nlanguage = 'de'\ndefault = 'fr'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.language, "fr"); }},
    {"runtime language over localization", "[localization]\nlanguage = 'de'\n[runtime]\nlanguage = 'it'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.language, "it"); }},
    {"languages that is not an array is ignored", "[localization]\nlanguages = 'en'\n",
     [](const RuntimeConfig& r) { EXPECT_TRUE(r.languages.empty()); }},
    {"memcard dir absolute stays", "[runtime]\nmemcard_dir = '/cards'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.memcard_dir, fs::path("/cards")); }},
    {"memcard dir relative resolves", "[runtime]\nmemcard_dir = 'cards'\n",
     [](const RuntimeConfig& r) {
         // The flag records that the file wrote the key, apart from the value itself, so a chosen
         // directory can be told from a default one.
         EXPECT_TRUE(r.memcard_dir_set);
         EXPECT_EQ(r.memcard_dir, kRoot / "cards");
     }},
    {"persist dirs inside the project", "[runtime]\noverlay_capture_persist_dir = '..captures/./x//y'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.overlay_capture_persist_dir, "..captures/./x//y"); }},
    {"empty persist dir", "[runtime]\noverlay_capture_persist_dir = ''\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.overlay_capture_persist_dir, ""); }},
    {"floor as text keeps its segment", "[runtime]\noverlay_region_floor = '0x80010000'\n",
     [](const RuntimeConfig& r) {
         EXPECT_TRUE(r.overlay_region_floor_set);
         // The range applies to the physical address: 0x80010000 without its KSEG0 prefix is
         // 0x10000, the lowest floor allowed. The stored value still has the prefix. The KSEG1 row
         // does the same at the other end, where 0xA07FFFFF stands for 0x7FFFFF.
         EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
     }},
    {"floor as KSEG1 integer", "[runtime]\noverlay_region_floor = 0xA07FFFFF\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.overlay_region_floor, 0xA07FFFFFu); }},
    {"empty autocompile commands set no flag", "[runtime]\noverlay_autocompile_cmd = ''\n",
     [](const RuntimeConfig& r) { EXPECT_FALSE(r.overlay_autocompile_cmd_set); }},
    {"a route without a budget gets 32 whatever runtime says",
     "[runtime]\ninstant_max_per_frame = 7\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lbas(64) + "\n",
     [](const RuntimeConfig& r) {
         // Stops the row if the route is missing, since indexing an empty vector below would be
         // undefined behaviour.
         ASSERT_EQ(r.warm_cd_routes.size(), 1u);
         // The route gets 32 although [runtime] says 7. A route without a budget of its own does
         // not inherit the general one, and the general one below stays 7.
         EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32);
         EXPECT_EQ(r.warm_cd_routes[0].lbas.size(), 64u);
         EXPECT_EQ(r.instant_max_per_frame, 7);
     }},
    {"one arm with two first sectors", routes(1) + "[[runtime.warm_cd_routes]]\narm_lba = 0\nlbas = [2]\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.warm_cd_routes.size(), 2u); }},
    {"single gate table, defaults", "[timing]\nguest_cycle_scale_gate = { addr = 0x80010000, value = 7 }\n",
     [](const RuntimeConfig& r) {
         // One inline table is taken as a list of one gate; an array of such tables is the other
         // accepted form. The row writes just addr and value, so the size of 4 and the mask with
         // all 32 bits set are defaults, which together cover a whole word.
         ASSERT_EQ(r.guest_cycle_scale_gates.size(), 1u);
         EXPECT_EQ(r.guest_cycle_scale_gates[0].addr, 0x80010000u);
         EXPECT_EQ(r.guest_cycle_scale_gates[0].size, 4u);
         EXPECT_EQ(r.guest_cycle_scale_gates[0].mask, 0xFFFFFFFFu);
     }},
    {"empty gate array", "[timing]\nguest_cycle_scale_gate = []\n",
     [](const RuntimeConfig& r) { EXPECT_TRUE(r.guest_cycle_scale_gates.empty()); }},
    {"lumbo table present without keys", "[lumbo_timing]\n",
     [](const RuntimeConfig& r) {
         // The header alone counts as presence and sets the flag, with the mode left at its
         // default. Without the table the flag stays false, as the empty-document test shows.
         EXPECT_TRUE(r.lumbo_timing_set);
         EXPECT_EQ(r.lumbo_timing_mode, "stock");
     }},
    {"cpu score as integer", "[performance]\nmin_cpu_score = 100000\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.min_cpu_score, 100000.0); }},
    {"renderer vulkan is a choice of its own", "[video]\nrenderer = 'vulkan'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.renderer, 2); }},
    {"renderer software", "[video]\nrenderer = 'software'\n", [](const RuntimeConfig& r) { EXPECT_EQ(r.renderer, 0); }},
    {"auto, display and native", "[video]\ninternal_resolution = 'auto'\ndynamic_resolution_min = 'native'\n",
     [](const RuntimeConfig& r) {
         // Names are stored as codes beside plain line counts: auto is -2 and native is 1. The
         // second key uses native because auto is refused for dynamic_resolution_min.
         EXPECT_EQ(r.internal_resolution, -2);
         EXPECT_EQ(r.dynamic_resolution_min, 1);
     }},
    {"line counts as integers", "[video]\ninternal_resolution = 8640\ndynamic_resolution_min = 2\n",
     [](const RuntimeConfig& r) {
         // An integer is a number of lines, and 2 and 8640 are the two ends of that range. A
         // written 1 is refused although native is stored as 1, so that code is reached by name
         // and not by number.
         EXPECT_EQ(r.internal_resolution, 8640);
         EXPECT_EQ(r.dynamic_resolution_min, 2);
     }},
    {"supersample integer 4", "[video]\nsupersample = 4\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample, 4000); }},
    {"supersample rounds to thousandths", "[video]\nsupersample = 1.0005\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample, 1001); }},
    {"bloom integer", "[video]\nbloom = 2\n", [](const RuntimeConfig& r) { EXPECT_EQ(r.bloom, 2.0f); }},
    {"dithering scaled is on", "[video]\ndithering = 'scaled'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.dithering, 1); }},
    {"scanline strength clamps high", "[video]\nscanline_strength = 3\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.scanline_strength, 1.0); }},
    {"scanline strength clamps low", "[video]\nscanline_strength = -2\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.scanline_strength, 0.0); }},
    {"no-XA hold limits", "[video]\nfmv_skip_no_xa_hold = 4\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.fmv_skip_no_xa_hold, 4); }},
    {"vsync names", "[video]\nvsync = 'immediate'\n", [](const RuntimeConfig& r) { EXPECT_EQ(r.vsync, 0); }},
    {"interpolation at the display rate", "[video]\nframe_interpolation_fps = 0\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.frame_interpolation_fps, 0); }},
    {"aspect kept unreduced", "[video]\naspect_ratio = '21:9'\n",
     [](const RuntimeConfig& r) {
         // 21:9 has the common factor 3 and would reduce to 7:3. The pair must come back as the
         // file has it.
         EXPECT_EQ(r.aspect_ratio_num, 21);
         EXPECT_EQ(r.aspect_ratio_den, 9);
     }},
    {"empty post shader ignored", "[video]\npost_shader = ''\n",
     [](const RuntimeConfig& r) { EXPECT_TRUE(r.post_shader.empty()); }},
    {"post shader resolves", "[video]\npost_shader = 'shaders/crt'\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.post_shader, kRoot / "shaders/crt"); }},
    {"pad modes: default then a player's own", "[controller]\ndefault_analog = false\np2_mode = 'analog'\n",
     [](const RuntimeConfig& r) {
         // Mode 1 is analog and 2 is digital. default_analog = false gives player 1 mode 2, and
         // p2_mode then puts player 2 at 1. The default has to be applied before the player's own
         // key, or it would overwrite that choice.
         EXPECT_TRUE(r.pad_modes_set);
         EXPECT_EQ(r.p1_mode, 2);
         EXPECT_EQ(r.p2_mode, 1);
     }},
    {"unknown mode names give analog", "[controller]\np1_mode = 'negcon'\np2_mode = 'foo'\n",
     [](const RuntimeConfig& r) {
         // Names the parser does not know become analog instead of an error. Hybrid is treated
         // differently and has a refusal of its own in the table above. The flag is set all the
         // same, because mode keys were present.
         EXPECT_EQ(r.p1_mode, 1);
         EXPECT_EQ(r.p2_mode, 1);
         EXPECT_TRUE(r.pad_modes_set);
     }},
    {"empty device sets no flag", "[controller]\np1_device = ''\n",
     [](const RuntimeConfig& r) {
         // An empty string counts as no device chosen: the field stays empty and the flag stays
         // false, just as if the key had not been written.
         EXPECT_FALSE(r.p1_device_set);
         EXPECT_EQ(r.p1_device, "");
     }},
    {"shortcut button alone is not read", "[controller]\ndirect_shortcut_button = 'l3'\n",
     [](const RuntimeConfig& r) {
         // The button is read only along with direct_shortcut, so on its own it leaves both fields
         // empty. The other way round is an error: a shortcut without a button is refused.
         EXPECT_EQ(r.direct_shortcut, "");
         EXPECT_EQ(r.direct_shortcut_button, "");
     }},
    {"empty controller table keeps defaults", "[controller]\n",
     [](const RuntimeConfig& r) {
         // multitap is true while multitap_set is false: the first is the value in force, the
         // second says whether the file wrote it. An empty [controller] table must leave these
         // flags alone, unlike [lumbo_timing], whose header is enough to set its flag.
         EXPECT_TRUE(r.multitap);
         EXPECT_TRUE(r.multitap_analog);
         EXPECT_TRUE(r.select_shortcuts);
         EXPECT_FALSE(r.pad_modes_set);
         EXPECT_FALSE(r.multitap_set);
     }},
    {"unknown keys and tables are ignored",
     "[runtime]\nfuture = 1\n[video]\nfuture = 'x'\n[controller]\nfuture = []\n[some_table]\nx = 1\n",
     [](const RuntimeConfig& r) { EXPECT_EQ(r.renderer, 1); }},
};

class RuntimeBlockAccepted : public ::testing::TestWithParam<Accepted> {};

// An exception from read is not caught here. gtest reports it as a failure of that one row, so a
// value that starts to be refused shows up under its own name.
TEST_P(RuntimeBlockAccepted, ReadAsWritten) { GetParam().check(read(GetParam().toml)); }

INSTANTIATE_TEST_SUITE_P(Table, RuntimeBlockAccepted, ::testing::ValuesIn(kAccepted),
                         table_case_name<::testing::TestParamInfo<Accepted>>);

// The old single table and the array may be used together, and the result is one list. Capture has
// to begin before the read, as the warning is written while the block is parsed.
TEST(RuntimeBlock, DeprecatedRouteWarnsOnceAndComesFirst) {
    ::testing::internal::CaptureStderr();
    const RuntimeConfig r = read(
        "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 3\nlbas = [4]\n");
    // Ends the capture and compares everything written to stderr, so a second warning or any other
    // output during the read fails the test. One deprecated table gives one line, even with two
    // array entries beside it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "psxmorvek: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    // The arms come out as 5, 1, 3: the deprecated route, then the array in file order. With the
    // size fixed at three, the first and the last element show both the placement and the order.
    ASSERT_EQ(r.warm_cd_routes.size(), 3u);
    EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 5);
    EXPECT_EQ(r.warm_cd_routes[2].arm_lba, 3);
}

// Wrong TOML types end the read with the library's own error, on one line
// and naming the key.
TEST(RuntimeBlock, WrongTypesAreTheLibrarysErrors) {
    // Pairs a document with the key its error must name. The gate row has no value of a wrong type
    // but lacks addr, so a missing required key must be named as well. In the last row video
    // itself is an integer, and the name looked for is that of the table.
    const std::pair<const char*, const char*> cases[] = {
        {"[runtime]\nfast_boot = 'yes'\n", "fast_boot"},
        {"[runtime]\ndebug_port = '80'\n", "debug_port"},
        {"[performance]\nmin_cpu_score = 'fast'\n", "min_cpu_score"},
        {"[video]\nbloom = 'soft'\n", "bloom"},
        {"[controller]\ndefault_analog = 1\n", "default_analog"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = ['a']\n", "lbas"},
        {"[timing]\nguest_cycle_scale_gate = { value = 1 }\n", "addr"},
        {"video = 3\n", "video"},
    };
    for (const auto& [toml, key] : cases) {
        // toml is a structured binding, and capturing one in a lambda needs C++20.
        const std::string text = thrown_text([&] { read(toml); });
        SCOPED_TRACE(toml);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // Searches for the key instead of comparing the text, because the rest of the wording
        // belongs to the TOML library and may change with it.
        EXPECT_NE(text.find(key), std::string::npos) << text;
    }
}

// The projection scale does not refuse the title: a value that is no number,
// or not > 0 and <= 8, keeps 1.0 and says why (start-up prints the reason).
// Syntax the TOML library refuses ends the read as for any other key.
TEST(RuntimeBlock, FovScaleKeepsOneForABadValue) {
    // Different spellings of a number that must all be read: a comment after it, a dotted key, an
    // inline table, a quoted key, an exponent, a plus sign, and digit separators behind a byte
    // order mark with CRLF line ends. 1_0.0e-1 is 10.0 times 0.1, so 1.0. The limit 8 is itself
    // allowed. The last two rows leave the key out and must give 1.0 without a reason.
    const std::pair<const char*, double> taken[] = {
        {"[video]\nfov_scale = 8\n", 8.0},
        {"[video]\nfov_scale = 2\n", 2.0},
        {"[video]\nfov_scale = 1.25 # wider\n", 1.25},
        {"video.fov_scale = 0.5\n", 0.5},
        {"video = { fov_scale = 3e0 }\n", 3.0},
        {"\xEF\xBB\xBF[video]\r\nfov_scale = 1_0.0e-1\r\n", 1.0},
        {"[video]\n\"fov_scale\" = 4.5\n", 4.5},
        {"[video]\nfov_scale = +1.5\n", 1.5},
        {"[video]\nsupersample = 2\n", 1.0},
        {"", 1.0},
    };
    for (const auto& [toml, value] : taken) {
        SCOPED_TRACE(toml);
        const RuntimeConfig r = read(toml);
        EXPECT_DOUBLE_EQ(r.fov_scale, value);
        // A refused value also leaves 1.0 behind, so the empty reason is what tells an accepted or
        // absent scale from a refused one.
        EXPECT_EQ(r.fov_scale_refused, "");
    }
    // There are two reasons: a number outside the range, or no number at all. inf and nan are
    // floats in TOML, so they get the first. nan compares false with everything, so it is refused
    // only if the check asks whether the value lies inside the range; asking whether it is <= 0 or
    // > 8 would let it through.
    const std::pair<const char*, const char*> kept[] = {
        {"[video]\nfov_scale = 8.0001\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1.5\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", "must be a number"},
        {"[video]\nfov_scale = true\n", "must be a number"},
        {"[video]\nfov_scale = [1]\n", "must be a number"},
        {"[video.fov_scale]\nx = 1\n", "must be a number"},
    };
    for (const auto& [toml, reason] : kept) {
        SCOPED_TRACE(toml);
        const RuntimeConfig r = read(toml);
        EXPECT_DOUBLE_EQ(r.fov_scale, 1.0);
        EXPECT_EQ(r.fov_scale_refused, reason);
    }
    // The tolerance covers the value alone. These documents must still throw: video as an array of
    // tables, a key set twice, an unclosed header, a doubled equals sign, a leading zero, two
    // values on one line, and an unterminated string ahead of the table. The test asks only for
    // some error and leaves the wording open.
    for (const char* toml : {"[[video]]\nfov_scale = 2\n", "[video]\nfov_scale = 2\nfov_scale = 3\n",
                             "[video\nfov_scale = 2\n", "[video]\nfov_scale = = 2\n", "[video]\nfov_scale = 012\n",
                             "[video]\nfov_scale = 2 3\n", "name = \"unterminated\n[video]\nfov_scale = 2\n"}) {
        SCOPED_TRACE(toml);
        EXPECT_FALSE(thrown_text([&] { read(toml); }).empty());
    }
}

// Pins what a title gets when game.toml says nothing. A changed default alters titles that never
// mention the key, so it has to be changed here as well. Renderer 1 lies between software, which
// is 0, and vulkan, which is 2; 720 is a plain line count.
TEST(RuntimeBlock, EmptyDocumentIsTheDefaults) {
    const RuntimeConfig r = read("");
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.renderer, 1);
    EXPECT_EQ(r.dynamic_resolution_min, 720);
    EXPECT_FALSE(r.lumbo_timing_set);
    EXPECT_TRUE(r.openbios);
    EXPECT_TRUE(r.bios_hle);
    EXPECT_TRUE(r.hle_scheduler);
}

TEST(VideoNames, ResolutionTexts) {
    // A positive code is a number of lines, except that native is 1. A multiplier N is stored as
    // -(100 + N), so 4x is -104 and 32x is -132, which keeps it clear of display at -1 and auto at
    // -2. Letter case does not matter. 4K is 2160 lines, 5k is 2880, and 0720 is read as decimal
    // 720, not as octal.
    const std::pair<const char*, int32_t> ok[] = {
        {"4X", -104}, {"4x", -104}, {"Auto", -2},   {"Display", -1}, {"1x", -101},  {"32x", -132},   {"native", 1},
        {"4K", 2160}, {"8k", 4320}, {"8640", 8640}, {"2", 2},        {"0720", 720}, {"1440P", 1440}, {"5k", 2880},
    };
    for (const auto& [text, code] : ok) {
        int32_t out = 0;
        EXPECT_TRUE(psx_ir_parse(text, &out)) << text;
        EXPECT_EQ(out, code) << text;
    }
    // 8641 is past the highest line count, 1 and 0 are below the lowest, which is 2, and 33x is
    // past the last multiplier. A sign or a blank is refused on either side. The twenty-digit
    // number does not fit in 64 bits, so it must be caught as too large and not wrapped into the
    // range.
    for (const char* text : {"8641", "1", "0", "+720", " 720", "720 ", "33x", "", "x", "99999999999999999999"}) {
        // 77 is a marker: finding it unchanged shows that a failed parse leaves the caller's value
        // alone.
        int32_t out = 77;
        EXPECT_FALSE(psx_ir_parse(text, &out)) << text;
        EXPECT_EQ(out, 77) << text;
    }
    // A null text is a permitted argument and is refused like any other text that names no
    // resolution.
    int32_t out = 77;
    EXPECT_FALSE(psx_ir_parse(nullptr, &out));
    // Positions in the preset table matter. Entry 0 is 1x and entry 31 is 32x, so at both ends
    // entry i holds multiplier i + 1, and auto sits at 40. A preset inserted ahead of one of these
    // shifts it and fails here.
    EXPECT_STREQ(k_psx_ir_presets[0].label, "1x (Native)");
    EXPECT_STREQ(k_psx_ir_presets[31].key, "32x");
    EXPECT_STREQ(k_psx_ir_presets[40].key, "auto");
}

TEST(VideoNames, AspectTexts) {
    // Both limits belong to the range, so 4:3 and 32:9 pass. 32:18 has the shape of 16:9 but comes
    // back as 32 and 18, since nothing is reduced. Leading zeros do not change a number: 016:09
    // gives 16 and 9.
    const std::tuple<const char*, int32_t, int32_t> ok[] = {
        {"16:9", 16, 9},   {"4:3", 4, 3},    {"32:9", 32, 9},  {"32:18", 32, 18},
        {"21:9", 21, 9},   {" 16:9", 16, 9}, {"16: 9", 16, 9}, {"+16:9", 16, 9},  // leading blanks and a sign convert
        {"016:09", 16, 9},
    };
    for (const auto& [text, w, h] : ok) {
        int32_t ow = 0, oh = 0;
        EXPECT_TRUE(PSXMorvekV4::parse_aspect_ratio(text, &ow, &oh)) << text;
        EXPECT_EQ(ow, w) << text;
        EXPECT_EQ(oh, h) << text;
    }
    // 5:4 is 1.25, below 4:3 at about 1.33, and 33:9 is about 3.67, above 32:9 at about 3.56.
    // 100:75 has exactly the shape of 4:3 and is refused all the same, so the ratio is not the
    // only limit. Each side must be used up to its end: a blank after a number, a second colon or
    // a stray letter refuses the text, although a blank before a number does not.
    for (const char* text : {"5:4", "33:9", "100:75", "0:1", "-4:3", ":9", "16:", "16", "", "16:9:1", "16 :9", "16:9 ",
                             "99999999999:9", "3:4", "16:9\n", "x16:9", "16:9x", "16 : 9"}) {
        int32_t ow = 7, oh = 7;
        EXPECT_FALSE(PSXMorvekV4::parse_aspect_ratio(text, &ow, &oh)) << text;
        // The width the caller passed in, here 7, must survive a refused text.
        EXPECT_EQ(ow, 7) << text;
    }
    // A NUL inside the text ends no side early.
    int32_t ow = 7, oh = 7;
    // The length 6 is given because a string made from the plain literal would stop at the NUL and
    // hold just 16. With it the text is 1, 6, NUL, x, a colon and 9, so the width side goes on
    // after the NUL and has to be refused for what follows.
    EXPECT_FALSE(PSXMorvekV4::parse_aspect_ratio(std::string("16\0x:9", 6), &ow, &oh));
}

}  // namespace
