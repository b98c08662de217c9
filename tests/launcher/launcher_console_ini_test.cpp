// The SNES launcher's console INI: what it reads into the settings and the
// keys it writes back; idle for this build's PLAYSTATION.
#include <gtest/gtest.h>

#include <string>

#include "../../launcher/shell/launcher_shell.h"
#include "test_files.h"

namespace {

TEST(LauncherConsoleIni, ReadsTheKeysItKnows) {
    const std::filesystem::path d = kvtest::fresh_dir("launcher_console_ini");
    const std::string path = (d / "config.ini").string();
    // WindowScale also stands before the first section with 5, yet 3 from [Graphics] must win. The
    // odd letter case of [sound] and volume is deliberate.
    kvtest::put_text(path,
                     "WindowScale = 5\n[Graphics]\nWindowScale = 3 ; note\nVSync = 2\nShader = a;b.glslp\n"
                     "OutputMethod = OpenGL\nDisplayAspect = SquarePixels\n[sound]\nvolume = 101\nAudioFreq = 48000\n"
                     "[Controller]\nGuidP1 = 0300abcd\n");
    MorvekLauncherCGameInfo info{};
    info.system_name = "Super Nintendo";
    info.config_path = path.c_str();
    info.offer_shader = info.offer_vsync = info.offer_display_aspect = 1;
    MorvekLauncherCSettings s{};
    // Preset values show what a rejected entry does: VSync = 2 and volume = 101 leave 1 and 70 in
    // place.
    s.vsync = 1, s.volume = 70;
    launcher_settings_load(&s, &info);
    EXPECT_EQ(s.window_scale, 3) << "a number before a comment";
    EXPECT_EQ(s.vsync, 1) << "2 is no VSync value";
    EXPECT_STREQ(s.shader_path, "a;b.glslp") << "a text keeps its semicolon";
    EXPECT_EQ(s.video_backend, 2);
    EXPECT_EQ(s.aspect_index, 1);
    EXPECT_EQ(s.volume, 70) << "101 is out of range";
    EXPECT_EQ(s.audio_rate, 48000) << "sections and keys ignore case";
    EXPECT_STREQ(s.gamepad_guid[0], "0300abcd");

    // Only changed keys are written; the rest of the file stays.
    MorvekLauncherCSettings now = s;
    now.volume = 40;
    now.vsync = 3;
    now.player_source[0] = 2;
    // The count is of changed settings, not of lines: a new source for player 1 also writes
    // EnableGamepad1, which is not counted.
    EXPECT_EQ(launcher_settings_save(&now, &s, &info), 3) << "Volume, VSync and SourceP1";
    const std::string after = kvtest::text_of(path);
    // The first letter is left out so that the check passes whether the key keeps the file's lower
    // case or not.
    EXPECT_NE(after.find("olume = 40"), std::string::npos) << after;
    EXPECT_NE(after.find("VSync = adaptive"), std::string::npos) << after;
    EXPECT_NE(after.find("SourceP1 = 2"), std::string::npos) << after;
    EXPECT_NE(after.find("EnableGamepad1 = true"), std::string::npos) << after;
    EXPECT_NE(after.find("Shader = a;b.glslp"), std::string::npos) << after;

    // This build's system reads and writes nothing.
    info.system_name = "PLAYSTATION";
    MorvekLauncherCSettings untouched{};
    launcher_settings_load(&untouched, &info);
    EXPECT_EQ(untouched.window_scale, 0);
    EXPECT_EQ(launcher_settings_save(&now, &untouched, &info), 0);
}

}  // namespace
