// Text from other players on screen: emoji sequences become private-use
// characters whose sprites are rendered once (the prebuilt ImGui has 16-bit
// characters, so U+E000 + the sprite's index), country codes become flags or
// "[JP]", and the one chat panel of the launcher. Peers' text reaches ImGui
// only as "%s" or TextUnformatted.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "mnet_moderation.h"
#include "launcher_theme.h"
#include "morvek_emoji.h"
#include "shell/launcher_backend.h"
#include "shell/launcher_platform.h"

namespace {

// One emoji sequence and its picture. The RGBA pixels stay here after the atlas is filled, because
// each rebuild of the atlas copies them again.
struct EmojiSprite {
    std::string text;
    uint32_t codepoint;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool rendered = false;
    int atlas_rect = -1;  // its glyph's rectangle in the font atlas
};

// A sprite's character is this plus its index in g_sprites: index 5 is U+E005. With 1024 sprites
// the last is U+E3FF, so every one encodes in three bytes starting with EE.
constexpr uint32_t kFirstSprite = 0xE000;
constexpr size_t kMaxSprites = 1024, kMaxSpriteBytes = 0x7FFFFF;

// Entries must not be removed or reordered: the index is baked into characters already sitting in
// edit buffers and converted chat lines.
std::vector<EmojiSprite> g_sprites;
// Maps a sequence to its index rather than to a pointer, since g_sprites moves its elements when
// it grows.
std::unordered_map<std::string, size_t> g_lookup;
size_t g_sprite_bytes = 0;
// Sprite height in pixels; 0 until emoji_set_pixel_size is called, and until then emoji_display
// leaves sequences as they are.
int g_emoji_px = 0;
// A sprite was rendered since the font atlas was last built.
bool g_atlas_dirty = false;

ImVec4 chat_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Appends `cp` as UTF-8 when it fits in `room`; its length or 0.
size_t put_utf8(uint32_t cp, char* out, size_t room) {
    // Three bytes are enough for code points up to U+FFFF, which covers the sprite range; larger
    // ones must not be passed.
    char b[4];
    size_t n;
    if (cp < 0x80) b[0] = char(cp), n = 1;
    else if (cp < 0x800) b[0] = char(0xC0 | (cp >> 6)), b[1] = char(0x80 | (cp & 0x3F)), n = 2;
    else b[0] = char(0xE0 | (cp >> 12)), b[1] = char(0x80 | ((cp >> 6) & 0x3F)), b[2] = char(0x80 | (cp & 0x3F)), n = 3;
    if (n > room) return 0;
    std::memcpy(out, b, n);
    return n;
}

}  // namespace

bool np_emoji_init_once() {
    // The outcome is remembered either way, so a missing sheet is looked for and reported once
    // only.
    static bool done = false, flags = false;
    if (done) return flags;
    done = true;
    const std::string sheet = launcher_asset_path("assets/img/flags.png");
    flags = morvek_emoji_flags_load(sheet.c_str()) != 0;
    if (!flags) std::fprintf(stderr, "[launcher] %s is not installed; country codes show as text\n", sheet.c_str());
    return flags;
}

// The sprite of `seq`, made (unrendered when the size is 0 or the renderer
// fails) when new; -1 past the limits.
static long sprite_for(const std::string& seq) {
    auto it = g_lookup.find(seq);
    if (it != g_lookup.end()) return long(it->second);
    // The byte limit is checked before rendering, so the sprite that crosses it is still kept and
    // the next new one is refused. Known sequences are found above even when the store is full.
    if (g_sprites.size() >= kMaxSprites || g_sprite_bytes > kMaxSpriteBytes) return -1;
    EmojiSprite s;
    s.text = seq;
    s.codepoint = kFirstSprite + uint32_t(g_sprites.size());
    MorvekEmojiBitmap bm{};
    // A failed render still makes an entry, so the same sequence is not rendered again on each
    // frame; emoji_display sees rendered == false and shows the raw text.
    if (g_emoji_px > 0 && morvek_emoji_render(seq.data(), seq.size(), g_emoji_px, &bm)) {
        s.width = bm.width, s.height = bm.height;
        s.pixels.assign(bm.pixels, bm.pixels + size_t(bm.width) * bm.height * 4);
        s.rendered = true;
        g_sprite_bytes += s.pixels.size();
        // The character has no glyph until the atlas is rebuilt with this sprite.
        g_atlas_dirty = true;
        morvek_emoji_free(&bm);
    }
    const size_t index = g_sprites.size();
    g_lookup.emplace(seq, index);
    g_sprites.push_back(std::move(s));
    return long(index);
}

// Typed text from the first emoji sequence on: inserted whole by the
// focused chat input's callback (ImGui's 16-bit characters cannot carry it).
static std::string g_pending_input;
// The frame g_pending_input belongs to; it lets the callback drop text that no input field picked
// up in time.
static int g_pending_frame = -1;

