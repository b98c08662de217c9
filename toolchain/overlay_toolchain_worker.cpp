// Start-up of the overlay toolchain: the shard loader over E/cache, the
// capture store at E/overlay_captures.json and, when a compile command is
// usable, autocapture with the driver. The default command is the build's
// own compile tool with its options as an argument vector; a configured
// command string (game.toml or PSX_OVERLAY_AUTOCOMPILE_CMD) runs through
// /bin/sh -c. Paths reach the tool as arguments, never inside a string.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "psx_bios_module.h"
#include "psx_code_tracking.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_host_process.h"
#include "psx_host_time.h"
#include "psx_overlay_loader_debug.h"
#include "psx_overlay_autocompile.h"
#include "psx_overlay_capture.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native.h"
#include "psx_overlay_toolchain.h"

namespace {

bool s_started = false;
// One line naming the compiler's path.
constexpr PSXMorvekV4::HostFileKind kCompilerList{"the toolchain's compiler.txt", 4096};

// The driver's fields, with the shards it adopted, both at the top and as
// the "compile" object, and autocapture's.
void dbg_status(std::string& out) {
    std::string driver;
    overlay_autocompile_status(driver, psx_host_mono_ms());
    driver += ",\"adopted\":" + std::to_string(overlay_loader_adopted_count());
    out += driver + ",";
    overlay_autocapture_status_fields(out);
    out += ",\"compile\":{" + driver + "}";
}
int dbg_run() { return overlay_autocompile_request(psx_host_mono_ms()); }
std::string s_backend;
std::string dbg_backend() { return s_backend; }
uint64_t dbg_capture(uint32_t* entries, std::string* path) {
    *path = overlay_capture_path();
    return overlay_toolchain_capture_now(entries);
}
const PsxOverlayCompileDebugOps kDebug = {dbg_status, dbg_run, dbg_capture, overlay_capture_count, dbg_backend};

// A sealed netplay session compiles nothing: no capture is taken and a
// compile in flight ends.
void stop_compiles() {
    overlay_autocapture_enable(false);
    overlay_autocompile_shutdown();
}
const PsxOverlaySessionOps kSession = {overlay_loader_session_set_interpreted, stop_compiles};

bool regular(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first C compiler on PATH ("" when none).
std::string compiler_on_path() {
    const char* path = std::getenv("PATH");
    std::stringstream list(path ? path : "");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        if (dir.empty()) continue;
        for (const char* cc : {"gcc", "cc", "clang"})
            if (regular(dir + "/" + cc) && access((dir + "/" + cc).c_str(), X_OK) == 0) return dir + "/" + cc;
    }
    return "";
}

bool executable(const std::string& p) { return regular(p) && access(p.c_str(), X_OK) == 0; }

// The compiler as the log names it: the file it resolves to and the first
// line of its --version.
std::string compiler_label(const std::string& cc) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(std::filesystem::u8path(cc), ec);
    const std::string version = psx_host_program_version_line(cc);
    return (ec ? cc : real.string()) + " (" + (version.empty() ? "no --version line" : version) + ")";
}

}  // namespace

const char* overlay_backend_name(int kind) {
    switch (kind) {
        case 1: return "gcc";
        case 3: return "tcc";
        case 4: return "auto-no-gcc";
        default: return "auto";
    }
}

int overlay_backend_resolve(const char* wanted, bool gcc_available, std::string* msg) {
    const std::string want = wanted ? wanted : "";
    const char* o = psx_host_option("PSX_OVERLAY_BACKEND");
    const std::string over = o ? o : "";
    // The label of the decision, and the kind it gives (0: automatic).
    std::string label = "auto";
    int kind = 0;
    if (over == "gcc" || over == "tcc" || over == "auto-no-gcc") {
        label = over;
    } else if (over != "auto" && (want == "gcc" || want == "tcc" || want == "auto-no-gcc")) {
        label = want;
    }
    if (label == "gcc") kind = 1;
    else if (label == "tcc" || label == "auto-no-gcc") kind = 3;
    else kind = gcc_available ? 1 : 3;
    if (msg) {
        char b[160];
        std::snprintf(b, sizeof b, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)", label.c_str(),
                      overlay_backend_name(kind), gcc_available ? 1 : 0);
        *msg = b;
    }
    return kind;
}

bool overlay_toolchain_usable(const std::string& t) {
    if (!regular(t + "/" + kOverlayCompileTool) || access((t + "/" + kOverlayCompileTool).c_str(), X_OK) != 0)
        return false;
    std::ifstream in(t + "/" + kOverlayCodegenHeader);
    std::stringstream text;
    text << in.rdbuf();
    char want[64];
    std::snprintf(want, sizeof want, "PSX_OVERLAY_CODEGEN_HASH 0x%08X", kOverlayCodegenHash);
    return text.str().find(want) != std::string::npos;
}

