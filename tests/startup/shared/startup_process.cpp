/*
 * Gives startup tests what they need to run the built program as a real process: a private folder,
 * fixture discs and title files, a bounded run, and readers for what comes out. A test makes an
 * InstallTree, hard-links the program into it, writes inputs beside it and then either calls
 * run_program, which blocks and returns output, exit code and peak memory, or starts a
 * KestravoProcess and questions it while it runs. The disc writers share one path: fixture_program
 * patches a frame count into a built executable and write_program_disc wraps it in an ISO. The
 * image and sound readers go through read_text and answer a bad file with an empty result.
 */
#include "startup_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#undef STBI_ONLY_PNG
#undef STB_IMAGE_IMPLEMENTATION
#undef STB_IMAGE_STATIC

#include "disc_writer.h"
#include "psx_le.h"
#include "xvfb_run.h"

namespace fs = std::filesystem;

namespace startup_test {

namespace {

// A folder on the same file system as the built program (a hard link cannot
// cross file systems): the system's temporary folder when it is, else the
// build tree.
fs::path case_parent() {
    std::error_code ec;
    // The process id keeps test processes that run side by side apart. Nothing is created here, so
    // the device check has to look at the parent folder, which already exists.
    const fs::path tmp = fs::temp_directory_path(ec) / ("kv_startup_" + std::to_string(getpid()));
    struct stat a, b;
    if (!ec && stat(KV_KESTRAVO_BIN, &a) == 0 && stat(tmp.parent_path().c_str(), &b) == 0 && a.st_dev == b.st_dev)
        return tmp;
    return fs::path(KV_BINARY_DIR) / ("startup_tmp_" + std::to_string(getpid()));
}

}  // namespace

InstallTree::InstallTree() {
    // Two trees made within one test would share a name without this counter.
    static std::atomic<int> n{0};
    const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(ti ? ti->test_suite_name() : "x") + "_" + (ti ? ti->name() : "y");
    // Parameterised tests have slashes in their names, as in "Modes/Startup". Left in, they would
    // nest the folder deeper, and root.parent_path() would no longer be the folder shared by this
    // process's cases.
    for (char& c : name)
        if (c == '/') c = '_';
    root = case_parent() / (name + "_" + std::to_string(n++));
    // An earlier process with the same id may have left a folder of this name behind.
    fs::remove_all(root);
    shared = root / "shared";
    fs::create_directories(shared);
    // The outer folder is closed to other accounts, so the wide-open mode of "shared" does not
    // expose it to them. Both modes are set by chmod because the umask trims what
    // create_directories asks for.
    chmod(root.parent_path().c_str(), 0700);
    chmod(shared.c_str(), 0777);
}

InstallTree::~InstallTree() {
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove(root.parent_path(), ec);  // only when empty
}

fs::path InstallTree::install(const fs::path& folder) const {
    fs::create_directories(folder);
    const fs::path link = folder / "kestravo";
    // This overload throws when the link already exists, so a folder can be installed into once
    // per tree.
    fs::create_hard_link(KV_KESTRAVO_BIN, link);
    return link;
}

namespace {

// Whether a process of group `pg` still runs; one that has exited and waits
// to be reaped (an orphan waits for init) has let go of everything.
bool group_running(pid_t pg) {
    // Walks /proc and stops at the first live member of the group. When /proc cannot be opened the
    // answer is false, which ends the caller's wait at once.
    DIR* d = opendir("/proc");
    if (!d) return false;
    bool running = false;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[300], buf[512];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        // A process can end between the directory read and this open, so a failure here just means
        // one process fewer to look at.
        if (fd < 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
        const char* close_paren = std::strrchr(buf, ')');
        // Parsing starts after the last parenthesis: for "1234 (a) b) S 1 1200" that leaves " S 1
        // 1200", giving state S, parent 1 and group 1200. Splitting at the first parenthesis would
        // read "b" as the state.
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (close_paren && std::sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pg &&
            state != 'Z' && state != 'X') {
            running = true;
            break;
        }
    }
    closedir(d);
    return running;
}

}  // namespace

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const fs::path& cwd, int run_seconds) {
    // A failure to make the pipes or to spawn returns this untouched result, so exit_code -1 means
    // the program never started.
    RunResult r;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the raw pipe ends out of the child; the copies made by dup2 below do not
    // carry the flag and stay open as its stdout and stderr. A stray write end in some other
    // process would hold back end-of-file.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], STDERR_FILENO);
    // A program that reads its input gets end-of-file at once instead of waiting on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The folder changes in the child only, so the test process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    argv_s = kvtest::xvfb_run_args(std::move(argv_s));
    // Pointers are taken only once argv_s is complete, since adding to it could move the strings.
    // It must also outlive the posix_spawn call.
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    // llvmpipe starts a raster thread a core by default; with many GL runs in
    // parallel that oversubscribes the host several times over. One thread
    // draws the demo's small scenes in the same time as two for about 60 % of
    // the CPU (the threads' hand-offs cost more than they share out), and the
    // pictures do not depend on the thread count.
    if (!env.count("LP_NUM_THREADS")) env_s.push_back("LP_NUM_THREADS=1");
    // Mesa keeps its shader cache under the account's real home (it reads the
    // password entry, not HOME): the runs share one in the build folder.
    if (!env.count("MESA_SHADER_CACHE_DIR"))
        env_s.push_back("MESA_SHADER_CACHE_DIR=" + kvtest::mesa_shader_cache().string());
    // A ThreadSanitizer run hands its options (suppressions, halt on a race)
    // to the programs it starts, which are built the same way.
    if (const char* tsan = std::getenv("TSAN_OPTIONS"); tsan && !env.count("TSAN_OPTIONS"))
        env_s.push_back(std::string("TSAN_OPTIONS=") + tsan);
    // As with argv, nothing may be added to env_s from here on.
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The run gets its own process group, so a kill reaches what it started
    // too (xvfb-run's server and the script's program would otherwise live on
    // after a killed run, taking cores from every later test).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid) and
    // group_running(pid) below reach the whole run.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its own write ends, or the reads would never see end-of-file and each
    // run would last until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return r;
    }
    // Both streams are drained together so neither pipe fills up; a run that
    // does not end within 45 s (a sanitized build's, 120 s) is killed and
    // fails its case: a loaded host runs the unpaced demo several times
    // slower, and the test's own limit is 60 s (a long case asks for more).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kRunSeconds = 120;