// Splits typed text at the first sequence: the part before it is returned for normal input, and
// the rest waits in g_pending_input for emoji_input_callback. Text without a sequence comes back
// unchanged.
std::string emoji_input_encode(const char* text) {
    if (!text) return {};
    const size_t len = std::strlen(text);
    size_t first, n;
    if (!morvek_emoji_scan(text, len, 0, &first, &n)) return text;
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    // Several texts typed within one frame add up; what is left from another frame is discarded.
    if (g_pending_frame != frame) g_pending_input.clear();
    g_pending_frame = frame;
    // ImGui keeps an edited text in 16-bit characters: each sequence travels
    // as its sprite's private-use character, turned back by emoji_restore.
    for (size_t from = first, start; from < len;) {
        if (!morvek_emoji_scan(text, len, from, &start, &n)) {
            g_pending_input.append(text + from);
            break;
        }
        g_pending_input.append(text + from, start - from);
        const long i = sprite_for(std::string(text + start, n));
        char cp[4];
        if (i >= 0) g_pending_input.append(cp, put_utf8(g_sprites[size_t(i)].codepoint, cp, sizeof cp));
        from = start + n;
    }
    return std::string(text, first);
}

// Replaces sprite characters by their sequences and copies all other bytes unchanged. Needed
// before text leaves the process, because the indices mean something only in this run.
std::string emoji_restore(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p;) {
        // EE leads U+E000..U+EFFF. The tests run left to right, so a terminator at p[1] or p[2]
        // stops them before anything behind it is read.
        if (p[0] == 0xEE && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const uint32_t cp = uint32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            const uint32_t i = cp - kFirstSprite;
            // A private-use character with no sprite behind it is not ours and passes through byte
            // by byte.
            if (cp >= kFirstSprite && i < g_sprites.size()) {
                out += g_sprites[i].text;
                p += 3;
                continue;
            }
        }
        out += char(*p++);
    }
    return out;
}

// Runs on each frame while the chat input is active and inserts the waiting text at the cursor.
int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    // Text older than the previous frame is dropped; otherwise it would turn up in whichever chat
    // input gets the focus later.
    if (g_pending_input.empty() || g_pending_frame < ImGui::GetFrameCount() - 1) {
        g_pending_input.clear();
        return 0;
    }
    // Leaves room for the terminator, then backs up to a character boundary so that a full field
    // does not end in part of a character.
    size_t n = std::min(g_pending_input.size(), size_t(std::max(0, data->BufSize - 1 - data->BufTextLen)));
    while (n > 0 && n < g_pending_input.size() && (static_cast<unsigned char>(g_pending_input[n]) & 0xC0) == 0x80) --n;
    if (n) data->InsertChars(data->CursorPos, g_pending_input.data(), g_pending_input.data() + n);
    g_pending_input.clear();
    return 0;
}

// Applies to sprites made from now on; existing ones keep the size they were rendered at.
void emoji_set_pixel_size(int px) { g_emoji_px = px; }
int emoji_sprite_count() { return int(g_sprites.size()); }
bool emoji_atlas_dirty() { return g_atlas_dirty; }

// Reserves a glyph rectangle per rendered sprite. It must run before the atlas is built, and
// emoji_atlas_fill after it, since the rectangles get their positions in the build.
void emoji_atlas_add_glyphs(ImFontAtlas* atlas, ImFont* font, float font_px) {
    for (EmojiSprite& s : g_sprites) {
        s.atlas_rect = -1;
        if (!s.rendered) continue;
        // Centres the sprite in the line: a 16 pixel sprite in a 20 pixel font starts 2 pixels
        // down. A taller sprite starts at 0.
        const float top = std::max(0.0f, std::floor((font_px - float(s.height)) * 0.5f));
        s.atlas_rect = atlas->AddCustomRectFontGlyph(font, ImWchar(s.codepoint), s.width, s.height, float(s.width + 1),
                                                     ImVec2(0, top));
    }
}

void emoji_atlas_fill(ImFontAtlas* atlas) {
    unsigned char* tex = nullptr;
    int tw = 0, th = 0;
    atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
    for (const EmojiSprite& s : g_sprites) {
        const ImFontAtlasCustomRect* r = s.atlas_rect >= 0 ? atlas->GetCustomRectByIndex(s.atlas_rect) : nullptr;
        // Skips sprites that got no rectangle, that the packer could not place, or whose pixels
        // would run past the texture.
        if (!tex || !r || !r->IsPacked() || r->X + s.width > tw || r->Y + s.height > th) continue;
        for (int y = 0; y < s.height; ++y)
            std::memcpy(tex + (size_t(r->Y + y) * tw + r->X) * 4, s.pixels.data() + size_t(y) * s.width * 4,
                        size_t(s.width) * 4);
    }
    g_atlas_dirty = false;
}