// compiler.txt's first line ("" when there is none).
std::string compiler_list_line(const std::string& t) {
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(std::filesystem::u8path(t + "/compiler.txt"), kCompilerList, &text)) return "";
    return psx_bios_module_compiler_line(text);
}

// The capture file, its folder made; E/overlay_captures.json when that fails.
std::string capture_store_path(const OverlayToolchainSetup& su) {
    std::vector<std::string> refused;
    const std::string root = su.install_root.empty() ? su.exe_dir : su.install_root;
    std::string path = overlay_capture_location(root, su.exe_dir, su.game_id, &refused);
    for (const std::string& line : refused)
        std::fprintf(stderr, "psxmorvek: %s: overlay capture path refused (a quote or a control character)\n",
                     line.c_str());
    const std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "psxmorvek: cannot create overlay capture store %s: %s\n", folder.string().c_str(),
                     ec.message().c_str());
        return su.exe_dir + "/overlay_captures.json";
    }
    return std::filesystem::u8path(path).lexically_normal().string();
}

namespace {

// The first folder of the cache's paths below the program's folder that is
// there but is a link or not a folder ("" when none): a folder made or
// written through one would land wherever it leads.
std::string cache_path_refused(const std::string& exe_dir, const std::string& game_id, uint32_t config_hash) {
    char cg[64];
    std::snprintf(cg, sizeof cg, "cg18_%08x_gc%08x_f0", kOverlayCodegenHash, config_hash);
    const std::string game = "cache/" + game_id;
    for (const std::string& rel :
         {game + "/gcc/linux-x64/" + cg, game + "/tcc/linux-x64/" + cg, game + "/datashards"}) {
        std::filesystem::path at = std::filesystem::u8path(exe_dir);
        for (const std::filesystem::path& part : std::filesystem::u8path(rel)) {
            at /= part;
            struct stat st {};
            if (lstat(at.c_str(), &st) != 0) break;  // made as a folder when needed
            if (!S_ISDIR(st.st_mode)) return at.string() + (S_ISLNK(st.st_mode) ? ": a link" : ": not a folder");
        }
    }
    return "";
}

}  // namespace

