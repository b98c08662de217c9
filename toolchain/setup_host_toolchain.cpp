// The setup host's toolchain packs: where the shared per-user cache is, which
// pack to use and whether its tools run, and installing a pack from an
// archive (downloaded from the release a setting names, or picked by the
// player). An archive is checked against the digest its release published
// and listed before it is unpacked, and unpacked only into a staging folder;
// a pack's tools run only after those checks. The previous pack stays in
// place until the new one passed, so the player is never left without one.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_overlay_autocompile.h"
#include "psx_setup_host.h"
#include "setup_host_state.h"

namespace fs = std::filesystem;

namespace {

using setup_host_util::is_dir;
using setup_host_util::put;
using setup_host_util::say;

// Folds null and empty into null, so a caller needs one test for a setting that is unset or blank.
const char* nonempty(const char* v) { return v && *v ? v : nullptr; }
// stat follows links, so a link to a regular file counts and a dangling link does not.
bool is_regular(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// lstat looks at the name itself, so a link whose target is gone still counts. put_back_set_aside
// needs that to spot a dead `latest`.
bool is_link(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
// True for a dangling link too: such a name is still occupied, and a rename or symlink onto it has
// to reckon with it.
bool exists_any(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// A bare program name as found on PATH ("" when it is not there).
std::string on_path(const std::string& name) {
    // A name with a slash is already a path and is returned unchecked; if it cannot run, that
    // shows later as a failed run.
    if (name.find('/') != std::string::npos) return name;
    std::stringstream list(nonempty(std::getenv("PATH")) ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string d; std::getline(list, d, ':');)
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
    return "";
}

// Runs argv (a bare argv[0] from PATH), its output and error as lines; the
// exit code (-1: did not run).
int run(const std::vector<std::string>& argv, std::vector<std::string>* lines = nullptr) {
    // The flag stays 0, so nothing here asks a child to stop early.
    static const volatile int kNoStop = 0;
    OverlayCompileCommand c;
    c.argv = argv;
    // argv must hold at least one element. A program that is not on PATH leaves argv[0] empty.
    c.argv[0] = on_path(argv[0]);
    return overlay_child_run(
        c,
        [&](const std::string& l) {
            if (lines) lines->push_back(l);
        },
        &kNoStop, nullptr);
}

// Errors are dropped, so a caller cannot tell whether everything went. If `p` is itself a link,
// the link is removed and its target stays.
void remove_tree(const std::string& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Searches the first 4095 bytes for the key instead of parsing JSON: `"version": "1.0.14"` gives
// 1.0.14. A missing file, key or quote gives "", which meets_min treats as too old. The value is
// cut to 63 characters.
std::string pack_version(const std::string& root) {
    std::ifstream in(root + "/quorvin-toolchain.json");
    std::string text(4095, '\0');
    in.read(text.data(), 4095);
    text.resize(size_t(in.gcount()));
    const size_t k = text.find("\"version\"");
    if (k == std::string::npos) return "";
    // The quoted key is 9 characters long, so the search for the value's opening quote starts just
    // after it.
    const size_t a = text.find('"', k + 9);
    if (a == std::string::npos) return "";
    const size_t b = text.find('"', a + 1);
    if (b == std::string::npos) return "";
    return text.substr(a + 1, std::min<size_t>(b - a - 1, 63));
}

// Tries the three places in order and takes the first that is a regular file this user may
// execute; "" means the pack brings no Python.
std::string pack_python(const std::string& root) {
    for (const char* p : {"python/bin/python3", "python/bin/python", "python/python3"})
        if (is_regular(root + "/" + p) && access((root + "/" + p).c_str(), X_OK) == 0) return root + "/" + p;
    return "";
}

// A bin folder by where it really is: `latest/bin` and the version folder's
// are the same pack.
std::string real_path(const std::string& p) {
    // canonical fails on a path that does not exist. The text as given is then used, so a
    // comparison still has something to work with.
    std::error_code ec;
    const fs::path r = fs::canonical(p, ec);
    return ec ? p : r.string();
}

// The index of a rejected bin folder, -1 none.
int rejected_index(const std::string& bin) {
    // Stored entries went through real_path when reject added them, so only the folder being asked
    // about is resolved here. The index also fits rejected_step.
    const std::string real = real_path(bin);
    for (size_t i = 0; i < g_setup.rejected.size(); ++i)
        if (g_setup.rejected[i] == real) return int(i);
    return -1;
}

bool rejected(const std::string& bin) { return rejected_index(bin) >= 0; }

// Read afresh on each call, so a changed environment is seen. The order of this table does not
// matter: setup_cache_bases looks values up by name and sets the priority itself.
std::vector<std::string> bases_now() {
    std::vector<std::pair<std::string, std::string>> env;
    const std::pair<const char*, const char*> vars[] = {
        {"QUORVIN_TOOLCHAIN_CACHE", psx_host_option("QUORVIN_TOOLCHAIN_CACHE")},
        {"QUORVIN_DATA_HOME", psx_host_option("QUORVIN_DATA_HOME")},
        {"LOCALAPPDATA", std::getenv("LOCALAPPDATA")},
        {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
        {"HOME", std::getenv("HOME")}};
    for (const auto& [k, v] : vars)
        if (nonempty(v)) env.emplace_back(k, v);
    return setup_cache_bases(env);
}

// Takes the first base with "quorvin" anywhere in its path, otherwise the first base. With only
// HOME=/home/u that is /home/u/.local/share/quorvin/toolchains/cmake-clang-v1. "" means no base
// could be formed.
std::string install_base() {
    const std::vector<std::string> b = bases_now();
    for (const std::string& x : b)
        if (x.find("quorvin") != std::string::npos) return x;
    return b.empty() ? "" : b[0];
}

// The callback setup_aside_name asks; `dir` must point to a std::string holding the folder.
bool taken_path(const std::string& name, void* dir) {
    return exists_any(*static_cast<const std::string*>(dir) + "/" + name);
}

// Renames `path` beside itself to its set-aside name; that path, or "".
std::string set_aside(const std::string& path) {
    // The new name is in the same folder, so the rename stays on one filesystem and moves a whole
    // pack in one step without copying. "" means that no name was free or the rename failed;
    // `path` is then still in place.
    const fs::path p(path);
    const std::string dir = p.parent_path().string();
    std::string dir_copy = dir;
    const std::string name =
        setup_aside_name(static_cast<unsigned long>(getpid()), p.filename().string(), taken_path, &dir_copy);
    if (name.empty()) return "";
    const std::string to = dir + "/" + name;
    return ::rename(path.c_str(), to.c_str()) == 0 ? to : "";
}

// Points base/latest at `root` (a relative link to the version folder).
bool point_latest(const std::string& base, const std::string& root) {
    if (!setup_change_allowed("move the latest pointer", base + "/latest")) return false;
    const std::string latest = base + "/latest";
    std::string aside;
    // A link is just a pointer and can be dropped. A real folder named `latest` may hold a pack,
    // so it is set aside and comes back if the new link cannot be made.
    if (is_link(latest)) ::unlink(latest.c_str());
    else if (exists_any(latest) && (aside = set_aside(latest)).empty()) return false;
    // For base /c and root /c/1.0.14 the link text is "1.0.14", so it still works after the whole
    // cache folder is moved.
    const fs::path target = fs::path(root).lexically_relative(base);
    if (::symlink(target.c_str(), latest.c_str()) != 0) {
        if (!aside.empty()) ::rename(aside.c_str(), latest.c_str());
        return false;
    }
    // Deleted only now that the new link exists; before this point it is the way back.
    if (!aside.empty()) remove_tree(aside);
    return true;
}

}  // namespace

// ---- Pure rules ----

std::vector<std::string> setup_cache_bases(const std::vector<std::pair<std::string, std::string>>& env) {
    auto get = [&](const char* k) -> std::string {
        for (const auto& [n, v] : env)
            if (n == k) return v;
        return "";
    };
    std::vector<std::string> out;
    // Keeps the first of two equal paths, ignoring case, so the earlier source sets the rank.
    // Empty paths and paths of 1400 characters or more are left out.
    auto add = [&](const std::string& p) {
        if (p.empty() || p.size() >= 1400) return;
        for (const std::string& o : out)
            if (strcasecmp(o.c_str(), p.c_str()) == 0) return;
        out.push_back(p);
    };
    const std::string cache = get("QUORVIN_TOOLCHAIN_CACHE"), data = get("QUORVIN_DATA_HOME"),
                      local = get("LOCALAPPDATA"), xdg = get("XDG_DATA_HOME"), home = get("HOME");
    // The order of the adds is the search order. The cache variable is used as the base itself,
    // while the others get a subfolder. With XDG_DATA_HOME=/home/u/.local/share and HOME=/home/u
    // the result has two bases, not four, because the HOME pair repeats the XDG pair.
    if (!cache.empty()) add(cache);
    if (!data.empty()) add(data + "/toolchains/cmake-clang-v1");
    if (!local.empty()) {
        add(local + "/quorvin/toolchains/cmake-clang-v1");
        add(local + "/psxmorvek/toolchains/cmake-clang-v1");
    }
    if (!xdg.empty()) {
        add(xdg + "/quorvin/toolchains/cmake-clang-v1");
        add(xdg + "/psxmorvek/toolchains/cmake-clang-v1");
    }
    if (!home.empty()) {
        add(home + "/.local/share/quorvin/toolchains/cmake-clang-v1");
        add(home + "/.local/share/psxmorvek/toolchains/cmake-clang-v1");
    }
    return out;
}

// Turns a version text from a pack into one folder name directly under the base. "1.0/14 b"
// becomes "1.0_14_b"; an empty version or one starting with a dot becomes "offline", a name
// resolve_toolchain_bin also looks for.
std::string setup_version_folder_name(const std::string& version) {
    std::string out;
    for (char c : version) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        // Replacing the slash is what keeps the result a single path part.
        out += ok ? c : '_';
    }
    // Cut before the checks below, so they see the final name.
    if (out.size() > 79) out.resize(79);
    // Names the cache keeps for itself, or that would leave the base.
    if (out.empty() || out == "latest" || out == "." || out == ".." || out[0] == '.') return "offline";
    return out;
}

// Compares dotted numbers part by part and returns 1, 0 or -1; null counts as empty. "v1.0.14"
// against "1.0.9" gives 1, because 14 > 9 as numbers though not as text. "1.0" is below "1.0.0",
// since the side that runs out of parts first is the lower.
int setup_version_cmp(const char* a, const char* b) {
    a = a ? a : "";
    b = b ? b : "";
    // The prefix is skipped only before a digit, so a word such as "version" is not read as a
    // number.
    auto skip_v = [](const char*& s) {
        if ((s[0] == 'v' || s[0] == 'V') && s[1] >= '0' && s[1] <= '9') ++s;
    };
    skip_v(a);
    skip_v(b);
    // Set when a part is not followed by a dot: that side has no more parts, whatever text comes
    // next.
    bool ea = false, eb = false;
    for (;;) {
        const bool ha = !ea && *a >= '0' && *a <= '9', hb = !eb && *b >= '0' && *b <= '9';
        // Both sides ended together, so they are equal. Text after the last number is not
        // compared: "1.0.14-rc1" equals "1.0.14".
        if (!ha && !hb) return 0;
        if (ha && !hb) return 1;
        if (!ha && hb) return -1;
        unsigned long long x = 0, y = 0;
        while (*a >= '0' && *a <= '9') x = x * 10 + unsigned(*a++ - '0');
        while (*b >= '0' && *b <= '9') y = y * 10 + unsigned(*b++ - '0');
        if (x != y) return x > y ? 1 : -1;
        if (*a == '.') ++a;
        else ea = true;
        if (*b == '.') ++b;
        else eb = true;
    }
}

// For pid 4242 and 1.0.14 it tries ".old-4242-1.0.14", then ".old-4242.1-1.0.14" up to
// ".old-4242.99-1.0.14"; "" when all are taken. The pid lets another process see whether the owner
// still runs, and the leading dot hides the folder from setup_pack_root_under. setup_aside_fate
// reads this form, so the two must change together.
std::string setup_aside_name(unsigned long pid, const std::string& name, bool (*taken)(const std::string&, void*),
                             void* ctx) {
    std::string n = ".old-" + std::to_string(pid) + "-" + name;
    if (!taken(n, ctx)) return n;
    for (int i = 1; i <= 99; ++i) {
        n = ".old-" + std::to_string(pid) + "." + std::to_string(i) + "-" + name;
        if (!taken(n, ctx)) return n;
    }
    return "";
}

// Returns -1 for a name not of the set-aside form, 0 while another living process owns it, 1 when
// its former place is free, so it can be put back, and 2 when that place is filled again. `former`
// may be null; it is written as soon as the name parses, even when the result is 0.
int setup_aside_fate(const std::string& base, const std::string& name, unsigned long self_pid, std::string* former) {
    if (name.rfind(".old-", 0) != 0) return -1;
    // Skips the five characters of ".old-".
    size_t i = 5;
    unsigned long pid = 0;
    const size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') pid = pid * 10 + unsigned(name[i++] - '0');
    if (i == digits) return -1;
    // The optional counter has one or two digits, matching the 1 to 99 that setup_aside_name hands
    // out.
    if (i < name.size() && name[i] == '.') {
        const size_t n0 = ++i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i == n0 || i - n0 > 2) return -1;
    }
    // A dash and at least one character must follow; otherwise `former` would name the base
    // itself.
    if (i >= name.size() || name[i] != '-' || i + 1 >= name.size()) return -1;
    const std::string was = name.substr(i + 1);
    if (former) *former = base + "/" + was;
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does but
    // belongs to another user. Pid 0 is kept out because kill would take it as the caller's own
    // process group. This process's own folders are judged by their former place alone.
    if (pid != self_pid && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) return 0;
    return exists_any(base + "/" + was) ? 2 : 1;
}

// The gate asked before lasting changes to the cache or project. Unset, empty or a value starting
// with '0' permits the change; any other value refuses it and prints what was not done. Callers
// ask only when there is something to change, so the message means a real step was skipped.
bool setup_change_allowed(const char* what, const std::string& path) {
    const char* ro = psx_host_option("PSXMORVEK_TOOLCHAIN_READONLY");
    if (!ro || !*ro || *ro == '0') return true;
    std::fprintf(stderr, "psxmorvek-codegen: toolchain read-only (PSXMORVEK_TOOLCHAIN_READONLY): not done: %s%s%s\n",
                 what, path.empty() ? "" : ": ", path.c_str());
    return false;
}

// Judges one listed entry by its text alone, without touching the disk; "" means it may be
// unpacked, otherwise the reason goes into the refusal message.
std::string setup_archive_entry_problem(const SetupArchiveEntry& e, uint64_t size_limit) {
    std::string p = e.path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p[0] == '/') return "an absolute path";
    // Compares whole path parts, so "a..b" passes while "a/../b" is refused.
    for (const fs::path& part : fs::path(p))
        if (part == "..") return "a path that leaves the folder";
    // Hard links are refused here although setup_parse_tar_line can read them, so the message can
    // name the entry.
    if (e.type != '-' && e.type != 'd' && e.type != 'l') return "an entry that is neither a file, a folder nor a link";
    if (e.size > size_limit) return "a file larger than the limit";
    if (e.type == 'l') {
        // An absolute target must be refused before the walk below, because joining a path with an
        // absolute one drops the left side.
        if (e.link.empty() || e.link[0] == '/') return "a link that leaves the folder";
        // The link's target, from the folder the link sits in, must stay inside.
        int depth = 0;
        // Depth is counted from the archive's top. For bin/clang -> ../lib/x the parts bin, ..,
        // lib, x give 1, 0, 1, 2, which is accepted; bin/x -> ../../etc gives 1, 0, -1, which is
        // refused.
        for (const fs::path& part : fs::path(p).parent_path() / e.link) {
            if (part == "..") --depth;
            else if (part != "." && !part.empty()) ++depth;
            // Tested at each step, not just at the end, so a target that leaves the folder and
            // comes back in is refused as well.
            if (depth < 0) return "a link that leaves the folder";
        }
    }
    return "";
}

bool setup_parse_tar_line(const std::string& line, SetupArchiveEntry* out) {
    // "-rwxr-xr-x user/group 1234 2026-01-01 00:00 path" (" -> target" for links).
    std::istringstream in(line);
    // These five fields hold no spaces, so they can be read word by word; the name cannot, and is
    // taken as the rest of the line.
    std::string mode, owner, size, date, time;
    if (!(in >> mode >> owner >> size >> date >> time) || mode.size() < 10) return false;
    std::string rest;
    std::getline(in, rest);
    if (rest.empty() || rest[0] != ' ') return false;
    // Removes just the one separating space, so a name that itself begins with a space keeps it.
    rest.erase(0, 1);
    SetupArchiveEntry e;
    e.type = mode[0];
    char* end = nullptr;
    e.size = std::strtoull(size.c_str(), &end, 10);
    // The size must be a number to its last character. A device entry lists something like "8,0"
    // there and fails.
    if (!end || *end) return false;
    // Links carry their target on the same line. "bin/ld -> lld" splits into path "bin/ld" and
    // link "lld" at the first arrow; a link line without one is an error.
    if (e.type == 'l' || e.type == 'h') {
        const char* arrow = e.type == 'l' ? " -> " : " link to ";
        const size_t at = rest.find(arrow);
        if (at == std::string::npos) return false;
        e.link = rest.substr(at + std::strlen(arrow));
        rest.resize(at);
    }
    e.path = rest;
    *out = e;
    return true;
}

// Needs a tag and a download address for the named asset; `out` is written only on success.
bool setup_parse_release(const std::string& json, const std::string& asset, SetupRelease* out) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next test.
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object() || !j.contains("tag_name") || !j["tag_name"].is_string()) return false;
    SetupRelease r;
    r.version = j["tag_name"].get<std::string>();
    if (j.contains("assets") && j["assets"].is_array())
        for (const auto& a : j["assets"]) {
            if (!a.is_object() || a.value("name", "") != asset) continue;
            r.url = a.value("browser_download_url", "");
            const std::string d = a.value("digest", "");
            // A digest of another kind, or none, leaves sha256 empty. The record still parses, but
            // download_pack then refuses the pack.
            if (d.rfind("sha256:", 0) == 0) r.sha256 = d.substr(7);
        }
    if (r.version.empty() || r.url.empty()) return false;
    *out = r;
    return true;
}

