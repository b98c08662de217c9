/*
 * Records why the start was refused, the launcher's two status rows and a disc warning, and writes
 * each as JSON. Everything sits in the one static s_refusal. refuse_start fills it and decides
 * where the explanation comes from: a launcher message already shown, a message box, or stderr.
 * Titles, messages, rows and the warning lose their folder parts before they are stored, so the
 * JSON writers emit the stored text as it stands. The interactive flag starts out false, so
 * start-up has to set it before a refusal can open a box.
 */
#include "start_refusal.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "morvek_launcher_game.h"
#include "psx_exit_origin.h"
#include "psx_host_dialogs.h"
#include "psx_utf8.h"

namespace {

struct StartRefusalState {
    char kind[48];
    char title[96];
    char message[1024];
    char row_bios[320];
    char row_disc[320];
    char disc_warning[1024];
    bool interactive;
};
StartRefusalState s_refusal;

void copy_cut(char* dst, size_t capacity, const char* src) {
    if (!dst || capacity == 0) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n > capacity - 1) n = capacity - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool is_slash_start_before(char c) { return c == '\t' || c == ' ' || c == '"' || c == '\'' || c == '(' || c == '='; }

// Index of the first path start in line[0, len), or len.
size_t find_path_start(const char* line, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = (unsigned char)line[i];
        if (std::isalpha(c) && i + 2 < len && line[i + 1] == ':' && (line[i + 2] == '/' || line[i + 2] == '\\') &&
            (i == 0 || !std::isalnum((unsigned char)line[i - 1])))
            return i;
        if (c == '\\' && i + 1 < len && line[i + 1] == '\\' && (i == 0 || line[i - 1] != '\\')) return i;
        // A single slash counts at the line's start or after a listed character, and only when
        // another slash follows later: "/home/x" is a path, "/tmp" and "and/or" are not. Testing i
        // + 1 < len first keeps len - (i + 2) from wrapping below zero.
        if (c == '/' && (i == 0 || is_slash_start_before(line[i - 1])) && i + 1 < len && line[i + 1] != ' ' &&
            line[i + 1] != '/' && std::memchr(line + i + 2, '/', len - (i + 2)) != nullptr)
            return i;
    }
    return len;
}

struct Out {
    char* dst;
    size_t cap, pos;
    // Stops one byte short of cap, which leaves room for the terminator the caller writes at
    // dst[pos].
    void put(const char* s, size_t n) {
        while (n-- && pos + 1 < cap) dst[pos++] = *s++;
    }
};

size_t write_null(char* buf, size_t capacity) {
    if (capacity < 5) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, "null", 5);
    return 4;
}

bool put_raw(char* buf, size_t capacity, size_t* pos, const char* s) {
    const size_t n = std::strlen(s);
    if (*pos + n + 1 > capacity) return false;
    std::memcpy(buf + *pos, s, n + 1);
    *pos += n;
    return true;
}

// Writes {"k1": "v1", "k2": "v2", ...}; false when it does not fit.
bool put_object(char* buf, size_t capacity, const char* const* keys, const char* const* values, int count) {
    size_t pos = 0;
    if (!put_raw(buf, capacity, &pos, "{")) return false;
    for (int i = 0; i < count; ++i) {
        if (i && !put_raw(buf, capacity, &pos, ", ")) return false;
        if (!put_json_string(buf, capacity, &pos, keys[i]) || !put_raw(buf, capacity, &pos, ": ") ||
            !put_json_string(buf, capacity, &pos, values[i]))
            return false;
    }
    return put_raw(buf, capacity, &pos, "}");
}

size_t object_or_null(char* buf, size_t capacity, const char* const* keys, const char* const* values, int count) {
    // A pair that does not fit leaves an unfinished object in buf. write_null overwrites it from
    // the start, so the reader gets whole JSON or, below five bytes, an empty string.
    if (capacity > 9 && put_object(buf, capacity, keys, values, count)) return std::strlen(buf);
    return write_null(buf, capacity);
}

}  // namespace

void psx_start_set_interactive(bool interactive) { s_refusal.interactive = interactive; }
bool psx_start_interactive() { return s_refusal.interactive; }

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
    // A non-empty kind is the mark that a refusal is stored; psx_start_refusal_json and
    // psx_start_refusal_kind test the same byte.
    if (!kind || !*kind || s_refusal.kind[0]) return;
    copy_cut(s_refusal.kind, sizeof s_refusal.kind, kind);
    psx_start_refusal_without_folders(s_refusal.title, sizeof s_refusal.title, title ? title : "");
    psx_start_refusal_without_folders(s_refusal.message, sizeof s_refusal.message, message ? message : "");
}

const char* psx_start_refusal_kind() { return s_refusal.kind[0] ? s_refusal.kind : nullptr; }
const char* psx_start_refusal_title() { return s_refusal.title; }
const char* psx_start_refusal_message() { return s_refusal.message; }

void psx_start_refusal_reset() {
    // Emptying the first byte is enough for every reader here. The interactive flag and the disc
    // warning survive a reset.
    s_refusal.kind[0] = s_refusal.title[0] = s_refusal.message[0] = 0;
    s_refusal.row_bios[0] = s_refusal.row_disc[0] = 0;
}

