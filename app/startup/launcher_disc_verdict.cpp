// The verdict the launcher shows under its disc field, and the conversion of
// a raw dump through the development tree's script.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher_bridge.h"
#include "psx_debug_traces.h"
#include "psx_disc_identity.h"
#include "psx_host_paths.h"
#include "psx_host_process.h"
#include "psx_lobby.h"
#include "psx_startup_disc.h"
#include "regional_front.h"
#include "runtime_paths.h"
#include "session_media.h"
#include "start_refusal.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// N is deduced from the destination array, so the bound always matches the field and a plain
// pointer does not compile. Longer text is cut and still terminated.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

}  // namespace

// Identifies the disc, then checks its serial, its roster membership, its CRC and netplay data,
// and last the required content, which can overrule the rest. Verdicts are 1 for ok, 2 for a
// warning and 3 for refused. The record is cleared first, so fields that a check does not reach
// stay zero.
int32_t qz_disc_verify(const char* path, MorvekLauncherCDiscVerify* out) {
    if (!path || !*path || !out) return 0;
    *out = MorvekLauncherCDiscVerify{};
    // Another regional build's disc is handed over when the window closes.
    if (!fntrace_is_game_started())
        if (const int r = regional::picked(path); r != 0) {
            // A result of 1 is a handoff; any other nonzero result is refused. Both return before
            // the checks and the start note below.
            out->verdict = r == 1 ? 1 : 3;
            out->regional_handoff = r == 1 ? 1 : 0;
            return 1;
        }
    const fs::path disc = fs::u8path(path);
    const std::string expected = expected_serial_for(disc, g_launcher_title.expected_serial);
    const bool netplay = g_launcher_title.players == 2;
    const DiscIdentity id =
        identify_disc(disc, expected, g_launcher_title.expected_crc, g_launcher_title.has_crc, g_launcher_title.has_crc,
                      netplay ? &g_startup_discs.netplay_expect : nullptr);
    // The expected serial stands in while none was read from the disc. If the comparison then
    // fails, the field is written again with what was read, even if that is empty.
    put(out->serial, !id.serial.empty() ? id.serial : expected);
    put(out->region, id.region);
    out->iso_header = id.iso_header;

    // Outside the roster, with every roster serial known, the disc must be one of them.
    const std::vector<std::string>& serials = g_startup_discs.serials;
    int roster = -1;  // -1 not made, 0 unmatched, 1 matched
    std::string expected_text;
    // Applies only when no single serial is expected for this disc. A roster with fewer serials
    // than discs is not used, since a genuine disc could be missing from the list.
    if (id.opened && id.iso_header && expected.empty() &&
        disc_roster_index(g_startup_discs.metadata_roster, disc) < 0 && !serials.empty() &&
        serials.size() >= g_startup_discs.metadata_roster.size()) {
        bool all_known = true;
        for (const std::string& s : serials) all_known = all_known && !s.empty();
        // One unknown serial leaves roster at -1, which refuses nothing. With all of them known, a
        // disc without a readable serial stays at 0 and is refused.
        if (all_known) {
            roster = 0;
            if (!id.serial.empty())
                for (const std::string& s : serials)
                    if (disc_roster_serial_key(s) == disc_roster_serial_key(id.serial)) roster = 1;
            out->serial_check = roster ? 1 : 2;
            expected_text = disc_roster_serial_list(serials);
            put(out->expected_serial, expected_text);
        }
    }
    // True only when a serial was expected, so a title without one cannot fail here.
    const bool serial_wrong = !expected.empty() && !id.serial_matches;
    if (!expected.empty()) {
        if (serial_wrong) put(out->serial, id.serial);
        if (id.opened && id.iso_header) {
            out->serial_check = id.serial_matches ? 1 : 2;
            put(out->expected_serial, expected);
        }
        expected_text = expected;
    }
    // Only a two-player title passes netplay expectations to identify_disc; for others the netplay
    // result is not consulted and disc_ok is simply 1.
    if (netplay) {
        out->track_count = id.track_count;
        out->disc_ok = id.netplay_ok;
        put(out->fingerprint, id.toc_fingerprint);
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());  // the lobby's rooms and queue compare it
        put(out->note, id.netplay_message);
    } else {
        out->disc_ok = 1;
    }
    // The gravest finding wins: a wrong serial gives 3 even if the CRC differs too, and a CRC
    // mismatch alone gives 2 before the netplay result is looked at.
    if (!id.opened || !id.iso_header || serial_wrong || roster == 0) out->verdict = 3;
    else if (id.crc_check_requested && id.crc_computed && !id.crc_matches) out->verdict = 2;
    else if (!netplay) out->verdict = 1;
    else out->verdict = id.netplay_ok ? 1 : 2;

    std::string content_error;
    const bool content_ok =
        required_disc_content_matches(disc, required_disc_sha256(), &content_error, required_disc_fps());
    // Must follow the verdict above, because it replaces an ok or a warning with a refusal, and
    // the netplay note with the content error.
    if (!content_ok) {
        out->verdict = 3;
        out->disc_ok = 0;
        put(out->note, content_error);
    }

    // The first reason that exists is logged, in this order: content, identification, serial, then
    // the netplay message.
    std::string reason = !content_ok && !content_error.empty() ? content_error : id.error;
    if (reason.empty() && (serial_wrong || roster == 0)) reason = "the disc does not carry the expected serial";
    if (reason.empty()) reason = id.netplay_message;
    static const char* const kWords[] = {"", "ok", "warning", "refused"};
    char row[320];
    // Indexing the words by verdict is in range because the branches above leave only 1, 2 or 3.
    std::snprintf(row, sizeof row, "verdict=%s serial=%s expected=%s tracks=%d%s%s", kWords[out->verdict],
                  id.serial.c_str(), expected_text.c_str(), id.track_count, reason.empty() ? "" : "; ", reason.c_str());
    psx_start_note_launcher("disc", row);
    return 1;
}

