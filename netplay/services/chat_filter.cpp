// The chat filter (masks listed words in received chat lines, folding case,
// accents, look-alike letters and digits, passing over fillers and stretched
// letters) and the chat report the player sends to the lobby. Fixed module
// arrays, nothing allocated; the list is decoded once, on first use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_services.h"
#include "psx_host_options.h"

namespace {

// The included file has to expand to string literals. load() reads them as one entry a line, where
// a leading '~' lets the entry match without the tests on its neighbouring characters.
const char k_words_text[] =
#include "chat_words.inc"
    ;

constexpr int kMaxText = 1024;
constexpr int kMaxWords = 1024;
constexpr int kWordLen = 32;

// The code points are stored already folded, so match() can compare them with g_fold directly.
struct Word {
    uint32_t cp[kWordLen];
    int len;
    int anywhere;
};

Word g_words[kMaxWords];
int g_word_count = 0;
// Entries by their first folded code point: ASCII ones in buckets, the rest
// after them, so a position tries only the entries that can start there.
int16_t g_order[kMaxWords];
int g_bucket[129];  // g_order[g_bucket[c] .. g_bucket[c + 1]) start with c; the rest from g_bucket[128]
bool g_loaded = false;
bool g_off = false;
// Index i is the same character in both arrays, as received in g_raw and folded in g_fold. Calls
// share them, so two threads must not filter at the same time.
uint32_t g_raw[kMaxText], g_fold[kMaxText];

// U+00C0-U+00FF and U+0100-U+017F to their base letters ('?' keeps the code point).
const char k_map[] = "aaaaaaaceeeeiiiidnooooo?ouuuuytsaaaaaaaceeeeiiiidnooooo?ouuuuyty";
const char k_base[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiijjjjkkklllllll"
    "lllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
// Both tables are indexed by offset, so one letter too many or too few would shift the folding of
// the code points after it. The sizes are 64 and 128 letters plus the terminator.
static_assert(sizeof k_map == 65 && sizeof k_base == 129, "one letter a code point");

// Digits and signs become the letters they resemble, so "H3LL0" turns into "hello". List entries
// go through the same folding, which keeps the two sides comparable.
uint32_t fold_ascii(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
        case '!':
        case '1': return 'i';
        case '$':
        case '5': return 's';
        case '+':
        case '7': return 't';
        case '0': return 'o';
        case '3': return 'e';
        case '4':
        case '@': return 'a';
        case '|': return 'l';
        default: return c;
    }
}

// One code point folds to exactly one, which lets a match found in g_fold be masked at the same
// indexes in g_raw. U+00C9 is offset 9 in k_map and gives 'e'; U+00D7 meets the '?' and stays as
// it is.
uint32_t fold(uint32_t c) {
    if (c < 0x80) return fold_ascii(c);
    if (c >= 0xC0 && c <= 0xFF) return k_map[c - 0xC0] == '?' ? c : uint32_t(k_map[c - 0xC0]);
    if (c >= 0x100 && c <= 0x17F) return uint32_t(k_base[c - 0x100]);
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    switch (c) {
        case 0x386:
        case 0x3AC: return 0x3B1;
        case 0x388:
        case 0x3AD: return 0x3B5;
        case 0x389:
        case 0x3AE: return 0x3B7;
        case 0x38A:
        case 0x3AF: return 0x3B9;
        case 0x38C:
        case 0x3CC: return 0x3BF;
        case 0x38E:
        case 0x3CD: return 0x3C5;
        case 0x38F:
        case 0x3CE: return 0x3C9;
        // Final sigma joins the ordinary one, so the form used at a word's end compares equal.
        case 0x3C2: return 0x3C3;
        case 0x401:
        case 0x451: return 0x435;
        case 0x404: return 0x454;
        case 0x406: return 0x456;
        case 0x407: return 0x457;
        case 0x490: return 0x491;
        case 0x20AC: return 'e';
        default: break;
    }
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // Fullwidth forms lie 65248 above their ASCII twins: U+FF13 becomes '3' and then 'e', and
    // U+FF21 becomes 'A' and then 'a'.
    if (c >= 0xFF01 && c <= 0xFF20) return fold_ascii(c - 65248);
    if (c >= 0xFF21 && c <= 0xFF3A) return c - 65248 + 32;
    if (c >= 0xFF3B && c <= 0xFF5E) return c - 65248 == '|' ? 'l' : c - 65248;
    return c;
}

bool separator(uint32_t c) {
    return c <= 96 || (c >= 123 && c <= 127) || c == 160 || c == 161 || c == 183 || c == 191 ||
           (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

// match() passes over these between the letters of longer entries. Folding leaves them unchanged,
// so testing g_fold works.
bool filler(uint32_t c) {
    return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 ||
           c == 0x2019;
}

// One code point from UTF-8; 0 bytes on an invalid or cut sequence.
int decode(const unsigned char* s, size_t left, uint32_t* out) {
    const unsigned char b = s[0];
    int n;
    uint32_t c;
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    // This must come before the loop, which would otherwise read past the end of a cut sequence.
    if (left < size_t(n)) return 0;
    for (int i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (s[i] & 0x3F);
    }
    // The smallest value for each length rejects overlong forms: C0 AF would decode to 0x2F, below
    // the 0x80 a two-byte sequence must reach. Surrogates are refused too.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *out = c;
    return n;
}

// `out` needs room for four bytes, and no terminator is written. Values come from decode() or are
// '*', so they are in range.
int encode(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | (c >> 6 & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | c >> 18);
    out[1] = char(0x80 | (c >> 12 & 0x3F));
    out[2] = char(0x80 | (c >> 6 & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

void load() {
    if (g_loaded) return;
    g_loaded = true;
    const char* v = psx_host_option("MNET_CHAT_FILTER");
    // strchr also finds the terminator, so without the last test an empty option would switch the
    // filter off. Values such as "0", "false" and "no" do so.
    g_off = v && std::strchr("0FfNn", v[0]) && v[0];
    const auto* p = reinterpret_cast<const unsigned char*>(k_words_text);
    size_t left = sizeof k_words_text - 1;
    while (left && g_word_count < kMaxWords) {
        Word& w = g_words[g_word_count];
        // A line holding just '~' sets `anywhere` but adds no entry, so the next line reuses this
        // slot and must not inherit the mark.
        w = {};
        bool first = true;
        while (left && *p != '\n') {
            uint32_t c = 0;
            const int n = decode(p, left, &c);
            if (!n) {
                // An undecodable byte is dropped alone, and reading resumes at the next one.
                ++p;
                --left;
                continue;
            }
            p += n;
            left -= size_t(n);
            // '~' is a mark only as the first code point of a line; later on it is stored like
            // other characters.
            if (first && c == '~') {
                w.anywhere = 1;
                first = false;
                continue;
            }
            first = false;
            // Blanks inside an entry are dropped, so "foo bar" is stored as "foobar" and still
            // matches the spaced text, because match() passes over the space. Dropping '\r' allows
            // CRLF line ends.
            if (c == ' ' || c == '\t' || c == '\r') continue;
            // An entry longer than 32 code points keeps its first 32.
            if (w.len < kWordLen) w.cp[w.len++] = fold(c);
        }
        if (left) {
            ++p;
            --left;
        }
        if (w.len) ++g_word_count;
    }
    int at = 0;
    for (uint32_t c = 0; c < 128; ++c) {
        g_bucket[c] = at;
        for (int i = 0; i < g_word_count; ++i)
            if (g_words[i].cp[0] == c) g_order[at++] = int16_t(i);
    }
    // This index both closes the bucket of 127 and opens the non-ASCII group, so reading
    // g_bucket[first + 1] is valid for every ASCII value.
    g_bucket[128] = at;
    for (int i = 0; i < g_word_count; ++i)
        if (g_words[i].cp[0] >= 128) g_order[at++] = int16_t(i);
}

// The end of a match of `w` at `at`, or -1.
int match(const Word& w, int at, int n) {
    int j = at;
    for (int k = 0; k < w.len; ++k) {
        // Fillers are passed over only in entries of four or more letters: "darn" matches "d.a-r
        // n", while a three-letter entry has to appear unbroken.
        if (k > 0 && w.len > 3)
            while (j < n && filler(g_fold[j])) ++j;
        if (j >= n || g_fold[j] != w.cp[k]) return -1;
        ++j;
        // In a doubled letter the first copy must not swallow the run, or the second would find
        // nothing. With "hello" against "helllo", the first 'l' takes one, the second takes one
        // plus the extra, and 'o' follows. "helo" does not match.
        if (k + 1 < w.len && w.cp[k + 1] == w.cp[k]) continue;
        while (j < n && g_fold[j] == w.cp[k]) ++j;
    }
    if (!w.anywhere && j < n && !separator(g_raw[j])) return -1;
    return j;
}

}  // namespace

int mnet_chat_filter_enabled() {
    load();
    return !g_off && g_word_count > 0;
}

int mnet_chat_filter_word_count() {
    load();
    return g_word_count;
}

// Returns the number of masked matches. On 0 the text has not been touched, since it is written
// back only at the end.
int mnet_chat_filter_apply(char* text, size_t size) {
    if (!text || !size || !mnet_chat_filter_enabled()) return 0;
    const size_t len = strnlen(text, size);
    // len == size means no terminator was found within the buffer.
    if (!len || len == size) return 0;
    int n = 0;
    for (size_t at = 0; at < len;) {
        // Exactly 1024 code points still pass; one more returns the line as it came.
        if (n == kMaxText) return 0;
        uint32_t c = 0;
        const int k = decode(reinterpret_cast<const unsigned char*>(text) + at, len - at, &c);
        if (!k) return 0;
        g_raw[n] = c;
        g_fold[n] = fold(c);
        ++n;
        at += size_t(k);
    }
    int masked = 0;
    for (int i = 0; i < n;) {
        // The folded value is tested so that a digit standing for a letter can start a match: '5'
        // is 's' here, while '2' is skipped.
        if (separator(g_fold[i])) {
            ++i;
            continue;
        }
        int best = -1;
        const uint32_t first = g_fold[i];
        const int from = first < 128 ? g_bucket[first] : g_bucket[128];
        const int to = first < 128 ? g_bucket[first + 1] : g_word_count;
        for (int k = from; k < to; ++k) {
            const Word& word = g_words[g_order[k]];
            // Entries from 128 up share one group, so their first code point has to be compared
            // here.
            if (word.cp[0] != g_fold[i]) continue;
            if (!word.anywhere && i > 0 && !separator(g_raw[i - 1])) continue;
            const int end = match(word, i, n);
            // The longest match wins, so a short entry does not leave the tail of a longer one
            // readable.
            if (end > best) best = end;
        }
        if (best < 0) {
            ++i;
            continue;
        }
        // Each code point gets one '*', fillers and stretched letters included: "d.a.r.n" becomes
        // seven. The stars also count as separators for an entry starting right after them.
        for (int j = i; j < best; ++j) g_raw[j] = '*';
        ++masked;
        i = best;
    }
    if (!masked) return 0;
    size_t w = 0;
    for (int i = 0; i < n; ++i) {
        char b[4];
        const int k = encode(g_raw[i], b);
        // A '*' takes one byte, so the result is no longer than the input; the check keeps room
        // for the terminator.
        if (w + size_t(k) + 1 > size) break;
        std::memcpy(text + w, b, size_t(k));
        w += size_t(k);
    }
    text[w] = 0;
    return masked;
}

// A null source gives an empty string. `source` and `buffer` must not overlap, as snprintf forbids
// it.
int mnet_chat_filter_copy(const char* source, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    std::snprintf(buffer, size, "%s", source ? source : "");
    return mnet_chat_filter_apply(buffer, size);
}

namespace {

// Appends `v` escaped, cut before the piece that would pass `cap` bytes.
void escape_into(char* out, size_t cap, const char* v) {
    size_t w = 0;
    out[0] = 0;
    for (const char* p = v ? v : ""; *p; ++p) {
        char piece[8];
        // With a signed char, UTF-8 bytes above 127 would be negative and fall into the control
        // character branch.
        const unsigned char c = static_cast<unsigned char>(*p);
        int k;
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = char(c);
            k = 2;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            k = 2;
        } else if (c < 32) {
            k = std::snprintf(piece, sizeof piece, "\\u%04x", c);
        } else {
            piece[0] = char(c);
            k = 1;
        }
        if (w + size_t(k) + 1 > cap) break;
        std::memcpy(out + w, piece, size_t(k));
        w += size_t(k);
        out[w] = 0;
    }
}

}  // namespace

// Returns the JSON length without the terminator, or 0. A 0 for lack of room can leave a partial
// object in the buffer, so callers must go by the result.
int mnet_chat_report_build(char* buffer, size_t size, const char* const* ids, int id_count, const char* reason,
                           const char* note, const MNetChatReportContext* context) {
    if (!buffer || size < 64 || !ids || id_count <= 0) return 0;
    // Ids past the first 16 are ignored, and at least one of those 16 must be non-empty.
    const int n = id_count < 16 ? id_count : 16;
    bool any = false;
    for (int i = 0; i < n; ++i) any = any || (ids[i] && ids[i][0]);
    if (!any) return 0;
    size_t w = 0;
    // Adds a piece whole with its terminator or not at all.
    auto add = [&](const char* piece) {
        const size_t k = std::strlen(piece);
        if (w + k + 1 > size) return false;
        std::memcpy(buffer + w, piece, k + 1);
        w += k;
        return true;
    };
    char cut_note[501];
    std::snprintf(cut_note, sizeof cut_note, "%s", note ? note : "");
    const char* ctx[6] = {};
    if (context) {
        ctx[0] = context->game;
        ctx[1] = context->game_version;
        ctx[2] = context->platform;
        ctx[3] = context->server;
        ctx[4] = context->lobby;
        ctx[5] = context->scope;
    }
    const char* names[8] = {"reason", "note", "game", "game_version", "platform", "server", "lobby", "scope"};
    const char* values[8] = {
        reason && *reason ? reason : "other", cut_note, ctx[0], ctx[1], ctx[2], ctx[3], ctx[4], ctx[5]};
    if (!add("{\"op\":\"chat_report\",\"v\":1,")) return 0;
    // Static buffers make this function unfit for concurrent calls. `piece` fits the worst case:
    // 1023 escaped bytes, a 12-letter name and 6 bytes of punctuation.
    static char esc[1024], piece[1100];
    for (int i = 0; i < 8; ++i) {
        escape_into(esc, sizeof esc, values[i]);
        std::snprintf(piece, sizeof piece, "\"%s\":\"%s\",", names[i], esc);
        if (!add(piece)) return 0;
    }
    if (!add("\"mids\":[")) return 0;
    // The comma depends on ids written, not on i, so a skipped first id leaves no stray comma.
    bool first = true;
    for (int i = 0; i < n; ++i) {
        if (!ids[i] || !ids[i][0]) continue;
        char id[96];
        escape_into(id, sizeof id, ids[i]);
        std::snprintf(piece, sizeof piece, "%s\"%s\"", first ? "" : ",", id);
        first = false;
        if (!add(piece)) return 0;
    }
    if (!add("]}")) return 0;
    return int(w);
}
