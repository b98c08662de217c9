/*
 * Keeps what the room agreed, a BIOS token with its CRC and a picture shape, in two file-level
 * records that the setters fill and the rest reads. The BIOS functions turn the token into a file,
 * then compare that file with the one the run is about to boot. The mod functions commit a plan
 * for the disc and afterwards give the identity the seats compare. So the setters come before the
 * checks and the commit, and with a title profile the commit comes before the identity. Nothing
 * here resets the records between matches; a later setter call overwrites them.
 */
#include "netplay_admission.h"

#include <cstdio>
#include <cstring>

#include "bios_resolution.h"
#include "runtime_paths.h"
#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_netplay_front.h"
#include "psx_startup_disc.h"
#include "psx_user_settings.h"
#include "psx_ws_projection.h"
#include "psx_mod_netplay.h"

namespace fs = std::filesystem;

namespace {

// An empty token means no BIOS was agreed. The field holds 15 characters and the NUL, enough for
// both tokens the resolver accepts.
struct SessionBios {
    char token[16] = "";
    uint32_t crc = 0;
} s_bios;

// The numbers count only while `valid` is set; until then the commit looks to the title's feature
// and the player's setting.
struct MatchCapsAspect {
    int valid = 0, num = 4, den = 3;
} s_caps_aspect;

// The image's name: the known retail model, else "BIOS %08x".
std::string image_name(uint32_t crc) {
    size_t n = 0;
    const PsxKnownBiosImage* rows = psx_known_bios_images(&n);
    for (size_t i = 0; i < n; ++i)
        if (rows[i].crc32 == crc) return rows[i].label;
    // An unlisted CRC still gets a printable name: 0x00ab12cd gives "BIOS 00ab12cd", 13
    // characters, well inside the buffer.
    char text[24];
    std::snprintf(text, sizeof text, "BIOS %08x", crc);
    return text;
}

}  // namespace

PSXMorvekV4::NetplayDiscExpect netplay_expect_for_disc_in(const StartupDiscs& discs, const std::string& disc_path) {
    PSXMorvekV4::NetplayDiscExpect e = discs.netplay_expect;
    if (discs.netplay_fps.empty() || disc_path.empty()) return e;
    // The fingerprints run parallel to the roster, so the disc's roster index picks its entry. The
    // list may be shorter or have gaps: with two fingerprints, a disc at index 2 keeps the title's
    // general expectation, as does a disc not in the roster (negative index).
    const int i = PSXMorvekV4::disc_roster_index(discs.metadata_roster, fs::u8path(disc_path));
    if (i >= 0 && size_t(i) < discs.netplay_fps.size() && !discs.netplay_fps[size_t(i)].empty())
        e.toc_fingerprint = discs.netplay_fps[size_t(i)];
    return e;
}

PSXMorvekV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
    return netplay_expect_for_disc_in(g_startup_discs, disc_path);
}

void netplay_set_session_bios(const char* token, uint32_t crc) {
    // Copies the text, so the caller's buffer need not outlive the call; a null token is stored as
    // empty, which withdraws an earlier agreement.
    std::snprintf(s_bios.token, sizeof s_bios.token, "%s", token ? token : "");
    s_bios.crc = crc;
}
const char* netplay_session_bios_token() { return s_bios.token; }
uint32_t netplay_session_bios_crc() { return s_bios.crc; }

fs::path discover_retail_bios_near(const fs::path&) { return {}; }

