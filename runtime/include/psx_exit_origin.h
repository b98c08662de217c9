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

// Registers the exit hook that writes the report with reason "atexit" (unless
// a fatal halt already wrote its own). Returns 0 on success.
int psx_crash_trace_install_handlers();

// The report's lines for the exit origin and the start-up values (used by the
// report writer).
void psx_crash_trace_append_start(std::string& json);