// Copies text with each rendered sequence replaced by its sprite character, cut to `size` with the
// terminator. Returns the byte length of the last piece added, be it the text tail, a raw sequence
// or a sprite character.
size_t emoji_display(const char* text, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!text) return 0;
    const size_t len = std::strlen(text);
    size_t o = 0, from = 0, last = 0;
    auto copy = [&](const char* p, size_t n) {
        if (n > size - 1 - o) {
            // Backs up while the first byte left out is a continuation byte. For "ab" plus a
            // two-byte character and room for 3, n goes from 3 to 2.
            n = size - 1 - o;  // never half a character
            while (n > 0 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) --n;
        }
        std::memcpy(out + o, p, n);
        o += n;
        return n;
    };
    while (from < len && o < size - 1) {
        size_t start, n;
        if (!morvek_emoji_scan(text, len, from, &start, &n)) {
            last = copy(text + from, len - from);
            break;
        }
        copy(text + from, start - from);
        from = start + n;
        const std::string seq(text + start, n);
        if (g_emoji_px <= 0) {
            last = copy(seq.data(), n);
            continue;
        }
        const long index = sprite_for(seq);
        if (index < 0) {
            last = copy(seq.data(), n);
            continue;
        }
        // The reference is taken after sprite_for, whose push_back may move the vector.
        const EmojiSprite& s = g_sprites[size_t(index)];
        if (!s.rendered) {
            last = copy(seq.data(), n);
            continue;
        }
        const size_t w = put_utf8(s.codepoint, out + o, size - 1 - o);
        if (!w) break;
        o += w, last = w;
    }
    out[o] = '\0';
    return last;
}

void np_draw_country_flag(const LauncherTheme& th, const char* code) {
    if (!code) return;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    // The second letter is read only when the first is not the terminator, so an empty code is not
    // read past its end.
    const char a = up(code[0]), b = a ? up(code[1]) : 0;
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    // Without a colour-font renderer a flag is an emoji only from the sheet.
    bool emoji = morvek_emoji_backend_available() ? true : morvek_emoji_flags_has(a, b);
    char seq[9], shown[32];
    if (emoji) {
        // Builds the flag sequence: 'J' is 0x1F1EF, encoded as F0 9F 87 AF. Two such letters make
        // the 8 bytes morvek_emoji_flags_code expects.
        const uint32_t ri[2] = {0x1F1E6u + uint32_t(a - 'A'), 0x1F1E6u + uint32_t(b - 'A')};
        for (int i = 0; i < 2; ++i) {
            seq[i * 4] = char(0xF0 | (ri[i] >> 18));
            seq[i * 4 + 1] = char(0x80 | ((ri[i] >> 12) & 0x3F));
            seq[i * 4 + 2] = char(0x80 | ((ri[i] >> 6) & 0x3F));
            seq[i * 4 + 3] = char(0x80 | (ri[i] & 0x3F));
        }
        seq[8] = '\0';
        emoji_display(seq, shown, sizeof shown);
        // No sprite (the fonts not built yet): the letters, not two missing glyphs.
        emoji = std::strcmp(seq, shown) != 0;
    }
    if (emoji) {
        // The sprite's own colours: the glyph is not tinted by the text colour.
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        ImGui::TextUnformatted(shown);
        ImGui::PopStyleColor();
    } else {
        ImGui::TextColored(chat_col(th.text_muted), "[%c%c]", a, b);
    }
    // Hover refers to the item just drawn, so this must stay between the flag or letters and
    // SameLine.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    ImGui::SameLine(0, 6);
}

// Trims spaces only, at both ends; input of nothing but spaces gives an empty string, which
// draw_chat_panel does not send.
std::string np_chat_send_text(const char* input) {
    std::string s = input ? input : "";
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Copies up to `max` messages that may be shown and returns how many. *scroll is set when the
// newest sequence differs from *last_seen.
int chat_panel_collect(const ChatPanelIo& io, ChatPanelLine* lines, int max, int32_t* last_seen, bool* scroll) {
    if (scroll) *scroll = false;
    const int n = io.count ? io.count(io.user) : 0;
    int kept = 0;
    bool any = false;
    int32_t newest = 0;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayChatMessage msg{};
        if (!io.get || !io.get(io.user, i, &msg)) continue;
        // Terminates the fixed arrays here, so later code can treat them as C strings whatever the
        // source filled in.
        msg.sender[sizeof msg.sender - 1] = msg.text[sizeof msg.text - 1] = '\0';
        msg.account_id[sizeof msg.account_id - 1] = msg.message_id[sizeof msg.message_id - 1] = '\0';
        // Taken before the ignore test, so a hidden message also counts as seen.
        newest = msg.sequence, any = true;
        if (!msg.system && !msg.own && morvek_moderation_is_ignored(msg.account_id)) continue;
        if (kept < max) lines[kept++].msg = msg;
    }
    if (any && last_seen && newest != *last_seen) {
        *last_seen = newest;
        if (scroll) *scroll = true;
    }
    return kept;
}

