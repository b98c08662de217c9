// The program started as a process: command lines and environments with
// their exit codes, output lines and the files they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The folders of one test run. The literal text in a case can't know the run's own root, so
// expand() fills it in from here, and the setup helpers write below install. The exe field stays
// empty until InstallTree::install() has returned the program's path, because install must be
// known first.
struct Layout {
    fs::path root, shared, install, exe;
};

// One row of the table, filled by position. Trailing fields that a row leaves out stay empty, and
// install_dir falls back to its default, while a field in the middle needs a {} as placeholder. A
// row that sets install_dir but no unwanted text or files therefore writes four empty braces after
// err_has. Inserting a field anywhere but at the end shifts the rows that reach past it.
struct Case {
    const char* name;
    std::vector<std::string> args;  // {install}, {root} and {shared} are replaced
    std::map<std::string, std::string> env;  // over the base environment
    // Prepares files after the program is installed and before it starts. A row gives nullptr when
    // the bare install is what it tests; the std::function is then empty and the test body skips
    // it.
    std::function<void(const Layout&)> setup;
    int exit_code;
    // Plain substrings, not patterns, looked up after expand(). Their order within a list is not
    // checked. A text that spans a newline does tie two lines together, which is how some rows
    // prove that one message directly follows another.
    std::vector<std::string> out_has, err_has, out_lacks, err_lacks;
    std::vector<std::string> files;  // must exist afterwards ({install} ...)
    std::vector<std::string> gone;  // must not exist afterwards
    // Relative to the case's root. Rows change it when the program's place is what matters, such
    // as a folder under home for the upward search, or a very long path. The pointer must outlive
    // the table, so it is a literal or comes from a static string.
    const char* install_dir = "shared/install";  // below the case folder
};

// Replaces every occurrence of the three markers and leaves other braces alone. With install at
// /t/shared/install, "{install}/disc.iso" becomes "/t/shared/install/disc.iso". Text without
// markers comes back unchanged.
std::string expand(std::string s, const Layout& l) {
    const std::pair<const char*, std::string> keys[] = {
        {"{install}", l.install.string()}, {"{shared}", l.shared.string()}, {"{root}", l.root.string()}};
    // Each search starts again from the beginning of the string, so the loop ends only because a
    // replacement does not bring its own marker back. The folder paths must therefore not contain
    // "{install}", "{shared}" or "{root}".
    for (const auto& [key, value] : keys)
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::strlen(key), value);
    return s;
}

// Both folders are made by the test body before the program starts. In the table rows bin stays
// empty, so looking for zenity or kdialog there finds nothing, and rows that reach a prompt can
// expect the "no file chooser" message whatever the machine has installed.
std::map<std::string, std::string> base_env(const Layout& l) {
    // No display, no chooser on PATH, a home folder of the case's own.
    return {{"HOME", (l.root / "home").string()}, {"PATH", (l.root / "bin").string()}};
}

// The file names here and in put_disc() are the ones the rows pass as {install}/bios.rom and
// {install}/disc.iso. Renaming one means changing those arguments and the expected output too.
void put_bios(const Layout& l) { write_bios(l.install, "bios.rom"); }
void put_disc(const Layout& l) { write_disc(l.install, "disc.iso"); }
// The packages the build installs beside the program: a match commits the
// title's netplay profile from them.
void put_packages(const Layout& l) {
    // A recursive fs::copy makes the target folder itself but not its parents, so mods has to
    // exist first.
    fs::create_directories(l.install / "mods");
    // The source sits next to the built binary, not next to the installed copy. This overload
    // throws when the source folder is missing, so a build without the packages fails the test
    // during setup instead of running the match rows without them.
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", l.install / "mods" / "bundled",
             fs::copy_options::recursive);
}
// A whole title configuration that needs no executable (all four layout keys
// given) and names no disc.
std::string title_toml(const char* name, const char* id = "", const std::string& game_keys = "",
                       const std::string& tables = "") {
    // The order of the pieces matters because a TOML key belongs to the last header above it:
    // game_keys must come before [recompiler] to land in [game], and tables comes last so that it
    // can open headers of its own. Name and id are pasted in unescaped, so they must not hold
    // quotes or backslashes. Two rows search the result for MAIN.EXE and swap it, so that text has
    // to stay. The addresses are hex: text from 0x10000 with size 0x1000 gives the 0x11000 text
    // end one row expects.
    return std::string("[game]\nname = \"") + name + "\"\nid = \"" + id +
           "\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
           "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n" +
           game_keys + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + tables;
}

// The name and id show up in expected output: "(Fixture, FIX-1)" in the config line, "Select
// Fixture disc image" in the chooser prompt and FIX-1.options as the options file. Since the file
// names no disc, a start with this title alone ends in no_disc.
void put_title(const Layout& l) { write_text(l.install / "game.toml", title_toml("Fixture", "FIX-1")); }

// A folder path long enough that the module path no longer fits the
// program's 1,040-character buffer, so the folder comes from argv[0].
const char* long_install_dir() {
    // Static, so that the pointer returned below stays valid for as long as the case table holds
    // it.
    static const std::string dir = [] {
        std::string d = "shared";
        // Twelve parts of 90 letters with a slash each add 12 * 91 = 1092 characters to the 6 of
        // "shared", so 1098 are reached even before the root is put in front. Splitting the path
        // keeps each name below the usual 255-byte limit of a file system, which one long name
        // would break.
        for (int i = 0; i < 12; ++i) d += "/" + std::string(90, char('a' + i));
        return d;
    }();
    return dir.c_str();
}

