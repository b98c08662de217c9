// Runs the built program as a process from a temporary install folder: the
// binary is hard-linked there (so it finds its files from its own folder,
// with no override variable), and each run gets exactly the environment the
// case gives.
#pragma once

#include <filesystem>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "session.h"

namespace startup_test {

struct RunResult {
    int exit_code = -1;
    std::string out, err;
    long max_rss_kb = -1;  // the run's peak resident memory (of its largest process)
};

// A case folder of its own (on the program's file system), removed at the end. Its "shared"
// folder is writable by everyone, like a shared temporary folder, so no
// upward search climbs past it.
struct InstallTree {
    std::filesystem::path root;  // the case folder
    std::filesystem::path shared;  // root/shared, mode 0777
    InstallTree();
    ~InstallTree();
    // Hard-links the program to `folder`/kestravo (folders created) and returns the link.
    std::filesystem::path install(const std::filesystem::path& folder) const;
};

// Runs `program` with `args` in working folder `cwd` and exactly `env`;
// `run_seconds` above 0 gives a run longer than the usual limit (a case
// whose ctest limit is longer, tests/CMakeLists.txt).
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                      int run_seconds = 0);

// The peak resident memory (KiB) of `program` running the demo disc
// headless to frame 2 in `dir`: the size this build of the program has of
// its own, which a sanitizer build multiplies. Limits a test puts on a run's
// memory are this plus what the run may add.
long baseline_rss_kb(const std::filesystem::path& program, const std::filesystem::path& dir);

void write_text(const std::filesystem::path& p, const std::string& text);
std::string read_text(const std::filesystem::path& p);
// A captured frame as RGB, empty when the file is no PNG.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[size_t(y * width + x) * 3]; }
};
Picture read_png(const std::filesystem::path& path);
// What the GPU drew, at native size: a `screenshot_hires` shot (the display
// at the internal scale, saved as `name`) with each native pixel read at its
// block's middle sample. Above 1x a native-size shot is CPU VRAM's, the
// software rasteriser's: what only the GPU draws (the depth buffer, filtered
// texels, colour by depth) shows here. Empty when the shot fails.
Picture gpu_shot(const kvtest::KestravoProcess& proc, const InstallTree& tree, const std::string& name);
// An X window dump (xwd, ZPixmap, 24 or 32 bits a pixel with colour masks) as
// RGB; empty when the file is not one.
Picture read_xwd(const std::filesystem::path& path);

// The WAV's left channel (16-bit stereo PCM at 44.1 kHz), empty when the
// header is not that.
std::vector<int16_t> read_wav_left(const std::filesystem::path& path);
// Magnitude of the `hz` component of 44.1 kHz samples.
double tone_level(const std::vector<int16_t>& pcm, double hz);
// The project's boot ROM (512 KiB) and a fixture disc (ISO) written to `dir`:
// its program (disc_frames.exe, under the serial's name) paints the screen,
// lives `frames` vertical blanks and returns, which ends the session.
std::filesystem::path write_bios(const std::filesystem::path& dir, const std::string& name);
std::filesystem::path write_disc(const std::filesystem::path& dir, const std::string& name, uint32_t frames = 5,
                                 const std::string& serial = "SLUS_000.01");
// The same with any program under the serial's name.
std::filesystem::path write_program_disc(const std::filesystem::path& dir, const std::string& name,
                                         const std::vector<uint8_t>& program,
                                         const std::string& serial = "SLUS_000.01");
// A game.toml in `dir` for a title "FIX-1" on `discs` whose entry is
// 0x80010000, so save states are on.
void write_title_config(const std::filesystem::path& dir, const std::vector<std::string>& discs = {"disc.iso"});
// A headless session's request for such a BIOS and disc, its cards in `cwd`.
// A game.toml in `dir` that makes the demo disc a title (save states need its
// entry point): `exe_bytes` is the demo's program file.
void write_demo_title(const std::filesystem::path& dir, const std::string& exe_bytes,
                      const std::filesystem::path& disc);

SessionRequest fixture_session_request(const std::filesystem::path& bios, const std::filesystem::path& disc,
                                       const std::filesystem::path& cwd);
// The program of such a disc, with its frame count set.
std::vector<uint8_t> frames_program(uint32_t frames);
// Another fixture program of the build (fixtures/<exe_name>) with the count
// after its "KVFR" word set.
std::vector<uint8_t> fixture_program(const std::string& exe_name, uint32_t frames);
// A title "WIDE-1" in `dir`: the BIOS, disc.iso with fixture `exe_name` (a
// million frames) and a game.toml entered at the program's own entry, with
// `extra_toml` after its sections.
void write_fixture_title(const std::filesystem::path& dir, const std::string& exe_name, const std::string& extra_toml);
// The installed kestravo started under --headless-opengl (llvmpipe), its
// debug server on, on a disc in tree.root of fixture `exe_name` (a million
// frames), with `settings` as the settings.toml beside it and `env` added to
// the base environment; its log in tree.root/run.log.
void start_fixture_opengl(kvtest::KestravoProcess& proc, const InstallTree& tree, const std::string& exe_name,
                          const std::string& settings, const std::vector<std::string>& env = {});

// A shell script for xvfb-run that presses the quick-save key (F5) in the
// game window: `start` runs the program in the background with its output
// in run.log and its debug server on `port` ($pid set); once the guest runs,
// its window is focused, frame 40 reached (frame() asks the guest's frame
// count), F5 sent and "savestate: SAVED slot 12" awaited (each bounded);
// then `after_save`, then the program is ended.
std::string quick_save_key_script(const std::string& port, const std::string& start, const std::string& after_save);

}  // namespace startup_test