namespace {

// A panel's lines as shown, converted once when each arrives.
struct ShownLine {
    int32_t sequence = -1;
    std::string sender, text;
};
std::unordered_map<std::string, std::vector<ShownLine>> g_shown;
long g_conversions = 0;

// Converts a message again only when the slot's sequence changes; sequence 0 does not identify a
// message and is converted on every call. The reference is good until the next call, which may
// resize the cache.
const ShownLine& shown_line(std::vector<ShownLine>& cache, size_t i, const MorvekLauncherCNetplayChatMessage& msg) {
    if (cache.size() <= i) cache.resize(i + 1);
    ShownLine& line = cache[i];
    if (line.sequence == msg.sequence && msg.sequence != 0) return line;
    char buf[640];
    emoji_display(msg.text, buf, sizeof buf);
    line.text = buf;
    emoji_display(msg.sender[0] ? msg.sender : "?", buf, 128);
    line.sender = buf;
    line.sequence = msg.sequence;
    ++g_conversions;
    return line;
}

}  // namespace

long chat_panel_conversions() { return g_conversions; }

void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* heading, const char* empty_note, const char* hint, const char* failure, char* input,
                     int32_t* last_seen, bool* focus) {
    ImGui::PushID(id);
    if (heading && *heading) {
        ImGui::TextColored(chat_col(th.accent2), "%s", heading);
        ImGui::Spacing();
    }
    // Shared by all panels and refilled on each call; it grows to the largest log, so no message
    // is cut off by the array's size.
    static std::vector<ChatPanelLine> lines(256);
    bool scroll = false;
    const int n = io.count ? io.count(io.user) : 0;
    if (int(lines.size()) < n) lines.resize(size_t(n));
    const int kept = chat_panel_collect(io, lines.data(), int(lines.size()), last_seen, &scroll);
    // Leaves a strip of the input's height plus 10 pixels below the log: 300 available with a 20
    // pixel frame gives 270.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
    ImGui::BeginChild("##chat_log", ImVec2(0, h), true);
    ImGui::PushTextWrapPos(0.0f);
    if (n <= 0) ImGui::TextColored(chat_col(th.text_muted), "%s", empty_note);
    // Each panel id has its own cache; sharing one would make panels overwrite each other's slots
    // and convert anew on every frame.
    std::vector<ShownLine>& cache = g_shown[id];
    for (int i = 0; i < kept; ++i) {
        const MorvekLauncherCNetplayChatMessage& msg = lines[size_t(i)].msg;
        const ShownLine& line = shown_line(cache, size_t(i), msg);
        ImGui::PushID(i);
        if (msg.system) {
            ImGui::TextColored(chat_col(th.text_muted), "%s", line.text.c_str());
        } else {
            ImGui::TextColored(chat_col(msg.own ? th.good : th.accent), "%s", line.sender.c_str());
            if (!msg.own) np_player_menu(m, th, msg.account_id, msg.sender, msg.message_id);
            ImGui::SameLine(0, 6);
            ImGui::TextUnformatted(line.text.c_str());
        }
        ImGui::PopID();
    }
    // Must come after the last line and inside the child window, so that the log scrolls to its
    // end.
    if (scroll) ImGui::SetScrollHereY(1.0f);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // Takes off the 72 pixel button and the 8 pixel gap before it.
    const float w = ImGui::GetContentRegionAvail().x - 72 - 8;
    if (focus && *focus) {
        // Focuses the next widget, so it has to come directly before the input field.
        ImGui::SetKeyboardFocusHere(0);
        *focus = false;
    }
    ImGui::SetNextItemWidth(w);
    bool send = ImGui::InputTextWithHint("##chat_edit", hint, input, 256,
                                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways,
                                         emoji_input_callback);
    // Enter takes the focus from the field; this asks for it back on the next frame.
    if (send && focus) *focus = true;
    ImGui::SameLine(0, 8);
    // The button is evaluated first. With the operands swapped, Enter would skip the call and the
    // button would vanish for that frame.
    send = ImGui::Button("Send", ImVec2(72, 0)) || send;
    if (send) {
        // Sprite characters become real sequences again, so the text sent can be longer than the
        // 256 byte field: a flag grows from 3 bytes to 8.
        const std::string text = emoji_restore(np_chat_send_text(input).c_str());
        if (!text.empty() && io.send) {
            // The field is cleared only when the send returns 0; on failure the text stays for
            // another try.
            if (io.send(io.user, text.c_str()) == 0) input[0] = '\0';
            else np_set_status(m, failure);
        }
    }
    ImGui::PopID();
}