const std::vector<Case>& cases() {
    // Built once on first use and kept until the process ends, so the parameters and the pointers
    // inside them stay valid. Rows that expect a refusal set up just enough for the start to get
    // as far as the check they are about, and the text of the refusal, not the exit code alone,
    // shows which check stopped it.
    static const std::vector<Case> k = {
        {"help", {"--help"}, {}, nullptr, 0, {"usage: kestravo"}, {}, {}, {"main() entered"}},
        {"version", {"--version"}, {}, nullptr, 0, {"kestravo "}},
        {"no_bios_headless",
         {"--headless"},
         {},
         nullptr,
         1,
         {},
         {"psxmorvek: main() entered", "headless — cannot prompt for", "psxmorvek: no BIOS selected; exiting.",
          "psxmorvek: start refused (no_bios)"},
         {"loaded game config"}},
        {"no_disc_with_title",
         {"--headless"},
         {},
         put_title,
         1,
         {"psxmorvek: loaded game config {install}/game.toml (Fixture, FIX-1)"},
         {"psxmorvek: no disc image selected; exiting.",
          "No disc selected: No disc image was selected, so the game cannot start.\npsxmorvek: start refused "
          "(no_disc)"},
         {},
         {"no_bios"}},
        {"named_disc_missing",
         {"--headless", "--disc", "missing.iso"},
         {},
         nullptr,
         1,
         {},
         {"Disc Image Not Found: ", "psxmorvek: start refused (no_disc)"}},
        {"bios_wrong_size",
         {"--headless", "--bios", "{install}/bad.bin"},
         {},
         [](const Layout& l) { write_text(l.install / "bad.bin", std::string(1000, 'x')); },
         1,
         {},
         {"BIOS Mismatch: That BIOS (1000 bytes, CRC32 ", "psxmorvek: start refused (no_bios)"}},
        {"headless_env_zero_is_off",
         {},
         {{"PSX_HEADLESS", "0"}},
         nullptr,
         1,
         {"the launcher window could not open"},
         {"no file chooser (zenity or kdialog) found", "start refused (no_bios)"},
         {},
         {"headless — cannot prompt"}},
        {"headless_env_empty_is_off",
         {},
         {{"PSX_HEADLESS", ""}},
         nullptr,
         1,
         {},
         {"no file chooser (zenity or kdialog) found"},
         {},
         {"headless — cannot prompt"}},
        {"headless_env_word_is_on",
         {},
         {{"PSX_HEADLESS", "no"}},
         nullptr,
         1,
         {},
         {"headless — cannot prompt"},
         {},
         {"no file chooser"}},
        {"hidden_window_env_is_quiet", {}, {{"PSX_HIDDEN_WINDOW", "1"}}, nullptr, 1, {}, {"headless — cannot prompt"}},
        {"deprecated_switch_on",
         {"--headless"},
         {{"PSX_PGXP_DATAFLOW", "on"}},
         nullptr,
         1,
         {},
         {"Deprecated PGXP method: PSX_PGXP_DATAFLOW is DEPRECATED and disabled."},
         {},
         {"main() entered"}},
        {"deprecated_switch_too_long",
         {"--headless"},
         {{"PSX_NATIVE_PRECISION_SLICES", "falsey"}},
         nullptr,
         1,
         {},
         {"PSX_NATIVE_PRECISION_SLICES is DEPRECATED"},
         {},
         {"main() entered"}},
        {"deprecated_switch_off_passes",
         {"--headless"},
         {{"PSX_PGXP_OPERATIONS", "False"}},
         nullptr,
         1,
         {},
         {"main() entered", "start refused (no_bios)"},
         {},
         {"DEPRECATED"}},
        {"title_config_unreadable",
         {"--headless"},
         {},
         [](const Layout& l) { write_text(l.install / "game.toml", "[game\nname = \n"); },
         1,
         {},
         {"psxmorvek: failed to load the title configuration {install}/game.toml (found in the program's folders): "},
         {"loaded game config"},
         {"no_bios", "no_disc", "--game"}},
        // The refusal names the file that was read and how it was found.
        {"title_config_named_unreadable",
         {"--headless", "--game", "{install}/named.toml"},
         {},
         [](const Layout& l) { write_text(l.install / "named.toml", "[game\nname = \n"); },
         1,
         {},
         {"psxmorvek: failed to load --game {install}/named.toml: "},
         {"loaded game config"}},
        {"title_config_beside_disc_unreadable",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{root}/discs/demo.iso"},
         {},
         [](const Layout& l) {
             // A usable BIOS and disc are in place, so the broken configuration is the one thing
             // left that can end this start.
             put_bios(l);
             write_disc(l.root / "discs", "demo.iso");
             // The name is the disc's without its extension plus .game.toml: demo.iso goes with
             // demo.game.toml. The header lacks its closing bracket, so parsing fails at once. The
             // expected text says "found beside the disc" and must not mention --game, as no such
             // option was given.
             write_text(l.root / "discs" / "demo.game.toml", "[game\nname = \n");
         },
         1,
         {},
         {"psxmorvek: failed to load the title configuration {root}/discs/demo.game.toml (found beside the disc): "},
         {"loaded game config"},
         {"--game"}},
        {"title_config_beside_disc_loaded",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{root}/discs/demo.iso"},
         {},
         [](const Layout& l) {
             put_bios(l);
             write_disc(l.root / "discs", "demo.iso");
             // No id is passed, which is why the expected line shows "(Beside, )" with nothing
             // after the comma. The disc lies outside the install folder, so this file can't be
             // mistaken for one found in the program's folders.
             write_text(l.root / "discs" / "demo.game.toml", title_toml("Beside"));
         },
         0,
         {"psxmorvek: loaded game config {root}/discs/demo.game.toml (Beside, ), found beside the disc"}},
        {"broken_settings_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) { write_text(l.install / "settings.toml", "x = = 1\n"); },
         1,
         {},
         {"Settings file ignored: settings.toml has a TOML syntax error",
          "The broken file was preserved as:\n{install}/settings.toml.bad"},
         {},
         {},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        {"memcard_dir_cannot_be_created",
         {"--headless", "--memcard-dir", "blocker/cards"},
         {},
         [](const Layout& l) { write_text(l.install / "blocker", "x"); },
         1,
         {},
         {"psxmorvek: cannot create --memcard-dir {install}/blocker/cards: ", "start refused (memcard_dir)"}},
        {"memcard_dir_created_beside_program",
         {"--headless", "--memcard-dir", "cards"},
         {},
         nullptr,
         1,
         {"psxmorvek: CLI writable-state directory = {install}/cards"},
         {},
         {},
         {},
         {"{install}/cards"}},
        {"boots_to_console_bring_up",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"psxmorvek runtime: loading BIOS from {install}/bios.rom", "psxmorvek: disc mounted: {install}/disc.iso"},
         {"tty: boot: starting the disc's program"},
         {},
         {"start refused"},
         {"{install}/card1.mcd", "{install}/card2.mcd"},
         {"{install}/disc.cfg", "{install}/bios.cfg"}},
        {"cards_in_the_memcard_dir",
         {"--headless", "--memcard-dir", "cards", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"execution completed"},
         {},
         {},
         {},
         {"{install}/cards/card1.mcd", "{install}/cards/card2.mcd"},
         {"{install}/card1.mcd"}},
        {"session_runs_to_the_programs_end",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"psxmorvek: BIOS {install}/bios.rom: CRC32 ", "back end interpreter", "psxmorvek: headless frontend enabled",
          "psxmorvek runtime: executing from PC=0xBFC00000", "psxmorvek runtime: execution completed, PC=0x00000000"},
         {},
         {"start refused"},
         {},
         {"{root}/psx_cps_exit_trace.json"}},
        {"headless_runs_the_software_renderer",
         {"--headless", "--renderer", "opengl", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"psxmorvek: renderer backend requested: software (headless)\n", "execution completed"},
         {},
         {"falling back", "Vulkan"}},
        {"vulkan_becomes_opengl_in_a_hidden_window",
         {"--hidden-window", "--renderer", "vulkan", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"psxmorvek: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n"
          "psxmorvek: renderer backend requested: opengl\n",
          "psxmorvek: renderer = opengl (opengl)\n"},
         {},
         {"falling back"}},
        {"hidden_opengl_runs_on_a_hidden_context",
         {"--headless-opengl", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"psxmorvek: renderer backend requested: opengl (hidden context)\n",
          "psxmorvek: hidden OpenGL headless enabled (EGL surfaceless pbuffer)\n", "execution completed"},
         {},
         {"falling back"}},
        {"netplay_match_refused_without_a_host_catalog",
         {"--headless", "--netplay", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l), put_packages(l); },
         1,
         {},
         {"psxmorvek: netplay refused: This title has no qualified host simulation catalog.\n"},
         {"executing from"},
         {"start refused"},
         {},
         {"{root}/psx_cps_exit_trace.json"}},
        {"netplay_match_without_an_address",
         {"--headless", "--net-bind", "", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l), put_packages(l); },
         1,
         {},
         {"psxmorvek: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session=1)",
          "Match could not start: No address to listen on was given for this match, so it cannot start.",
          "psxmorvek: start refused (netplay_address)"},
         {"executing from"}},
        {"replay_that_cannot_be_played_ends_the_run",
         {"--headless", "--replay", "{install}/match.rpl", "--bios", "{install}/bios.rom", "--disc",
          "{install}/disc.iso"},
         {{"PSX_REPLAY_EXIT_AT_END", "1"}},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         4,
         {"psxmorvek: run ends: replay_not_played\n"},
         {"replay: Replay not played: cannot open the file\n"},
         {"replay_playing"}},
        {"capture_state_needs_a_title_program",
         {"--headless", "--load-state", "{install}/x.pst", "--exit-at-frame", "5", "--bios", "{install}/bios.rom",
          "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         2,
         {},
         {"psxmorvek capture: --load-state requires a game save-state context: no title configuration with an "
          "entry_pc (give --game TITLE.game.toml)\n"},
         {"executing from"}},
        {"capture_state_and_replay_conflict",
         {"--headless", "--load-state", "{install}/x.pst", "--exit-at-frame", "5", "--bios", "{install}/bios.rom",
          "--disc", "{install}/disc.iso"},
         {{"PSX_REPLAY_FILE", "m.rpl"}},
         [](const Layout& l) {
             // Nothing writes x.pst or m.rpl, so the refusal has to come from the combination of
             // the two requests and not from reading either file.
             put_bios(l), put_disc(l);
             std::string toml = title_toml("Fixture", "FIX-1");
             // The 8 is the length of MAIN.EXE. The new name agrees with the serial SLUS-00001
             // that other rows expect for the disc from write_disc(), so the start is not ended by
             // the wrong-disc check. The title also supplies an entry_pc, without which the row
             // above this one is refused for a different reason. What remains is the conflict
             // between the state and the replay.
             toml.replace(toml.find("MAIN.EXE"), 8, "SLUS_000.01");
             write_text(l.install / "game.toml", toml);
         },
         2,
         {},
         {"psxmorvek capture: the replay supplies its own initial state\n"},
         {"executing from"}},
        {"offline_session_is_not_a_match",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"execution completed"},
         {},
         {"netplay"},
         {"netplay"}},
        {"wrong_disc_refused",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) {
             put_bios(l), put_disc(l);
             std::string toml = title_toml("Fixture", "FIX-1");
             // The boot name SLUS_000.02 is reported as SLUS-00002, while the disc is SLUS-00001.
             // The row also checks that disc.cfg is absent afterwards: a refused disc must not be
             // remembered for the next start.
             toml.replace(toml.find("MAIN.EXE"), 8, "SLUS_000.02");  // the title's boot serial
             write_text(l.install / "game.toml", toml);
         },
         1,
         {},
         {"Disc verification failed: This disc is SLUS-00001. This build needs SLUS-00002.",
          "psxmorvek: start refused (wrong_disc)"},
         {"loading BIOS"},
         {},
         {},
         {"{install}/disc.cfg", "{root}/psx_cps_exit_trace.json"}},
        {"bios_unreadable",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) { put_disc(l), fs::create_directories(l.install / "bios.rom"); },
         1,
         {},
         {"psxmorvek: cannot read BIOS file {install}/bios.rom: it is a folder",
          "BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000) is not an image this build was compiled from.",
          "psxmorvek: start refused (no_bios)"},
         {"loading BIOS"},
         {},
         {},
         {"{root}/psx_cps_exit_trace.json"}},
        {"bios_one_kib_short",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) {
             put_disc(l);
             // 523264 is 512 * 1024 - 1024, so the image is exactly 1 KiB short of the accepted
             // 524288 bytes. The message has to quote the real size, which shows that the length
             // was measured and not just compared.
             write_text(l.install / "bios.rom", std::string(523264, '\0'));
         },
         1,
         {},
         {"BIOS Mismatch: That BIOS (523264 bytes, CRC32 ",
          "This build accepts: any 512 KB PlayStation BIOS image (run by the interpreter)",
          "psxmorvek: start refused (no_bios)"},
         {"loading BIOS"}},
        {"any_512_kib_image_runs",
         {"--headless", "--bios", "{install}/other.rom", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) {
             put_disc(l);
             // Starts from a working image and changes it, because a file of arbitrary bytes would
             // have the right size but no code to run, and the row expects execution to complete.
             std::string rom = read_text(write_bios(l.install, "other.rom"));
             // XOR with a non-zero value is certain to change the byte, so the CRC32 differs while
             // the size stays at 512 KiB.
             rom.back() ^= 0x5A;  // past the code: another image that still boots
             write_text(l.install / "other.rom", rom);
         },
         0,
         {"psxmorvek: BIOS {install}/other.rom: CRC32 ", "not a known retail model",
          "psxmorvek runtime: loading BIOS from {install}/other.rom", "execution completed"},
         {},
         {},
         {"start refused"}},
        {"unquoted_disc_path_with_spaces",
         {"--headless", "--disc", "{install}/my", "game/disc", "one.iso", "--bios", "{install}/bios.rom"},
         {},
         [](const Layout& l) { put_bios(l), write_disc(l.install / "my game", "disc one.iso"); },
         0,
         {"psxmorvek: disc mounted: {install}/my game/disc one.iso"}},
        {"debug_port_kept_off_by_the_variable",
         {"--headless", "--bios", "{install}/bios.rom", "--disc", "{install}/disc.iso", "--debug-port", "45917"},
         {{"PSX_DEBUG_SERVER", "0"}},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"psxmorvek: PSX_DEBUG_SERVER=0 keeps the debug server off; --debug-port 45917 is not used\n"},
         {},
         {"LISTENING"}},
        {"positional_bios",
         {"--headless", "{install}/bios.rom", "--disc", "{install}/disc.iso", "extra"},
         {},
         [](const Layout& l) { put_bios(l), put_disc(l); },
         0,
         {"loading BIOS from {install}/bios.rom"},
         {"ignoring unexpected positional argument after BIOS selection: extra"}},
        {"settings_bios_anchored_on_program_folder",
         {"--headless", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) {
             put_bios(l), put_disc(l);
             // The path is relative on purpose. The program runs with the case's root as its
             // working folder, where no bios.rom exists, so the BIOS loads only if the path is
             // resolved against the program's folder.
             write_text(l.install / "settings.toml", "[bios]\npath = \"bios.rom\"\n");
         },
         0,
         {"loading BIOS from {install}/bios.rom"}},
        {"unknown_option_refused",
         {"--frobnicate", "--headless"},
         {},
         nullptr,
         1,
         {},
         {"psxmorvek: unknown option --frobnicate"},
         {},
         {"start refused (no_bios)"}},
        {"unknown_values_ignored", {"--headless", "--debug-port"}, {}, nullptr, 1, {}, {"start refused (no_bios)"}},
        {"title_config_found_upward_in_dev_tree",
         {"--headless"},
         {},
         [](const Layout& l) { write_text(l.root / "home" / "dev" / "game.toml", title_toml("Dev")); },
         1,
         {"loaded game config {root}/home/dev/game.toml (Dev, )"},
         {"no_disc"},
         {},
         {},
         {},
         {},
         "home/dev/build"},
        {"upward_search_stops_at_shared_folder",
         {"--headless"},
         {},
         [](const Layout& l) { write_text(l.shared / "game.toml", title_toml("Planted")); },
         1,
         {},
         {"no_bios"},
         {"loaded game config"}},
        {"upward_search_stops_at_home",
         {"--headless"},
         {},
         [](const Layout& l) { write_text(l.root / "home" / "game.toml", title_toml("Planted")); },
         1,
         {},
         {"no_bios"},
         {"loaded game config"},
         {},
         {},
         {},
         "home/app"},
        {"long_program_path_falls_back_to_argv0",
         {"--headless"},
         {},
         put_title,
         1,
         {"loaded game config {install}/game.toml (Fixture, FIX-1)"},
         {"no_disc"},
         {},
         {},
         {},
         {},
         long_install_dir()},
        {"long_program_path_takes_appimage_first",
         {"--headless"},
         {{"APPIMAGE", "{root}/appimage/Kestravo.AppImage"}},
         [](const Layout& l) {
             // Both places get a valid title with a different name, so the name in the output
             // tells which folder was searched first. If only one file existed, the row would pass
             // whatever the order.
             put_title(l);
             write_text(l.root / "appimage" / "game.toml", title_toml("AppImage"));
         },
         1,
         {"loaded game config {root}/appimage/game.toml (AppImage, )"},
         {},
         {},
         {},
         {},
         {},
         long_install_dir()},
        {"short_program_path_ignores_appimage",
         {"--headless"},
         {{"APPIMAGE", "{root}/appimage/Kestravo.AppImage"}},
         [](const Layout& l) {
             // The same two files as in the row before, but with the default short install folder.
             // Here the program's own path can be read, so APPIMAGE must have no influence and
             // Fixture is the title that loads.
             put_title(l);
             write_text(l.root / "appimage" / "game.toml", title_toml("AppImage"));
         },
         1,
         {"loaded game config {install}/game.toml (Fixture, FIX-1)"}},
        {"program_named_config_wins",
         {"--headless"},
         {},
         [](const Layout& l) {
             put_title(l);
             // Both names exist in one folder, so the row tests precedence: the file named after
             // the program is taken and the general game.toml is passed over.
             write_text(l.install / "kestravo.game.toml", title_toml("Own"));
         },
         1,
         {"loaded game config {install}/kestravo.game.toml (Own, )"}},
        {"overlay_floor_from_environment",
         {"--headless"},
         {{"PSX_OVERLAY_REGION_FLOOR", "0x120000"}},
         put_title,
         1,
         {"psxmorvek: overlay_region_floor = 0x120000 (game text end), text_image_lo = 0x10000"}},
        {"overlay_floor_without_high_bits_ignored",
         {"--headless"},
         {{"PSX_OVERLAY_REGION_FLOOR", "0x8000"}},
         put_title,
         1,
         {"psxmorvek: overlay_region_floor = 0x11000 (game text end)"}},
        {"fov_scale_env_out_of_range",
         {"--headless"},
         {{"PSX_GTE_FOV_SCALE", "9"}},
         nullptr,
         1,
         {},
         {"psxmorvek: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)"}},
        {"fov_scale_env_not_a_number",
         {"--headless"},
         {{"PSX_GTE_FOV_SCALE", "1.5x"}},
         nullptr,
         1,
         {},
         {"PSX_GTE_FOV_SCALE=\"1.5x\" ignored"}},
        {"fov_scale_env_accepted",
         {"--headless"},
         {{"PSX_GTE_FOV_SCALE", "1.5"}},
         nullptr,
         1,
         {},
         {},
         {},
         {"PSX_GTE_FOV_SCALE"}},
        {"game_mode_with_known_disc_skips_launcher",
         {"--game-mode", "--disc", "{install}/disc.iso"},
         {},
         put_disc,
         1,
         {"psxmorvek: game mode (--game-mode): fullscreen, no launcher"},
         {},
         {"launcher window could not open"}},
        {"game_mode_without_disc_keeps_launcher",
         {},
         {{"PSX_GAME_MODE", "1"}},
         nullptr,
         1,
         {"psxmorvek: game mode (PSX_GAME_MODE): fullscreen, launcher first (no disc set up yet)",
          "the launcher window could not open"}},
        {"game_mode_off_in_quiet_mode", {"--headless", "--game-mode"}, {}, nullptr, 1, {}, {}, {"game mode"}},
        {"no_launcher_env_starts_directly",
         {},
         {{"PSX_NO_LAUNCHER", ""}},
         nullptr,
         1,
         {},
         {"no file chooser"},
         {"launcher window could not open"}},
        {"settings_skip_launcher",
         {},
         {},
         [](const Layout& l) { write_text(l.install / "settings.toml", "[launcher]\nskip_launcher = true\n"); },
         1,
         {},
         {"start refused (no_bios)"},
         {"launcher window could not open"}},
        {"launcher_forced_over_no_launcher",
         {"--no-launcher", "--launcher"},
         {{"PSX_NO_LAUNCHER", "1"}},
         nullptr,
         1,
         {"launcher window could not open"}},
        {"guest_cycle_scale_from_environment",
         {"--headless"},
         {{"PSX_GUEST_CYCLE_SCALE", "4"}},
         nullptr,
         1,
         {},
         {"[timing] guest_cycle_scale 4 (instructions charge 1/4 of their guest cycles"}},
        {"guest_cycle_scale_one_is_silent",
         {"--headless"},
         {{"PSX_GUEST_CYCLE_SCALE", "1"}},
         nullptr,
         1,
         {},
         {},
         {},
         {"[timing]"}},
        {"program_of_a_disc_set_boots_its_own_disc",
         {"--headless", "--bios", "{install}/bios.rom"},
         {},
         [](const Layout& l) {
             put_bios(l);
             // Both discs are real images, so the expected mount line depends on the choice made
             // and not on which file happens to be there.
             write_disc(l.install, "one.iso");
             write_disc(l.install, "two.iso");
             // Numbers in program_discs count from 1: [2] means the second entry of discs,
             // two.iso. Counting from 0 would point past the end of the list. The command line
             // names no disc, so the set has to supply it.
             write_text(l.install / "game.toml",
                        title_toml("T", "", "discs = [\"one.iso\", \"two.iso\"]\nprogram_discs = [2]"));
         },
         0,
         {"psxmorvek: program of a 2-disc set; this build boots 1 of them (first: set disc 2)",
          "disc mounted: {install}/two.iso"}},
        {"title_options_armed_in_card_folder",
         {"--headless", "--memcard-dir", "cards"},
         {},
         [](const Layout& l) {
             put_title(l);
             // One [[option]] entry gives the "1 field(s)" in the expected line. The target path
             // shows two more rules: the file goes to the folder from --memcard-dir, and its name
             // is the title's id, FIX-1.
             write_text(l.install / "game_options.toml",
                        "[[option]]\nname = \"sound_mode\"\naddr = \"800F0000\"\nsize = 1\nmax = 2\n");
         },
         1,
         {},
         {"psxmorvek: game options persistence armed (1 field(s)) -> {install}/cards/FIX-1.options"}},
        {"title_options_file_broken",
         {"--headless"},
         {},
         [](const Layout& l) {
             put_title(l);
             // This is valid TOML with the wrong type, a number where the name belongs. The file
             // is reported and ignored, and the start goes on until it ends for want of a disc,
             // which is why both messages are expected.
             write_text(l.install / "game_options.toml", "[[option]]\nname = 5\n");
         },
         1,
         {},
         {"psxmorvek: game_options.toml ignored: ", "start refused (no_disc)"}},
        {"mods_folder_with_packages_reported",
         {"--headless"},
         {},
         [](const Layout& l) { write_text(l.install / "mods" / "widescreen" / "manifest.toml", "id = \"w\"\n"); },
         1,
         {},
         {"psxmorvek: mods unavailable: the mod runtime is not part of this build", "start refused (no_bios)"}},
        {"empty_mods_folder_is_fine",
         {"--headless"},
         {},
         [](const Layout& l) { fs::create_directories(l.install / "mods"); },
         1,
         {},
         {"start refused (no_bios)"},
         {},
         {"mods unavailable"}},
        {"remembered_bios_line_with_crlf",
         {"--headless", "--disc", "{install}/disc.iso"},
         {},
         [](const Layout& l) {
             put_disc(l);
             // The BIOS lies in a subfolder, so the remembered line is a relative path with a
             // folder part, to be resolved from the program's folder.
             write_bios(l.install / "bios", "scph.bin");
             // The first line is the path and its carriage return must be dropped along with the
             // newline; kept, it would be part of the file name and nothing would be found. The
             // second line checks that reading stops after the first.
             write_text(l.install / "bios.cfg", "bios/scph.bin\r\nignored second line\n");
         },
         0,
         {"loading BIOS from {install}/bios/scph.bin"}},
        {"remembered_disc_used_without_title",
         {"--headless", "--bios", "{install}/bios.rom"},
         {},
         [](const Layout& l) {
             put_bios(l);
             write_disc(l.install / "discs", "t.iso");
             // There is no game.toml and no --disc here, so disc.cfg is the one source of the
             // disc. The relative line is resolved from the install folder, as the expected mount
             // path shows.
             write_text(l.install / "disc.cfg", "discs/t.iso\n");
         },
         0,
         {"disc mounted: {install}/discs/t.iso"}},
        {"program_named_config_that_is_a_folder_is_skipped",
         {"--headless"},
         {},
         [](const Layout& l) {
             put_title(l);
             // The folder bears the name that would win over game.toml if it were a file. The
             // search has to test for a file and carry on to the next name; testing for mere
             // existence would stop at something that can't be read.
             fs::create_directories(l.install / "kestravo.game.toml");
         },
         1,
         {"loaded game config {install}/game.toml (Fixture, FIX-1)"}},
        {"broken_settings_replace_an_older_bad_copy",
         {"--headless"},
         {},
         [](const Layout& l) {
             write_text(l.install / "settings.toml", "[audio\n");
             // An older copy already holds the target name, so moving the broken file has to
             // replace it. As settings.toml.bad exists before the start too, it is the absence of
             // settings.toml afterwards that shows the move took place.
             write_text(l.install / "settings.toml.bad", "old\n");
         },
         1,
         {},
         {"The broken file was preserved as:"},
         {},
         {},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        {"deprecated_switch_zero_passes",
         {"--headless"},
         {{"PSX_PGXP_DATAFLOW", "0"}},
         nullptr,
         1,
         {},
         {"start refused (no_bios)"},
         {},
         {"DEPRECATED"}},
        {"deprecated_switch_yes_stops",
         {"--headless"},
         {{"PSX_PGXP_OPERATIONS", "yes"}},
         nullptr,
         1,
         {},
         {"PSX_PGXP_OPERATIONS is DEPRECATED"},
         {},
         {"main() entered"}},
        // Malformed UTF-8 made the TOML library read past its buffer; such files
        // are refused before they reach it.
        {"title_config_not_utf8",
         {"--headless"},
         {},
         [](const Layout& l) {
             // The byte 0xFF can't occur in valid UTF-8. Four ASCII bytes come before the first
             // one, the quote and the letters a, u and n, at offsets 0 to 3, so the error names
             // byte 4, counted from zero.
             write_text(l.install / "game.toml", "'aun" + std::string(35, '\xff') + "'a[bi&  \"b]");
         },
         1,
         {},
         {"failed to load the title configuration {install}/game.toml (found in the program's folders): TOML syntax "
          "error in {install}/game.toml: the file is not "
          "valid UTF-8 (byte 4)"}},
        {"settings_not_utf8_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) {
             // Apart from the encoding this is well-formed: a header and a key with a closed
             // literal string. The file is therefore set aside because of its bytes and not
             // because of some other mistake in it.
             write_text(l.install / "settings.toml", "[bios]\npath = '" + std::string(35, '\xff') + "'\n");
         },
         1,
         {},
         {"Settings file ignored: settings.toml has a TOML syntax error"},
         {},
         {},
         {"{install}/settings.toml.bad"}},
        // The TOML library parses nested arrays and inline tables by recursion:
        // a few KiB nested thousands deep overflowed the stack of the start.
        {"settings_nested_too_deep_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) {
             // The brackets are balanced, so the nesting depth of 20000 is the reason for refusal
             // and not an unclosed array. The key is on the third line, after the header and the
             // renderer, as the message says. At 40,004 bytes the line stays within the 65536-byte
             // limit, so that check has nothing to report.
             write_text(l.install / "settings.toml", "[video]\nrenderer = \"software\"\nx = " +
                                                         std::string(20000, '[') + std::string(20000, ']') + "\n");
         },
         1,
         {},
         {"Settings file ignored: settings.toml has a TOML syntax error",
          "arrays and inline tables nest deeper than 64 levels (line 3)"},
         {},
         {},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        // The library builds an error text for every part of a dotted key or
        // header, and a line of 40,000 parts stalled the start for most of a
        // minute; so parts, and the length of a line, are counted first.
        {"settings_header_of_too_many_parts_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) {
             std::string head = "[";
             // 39999 times "a." and the final "a" make 40000 parts. The line is 80,001 bytes and
             // so breaks the 65536-byte limit as well; the row expects the count of parts to be
             // the one reported.
             for (int i = 0; i < 39999; ++i) head += "a.";
             write_text(l.install / "settings.toml", head + "a]\nx = 1\n");
         },
         1,
         {},
         {"Settings file ignored: settings.toml has a TOML syntax error",
          "the header has 40000 key parts, more than 64 (line 1, column 1)"},
         {},
         {},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        {"settings_dotted_key_of_too_many_parts_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) {
             std::string key = "[video]\n  \"q\".";
             // The count is 1 for the quoted part, 39998 from the loop and 1 for the last "a",
             // together 40000, the same total as in the header row.
             for (int i = 0; i < 39998; ++i) key += "a.";
             write_text(l.install / "settings.toml", key + "a = 1\n");
         },
         1,
         {},
         {"Settings file ignored: settings.toml has a TOML syntax error",
          "the key has 40000 key parts, more than 64 (line 2, column 3)"},
         {},
         {},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        {"settings_line_too_long_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) {
             // The third line has 5 bytes up to and including the opening quote, 102400 letters
             // and a closing quote: 102406 in all. The column in the message, 65537, is the first
             // one past the limit. It is otherwise a valid string, so length alone decides.
             write_text(l.install / "settings.toml",
                        "[video]\nrenderer = \"software\"\nx = \"" + std::string(102400, 'x') + "\"\n");
         },
         1,
         {},
         {"Settings file ignored: settings.toml has a TOML syntax error",
          "the line is 102406 bytes, more than 65536 (line 3, column 65537)"},
         {},
         {},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        // A file that cannot be read is set aside too, but not as a syntax error.
        {"settings_too_large_set_aside",
         {"--headless"},
         {},
         [](const Layout& l) {
             // The beginning of the file is valid, which leaves the size as the reason for setting
             // it aside.
             write_text(l.install / "settings.toml", "[video]\nrenderer = \"software\"\n");
             // 17 << 20 is 17,825,792 bytes, one MiB over the limit of 16. resize_file() extends
             // the file with zero bytes, so the test needs no large string in memory, and the
             // error must speak of the size and not of syntax, although the zeros would not parse
             // either.
             fs::resize_file(l.install / "settings.toml", uintmax_t(17) << 20);
         },
         1,
         {},
         {"Settings file ignored: settings.toml could not be read", "more than 16 MiB",
          "Make it a readable file of at most 16 MiB"},
         {},
         {"has a TOML syntax error", "Fix the syntax error"},
         {"{install}/settings.toml.bad"},
         {"{install}/settings.toml"}},
        {"title_config_nested_too_deep",
         {"--headless"},
         {},
         [](const Layout& l) {
             std::string deep;
             // Each round opens one inline table inside the last, 20000 deep, and the same number
             // of closing braces follows the 1, so the text is balanced. At 80,005 bytes the line
             // is over the length limit too, and the row expects the depth to be named.
             for (int i = 0; i < 20000; ++i) deep += "{a=";
             write_text(l.install / "game.toml", "x = " + deep + "1" + std::string(20000, '}') + "\n");
         },
         1,
         {},
         {"failed to load the title configuration {install}/game.toml (found in the program's folders): TOML syntax "
          "error in {install}/game.toml: arrays and inline "
          "tables nest deeper than 64 levels (line 1)"}},
        {"title_config_header_of_too_many_parts",
         {"--headless"},
         {},
         [](const Layout& l) {
             std::string head = "x = 1\n[[game.";
             // The parts are "game", 19998 from the loop and the last "a", which makes 20000. The
             // line is 40,006 bytes long, below the length limit.
             for (int i = 0; i < 19998; ++i) head += "a.";
             write_text(l.install / "game.toml", head + "a]]\n");
         },
         1,
         {},
         {"failed to load the title configuration {install}/game.toml (found in the program's folders): TOML syntax "
          "error in {install}/game.toml: the header has 20000 "
          "key parts, more than 64 (line 2, column 1)"}},
        {"audit_without_manifests_fails",
         {"--audit-mod-plugins"},
         {},
         nullptr,
         1,
         {"mod plugin audit: 0 manifest(s), 0 declared id(s), 10 registered id(s)", "mod plugin audit: FAIL"}},
        {"launcher_disc_check_verified",
         {"--launcher-disc-check", "--disc", "{install}/disc.iso"},
         {},
         put_disc,
         0,
         {"launcher-disc-check expected= serial=SLUS-00001 verdict=1 iso=1 handoff=0 crc_required=0 config="},
         {},
         {"loading BIOS"}},
        {"launcher_disc_check_missing_disc",
         {"--launcher-disc-check", "--disc", "{install}/missing.iso"},
         {},
         nullptr,
         1,
         {"launcher-disc-check expected= serial= verdict=3 iso=0 handoff=0 crc_required=0 config="},
         {},
         {"loading BIOS"}},
        {"netplay_query_answered_without_window",
         {"--netplay-query", "{root}/q.json"},
         {},
         nullptr,
         0,
         {},
         {},
         {"loading BIOS", "launcher closed"},
         {"netplay queries are answered by the launcher"},
         {"{root}/q.json.answer"}},
        // A query file that is no regular file of a sane size is refused,
        // not waited on or read without end; an answer name a FIFO holds is
        // neither opened for writing (which waits for a reader) nor replaced.
        {"netplay_query_fifo_refused",
         {"--netplay-query", "{root}/q.json"},
         {},
         [](const Layout& l) { ASSERT_EQ(mkfifo((l.root / "q.json").c_str(), 0600), 0); },
         1,
         {},
         {"psxmorvek: cannot read --netplay-query {root}/q.json: a FIFO, not a regular file\n"},
         {},
         {},
         {},
         {"{root}/q.json.answer"}},
        {"netplay_query_too_large_refused",
         {"--netplay-query", "{root}/q.json"},
         {},
         [](const Layout& l) { write_text(l.root / "q.json", std::string(2 << 20, ' ')); },
         1,
         {},
         {"psxmorvek: cannot read --netplay-query {root}/q.json: 2097152 bytes, more than the 1048576-byte limit "
          "for a netplay query\n"},
         {},
         {},
         {},
         {"{root}/q.json.answer"}},
        {"netplay_query_answer_name_held_by_a_fifo",
         {"--netplay-query", "{root}/q.json"},
         {},
         [](const Layout& l) { ASSERT_EQ(mkfifo((l.root / "q.json.answer").c_str(), 0600), 0); },
         1,
         {},
         {"psxmorvek: cannot write the netplay answer {root}/q.json.answer: the name holds no regular file\n"},
         {},
         {},
         {"{root}/q.json.answer"}},
    };
    return k;
}