bool setup_url_allowed(const std::string& url) {
    if (url.rfind("https://", 0) == 0) return url.size() > 8;
    for (const char* host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                             "http://[::1]:", "http://[::1]/"})
        if (url.rfind(host, 0) == 0) return true;
    return false;
}

// ---- Packs on disk ----

std::string setup_pack_root_under(const std::string& folder) {
    // Accepts either the pack itself or a folder with packs directly inside it, so a caller may
    // pass a version folder, a cache base or a staging folder.
    if (!is_dir(folder)) return "";
    if (is_regular(folder + "/bin/cmake")) return folder;
    std::error_code ec;
    std::vector<std::string> subs;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        // Dot names are skipped, so set-aside packs and the staging folder are not taken for
        // installed ones.
        const std::string n = e.path().filename().string();
        if (!n.empty() && n[0] != '.') subs.push_back(e.path().string());
    }
    // Directory order is not defined, so sorting makes the choice repeatable. It is text order,
    // not version order: "1.0.10" comes before "1.0.9".
    std::sort(subs.begin(), subs.end());
    for (const std::string& s : subs)
        if (is_regular(s + "/bin/cmake")) return s;
    return "";
}

// Goes from cheap to costly and returns the first failure as words for the player; "" means
// healthy. It runs the pack's programs, so an archive must pass its checks before its pack gets
// here.
std::string setup_pack_health(const std::string& bin) {
    if (!is_regular(bin + "/cmake") || run({bin + "/cmake", "--version"}) != 0) return "cmake does not run";
    if (!is_regular(bin + "/clang") || (!is_regular(bin + "/ld.lld") && !is_regular(bin + "/lld")))
        return "clang or the linker is missing from the pack";
    if (run({bin + "/clang", "--version"}) != 0) return "clang does not run";
    const char* tmp = nonempty(std::getenv("TMPDIR"));
    const std::string dir = tmp ? tmp : "/tmp";
    // The pid in the name keeps two processes from using the same probe files.
    const std::string src = dir + "/psxmorvek-tc-probe-" + std::to_string(getpid()) + ".c";
    const std::string exe = dir + "/psxmorvek-tc-probe-" + std::to_string(getpid());
    {
        // The inner block closes the stream, so the text is in the file before clang opens it.
        std::ofstream out(src, std::ios::binary);
        out << "int main(void){return 0;}\n";
        if (!out) return "a test file could not be written to the temporary folder";
    }
    // Compiles and links in one call, so a linker that is present but broken is found too, which
    // the version calls above cannot show.
    const int rc = run({bin + "/clang", src, "-o", exe});
    ::unlink(src.c_str());
    ::unlink(exe.c_str());
    return rc == 0 ? "" : "a one-line test program did not compile and link";
}

