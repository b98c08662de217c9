/*
 * Turns argv into a StartupOptions in one left-to-right pass, with small helpers that read paths,
 * ports and netplay numbers and move the argument index past what they use. A refused value does
 * not stop the pass: the first refused option's name stays in option_refused (a bad debug port
 * sets debug_port_refused instead), so the caller has to look at both once the pass is over. The
 * renderer variable is read by a separate function that leaves a code of 0 or more alone, so when
 * it runs after the pass it yields to --renderer.
 */
#include "startup_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "psx_capture.h"
#include "psx_host_options.h"
#include "psx_user_settings.h"

namespace PSXMorvekV4 {
namespace {

// s[1] is read only when s[0] is a hyphen, so an empty string is never read past its terminator.
bool starts_with_two_hyphens(const char* s) { return s[0] == '-' && s[1] == '-'; }

// The error_code overload does not throw: a path that cannot be looked up simply counts as naming
// nothing.
bool names_something(const std::string& text) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(text), ec);
}

// Reads the path value after argv[i] and leaves i on the last argument used.
std::string read_path_argument(int argc, char** argv, int& i) {
    // argv[first] must exist; the callers check has_value before they call.
    const int first = i + 1;
    std::string joined = argv[first];
    std::string best;
    int best_end = -1;
    // The first word is tried even if it begins with "--"; that prefix only ends the joining of
    // later words.
    if (names_something(joined)) {
        best = joined;
        best_end = first;
    }
    // A hit does not end the loop, because a longer join may exist too and should win. For --disc
    // My Game.cue, "My" may name nothing while "My Game.cue" does; best_end is then the index of
    // the second word.
    for (int j = first + 1; j < argc && !starts_with_two_hyphens(argv[j]); ++j) {
        joined += ' ';
        joined += argv[j];
        if (names_something(joined)) {
            best = joined;
            best_end = j;
        }
    }
    // With no join on disk only one word is taken; the words tried after it go back to the main
    // pass as arguments of their own.
    if (best_end < 0) {
        best = argv[first];
        best_end = first;
    }
    // The index stops on the last word used, not after it, since the caller's for loop adds the
    // final step.
    i = best_end;
    return best;
}

// Digits only, 1 to 65535; anything else is refused at start-up. A last
// --debug-port with nothing after it is ignored, as every option's is.
void parse_debug_port(const char* v, StartupOptions& o) {
    if (!v) return;
    // The text is kept before any check, so a refused value can still be shown.
    o.debug_port_text = v;
    long port = 0;
    // At most five characters keeps the sum below small enough for a long; an empty string fails
    // on *v.
    bool digits = *v && std::strlen(v) <= 5;
    // A character that is no digit still goes into port once, but digits is then false, which ends
    // the loop and discards the number.
    for (const char* p = v; digits && *p; ++p) {
        digits = *p >= '0' && *p <= '9';
        port = port * 10 + (*p - '0');
    }
    // The range is tested apart from the digits: "70000" passes the loop and fails here, as does
    // "0", while "00080" is accepted as 80.
    if (digits && port >= 1 && port <= 65535) {
        o.debug_port = int(port);
        o.debug_port_given = true;
    } else {
        o.debug_port_refused = true;
    }
}

// A netplay number is a whole decimal number within [lo, hi]. Read with atoi a
// word (a typo, the next option) became 0 and started a session that bound
// every interface and waited for a peer; refused, the start ends with a line.
bool read_net_number(const char* name, const char* v, long long lo, long long hi, long long* out, StartupOptions& o) {
    // The sign is skipped for the digit check only; strtoll below reads from v and so still sees
    // it.
    const char* p = *v == '-' ? v + 1 : v;
    // Ten digits are enough for 4294967295, the largest bound passed in, and cannot overflow a
    // long long. A lone "-" fails because nothing follows it.
    bool ok = *p && std::strlen(p) <= 10;
    for (const char* q = p; ok && *q; ++q) ok = *q >= '0' && *q <= '9';
    long long n = ok ? std::strtoll(v, nullptr, 10) : 0;
    ok = ok && n >= lo && n <= hi;
    // *out is written only on success, so the caller must use it only when true is returned.
    if (ok) {
        *out = n;
        return true;
    }
    std::fprintf(stderr, "psxmorvek: %s needs a whole number from %lld to %lld, not \"%.64s\"\n", name, lo, hi, v);
    // Only the first refusal is kept; later ones still print their line.
    if (o.option_refused.empty()) o.option_refused = name;
    return false;
}

// Options the capture layer reads; when it does not take one, it has said why.
bool is_capture_option(const char* a) {
    // Asked only after psx_capture_parse_arg has declined the argument. The prefix test also
    // catches misspelt --capture- names, which therefore never reach refuse_unknown_option.
    return std::strncmp(a, "--capture-", 10) == 0 || !std::strcmp(a, "--input-script") ||
           !std::strcmp(a, "--load-state") || !std::strcmp(a, "--exit-at-frame");
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the table instead of the whole. Two swapped letters cost 2.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    // The row for an empty prefix of a: reaching the first j characters of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diag carries the previous row's value at j - 1, which the row has already overwritten by
        // the time it is needed.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // Before this write row[j] is still the previous row and row[j - 1] already the
            // current one: the candidates are a deletion, an insertion, and a replacement that
            // costs 0 when the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[b.size()];
}

