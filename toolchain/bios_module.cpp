// BIOS module libraries (see psx_bios_module.h): the known models, the
// toolchain probe, the module cache, the outside build and the loader.
#include "psx_bios_module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_bios.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_game_tables.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_process.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"

namespace {

// 512 KiB, the size of each built-in image. registered_for also demands it, so a backend for an
// image of another size is never matched there.
constexpr uint32_t kBiosBytes = 0x80000;
constexpr size_t kBuiltinModels = 4, kMaxModels = kBuiltinModels + 8;
// No back end runs an image this large.
constexpr PSXMorvekV4::HostFileKind kBiosImage{"a BIOS image", 8u << 20};
// One line naming the compiler's path.
constexpr PSXMorvekV4::HostFileKind kCompilerList{"the toolchain's compiler.txt", 4096};
// Longer module paths get no folders from make_folders, and a longer command line stops the build.
// The command limit is measured on the quoted line for the log, not on the argument vector.
constexpr size_t kMaxCachePath = 1400, kMaxFolderPath = 1199, kMaxCommand = 6143;

// CRC-32 of each model's ROM as dumped (v2.2 A, v3.0 J, v3.0 A, v3.0 E). The
// kernel of every retail model runs its shell at 0x80030000; where an event
// handler returns to inside it is not known here, so call emulation stays off.
struct KnownModels {
    PsxKnownBiosImage rows[kMaxModels] = {
        {"SCPH1001", "SCPH-1001", 0x37157331u, kBiosBytes, 0x30000, 0},
        {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, kBiosBytes, 0x30000, 0},
        {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, kBiosBytes, 0x30000, 0},
        {"SCPH5552", "SCPH-5552", 0xD786F0B9u, kBiosBytes, 0x30000, 0},
    };
    // Rows at or past this index are ignored by lookups. Resetting for tests just lowers it again
    // and leaves the old rows in place.
    size_t count = kBuiltinModels;
};
KnownModels s_models;

struct ModuleState {
    char last_msg[512] = {};
};
ModuleState s_mod;

// Keeps the message for psx_bios_module_last_message and echoes it to stdout. Text over 511
// characters is cut in both places, because the log prints the stored copy. Each call overwrites
// the previous message.
__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_mod.last_msg, sizeof s_mod.last_msg, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_mod.last_msg);
    std::fflush(stdout);
}

// The caller's buffer gets the reason, cut to fit; null when it has no room.
PsxBiosBackend* fail(char* msg, size_t size, const std::string& reason) {
    if (msg && size) {
        // One byte is kept for the terminator: with size 8, "not built yet" (13 characters) gives
        // n = 7, so the caller reads "not bui".
        const size_t n = reason.size() < size - 1 ? reason.size() : size - 1;
        std::memcpy(msg, reason.data(), n);
        msg[n] = 0;
    }
    return nullptr;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
// Paths are taken as UTF-8.
bool is_regular(const std::string& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(p), ec);
}

// Filled by probe_toolchain. A non-empty compiler always names an existing regular file;
// external_present can be true while it is empty, when the autocompile check found a toolchain by
// itself.
struct Toolchain {
    std::string folder, python, script, builder, tcc, compiler_txt, compiler;
    bool tcc_present = false, external_present = false;
};

// Needs the bundled Python, the build script and the builder, plus at least one compiler: an
// external one or the bundled tcc. On an early false the compiler fields are still at their
// defaults, so use the struct only after true.
bool probe_toolchain(const std::string& exe_dir, Toolchain* t) {
    const std::string x = psx_host_exe_suffix();
    t->folder = exe_dir + "/overlay_toolchain";
    t->python = t->folder + "/python/python" + x;
    t->builder = t->folder + "/psxmorvek-bios" + x;
    t->tcc = t->folder + "/tcc/tcc" + x;
    t->script = t->folder + "/bios_module_build.py";
    t->compiler_txt = t->folder + "/compiler.txt";
    if (!is_regular(t->python) || !is_regular(t->script) || !is_regular(t->builder)) return false;
    t->tcc_present = is_regular(t->tcc);
    // Its first line only; a FIFO or folder there is refused, not waited on.
    std::string line;
    if (PSXMorvekV4::host_read_bounded(std::filesystem::u8path(t->compiler_txt), kCompilerList, &line)) {
        line = psx_bios_module_compiler_line(line);
        if (!line.empty() && is_regular(line)) t->compiler = line;
    }
    t->external_present = !t->compiler.empty() || autocompile_toolchain_available();
    return t->external_present || t->tcc_present;
}

