/*
 * Finds the disc image a run mounts and decides whether it may start. resolve_disc_for_runtime
 * takes candidate paths in order of preference, normalizes each and hands it to
 * validate_disc_for_launch, which refuses or warns from what validate_disc_image reports. Expected
 * serials come from g_startup_discs, so that roster has to be filled before these functions are
 * called; with no serials in it, the caller's default serial is the expected one.
 * session_disc_path comes last, once a disc has been accepted, and may put a mod's derived image
 * in its place.
 */
#include "session_media.h"

#include <cstdio>

#include "morvek_launcher_game.h"
#include "psx_disc_identity.h"
#include "psx_disc_path.h"
#include "psx_host_dialogs.h"
#include "psx_host_paths.h"
#include "psx_mod_runtime.h"
#include "psx_startup_disc.h"
#include "runtime_paths.h"
#include "start_refusal.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

SessionMediaState g_session_media;

namespace {

// Holds the latest serial refusal only: validate_disc_for_launch and resolve_disc_for_runtime both
// clear it on entry. disc_wrong_disc_sentence returns a reference to it, so a caller that needs
// the text beyond the next check must copy it.
std::string s_wrong_disc_sentence;

// Label and pattern pairs separated by NULs; the last written NUL and the literal's own terminator
// together end the list. Passing this through a std::string built from the pointer would cut it at
// the first label.
constexpr char kDiscFilters[] =
    "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0"
    "All Files (*.*)\0*.*\0";

// The error_code overload keeps an unreadable path from throwing; a failed query counts as absent.
bool media_exists_any(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = host_absolute(p, ec);
    return ec ? p : a;
}

// Disc numbers count from 1 while roster indexes count from 0, so callers pass index + 1.
bool runs_disc_number(int number) {
    for (int d : g_startup_discs.program_discs)
        if (d == number) return true;
    return false;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// An empty result means no single serial can be demanded; validate_disc_image may then compare the
// disc with the whole roster instead.
std::string expected_serial_for(const fs::path& path, const std::string& def) {
    if (g_startup_discs.serials.empty()) return def;
    const int i = disc_roster_index(g_startup_discs.metadata_roster, path);
    // A roster disc that this program does not run is held to the default serial, not its own.
    // With program_discs {1}, the entry at index 1 is disc 2 and gets `def`.
    if (!g_startup_discs.program_discs.empty() && i >= 0 && !runs_disc_number(i + 1)) return def;
    if (i >= 0 && size_t(i) < g_startup_discs.serials.size() && !g_startup_discs.serials[size_t(i)].empty())
        return g_startup_discs.serials[size_t(i)];
    return {};
}

// The returned path can differ from the one asked for, so roster lookups and checks have to use
// the result, not the input.
fs::path normalize_disc_path_for_launch(const fs::path& path) {
    if (path.empty()) return path;
    const DiscPathResolution r = resolve_disc_path(path);
    if (r.cue_fallback) {
        // Said once for a sheet, however often the start resolves it.
        static std::string said;
        const std::string cue = psx_path::utf8(r.requested_path);
        if (said != cue) {
            said = cue;
            std::fprintf(stderr, "psxmorvek: cue sheet %s is unusable (%s); mounting %s without its audio tracks\n",
                         cue.c_str(), psx_path::for_terminal(r.cue_problem).c_str(),
                         psx_path::utf8(r.mount_path).c_str());
        }
    }
    return r.mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path& remembered, const fs::path& exe_dir) {
    // Empty stays empty here, so that a missing memory is not resolved into the executable's
    // folder.
    if (remembered.empty()) return {};
    return normalize_disc_path_for_launch(host_resolve(exe_dir, remembered));
}

bool disc_belongs_to_other_program(const fs::path& path) {
    if (g_startup_discs.program_discs.empty() || path.empty()) return false;
    const int i = disc_roster_index(g_startup_discs.metadata_roster, path);
    // A roster entry settles the question by its number, without opening the image.
    if (i >= 0) return !runs_disc_number(i + 1);
    for (size_t k = 0; k < g_startup_discs.serials.size(); ++k) {
        const std::string& s = g_startup_discs.serials[k];
        // Only serials of discs outside this program are probed. With three serials and
        // program_discs {1, 2}, just k = 2 (disc 3) is compared.
        if (s.empty() || runs_disc_number(int(k) + 1)) continue;
        const DiscIdentity id = identify_disc(path, s, 0, false, false, nullptr);
        if (id.opened && id.iso_header && id.serial_matches) return true;
    }
    return false;
}

std::string region_label_from_serial(const std::string& serial) {
    // Three characters are the least that the "LSP" prefix needs; the four-letter tests simply
    // fail on a shorter string. "sles_000.00" is upper-cased first and gives "(Europe)".
    if (serial.size() <= 2) return {};
    const std::string s = upper(serial);
    const std::string four = s.substr(0, 4);
    if (four == "SCUS" || four == "SLUS" || s.compare(0, 3, "LSP") == 0) return "(USA)";
    if (four == "SCES" || four == "SLES") return "(Europe)";
    if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
    return {};
}

DiscValidation validate_disc_image(const fs::path& path, const std::string& default_serial) {
    const std::string expected = expected_serial_for(path, default_serial);
    const DiscIdentity id = identify_disc(path, expected, 0, false, false, nullptr);
    DiscValidation v;
    v.opened = id.opened;
    v.ps1_volume = id.iso_header;
    v.error = id.error;
    // Outside the roster, with every roster serial known, the boot serial
    // must be one of them.
    int roster_verdict = -1;  // -1 not made, 0 unmatched, 1 matched
    // A roster smaller than the metadata, or one with a blank serial, cannot prove a disc foreign,
    // so the verdict then stays -1 and the disc passes.
    if (id.opened && id.iso_header && !id.expected_serial_given &&
        disc_roster_index(g_startup_discs.metadata_roster, path) < 0 && !g_startup_discs.serials.empty() &&
        g_startup_discs.serials.size() >= g_startup_discs.metadata_roster.size()) {
        bool all_known = true;
        for (const std::string& s : g_startup_discs.serials) all_known = all_known && !s.empty();
        if (all_known) {
            roster_verdict = 0;
            // A disc without a readable serial keeps verdict 0 and counts as unmatched.
            if (!id.serial.empty()) {
                const std::string key = disc_roster_serial_key(id.serial);
                for (const std::string& s : g_startup_discs.serials)
                    if (disc_roster_serial_key(s) == key) roster_verdict = 1;
            }
        }
    }
    // An expected serial decides alone; otherwise only verdict 0 fails, and -1 passes like 1.
    v.serial_ok = id.expected_serial_given ? id.serial_matches : roster_verdict != 0;
    if (id.opened && id.iso_header && !v.serial_ok) {
        const std::string list = disc_roster_serial_list(expected.empty() ? g_startup_discs.serials
                                                                          : std::vector<std::string>{upper(expected)});
        if (!id.serial.empty()) {
            v.wrong_disc = "This disc is " + id.serial +
                           (list.empty() ? std::string(". This build is made for another disc.")
                                         : ". This build needs " + list + ".");
        } else if (!list.empty()) {
            v.wrong_disc = "No serial was found on this disc. This build needs " + list + ".";
        }
    }
    return v;
}

// The checks run from refusals to warnings: required content, opening and serial each stop the
// launch, while a missing volume or a short image is only reported.
bool validate_disc_for_launch(const fs::path& path, const std::string& default_serial) {
    s_wrong_disc_sentence.clear();
    std::string why;
    if (!required_disc_content_matches(path, required_disc_sha256(), &why, required_disc_fps())) {
        std::fprintf(stderr, "psxmorvek: %s\n", why.c_str());
        return false;
    }
    const DiscValidation v = validate_disc_image(path, default_serial);
    if (!v.opened) {
        const std::string msg = v.error + "\n\nSelected path:\n" + psx_path::utf8(path);
        launcher_warning("Disc Image Not Found", msg.c_str());
        return false;
    }
    // validate_disc_image fills this sentence only for an image with a PlayStation volume, so an
    // image without one goes on to the warning below.
    if (!v.wrong_disc.empty()) {
        s_wrong_disc_sentence = v.wrong_disc;
        launcher_player_message_record("Disc verification failed", v.wrong_disc.c_str());
        std::fprintf(stderr, "Disc verification failed: %s\n", v.wrong_disc.c_str());
        // The record and the stderr line are made in every mode; the box needs an interactive
        // start that is not quiet, as nobody may be there to close it.
        if (psx_start_interactive() && !psx_host_quiet())
            psx_host_message_box(PSX_HOST_MESSAGE_WARNING, "Disc verification failed", v.wrong_disc.c_str());
        return false;
    }
    if (!v.ps1_volume) {
        const std::string msg =
            v.error + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
        launcher_warning("Disc Image Warning", msg.c_str());
    }
    // Mounted all the same: what the image holds still reads, and the player
    // knows why the game may stop.
    if (const std::string cut = disc_image_shortfall(path); !cut.empty()) {
        const std::string msg = "The disc image " + psx_path::utf8(path.filename()) + " looks cut short: " + cut +
                                ". The game may stop where the image ends; a complete dump plays.";
        std::fprintf(stderr, "psxmorvek: %s\n", msg.c_str());
        launcher_player_message_record("Disc Image Warning", msg.c_str());
        if (psx_start_interactive() && !psx_host_quiet())
            psx_host_message_box(PSX_HOST_MESSAGE_WARNING, "Disc Image Warning", msg.c_str());
    }
    return true;
}

const std::string& disc_wrong_disc_sentence() { return s_wrong_disc_sentence; }

fs::path resolve_disc_for_runtime(const fs::path& configured, const std::string& cli_disc,
                                  const std::string& default_serial, const char* argv0) {
    s_wrong_disc_sentence.clear();
    // A command-line disc ends the search either way: when it fails, the result is empty and
    // neither the configured disc nor the prompt is tried.
    if (!cli_disc.empty()) {
        const fs::path d = normalize_disc_path_for_launch(cli_disc);
        return validate_disc_for_launch(d, default_serial) ? absolute_or_same(d) : fs::path();
    }
    if (!configured.empty()) {
        fs::path c = configured;
        // A relative configured path is looked up through the runtime path search; when nothing is
        // found it stays as written and the existence test below decides.
        if (!host_path_is_absolute(c)) {
            const fs::path found = resolve_existing_runtime_path(psx_path::utf8(c), argv0);
            if (!found.empty()) c = found;
        }
        c = normalize_disc_path_for_launch(c);
        if (media_exists_any(c) && validate_disc_for_launch(c, default_serial)) return absolute_or_same(c);
    }
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    if (!remembered.empty()) {
        const fs::path r = resolve_persisted_disc_path(remembered, exe_dir_from_argv(argv0));
        // The program test comes before validation, so a remembered disc of another program is
        // passed over without a wrong-disc message.
        if (media_exists_any(r) && !disc_belongs_to_other_program(r) && validate_disc_for_launch(r, default_serial))
            return r;
    }
    const std::string title =
        "Select " + g_session_media.picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Repeats until a choice passes or the picker returns false, which gives the empty path. Only
    // an accepted choice reaches disc.cfg, so a refused one is not remembered.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title.c_str(), kDiscFilters, &chosen, "--disc", nullptr, argv0)) return {};
        chosen = normalize_disc_path_for_launch(chosen);
        if (validate_disc_for_launch(chosen, default_serial)) {
            write_cached_path(argv0, "disc.cfg", chosen);
            return absolute_or_same(chosen);
        }
    }
}

std::string session_disc_path(const fs::path& disc) {
    // An empty derived path means no mod supplies an image, and the player's disc is mounted
    // directly.
    const fs::path& derived = PSXMorvekV4::mod_runtime_effective_disc();
    if (derived.empty()) return psx_path::utf8(disc);
    std::printf("psxmorvek: stock disc remains %s; mounting private mod cache %s\n", psx_path::utf8(disc).c_str(),
                psx_path::utf8(derived).c_str());
    std::fflush(stdout);
    return psx_path::utf8(derived);
}