// The result tells whether the token is known, not whether a file was found. On false `out_path`
// is left as it was, so callers test the result before they read the path.
bool resolve_match_session_bios_path(uint32_t agreed_crc, const std::string& configured_path,
                                     const std::string& bios_argument, const fs::path& exe_dir, fs::path* out_path,
                                     std::string* out_name) {
    if (out_name) out_name->clear();
    const char* token = s_bios.token;
    const bool openbios = std::strcmp(token, "openbios") == 0;
    if (!openbios && std::strcmp(token, "scph1001") != 0) return false;
    if (out_path) out_path->clear();
    if (openbios) return true;
    // Slot order is the priority, and a source with nothing to offer leaves its slot empty, to be
    // skipped below. The last slot stays empty as long as discover_retail_bios_near returns no
    // path.
    fs::path candidates[4];
    if (!configured_path.empty()) candidates[0] = fs::u8path(configured_path);
    if (!bios_argument.empty()) candidates[1] = resolve_bios_path_from(bios_argument, exe_dir);
    candidates[2] = read_cached_path_in(exe_dir, "bios.cfg");
    candidates[3] = discover_retail_bios_near(exe_dir);
    for (const fs::path& c : candidates) {
        // With the error code a bad or unreadable path is just passed over; the overload without
        // it would throw out of the start.
        std::error_code ec;
        if (c.empty() || !fs::is_regular_file(c, ec)) continue;
        uint32_t crc = 0;
        uint64_t size = 0;
        const PsxBiosBackend* backend = bios_backend_for_file(c, &crc, &size);
        if (!backend || backend == psx_bios_bundled()) continue;  // the built-in open image is no retail dump
        // An agreed CRC of 0 matches anything, so the first retail image wins. Otherwise a
        // configured file with another CRC is passed over and bios.cfg's file may still be taken.
        if (agreed_crc && crc != agreed_crc) continue;
        if (out_path) *out_path = c;
        if (out_name) *out_name = image_name(crc);
        return true;
    }
    return true;
}

// Every empty result means "keep the run's BIOS", so a caller can't tell a missing token from a
// missing image here; netplay_check_session_bios makes that distinction.
fs::path netplay_session_bios_image(const std::string& run_bios, const fs::path& exe_dir) {
    if (std::strcmp(s_bios.token, "openbios") == 0) {
        // The program's own open image, where it ships one beside the executable.
        const PsxBiosBackend* open = psx_bios_bundled();
        if (!open) return {};
        const fs::path image = exe_dir / "bios" / "openbios.bin";
        std::error_code ec;
        // The file's presence isn't enough: the back end chosen for it must be the bundled one
        // itself, compared by pointer, or another image under that name would pass as the open
        // one.
        if (!fs::is_regular_file(image, ec) || bios_backend_for_file(image, nullptr, nullptr) != open) return {};
        return image;
    }
    fs::path found;
    std::string name;
    // The run's BIOS goes in twice: first as a path taken literally, then as an argument resolved
    // against the program's folder.
    if (!resolve_match_session_bios_path(s_bios.crc, run_bios, run_bios, exe_dir, &found, &name)) return {};
    return found;
}

SessionBiosCheck netplay_check_session_bios(const std::string& run_bios, const fs::path& exe_dir, bool rematch) {
    SessionBiosCheck c;
    fs::path found;
    std::string name;
    // Without a known token both flags stay false and the line empty, so there is nothing to print
    // or refuse.
    if (!resolve_match_session_bios_path(s_bios.crc, run_bios, run_bios, exe_dir, &found, &name)) return c;
    char text[512];
    if (std::strcmp(s_bios.token, "openbios") == 0) {
        // Said only when the run boots the open image (a build may ship none).
        const PsxBiosBackend* open = psx_bios_bundled();
        // `found` is empty for this token, so the run's own file is tested. A run on some other
        // image returns with neither flag set, not with `missing`.
        if (!open || run_bios.empty() || bios_backend_for_file(fs::u8path(run_bios), nullptr, nullptr) != open)
            return c;
        c.use = true;
        c.line = rematch ? "psxmorvek: rematch session BIOS = OpenBIOS (preference unchanged)\n"
                         : "psxmorvek: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n";
        return c;
    }
    std::error_code ec;
    // Compares the files themselves, so two spellings of one path agree, and an error counts as a
    // mismatch. Finding a fitting dump elsewhere, say through bios.cfg, is not enough: the run
    // must already have been switched to it, as netplay_session_bios_image allows, or this reports
    // `missing`.
    if (found.empty() || !fs::equivalent(found, fs::u8path(run_bios), ec)) {
        c.missing = true;
        std::snprintf(text, sizeof text,
                      rematch ? "psxmorvek: rematch session BIOS scph1001 (crc %08x) required but no validated dump "
                                "\xE2\x80\x94 aborting\n"
                              : "psxmorvek: session BIOS scph1001 (crc %08x) required but no validated dump found "
                                "\xE2\x80\x94 aborting launch (mixed BIOS images would desync)\n",
                      s_bios.crc);
        c.line = text;
        return c;
    }
    c.use = true;
    std::snprintf(text, sizeof text,
                  rematch ? "psxmorvek: rematch session BIOS = %s (%s; preference unchanged)\n"
                          : "psxmorvek: netplay session BIOS = %s (%s; match only; preference unchanged)\n",
                  name.c_str(), found.string().c_str());
    c.line = text;
    return c;
}