// Returns 1 with the path of the converted disc, or 0 with the reason in the message when there is
// room for one. out_path is emptied before the work starts, so a failure after that leaves no old
// path behind.
int32_t qz_prepare_disc(const char* source, char* out_path, size_t out_size, char* message, size_t message_size) {
    if (!source || !*source || !out_path || !out_size) return 0;
    out_path[0] = '\0';
    if (message && message_size) message[0] = '\0';
    auto fail = [&](const std::string& why) {
        if (message && message_size) std::snprintf(message, message_size, "%s", why.c_str());
        return 0;
    };
    std::error_code ec;
    // The error_code overload makes an unreadable path a plain "not found" instead of an
    // exception.
    if (!fs::is_regular_file(fs::u8path(source), ec)) return fail("Source dump not found.");
    // The folder that holds tools/prepare_disc.py is the tree's root.
    const fs::path root =
        find_upward(exe_dir_from_argv(g_launcher_title.argv0.c_str()), fs::path("tools") / "prepare_disc.py");
    if (root.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path script = root / "tools" / "prepare_disc.py";
    const fs::path out_dir = root / "tavr";
    fs::create_directories(out_dir, ec);
    // No shell: the interpreter found on PATH, the arguments as they are.
    // "python3" first: where "python" exists beside it, it may be an old 2.x.
    std::string python = psx_host_find_program("python3");
    if (python.empty()) python = psx_host_find_program("python");
    if (python.empty()) return fail("Python 3 is needed to convert a dump.");
    // The script's output goes to stderr as it arrives. The last callback returns true for as long
    // as the launcher has not asked to cancel.
    const int rc = psx_host_run_piped_until(
        {python, psx_path::utf8(script), source, "--out-dir", psx_path::utf8(out_dir)}, 4096,
        [](void*, const char* data, size_t n) { std::fwrite(data, 1, n, stderr); }, nullptr,
        [](void*) { return morvek_launcher_job_cancel_requested() == 0; });
    // Tested before the general nonzero case, so that a cancel is not reported as a failed script.
    if (rc == PSX_HOST_RUN_CANCELLED) return fail("Conversion cancelled.");
    if (rc != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", rc);
        return fail(text);
    }
    // The script's result is looked for under this fixed name, the .cue before the .bin. Output
    // under another name counts as nothing written.
    fs::path made = out_dir / "Tavr Arena Legends (USA).cue";
    if (!fs::exists(made, ec)) made = out_dir / "Tavr Arena Legends (USA).bin";
    if (!fs::exists(made, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
    std::snprintf(out_path, out_size, "%s", psx_path::utf8(normalize_disc_path_for_launch(made)).c_str());
    return 1;
}