void psx_start_note_launcher(const char* row, const char* text) {
    if (!row) return;
    if (!std::strcmp(row, "bios"))
        psx_start_refusal_without_folders(s_refusal.row_bios, sizeof s_refusal.row_bios, text ? text : "");
    else if (!std::strcmp(row, "disc"))
        psx_start_refusal_without_folders(s_refusal.row_disc, sizeof s_refusal.row_disc, text ? text : "");
}

void psx_disc_warning_set(const char* text) {
    psx_start_refusal_without_folders(s_refusal.disc_warning, sizeof s_refusal.disc_warning, text ? text : "");
}

int refuse_start(const char* kind, const char* title, const char* detail, uint32_t message_seq_before) {
    // An equal number means no launcher message appeared since the caller read it, so the caller
    // must read it before the step that may fail. Otherwise the player has already been told, and
    // that message is recorded under this kind.
    if (launcher_player_message_seq() == message_seq_before) {
        psx_start_refusal_set(kind, title, detail);
        // Without a box (quiet mode, nobody at the screen) the explanation goes to stderr.
        if (!s_refusal.interactive || !psx_host_message_box(PSX_HOST_MESSAGE_WARNING, title, detail))
            std::fprintf(stderr, "%s: %s\n", title ? title : "", detail ? detail : "");
    } else {
        psx_start_refusal_set(kind, launcher_player_message_title(), launcher_player_message_text());
    }
    std::fprintf(stderr, "psxmorvek: start refused (%s)\n", kind ? kind : "");
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
}

void psx_start_refusal_without_folders(char* dst, size_t capacity, const char* text) {
    if (!dst || capacity == 0) return;
    Out out{dst, capacity, 0};
    const char* p = text ? text : "";
    while (*p) {
        const char* nl = std::strchr(p, '\n');
        const size_t len = nl ? size_t(nl - p) : std::strlen(p);
        const size_t start = find_path_start(p, len);
        if (start == len) {
            out.put(p, len);
        } else {
            out.put(p, start);
            // Ends up after the line's last slash: "Cannot open /home/a/game.cue: denied" becomes
            // "Cannot open game.cue: denied". Text between two paths goes as well, so "/a/b to
            // /c/d" leaves "d".
            size_t cut = start;
            for (size_t i = start; i < len; ++i)
                if (p[i] == '/' || p[i] == '\\') cut = i + 1;
            out.put(p + cut, len - cut);
        }
        if (!nl) break;
        out.put("\n", 1);
        p = nl + 1;
    }
    dst[out.pos] = 0;
}

int put_json_string(char* buf, size_t capacity, size_t* pos, const char* text) {
    if (!buf || !pos) return 0;
    // A working copy, so a failed call leaves *pos alone even though buf may hold part of the
    // string.
    size_t at = *pos;
    auto emit = [&](const char* s, size_t n) {
        if (at + n + 1 > capacity) return false;
        std::memcpy(buf + at, s, n);
        at += n;
        buf[at] = 0;
        return true;
    };
    if (!emit("\"", 1)) return 0;
    const unsigned char* s = (const unsigned char*)(text ? text : "");
    const unsigned char* const end = s + std::strlen((const char*)s);
    while (*s) {
        const unsigned char c = *s;
        bool ok;
        if (c == '\n') {
            ok = emit("\\n", 2);
        } else if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', char(c)};
            ok = emit(esc, 2);
        } else if (c == '\r') {
            ok = true;
        } else if (c < 32) {
            ok = emit(" ", 1);
        } else if (c < 0x80) {
            ok = emit((const char*)s, 1);
        } else if (int n = psx_utf8_multibyte_length(s, size_t(end - s))) {
            ok = emit((const char*)s, size_t(n));
            // The ++s at the loop's end takes the last byte of the sequence.
            if (ok) s += n - 1;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            ok = emit(esc, 6);
        }
        if (!ok) return 0;
        ++s;
    }
    if (!emit("\"", 1)) return 0;
    *pos = at;
    return 1;
}

size_t psx_start_refusal_json(char* buf, size_t capacity) {
    if (!buf || capacity == 0) return 0;
    if (!s_refusal.kind[0]) return write_null(buf, capacity);
    const char* keys[] = {"kind", "title", "message"};
    const char* values[] = {s_refusal.kind, s_refusal.title, s_refusal.message};
    return object_or_null(buf, capacity, keys, values, 3);
}

size_t psx_start_launcher_status_json(char* buf, size_t capacity) {
    if (!buf || capacity == 0) return 0;
    // One filled row is enough; the other is then written as an empty string.
    if (!s_refusal.row_bios[0] && !s_refusal.row_disc[0]) return write_null(buf, capacity);
    const char* keys[] = {"bios", "disc"};
    const char* values[] = {s_refusal.row_bios, s_refusal.row_disc};
    return object_or_null(buf, capacity, keys, values, 2);
}

size_t psx_disc_warning_json(char* buf, size_t capacity) {
    if (!buf || capacity == 0) return 0;
    size_t pos = 0;
    if (s_refusal.disc_warning[0] && put_json_string(buf, capacity, &pos, s_refusal.disc_warning)) return pos;
    return write_null(buf, capacity);
}