#else
    constexpr int kRunSeconds = 45;
#endif
    // The caller can only lengthen the limit: with a base of 45, a request of 0 gives 45 s and one
    // of 100 gives 100 s; with a base of 120, 100 still gives 120 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(kRunSeconds, run_seconds));
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    // End-of-file comes only when the last holder of a write end is gone, so a descendant that
    // keeps stdout open keeps this loop going even after the main process has exited.
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        // The 200 ms timeout brings the loop back to the deadline check while the program prints
        // nothing.
        if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A closed stream has fd -1, which poll ignores. A hang-up still goes through read, so
            // bytes left in the pipe are collected before read returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    // A stream still open here means the deadline passed or poll failed. The group is killed
    // first, as the wait below has no time limit.
    if (open_fds > 0) kill(-pid, SIGKILL);
    int status = 0;
    struct rusage use {};
    // wait4 is used rather than waitpid because it also reports the child's resource use; Linux
    // gives ru_maxrss in KiB.
    while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {}
    r.max_rss_kb = use.ru_maxrss;
    // Anything of the run's that outlived it is told to go, then killed. A
    // moment between the two lets xvfb-run's server, already stopping, remove
    // its lock and socket: killed at once it leaves them in /tmp for good.
    if (kill(-pid, SIGTERM) == 0)
        for (int i = 0; i < 100 && group_running(pid); ++i) usleep(10000);
    // The wait above lasts at most 100 times 10 ms, about one second. If the group is already
    // empty this call merely fails, and its result is not needed.
    kill(-pid, SIGKILL);
    // Death by signal is reported the way a shell does it: SIGKILL (9) gives 137, SIGSEGV (11)
    // gives 139.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

