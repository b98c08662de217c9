#include "bios_resolution.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <vector>

#include "morvek_launcher_game.h"
#include "psx_bios.h"
#include "psx_bios_rom.h"
#include "psx_host_dialogs.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "runtime_paths.h"
#include "session_media.h"
#include "startup_globals.h"

namespace fs = std::filesystem;

namespace {

// Where the built-in image is expected, beside the executable.
const char* const kBundledBiosRel = "bios/openbios.bin";

constexpr uint32_t kBiosBytes = PSX_BIOS_ROM_BYTES;
constexpr uint64_t kMaxImageBytes = 16u << 20;

const char kInterpretedAccepts[] = "any 512 KB PlayStation BIOS image (run by the interpreter)";

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = PSXMorvekV4::host_absolute(p, ec);
    return ec ? p : a;
}

// With no translated BIOS linked the interpreter runs whatever image the
// player supplies; it is the back end for every image of the ROM's size.
PsxBiosBackend* backend_for_image(uint32_t crc, uint64_t size) {
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count; ++i) {
        PsxBiosBackend* b = psx_bios_builtin_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return size == kBiosBytes ? interp_bios_backend() : nullptr;
}

// Why the file cannot be read at all, or null when it can.
const char* unreadable_reason(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "no such file";
    if (fs::is_directory(st)) return "it is a folder";
    static thread_local std::string why;
    why.clear();
    errno = 0;
    if (PSXMorvekV4::host_is_openable_regular(path, &why)) return nullptr;
    if (!why.empty()) return why.c_str();
    return errno ? std::strerror(errno) : "it cannot be opened";
}

}  // namespace

fs::path resolve_bios_path(const std::string& argument, const char* argv0) {
    return resolve_bios_path_from(argument, absolute_or_same(exe_dir_from_argv(argv0)));
}

fs::path resolve_bios_path_from(const std::string& argument, const fs::path& exe_dir) {
    if (argument.empty()) return {};
    const fs::path arg(argument);
    if (exists_any(arg)) return absolute_or_same(arg);
    const fs::path same_model = PSXMorvekV4::resolve_bios_rom(arg);
    if (same_model != arg && exists_any(same_model)) return absolute_or_same(same_model);
    if (PSXMorvekV4::host_path_is_absolute(arg)) return arg;
    if (const fs::path up = find_upward(exe_dir, arg); !up.empty()) return up / arg;
    // The same bounded climb, this time by model name in each folder.
    fs::path by_model;
    find_upward_if(exe_dir, [&](const fs::path& folder) {
        const fs::path joined = folder / arg;
        const fs::path found = PSXMorvekV4::resolve_bios_rom(joined);
        if (found == joined || !exists_any(found)) return false;
        by_model = found;
        return true;
    });
    if (!by_model.empty()) return by_model;
    const fs::path nested = fs::path("psxmorvek-v4") / arg;
    if (const fs::path up = find_upward(exe_dir, nested); !up.empty()) return up / nested;
    return arg;
}

fs::path bios_beside_program(const char* argv0) {
    const fs::path p = absolute_or_same(exe_dir_from_argv(argv0)) / "bootrom.rom";
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p : fs::path();
}

PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
    // Only a regular file is read; a folder or device counts as unopenable
    // (the caller names why).
    std::string bytes, why;
    uint64_t size = 0;
    // No back end runs an image this large; its size says enough.
    const bool read = PSXMorvekV4::host_read_regular_file(path, &bytes, &why, kMaxImageBytes, &size);
    if (size_out) *size_out = size;
    if (!read || size < 1 || size > kMaxImageBytes) return nullptr;
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (crc_out) *crc_out = crc;
    return backend_for_image(crc, size);
}

std::string bios_accepted_images() {
    std::string text;
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_builtin_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        if (!text.empty()) text += ", ";
        text += std::string(b->image->image_id ? b->image->image_id : "?") + " (" +
                std::to_string(b->image->size / 1024) + " KB)";
    }
    if (!text.empty()) text += ", ";
    text += kInterpretedAccepts;
    return text;
}