// An empty file counts as a failure, so callers always have at least one byte to hash.
bool read_image(const char* path, std::vector<uint8_t>* out) {
    return path && PSXMorvekV4::host_read_bounded(std::filesystem::u8path(path), kBiosImage, out) && !out->empty();
}

// Finds a backend already in the registry, matching both CRC and size. Empty slots and backends
// without an image record are skipped.
PsxBiosBackend* registered_for(uint32_t crc) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage* img = psx_bios_registry[i] ? psx_bios_registry[i]->image : nullptr;
        if (img && img->crc32 == crc && img->size == kBiosBytes) return psx_bios_registry[i];
    }
    return nullptr;
}

// The build's output goes to the log as it comes.
void on_build_chunk(void*, const char* data, size_t n) {
    std::fwrite(data, 1, n, stdout);
    std::fflush(stdout);
}

std::string in_quotes(const std::string& s) { return '"' + s + '"'; }

// Creates each parent folder of a file path, outermost first: "a/b/c.so" makes "a", then "a/b".
// The last part has no separator after it and so is never created. Starting at 1 skips a leading
// slash, which would give an empty name. Errors are ignored, since a folder that already exists is
// the normal case.
void make_folders(const std::string& path) {
    if (path.size() > kMaxFolderPath) return;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        std::error_code ec;
        std::filesystem::create_directory(std::filesystem::u8path(path.substr(0, i)), ec);
    }
}

// A module calls this for every block it dispatches; nothing traces
// dispatches in this build, but the record's slot must be callable.
void trace_dispatch_none(uint32_t) {}

}  // namespace

const PsxKnownBiosImage* psx_known_bios_images(size_t* count) {
    if (count) *count = s_models.count;
    return s_models.rows;
}

// The result points into the static table, so it stays valid, but a test that resets and adds rows
// can change what it points at.
const PsxKnownBiosImage* psx_known_bios_model(uint32_t crc32, uint64_t size) {
    for (size_t i = 0; i < s_models.count; ++i)
        if (s_models.rows[i].crc32 == crc32 && s_models.rows[i].size == size) return &s_models.rows[i];
    return nullptr;
}

void psx_known_bios_images_add_for_tests(const PsxKnownBiosImage& row) {
    // A row that no longer fits is dropped without a report.
    if (s_models.count < kMaxModels) s_models.rows[s_models.count++] = row;
}

void psx_known_bios_images_reset_for_tests() { s_models.count = kBuiltinModels; }

void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks* r) {
    // Clearing first leaves any field not set below as null rather than garbage.
    std::memset(r, 0, sizeof *r);
    r->size = PSX_BIOS_MODULE_CALLBACKS_SIZE;
    r->psx_arith_overflow = psx_arith_overflow;
    r->psx_break = psx_break;
    r->psx_unaligned_access = psx_unaligned_access;
    r->psx_rfe_escape_check = psx_rfe_escape_check;
    r->dirty_ram_dispatch = dirty_ram_dispatch;
    r->dirty_ram_is_dirty = dirty_ram_is_dirty;
    r->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    r->psx_kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    r->psx_game_address_in_text = psx_game_address_in_text;
    r->fntrace_is_game_started = fntrace_is_game_started;
    r->fntrace_record = fntrace_record;
    r->debug_server_trace_dispatch = trace_dispatch_none;
    r->psx_segment_miss_record_kind = psx_segment_miss_record_kind;
    // The address of the hook variable is passed, not its present value, so a hook installed after
    // the module loads is still seen. The counters and other variables below are shared the same
    // way: module and host work on the same storage.
    r->g_psx_bios_hle_hook = reinterpret_cast<void*>(&g_psx_bios_hle_hook);
    r->g_psx_dispatch_depth = &g_psx_dispatch_depth;
    r->g_dispatch_static_hits = &g_dispatch_static_hits;
    r->g_debug_current_func_addr = &g_debug_current_func_addr;
    r->g_psx_bail_flattened = &g_psx_bail_flattened;
    r->g_psx_ram_mask = &g_psx_ram_mask;
    r->s_frame_count = &s_frame_count;
    r->g_psx_func_override_hook = reinterpret_cast<void*>(&g_psx_func_override_hook);
}

int psx_bios_module_supported(const char* exe_dir) {
    if (!psx_bios_bundled() || !exe_dir || !*exe_dir) return 0;
    Toolchain t;
    return probe_toolchain(exe_dir, &t) ? 1 : 0;
}

