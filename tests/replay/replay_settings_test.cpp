// The replay settings text: what a playback switches, and what it reports
// as unswitchable instead of applying (unknown keys, values out of range,
// other mods).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx_cdrom.h"
#include "psx_sio.h"
#include "replay/replay_host.h"

namespace {

struct SettingsCase {
    const char* name;
    const char* text;
    const char* unswitchable;
    int instant_rate;  // the drive's rate afterwards
    int p2_analog;  // port 2's analog mode afterwards
};

TEST(ReplaySettingsText, InRangeValuesSwitchOthersAreReported) {
    const std::vector<SettingsCase> cases = {
        {"in range", "cd_instant_rate=8\np2_analog=0\nmods=none\n", "", 8, 0},
        {"rate above its range", "cd_instant_rate=5000\n", "cd_instant_rate", 2, 0},
        {"rate not a number", "cd_instant_rate=8x\n", "cd_instant_rate", 2, 0},
        {"analog mode 7", "p1_analog=7\np2_analog=7\n", "p1_analog, p2_analog", 2, 0},
        {"port 2 to analog", "p2_analog=1\n", "", 2, 1},
        {"unknown key and other mods", "warp=1\nmods=texture-pack-1\nno equals sign\n", "warp, enabled mods", 2, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_set_instant_rate(2);
        sio_set_pad_connected(1, 1);
        sio_set_pad_type(1, 0, 128, 128, 128, 128);
        char unswitchable[256] = "unchanged";
        replay_settings_apply_text(c.text, unswitchable, sizeof unswitchable);
        EXPECT_STREQ(unswitchable, c.unswitchable);
        EXPECT_EQ(cdrom_get_instant_rate(), c.instant_rate);
        EXPECT_EQ(sio_get_pad_analog(1), c.p2_analog);
    }
}

}  // namespace
