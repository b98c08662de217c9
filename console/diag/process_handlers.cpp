// The process handlers. SIGINT, SIGTERM and SIGHUP only set a flag (a second one
// ends the process at once): the emulation thread polls it and ends the
// session in order, so the exit trace, the cards and the report are written
// as on any other end. The fault signals run on an alternate stack and
// write the report from the signal context with async-signal-safe calls
// only: the fault's registers, the module it hit (from /proc/self/maps)
// and the program's return addresses found on the faulting stack.
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "psx_attach.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"
#include "psx_host_video.h"
#include "report_writer.h"

using namespace report_detail;

namespace {

struct HandlerState {
    std::atomic<int> stop_signal{0};  // SIGINT, SIGTERM or SIGHUP, 0 before
    std::atomic<int> stop_taken{0};
    std::atomic<int> in_fault{0};
    PsxStopOps stop = {};
    bool installed = false;
};
HandlerState s_handlers;

char s_fault_buf[256 * 1024];
char s_maps_buf[16 * 1024];
alignas(16) char s_alt_stack[64 * 1024];

void on_stop_signal(int sig) {
    int none = 0;
    if (!s_handlers.stop_signal.compare_exchange_strong(none, sig)) _exit(128 + sig);  // the second one
}

// One mapping of /proc/self/maps holding `addr`: its range, offset and
// path. Read with plain read() into a static buffer, a chunk at a time.
struct Mapping {
    uint64_t lo = 0, hi = 0, offset = 0;
    char path[256] = "";
    bool found = false;
};

uint64_t parse_hex(const char*& p) {
    uint64_t v = 0;
    for (;; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return v;
        v = v << 4 | uint64_t(d);
    }
}

Mapping find_mapping(uint64_t addr) {
    Mapping m;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return m;
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, s_maps_buf + have, sizeof s_maps_buf - 1 - have);
        if (n <= 0 && have == 0) break;
        have += n > 0 ? size_t(n) : 0;
        s_maps_buf[have] = 0;
        char* line = s_maps_buf;
        char* nl;
        while ((nl = static_cast<char*>(std::memchr(line, '\n', size_t(s_maps_buf + have - line))))) {
            *nl = 0;
            const char* p = line;
            const uint64_t lo = parse_hex(p);
            ++p;
            const uint64_t hi = parse_hex(p);
            if (addr >= lo && addr < hi) {
                m.lo = lo;
                m.hi = hi;
                m.found = true;
                // perms offset dev inode path
                for (int field = 0; field < 1 && *p; ++field) {
                    while (*p == ' ') ++p;
                    while (*p && *p != ' ') ++p;
                }
                while (*p == ' ') ++p;
                m.offset = parse_hex(p);
                for (int field = 0; field < 2 && *p; ++field) {
                    while (*p == ' ') ++p;
                    while (*p && *p != ' ') ++p;
                }
                while (*p == ' ') ++p;
                size_t i = 0;
                for (; p[i] && i + 1 < sizeof m.path; ++i) m.path[i] = p[i];
                m.path[i] = 0;
                close(fd);
                return m;
            }
            line = nl + 1;
        }
        const size_t rest = size_t(s_maps_buf + have - line);
        std::memmove(s_maps_buf, line, rest);
        have = rest;
        if (n <= 0) break;
    }
    close(fd);
    return m;
}

// A word of the faulting stack, read as it lies: the scan walks over the
// sanitizer's stack redzones on purpose.
__attribute__((no_sanitize_address)) uint64_t raw_stack_word(uint64_t a) {
    return *reinterpret_cast<const volatile uint64_t*>(a);
}