const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
    const PsxKnownBiosImage* m = psx_known_bios_model(crc32, size);
    return m ? m->label : nullptr;
}

// The folder and file names carry the architecture, module ABI, codegen hash, flavor and image
// CRC. A change in any of them leads to a different file, so a module built for another
// combination is not picked up. For the first built-in model the name starts with
// SCPH1001_37157331.
int psx_bios_module_cache_path(const char* exe_dir, const char* profile, uint32_t crc32, char* out, size_t size) {
    if (!exe_dir || !profile || !out || !size) return 0;
    const int n = std::snprintf(out, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X%s", exe_dir,
                                overlay_loader_arch_abi(), int(PSX_BIOS_MODULE_ABI), PSX_BIOS_MODULE_CODEGEN_HASH,
                                int(PSX_BIOS_MODULE_FLAVOR), profile, crc32, psx_host_library_suffix());
    // snprintf returns the length it wanted, so a value of size or more means the path was cut and
    // must not be used.
    return n > 0 && size_t(n) < size ? 1 : 0;
}

std::string psx_bios_module_compiler_line(const std::string& list) {
    // Without a newline, find gives npos and the whole text is taken. "/usr/bin/gcc \r\nmore" ends
    // up as "/usr/bin/gcc" once the trailing blanks are stripped below.
    std::string line = list.substr(0, list.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // A NUL would cut the name the system is given.
    if (line.find('\0') != std::string::npos) return "";
    return line;
}

// Only checks that the file exists. Loading it can still fail on the ABI or hash checks, in which
// case psx_bios_module_acquire discards it.
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir) {
    std::vector<uint8_t> bytes;
    if (!read_image(bios_path, &bytes)) return 0;
    const PsxKnownBiosImage* m = psx_known_bios_model(crc32_compute(bytes.data(), bytes.size()), bytes.size());
    char path[kMaxCachePath];
    if (!m || !psx_bios_module_cache_path(exe_dir, m->model_id, m->crc32, path, sizeof path)) return 0;
    return is_regular(path) ? 1 : 0;
}

// Opens a module, checks it against this host and registers its backend. On success the library
// stays open, because the returned descriptor and its functions live inside it.
PsxBiosBackend* psx_bios_module_load(const char* p, char* msg, size_t msg_size) {
    if (!p || !is_regular(p)) return fail(msg, msg_size, "module file missing");
    char why[512] = {};
    PsxHostLibrary* lib = psx_host_library_open(p, why, sizeof why);
    if (!lib) return fail(msg, msg_size, why);
    // Every refusal after the open goes through here, so the library handle is closed on each
    // failing path.
    auto refuse = [&](const std::string& reason) {
        psx_host_library_close(lib);
        return fail(msg, msg_size, reason);
    };
    using U32Fn = uint32_t (*)();
    using InitFn = int (*)(const void*, PsxBiosModuleCallbacks*);
    using BackendFn = PsxBiosBackend* (*)();
    const auto abi = reinterpret_cast<U32Fn>(psx_host_library_symbol(lib, "psx_bios_module_abi"));
    const auto hash = reinterpret_cast<U32Fn>(psx_host_library_symbol(lib, "psx_bios_module_codegen_hash"));
    const auto init = reinterpret_cast<InitFn>(psx_host_library_symbol(lib, "psx_bios_module_init"));
    const auto backend = reinterpret_cast<BackendFn>(psx_host_library_symbol(lib, "psx_bios_module_backend"));
    if (!abi || !hash || !init || !backend) return refuse("not a BIOS module (exports missing)");
    char text[96];
    // The ABI and codegen hash must match before init runs, because init is handed tables whose
    // layout both sides have to agree on.
    if (const uint32_t a = abi(); a != PSX_BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", a, uint32_t(PSX_BIOS_MODULE_ABI));
        return refuse(text);
    }
    if (const uint32_t h = hash(); h != PSX_BIOS_MODULE_CODEGEN_HASH) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", h, uint32_t(PSX_BIOS_MODULE_CODEGEN_HASH));
        return refuse(text);
    }
    // Static so that the table outlives this call; a module may keep the pointer it gets in init.
    // Later loads refill the same table with the same values.
    static PsxBiosModuleCallbacks s_callbacks;
    psx_bios_module_fill_callbacks(&s_callbacks);
    if (init(overlay_loader_callbacks(), &s_callbacks) == 0) return refuse("module init refused the callback tables");
    PsxBiosBackend* b = backend();
    if (!b || !b->image || !b->dispatch || !b->dispatch_call) return refuse("module descriptor incomplete");
    if (!psx_bios_register(b)) return refuse("backend registry full");
    note("loaded %s (%s, CRC %08X)", p, b->image->image_id ? b->image->image_id : "?", b->image->crc32);
    return b;
}