int title_netplay_feature_aspect_index() {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    // The profile must take its aspect from settings and name both package and feature. -1 (no
    // such feature) is kept apart from 0 (feature present but off).
    if (!p || !p->aspect_from_settings || !p->settings_package || !p->settings_feature) return -1;
    return PSXMorvekV4::mod_runtime_selected_feature_enabled(p->settings_package, p->settings_feature) ? 1 : 0;
}

void netplay_set_match_caps_aspect(int num, int den) {
    // Both parts must be positive: 16:9 is valid, while 0:0 marks the record invalid and so drops
    // a former room's shape.
    s_caps_aspect.valid = num > 0 && den > 0;
    s_caps_aspect.num = num;
    s_caps_aspect.den = den;
}

bool netplay_commit_mods(const fs::path& disc, std::string* error) {
    if (error) error->clear();
    if (psx_mod_netplay_profile()) {
        // The room's caps decide the picture shape every seat shares; without
        // them (a direct match) the title's feature, then the player's setting.
        int32_t num = 4, den = 3;
        // 4:3 stands wherever ws_video_aspect leaves the values alone.
        ws_video_aspect(&num, &den);
        const MatchCapsAspect& k = s_caps_aspect;
        const NetplayAspectSources src = {k.valid, k.num, k.den, title_netplay_feature_aspect_index(), num, den};
        if (k.valid) std::printf("psxmorvek: netplay mods: the room's caps set the aspect %d:%d\n", k.num, k.den);
        int mode = netplay_match_aspect_mode(&src);
        if (!psx_mod_netplay_set_aspect(uint32_t(mode))) {
            std::printf("psxmorvek: netplay mods: the title has no aspect mode %d; standard picture\n", mode);
            psx_mod_netplay_set_aspect(0);
            // Keeps the printed mode in step with the fallback just requested.
            mode = 0;
        }
        std::printf("psxmorvek: netplay mods: aspect mode %d\n", mode);
        std::fflush(stdout);
        return PSXMorvekV4::mod_runtime_commit_netplay(disc, error);
    }
    // No profile: only this player's own view without content negotiation,
    // else the host's plan when the room carried one, else each side's own.
    if (!PSXMorvekV4::mod_runtime_netplay_content_negotiation())
        return PSXMorvekV4::mod_runtime_commit_netplay_view(disc, error);
    const PsxLobbyMatchCaps* caps = PSXMorvekV4::mod_runtime_netplay_match_caps();
    // Caps that are absent or not valid mean no host plan came with the room, so each side's own
    // plan is committed.
    if (caps && caps->valid) return PSXMorvekV4::mod_runtime_commit_for_netplay(disc, error);
    return PSXMorvekV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

bool netplay_match_content_identity(char out[65], std::string* error) {
    // Emptied first, so a caller that reads `out` after a failure finds an empty string. The
    // buffer must hold 64 digits and the NUL.
    out[0] = 0;
    if (error) error->clear();
    const std::string& plan = PSXMorvekV4::mod_runtime_session_plan_fp();
    if (psx_mod_netplay_profile()) {
        // The profile becomes active through the commit, so asking for the identity too early is
        // an error, not an empty identity.
        if (!psx_mod_netplay_is_active()) {
            if (error) *error = "title netplay profile was not committed";
            return false;
        }
        // The profile, its agreed aspect and settings, and the content plan
        // when it has one: what every seat must share.
        if (!psx_mod_netplay_content_identity(plan.c_str(), out)) {
            if (error) *error = "the title's netplay content identity is invalid";
            return false;
        }
        return true;
    }
    // Without a profile only a negotiated plan is shared.
    if (PSXMorvekV4::mod_runtime_netplay_content_negotiation() && plan.size() == 64)
        std::snprintf(out, 65, "%s", plan.c_str());
    // Success with an empty `out` is a normal answer: without negotiation, or with a plan
    // fingerprint that isn't 64 characters long, there is nothing to compare.
    return true;
}
