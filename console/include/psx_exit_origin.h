// How the run ended, for the last-run report (psx_last_run_report.json in
// the working folder): the exit origin the code ending the process records
// ("start_refused" for a refused start, "launcher_closed", ...), and the
// start-up's own values (refusal, launcher verdicts, disc warning), which
// start-up hands in as writers because it sits above the runtime.
#pragma once

#include <cstddef>
#include <string>

// The text must live until the process ends; null leaves the origin as it is.
void psx_crash_trace_set_exit_origin(const char* origin);
// The recorded origin, or "unknown" when none was set.
const char* psx_crash_trace_exit_origin();

// Each writer fills the buffer with a JSON value and returns its length (0 or
// less: the report writes null). Start-up attaches them once (copied; a
// table with an empty slot is refused, psx_attach.h; null detaches, and the
// report then writes null for each).
struct PsxStartReportWriters {
    size_t (*start_refused)(char* buf, size_t capacity);
    size_t (*launcher_status)(char* buf, size_t capacity);
    size_t (*disc_warning)(char* buf, size_t capacity);
};
bool psx_crash_trace_attach_start_report(const PsxStartReportWriters* writers);
// The overlay compiler's values, handed in the same way by the layer that
// drives it: its report object ("{}" when nothing is attached) and its
// degraded reason (plain text, "" none). Neither may block.
struct PsxOverlayCompileReportWriters {
    size_t (*report)(char* buf, size_t capacity);
    size_t (*degraded_reason)(char* buf, size_t capacity);
};
bool psx_crash_trace_attach_overlay_compile(const PsxOverlayCompileReportWriters* writers);

// The process handlers, installed once early in every kind of run (SDL is
// told to leave signals alone): SIGINT and SIGTERM only set a flag that the
// emulation thread obeys (a second one ends the process at once);
// SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL (on an alternate stack) write
// the report with reason "signal_<n>" and end as the signal would; the exit
// hook writes it with reason "atexit" (unless a fatal report stands).
// Returns 0 on success.
int psx_crash_trace_install_handlers();

// What a stop signal asks of the layers above: end the session in order.
// Start-up attaches it (copied; every slot filled, psx_attach.h; null
// detaches). Nothing attached: the emulation thread's poll exits with 0.
struct PsxStopOps {
    void (*request_end)();
};
bool psx_crash_trace_attach_stop(const PsxStopOps* ops);
// Non-zero once SIGINT or SIGTERM arrived.
int psx_stop_signal_pending();
// Records the origin ("signal_sigint" / "signal_sigterm") and returns 1 once
// a stop signal is pending (then 0 again).
int psx_stop_signal_take_origin();
// Emulation thread, at safe points: asks the attached end once a stop
// signal is pending.
void psx_stop_signal_poll();

// The report's lines for the exit origin and the start-up values (used by the
// report writer).
void psx_crash_trace_append_start(std::string& json);
