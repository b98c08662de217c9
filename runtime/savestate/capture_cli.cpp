// Headless capture's command-line options.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capture_internal.h"
#include "psx_host_atomic_file.h"
#include "psx_capture.h"

using namespace capture_detail;

namespace {

// Turns one option and its value at a time into the shared Options, then checks the frame range
// across them. psx_capture_parse_arg returns 1 with the index moved onto the value, so the
// caller's loop steps past both; it returns 0 both for an argument that is not handled here and
// for a refused one, which also gets a line on stderr. An accepted option marks the capture as
// requested, which psx_capture_begin depends on. psx_capture_check_range compares fields set by
// separate options in either order, so it belongs after the last one is parsed.
bool read_u64(const char* text, uint64_t* out) {
    // strtoull alone would take leading blanks and a sign, and "-1" would wrap to the largest
    // value, which is kUnset; a digit must come first.
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Text left after the digits ("12x") or a value past 64 bits is refused, and *out keeps what
    // it had.
    if (errno == ERANGE || *end) return false;
    *out = v;
    return true;
}

// A longer path is refused: cut short it would name another file or folder.
bool copy_path(char (&dst)[1024], const char* src) {
    // The array reference keeps sizeof at 1024, so 1023 characters and the terminator fit.
    if (std::strlen(src) >= sizeof dst) return false;
    std::snprintf(dst, sizeof dst, "%s", src);
    return true;
}

}  // namespace

int psx_capture_parse_arg(int argc, char** argv, int* index) {
    if (!argv || !index || *index < 0 || *index >= argc || !argv[*index]) return 0;
    const char* arg = argv[*index];
    const bool capture = std::strncmp(arg, "--capture-", 10) == 0;
    if (!capture && std::strcmp(arg, "--input-script") != 0 && std::strcmp(arg, "--load-state") != 0 &&
        std::strcmp(arg, "--exit-at-frame") != 0)
        return 0;
    if (*index + 1 >= argc || !argv[*index + 1]) {
        std::fprintf(stderr, "psxmorvek capture: %s needs a value\n", arg);
        return 0;
    }
    const char* value = argv[*index + 1];
    Options& o = state().opt;
    bool ok = true, path_ok = true;
    if (std::strcmp(arg, "--capture-out") == 0) {
        path_ok = copy_path(o.out_dir, value);
    } else if (std::strcmp(arg, "--capture-size") == 0) {
        int w = 0, h = 0;
        char tail = 0;
        // The extra %c catches a tail: "640x480" converts two fields, "640x480p" three, and the
        // latter is refused.
        if (std::sscanf(value, "%dx%d%c", &w, &h, &tail) != 2 || w < 64 || w > 16384 || h < 64 || h > 16384) {
            std::fprintf(stderr, "psxmorvek capture: bad --capture-size '%s' (want WxH)\n", value);
            return 0;
        }
        o.width = w;
        o.height = h;
    } else if (std::strcmp(arg, "--capture-from") == 0) {
        ok = read_u64(value, &o.from);
    } else if (std::strcmp(arg, "--capture-to") == 0) {
        ok = read_u64(value, &o.to);
    } else if (std::strcmp(arg, "--capture-every") == 0) {
        ok = read_u64(value, &o.every);
        // psx_capture_vblank takes a remainder by this value, so zero must not get through.
        if (ok && o.every == 0) {
            std::fprintf(stderr, "psxmorvek capture: --capture-every 0 captures nothing; give 1 or more\n");
            return 0;
        }
    } else if (std::strcmp(arg, "--capture-format") == 0) {
        if (std::strcmp(value, "png") != 0 && std::strcmp(value, "ppm") != 0) {
            std::fprintf(stderr, "psxmorvek capture: unknown --capture-format '%s' (png or ppm)\n", value);
            return 0;
        }
        o.ppm = std::strcmp(value, "ppm") == 0;
    } else if (std::strcmp(arg, "--capture-wav") == 0) {
        path_ok = copy_path(o.wav, value);
        // A killed capture's temporary goes at the start, not only when
        // this capture begins (a later frame, or never in a run cut short).
        if (path_ok) {
            // A bare name such as "out.wav" has an empty parent, which means the current folder.
            const std::filesystem::path folder = std::filesystem::path(o.wav).parent_path();
            morvek_atomic_file_sweep_leftovers(folder.empty() ? "." : folder.c_str());
        }
    } else if (std::strcmp(arg, "--input-script") == 0) {
        path_ok = copy_path(o.script, value);
    } else if (std::strcmp(arg, "--load-state") == 0) {
        path_ok = copy_path(o.load_state, value);
    } else if (std::strcmp(arg, "--exit-at-frame") == 0) {
        ok = read_u64(value, &o.exit_at);
    } else {
        std::fprintf(stderr, "psxmorvek capture: unknown option %s\n", arg);
        return 0;
    }
    if (!path_ok) {
        std::fprintf(stderr, "psxmorvek capture: the path for %s is longer than %zu characters\n", arg,
                     sizeof o.out_dir - 1);
        return 0;
    }
    if (!ok) {
        std::fprintf(stderr, "psxmorvek capture: bad number for %s: '%s'\n", arg, value);
        return 0;
    }
    // Reached only with an accepted value; the refusals above return first.
    state().requested = true;
    if (capture || std::strcmp(arg, "--input-script") == 0) state().unpaced = true;
    *index += 1;
    return 1;
}

const char* psx_capture_check_range() {
    const Options& o = state().opt;
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (o.to != kUnset && o.to < o.from) {
        std::fprintf(stderr, "psxmorvek capture: --capture-to %llu comes before --capture-from %llu\n", u(o.to),
                     u(o.from));
        return "--capture-to";
    }
    // An end equal to the start passes: with both at 100, frame 100 is still written before the
    // run ends. Without a frames folder there is nothing to miss, so the test is skipped.
    if (o.exit_at != kUnset && o.exit_at < o.from && o.out_dir[0]) {
        std::fprintf(stderr, "psxmorvek capture: the run ends at frame %llu, before --capture-from %llu\n",
                     u(o.exit_at), u(o.from));
        return "--capture-from";
    }
    return nullptr;
}

int psx_capture_requested() { return state().requested ? 1 : 0; }

// Frames, a WAV (any --capture-* option) or a script want every frame as fast as it comes; a run
// told only where to end, or which state to start from, keeps its pacing.
int psx_capture_unpaced() { return state().requested && state().unpaced ? 1 : 0; }