// ---- The active pack ----

namespace setup_host_internal {

// The bin folder of the pack to use: one an install named, the toolchain
// variables, the project's stamp and toolchain folder, then each cache base's
// latest, offline and the base itself.
std::string resolve_toolchain_bin() {
    // Each candidate passes through this test. Rejection goes by real path, so a pack refused
    // through `latest` is also skipped under its version folder.
    auto ok = [](const std::string& bin) { return !bin.empty() && !rejected(bin) && is_regular(bin + "/cmake"); };
    if (ok(g_setup.cli_toolchain_bin.str())) return g_setup.cli_toolchain_bin.str();
    // These may name a pack or a folder that holds one, because they go through
    // setup_pack_root_under.
    const char* named[] = {nonempty(psx_host_option("QUORVIN_TOOLCHAIN_DIR")),
                           psx_host_option("PSXMORVEK_TOOLCHAIN_DIR")};
    for (const char* v : named)
        if (v && *v) {
            const std::string r = setup_pack_root_under(v);
            if (!r.empty() && ok(r + "/bin")) return r + "/bin";
        }
    const std::string root = g_setup.project_root.str();
    if (!root.empty()) {
        // The stamp's first line is a bin folder, written by install_from_archive when it could
        // not make a link. It is used as it stands, after trimming spaces and a carriage return
        // from the end.
        std::ifstream stamp(root + "/toolchain/.psxmorvek-bin");
        std::string line;
        if (std::getline(stamp, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (ok(line)) return line;
        }
        const std::string r = setup_pack_root_under(root + "/toolchain");
        if (!r.empty() && ok(r + "/bin")) return r + "/bin";
    }
    // The outer loop is over bases, so anything usable in an earlier base wins over `latest` in a
    // later one. A dangling `latest` yields no root and falls through to the next place.
    for (const std::string& base : bases_now())
        for (const std::string& f : {base + "/latest", base + "/offline", base}) {
            const std::string r = setup_pack_root_under(f);
            if (!r.empty() && ok(r + "/bin")) return r + "/bin";
        }
    return "";
}

// The pack's Python and bin folder first on PATH, for every child after.
void activate(const std::string& bin) {
    g_setup.toolchain_bin.set(bin);
    // `bin` must be the pack's own bin folder: its parent is taken as the pack root.
    const std::string root = fs::path(bin).parent_path().string();
    const std::string py = pack_python(root);
    g_setup.python.set(py);
    std::vector<std::string> front;
    if (!py.empty()) front.push_back(fs::path(py).parent_path().string());
    front.push_back(bin);
    std::string path;
    for (const std::string& f : front) path += (path.empty() ? "" : ":") + f;
    const char* old = std::getenv("PATH");
    // Rebuilds PATH without the entries now in front, so activating again does not make it longer.
    // With a pack at /p that has Python, "/usr/bin:/p/bin/" becomes
    // "/p/python/bin:/p/bin:/usr/bin". Empty entries are dropped.
    std::stringstream rest(old ? old : "");
    for (std::string e; std::getline(rest, e, ':');) {
        // The copy without trailing slashes serves the comparison only; an entry that is kept goes
        // back as it was written.
        std::string n = e;
        while (n.size() > 1 && n.back() == '/') n.pop_back();
        bool dup = false;
        for (const std::string& f : front) dup = dup || n == f;
        if (!dup && !e.empty()) path += ":" + e;
    }
    if (!old || path != old) setenv("PATH", path.c_str(), 1);
    // A pack without Python leaves an earlier value of this variable standing.
    if (!py.empty()) setenv("QUORVIN_PYTHON", py.c_str(), 1);
    setenv("QUORVIN_TOOLCHAIN_DIR", root.c_str(), 1);
}

bool choose_and_activate() {
    // Cleared first, so that a failed search does not leave the previous pack recorded as active.
    g_setup.toolchain_bin.set("");
    const std::string bin = resolve_toolchain_bin();
    if (bin.empty()) return false;
    activate(bin);
    return true;
}

// The pack's version must be at least the minimum, 1.0.14 unless set otherwise; "0", "off" and
// "none" switch the test off. 1.0.14 itself passes, 1.0.9 fails, and so does a pack whose version
// cannot be read.
bool meets_min(const std::string& bin) {
    const char* m = nonempty(psx_host_option("QUORVIN_TOOLCHAIN_MIN_VERSION"));
    const std::string min = m ? m : "1.0.14";
    if (min == "0" || strcasecmp(min.c_str(), "off") == 0 || strcasecmp(min.c_str(), "none") == 0) return true;
    const std::string v = pack_version(fs::path(bin).parent_path().string());
    return !v.empty() && setup_version_cmp(v.c_str(), min.c_str()) != -1;
}

// The two lists grow together, so one index serves both. Once eight are recorded, further ones are
// not.
void reject(const std::string& bin, const std::string& step) {
    if (g_setup.rejected.size() >= 8 || rejected(bin)) return;
    g_setup.rejected.push_back(real_path(bin));
    g_setup.rejected_step.push_back(step);
}

// Forgets the active pack and the project's stamp that named it.
void drop_active_pack() {
    const std::string root = g_setup.project_root.str();
    const std::string stamp = root + "/toolchain/.psxmorvek-bin";
    // Asks exists_any first, so that read-only mode does not report a removal when there is no
    // stamp.
    if (!root.empty() && exists_any(stamp) && setup_change_allowed("remove the project's toolchain stamp", stamp))
        ::unlink(stamp.c_str());
    g_setup.toolchain_bin.set("");
    g_setup.cli_toolchain_bin.set("");
}

// Up to three passes: a pack that fails its check is rejected for this
// process (never deleted) and the next is tried.
bool toolchain_ready() {
    // Each failed pass rejects its pack, so the next search lands on a different one.
    for (int pass = 0; pass < 3; ++pass) {
        if (!choose_and_activate()) return false;
        const std::string bin = g_setup.toolchain_bin.str();
        const std::string step = setup_pack_health(bin);
        if (step.empty()) {
            if (meets_min(bin)) return true;
            // A healthy pack that is too old ends the search at once. It is not rejected and stays
            // active.
            return false;
        }
        reject(bin, step);
        drop_active_pack();
        // The first failure's note is kept, including one heal_broken_pointers has just set.
        if (g_setup.repair_note.empty())
            g_setup.repair_note.set("The portable toolchain did not pass its check: " + step +
                                    ". It was not removed. Download the latest pack to replace it.");
    }
    return false;
}

// Puts back packs an interrupted install set aside, in every base, then
// removes a latest pointer that points at nothing.
void put_back_set_aside() {
    for (const std::string& base : bases_now()) {
        const std::string latest = base + "/latest";
        std::error_code ec;
        // At most 16 set-aside names are handled in each base.
        int seen = 0;
        for (const auto& e : fs::directory_iterator(base, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".old-", 0) != 0 || ++seen > 16) continue;
            std::string former;
            // Only fate 1 is put back: a living owner may still be installing, and a filled former
            // place must not be replaced.
            if (setup_aside_fate(base, name, static_cast<unsigned long>(getpid()), &former) != 1) continue;
            // A folder without cmake may be half deleted, so it is not brought back as a pack.
            if (!is_regular(e.path().string() + "/bin/cmake")) continue;
            if (!setup_change_allowed("put back a pack an interrupted install left set aside", former)) continue;
            if (::rename(e.path().c_str(), former.c_str()) == 0)
                std::fprintf(stderr,
                             "psxmorvek-codegen: an install was interrupted; the toolchain pack it had set aside is "
                             "put back: %s\n",
                             former.c_str());
        }
        // Comes after the loop because putting a pack back can mend the pointer. If `latest` names
        // 1.0.14 and .old-4242-1.0.14 was left by an ended process, the rename above makes the
        // link good again.
        if (is_link(latest) && !is_dir(latest) &&
            setup_change_allowed("remove a latest pointer that points at nothing", latest))
            ::unlink(latest.c_str());
    }
}

// Puts back what an interrupted install set aside, then checks the pack each
// base's `latest` names: one that fails its check is rejected for this
// process (never deleted), the project's stamp is dropped and the repair note
// says why. True when a broken pack was found.
bool heal_broken_pointers() {
    put_back_set_aside();
    std::string step;
    for (const std::string& base : bases_now()) {
        const std::string latest = base + "/latest";
        if (!exists_any(latest)) continue;
        const std::string root = setup_pack_root_under(latest);
        // A `latest` with no cmake under it is passed over without a note; resolve_toolchain_bin
        // skips it as well.
        if (root.empty()) continue;
        const std::string bin = root + "/bin";
        // A pack already rejected in this process is not run again; its recorded reason is reused,
        // so the note can still be given.
        if (const int known = rejected_index(bin); known >= 0) {
            step = g_setup.rejected_step[size_t(known)];
            continue;
        }
        const std::string failed = setup_pack_health(bin);
        if (failed.empty()) continue;
        reject(bin, failed);
        std::fprintf(stderr, "psxmorvek-codegen: the toolchain pack at %s did not pass its check: %s\n", bin.c_str(),
                     failed.c_str());
        step = failed;
    }
    // With several broken packs, `step` holds the last one's reason, and that is the one the note
    // shows.
    if (step.empty()) return false;
    drop_active_pack();
    g_setup.repair_note.set("The portable toolchain did not pass its check: " + step +
                            ". It was not removed. Download the latest pack to replace it.");
    return true;
}

// Installs the pack in `archive` into the install base; "" on success.
std::string install_from_archive(const std::string& archive, SetupProgress cb, void* ctx) {
    const std::string base = install_base();
    if (base.empty()) return "Cannot resolve shared toolchain directory.";
    if (!setup_change_allowed("install a toolchain pack", base))
        return "The toolchain is read-only for this start (PSXMORVEK_TOOLCHAIN_READONLY). Nothing was installed.";
    std::error_code ec;
    fs::create_directories(base, ec);
    // Staging sits inside the base so that the later move into place is a rename on the same
    // filesystem rather than a copy.
    const std::string staging = base + "/.staging-host";
    if (staging.size() >= 1400) return "Staging path too long.";
    say(cb, ctx, 0.45f, "Extracting portable cmake/clang…");
    if (!is_regular(archive)) return "Toolchain archive not found: " + archive;
    // Every entry is checked before anything is unpacked.
    std::vector<std::string> listing;
    // -P: the names as stored, so an absolute or ".." name is seen, not mended.
    if (run({"tar", "-tvPf", archive}, &listing) != 0) return "The toolchain archive could not be read.";
    uint64_t total = 0;
    for (const std::string& l : listing) {
        SetupArchiveEntry e;
        if (!setup_parse_tar_line(l, &e)) return "The toolchain archive could not be read: " + l;
        const std::string why = setup_archive_entry_problem(e, kSetupArchiveFileLimit);
        // Added before the refusal test, but an entry over the per-file limit returns right after,
        // so each entry that goes on adds at most 1 GiB.
        total += e.size;
        if (!why.empty())
            return "The toolchain archive was refused (" + why + ": " + e.path +
                   "). The installed toolchain was not changed.";
    }
    if (total > kSetupArchiveTotalLimit)
        return "The toolchain archive was refused (it unpacks to more than the limit). The installed toolchain was not "
               "changed.";
    // Clears what an interrupted install may have left, so old files cannot mix with the new pack.
    remove_tree(staging);
    fs::create_directories(staging, ec);
    // --no-same-owner makes the files belong to the current user even when running as root;
    // --no-overwrite-dir keeps the attributes of folders that already exist.
    if (run({"tar", "-xf", archive, "-C", staging, "--no-same-owner", "--no-overwrite-dir"}) != 0) {
        remove_tree(staging);
        return "Failed to extract the toolchain archive.";
    }
    const std::string packed = setup_pack_root_under(staging);
    if (packed.empty()) {
        remove_tree(staging);
        return "Toolchain archive missing bin/cmake.";
    }
    // The new pack is tried while still in staging, so one that fails leaves the installed packs
    // and `latest` as they were.
    const std::string step = setup_pack_health(packed + "/bin");
    if (!step.empty()) {
        remove_tree(staging);
        return "The new toolchain pack did not pass its check: " + step + ". The installed toolchain was not changed.";
    }
    // Installing a version that is already there gives the same folder, which is why `dest` may be
    // occupied below.
    const std::string dest = base + "/" + setup_version_folder_name(pack_version(packed));
    if (dest.size() >= 1400) {
        remove_tree(staging);
        return "Install path too long.";
    }
    say(cb, ctx, 0.70f, "Installing into shared toolchain cache…");
    // Stays empty when there was no folder to move; each undo step below tests it before renaming
    // anything back.
    std::string aside;
    if (is_link(dest)) ::unlink(dest.c_str());
    else if (exists_any(dest) && (aside = set_aside(dest)).empty()) {
        remove_tree(staging);
        return "The installed toolchain folder could not be renamed (system error " + std::to_string(errno) +
               "). The toolchain was not changed.";
    }
    if (::rename(packed.c_str(), dest.c_str()) != 0 || setup_pack_root_under(dest).empty()) {
        // The half-placed pack must go first, since a folder cannot be renamed onto a non-empty
        // one.
        remove_tree(dest);
        if (!aside.empty()) ::rename(aside.c_str(), dest.c_str());
        remove_tree(staging);
        return "Installed toolchain missing bin/cmake.";
    }
    remove_tree(staging);
    // The new pack may sit at the real path of one rejected earlier, and resolve_toolchain_bin
    // would then skip it.
    g_setup.rejected.clear();
    g_setup.rejected_step.clear();
    point_latest(base, dest);
    say(cb, ctx, 0.85f, "Activating toolchain…");
    // The project gets a link only when it has no pack of its own. The unlink clears a stale link
    // but cannot remove a real folder; the symlink then fails and the stamp file names the pack
    // instead.
    const std::string root = g_setup.project_root.str();
    if (!root.empty() && setup_pack_root_under(root + "/toolchain").empty() &&
        setup_change_allowed("link the pack into the project", root + "/toolchain")) {
        ::unlink((root + "/toolchain").c_str());
        if (::symlink(dest.c_str(), (root + "/toolchain").c_str()) != 0) {
            fs::create_directories(root + "/toolchain", ec);
            setup_write_line_file_atomic(root + "/toolchain/.psxmorvek-bin", dest + "/bin");
        }
    }
    // Makes the new pack the first candidate, ahead of the toolchain variables and the project's
    // stamp.
    g_setup.cli_toolchain_bin.set(dest + "/bin");
    // Checked again because the earlier check ran in staging, and a pack can depend on where it
    // sits. On failure the new folder is removed and the one set aside returns.
    if (!choose_and_activate() || !setup_pack_health(g_setup.toolchain_bin.str()).empty()) {
        remove_tree(dest);
        if (!aside.empty()) ::rename(aside.c_str(), dest.c_str());
        return "The new toolchain pack did not pass its check. The installed toolchain was not changed.";
    }
    // The replaced pack is deleted only here, after the last check that could call for it.
    if (!aside.empty()) remove_tree(aside);
    say(cb, ctx, 0.92f, "Removing older toolchain installs…");
    // Older versions go; a folder another process set aside stays.
    for (const auto& e : fs::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string(), p = e.path().string();
        if (p == dest || strcasecmp(name.c_str(), "latest") == 0) continue;
        if (name.rfind(".old-", 0) == 0) {
            // Only leftovers whose former place is filled again are deleted. One whose place is
            // free stays for put_back_set_aside.
            if (setup_aside_fate(base, name, static_cast<unsigned long>(getpid()), nullptr) == 2) remove_tree(p);
            continue;
        }
        if (name[0] == '.') continue;
        // The answer is the same for each folder, so one refusal ends the loop.
        if (!setup_change_allowed("prune older toolchain installs", p)) break;
        if (is_link(p)) {
            ::unlink(p.c_str());
            continue;
        }
        // Renamed before deletion, so a folder that cannot be moved is kept whole, and an
        // interrupted deletion leaves a set-aside name instead of a partial pack under a version
        // name.
        const std::string old = set_aside(p);
        if (old.empty())
            std::fprintf(stderr, "psxmorvek-codegen: older toolchain is in use by another program; kept: %s\n",
                         p.c_str());
        else remove_tree(old);
    }
    return "";
}

// `from` must have passed setup_url_allowed, so anything that is not https is http on this
// machine. -f turns an HTTP error status into a failing exit code, --proto holds curl to the one
// scheme, and "--" keeps the address from being read as an option.
int curl(const std::string& from, const std::string& to, uint64_t limit) {
    const bool tls = from.rfind("https://", 0) == 0;
    return run({"curl", "-fsSL", "--proto", tls ? "=https" : "=http", "--max-redirs", "0", "--connect-timeout", "5",
                "--max-filesize", std::to_string(limit), "-A", "psxmorvek-codegen", "-o", to, "--", from});
}

// The release record at `url` (checked by the caller) read through a file
// in `dir`: 0, or curl's exit code (-2 when the record is not one).
int fetch_release(const std::string& url, const std::string& dir, SetupRelease* rel) {
    const std::string record = dir + "/release.json";
    // The record may be at most 1 MiB.
    const int rc = curl(url, record, 1 << 20);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(record.c_str());
    // Tested after the file is read and removed, so the record is cleaned up on failure too.
    if (rc != 0) return rc;
    return setup_parse_release(text.str(), kSetupPackAsset, rel) ? 0 : -2;
}

// Fetches the release record the setting names and the pack it lists into
// `dir`; the archive's path, or "" with *why.
std::string download_pack(const std::string& dir, SetupProgress cb, void* ctx, std::string* why) {
    // Each step guards the next: address, read-only switch, record, the address the record lists,
    // then the pack and its digest. `dir` must exist and belongs to the caller, who removes it
    // with whatever is left inside.
    const char* url = psx_host_option("KESTRAVO_TOOLCHAIN_RELEASE_URL");
    if (!url || !*url) {
        *why = "No toolchain release address is set (KESTRAVO_TOOLCHAIN_RELEASE_URL): install a pack by hand into " +
               install_base() + ", or set the address.";
        return "";
    }
    if (!setup_url_allowed(url)) {
        *why = std::string("The toolchain release address is refused (only https, or http on this machine): ") + url;
        return "";
    }
    if (!setup_change_allowed("download a toolchain pack", dir)) {
        *why = "The toolchain is read-only for this start (PSXMORVEK_TOOLCHAIN_READONLY). Nothing was installed.";
        return "";
    }
    const std::string archive = dir + "/pack.tar";
    SetupRelease rel;
    if (const int rc = fetch_release(url, dir, &rel); rc != 0) {
        *why = "The toolchain release could not be read (curl exit " + std::to_string(rc) +
               "). The installed toolchain was not changed.";
        return "";
    }
    // This address comes from the downloaded record, not from the setting, so it needs its own
    // check.
    if (!setup_url_allowed(rel.url)) {
        *why = "The toolchain release names an address that is refused: " + rel.url;
        return "";
    }
    say(cb, ctx, 0.10f, "Downloading portable cmake/clang…");
    const int arc = curl(rel.url, archive, kSetupArchiveDownloadLimit);
    // Exit code 23 is curl's write error, so the message points at the temporary folder instead of
    // the network.
    if (arc != 0 || !is_regular(archive)) {
        *why = arc == 23 ? "The toolchain pack was not downloaded: the pack could not be written into the temporary "
                           "folder. The installed toolchain was not changed."
                         : "Toolchain download failed (curl exit " + std::to_string(arc) + ").";
        return "";
    }
    // Room for 64 hex digits and the closing zero.
    char hex[65];
    // The length test comes first, so a release without a SHA-256 digest is refused before the
    // file is hashed. Letter case in the digest does not matter.
    if (rel.sha256.size() != 64 || !source_stateio_file_sha256(archive.c_str(), hex) ||
        strcasecmp(hex, rel.sha256.c_str()) != 0) {
        *why =
            "The downloaded toolchain pack could not be verified (its SHA-256 does not match the release's). Nothing "
            "was unpacked; the installed toolchain was not changed.";
        return "";
    }
    return archive;
}

}  // namespace setup_host_internal

