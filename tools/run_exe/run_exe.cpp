// kv-run-exe: brings the console up headless with a boot ROM, places a PS-X
// EXE in RAM through the ROM's boot record, and runs it through the session
// scheduler until it returns. Every device is the real one; nothing is drawn
// to a window. Used by tools/run until the disc boot path exists.
//
//   kv-run-exe --bios ROM [--dump ADDR:WORDS] [--timeout SECONDS] EXE
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "psx_sio.h"
#include "psx_spu.h"
#include "psx_timers.h"

namespace {

// Boot record the project's boot ROM reads at 0x800001F0.
constexpr uint32_t kBootRecord = 0x800001F0u;
constexpr uint32_t kBootMagic = 0x5442564Bu;  // "KVBT"

uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
    uint32_t v = 0;
    if (o + 4 <= b.size()) std::memcpy(&v, b.data() + o, 4);
    return v;
}

uint8_t* ram_at(uint32_t addr) { return g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask); }

void put32(uint32_t addr, uint32_t v) { std::memcpy(ram_at(addr), &v, 4); }
uint32_t get32(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, ram_at(addr), 4);
    return v;
}

bool read_file(const char* path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

void on_timeout(int) {
    static const char msg[] = "kv-run-exe: time limit reached, stopping\n";
    ssize_t r = write(2, msg, sizeof msg - 1);
    (void)r;
    _exit(3);
}

int usage() {
    std::fprintf(stderr, "usage: kv-run-exe --bios ROM [--dump ADDR:WORDS] [--timeout SECONDS] EXE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* bios = nullptr;
    const char* exe_path = nullptr;
    uint32_t dump_addr = 0, dump_words = 0;
    unsigned timeout = 60;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bios") && i + 1 < argc) {
            bios = argv[++i];
        } else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) {
            char* end = nullptr;
            dump_addr = uint32_t(std::strtoul(argv[++i], &end, 0));
            if (!end || *end != ':') return usage();
            dump_words = uint32_t(std::strtoul(end + 1, nullptr, 0));
            if (dump_words > 4096) dump_words = 4096;
        } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            timeout = unsigned(std::strtoul(argv[++i], nullptr, 0));
        } else if (argv[i][0] == '-' || exe_path) {
            return usage();
        } else {
            exe_path = argv[i];
        }
    }
    if (!bios || !exe_path) return usage();

    std::vector<uint8_t> exe;
    if (!read_file(exe_path, exe) || exe.size() < 0x800 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
        std::fprintf(stderr, "kv-run-exe: %s is not a PS-X EXE\n", exe_path);
        return 1;
    }
    const uint32_t pc = le32(exe, 0x10), gp = le32(exe, 0x14);
    const uint32_t load = le32(exe, 0x18), size = le32(exe, 0x1C);
    const uint32_t sp_base = le32(exe, 0x30), sp_off = le32(exe, 0x34);
    if (size_t(size) + 0x800 > exe.size() || size > 0x200000 - 0x10000 || (load & 0x1FFFFFFFu) < 0x10000) {
        std::fprintf(stderr, "kv-run-exe: %s: body does not fit in RAM above the kernel\n", exe_path);
        return 1;
    }

    // Bring-up in the console's order.
    psx_cycles_reset_for_boot();
    char err[256] = {};
    if (memory_init_checked(bios, err, sizeof err) != 0) {
        std::fprintf(stderr, "kv-run-exe: %s\n", err);
        return 1;
    }
    dma_init();
    timers_init();
    interrupts_init();
    interrupts_events_init();
    gpu_init();
    mdec_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    static CPUState ctx;
    psx_cpu_init(&ctx);
    const char* why = nullptr;
    if (!interp_bios_backend_activate(&why)) {
        std::fprintf(stderr, "kv-run-exe: BIOS back end: %s\n", why ? why : "refused");
        return 1;
    }

    std::memcpy(ram_at(load), exe.data() + 0x800, size);
    put32(kBootRecord, kBootMagic);
    put32(kBootRecord + 4, pc);
    put32(kBootRecord + 8, sp_base ? sp_base + sp_off : 0x801FFF00u);
    put32(kBootRecord + 12, gp);

    std::signal(SIGALRM, on_timeout);
    alarm(timeout);
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(&ctx);
    psx_cyc_batch_flush();
    const double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    alarm(0);

    const uint64_t cycles = psx_get_cycle_count();
    const uint64_t insns = g_dirty_ram_insns_run - insns0;
    const double guest_s = double(cycles) / 33868800.0;
    std::printf("kv-run-exe: %s ran %llu guest cycles (%.3f guest s) and %llu instructions in %.3f host s\n", exe_path,
                (unsigned long long)cycles, guest_s, (unsigned long long)insns, host_s);
    if (host_s > 0)
        std::printf("kv-run-exe: %.1f M instructions/s, %.2fx console speed\n", double(insns) / host_s / 1e6,
                    guest_s / host_s);
    for (uint32_t i = 0; i < dump_words; ++i) {
        if (i % 4 == 0) std::printf("%s%08X:", i ? "\n" : "", dump_addr + 4 * i);
        std::printf(" %08X", get32(dump_addr + 4 * i));
    }
    if (dump_words) std::printf("\n");
    return 0;
}
