// The setup host's place and flow: which folder is the project, where the
// build folder and the product are, the SDK script's generate run over the
// player's disc and BIOS, the helper script that rebuilds once this process
// has ended, and the relaunch that hands the player's choices to the rebuilt
// product. Outside programs get argument vectors, never a command string.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "psx_host_options.h"
#include "psx_overlay_autocompile.h"
#include "psx_setup_host.h"
#include "setup_host_state.h"

namespace fs = std::filesystem;

// Finds the project, records every path in g_setup, generates the C sources through the SDK
// script, and ends by starting either a rebuild helper or the product. setup_host_apply resets and
// fills g_setup and must run first, because generate and the helper scheduling refuse to work
// until it has set ready. Generate leaves a time stamp that the next apply reads to notice a setup
// that keeps coming back. Rebuild and PGO only write a shell script; setup_host_relaunch starts
// it, and it waits for this process to end before building. The player's disc and BIOS choices
// travel between these processes as small cfg files in several folders.
SetupHostState g_setup;

namespace {

using setup_host_util::is_dir;
using setup_host_util::put;
using setup_host_util::say;

// Read by position through field(), so an entry added or removed in the middle shifts each later
// index used below. For example field(9) is the CMake target psx-runtime and field(10) the
// executable's base name. Entry 12 describes the rebuild when a build folder could be resolved,
// entry 13 when it could not.
const PsxCodegenConfig kCodegenConfig = {{
    "Kestravo",
    "KESTRAVO_PROJECT_ROOT",
    "KESTRAVO_BUILD_DIR",
    "KESTRAVO_FORCE_SETUP",
    "psxmorvek/psxmorvek_cli.py",
    "game.toml",
    "game.toml",
    nullptr,  // generated/<boot serial>_dispatch.c, from the title's serial
    "build-release",
    "psx-runtime",
    "KestravoMorvek",
    nullptr,
    "Uses your legal disc with the local psxmorvek SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup program forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local psxmorvek SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup program (it forwards to the product build).",
    nullptr,
    nullptr,
}};

// A null entry and an empty one both give the fallback, so callers never receive null as long as
// their fallback isn't null. The index must lie inside the table.
const char* field(int i, const char* fallback) {
    const char* v = kCodegenConfig.field[i];
    return v && *v ? v : fallback;
}

// Follows symbolic links and accepts whatever exists and is not a folder. An empty path is false
// without touching the disk.
bool is_file(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
std::string join(const std::string& a, const std::string& b) {
    if (a.empty() || a.back() == '/' || a.back() == '\\') return a + b;
    return a + "/" + b;
}

// A file that can't be opened and one with an empty first line both give an empty string, and
// callers treat the two alike. The line is cut to the limit before the trailing blanks go.
// Dropping the carriage return lets a file with Windows line ends yield a usable path.
std::string first_line(const std::string& path, size_t limit = 1099) {
    std::ifstream in(path);
    std::string l;
    if (!std::getline(in, l)) return "";
    if (l.size() > limit) l.resize(limit);
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
    return l;
}

// Unset, empty, or a value starting with 0 means not forced; anything else, such as 1 or yes,
// shows setup even though the sources are there.
bool forced() {
    const char* v = psx_host_option(field(3, ""));
    return v && *v && *v != '0';
}

bool bios_backends_missing(const std::string& root) {
    const std::string dir = root + "/psxmorvek/generated";
    if (!is_file(dir + "/OpenBIOS_full.c")) return true;
    std::ifstream in(dir + "/OpenBIOS_dispatch.c");
    for (std::string l; std::getline(in, l);)
        if (l.find("OpenBIOS_psx_bios_backend") != std::string::npos) return false;
    return true;
}

// Depends on gen_marker and project_root already being set by setup_host_apply. An empty marker
// counts as missing, so an unresolved project is never taken for a generated one.
bool sources_missing() {
    return g_setup.gen_marker.empty() || !is_file(g_setup.gen_marker.str()) ||
           bios_backends_missing(g_setup.project_root.str());
}

// The setup's own log beside the project: every outside program's output.
void log_line(const std::string& line) {
    // The line goes to stderr even before a project is known; the file copy needs project_root.
    // The log is opened for appending and closed again for each line, so earlier lines are already
    // in the file if the process ends abruptly.
    std::fprintf(stderr, "setup: %s\n", line.c_str());
    if (g_setup.project_root.empty()) return;
    std::ofstream out(g_setup.project_root.str() + "/psxmorvek_setup.log", std::ios::app);
    out << line << "\n";
}

// Gives an empty string when the current folder can't be read; sidecar_dirs and the loops that
// write cfg files skip such an entry.
std::string cwd_now() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

// The four places the carried choices live.
std::vector<std::string> sidecar_dirs(bool with_build) {
    // Order is project root, current folder, the product's folder, then the build folder if asked
    // for. Empty entries drop out and repeats are compared as text, so a program started in the
    // project root writes there once, not twice.
    std::vector<std::string> d = {g_setup.project_root.str(), cwd_now()};
    if (!g_setup.exe_path.empty()) d.push_back(fs::path(g_setup.exe_path.str()).parent_path().string());
    if (with_build && !g_setup.build_dir.empty()) d.push_back(g_setup.build_dir.str());
    std::vector<std::string> out;
    for (const std::string& x : d)
        if (!x.empty() && std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
}

// The first hit wins: the interpreter recorded in g_setup, then the two options, then PATH. A
// recorded or configured path that is no longer a file is passed over, so a stale setting doesn't
// block the search.
std::string find_python() {
    if (!g_setup.python.empty() && is_file(g_setup.python.str())) return g_setup.python.str();
    for (const char* v : {psx_host_option("QUORVIN_PYTHON"), psx_host_option("PYTHON")})
        if (v && *v && is_file(v)) return v;
    const char* path = std::getenv("PATH");
    std::stringstream list(path ? path : "");
    // Folder order outranks name order: python in the first PATH folder is taken before python3 in
    // the second. Empty PATH entries are skipped, and here the file must also be executable.
    for (std::string d; std::getline(list, d, ':');)
        for (const char* n : {"python3", "python"})
            if (!d.empty() && is_file(d + "/" + n) && access((d + "/" + n).c_str(), X_OK) == 0) return d + "/" + n;
    return "";
}

// The last note and error line of the script's output, for its failure.
struct Tail {
    std::string note, error;
    // Called for each output line in turn, so note ends up as the last message and error as the
    // last one that looked like a failure. Plain text is taken whole. A line starting with a brace
    // must parse as a JSON object with a message, or it is ignored and the earlier note stays.
    void take(const std::string& line) {
        // Matching is case-sensitive, and the missing first letters are deliberate in effect:
        // "rror" finds both Error and error, "ailed" both Failed and failed.
        static const char* const kBad[] = {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"};
        std::string msg = line;
        bool err_event = false;
        if (!line.empty() && line[0] == '{') {
            const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object()) return;
            msg = j.value("message", "");
            err_event = j.value("event", "") == "error";
            if (msg.empty()) return;
        }
        if (msg.empty()) return;
        note = msg.substr(0, 480);
        // A JSON event named error counts as a failure even if its text holds none of the words
        // above.
        bool bad = err_event;
        for (const char* k : kBad) bad = bad || msg.find(k) != std::string::npos;
        if (bad) error = note;
    }
};

// Turns the script's JSON lines into page updates; plain text is left to the log. Lines that don't
// parse are dropped, since the parser is told not to throw and gives back a value that is no
// object.
void progress_line(const std::string& line, SetupProgress cb, void* ctx) {
    if (line.empty() || line[0] != '{') return;
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    const std::string ev = j.value("event", "");
    // Handled before the callback check, so the toolchain folder the script reports is remembered
    // even in a run that shows no progress. It is stored only if it exists as a folder.
    if (ev == "result") {
        const std::string bin = j.value("toolchain_bin", "");
        if (is_dir(bin)) g_setup.cli_toolchain_bin.set(bin);
        return;
    }
    if (!cb) return;
    if (ev == "log" || ev == "error") {
        const std::string m = j.value("message", "");
        // The -1 stands where a line carries no progress figure; the phase branch below passes the
        // same value when pct is absent or not a number.
        if (!m.empty()) cb(ctx, -1.0f, m.substr(0, 239).c_str());
    } else if (ev == "phase") {
        std::string text = j.value("message", "");
        if (text.empty()) text = j.value("phase", "");
        const double pct = j.contains("pct") && j["pct"].is_number() ? j["pct"].get<double>() : -1.0;
        cb(ctx, float(pct), text.empty() ? nullptr : text.c_str());
    }
}

// Runs the SDK script (through Python) with `args`; its output to the log
// and the page. The exit code.
int run_script(const std::vector<std::string>& args, SetupProgress cb, void* ctx, Tail* tail) {
    // The stop flag handed to the runner is constant zero, so this code never asks for a script to
    // be cut short.
    static const volatile int kNoStop = 0;
    OverlayCompileCommand c;
    c.argv = args;
    return overlay_child_run(
        c,
        [&](const std::string& l) {
            // Each line goes to the log first, then to the tail kept for a failure message, then
            // to the page. The tail and the callback may both be null, as in the disc set run.
            log_line(l);
            if (tail) tail->take(l);
            progress_line(l, cb, ctx);
        },
        &kNoStop, nullptr);
}

// Tries what is already installed before installing the toolchain, and activates again afterwards
// because the install may have brought a Python that the first search could not see. The message
// buffer is also handed to the install step, whose failure ends this one.
bool ensure_python(char* message, size_t size) {
    setup_host_internal::choose_and_activate();
    if (!find_python().empty()) return true;
    if (!setup_host_ensure_toolchain(1, nullptr, message, size, nullptr, nullptr)) return false;
    setup_host_internal::choose_and_activate();
    if (!find_python().empty()) return true;
    put(message, size,
        "No usable Python. Install the portable toolchain (it includes CPython under python/), or set QUORVIN_PYTHON.");
    return false;
}

}  // namespace

// ---- Place ----

bool setup_looks_like_project_root(const std::string& folder, std::string* cli) {
    // A project needs both its config file and the SDK script. The script's path must stay under
    // 1100 bytes, and cli is written only on success, so a caller's string is untouched when the
    // answer is false.
    if (folder.empty() || !is_file(join(folder, field(5, "game.toml")))) return false;
    for (const char* s : {field(4, "psxmorvek/psxmorvek_cli.py"), "psxmorvek/psxmorvek_cli.py"}) {
        const std::string p = join(folder, s);
        if (is_file(p) && p.size() < 1100) {
            if (cli) *cli = p;
            return true;
        }
    }
    return false;
}

// The explicit option wins, but only if it points at something that looks like a project;
// otherwise it is ignored and the search goes on. The current folder and its parents are tried
// before the program's own.
std::string setup_discover_project_root(const std::string& cwd, const std::string& exe_dir) {
    if (const char* v = psx_host_option(field(1, "")); v && *v && setup_looks_like_project_root(v)) return v;
    auto walk = [](std::string d, int folders) -> std::string {
        // Looks at the start folder and up to nine above it. From /games/k/build-release the
        // second step tests /games/k. The walk ends early at the file system's root, whose parent
        // is itself, and at a relative path that has no parent left.
        for (int i = 0; i < folders && !d.empty() && d.size() < 1024; ++i) {
            if (setup_looks_like_project_root(d)) return d;
            const std::string up = fs::path(d).parent_path().string();
            if (up == d || up.empty()) break;
            d = up;
        }
        return "";
    };
    std::string r = walk(cwd, 10);
    if (r.empty()) r = walk(exe_dir, 10);
    return r;
}

// Fails only when a resulting path reaches 1100 bytes, and then leaves both outputs alone. Neither
// path has to exist: the folder may be created later by schedule_helper, and the executable by the
// build.
bool setup_resolve_build_paths(const std::string& root, std::string* build_dir, std::string* exe_path) {
    std::string b;
    // A folder given by option is used as it stands, without checking that it exists. Only without
    // one are the usual names tried, and the first existing folder wins.
    if (const char* v = psx_host_option(field(2, "")); v && *v) b = v;
    if (b.empty())
        for (const char* n : {field(8, "build"), "build-release", "build", "build-ci"})
            if (is_dir(join(root, n))) {
                b = join(root, n);
                break;
            }
    // With no build folder on disk yet, the configured name under the root is the answer, so a
    // first build has a place to go.
    if (b.empty()) b = join(root, field(8, "build-release"));
    std::string base = field(10, "");
    // The build may publish the executable's real name in a text file named after the target. If
    // psxmorvek_exe_name-psx-runtime.txt in build-release holds Foo, the product becomes
    // build-release/Foo; without a usable name the base name from the table stands.
    const std::string published = first_line(join(b, std::string("psxmorvek_exe_name-") + field(9, "") + ".txt"), 255);
    // A published name is a file name in the build folder, nothing more.
    if (kCodegenConfig.field[9] && !published.empty() && published.find('/') == std::string::npos &&
        published != ".." && published != ".")
        base = published;
    const std::string exe = join(b, base);
    if (b.size() >= 1100 || exe.size() >= 1100) return false;
    *build_dir = b;
    *exe_path = exe;
    return true;
}

// Readers see either the old file or the whole new one, because the text is finished under another
// name and then renamed over the target. Empty text means no choice: the file is removed and the
// result is true even if there was nothing to remove.
bool setup_write_line_file_atomic(const std::string& path, const std::string& text) {
    if (text.empty()) {
        ::unlink(path.c_str());
        return true;
    }
    // The temporary file sits beside the target, since a rename is atomic only within one file
    // system.
    const std::string tmp = path + ".setup.tmp";
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, so the write can't
    // land in a file elsewhere.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const std::string body = text + "\n";
    // A short write counts as a failure. The data is flushed before the rename, or a power cut
    // could leave the new name pointing at incomplete contents.
    const bool ok = ::write(fd, body.data(), body.size()) == ssize_t(body.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself last through a crash. By now the new file is in
    // place, so a failure here doesn't change the result.
    const int dfd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Reads just enough TOML to find the discs array in the [game] table, which may run over several
// lines. With root /g, discs = ["a.cue", "b.cue"] gives /g/a.cue and /g/b.cue. A missing file or
// key gives an empty list.
std::vector<std::string> setup_disc_roster(const std::string& game_toml, const std::string& root) {
    std::ifstream in(game_toml);
    std::vector<std::string> out;
    bool game = false, inside = false, ended = false;
    for (std::string l; !ended && std::getline(in, l);) {
        if (l.size() > 1599) l.resize(1599);
        size_t i = l.find_first_not_of(" \t");
        if (i == std::string::npos) i = l.size();
        if (!inside) {
            if (i == l.size() || l[i] == '#') continue;
            if (l[i] == '[') {
                game = l.compare(i, 6, "[game]") == 0;
                continue;
            }
            // The key must be followed by nothing but blanks up to the equals sign, so a longer
            // key that merely begins with discs is passed over.
            if (!game || l.compare(i, 5, "discs") != 0) continue;
            size_t e = l.find_first_not_of(" \t", i + 5);
            if (e == std::string::npos || l[e] != '=') continue;
            inside = true;
            // Scanning goes on behind the equals sign on this same line; later lines start from
            // their first character that isn't blank. The opening bracket needs no case of its
            // own, as characters that are not a quote, a hash or a closing bracket are skipped.
            i = e + 1;
        }
        // Inside the array: strings, a comment to the line's end, "]" ends it.
        for (; i < l.size(); ++i) {
            if (l[i] == ']') {
                ended = true;
                break;
            }
            if (l[i] == '#') break;
            if (l[i] != '"') continue;
            // Jumping from quote to quote keeps a bracket or hash inside a file name from ending
            // the array or starting a comment.
            const size_t close = l.find('"', i + 1);
            if (close == std::string::npos) break;  // still open at the line's end: dropped
            const std::string v = l.substr(i + 1, close - i - 1);
            // At most eight discs are kept. Relative names are joined to the root; if that makes
            // the path 1024 bytes or longer, the name is kept as written.
            if (out.size() < 8 && v.size() < 1024) {
                const std::string full = !v.empty() && v[0] != '/' ? join(root, v) : v;
                out.push_back(full.size() < 1024 ? full : v);
            }
            i = close;
        }
    }
    // A single disc is not a set, so fewer than two entries are reported as none.
    if (out.size() < 2) out.clear();
    return out;
}

void setup_host_persist_discs(void* user, const char* const* discs, int32_t count, const char* bios) {
    // The BIOS goes through the single-disc function with a null disc, so the same rules apply to
    // it and disc.cfg isn't touched on the way.
    if (bios) setup_host_persist(user, nullptr, bios);
    if (!discs || count <= 0) return;
    std::string text;
    bool any = false;
    g_setup.wizard_discs.clear();
    for (int32_t i = 0; i < count && i < 8; ++i) {
        const char* d = discs[i] ? discs[i] : "";
        any = any || *d;
        // Empty slots keep their place as blank lines, so the third disc stays third: a, none, c
        // is stored as a, a blank line, then c.
        text += (i ? "\n" : "") + std::string(d);
        g_setup.wizard_discs.push_back(d);
    }
    // Counted to the last disc given.
    while (!g_setup.wizard_discs.empty() && g_setup.wizard_discs.back().empty()) g_setup.wizard_discs.pop_back();
    // If every slot is empty, or the text is too long, the existing disc.cfg files stay as they
    // are. wizard_discs has been replaced by then either way.
    if (!any || text.size() > 8237) return;
    for (const std::string& d : sidecar_dirs(true)) setup_write_line_file_atomic(d + "/disc.cfg", text);
}

void setup_host_persist(void*, const char* disc, const char* bios) {
    if (bios) {
        // A null bios means no change, while an empty one is a decision to use none. Recording
        // that decision keeps generate and the relaunch from falling back to an older bios.cfg.
        g_setup.wizard_bios_explicit = true;
        std::error_code ec;
        // A path that is not a file is treated like the empty choice. A real one is made absolute,
        // because the cfg files are read from other folders and by a process that may start
        // elsewhere.
        const std::string full = *bios && is_file(bios) ? fs::absolute(bios, ec).string() : "";
        g_setup.wizard_bios.set(full);
        // With an empty path this call deletes bios.cfg in each of the folders, so an earlier
        // choice can't come back from one of them.
        for (const std::string& d : sidecar_dirs(true)) setup_write_line_file_atomic(d + "/bios.cfg", full);
    }
    if (disc && *disc)
        for (const std::string& d : sidecar_dirs(true)) setup_write_line_file_atomic(d + "/disc.cfg", disc);
}

// Puts the player's choices where the product will look for them, beside the executable above all.
// It runs just before the relaunch, while g_setup still holds what was chosen.
void setup_persist_relaunch_sidecars(const std::string& product, const std::string& disc) {
    const std::string pdir = fs::path(product).parent_path().string();
    const std::string root = g_setup.project_root.str();
    if (!disc.empty()) {
        // A set chosen in setup that starts with this disc goes over whole,
        // so the product can change to its other discs.
        std::string set = disc;
        // The whole set is handed over only if its first disc is the one being started; for a
        // different disc only that path is written, so a set that doesn't belong to it is not
        // attached.
        if (g_setup.wizard_discs.size() > 1 && g_setup.wizard_discs.front() == disc) {
            set.clear();
            for (const std::string& d : g_setup.wizard_discs) set += (set.empty() ? "" : "\n") + d;
        }
        for (const std::string& d : {pdir, cwd_now(), root})
            if (!d.empty()) setup_write_line_file_atomic(d + "/disc.cfg", set);
    } else if (!root.empty() && first_line(pdir + "/disc.cfg").empty()) {
        // Without a disc from the caller, the project's remembered one is copied, but only if the
        // product has none of its own yet. Only the first line goes over.
        const std::string from = first_line(root + "/disc.cfg", 8239);
        if (!from.empty()) setup_write_line_file_atomic(pdir + "/disc.cfg", from);
    }
    // settings.toml: copied when the product has none, never replaced.
    const std::string from = root + "/settings.toml", to = pdir + "/settings.toml";
    if (!root.empty() && is_file(from) && !is_file(to) &&
        fs::path(from).lexically_normal() != fs::path(to).lexically_normal()) {
        // Copied under a temporary name and renamed, so the product never finds a half-written
        // settings.toml. A failure is reported on stderr and the relaunch goes on.
        const std::string tmp = to + ".setup.tmp";
        std::error_code ec;
        if (!fs::copy_file(from, tmp, ec) || ec || ::rename(tmp.c_str(), to.c_str()) != 0) {
            ::unlink(tmp.c_str());
            std::fprintf(stderr, "psxmorvek-codegen: could not hand settings.toml to the product\n");
        }
    }
    std::string bios = g_setup.wizard_bios.str();
    if (bios.empty() || !is_file(bios)) {
        // An explicit choice without a usable file removes the remembered BIOS from all four
        // folders. Returning here matters, since the code below would otherwise look for an old
        // bios.cfg and write it back.
        if (g_setup.wizard_bios_explicit) {
            for (const std::string& d : {pdir, cwd_now(), root, g_setup.build_dir.str()})
                if (!d.empty()) ::unlink((d + "/bios.cfg").c_str());
            return;
        }
        // Nothing was decided in this session, so the remembered choice is used, the current
        // folder before the project root. It is dropped if the file has gone.
        bios = first_line(cwd_now() + "/bios.cfg");
        if (bios.empty()) bios = first_line(root + "/bios.cfg");
        if (!is_file(bios)) bios.clear();
    }
    if (!bios.empty())
        for (const std::string& d : {pdir, cwd_now(), root})
            if (!d.empty()) setup_write_line_file_atomic(d + "/bios.cfg", bios);
}

// ---- The helper's text ----

std::string setup_sh_quote(const std::string& s) {
    // Inside single quotes the shell expands nothing, so dollar signs, backticks and blanks in a
    // path stay plain text. Only a single quote needs care: it closes the string, adds an escaped
    // quote and opens it again, so it's becomes 'it'\''s'.
    std::string o = "'";
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

namespace {

// What both helpers' scripts name the same way.
std::vector<std::pair<const char*, std::string>> helper_vars(const SetupHelperInputs& in) {
    // The script texts below use these names literally, so a name changed here must change in both
    // of them too.
    return {{"PARENT_PID", std::to_string(in.parent_pid)},
            {"PYTHON", in.python},
            {"CLI", in.cli},
            {"ROOT", in.root},
            {"CONFIG", in.config},
            {"BUILD_DIR", in.build_dir},
            {"TARGET", in.target},
            {"EXE_BASE", in.exe_base},
            {"EXE", in.exe}};
}

}  // namespace

// Values enter the script only as quoted assignments at the top and quoted arguments at the end;
// the fixed text between refers to them as variables in double quotes. Each stage must succeed
// before the next, so a failed build never starts an old product.
std::string setup_helper_sh(const SetupHelperInputs& in) {
    std::string t = "#!/bin/sh\n# Rebuilds once the program that wrote this has ended, then starts the product.\n";
    std::vector<std::pair<const char*, std::string>> vars = helper_vars(in);
    vars.insert(vars.end(), {{"TITLE", in.display},
                             {"GEN_MARKER", in.gen_marker},
                             {"TC_BIN", in.tc_bin},
                             {"DISC", in.mode == 1 ? in.disc : std::string()}});
    for (const auto& [k, v] : vars) t += std::string(k) + "=" + setup_sh_quote(v) + "\n";
    // kill -0 sends no signal and only tests whether the process still exists, so the loop polls
    // once a second until the setup program has gone. The toolchain is then checked again inside
    // the script, with its folder put at the front of PATH.
    t += "echo \"Waiting for $TITLE to exit...\"\n"
         "while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"
         "echo \"Ensuring toolchain...\"\n"
         "cd \"$ROOT\" || exit 1\n"
         "if [ -n \"$TC_BIN\" ]; then PATH=\"$TC_BIN:$PATH\"; export PATH; fi\n"
         "if ! \"$PYTHON\" \"$CLI\" ensure-toolchain --project-root \"$ROOT\"; then\n"
         "  echo \"Toolchain missing: install a cmake-clang-v1 pack or set QUORVIN_TOOLCHAIN_DIR.\"\n"
         "  exit 1\n"
         "fi\n";
    // Mode 1 trains with the chosen disc and forces a PGO build. Any other mode builds without PGO
    // and prunes the intermediates afterwards.
    t += in.mode == 1 ? "echo \"PGO optimize (instrument + train + rebuild)...\"\n"
                        "if ! \"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir "
                        "\"$BUILD_DIR\" --target \"$TARGET\" --exe-basename \"$EXE_BASE\" --disc \"$DISC\" --force-pgo "
                        "--pgo-video; then\n"
                      : "echo \"Building...\"\n"
                        "if ! \"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir "
                        "\"$BUILD_DIR\" --target \"$TARGET\" --exe-basename \"$EXE_BASE\" --no-pgo --prune-after "
                        "build-intermediates; then\n";
    // The published name is read again here because the build that just ran may have written a new
    // one; EXE holds only what was known when the script was made. Names with a slash, or that are
    // a dot or two dots, are refused as in setup_resolve_build_paths. Starting without the marker
    // file would only bring setup back, so that case stops too.
    t += "  echo \"Build failed. Fix the errors above, then rebuild manually.\"\n"
         "  exit 1\n"
         "fi\n"
         "EXE_FINAL=$EXE\n"
         "PUBLISHED=\n"
         "if [ -f \"$BUILD_DIR/psxmorvek_exe_name-$TARGET.txt\" ]; then\n"
         "  IFS= read -r PUBLISHED < \"$BUILD_DIR/psxmorvek_exe_name-$TARGET.txt\"\n"
         "fi\n"
         "case $PUBLISHED in */*|.|..) PUBLISHED= ;; esac\n"
         "if [ -n \"$PUBLISHED\" ] && [ -f \"$BUILD_DIR/$PUBLISHED\" ]; then EXE_FINAL=$BUILD_DIR/$PUBLISHED; fi\n"
         "if [ -n \"$GEN_MARKER\" ] && [ ! -f \"$GEN_MARKER\" ]; then\n"
         "  echo \"Build finished but the generated game code is missing: $GEN_MARKER\"\n"
         "  exit 1\n"
         "fi\n"
         "if [ ! -x \"$EXE_FINAL\" ]; then\n"
         "  echo \"Build finished but the game executable is missing: $EXE_FINAL\"\n"
         "  exit 1\n"
         "fi\n"
         "echo \"Starting $TITLE...\"\n"
         "exec \"$EXE_FINAL\"";
    // Arguments the player started setup with are passed on, each quoted as one word. They follow
    // exec on the same line, which replaces the shell with the product.
    for (const std::string& a : in.carried) t += " " + setup_sh_quote(a);
    return t + "\n";
}

std::string setup_helper_cmd(const SetupHelperInputs& in) {
    // A batch file reads a percent sign as the start of a variable, so each one is doubled: 100%
    // is written as 100%% and comes out as 100% again.
    auto pct = [](const std::string& v) {
        std::string o;
        for (char c : v) o += c == '%' ? std::string("%%") : std::string(1, c);
        return o;
    };
    std::string t = "@echo off\r\nsetlocal EnableExtensions\r\ntitle " + pct(in.display) +
                    (in.mode == 1 ? " - PGO optimize\r\n" : " - rebuilding\r\n");
    std::vector<std::pair<const char*, std::string>> vars = helper_vars(in);
    vars.emplace_back("DISPLAY", in.display);
    // The quotes enclose the whole assignment and not just the value, so they don't become part of
    // the variable and blanks behind the value can't slip in.
    for (const auto& [k, v] : vars) t += "set \"" + std::string(k) + "=" + pct(v) + "\"\r\n";
    // This one and the two after it are set only when there is a value, as the script tests
    // GEN_MARKER and TC_BIN with if defined.
    if (!in.gen_marker.empty() && in.gen_marker.size() <= 1199)
        t += "set \"GEN_MARKER=" + pct(in.gen_marker) + "\"\r\n";
    if (in.mode == 1 && !in.disc.empty()) t += "set \"DISC=" + pct(in.disc) + "\"\r\n";
    if (!in.tc_bin.empty()) t += "set \"TC_BIN=" + pct(in.tc_bin) + "\"\r\n";
    // findstr leaves errorlevel 0 while the process id is still listed, which sends the script
    // round the loop again. The ping to the local machine is there only for its pause of about a
    // second.
    static const char* const kWait[] = {
        "echo Waiting for %DISPLAY% to exit...",
        ":waitloop",
        "tasklist /FI \"PID eq %PARENT_PID%\" 2>NUL | findstr /I \"%PARENT_PID%\" >NUL",
        "if not errorlevel 1 (",
        "  ping -n 2 127.0.0.1 >NUL",
        "  goto waitloop",
        ")",
        "echo Ensuring toolchain...",
        "cd /d \"%ROOT%\"",
        "if defined TC_BIN set \"PATH=%TC_BIN%;%PATH%\"",
        "\"%PYTHON%\" \"%CLI%\" ensure-toolchain --project-root \"%ROOT%\"",
        "if errorlevel 1 (",
        "  echo.",
        "  echo Toolchain missing. Download cmake-clang-v1 or set",
        "  echo QUORVIN_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.",
        "  pause",
        "  exit /b 1",
        ")",
    };
    // The first index is the mode, 0 for the plain rebuild and 1 for PGO, and the second the line.
    // The arguments match those in setup_helper_sh, so a change to one belongs in the other.
    static const char* const kBuild[2][2] = {
        {"echo Building...",
         "\"%PYTHON%\" \"%CLI%\" rebuild --project-root \"%ROOT%\" --config \"%CONFIG%\" --build-dir \"%BUILD_DIR%\" "
         "--target \"%TARGET%\" --exe-basename \"%EXE_BASE%\" --no-pgo --prune-after build-intermediates"},
        {"echo PGO optimize (instrument + train + rebuild)...",
         "\"%PYTHON%\" \"%CLI%\" rebuild --project-root \"%ROOT%\" --config \"%CONFIG%\" --build-dir \"%BUILD_DIR%\" "
         "--target \"%TARGET%\" --exe-basename \"%EXE_BASE%\" --disc \"%DISC%\" --force-pgo --pgo-video"}};
    // The errorlevel test at the top judges the rebuild command written just before it, so nothing
    // may come between the two. Unlike in the shell helper, .exe is added to the published name,
    // and the product is started with --launcher through start, which doesn't wait for it.
    static const char* const kEnd[] = {
        "if errorlevel 1 (",
        "  echo.",
        "  echo Build failed. Fix the errors above, then rebuild manually.",
        "  pause",
        "  exit /b 1",
        ")",
        "set \"EXE_FINAL=%EXE%\"",
        "set \"PUBLISHED=\"",
        "if exist \"%BUILD_DIR%\\psxmorvek_exe_name-%TARGET%.txt\" set /p "
        "PUBLISHED=<\"%BUILD_DIR%\\psxmorvek_exe_name-%TARGET%.txt\"",
        "if defined PUBLISHED if exist \"%BUILD_DIR%\\%PUBLISHED%.exe\" set \"EXE_FINAL=%BUILD_DIR%\\%PUBLISHED%.exe\"",
        "if defined GEN_MARKER if not exist \"%GEN_MARKER%\" goto no_gen",
        "if not exist \"%EXE_FINAL%\" goto no_exe",
        "echo Starting %DISPLAY%...",
        "start \"\" /D \"%ROOT%\" \"%EXE_FINAL%\" --launcher",
        "endlocal",
        "exit /b 0",
        ":no_gen",
        "echo.",
        "echo Build finished but the generated game code is missing:",
        "echo   %GEN_MARKER%",
        "echo Launching now would reopen setup in a loop. Please report",
        "echo this to the port maintainer: the boot-EXE name in",
        "echo game.toml disagrees with GEN_MARKER in CMakeLists.txt.",
        "pause",
        "exit /b 1",
        ":no_exe",
        "echo.",
        "echo Build finished but the game executable is missing:",
        "echo   %EXE_FINAL%",
        "pause",
        "exit /b 1",
    };
    for (const char* l : kWait) t += std::string(l) + "\r\n";
    for (const char* l : kBuild[in.mode == 1 ? 1 : 0]) t += std::string(l) + "\r\n";
    for (const char* l : kEnd) t += std::string(l) + "\r\n";
    return t;
}

// Takes the file name of the first exe entry in the [game] table and accepts only four letters, an
// underscore, three digits, a dot and two digits. An entry such as "disc/SLUS_012.34" gives
// SLUS_012.34. A name of any other shape ends the search with an empty string.
std::string setup_boot_serial_from_toml(const std::string& game_toml) {
    std::ifstream in(game_toml);
    bool game = false;
    for (std::string l; std::getline(in, l);) {
        const size_t a = l.find_first_not_of(" \t");
        if (a == std::string::npos) continue;
        l = l.substr(a);
        if (l[0] == '[') {
            game = l.rfind("[game]", 0) == 0;
            continue;
        }
        if (!game || l.rfind("exe", 0) != 0) continue;
        const size_t q = l.find('"'), e = q == std::string::npos ? q : l.find('"', q + 1);
        if (e == std::string::npos) return "";
        const std::string name = fs::path(l.substr(q + 1, e - q - 1)).filename().string();
        if (name.size() != 11 || name[4] != '_' || name[8] != '.') return "";
        for (size_t i = 0; i < 11; ++i) {
            const char c = name[i];
            const bool ok = i < 4 ? std::isalpha(static_cast<unsigned char>(c)) != 0
                                  : i == 4 || i == 8 || std::isdigit(static_cast<unsigned char>(c)) != 0;
            if (!ok) return "";
        }
        return name;
    }
    return "";
}

// Explains a setup that has come back although a generate finished not long ago. It returns an
// empty string when there is nothing to explain: no valid stamp, a stamp too old, or all the
// sources present.
std::string setup_loop_breaker_note(const std::string& root, const std::string& marker, long long now) {
    const std::string stamp = first_line(root + "/.psxmorvek_last_generate", 63);
    char* end = nullptr;
    const long long t = std::strtoll(stamp.c_str(), &end, 10);
    // The whole stamp must be a positive number of seconds that isn't in the future. The limit of
    // 21600 is six hours: an age of exactly 21600 still counts, 21601 does not.
    if (stamp.empty() || (end && *end) || t <= 0 || t > now || now - t > 21600) return "";
    const bool marker_missing = !is_file(marker), backends_missing = bios_backends_missing(root);
    if (!marker_missing && !backends_missing) return "";
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root + "/generated", ec)) {
        const std::string n = e.path().filename().string();
        // The suffix is 11 characters long, and the name must be longer, so a file called just
        // _dispatch.c is not listed. A missing generated folder yields no names.
        if (n.size() > 11 && n.compare(n.size() - 11, 11, "_dispatch.c") == 0) names.push_back(n);
    }
    // Folder order is not defined, so sorting keeps the message the same from run to run.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) {
        const std::string next = list.empty() ? n : list + ", " + n;
        // The list stops before the name that would take it past 512 bytes, so no name is cut in
        // half.
        if (next.size() > 512) break;
        list = next;
    }
    if (list.empty()) list = "no *_dispatch.c at all";
    const std::string rel = fs::path(marker).lexically_relative(root).generic_string();
    std::string note =
        "A Generate completed here recently, yet the launcher still cannot find " +
        std::string(marker_missing ? rel : "") + (marker_missing && backends_missing ? " and " : "") +
        (backends_missing ? "the BIOS backends under psxmorvek/generated/" : "") + ". generated/ contains: " + list +
        ". Running Generate again will very likely loop — " +
        (marker_missing ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                        : "Generate produced the game code but no BIOS backend, which normally means it "
                          "had no retail BIOS to work from. Select the PlayStation BIOS dump this port "
                          "requires (it must be exactly 512 KB) in the launcher, then run Generate again") +
        ".";
    if (note.size() > 1023) note.resize(1023);
    return note;
}

// Prints the state as JSON on stdout without generating anything. It returns 1 when no project is
// found, 2 when sources are missing and 0 when they are present; the toolchain's state is reported
// but doesn't change the code.
int setup_host_selfcheck(const std::string& cwd, const std::string& exe_dir) {
    const std::string root = setup_discover_project_root(cwd, exe_dir);
    if (root.empty()) {
        std::printf("{\"error\": \"project root not found\"}\n");
        return 1;
    }
    g_setup.project_root.set(root);
    const std::string toml = join(root, field(6, "game.toml"));
    const std::string serial = setup_boot_serial_from_toml(toml);
    // The path is built the same way in setup_host_apply, fallback name included. If the two drift
    // apart, this check and the real setup will disagree about what is missing.
    const std::string rel = "generated/" + (serial.empty() ? std::string("SLUS_000.00") : serial) + "_dispatch.c";
    const std::string marker = join(root, rel);
    const bool present = is_file(marker), backends = !bios_backends_missing(root), missing = !present || !backends;
    bool overlay_cache = false;
    {
        std::ifstream in(toml);
        for (std::string l; std::getline(in, l);) {
            const size_t a = l.find_first_not_of(" \t");
            if (a == std::string::npos || l.compare(a, 13, "overlay_cache") != 0) continue;
            // Only blanks may stand between the key and the equals sign. The table the key stands
            // in isn't considered, and the scan doesn't stop at a match, so the last assignment in
            // the file decides.
            size_t i = l.find_first_not_of(" \t", a + 13);
            if (i == std::string::npos || l[i] != '=') continue;
            i = l.find_first_not_of(" \t", i + 1);
            overlay_cache = i != std::string::npos && l.compare(i, 4, "true") == 0;
        }
    }
    // Cleared first, so that the toolchain_note printed below can't be left over from an earlier
    // step.
    g_setup.repair_note.set("");
    const bool ready = setup_host_internal::toolchain_ready();
    auto q = [](const std::string& v) {
        std::string o = "\"";
        for (char c : v) {
            if (c == '\\' || c == '"') o += '\\';
            o += c;
        }
        return o + "\"";
    };
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::printf(
        "{\n  \"display_name\": %s,\n  \"project_root\": %s,\n  \"expected_bios_stem\": \"\",\n"
        "  \"expected_bios_id\": \"\",\n  \"expected_bios_crc32\": null,\n  \"game_dispatch\": %s,\n"
        "  \"game_dispatch_present\": %s,\n  \"bios_backends_present\": %s,\n  \"sources_missing\": %s,\n"
        "  \"overlay_cache_configured\": %s,\n  \"toolchain_ready\": %s,\n  \"toolchain_note\": %s\n}\n",
        q(field(0, "Game")).c_str(), q(root).c_str(), q(rel).c_str(), b(present), b(backends), b(missing),
        b(overlay_cache), b(ready), q(g_setup.repair_note.str()).c_str());
    std::fflush(stdout);
    return missing ? 2 : 0;
}

// ---- Flow ----

SetupOffer setup_host_apply(const std::string& boot_serial, const std::string& cwd, const std::string& exe_dir,
                            const std::vector<std::string>& args) {
    SetupOffer offer;
    const PsxCodegenConfig* keep_cfg = &kCodegenConfig;
    // The state is rebuilt from nothing so that no path from an earlier project survives. Only the
    // BIOS choice and the two lists of rejected items are saved across the reset; the chosen disc
    // set is not, and must be given again after this call.
    const std::string bios = g_setup.wizard_bios.str();
    const bool bios_explicit = g_setup.wizard_bios_explicit;
    std::vector<std::string> rejected = g_setup.rejected, rejected_step = g_setup.rejected_step;
    g_setup = SetupHostState{};
    g_setup.cfg = keep_cfg;
    g_setup.wizard_bios.set(bios);
    g_setup.wizard_bios_explicit = bios_explicit;
    g_setup.rejected = rejected;
    g_setup.rejected_step = rejected_step;
    g_setup.display.set(field(0, "Game"));
    g_setup.cmake_target.set(field(9, ""));
    g_setup.exe_basename.set(field(10, ""));
    // Kept for the rebuilt product, which the helper starts with them. --launcher is left out.
    for (const std::string& a : args)
        if (a != "--launcher") g_setup.carried.push_back(a);
    const std::string root = setup_discover_project_root(cwd, exe_dir);
    if (root.empty() || !g_setup.project_root.set(root)) {
        // Without a project there is nothing to generate, so the offer stays inactive and mentions
        // missing sources only when setup is forced.
        offer.sources_missing = forced();
        return offer;
    }
    std::string cli;
    if (!setup_looks_like_project_root(root, &cli) || !g_setup.cli_path.set(cli)) return offer;
    const std::string toml = join(root, field(6, "game.toml"));
    if (!is_file(toml) || !g_setup.game_toml.set(toml)) return offer;
    // From here on generate is allowed. The returns above leave ready false, which makes the later
    // calls answer with a message and not run on empty paths.
    g_setup.ready = true;
    // A serial from the caller wins over the one in game.toml. It names the dispatch file whose
    // presence decides whether the sources count as generated, for instance
    // generated/SLUS_012.34_dispatch.c.
    const std::string serial = boot_serial.empty() ? setup_boot_serial_from_toml(toml) : boot_serial;
    g_setup.gen_marker.set(
        join(root, "generated/" + (serial.empty() ? std::string("SLUS_000.00") : serial) + "_dispatch.c"));
    // What an interrupted install left set aside is put back first.
    setup_host_internal::put_back_set_aside();
    setup_host_internal::choose_and_activate();
    offer.active = true;
    offer.discs = setup_disc_roster(toml, root);
    std::string b, e;
    if (setup_resolve_build_paths(root, &b, &e)) {
        g_setup.build_dir.set(b);
        g_setup.exe_path.set(e);
        offer.has_build_dir = true;
        offer.rebuild_description = field(12, "");
        offer.done_text = "Sources ready — building…";
    } else {
        offer.rebuild_description = field(13, "");
        offer.done_text = "Sources generated. Rebuild manually, then relaunch.";
    }
    offer.rebuild_label = offer.has_build_dir ? "Generate & rebuild…" : "Generate sources…";
    if (sources_missing()) {
        offer.sources_missing = true;
        if (!forced()) {
            // Skipped when forced, since the player then asked for setup and its return is no
            // surprise. A note found here replaces the usual description of the rebuild.
            const std::string note = setup_loop_breaker_note(root, g_setup.gen_marker.str(), std::time(nullptr));
            if (!note.empty() && g_setup.loop_note.set(note)) {
                std::fprintf(stderr, "psxmorvek-codegen: %s\n", note.c_str());
                offer.rebuild_description = g_setup.loop_note.s;
            }
        }
    } else if (!forced()) {
        ::unlink((root + "/.psxmorvek_last_generate").c_str());
    } else {
        // Forced setup is offered even with the sources present. The stamp is kept in this case,
        // while a normal start with complete sources removes it and so ends the watch for a loop.
        offer.sources_missing = true;
    }
    std::fprintf(stderr, "psxmorvek-codegen: project %s: sources %s, build folder %s, toolchain %s\n", root.c_str(),
                 offer.sources_missing ? "missing" : "present",
                 g_setup.build_dir.empty() ? "none" : g_setup.build_dir.s,
                 g_setup.toolchain_bin.empty() ? "none" : g_setup.toolchain_bin.s);
    return offer;
}

int32_t setup_host_generate(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                            SetupProgress cb, void* ctx) {
    // Each check up to the Python step returns 0 with a message before the generate script runs,
    // so a refusal leaves the existing sources alone.
    if (!g_setup.ready) {
        put(message, message_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !*disc) {
        put(message, message_size, "No disc selected.");
        return 0;
    }
    const std::string root = g_setup.project_root.str();
    const std::string probe = root + "/.psxmorvek_write_probe";
    // Really creating a file finds a read-only mount or a full permission refusal alike, before
    // minutes are spent on a generate that couldn't store its output.
    const int pfd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (pfd < 0) {
        put(message, message_size,
            "The install folder is not writable: " + root +
                ". Move the game folder somewhere writable or fix its permissions, then retry.");
        return 0;
    }
    ::close(pfd);
    ::unlink(probe.c_str());
    if (!ensure_python(message, message_size)) return 0;
    say(cb, ctx, 0.02f, "Starting psxmorvek generate…");
    // A disc set chosen in setup is recorded in game.toml first; a failure
    // there never stops the generate.
    const std::string cli = g_setup.cli_path.str();
    // The tool is found relative to the SDK script: /g/psxmorvek/psxmorvek_cli.py leads to
    // /g/psxmorvek/tools. An SDK without that tool simply skips the step.
    const std::string set_script =
        cli.substr(0, cli.find_last_of('/')) + "/tools/new_project_layout/update_disc_set.py";
    // Needs at least two discs and no gaps, because the arguments carry only their order and an
    // empty slot would have no path to record.
    bool all_given = g_setup.wizard_discs.size() > 1;
    for (const std::string& d : g_setup.wizard_discs) all_given = all_given && !d.empty();
    if (all_given && is_file(set_script)) {
        say(cb, ctx, 0.03f, "Recording the disc set…");
        std::vector<std::string> argv = {find_python(), set_script, "--game-toml", g_setup.game_toml.str()};
        argv.insert(argv.end(), g_setup.wizard_discs.begin(), g_setup.wizard_discs.end());
        // Runs without a callback, so its output goes to the log only and the page keeps the
        // message above.
        if (run_script(argv, nullptr, nullptr, nullptr) != 0)
            say(cb, ctx, 0.03f, "Could not record every disc — continuing with the boot disc.");
    }
    std::string bios = g_setup.wizard_bios.str();
    // The remembered BIOS is used only if the player made no decision in this session. An explicit
    // choice of none therefore reaches the script as a run without --bios.
    if (bios.empty() && !g_setup.wizard_bios_explicit) {
        bios = first_line(cwd_now() + "/bios.cfg");
        if (bios.empty()) bios = first_line(root + "/bios.cfg");
    }
    // A chosen BIOS that has disappeared stops the run, so the player doesn't get sources made
    // without it and unnoticed.
    if (!bios.empty() && !is_file(bios)) {
        put(message, message_size, "Staged BIOS not found: " + bios);
        return 0;
    }
    std::vector<std::string> argv = {find_python(),
                                     g_setup.cli_path.str(),
                                     "generate",
                                     "--project-root",
                                     root,
                                     "--config",
                                     g_setup.game_toml.str(),
                                     "--disc",
                                     disc};
    if (!bios.empty()) argv.insert(argv.end(), {"--bios", bios});
    argv.insert(argv.end(),
                {"--gen-marker", fs::path(g_setup.gen_marker.str()).filename().string(), "--json-progress"});
    log_line("generate: " + std::string(disc) + (bios.empty() ? " (OpenBIOS)" : " with " + bios));
    Tail tail;
    const int rc = run_script(argv, cb, ctx, &tail);
    if (rc != 0) {
        // The last line that looked like an error says more than the last line of all, which is
        // used only when no such line was seen.
        const std::string text = !tail.error.empty() ? tail.error : tail.note;
        std::string why;
        if (rc == 3)
            why = text.empty() ? "Disc verification failed (wrong dump)." : "Disc verification failed: " + text;
        else why = "psxmorvek generate failed (exit " + std::to_string(rc) + ")" + (text.empty() ? "." : ": " + text);
        log_line(why);
        put(message, message_size, why);
        return 0;
    }
    // Written only after success; setup_loop_breaker_note compares it with the time of a later
    // start.
    setup_write_line_file_atomic(root + "/.psxmorvek_last_generate", std::to_string((long long)std::time(nullptr)));
    put(out, out_size, disc);
    say(cb, ctx, 1.0f, "Generate complete");
    return 1;
}

namespace {

int32_t schedule_helper(int mode, const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                        SetupProgress cb, void* ctx) {
    // Cleared before the checks, so a scheduling that fails can't leave setup_host_relaunch
    // treating an older path as a fresh helper.
    g_setup.relaunch_is_helper = false;
    if (!g_setup.ready || g_setup.build_dir.empty()) {
        put(message, message_size, "CMake build environment is not available.");
        return 0;
    }
    // PGO mode doesn't generate, it trains on what is there, so both the sources and a disc that
    // exists are required. The plain rebuild skips these two checks.
    if (mode == 1 && sources_missing()) {
        put(message, message_size,
            "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
        return 0;
    }
    if (mode == 1 && (!disc || !is_file(disc))) {
        put(message, message_size, "Select a playable disc image before optimizing FMV.");
        return 0;
    }
    if (!setup_host_ensure_toolchain(1, nullptr, message, message_size, cb, ctx)) return 0;
    if (!ensure_python(message, message_size)) return 0;
    say(cb, ctx, 0.40f, mode == 1 ? "Scheduling the PGO optimize after exit…" : "Scheduling the rebuild after exit…");
    const std::string dir = g_setup.build_dir.str(), helper = dir + "/morvek_deferred_rebuild.sh";
    if (helper.size() >= 1100) {
        put(message, message_size, "Failed to form helper path.");
        return 0;
    }
    std::error_code ec;
    // The resolved build folder may not exist yet on a first build. The error code is ignored
    // because the folder test that follows decides, and it also accepts one that was already
    // there.
    fs::create_directories(dir, ec);
    if (!is_dir(dir)) {
        put(message, message_size, "Failed to create build dir: " + dir);
        return 0;
    }
    SetupHelperInputs in;
    // The script waits for this very process, so it has to be written by the one that will exit.
    in.parent_pid = static_cast<unsigned long>(getpid());
    in.python = find_python();
    in.cli = g_setup.cli_path.str();
    in.root = g_setup.project_root.str();
    in.config = g_setup.game_toml.str();
    in.build_dir = dir;
    in.target = g_setup.cmake_target.str();
    in.exe_base = g_setup.exe_basename.str();
    in.exe = g_setup.exe_path.str();
    in.display = g_setup.display.str();
    in.gen_marker = g_setup.gen_marker.str();
    in.tc_bin = g_setup.toolchain_bin.str();
    in.carried = g_setup.carried;
    in.mode = mode;
    in.disc = mode == 1 && disc ? disc : "";
    const std::string tmp = helper + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << setup_helper_sh(in);
        if (!f) {
            put(message, message_size, "Failed to write rebuild helper: " + helper);
            return 0;
        }
    }
    // The mode is set before the rename, so the helper appears under its final name complete and
    // executable. A failure removes the temporary file and leaves an earlier helper as it was.
    if (::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), helper.c_str()) != 0) {
        ::unlink(tmp.c_str());
        put(message, message_size, "Failed to write rebuild helper: " + helper);
        return 0;
    }
    g_setup.helper_path.set(helper);
    // Set only after the file is in place. Relaunch checks this flag and the path together to
    // decide whether to run the file through the shell.
    g_setup.relaunch_is_helper = true;
    put(out, out_size, helper);
    say(cb, ctx, 1.0f,
        mode == 1 ? "Exiting so the PGO train + rebuild can run…" : "Exiting so the rebuild can run safely…");
    return 1;
}

}  // namespace

int32_t setup_host_rebuild(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                           SetupProgress cb, void* ctx) {
    // The disc is passed along, but mode 0 neither checks it nor writes it into the script.
    return schedule_helper(0, disc, out, out_size, message, message_size, cb, ctx);
}

int32_t setup_host_pgo(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                       SetupProgress cb, void* ctx) {
    return schedule_helper(1, disc, out, out_size, message, message_size, cb, ctx);
}

// The caller should end the process soon after a 0, because a started helper keeps waiting for it.
// The 0 says that the child was created, not that the program in it could be run.
int setup_host_relaunch(const char* launcher_path, const std::string& disc) {
    const std::string path = launcher_path && *launcher_path ? launcher_path : g_setup.helper_path.str();
    if (path.empty()) {
        std::fprintf(stderr, "psxmorvek-codegen: relaunch requested but no path\n");
        return 1;
    }
    // A path other than the scheduled helper is taken for a program and run directly, even while a
    // helper is waiting to be used.
    const bool helper = g_setup.relaunch_is_helper && path == g_setup.helper_path.str();
    // The choices go beside the product, not the file being started, which may be the helper
    // script.
    setup_persist_relaunch_sidecars(g_setup.exe_path.empty() ? path : g_setup.exe_path.str(), disc);
    const std::string log =
        g_setup.build_dir.empty() ? "/dev/null" : g_setup.build_dir.str() + "/morvek_deferred_rebuild.log";
    std::fprintf(
        stderr,
        helper ? "psxmorvek-codegen: starting deferred rebuild helper %s\n" : "psxmorvek-codegen: relaunching %s\n",
        path.c_str());
    // Flushed before the fork, or text still in the buffers would exist in both processes and
    // could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The helper outlives this process: a session of its own, its output
        // in the build folder's log.
        setsid();
        // Input comes from /dev/null so the child doesn't read from the terminal of the process it
        // outlives. If the log can't be opened, it keeps the inherited output.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Closes what else was inherited, up to descriptor 1023, so the child doesn't hold this
        // process's files, sockets or devices open while the rebuild runs.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        // _exit leaves without running the parent's exit handlers in the copy. The same call after
        // execl is reached only when the program could not be started.
        if (chdir(g_setup.project_root.empty() ? "/" : g_setup.project_root.s) != 0) _exit(127);
        if (helper) execl("/bin/sh", "sh", path.c_str(), static_cast<char*>(nullptr));
        else execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        std::fprintf(stderr, "psxmorvek-codegen: the %s could not be started\n", helper ? "helper" : "product");
        return 1;
    }
    return 0;
}