using namespace setup_host_internal;

int32_t setup_host_toolchain_ready() {
    if (g_setup.project_root.empty()) return 0;
    // Cleared so that the note afterwards speaks of this check and not an earlier one.
    g_setup.repair_note.set("");
    // Runs before the search so that packs set aside are back and broken ones rejected when
    // toolchain_ready chooses.
    heal_broken_pointers();
    return toolchain_ready() ? 1 : 0;
}

// The pointer is into g_setup, so its text changes when the note is next set; null means there is
// nothing to tell.
const char* setup_host_repair_note() { return g_setup.repair_note.empty() ? nullptr : g_setup.repair_note.s; }

// Mode 2 installs even when a working pack exists; mode 0 does not download; other modes download
// when nothing works. A given archive is used in place of a download in each mode. Returns 1 when
// a pack is ready, else 0 with the reason in `message`.
int32_t setup_host_ensure_toolchain(int32_t mode, const char* archive, char* message, size_t message_size,
                                    SetupProgress cb, void* ctx) {
    if (g_setup.project_root.empty()) {
        put(message, message_size, "Project root is not available.");
        return 0;
    }
    if (mode != 2 && toolchain_ready()) return 1;
    say(cb, ctx, 0.03f, mode == 2 ? "Preparing toolchain update…" : "Repairing broken toolchain cache if needed…");
    heal_broken_pointers();
    // Asked again because healing may have put back a pack that works, which saves an install.
    if (mode != 2 && toolchain_ready()) return 1;
    std::string why;
    if (archive && *archive) {
        say(cb, ctx, 0.05f, "Installing toolchain from archive…");
        why = install_from_archive(archive, cb, ctx);
    } else if (mode == 0) {
        why =
            "No portable toolchain found. Pick a cmake-clang-v1 archive, set KESTRAVO_TOOLCHAIN_RELEASE_URL, or set "
            "QUORVIN_TOOLCHAIN_DIR.";
    } else {
        say(cb, ctx, 0.05f, "Downloading latest portable cmake/clang…");
        const char* t = nonempty(std::getenv("TMPDIR"));
        // The pid gives each process its own download folder.
        const std::string dir = std::string(t ? t : "/tmp") + "/psxmorvek-tc-" + std::to_string(getpid());
        std::error_code ec;
        fs::create_directories(dir, ec);
        const std::string got = download_pack(dir, cb, ctx, &why);
        if (!got.empty()) why = install_from_archive(got, cb, ctx);
        // Removed only after the install, which reads the archive from this folder, and on failure
        // as well.
        remove_tree(dir);
    }
    // The minimum version is tested here, not during the install: a healthy 1.0.13 pack installs
    // but this call still returns 0 under the default minimum.
    if (why.empty() && !toolchain_ready())
        why = "The toolchain was installed but cmake will not run (or is below QUORVIN_TOOLCHAIN_MIN_VERSION).";
    if (!why.empty()) {
        std::fprintf(stderr, "psxmorvek-codegen: %s\n", why.c_str());
        put(message, message_size, why);
        return 0;
    }
    std::fprintf(stderr, "psxmorvek-codegen: toolchain ready: %s\n", g_setup.toolchain_bin.s);
    return 1;
}