// Cases print by name in failure reports.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; each parameter gets a new InstallTree in the test body, so rows do
// not see each other's files and can run alone or in any order.
class StartupProcess : public ::testing::TestWithParam<Case> {};

// Runs one row: lay out the folders, install the program, apply the row's setup, start the
// process, then compare its exit code, streams and files. The checks are non-fatal, so one run
// reports every mismatch of the row together.
TEST_P(StartupProcess, ExitCodeOutputAndFiles) {
    const Case& c = GetParam();
    InstallTree tree;
    // The program's path is left empty here because tree.install() needs the install folder from
    // this very object.
    Layout l{tree.root, tree.shared, tree.root / c.install_dir, {}};
    fs::create_directories(l.root / "home");
    fs::create_directories(l.root / "bin");
    l.exe = tree.install(l.install);
    // Comes after install() so that the folder exists for the files written into it, and before
    // the start so that the program finds them. An ASSERT inside a setup returns from the lambda
    // alone; the failure is recorded and the body carries on with the run.
    if (c.setup) c.setup(l);
    std::map<std::string, std::string> env = base_env(l);
    // Assignment lets a row override HOME or PATH as well as add variables. Values may hold
    // markers, as the APPIMAGE rows do, but names are used as written. An empty value is passed on
    // as an empty string, which some rows need to tell apart from an unset variable.
    for (const auto& [k, v] : c.env) env[k] = expand(v, l);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, l));
    // The last argument is the working folder. It differs from the install folder, so rows with
    // relative paths can tell whether the program resolves them from its own place, and files such
    // as psx_cps_exit_trace.json are looked for in the root.
    const RunResult r = run_program(l.exe, args, env, l.root);
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << log;
    // The failure text shows the row's unexpanded string first, so it can be found in the table,
    // and then both streams.
    for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(expand(s, l)), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.err_has) EXPECT_NE(r.err.find(expand(s, l)), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.out_lacks) EXPECT_EQ(r.out.find(expand(s, l)), std::string::npos) << s << "\n" << log;
    // Kept apart from out_lacks because a text may be proper on one stream and wrong on the other:
    // the help row prints its usage on stdout and checks that stderr has no "main() entered".
    for (const std::string& s : c.err_lacks) EXPECT_EQ(r.err.find(expand(s, l)), std::string::npos) << s << "\n" << log;
    // Under the sanitizer build a report would otherwise hide behind exit code 1.
    for (const char* s : {"Sanitizer", "runtime error:"}) EXPECT_EQ(r.err.find(s), std::string::npos) << log;
    // Existence is all that is asked, so folders and FIFOs count too; the rows for the card folder
    // and for the answer name held by a FIFO depend on that.
    for (const std::string& f : c.files) EXPECT_TRUE(fs::exists(expand(f, l))) << f;
    for (const std::string& f : c.gone) EXPECT_FALSE(fs::exists(expand(f, l))) << f;
}