long baseline_rss_kb(const std::filesystem::path& program, const std::filesystem::path& dir) {
    const std::filesystem::path build = KV_BINARY_DIR;
    const RunResult r = run_program(program,
                                    {"--headless", "--bios", (build / "fixtures" / "bootrom.rom").string(), "--disc",
                                     (build / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
                                     (dir / "baseline_cards").string(), "--exit-at-frame", "2"},
                                    {{"HOME", (dir / "baseline_home").string()}, {"PATH", "/usr/bin:/bin"}}, dir);
    // Stays -1 when the run could not be started.
    return r.max_rss_kb;
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << text;
}

std::string read_text(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, which the WAV, XWD and PNG readers
    // then reject like any other bad file.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int16_t> read_wav_left(const fs::path& path) {
    const std::string s = read_text(path);
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    // Offsets are those of the plain 44-byte header, with the data chunk at byte 36. A WAV with
    // another chunk before its data is therefore turned down too.
    if (s.size() < 44 || std::memcmp(b, "RIFF", 4) || std::memcmp(b + 8, "WAVE", 4) || psx_le16(b + 20) != 1 ||
        psx_le16(b + 22) != 2 || psx_le32(b + 24) != 44100 || psx_le16(b + 34) != 16 || std::memcmp(b + 36, "data", 4))
        return {};
    // The header's size is capped at the bytes really present, so a cut-off file yields the
    // samples it has.
    const uint32_t bytes = std::min<uint32_t>(psx_le32(b + 40), uint32_t(s.size() - 44));
    std::vector<int16_t> left;
    // A frame is four bytes, left then right. With 10 data bytes, frames at 0 and 4 are taken and
    // the incomplete one at 8 is left out.
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) left.push_back(int16_t(psx_le16(b + 44 + i)));
    return left;
}

double tone_level(const std::vector<int16_t>& pcm, double hz) {
    // Correlates the samples with a cosine and a sine, so the phase of the tone does not matter. A
    // steady sine of amplitude 1000 at `hz` gives about 500 over whole cycles, other tones close
    // to 0. `pcm` must hold at least one sample, as the sum is divided by its length.
    double re = 0, im = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double a = 2 * M_PI * hz * double(i) / 44100.0;
        re += pcm[i] * std::cos(a);
        im += pcm[i] * std::sin(a);
    }
    return std::sqrt(re * re + im * im) / double(pcm.size());
}

fs::path write_bios(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    const fs::path p = dir / name;
    fs::copy_file(fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom", p, fs::copy_options::overwrite_existing);
    return p;
}

std::vector<uint8_t> frames_program(uint32_t frames) { return fixture_program("disc_frames.exe", frames); }

std::vector<uint8_t> fixture_program(const std::string& exe_name, uint32_t frames) {
    std::ifstream in(fs::path(KV_BINARY_DIR) / "fixtures" / exe_name, std::ios::binary);
    std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ADD_FAILURE marks the test failed without leaving the function. An empty program then skips
    // the loop and is returned after the second failure below.
    if (exe.empty()) ADD_FAILURE() << exe_name << " was not built (is its mips_ target a dependency?)";
    static const uint8_t kMark[4] = {'K', 'V', 'F', 'R'};
    // The search begins after the 0x800-byte executable header and moves by words, so the mark
    // must be word-aligned. Only the first match is patched.
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4) {
        if (std::memcmp(&exe[i], kMark, 4) != 0) continue;
        // The count is stored low byte first: 1000000 is 0x000F4240 and becomes 40 42 0F 00.
        for (int b = 0; b < 4; ++b) exe[i + 4 + size_t(b)] = uint8_t(frames >> (8 * b));
        return exe;
    }
    ADD_FAILURE() << exe_name << " has no KVFR word";
    return exe;
}

fs::path write_disc(const fs::path& dir, const std::string& name, uint32_t frames, const std::string& serial) {
    return write_program_disc(dir, name, frames_program(frames), serial);
}

fs::path write_program_disc(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& program,
                            const std::string& serial) {
    std::vector<disc_fixture::FileSpec> files;
    // The same serial goes into SYSTEM.CNF and names the program file below; the two have to stay
    // in step for the disc to boot.
    const std::string cnf = disc_fixture::make_system_cnf(serial);
    files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    files.push_back({serial, program});
    disc_fixture::IsoImage iso;
    std::string error;
    EXPECT_TRUE(disc_fixture::build_iso("KESTRAVO", files, &iso, &error)) << error;
    fs::create_directories(dir);
    const fs::path p = dir / name;
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(iso.sectors.data()), std::streamsize(iso.sectors.size()));
    return p;
}

SessionRequest fixture_session_request(const fs::path& bios, const fs::path& disc, const fs::path& cwd) {
    SessionRequest r;
    r.bios = bios.string();
    r.disc = disc.string();
    r.memcard_dir = cwd.string();
    r.pad_source[0] = "keyboard";
    r.pad_source[1] = "none";
    return r;
}