// An option the program does not take ends the start: a typo would otherwise
// run with the default (cards in the default folder, say) and say nothing.
void refuse_unknown_option(const char* a, StartupOptions& o) {
    std::string near;
    size_t best = 4;  // suggest only within three edits
    // The cap of 256 characters bounds both the distance table and the printed line.
    const std::string given(a, strnlen(a, 256));
    for (const std::string& name : startup_option_names()) {
        const size_t d = edit_distance(given, name);
        // The strict comparison lets the earlier name win a tie: "--dics" is two edits from both
        // "--disc" and "--bios", and "--disc" is suggested because it comes first in the list.
        if (d < best) best = d, near = name;
    }
    if (near.empty()) std::fprintf(stderr, "psxmorvek: unknown option %s\n", given.c_str());
    else std::fprintf(stderr, "psxmorvek: unknown option %s (did you mean %s?)\n", given.c_str(), near.c_str());
    if (o.option_refused.empty()) o.option_refused = given;
}

}  // namespace

// The list is built on the first call and lives until exit, so the reference stays valid. The
// parser compares against its own literals, not this list: an option added there must be added
// here too, or it is never suggested for a typo.
const std::vector<std::string>& startup_option_names() {
    static const std::vector<std::string> kNames = {"--disc",
                                                    "--bios",
                                                    "--game",
                                                    "--memcard-dir",
                                                    "--renderer",
                                                    "--window-title",
                                                    "--debug-port",
                                                    "--launcher",
                                                    "--no-launcher",
                                                    "--game-mode",
                                                    "--no-game-mode",
                                                    "--headless",
                                                    "--headless-opengl",
                                                    "--hidden-window",
                                                    "--netplay",
                                                    "--net-slot",
                                                    "--net-bind",
                                                    "--net-peer",
                                                    "--net-delay",
                                                    "--net-input-player",
                                                    "--net-session-id",
                                                    "--replay",
                                                    "--replay-verdict",
                                                    "--replay-fast",
                                                    "--launcher-disc-check",
                                                    "--netplay-query",
                                                    "--audit-mod-plugins",
                                                    "--regional-probe",
                                                    "--regional-select-only",
                                                    "--regional-exec-probe",
                                                    "--regional-ui-route-probe",
                                                    "--capture-out",
                                                    "--capture-size",
                                                    "--capture-from",
                                                    "--capture-to",
                                                    "--capture-every",
                                                    "--capture-format",
                                                    "--capture-wav",
                                                    "--input-script",
                                                    "--load-state",
                                                    "--exit-at-frame",
                                                    "--help",
                                                    "--help-env",
                                                    "--help-manifest",
                                                    "--version"};
    return kNames;
}

void startup_read_renderer_env(StartupOptions& o) {
    const char* v = psx_host_option("PSX_RENDERER");
    if (!v || !*v || o.renderer >= 0) return;  // the command line's choice stands
    const std::string word(v, strnlen(v, 256));
    // A negative code means an unknown name.
    if (const int code = renderer_code_of_name(word); code >= 0) {
        o.renderer = code;
        return;
    }
    // Unlike a bad --renderer, this leaves option_refused alone, so the environment cannot end the
    // start.
    std::fprintf(stderr, "psxmorvek: %s; the default stays\n", renderer_name_refused("PSX_RENDERER", word).c_str());
}