// Tries the cheapest source first: a backend already registered, then the cached module, then a
// new build if the caller allows it. The image must match a known model before any of these.
PsxBiosBackend* psx_bios_module_acquire(const char* f, const char* d, int build_allowed, char* msg, size_t msg_size) {
    if (!psx_bios_bundled()) return fail(msg, msg_size, "no bundled backend (setup host)");
    std::vector<uint8_t> bytes;
    if (!read_image(f, &bytes)) return fail(msg, msg_size, "cannot read the BIOS file");
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    const PsxKnownBiosImage* model = psx_known_bios_model(crc, bytes.size());
    if (!model) return fail(msg, msg_size, "no shipped profile matches this image (size/CRC)");
    // Returning the registered backend here keeps a second request for the same image from loading
    // and registering the module again.
    if (PsxBiosBackend* b = registered_for(crc)) return b;
    char module[kMaxCachePath];
    if (!d || !model->model_id || !psx_bios_module_cache_path(d, model->model_id, crc, module, sizeof module))
        return fail(msg, msg_size, "cache path too long");
    if (is_regular(module)) {
        char why[256] = {};
        if (PsxBiosBackend* b = psx_bios_module_load(module, why, sizeof why)) return b;
        note("cached module %s rejected: %s (rebuilding)", module, why);
        std::error_code ec;
        // The rejected file is removed before build_allowed is looked at, so the later existence
        // check cannot mistake it for the new output. A failed removal is ignored.
        std::filesystem::remove(std::filesystem::u8path(module), ec);
    }
    if (!build_allowed) return fail(msg, msg_size, "not built yet");
    Toolchain t;
    // d is known to be non-null by now, so only the empty string is left to rule out.
    if (!*d || !probe_toolchain(d, &t))
        return fail(msg, msg_size, "no overlay toolchain beside the executable (or no compiler)");
    make_folders(module);

    // An external compiler wins whenever there is one; tcc is the fallback.
    const char* compiler = t.external_present ? "gcc" : "tcc";
    // The child gets the argument vector; the log shows it as one command
    // line with the paths quoted.
    std::vector<std::string> argv = {t.python, t.script};
    std::string shown = in_quotes(t.python) + " " + in_quotes(t.script);
    // Adds each option to the argument vector and the logged line together, so the two cannot
    // drift apart. Quotes go into the logged text only, as the child receives each value as its
    // own argument.
    auto arg = [&](const char* option, const std::string& value, bool quote) {
        argv.insert(argv.end(), {option, value});
        shown += std::string(" ") + option + " " + (quote ? in_quotes(value) : value);
    };
    arg("--dump", f, true);
    arg("--toolchain", t.folder, true);
    arg("--stem", model->model_id, false);
    arg("--out", module, true);
    arg("--flavor", std::to_string(PSX_BIOS_MODULE_FLAVOR), false);
    arg("--arch-abi", overlay_loader_arch_abi(), false);
    arg("--compiler", compiler, false);
    // With an external compiler but no usable path from compiler.txt, neither option is passed and
    // the script gets just "--compiler gcc".
    if (!t.external_present) arg("--tcc", t.tcc, true);
    else if (!t.compiler.empty()) arg("--gcc", t.compiler, true);
    if (shown.size() > kMaxCommand) return fail(msg, msg_size, "build command too long");

    note("building %s backend from %s with %s (one-time; this can take a while)", model->model_id, f, compiler);
    std::printf("psx_bios_module: %s\n", shown.c_str());
    std::fflush(stdout);
    const int code = psx_host_run_piped(argv, 511, on_build_chunk, nullptr);
    if (code != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", code);
        return fail(msg, msg_size, text);
    }
    // Exit code 0 alone is not trusted; the file has to be there too.
    if (!is_regular(module)) return fail(msg, msg_size, "builder reported success but wrote no module");
    char why[256] = {};
    // A new module passes the same checks as a cached one, so a builder whose ABI or codegen hash
    // differs from the host is caught here.
    if (PsxBiosBackend* b = psx_bios_module_load(module, why, sizeof why)) return b;
    return fail(msg, msg_size, std::string("freshly built module rejected: ") + why);
}

// Points at a static buffer that is empty until the first note and changes with the next one.
// Reasons given through fail are not stored here.
const char* psx_bios_module_last_message() { return s_mod.last_msg; }