int32_t setup_host_toolchain_update_available(char* current, size_t current_size, char* newer, size_t newer_size) {
    // Both texts are emptied first, so an early return does not leave old contents in the caller's
    // buffers.
    put(current, current_size, "");
    put(newer, newer_size, "");
    const char* skip = psx_host_option("QUORVIN_TOOLCHAIN_SKIP_UPDATE");
    const char* url = psx_host_option("KESTRAVO_TOOLCHAIN_RELEASE_URL");
    if ((skip && *skip && *skip != '0') || g_setup.project_root.empty() || !url || !setup_url_allowed(url)) return 0;
    // Has the side effect of activate: PATH and the toolchain variables now point to the chosen
    // pack.
    if (!choose_and_activate()) return 0;
    const std::string local = pack_version(fs::path(g_setup.toolchain_bin.str()).parent_path().string());
    const char* t = nonempty(std::getenv("TMPDIR"));
    const std::string dir = std::string(t ? t : "/tmp") + "/psxmorvek-tc-latest-" + std::to_string(getpid());
    std::error_code ec;
    fs::create_directories(dir, ec);
    SetupRelease rel;
    const int rc = fetch_release(url, dir, &rel);
    remove_tree(dir);
    // Filled in before the result is tested, so the caller learns the installed version even when
    // the release cannot be read.
    put(current, current_size, local);
    if (rc != 0) return 0;
    put(newer, newer_size, rel.version);
    // Reports an update only for a strictly newer release: 1.0.14 against tag v1.0.15 gives 1,
    // against v1.0.14 gives 0. A pack with no readable version gives 0 too.
    return !local.empty() && setup_version_cmp(local.c_str(), rel.version.c_str()) == -1 ? 1 : 0;
}