bool validate_bios_for_launch(const fs::path& path) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (PsxBiosBackend* b = bios_backend_for_file(path, &crc, &size)) {
        const PsxKnownBiosImage* model = psx_known_bios_model(crc, size);
        std::printf("psxmorvek: BIOS %s: CRC32 %08X, %s; back end %s\n", psx_path::utf8(path).c_str(), crc,
                    model ? model->label : "not a known retail model",
                    b == interp_bios_backend() ? "interpreter" : (b->image->image_id ? b->image->image_id : "?"));
        return true;
    }
    if (const char* why = unreadable_reason(path))
        std::fprintf(stderr, "psxmorvek: cannot read BIOS file %s: %s\n", psx_path::utf8(path).c_str(), why);
    else if (size > kMaxImageBytes)  // nothing of it was read
        std::fprintf(stderr, "psxmorvek: refused %s: %llu bytes, more than the %llu-byte limit for a BIOS image\n",
                     psx_path::utf8(path).c_str(), (unsigned long long)size, (unsigned long long)kMaxImageBytes);
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  (unsigned long long)size, crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", msg);
    return false;
}

fs::path resolve_bios_for_runtime(const std::string& argument, const char* argv0, bool argument_given) {
    PsxBiosBackend* builtin = psx_bios_bundled();
    const bool fallback = builtin && g_startup.openbios_allowed;
    // The interpreter back end runs the player's image, so the player's BIOS
    // always counts: the argument, then bios.cfg, then the boot ROM installed
    // beside the program, then the prompt.
    {
        fs::path candidate;
        if (argument_given && !argument.empty()) {
            candidate = resolve_bios_path(argument, argv0);
        } else if (exists_any(sidecar_cfg_path(argv0, "bios.cfg"))) {
            candidate = read_cached_path(argv0, "bios.cfg");
        } else {
            candidate = bios_beside_program(argv0);
        }
        if (exists_any(candidate)) {
            if (validate_bios_for_launch(candidate)) return absolute_or_same(candidate);
            if (!fallback) return {};
        } else if (argument_given && !argument.empty()) {
            // The player named a file: say which, and why it is not there.
            struct stat st {};
            const char* why = ::stat(candidate.c_str(), &st) == 0 ? "not readable" : std::strerror(errno);
            std::fprintf(stderr, "psxmorvek: cannot read BIOS file %s: %s\n", psx_path::utf8(candidate).c_str(), why);
        }
        if (!exists_any(candidate) && !fallback) {
            const std::string title = g_session_media.picker_game_name + " — PlayStation BIOS needed";
            const std::string accepted = bios_accepted_images();
            const std::string text =
                g_session_media.picker_game_name +
                " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
                "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                accepted +
                ". Usually named .BIN and exactly 512 KB. Dump from your own console or otherwise legally obtain "
                "it.\n\n(This is NOT the game disc — that is asked for next.)";
            std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
            // Without a desktop chooser the launcher's browser shows the text
            // above its list, in one window.
            const bool own_browser = !psx_host_file_chooser_present();
            if (!own_browser) psx_host_message_box(PSX_HOST_MESSAGE_INFO, title.c_str(), text.c_str());
            const std::string prompt =
                g_session_media.picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
            static const char kFilters[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
            for (;;) {
                fs::path chosen;
                if (!pick_runtime_file(prompt.c_str(), kFilters, &chosen, "--bios",
                                       own_browser ? text.c_str() : nullptr, argv0))
                    return {};
                if (validate_bios_for_launch(chosen)) {
                    write_cached_path(argv0, "bios.cfg", chosen);
                    return absolute_or_same(chosen);
                }
            }
        }
    }
    const fs::path bundled = resolve_bios_path(kBundledBiosRel, argv0);
    if (builtin && exists_any(bundled) && bios_backend_for_file(bundled, nullptr, nullptr) == builtin) return bundled;
    const std::string msg = std::string("This build ships its own BIOS (") +
                            (builtin && builtin->image && builtin->image->image_id ? builtin->image->image_id : "") +
                            "), but the bundled image is missing or does not match.\n\nExpected next to the "
                            "executable:\n" +
                            kBundledBiosRel + "\n\nReinstall or rebuild.";
    launcher_warning("Bundled BIOS Missing", msg.c_str());
    return {};
}