Picture read_xwd(const fs::path& path) {
    const std::string b = read_text(path);
    // Reads header field number `field` as a big-endian word. Past the end it gives 0, so a short
    // file fails the checks below without any read outside the buffer.
    auto be32 = [&](size_t field) {
        const size_t at = field * 4;
        if (at + 4 > b.size()) return 0u;
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
               uint32_t(uint8_t(b[at + 3]));
    };
    const uint32_t header = be32(0), format = be32(2), width = be32(4), height = be32(5), lsb_first = be32(7) == 0;
    const uint32_t bpp = be32(11), stride = be32(12), masks[3] = {be32(14), be32(15), be32(16)}, ncolors = be32(19);
    // Pixels follow the header, whose stated size includes the window name, and a colour table of
    // 12 bytes an entry.
    const size_t data = size_t(header) + size_t(ncolors) * 12;
    // Accepts dump version 7 in ZPixmap format only. The last two tests make the pixel loop's
    // reads stay inside the file: all rows must fit, and a row must hold its pixels, so 640 pixels
    // at 32 bits need a stride of at least 2560.
    if (be32(1) != 7 || format != 2 || (bpp != 32 && bpp != 24) || width == 0 || width > 16384 || height > 16384 ||
        data + size_t(stride) * height > b.size() || size_t(stride) * 8 < size_t(width) * bpp)
        return {};
    Picture p;
    p.width = int(width);
    p.height = int(height);
    p.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = data + size_t(y) * stride + size_t(x) * (bpp / 8);
            // Joins the pixel's bytes in the image's own order: 10 20 30 00 with the low byte
            // first becomes 0x00302010.
            uint32_t v = 0;
            for (uint32_t k = 0; k < bpp / 8; ++k) {
                const uint32_t byte = uint8_t(b[at + k]);
                v |= lsb_first ? byte << (8 * k) : byte << (8 * (bpp / 8 - 1 - k));
            }
            for (int c = 0; c < 3; ++c) {
                // m & (~m + 1) is the mask's lowest set bit, and dividing by it shifts the channel
                // down. For mask 0x00FF0000 and pixel 0x00302010 that is 0x00300000 / 0x00010000 =
                // 0x30. Values are not rescaled, so full-range colour needs 8-bit masks.
                const uint32_t m = masks[c];
                p.rgb[(size_t(y) * width + x) * 3 + size_t(c)] = m ? uint8_t((v & m) / (m & (~m + 1))) : 0;
            }
        }
    return p;
}

Picture read_png(const fs::path& path) {
    Picture p;
    const std::string bytes = read_text(path);
    int n = 0;
    // The final 3 asks for RGB whatever the file holds, so the pixel size below is fixed; `n`
    // receives the file's own channel count.
    uint8_t* px = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &p.width,
                                        &p.height, &n, 3);
    // Returns a fresh Picture so that no width or height comes back without pixels.
    if (!px) return Picture{};
    p.rgb.assign(px, px + size_t(p.width) * size_t(p.height) * 3);
    stbi_image_free(px);
    return p;
}

void write_demo_title(const fs::path& dir, const std::string& exe_bytes, const fs::path& disc) {
    // Takes the entry point (0x10), load address (0x18) and text size (0x1C) from the executable's
    // header, so `exe_bytes` must hold at least 0x20 bytes.
    const uint8_t* h = reinterpret_cast<const uint8_t*>(exe_bytes.data());
    char keys[256];
    std::snprintf(keys, sizeof keys,
                  "load_address = \"%08X\"\nentry_pc = \"%08X\"\ntext_size = \"%X\"\nstack_base = \"801FFFF0\"\n",
                  psx_le32(h + 0x18), psx_le32(h + 0x10), psx_le32(h + 0x1C));
    // The disc path goes between quotes unescaped, so it must contain no quote or backslash. The
    // same holds for the paths given to write_title_config.
    write_text(dir / "game.toml", std::string("[game]\nname = \"Demo\"\nid = \"SLUS-00000\"\nexe = \"KSTV_000.01\"\n") +
                                      keys + "discs = [\"" + disc.string() +
                                      "\"]\n[recompiler]\nseeds = \"seeds.txt\"\n");
}

void write_title_config(const fs::path& dir, const std::vector<std::string>& discs) {
    std::string list;
    // The first entry opens with a quote, later ones with a comma as well: a.cue and b.cue become
    // "a.cue", "b.cue".
    for (const std::string& d : discs) list += (list.empty() ? "\"" : ", \"") + d + "\"";
    write_text(dir / "game.toml",
               "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
               "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [" +
                   list + "]\n\n[recompiler]\nseeds = \"seeds.txt\"\n");
}

