// settings.toml survives a writer killed at any point, and concurrent
// writers in one process lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "../config/config_test_util.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// The two salts give files that differ in the name, the volume and the language. A file mixing old
// and new parts would therefore match neither expected text.
UserSettings big_record(int salt) {
    UserSettings s;
    s.has_player_name = true;
    s.player_name = std::string(3000, char('a' + salt));  // a file of several pages
    s.has_volume = true;
    s.volume = salt;
    s.has_language = true;
    s.language = salt ? "de" : "fr";
    return s;
}

TEST(SettingsFileSafety, WriterKilledAtRandomPointsLeavesOldOrNew) {
    TempTree t;
    const fs::path file = t.path("settings.toml");
    const std::string text_a = user_settings_text(file, big_record(0));
    const std::string text_b = user_settings_text(file, big_record(1));
    // The first save makes sure a complete file exists even if the child is killed before it
    // writes anything.
    ASSERT_TRUE(save_user_settings(file, big_record(0)));

    // The fixed seed repeats the same delays from run to run, though where a kill lands in the
    // save still varies.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    for (int round = 0; round < 60; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so no test code after it runs twice; SIGKILL is
            // its only way out.
            for (int i = 0;; ++i) save_user_settings(file, big_record(i & 1));
        }
        usleep(useconds_t(delay_us(rng)));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting ensures the writer is gone before the file is read, and leaves no zombie behind.
        waitpid(child, &status, 0);
        const std::string now = read_text(file);
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
        ASSERT_FALSE(load_user_settings(file).file_unreadable);
    }
}

TEST(SettingsFileSafety, ConcurrentUpdatesLoseNothing) {
    TempTree t;
    const fs::path file = t.path("settings.toml");
    std::vector<std::thread> writers;
    // Eight threads adding 1 twelve times must reach 96. A lower total would mean that two updates
    // read the same volume, so reading, changing and saving have to be one locked step.
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 12; ++i)
                user_settings_update(file, [](UserSettings& s) {
                    s.volume = s.has_volume ? s.volume + 1 : 1;
                    s.has_volume = true;
                });
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(load_user_settings(file).volume, 96);
}

}  // namespace
