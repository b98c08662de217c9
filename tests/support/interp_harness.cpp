/*
 * Gives interpreter tests a machine to start from, direct access to guest RAM and two ways to run
 * code. All of it works on the process-wide machine state, so machine_reset comes first, then code
 * and data are poked in, and step_until runs them one instruction at a time on the caller's
 * context. run_console_to_end instead hands the console's own CPU to the scheduler and returns the
 * TTY text.
 */
#include "interp_harness.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "psx_bus_diag.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace kvtest {

// The image goes through a temporary file because memory_init_checked takes a path; the process id
// in the name keeps test processes running in parallel apart. The image is 512 KiB: a shorter ROM
// is padded with zeros, a longer one cut.
bool machine_reset(CPUState* ctx, const std::vector<uint8_t>* rom) {
    std::vector<uint8_t> image(0x80000, 0);
    if (rom) std::memcpy(image.data(), rom->data(), std::min(rom->size(), image.size()));
    std::string path =
        (std::filesystem::temp_directory_path() / ("kv_interp_rom_" + std::to_string(getpid()) + ".bin")).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    std::fclose(f);
    char err[256] = {};
    int rc = written ? memory_init_checked(path.c_str(), err, sizeof err) : 1;
    std::remove(path.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "interp harness: %s\n", err);
        return false;
    }
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_discard();
    psx_cpu_reset(ctx);
    psx_cpu_install_default_bus(ctx);
    ctx->pc = 0;
    ctx->cop0[PSX_COP0_SR] = 0;
    g_unsupported_seen = 0;
    return true;
}

void poke_words(uint32_t addr, const std::vector<uint32_t>& words) {
    // Through the bus, as a guest loader would: the pages become dirty code.
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(addr + 4 * (uint32_t)i, words[i]);
}

// Reads host memory directly, not over the bus. The first mask drops the segment bits, so
// 0x80010000 and 0xA0010000 both give offset 0x10000.
uint32_t peek_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

void poke_word(uint32_t addr, uint32_t v) {
    std::memcpy(g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), &v, 4);
    // The copy above bypasses the bus, so the write has to be reported by hand.
    dirty_ram_note_write(addr & 0x1FFFFFFFu & g_psx_ram_mask, 4);
}

RunResult step_until(CPUState* ctx, uint32_t start, uint32_t end, uint32_t max_steps, bool flat_mode) {
    RunResult res = {start, 0, false};
    uint32_t pc = start;
    g_unsupported_seen = 0;
    // The earlier mode is kept and put back at the end, so flat_mode lasts for this run only.
    int32_t flat = interp_set_flat(flat_mode ? 1 : 0);
    while (res.steps < max_steps && pc != end) {
        if (pc & 3u) {
            // As the block driver: a misaligned PC faults on fetch.
            interp_raise_exception(ctx, PSX_EXC_ADEL, pc, pc);
            pc = ctx->pc;
            ctx->pc = 0;
            break;
        }
        uint32_t next = 0;
        uint32_t r = exec_one_fetched(ctx, pc, fetch_word(pc), &next);
        ++res.steps;
        if (g_unsupported_seen) {
            res.aborted = true;
            // With ctx->pc at zero, pc stays on the instruction that aborted.
            if (ctx->pc) pc = ctx->pc;
            break;
        }
        // Non-zero means the next address is in ctx->pc, which is cleared once taken; otherwise it
        // is in next. Exception vectors are checked only on this path, and the handler's first
        // instruction is not run.
        if (r) {
            pc = ctx->pc;
            ctx->pc = 0;
            if (pc == 0x80000080u || pc == 0xBFC00180u) break;
        } else {
            pc = next;
        }
    }
    res.pc = pc;
    // A load stepped last may still have its value pending; this lands it so the caller sees it in
    // ctx->r.
    ld_delay_land(ctx->r);
    interp_set_flat(flat);
    return res;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string run_console_to_end(uint64_t* cycles) {
    psx_guest_tty_reset();
    psx_scheduler_run(psx_console_cpu());
    // Cycles still batched must be flushed before the count is read.
    psx_cyc_batch_flush();
    if (cycles) *cycles = psx_get_cycle_count();
    psx_console_shutdown();
    cdrom_shutdown();
    return guest_tty_text();
}

std::string guest_tty_text() {
    std::vector<uint8_t> tty(4096);
    const uint64_t n = psx_guest_tty_snapshot(tty.data(), tty.size(), nullptr);
    return std::string(tty.begin(), tty.begin() + long(n));
}

}  // namespace kvtest
