// kv-run-exe: brings the console up headless with a boot ROM, places a PS-X
// EXE in RAM through the ROM's boot record, and runs it through the session
// scheduler until it returns. Every device is the real one; nothing is drawn
// to a window. Used by tools/run until the disc boot path exists.
//
//   kv-run-exe --bios ROM [--dump ADDR:WORDS] [--timeout SECONDS] [--poll-skip 0|1] EXE
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "psx_clock.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_interp.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_poll_skip.h"
#include "psx_scheduler.h"

namespace {

// Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000, then applies the
// RAM mask to keep the offset within RAM.
uint32_t get32(uint32_t addr) { return psx_le32(g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask)); }

bool read_file(const char* path, std::vector<uint8_t>& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;  // a folder reads as an error stream
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Runs as a signal handler, so it uses only write and _exit, which are async-signal-safe; printf
// or exit could deadlock or corrupt state if the signal landed inside the C library. Status 3 sets
// a timeout apart from usage errors (2) and load failures (1).
void on_timeout(int) {
    static const char msg[] = "kv-run-exe: time limit reached, stopping\n";
    ssize_t r = write(2, msg, sizeof msg - 1);
    (void)r;
    _exit(3);
}

int usage() {
    std::fprintf(stderr,
                 "usage: kv-run-exe --bios ROM [--dump ADDR:WORDS] [--timeout SECONDS] [--poll-skip 0|1] EXE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* bios = nullptr;
    const char* exe_path = nullptr;
    uint32_t dump_addr = 0, dump_words = 0;
    unsigned timeout = 60;
    int poll_skip = -1;  // the default
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bios") && i + 1 < argc) {
            bios = argv[++i];
        } else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) {
            char* end = nullptr;
            dump_addr = uint32_t(std::strtoul(argv[++i], &end, 0));
            // The address must be followed directly by a colon, as in 0x80010000:8, which dumps
            // eight words. Both numbers may be hex or decimal.
            if (!end || *end != ':') return usage();
            dump_words = uint32_t(std::strtoul(end + 1, nullptr, 0));
            // Caps the dump at 4096 words, which is 16 KiB of memory.
            if (dump_words > 4096) dump_words = 4096;
        } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            timeout = unsigned(std::strtoul(argv[++i], nullptr, 0));
        } else if (!std::strcmp(argv[i], "--poll-skip") && i + 1 < argc) {
            // Anything other than exactly "0" counts as on.
            poll_skip = std::strcmp(argv[++i], "0") != 0;
        } else if (argv[i][0] == '-' || exe_path) {
            // Also reached by a known option given last without its value, since the branches
            // above require one to follow.
            return usage();
        } else {
            exe_path = argv[i];
        }
    }
    if (!bios || !exe_path) return usage();

    std::vector<uint8_t> exe;
    if (!read_file(exe_path, exe)) {
        // Looks at the path again only to choose the clearer message; both cases return 1.
        std::error_code ec;
        if (std::filesystem::is_directory(exe_path, ec))
            std::fprintf(stderr, "kv-run-exe: %s is a folder, not a PS-X EXE\n", exe_path);
        else std::fprintf(stderr, "kv-run-exe: cannot read %s\n", exe_path);
        return 1;
    }
    char err[256] = {};
    const PsxConsoleConfig config = {.bios_path = bios, .disc_path = nullptr};
    if (!psx_console_init(&config, err, sizeof err)) {
        std::fprintf(stderr, "kv-run-exe: %s\n", err);
        return 1;
    }
    if (!psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) {
        std::fprintf(stderr, "kv-run-exe: %s: %s\n", exe_path, err);
        return 1;
    }
    CPUState* ctx = psx_console_cpu();
    // Without --poll-skip the value is still -1 and the setting is left as it was.
    if (poll_skip >= 0) psx_poll_skip_set(poll_skip);

    // The handler goes in before the alarm is armed, because the default action of SIGALRM would
    // end the process without the message. Arming it here leaves console setup and EXE loading out
    // of the limit, and a timeout of 0 sets no alarm at all.
    std::signal(SIGALRM, on_timeout);
    alarm(timeout);
    // A starting value is taken so that the report counts only instructions added to the counter
    // during this run.
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(ctx);
    psx_cyc_batch_flush();
    const double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Cancels the pending alarm so that it cannot cut off the report or the dump.
    alarm(0);

    const uint64_t cycles = psx_get_cycle_count();
    const uint64_t insns = g_dirty_ram_insns_run - insns0;
    // The divisor is guest cycles per second, so 67737600 cycles print as 2.000 guest seconds; if
    // that took 0.5 host seconds, the speed line shows 4.00x.
    const double guest_s = double(cycles) / 33868800.0;
    std::printf("kv-run-exe: %s ran %llu guest cycles (%.3f guest s) and %llu instructions in %.3f host s\n", exe_path,
                (unsigned long long)cycles, guest_s, (unsigned long long)insns, host_s);
    // A zero host time would make both rates divide by zero, so the line is left out.
    if (host_s > 0)
        std::printf("kv-run-exe: %.1f M instructions/s, %.2fx console speed\n", double(insns) / host_s / 1e6,
                    guest_s / host_s);
    PsxPollSkipStats skips;
    psx_poll_skip_stats(&skips);
    std::printf("kv-run-exe: poll skip: %llu skip(s), %llu iteration(s)\n", (unsigned long long)skips.skips,
                (unsigned long long)skips.iterations);
    // Prints four words a line, each line led by its address: six words from 0x80010000 give lines
    // at 80010000 and 80010010. The newline comes before every line but the first, so the last one
    // is ended after the loop.
    for (uint32_t i = 0; i < dump_words; ++i) {
        if (i % 4 == 0) std::printf("%s%08X:", i ? "\n" : "", dump_addr + 4 * i);
        std::printf(" %08X", get32(dump_addr + 4 * i));
    }
    if (dump_words) std::printf("\n");
    return 0;
}
