// The player's enhancement requests: parsers, groups, and the session copy.
#include <gtest/gtest.h>

#include <string>

#include "psx_host_enh.h"

namespace {

// Checks how player values given as text become the numeric request record of a session. The
// helper clears the player values, sets the given ones by id, resets to start a session and then
// reads the requests. That order matters, because a value set after the reset stays out of the
// record until the next reset. The parser table bypasses this path and calls the text parsers
// directly.
PsxHostEnhRequests session_after(std::initializer_list<std::pair<const char*, const char*>> values) {
    psx_host_enh_player_clear();
    for (auto [id, v] : values) psx_host_enh_player_set(id, v);
    psx_host_enh_reset();
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    return r;
}

TEST(HostEnhRequests, DefaultsAskForFourTimesAndNoGroup) {
    const PsxHostEnhRequests r = session_after({});
    EXPECT_EQ(r.ir_set, 1);
    // This is also what psx_host_enh_parse_internal_resolution returns for null or unknown text,
    // so a missing setting and an unreadable one make the same request.
    EXPECT_EQ(r.internal_resolution, -104);
    EXPECT_EQ(r.rewind_depth, 50);
    EXPECT_EQ(r.rewind_interval, 15);
    // One sum covers five fields; a field that is set makes it differ from 0.
    EXPECT_EQ(r.crt_set + r.image_set + r.post_set + r.spu_hq + r.rewind, 0);
    EXPECT_EQ(r.scanline_strength, 50);
}

TEST(HostEnhRequests, Parsers) {
    struct Case {
        int (*parse)(const char*);
        const char* text;
        int want;
    };
    // Fallbacks differ by parser: -1 for the screen kind, 50 for strength and rewind depth, 15 for
    // the rewind interval, 0 for supersample. For the minimum resolution the fallback is 0, so the
    // -1 of "DISPLAY" is a real result. Numbers must use up the whole text, so "7x" and "720 "
    // fail. Supersample is held in thousandths: "2.25" gives 2250, and "4.5" is refused.
    const Case cases[] = {
        {psx_host_enh_parse_screen_kind, "trinitron", 3},
        {psx_host_enh_parse_screen_kind, "CRT", -1},
        {psx_host_enh_parse_screen_kind, nullptr, -1},
        {psx_host_enh_parse_tristate, "on", 1},
        {psx_host_enh_parse_tristate, "", -1},
        {psx_host_enh_parse_strength, "100", 100},
        {psx_host_enh_parse_strength, "101", 50},
        {psx_host_enh_parse_strength, "7x", 50},
        {psx_host_enh_parse_smoothing, "sharp", 0},
        {psx_host_enh_parse_dithering, "fine", 2},
        {psx_host_enh_parse_dithering, "on", -1},
        {psx_host_enh_parse_texture_filter, "xbr", 3},
        {psx_host_enh_parse_fmv_filter, "bicubic", 3},
        {psx_host_enh_parse_rewind_depth, "200", 200},
        {psx_host_enh_parse_rewind_depth, "75", 50},
        {psx_host_enh_parse_rewind_interval, "12", 12},
        {psx_host_enh_parse_rewind_interval, "15", 15},
        {psx_host_enh_parse_rewind_interval, "16", 15},
        {psx_host_enh_parse_rewind_interval, "2", 15},
        {psx_host_enh_parse_internal_resolution, "default", 0},
        {psx_host_enh_parse_internal_resolution, "8k", 4320},
        {psx_host_enh_parse_internal_resolution, "8K", -104},
        {psx_host_enh_parse_internal_resolution, nullptr, -104},
        {psx_host_enh_parse_resolution_min, "auto", 0},
        {psx_host_enh_parse_resolution_min, "DISPLAY", -1},
        {psx_host_enh_parse_resolution_min, "900", 900},
        {psx_host_enh_parse_resolution_min, "8641", 0},
        {psx_host_enh_parse_resolution_min, "720 ", 0},
        {psx_host_enh_parse_supersample, "default", 0},
        {psx_host_enh_parse_supersample, "2.25", 2250},
        {psx_host_enh_parse_supersample, "4.5", 0},
        {psx_host_enh_parse_supersample, "1", 1000},
        {psx_host_enh_parse_post_aa, "fxaa_hq", 2},
        {psx_host_enh_parse_post_aa, "FXAA", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(HostEnhRequests, GroupsEnterTheirNoRequestState) {
    // A rejected value still marks its group. 1.5 sets crt_set, but the strength stays at 50 and
    // the other two fields stay at -1, which means no request.
    PsxHostEnhRequests r = session_after({{"video.scanline_strength", "1.5"}});
    EXPECT_EQ(r.crt_set, 1);
    EXPECT_EQ(r.screen_kind, -1);
    EXPECT_EQ(r.scanlines, -1);
    EXPECT_EQ(r.scanline_strength, 50);
    EXPECT_EQ(r.image_set, 0);

    r = session_after({{"video.scanline_strength", "0.5"}, {"video.dithering", "on"}});
    EXPECT_EQ(r.scanline_strength, 50);
    EXPECT_EQ(r.image_set, 1);
    // The player setting takes "on" and gives 1, although psx_host_enh_parse_dithering answers -1
    // for the same text.
    EXPECT_EQ(r.dithering, 1);
    EXPECT_EQ(r.smoothing, -1);
    EXPECT_EQ(session_after({{"video.dithering", "off"}}).dithering, 0);

    // Zero is a request to switch bloom off: the group is marked and bloom_on is 0, while the
    // strength reads 25 and not 0.
    r = session_after({{"video.bloom", "0"}});
    EXPECT_EQ(r.post_set, 1);
    EXPECT_EQ(r.bloom_on, 0);
    EXPECT_EQ(r.bloom_strength, 25);
    EXPECT_EQ(r.post_aa, -1);
    // Bloom is clamped in hundredths and not rejected. 3 would be 300 and becomes 200; 0.001 would
    // be 0.1 and becomes 1, so this small positive value does not round down to off.
    EXPECT_EQ(session_after({{"video.bloom", "3"}}).bloom_strength, 200);
    EXPECT_EQ(session_after({{"video.bloom", "0.001"}}).bloom_strength, 1);

    r = session_after({{"video.dynamic_resolution_min", "auto"},
                       {"video.supersample", "2.25"},
                       {"video.dynamic_resolution", "false"},
                       {"audio.spu_hq", "false"}});
    EXPECT_EQ(r.dynres_min, 0);
    EXPECT_EQ(r.supersample_milli, 2250);
    // An explicit false has a number of its own here, 1 in dynres and 2 in spu_hq. A test for
    // non-zero therefore does not mean on.
    EXPECT_EQ(r.dynres, 1);
    EXPECT_EQ(r.spu_hq, 2);
    EXPECT_EQ(session_after({{"video.dynamic_resolution_min", "DISPLAY"}}).dynres_min, -1);
}

TEST(HostEnhRequests, PostShaderIsCutAndUnknownIdsChangeNothing) {
    const std::string long_path(5000, 'p');
    PsxHostEnhRequests r = session_after({{"video.post_shader", long_path.c_str()}});
    EXPECT_EQ(r.post_shader_on, 1);
    // The copy keeps the first 4095 characters and must still end in a zero, or building this
    // string would read past it.
    EXPECT_EQ(std::string(r.post_shader), long_path.substr(0, 4095));
    EXPECT_EQ(session_after({{"video.post_shader", ""}}).post_shader_on, 0);

    psx_host_enh_player_clear();
    // The result tells whether the pair was taken: 0 for an unknown id, a null id or a null value,
    // and 1 once both are good.
    EXPECT_EQ(psx_host_enh_player_set("video.unknown", "x"), 0);
    EXPECT_EQ(psx_host_enh_player_set(nullptr, "x"), 0);
    EXPECT_EQ(psx_host_enh_player_set("video.rewind", nullptr), 0);
    EXPECT_EQ(psx_host_enh_player_set("video.rewind", "true"), 1);
    psx_host_enh_requests(nullptr);  // ignored
}

TEST(HostEnhRequests, LaterPlayerChangesMissTheRunningSession) {
    PsxHostEnhRequests r = session_after({{"video.rewind", "true"}});
    EXPECT_EQ(r.rewind, 1);
    psx_host_enh_player_set("video.rewind", "false");
    // Reading again is not enough to see the change. The record still says 1 until the reset below
    // starts a new session with the stored "false".
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.rewind, 1);
    psx_host_enh_reset();
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.rewind, 0);
}

}  // namespace