void startup_parse_command_line(int argc, char** argv, StartupOptions& o) {
    // argv[0] is skipped. Where an option is repeated, its later value replaces the earlier one.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Says only that another argument follows, not that it looks like a value: --window-title
        // --headless makes "--headless" the title.
        const bool has_value = i + 1 < argc;
        auto is = [&](const char* name) { return std::strcmp(a, name) == 0; };
        if (is("--replay")) {
            // The comma joins both assignments under the one if, so the flag is never set without
            // a value.
            if (has_value) o.replay_path = argv[++i], o.replay_given = true;
        } else if (is("--replay-verdict")) {
            if (has_value) o.replay_verdict = argv[++i], o.replay_verdict_given = true;
        } else if (is("--replay-fast")) {
            o.replay_fast = true;
        } else if (is("--bios")) {
            if (has_value) o.bios_path = read_path_argument(argc, argv, i), o.bios_given = true;
        } else if (is("--game")) {
            if (has_value) o.config_path = read_path_argument(argc, argv, i), o.config_given = true;
        } else if (is("--disc")) {
            if (has_value) o.disc_path = read_path_argument(argc, argv, i), o.disc_given = true;
        } else if (is("--debug-port")) {
            // Without a value, null is passed and i stays where it is.
            parse_debug_port(has_value ? argv[++i] : nullptr, o);
        } else if (is("--memcard-dir")) {
            if (has_value) o.memcard_dir = read_path_argument(argc, argv, i), o.memcard_dir_given = true;
        } else if (is("--renderer")) {
            if (has_value) {
                // A word the program does not know ends the start as every
                // refused option value does; the choice so far stays.
                const char* word = argv[++i];
                const std::string v(word, strnlen(word, 256));
                if (const int code = renderer_code_of_name(v); code >= 0) {
                    o.renderer = code;
                } else {
                    std::fprintf(stderr, "psxmorvek: %s\n", renderer_name_refused("--renderer", v).c_str());
                    if (o.option_refused.empty()) o.option_refused = "--renderer";
                }
            }
        } else if (is("--window-title")) {
            if (has_value) o.window_title = argv[++i], o.window_title_given = true;
        } else if (is("--netplay-query")) {
            // A query brings up the launcher as well, but only when its value is there.
            if (has_value) o.netplay_query = argv[++i], o.launcher_forced = true;
        } else if (is("--launcher-disc-check")) {
            o.launcher_disc_check = true;
        } else if (is("--launcher")) {
            // This flag and no_launcher are separate, so both can be set at once; the pass does
            // not choose between them.
            o.launcher_forced = true;
        } else if (is("--no-launcher")) {
            o.no_launcher = true;
        } else if (is("--game-mode")) {
            o.game_mode = 1;
        } else if (is("--no-game-mode")) {
            o.game_mode = 0;
        } else if (is("--headless-opengl")) {
            // The quiet modes also set no_launcher, so they need no --no-launcher beside them.
            o.headless = o.headless_opengl = o.no_launcher = true;
        } else if (is("--headless")) {
            o.headless = o.no_launcher = true;
        } else if (is("--hidden-window")) {
            o.hidden_window = o.no_launcher = true;
        } else if (psx_capture_parse_arg(argc, argv, &i)) {
            // consumed by the capture layer
        } else if (is_capture_option(a)) {
            // The refused value goes with its option: it is no positional argument.
            if (o.option_refused.empty()) o.option_refused = a;
            if (has_value) ++i;
        } else if (is("--netplay")) {
            o.netplay.enabled = 1;
        } else if (is("--net-slot") || is("--net-input-player") || is("--net-delay") || is("--net-session-id")) {
            if (has_value) {
                // a was taken before i moves on, so these tests and the one for --net-slot below
                // still look at the option, not its value.
                const bool id = is("--net-session-id"), player = is("--net-input-player");
                long long n = 0;
                // The input player may be -1, its "same as the slot".
                if (read_net_number(a, argv[++i], player ? -1 : 0, id ? 0xFFFFFFFFll : 0x7FFFFFFFll, &n, o)) {
                    // Reached only with an accepted number: a refused one does not switch netplay
                    // on. The bounds passed above make the casts below exact, 4294967295 being
                    // allowed for the session id but refused for a slot.
                    o.netplay.enabled = 1;
                    if (id) o.netplay.session_id = uint32_t(n), o.net_session_named = true;
                    else if (player) o.netplay.input_player = int32_t(n);
                    else if (is("--net-slot")) o.netplay.local_slot = int32_t(n);
                    else o.netplay.input_delay = int32_t(n);
                }
            }
        } else if (is("--net-bind")) {
            if (has_value) o.netplay.enabled = 1, psx_netplay_copy_addr(o.netplay.bind, argv[++i]);
        } else if (is("--net-peer")) {
            if (has_value) o.netplay.enabled = 1, psx_netplay_copy_addr(o.netplay.peer, argv[++i]);
        } else if (is("--help") || is("--help-env") || is("--help-manifest") || is("--version") ||
                   is("--audit-mod-plugins")) {
            // answered before this pass
        } else if (is("--regional-probe") || is("--regional-select-only") || is("--regional-exec-probe") ||
                   is("--regional-ui-route-probe")) {
            // the regional front's own, read before this pass
        } else if (starts_with_two_hyphens(a)) {
            refuse_unknown_option(a, o);
            // The start ends anyway: a value that follows goes with the
            // refused option, so the refusal is its one line.
            if (i + 1 < argc && argv[i + 1][0] != '-') ++i;
        } else if (a[0] != '-') {
            // The first bare word is the BIOS path. Once a BIOS is chosen, further bare words are
            // reported and dropped without refusing the start.
            if (!o.bios_given) {
                o.bios_path = a;
                o.bios_given = true;
            } else {
                std::fprintf(stderr, "psxmorvek: ignoring unexpected positional argument after BIOS selection: %s\n",
                             a);
            }
        }
    }
    // Checked after the loop so that the capture options may come in any order; an earlier refusal
    // keeps its place.
    if (const char* refused = psx_capture_check_range(); refused && o.option_refused.empty())
        o.option_refused = refused;
}

}  // namespace PSXMorvekV4