void write_fixture_title(const fs::path& dir, const std::string& exe_name, const std::string& extra_toml) {
    write_bios(dir, "bios.rom");
    // At 60 frames a second a million frames take over four and a half hours, so the guest program
    // does not end by itself during a normally paced test.
    const std::vector<uint8_t> program = fixture_program(exe_name, 1000000);
    write_program_disc(dir, "disc.iso", program);
    // The entry point is stored low byte first: 00 00 01 80 is 0x80010000. Only this value follows
    // the fixture; load address and text size are fixed in the text below.
    const uint32_t entry = uint32_t(program[0x10]) | uint32_t(program[0x11]) << 8 | uint32_t(program[0x12]) << 16 |
                           uint32_t(program[0x13]) << 24;
    char head[512];
    std::snprintf(head, sizeof head,
                  "[game]\nname = \"Wide\"\nid = \"WIDE-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                  "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                  "\n[recompiler]\nseeds = \"seeds.txt\"\n\n",
                  unsigned(entry));
    // The extra text lands after the [recompiler] section, so keys it gives before a header of its
    // own belong to that section.
    write_text(dir / "game.toml", head + extra_toml);
}

Picture gpu_shot(const kvtest::KestravoProcess& proc, const InstallTree& tree, const std::string& name) {
    const nlohmann::json reply = proc.ask(nlohmann::json{{"cmd", "screenshot_hires"}, {"path", name}});
    const std::filesystem::path p = reply.value("path", "");
    const int s = reply.value("scale", 0);
    // The defaults above turn a reply without a path or scale into an empty picture, and this test
    // also keeps the divisions below from dividing by 0.
    if (p.empty() || s < 1) return {};
    // A relative path is taken from tree.root, the folder start_fixture_opengl hands to the
    // process.
    const Picture hi = read_png(p.is_absolute() ? p : tree.root / p);
    Picture out;
    out.width = hi.width / s, out.height = hi.height / s;
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    // At scale 4, a 1280x960 shot becomes 320x240 and native pixel (10, 5) is read at (42, 22). An
    // unreadable PNG has size 0, so nothing is copied and the result is empty.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(&out.rgb[size_t(y * out.width + x) * 3], hi.at(x * s + s / 2, y * s + s / 2), 3);
    return out;
}

void start_fixture_opengl(kvtest::KestravoProcess& proc, const InstallTree& tree, const std::string& exe_name,
                          const std::string& settings, const std::vector<std::string>& env) {
    // The install folder is fixed, and linking into it twice throws, so this can be called once
    // per tree.
    const std::filesystem::path install = tree.shared / "install";
    const std::filesystem::path exe = tree.install(install);
    write_text(install / "settings.toml", settings);
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program(exe_name, 1000000));
    std::vector<std::string> all = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                    "GALLIUM_DRIVER=llvmpipe"};
    all.insert(all.end(), env.begin(), env.end());
    // The BIOS and disc are named relative to tree.root, where they were just written.
    proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               all, tree.root, tree.root / "run.log");
}

// Each polling loop gives up after about 600 waits of 0.05 s, some 30 s plus the commands' own
// time, and the script then carries on. A caller must therefore check the log or the saved file to
// know that the save happened. `start` has to set $pid, and run.log must be in the script's
// working folder.
std::string quick_save_key_script(const std::string& port, const std::string& start, const std::string& after_save) {
    // frame() opens a new connection for each question and cuts the number out of the reply, so
    // "frame":57 prints 57. /dev/tcp is a bash feature, so the script needs bash. Before the
    // server listens it prints nothing, the comparison with 40 fails quietly and the loop tries
    // again.
    return "frame() { exec 3<>/dev/tcp/127.0.0.1/" + port +
           " || return; echo '{\"id\":1,\"cmd\":\"frame\"}' >&3; read -r l <&3; exec 3>&-; "
           "echo \"$l\" | grep -o '\"frame\":[0-9]*' | grep -o '[0-9]*$'; }\n" +
           start +
           "\n"
           "i=0; until grep -q 'executing from PC' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; done\n"
           "w=$(xdotool search --sync --name . | head -1); xdotool windowfocus --sync $w; sleep 0.3\n"
           "i=0; until [ \"$(frame)\" -ge 40 ] 2>/dev/null; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; done\n"
           "xdotool key F5\n"
           "i=0; until grep -q 'savestate: SAVED slot 12' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; "
           "done\n" +
           after_save + "\nkill -TERM $pid; wait $pid\n";
}

}  // namespace startup_test
