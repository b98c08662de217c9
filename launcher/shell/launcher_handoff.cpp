// A match another process negotiated: no window, the record goes to the
// game's netplay table and the answer to a status file beside the record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_shell.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"

namespace {

// 4 MiB, or 4194304 bytes.
constexpr size_t kRecordLimit = 4u << 20;

// One UTF-8 sequence at p (n bytes left): its length, 0 when malformed.
size_t utf8_sequence(const unsigned char* p, size_t n) {
    // Reads p[0] at once, so n must be at least 1. The lead byte's high bits give the length; a
    // stray continuation byte such as 0x80 matches no pattern and yields 0.
    const unsigned char c = p[0];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || len > n) return 0;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by that length. It rejects overlong
    // forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes require. Surrogates and values
    // past 0x10FFFF fail too.
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string launcher_handoff_status_json(bool ok, const char* why) {
    if (ok) return "{\"ok\":true}\n";
    std::string out = "{\"ok\":false,\"why\":\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(why ? why : "");
    size_t n = std::strlen(reinterpret_cast<const char*>(p));
    while (n) {
        const size_t len = utf8_sequence(p, n);
        if (!len) {
            // A bad byte becomes U+FFFD and only that one byte is skipped, so decoding picks up
            // again at the next valid lead byte.
            out += "\xEF\xBF\xBD";
            ++p, --n;
            continue;
        }
        if (len == 1) {
            const char c = char(*p);
            // Control characters turn into spaces, which keeps the JSON string valid and the
            // status on one line even if the reason contains a newline.
            if (*p < 0x20 || *p == 0x7F) out += ' ';
            else if (c == '"' || c == '\\') out += '\\', out += c;
            else out += c;
        } else {
            out.append(reinterpret_cast<const char*>(p), len);
        }
        p += len, n -= len;
    }
    out += "\"}\n";
    return out;
}

// Runs the steps as one chain in which the first failure fills why and skips the rest. An empty
// why afterwards means success, so every failing branch must leave text in it.
int32_t launcher_netplay_handoff(const char* record_path, MorvekLauncherCSettings* settings,
                                 const MorvekLauncherCGameInfo* info, const char* image_path, char* out_path,
                                 size_t out_size) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s", record_path ? record_path : "");
    std::string why;
    MorvekLauncherCNetplayLaunch launch{};
    const MorvekLauncherCNetplayCallbacks* np = info ? info->netplay : nullptr;
    if (!np || !np->ingest_launch || !np->fill_launch) {
        why = "this build of the game cannot start a match it did not negotiate itself; update the game";
    } else {
        std::string text, read_error;
        // Cleared so that an EFBIG left by an earlier call cannot make another read failure look
        // like an oversized record.
        errno = 0;
        constexpr PSXMorvekV4::HostFileKind kRecord{"netplay launch record", kRecordLimit};
        const bool read = PSXMorvekV4::host_read_bounded(path, kRecord, &text, &read_error);
        if ((!read && errno == EFBIG) || (read && text.empty())) {
            why = std::string("the launch record ") + path + " is empty or too large";
        } else if (!read) {
            why = std::string("cannot read the launch record ") + path;
        } else {
            char message[512] = {};
            if (np->ingest_launch(np->context, text.c_str(), message, sizeof message) != 0) {
                // The game's own message is preferred; the fallback also keeps why non-empty when
                // the game refuses without giving one.
                why = message[0] ? message : "the game refused the launch record";
            } else if (!np->fill_launch(np->context, &launch) || !launch.active) {
                const char* e = np->last_error ? np->last_error(np->context) : nullptr;
                why = std::string("the game could not settle the match") + (e && *e ? ": " : "") + (e && *e ? e : "");
            } else if (info->mod_provider && info->mod_provider->commit_netplay &&
                       !info->mod_provider->commit_netplay(info->mod_provider->user_data,
                                                           image_path ? image_path : "")) {
                // The mod commit is tried last, once the record has been accepted and an active
                // launch filled in. A provider without that callback is passed over.
                why = "the game's mods could not be cleared for the match";
            }
        }
    }
    // path holds at most 1023 characters, so adding ".status" and the terminator always fits here.
    char status_path[1100];
    std::snprintf(status_path, sizeof status_path, "%s.status", path);
    if (!why.empty()) {
        std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
        const std::string line = launcher_handoff_status_json(false, why.c_str());
        morvek_atomic_file_store(status_path, line.data(), line.size());
        return LAUNCHER_RUN_CLOSED;
    }
    // Reached only on success, so a failed handoff leaves the pending launch, settings and
    // out_path untouched by this function.
    if (np->clear_launch_pending) np->clear_launch_pending(np->context);
    if (settings) settings->netplay_launch = launch;
    if (out_path && out_size) std::snprintf(out_path, out_size, "%s", image_path ? image_path : "");
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", path, launch.session_id, launch.local_slot);
    const std::string line = launcher_handoff_status_json(true, nullptr);
    // Stored after settings and out_path are filled, so the ok answer comes once the launch data
    // is in place. The store's result does not alter the return value.
    morvek_atomic_file_store(status_path, line.data(), line.size());
    return LAUNCHER_RUN_PLAY;
}