// The case name becomes the last part of the test's name, as in
// Table/StartupProcess.ExitCodeOutputAndFiles/help. GoogleTest accepts letters, digits and
// underscores there and refuses duplicates, so a new row needs a name that keeps to this.
INSTANTIATE_TEST_SUITE_P(Table, StartupProcess, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" occurs
// twice in "aaaa". The part must not be empty, because an empty match would not move the position
// forward and the loop would not end.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A renderer word from each place a player writes one: an unknown word gets
// one line naming it and the names taken, a Vulkan request one line that it
// is not in this build, and the renderer that runs is the one left.
TEST(StartupProcess, RendererNamesFromCommandLineEnvironmentAndSettings) {
    // The two nullable inputs separate "not given" from a given value, so a row can say which
    // sources speak and the order of precedence between them can be tested.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* env_value;  // PSX_RENDERER, null: unset
        const char* settings_value;  // [video] renderer, null: no settings.toml
        int exit_code;
        const char* line;  // once in stdout + stderr
        const char* backend;  // the renderer that runs, null: none starts
    };
    // Shared by the command line and the environment rows, which must give the same wording. The
    // settings row has a sentence of its own.
    const char* const kVulkan =
        "psxmorvek: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.";
    // An unknown word on the command line ends the start with exit code 1, while the same word in
    // the environment or in settings.toml is reported and the default, opengl, runs. The last two
    // rows give two sources different valid names: the environment wins over the settings, and the
    // command line over the environment.
    const Row rows[] = {
        {"cli_unknown",
         {"--renderer", "banana"},
         nullptr,
         nullptr,
         1,
         "psxmorvek: --renderer = \"banana\" refused (must be software, opengl or vulkan)\n",
         nullptr},
        {"cli_short_name",
         {"--renderer", "gl"},
         nullptr,
         nullptr,
         1,
         "psxmorvek: --renderer = \"gl\" refused (must be software, opengl or vulkan)\n",
         nullptr},
        {"cli_case_matters",
         {"--renderer", "OpenGL"},
         nullptr,
         nullptr,
         1,
         "psxmorvek: --renderer = \"OpenGL\" refused (must be software, opengl or vulkan)\n",
         nullptr},
        {"env_unknown",
         {},
         "banana",
         nullptr,
         0,
         "psxmorvek: PSX_RENDERER = \"banana\" refused (must be software, opengl or vulkan); the default stays\n",
         "opengl"},
        {"settings_unknown",
         {},
         nullptr,
         "banana",
         0,
         "psxmorvek: settings.toml [video] renderer = \"banana\" refused (must be software, opengl or vulkan); the "
         "default stays\n",
         "opengl"},
        {"cli_vulkan", {"--renderer", "vulkan"}, nullptr, nullptr, 0, kVulkan, "opengl"},
        {"env_vulkan", {}, "vulkan", nullptr, 0, kVulkan, "opengl"},
        {"settings_vulkan",
         {},
         nullptr,
         "vulkan",
         0,
         "psxmorvek: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.",
         "opengl"},
        {"env_over_settings",
         {},
         "software",
         "opengl",
         0,
         "psxmorvek: renderer backend requested: software\n",
         "software"},
        {"cli_over_env",
         {"--renderer", "opengl"},
         "software",
         nullptr,
         0,
         "psxmorvek: renderer backend requested: opengl\n",
         "opengl"},
    };
    for (const Row& row : rows) {
        // Puts the row's name into each failure message; the rows share one test, so the checks
        // below would not say which of them failed.
        SCOPED_TRACE(row.name);
        // A new tree for each row, so that a settings.toml or a remembered path from one row can't
        // decide the renderer of the next.
        InstallTree tree;
        Layout l{tree.root, tree.shared, tree.root / "shared/install", {}};
        fs::create_directories(l.root / "home");
        fs::create_directories(l.root / "bin");
        l.exe = tree.install(l.install);
        // With both files in place the start can run to its end, so exit code 0 is possible and a
        // refusal can be put down to the renderer name.
        put_bios(l), put_disc(l);
        if (row.settings_value)
            write_text(l.install / "settings.toml",
                       std::string("[video]\nrenderer = \"") + row.settings_value + "\"\n");
        std::map<std::string, std::string> env = base_env(l);
        if (row.env_value) env["PSX_RENDERER"] = row.env_value;
        // Uses --hidden-window and not --headless, because a headless start takes the software
        // renderer whatever is requested, and the choice could not be observed.
        std::vector<std::string> args = {"--hidden-window", "--bios", expand("{install}/bios.rom", l), "--disc",
                                         expand("{install}/disc.iso", l)};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = run_program(l.exe, args, env, l.root);
        // The message may come on either stream depending on its source, so the count is taken
        // over both together. Counting in one stream would miss a repeat in the other.
        const std::string all = r.out + r.err;
        const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
        EXPECT_EQ(r.exit_code, row.exit_code) << log;
        // Exactly one, so that both a missing message and a repeated one fail. The check that
        // follows searches for "ulkan" to catch the word with either a capital or a small first
        // letter; PSX_ENABLE_VULKAN does not match. The settings sentence holds it twice, the
        // plain software and opengl lines not at all.
        EXPECT_EQ(count_of(all, row.line), 1u) << row.line << "\n" << log;
        // Vulkan is said once, by the row's line, or not at all.
        EXPECT_EQ(count_of(all, "ulkan"), count_of(row.line, "ulkan")) << log;
        if (row.backend) {
            // The newline at the end is part of the match: without it "opengl" would also accept
            // "opengl (hidden context)".
            const std::string chosen = std::string("psxmorvek: renderer backend requested: ") + row.backend + "\n";
            EXPECT_NE(r.out.find(chosen), std::string::npos) << log;
        } else {
            // A refused name has to stop the start before the console runs, not merely return an
            // error code after it.
            EXPECT_EQ(all.find("executing from"), std::string::npos) << log;
        }
    }
}

