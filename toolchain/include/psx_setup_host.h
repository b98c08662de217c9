// The setup host: when the program runs inside a project folder (game.toml
// beside the SDK's psxmorvek/psxmorvek_cli.py) it offers the launcher's
// first-run flow: a portable toolchain pack (CMake, Clang with its linker,
// Python) found in the shared per-user cache, or installed there from a
// checked archive; the SDK script's `generate` over the player's disc and
// BIOS; a rebuild from a helper script that waits for this process to end;
// and the rebuilt product started with the player's choices carried over.
// Every outside program runs as a child process with an argument vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What this build tells the setup host: sixteen texts, null or empty for the
// default.
struct PsxCodegenConfig {
    const char* field[16];
};

// A path in a fixed buffer: set() fails, leaving it empty, rather than cut.
template <size_t N>
struct SetupPath {
    char s[N] = {};
    bool set(const std::string& v) {
        if (v.size() >= N) {
            s[0] = '\0';
            return false;
        }
        v.copy(s, v.size());
        s[v.size()] = '\0';
        return true;
    }
    bool empty() const { return !s[0]; }
    std::string str() const { return s; }
};

// ---- Paths, project root, build folder, carried choices ----

// Whether `folder` holds the project marker and the SDK script (*cli gets
// the script's path).
bool setup_looks_like_project_root(const std::string& folder, std::string* cli = nullptr);
// The project root: KESTRAVO_PROJECT_ROOT, else the working folder and up to
// 9 parents, else the program's folder and its parents. "" when none.
std::string setup_discover_project_root(const std::string& cwd, const std::string& exe_dir);
// KESTRAVO_BUILD_DIR, else the first existing build-release, build, build-ci
// under the root, else root/build-release; and the product's path in it
// (psxmorvek_exe_name-<target>.txt over the base name).
bool setup_resolve_build_paths(const std::string& root, std::string* build_dir, std::string* exe_path);
// Writes `text` and a line end through a temporary file and a rename, or
// removes the file when `text` is empty. False when the write failed.
bool setup_write_line_file_atomic(const std::string& path, const std::string& text);
// The [game] table's discs array, read by a line scanner (strings on the
// array's lines, "#" comments, at most 8, each under 1,024 characters),
// relative paths joined to the root. Empty unless there are two or more.
std::vector<std::string> setup_disc_roster(const std::string& game_toml, const std::string& root);
// The launcher's disc-set hook: the BIOS as setup_host_persist records it,
// then the discs, one a line, as disc.cfg in the choice folders.
void setup_host_persist_discs(void* user, const char* const* discs, int32_t count, const char* bios);
// The carried choices beside the product before it starts: disc.cfg (the
// disc, else the project's), bios.cfg, and settings.toml copied when the
// product has none; each written atomically.
void setup_persist_relaunch_sidecars(const std::string& product, const std::string& disc);

// ---- Toolchain packs ----

// The shared cache bases in order, from the environment `env` (name to
// value; unset names absent): QUORVIN_TOOLCHAIN_CACHE, QUORVIN_DATA_HOME,
// LOCALAPPDATA (two), then XDG_DATA_HOME and HOME/.local/share (two each);
// later duplicates dropped.
std::vector<std::string> setup_cache_bases(const std::vector<std::pair<std::string, std::string>>& env);
// A pack's version as a folder name: other than [A-Za-z0-9._-] becomes '_',
// at most 79 characters; empty or "latest" gives "offline".
std::string setup_version_folder_name(const std::string& version);
// -1, 0 or 1 (a leading v skipped; numeric dotted components; a suffix ends them).
int setup_version_cmp(const char* a, const char* b);
// The pack root under `folder` (itself or its first subfolder with bin/cmake), or "".
std::string setup_pack_root_under(const std::string& folder);
// Runs the pack's tools: cmake and clang --version, a linker beside clang,
// and a one-line program compiled and linked. "" when healthy, else the
// failed step.
std::string setup_pack_health(const std::string& bin);
// The set-aside name of `name` for process `pid`: ".old-<pid>-<name>", or
// ".old-<pid>.<n>-<name>" with the first free n of 1..99 (taken(name) says
// which are used); "" when all are taken.
std::string setup_aside_name(unsigned long pid, const std::string& name, bool (*taken)(const std::string&, void*),
                             void* ctx);
// A set-aside folder's fate: 0 leave it (its process still runs), 1 put it
// back (the former name is free), 2 garbage (the former name exists again);
// -1 when `name` is no set-aside name. *former gets the former name.
int setup_aside_fate(const std::string& base, const std::string& name, unsigned long self_pid, std::string* former);
// Whether the change may be made; under PSXMORVEK_TOOLCHAIN_READONLY prints
// the refusal line and answers false.
bool setup_change_allowed(const char* what, const std::string& path);

