// One line at the title's entry (or at exit) telling how the interpreter's
// dispatches during the boot spread over the kernel, the shell and the rest.
#include <cstdio>
#include <cstdlib>

#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_interp.h"

namespace {

// Sums the interpreter's per-PC hit table into four address ranges and prints the result as a
// single line on stdout. Installing hooks both the title's entry and process exit; whichever comes
// first with a line that formats wins, and the other stays silent. Counting, placing and
// formatting touch no shared state, so they can be used on other rows and buffers.
struct BiosPhaseState {
    bool installed = false;
    int lines = 0;
};
BiosPhaseState s_phase;

void print_line(const char* end, bool with_counts) {
    if (s_phase.lines) return;
    BiosPhaseCounts counts;
    if (with_counts) bios_phase_count_rows(g_dirty_ram.pc_table, PSX_DIRTY_PC_ROWS, &counts);
    char buf[384];
    // A failed format leaves the line count at 0, so the exit handler can still try.
    if (bios_phase_format(buf, sizeof buf, end, s_frame_count, with_counts ? &counts : nullptr) < 0) return;
    std::fputs(buf, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ++s_phase.lines;
}

}  // namespace

int bios_phase_place(uint32_t p) {
    // Expects an address with the segment bits already removed; 0x80030000 would land in OTHER,
    // while 0x30000 is SHELL. The gap from 0x10000 to 0x2FFFF is OTHER too.
    if (p < 0x10000u) return BIOS_PHASE_KERNEL;
    if (p >= 0x30000u && p <= 0x5AFFFu) return BIOS_PHASE_SHELL;
    if (p >= 0x5B000u && p <= 0x97FEFu) return BIOS_PHASE_SHELL_TAIL;
    return BIOS_PHASE_OTHER;
}

void bios_phase_count_rows(const void* rows, size_t n, BiosPhaseCounts* out) {
    if (!out) return;
    *out = {};
    const PsxDirtyPcRow* r = static_cast<const PsxDirtyPcRow*>(rows);
    for (size_t i = 0; r && i < n; ++i) {
        // Rows with no PC or no hits are unused and would otherwise pull the low bound down to 0.
        if (!r[i].pc || !r[i].hits) continue;
        const uint32_t p = r[i].pc & 0x1FFFFFFFu;
        const int k = bios_phase_place(p);
        out->sum[k] += r[i].hits;
        // The first PC of a range sets both bounds, since the zeroed lo could never be raised by
        // the comparisons below.
        if (out->pcs[k]++ == 0) out->lo[k] = out->hi[k] = p;
        if (p < out->lo[k]) out->lo[k] = p;
        if (p > out->hi[k]) out->hi[k] = p;
    }
}

int bios_phase_format(char* buf, size_t size, const char* end, uint64_t frame, const BiosPhaseCounts* c) {
    if (!buf || size == 0) return -1;
    if (!end) end = "?";
    int n;
    if (!c) {
        n = std::snprintf(buf, size, "psxmorvek: bios phase: end=%s frame=%llu", end, (unsigned long long)frame);
    } else {
        char rom[32] = "none";
        if (c->pcs[BIOS_PHASE_SHELL])
            std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", c->lo[BIOS_PHASE_SHELL] + 0x1FBE8000u,
                          c->hi[BIOS_PHASE_SHELL] + 0x1FBE8000u);
        // The sums are printed by index under fixed labels, so the phase constants must keep the
        // order kernel, shell, shell_tail, other.
        const unsigned long long total = c->sum[0] + c->sum[1] + c->sum[2] + c->sum[3];
        n = std::snprintf(buf, size,
                          "psxmorvek: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                          "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                          end, (unsigned long long)frame, total, (unsigned long long)c->sum[0],
                          (unsigned long long)c->sum[1], (unsigned long long)c->sum[2], (unsigned long long)c->sum[3],
                          c->pcs[BIOS_PHASE_SHELL], rom);
    }
    // A cut line is discarded whole, leaving an empty string, so no partial numbers are ever
    // reported.
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        return -1;
    }
    return n;
}

void bios_phase_on_game_entry() {
    if (s_phase.installed) print_line("game_entry", true);
}

void bios_phase_on_exit() {
    // The latch can be on without an entry callback, for instance after a restored state; the
    // counts are then left out.
    if (fntrace_is_game_started()) print_line("latch_without_entry", false);
    else print_line("exit_no_game_entry", true);
}

void bios_phase_report_install() {
    static const PsxGameStartOps kGameStart = {.entry = bios_phase_on_game_entry};
    fntrace_attach(&kGameStart);
    // Attaching may be repeated, but the exit handler must be registered only once.
    if (s_phase.installed) return;
    s_phase.installed = true;
    std::atexit(bios_phase_on_exit);
}

int bios_phase_report_lines() { return s_phase.lines; }