TEST(StartupProcessTiming, MarksAppearInStartUpOrder) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    // The title gives the start a configuration to load before the mark for it is written. No BIOS
    // or disc is needed, as all four marks are looked for whatever the exit code.
    put_title({tree.root, tree.shared, install, exe});
    std::map<std::string, std::string> env = {
        {"HOME", tree.root.string()}, {"PATH", "/nonexistent"}, {"PSX_LAUNCHER_BOOT_TIMING", "1"}};
    RunResult r = run_program(exe, {"--headless"}, env, tree.root);
    size_t at = 0;
    for (const char* mark :
         {"host:main_enter", "host:crash_handlers", "host:game_config_done", "host:pre_overlay_worker"}) {
        // Each search begins at the previous mark, so a mark that was written too early is not
        // found and the order is tested together with the presence. The newline keeps a longer
        // name with the same beginning from matching.
        const size_t found = r.err.find(std::string("ms  ") + mark + "\n", at);
        // Fatal, because the position is used by the next check and as the start of the next
        // search.
        ASSERT_NE(found, std::string::npos) << mark << "\n" << r.err;
        // Compares the last prefix before the mark with the start of the mark's line, which proves
        // that they stand on the same line. On the very first line rfind('\n') gives npos, and
        // npos + 1 wraps to 0, which is the right start there.
        EXPECT_EQ(r.err.rfind("[boot-timing] +", found), r.err.rfind('\n', found) + 1) << mark;
        at = found;
    }
    // "0" switches timing off even when the fallback variable is on.
    env["PSX_LAUNCHER_BOOT_TIMING"] = "0";
    // The fallback stays on while the main variable says "0", so silence proves that the main one
    // decides when both are set.
    env["LQV_BOOT_TIMING"] = "1";
    r = run_program(exe, {"--headless"}, env, tree.root);
    EXPECT_EQ(r.err.find("[boot-timing]"), std::string::npos) << r.err;
}