void fault_report(int sig, siginfo_t* info, void* context) {
    Writer w{s_fault_buf, sizeof s_fault_buf};
    char reason[32] = "signal_";
    {
        char t[12];
        int i = 12, v = sig;
        do {
            t[--i] = char('0' + v % 10);
            v /= 10;
        } while (v);
        std::memcpy(reason + 7, t + i, size_t(12 - i));
        reason[7 + 12 - i] = 0;
    }
    psx_fatal_reason_set_if_unset(reason);
    w.str("{\n  \"reason\": \"");
    w.str(reason);
    w.str("\",\n  \"exit_origin\": \"");
    w.str(psx_crash_trace_exit_origin());
    w.str("\",\n  \"start_refused\": null,\n  \"launcher_status\": null,\n  \"disc_warning\": null,\n");
    guest_rows(w);
    uint64_t ip = 0, sp = 0;
#if defined(__x86_64__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    ip = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    sp = uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    ip = uint64_t(uc->uc_mcontext.pc);
    sp = uint64_t(uc->uc_mcontext.sp);
#else
    (void)context;
#endif
    w.str("  \"signal\": {\n    \"signo\": ");
    w.u64(unsigned(sig));
    w.str(",\n    \"code\": ");
    w.i64(info ? info->si_code : 0);
    w.str(",\n    \"fault_addr\": \"");
    w.hex(info ? reinterpret_cast<uint64_t>(info->si_addr) : 0, 1);
    w.str("\",\n    \"rip\": \"");
    w.hex(ip, 1);
    w.str("\",\n    \"rsp\": \"");
    w.hex(sp, 1);
    w.str("\",\n");
    const Mapping code = find_mapping(ip);
    w.str("    \"module\": \"");
    w.escaped(code.found ? code.path : "?", 518);
    w.str("\",\n    \"module_offset\": \"");
    w.hex(code.found ? ip - code.lo + code.offset : ip, 1);
    w.str("\",\n    \"stack_scan\": [");
    // Return addresses into the program's own image, from the faulting
    // stack up to the end of its mapping (never past it).
    const Mapping stack = sp ? find_mapping(sp) : Mapping{};
    int found = 0;
    if (stack.found && code.found) {
        for (uint64_t a = sp & ~7ull; a + 8 <= stack.hi && a < (sp & ~7ull) + 512 * 8 && found < 24; a += 8) {
            const uint64_t v = raw_stack_word(a);
            if (v <= 0xFFFF || v < code.lo || v >= code.hi) continue;
            w.str(found ? ",\n      {\"module\": \"" : "\n      {\"module\": \"");
            const char* slash = std::strrchr(code.path, '/');
            w.escaped(slash ? slash + 1 : code.path, 518);
            w.str("\", \"offset\": \"");
            w.hex(v - code.lo + code.offset, 1);
            w.str("\"}");
            ++found;
        }
    }
    w.str("\n    ]\n  },\n  \"host_exception\": true\n}\n");
    write_file("psx_last_run_report.json", w.buf, w.len);
}

void on_fault_signal(int sig, siginfo_t* info, void* context) {
    if (s_handlers.in_fault.exchange(1) == 0) fault_report(sig, info, context);
    // End as the signal would have.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void atexit_report() {
    if (!psx_fatal_reason()) psx_crash_trace_dump("atexit", nullptr);
}

}  // namespace

int psx_crash_trace_install_handlers() {
    if (s_handlers.installed) return 0;
    s_handlers.installed = true;
    psx_host_sdl_leave_signals();
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A closing terminal sends SIGHUP: the same orderly end, not the default
    // action that would end the run with no trace, report or goodbye.
    sigaction(SIGHUP, &stop, nullptr);
    stack_t alt = {};
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    sigaltstack(&alt, nullptr);
    struct sigaction fault = {};
    fault.sa_sigaction = on_fault_signal;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &fault, nullptr);
    return std::atexit(atexit_report);
}

bool psx_crash_trace_attach_stop(const PsxStopOps* ops) {
    return psx_ops_attach(s_handlers.stop, ops, "last-run report: stop operations");
}

int psx_stop_signal_pending() { return s_handlers.stop_signal.load(std::memory_order_acquire) != 0; }

int psx_stop_signal_take_origin() {
    const int sig = s_handlers.stop_signal.load(std::memory_order_acquire);
    if (!sig || s_handlers.stop_taken.exchange(1)) return 0;
    psx_crash_trace_set_exit_origin(sig == SIGINT    ? "signal_sigint"
                                    : sig == SIGTERM ? "signal_sigterm"
                                                     : "signal_soft");
    return 1;
}

void psx_stop_signal_poll() {
    if (!psx_stop_signal_take_origin()) return;
    if (s_handlers.stop.request_end) s_handlers.stop.request_end();
    else std::exit(0);
}
