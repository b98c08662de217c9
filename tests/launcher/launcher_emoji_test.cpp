// Emoji sprites: one code point each, and the way back to the emoji's own
// text, byte-exact around truncated UTF-8 and a full buffer.
#include <gtest/gtest.h>

#include <string>

#include "launcher_emoji.h"

namespace {

std::string cp(uint32_t c) {  // a three-byte UTF-8 unit
    return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

TEST(LauncherEmoji, SpritesComeBackAsTheirEmoji) {
    const std::string smile = "\xF0\x9F\x98\x80", heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
    const int32_t before = launcher_emoji_sprite_count();
    const uint32_t a = launcher_emoji_sprite_for(smile.data(), smile.size());
    const uint32_t b = launcher_emoji_sprite_for(heart.data(), heart.size());
    EXPECT_EQ(a, kLauncherEmojiBase + uint32_t(before));
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(launcher_emoji_sprite_for(smile.data(), smile.size()), a) << "a known emoji keeps its sprite";
    EXPECT_EQ(launcher_emoji_sprite_for("", 0), 0u);
    EXPECT_TRUE(launcher_emoji_take_dirty());
    EXPECT_FALSE(launcher_emoji_take_dirty());

    const uint32_t past = kLauncherEmojiBase + uint32_t(launcher_emoji_sprite_count());
    struct Case {
        std::string text;
        size_t room;
        std::string want;
    };
    const Case cases[] = {
        {"hi " + cp(a) + "!", 64, "hi " + smile + "!"},
        {cp(b) + cp(a), 64, heart + smile},
        {cp(past), 64, cp(past)},  // not a sprite: unchanged
        {"ok\xE2\x9D", 64, "ok\xE2\x9D"},  // truncated UTF-8 copied byte by byte
        {"ab" + cp(a), 6, "ab"},  // the emoji would not fit
        {"", 8, ""},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        launcher_emoji_restore(c.text.c_str(), out, c.room);
        EXPECT_EQ(std::string(out), c.want) << c.text;
    }
}

}  // namespace
