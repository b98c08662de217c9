// The launcher's emoji sprites and their way back to text.
#include "launcher_emoji.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sprite {
    std::string text;
    uint32_t code;
};
std::vector<Sprite> s_sprites;
bool s_dirty = false;

// The length of the UTF-8 unit at p (n bytes left): 1 for a stray byte.
size_t unit_length(const unsigned char* p, size_t n) {
    const unsigned char b = p[0];
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return len <= n ? len : 1;
}

}  // namespace

uint32_t launcher_emoji_sprite_for(const char* utf8, size_t len) {
    if (!utf8 || len == 0) return 0;
    const std::string t(utf8, len);
    for (const Sprite& s : s_sprites)
        if (s.text == t) return s.code;
    if (int32_t(s_sprites.size()) >= kLauncherEmojiMax) return 0;
    const uint32_t code = kLauncherEmojiBase + uint32_t(s_sprites.size());
    s_sprites.push_back({t, code});
    s_dirty = true;
    return code;
}

int32_t launcher_emoji_sprite_count() { return int32_t(s_sprites.size()); }

bool launcher_emoji_take_dirty() {
    const bool d = s_dirty;
    s_dirty = false;
    return d;
}

void launcher_emoji_restore(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    size_t w = 0;
    const size_t n = text ? std::strlen(text) : 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const size_t len = unit_length(p + i, n - i);
        const char* piece = text + i;
        size_t piece_len = len;
        if (len == 3) {
            const uint32_t cp = (uint32_t(p[i] & 0x0F) << 12) | (uint32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (cp >= kLauncherEmojiBase && cp - kLauncherEmojiBase < s_sprites.size()) {
                const std::string& t = s_sprites[cp - kLauncherEmojiBase].text;
                piece = t.data(), piece_len = t.size();
            }
        }
        if (w + piece_len > out_size - 1) break;
        std::memcpy(out + w, piece, piece_len);
        w += piece_len;
        i += len;
    }
    out[w] = '\0';
}

const char* launcher_emoji_backend_name() { return "none"; }
bool launcher_emoji_flags_available() { return false; }

void launcher_emoji_log() {
    static bool logged = false;
    if (logged) return;
    logged = true;
    std::fprintf(stderr, "[mui] color emoji backend: %s; flags: %s\n", launcher_emoji_backend_name(),
                 launcher_emoji_flags_available() ? "bundled sheet" : "provider");
}