// One archive entry as `tar -tv` lists it, checked before anything is
// unpacked: a relative path without "..", a regular file or folder (a link
// only when it stays inside), within the size limit. "" when good.
struct SetupArchiveEntry {
    std::string path;
    char type = '-';  // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, other
    std::string link;  // a link's target
    uint64_t size = 0;
};
std::string setup_archive_entry_problem(const SetupArchiveEntry& e, uint64_t size_limit);
// Parses one line of GNU tar's `-tvf` listing; false when it is not one.
bool setup_parse_tar_line(const std::string& line, SetupArchiveEntry* out);

// The release record's fields: the version (tag_name), the archive's
// address and its SHA-256 (the "sha256:" digest the record publishes for
// the asset named `asset`).
struct SetupRelease {
    std::string version, url, sha256;
};
bool setup_parse_release(const std::string& json, const std::string& asset, SetupRelease* out);
// Only https, or http to a loopback address.
bool setup_url_allowed(const std::string& url);

// ---- The rebuild helper's text ----

struct SetupHelperInputs {
    unsigned long parent_pid = 0;
    std::string python, cli, root, config, build_dir, target, exe_base, exe, display, gen_marker, tc_bin, log;
    std::vector<std::string> carried;  // the product's arguments
    int mode = 0;  // 0 rebuild, 1 profile-guided rebuild trained on `disc`'s movies
    std::string disc;
};
// The POSIX helper (morvek_deferred_rebuild.sh): every value single-quoted.
std::string setup_helper_sh(const SetupHelperInputs& in);
// The Windows helper (morvek_deferred_rebuild.cmd), CR LF lines, "%" doubled.
std::string setup_helper_cmd(const SetupHelperInputs& in);
// A shell word: 'text' with each ' written as '\''.
std::string setup_sh_quote(const std::string& s);

// ---- The launcher's hooks and start-up's entries ----

// The launcher's progress callback: a fraction 0..1, or -1 for text only.
typedef void (*SetupProgress)(void* context, float fraction, const char* text);

// What the launcher is offered; empty when the program runs in no project.
struct SetupOffer {
    bool active = false;  // a project root, its SDK script and game.toml
    bool sources_missing = false;
    bool has_build_dir = false;
    const char* rebuild_description = nullptr;  // or the loop breaker's note
    const char* rebuild_label = nullptr;
    std::vector<std::string> discs;  // the title's disc set (two or more), or empty
    const char* done_text = nullptr;
};
// Start-up, before the launcher runs: finds the project and what it lacks.
// `boot_serial` names the generation marker generated/<serial>_dispatch.c;
// `args` are the program's arguments, carried to the rebuilt product.
SetupOffer setup_host_apply(const std::string& boot_serial, const std::string& cwd, const std::string& exe_dir,
                            const std::vector<std::string>& args);
// The hooks (1 success, 0 with a message), run on the launcher's
// preparation thread one at a time.
int32_t setup_host_generate(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                            SetupProgress progress, void* context);
int32_t setup_host_rebuild(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                           SetupProgress progress, void* context);
// The same with profile-guided optimisation: the helper rebuilds
// instrumented, trains on the disc's movies and rebuilds.
int32_t setup_host_pgo(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                       SetupProgress progress, void* context);
int32_t setup_host_toolchain_ready();
// Mode 0 use what is there, 1 install if none is ready, 2 replace; an
// archive path installs that file instead of the release's.
int32_t setup_host_ensure_toolchain(int32_t mode, const char* archive, char* message, size_t message_size,
                                    SetupProgress progress, void* context);
const char* setup_host_repair_note();
// Whether the release record names a newer pack than the active one (both
// versions written into the buffers). QUORVIN_TOOLCHAIN_SKIP_UPDATE: never asks.
int32_t setup_host_toolchain_update_available(char* current, size_t current_size, char* newer, size_t newer_size);
void setup_host_persist(void* user, const char* disc, const char* bios);
// --setup-selfcheck: what the setup host finds in the project around `cwd`
// (or the program's folder), one key a line; the exit code (2 when the
// generated sources are missing, 1 without a project).
int setup_host_selfcheck(const std::string& cwd, const std::string& exe_dir);
// The boot serial the title configuration's `exe` names ("" when it is not
// of the form ABCD_123.45).
std::string setup_boot_serial_from_toml(const std::string& game_toml);
// The note that stops a Generate loop: a Generate ran here within the last
// six hours (the stamp's time against `now`) and the marker or the BIOS
// back ends are still missing. "" when none applies.
std::string setup_loop_breaker_note(const std::string& root, const std::string& marker, long long now);
// After the launcher's relaunch result: writes the carried choices and
// starts the helper (or the product). The exit code for this process.
int setup_host_relaunch(const char* launcher_path, const std::string& disc);