void overlay_toolchain_start(const OverlayToolchainSetup& su) {
    static bool s_refused = false;
    if (!su.overlay_cache || su.game_id.empty() || s_started || s_refused) return;
    if (const std::string why = cache_path_refused(su.exe_dir, su.game_id, su.config_hash); !why.empty()) {
        s_refused = true;
        std::printf("psxmorvek: overlay cache refused: %s; the interpreter runs every call\n", why.c_str());
        std::fflush(stdout);
        return;
    }
    s_started = true;
    const std::string cache = su.exe_dir + "/cache";
    overlay_loader_set_mod_range_query(su.mod_range_hooked);
    overlay_loader_init(cache, su.game_id, su.config_hash);
    psx_overlay_session_attach(&kSession);
    for (uint32_t a : su.native_block) overlay_loader_native_block_add(a);
    if (!su.native_block.empty())
        std::printf("psxmorvek: overlay native blocklist seeded with %zu entr%s\n", su.native_block.size(),
                    su.native_block.size() == 1 ? "y" : "ies");
    std::string captures = capture_store_path(su);
    if (!overlay_capture_set_path(captures)) {
        captures = su.exe_dir + "/overlay_captures.json";
        if (!overlay_capture_set_path(captures))
            throw OverlayToolchainError("overlay capture path exceeds runtime limit");
    }
    overlay_capture_check_store(captures);
    overlay_capture_set_enabled(true);
    std::printf("psxmorvek: additive overlay capture store = %s (+ .d history)\n", captures.c_str());
    overlay_capture_configure_history(true, su.game_id);
    psx_overlay_compile_attach_debug(&kDebug);

    // The shared compiler is checked even when nothing compiles this run, so a
    // damaged store is seen at once.
    const std::string t = su.exe_dir + "/overlay_toolchain";
    const std::string line = compiler_list_line(t);
    const std::string bundled = overlay_compiler_resolve(t, line);
    if (!line.empty() && line[0] != '/' && bundled.empty())
        throw OverlayToolchainError("bundled overlay compiler is missing: " + t + "/" + line);

    const char* off = psx_host_option("PSX_OVERLAY_AUTOCOMPILE_OFF");
    if (off && *off && *off != '0') {
        std::printf("psxmorvek: overlay autocompile off (PSX_OVERLAY_AUTOCOMPILE_OFF)\n");
        std::fflush(stdout);
        return;
    }
    OverlayCompileCommand cmd;
    cmd.tmp_dir = cache + "/tmp";
    cmd.cache_dir = cache;
    mkdir(cmd.tmp_dir.c_str(), 0700);
    const bool usable = overlay_toolchain_usable(t);
    const std::string cc = bundled.empty() ? compiler_on_path() : bundled;
    const bool gcc_available = (!su.autocompile_cmd.empty() || usable) && !cc.empty();
    std::string decided;
    const int kind = overlay_backend_resolve(su.backend.c_str(), gcc_available, &decided);
    std::printf("psxmorvek: overlay %s\n", decided.c_str());
    cmd.tier = overlay_backend_name(kind);
    s_backend = cmd.tier;
    // The default command: the build's tool, the tier's compiler and folder.
    const auto tool_argv = [&](const std::string& compiler) {
        char floor[16];
        std::snprintf(floor, sizeof floor, "0x%08X", g_overlay_region_floor | 0x80000000u);
        cmd.argv = {t + "/" + kOverlayCompileTool,
                    "--captures",
                    captures,
                    "--game-toml",
                    su.game_toml,
                    "--runtime-include",
                    t + "/include",
                    "--out-dir",
                    overlay_loader_tier_dir(cache, su.game_id, cmd.tier.c_str(), su.config_hash),
                    "--compiler",
                    compiler,
                    "--floor",
                    floor};
    };
    if (kind == 3) {
        const std::string tcc = t + "/" + kOverlayTccCompiler;
        if (!su.autocompile_cmd_tcc.empty()) {
            cmd.shell = su.autocompile_cmd_tcc;
        } else if (usable && executable(tcc)) {
            std::printf("psxmorvek: tcc tier using bundled toolchain (%s) with %s\n", t.c_str(),
                        compiler_label(tcc).c_str());
            tool_argv(tcc);
        } else {
            std::printf("psxmorvek: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        t.c_str());
        }
    } else if (!su.autocompile_cmd.empty()) {
        cmd.shell = su.autocompile_cmd;
    } else if (usable && !cc.empty()) {
        std::printf("psxmorvek: gcc tier using bundled toolchain (%s) with %s\n", t.c_str(),
                    compiler_label(cc).c_str());
        tool_argv(cc);
        // A store edited after this check is caught before the next run.
        if (!bundled.empty())
            cmd.before_run = [t, line]() -> std::string {
                try {
                    overlay_compiler_resolve(t, line);
                    return "";
                } catch (const OverlayToolchainError& e) { return e.what(); }
            };
    }
    const char* env_cmd = psx_host_option("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (env_cmd && *env_cmd) {
        cmd.argv.clear();
        cmd.shell = env_cmd;
    }
    if (cmd.argv.empty() && cmd.shell.empty()) {
        if (kind == 1)
            std::printf("psxmorvek: overlay autocompile unavailable (%s)\n",
                        cc.empty() ? "no C compiler on PATH" : "no usable overlay_toolchain beside the program");
        std::fflush(stdout);
        return;
    }
    // What a run publishes is prepared on its thread and committed between
    // frames.
    cmd.prepare = overlay_loader_prepare_published;
    cmd.discard = overlay_loader_discard_prepared;
    if (!overlay_autocompile_configure(cmd)) return;
    overlay_autocapture_enable(true);
    std::printf("psxmorvek: overlay autocompile enabled (%s); cache=%s; captures=%s\n", cmd.tier.c_str(), cache.c_str(),
                captures.c_str());
    std::fflush(stdout);
}

void overlay_toolchain_frame_tick() {
    if (!s_started) return;
    overlay_autocapture_tick();
    // What a compile published and its thread prepared is committed here,
    // between frames, and proven against the interpreter before it runs
    // natively.
    for (const OverlayPublication& p : overlay_autocompile_take_published())
        overlay_loader_commit_published(p.prepared);
}

uint64_t overlay_toolchain_capture_now(uint32_t* entries) {
    const OverlayCaptureSnapshot snap = overlay_capture_take();
    if (entries) {
        // The words the compile step starts from: dispatch entries and the
        // first word of every executed run.
        uint32_t n = 0;
        bool prev = false;
        for (size_t w = 0; w < snap.executed.size() * 8; ++w) {
            const bool ex = (snap.executed[w >> 3] >> (w & 7)) & 1u, dp = (snap.dispatch[w >> 3] >> (w & 7)) & 1u;
            n += dp || (ex && !prev);
            prev = ex;
        }
        *entries = n;
    }
    return overlay_capture_write_and_commit(snap, "shutdown-or-manual", overlay_capture_next_seq());
}

void overlay_toolchain_shutdown() {
    if (!s_started) return;
    // The compile first (its group killed), then the writer, then the loader.
    psx_overlay_compile_attach_debug(nullptr);
    overlay_autocompile_shutdown();
    overlay_autocapture_shutdown();
    // What the CD-ROM's transfers took away is drained, then the last word.
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    overlay_capture_set_enabled(false);
    psx_overlay_session_attach(nullptr);
    overlay_loader_shutdown();
    s_started = false;
}