// The first start asks for the disc and the BIOS through the file chooser
// (a stand-in zenity on PATH); the second, headless, finds both again.
TEST(StartupProcessRemembered, SecondStartReadsBackDiscAndBios) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    Layout l{tree.root, tree.shared, install, exe};
    put_title(l);
    put_disc(l);
    // Outside the program's folder on purpose: the disc lies inside it, so the two remembered
    // files cover both ways of writing a path.
    const fs::path outside = tree.root / "roms";
    write_bios(outside, "scph.bin");
    const fs::path bin = tree.root / "bin";
    const fs::path log = tree.root / "chooser.log";
    // The script appends its arguments to the log and answers with the BIOS when they contain
    // "BIOS", otherwise with the disc. The log thus shows which prompts were opened and with what
    // title, and its mere existence tells the second run's check that a prompt appeared.
    write_text(bin / "zenity",
               "#!/bin/sh\n"
               "echo \"$*\" >> \"" +
                   log.string() +
                   "\"\n"
                   "case \"$*\" in *BIOS*) echo \"" +
                   (outside / "scph.bin").string() +
                   "\" ;;\n"
                   "  *) echo \"" +
                   (install / "disc.iso").string() + "\" ;; esac\n");
    // Without the execute bit the script could not be started as a chooser.
    chmod((bin / "zenity").c_str(), 0755);
    // The script's folder comes first, so it is found before a real zenity on the machine.
    std::map<std::string, std::string> env = {{"HOME", tree.root.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}};

    // No display here: the prompts answer, then the game window cannot open.
    RunResult first = run_program(exe, {}, env, tree.root);
    EXPECT_EQ(first.exit_code, 1) << first.err;
    // The reason matters more than the exit code here: video_init shows that both answers were
    // accepted and that the start got past the BIOS and disc checks.
    EXPECT_NE(first.err.find("start refused (video_init)"), std::string::npos) << first.err;
    const std::string asked = read_text(log);
    EXPECT_NE(asked.find("Select Fixture disc image"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Step 1 of 2: select PlayStation BIOS"), std::string::npos) << asked;
    // Inside the program's folder the path is kept relative; outside, absolute.
    EXPECT_EQ(read_text(install / "disc.cfg"), "disc.iso\n");
    // Read after a start that failed, so the test also settles that choices are remembered as soon
    // as they are accepted and do not depend on a completed session.
    EXPECT_EQ(read_text(install / "bios.cfg"), (outside / "scph.bin").string() + "\n");
    EXPECT_NE(first.out.find("disc mounted: " + (install / "disc.iso").string()), std::string::npos) << first.out;

    // Removed so that a log found after the second start can only come from a prompt opened by
    // that start.
    fs::remove(log);
    // The arguments name neither BIOS nor disc and the chooser must stay closed, so disc.cfg and
    // bios.cfg from the first start are what this one has to go on.
    RunResult second = run_program(exe, {"--headless"}, env, tree.root);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_FALSE(fs::exists(log)) << "no prompt in quiet mode";
    EXPECT_NE(second.out.find("loading BIOS from " + (outside / "scph.bin").string()), std::string::npos)
        << second.out << second.err;
    EXPECT_NE(second.out.find("disc mounted: " + (install / "disc.iso").string()), std::string::npos) << second.out;
    EXPECT_EQ(second.err.find("start refused"), std::string::npos) << second.err;
}

// A title whose one disc is a program of a disc set, installed in `tree`.
Layout program_set_title(InstallTree& tree) {
    // The layout holds copies of the paths but does not keep the folders; the caller's tree has to
    // stay in scope while it is used.
    const fs::path install = tree.shared / "install";
    const Layout l{tree.root, tree.shared, install, tree.install(install)};
    put_bios(l);
    write_disc(install, "one.iso");
    // One disc, and the program boots number 1 of the set. The callers pass no --disc, so the disc
    // comes from this list and the two tests below differ from a normal start in the lock alone.
    write_text(install / "game.toml", title_toml("T", "", "discs = [\"one.iso\"]\nprogram_discs = [1]"));
    return l;
}

// Programs of one disc set share their memory cards: while another process
// holds the folder's lock the start is refused, and goes on once it is free.
TEST(StartupProcessProgramSet, SecondProgramOfTheSetIsRefusedWhileTheFirstRuns) {
    InstallTree tree;
    const Layout l = program_set_title(tree);
    const fs::path &install = l.install, &exe = l.exe;
    const std::map<std::string, std::string> env = base_env(l);
    // The same arguments serve both starts, so the state of the lock is the only thing that
    // changes between the refusal and the success.
    const std::vector<std::string> args = {"--headless", "--bios", (install / "bios.rom").string()};
    // O_CLOEXEC keeps the descriptor out of the started program. An inherited copy would refer to
    // the same open file and keep the lock held after this process closes its own descriptor.
    const int fd = open((install / ".program-set.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // flock() locks belong to the open file, so the program's own open of the same name conflicts
    // with this one. LOCK_NB makes the test fail at once, not hang, if the lock can't be had.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    RunResult r = run_program(exe, args, env, tree.root);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Already running: Another program of this game is running from this folder."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("psxmorvek: start refused (already_running)"), std::string::npos) << r.err;
    // Closing the last descriptor releases the lock but leaves the file. The second start must
    // therefore go by the lock and not take the file's existence as a sign of a running program.
    close(fd);
    r = run_program(exe, args, env, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("execution completed"), std::string::npos) << r.out;
}

// The lock's name in the card folder taken by a FIFO: the start is refused
// at once (never waiting for a reader) and the FIFO is left where it was.
TEST(StartupProcessProgramSet, AFifoInPlaceOfTheLockIsRefused) {
    InstallTree tree;
    const Layout l = program_set_title(tree);
    const fs::path &install = l.install, &exe = l.exe;
    const fs::path lock = install / ".program-set.lock";
    // Opening a FIFO for writing normally blocks until a reader appears, and nobody reads this
    // one. The start has to notice the file type or open without blocking to come back with a
    // refusal.
    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    const RunResult r =
        run_program(exe, {"--headless", "--bios", (install / "bios.rom").string()}, base_env(l), tree.root);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("psxmorvek: start refused (program_set_lock)"), std::string::npos) << r.err;
    struct stat st {};
    // lstat() looks at the name itself and does not follow a link, so a symlink put in the FIFO's
    // place would not pass for it.
    EXPECT_TRUE(lstat(lock.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was moved or replaced";
}

}  // namespace

// The refusal reaches the last-run report in the working folder, with the
// folder parts of paths removed.
TEST(StartupProcessReport, RefusalIsInTheLastRunReport) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    // No chooser can be found on this PATH, and with no BIOS given the first start ends as
    // no_bios.
    const std::map<std::string, std::string> env = {{"HOME", tree.root.string()}, {"PATH", "/nonexistent"}};

    RunResult r = run_program(exe, {"--headless"}, env, tree.root);
    EXPECT_EQ(r.exit_code, 1);
    std::string report = read_text(tree.root / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"exit_origin\": \"start_refused\""), std::string::npos) << report;
    // The whole object is compared, in its order and spacing, so a change to the wording of the
    // refusal or to the report's format shows up here.
    EXPECT_NE(report.find("\"start_refused\": {\"kind\": \"no_bios\", \"title\": \"No PlayStation BIOS selected\", "
                          "\"message\": \"No PlayStation BIOS was selected, so the game cannot start.\"}"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"disc_warning\": null"), std::string::npos) << report;

    // An unclosed header makes the second start fail earlier, while the configuration is read.
    // Both starts write the same report name, so the text read next must describe this refusal and
    // not the previous one.
    write_text(install / "game.toml", "[game\n");
    r = run_program(exe, {"--headless"}, env, tree.root);
    EXPECT_EQ(r.exit_code, 1);
    report = read_text(tree.root / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"kind\": \"config_unreadable\", \"title\": \"Configuration could not be read\""),
              std::string::npos)
        << report;
    // In the JSON text the line breaks are the two characters backslash and n, hence the doubled
    // backslashes. The message must end in the bare file name, and the next check makes sure that
    // the install folder appears nowhere else in the report.
    EXPECT_NE(report.find("\\n\\ngame.toml\"}"), std::string::npos) << "path without its folders\n" << report;
    EXPECT_EQ(report.find(install.string()), std::string::npos) << report;
}

// In every quiet mode no prompt or box opens on any refusal path, even with a
// display named and a chooser on PATH; the messages reach stderr.
TEST(StartupProcessQuiet, NoDialogOpensInAnyQuietMode) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    const fs::path bin = tree.root / "bin";
    const fs::path log = tree.root / "dialog.log";
    // Each script records its own name and arguments in one shared log and prints no answer, so
    // whichever tool is called leaves a trace.
    for (const char* tool : {"zenity", "kdialog", "xmessage"}) {
        write_text(bin / tool, "#!/bin/sh\necho \"$0 $*\" >> \"" + log.string() + "\"\n");
        chmod((bin / tool).c_str(), 0755);
    }
    // Five bytes, far from a BIOS image, so the start has a warning to give about a file that does
    // exist.
    write_text(install / "bad.bin", "short");
    // Three switches and two variables, each a mode of its own. Together with the three refusal
    // paths below they give 15 starts, so a new mode or path is covered by adding one entry.
    const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> modes = {
        {{"--headless"}, {}},          {{"--headless-opengl"}, {}},          {{"--hidden-window"}, {}},
        {{}, {{"PSX_HEADLESS", "1"}}}, {{}, {{"PSX_HIDDEN_WINDOW", "yes"}}},
    };
    const std::vector<std::vector<std::string>> paths = {
        {},  // no BIOS: prompt
        {"--bios", (install / "bad.bin").string()},  // BIOS warning
        {"--disc", "missing.cue"},  // disc warning
    };
    for (const auto& [mode_args, mode_env] : modes) {
        for (const auto& path_args : paths) {
            // A display is named and the scripts come first on PATH, so a dialog that stays closed
            // does so because of the quiet mode and not because there was no means to open one.
            std::map<std::string, std::string> env = {
                {"HOME", tree.root.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}, {"DISPLAY", ":97"}};
            for (const auto& [k, v] : mode_env) env[k] = v;
            std::vector<std::string> args = mode_args;
            // The mode's switch comes first and the path's arguments follow. For the two modes set
            // by a variable the list may be empty, which the failure message below allows for
            // before it reads args[0].
            args.insert(args.end(), path_args.begin(), path_args.end());
            const RunResult r = run_program(exe, args, env, tree.root);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_NE(r.err.find("psxmorvek: start refused ("), std::string::npos) << r.err;
            // The log is not removed between runs, so the first dialog makes all later rounds fail
            // as well; the earliest failure reported is the one to look at.
            EXPECT_FALSE(fs::exists(log)) << (args.empty() ? "" : args[0]) << "\n" << read_text(log);
        }
    }
    // The same chooser does open outside quiet mode.
    const RunResult r =
        run_program(exe, {}, {{"HOME", tree.root.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}}, tree.root);
    // The script exits without printing a path, which amounts to choosing nothing, so the start
    // still ends without a BIOS.
    EXPECT_EQ(r.exit_code, 1);
    // The counterpart to the loop: it proves that the scripts are reachable and do write the log.
    // If they were broken, the loop's checks for a missing log would pass without testing
    // anything.
    EXPECT_NE(read_text(log).find("zenity --file-selection"), std::string::npos) << read_text(log);
}
