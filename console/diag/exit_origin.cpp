/*
 * Writes the leading rows of the last-run report: why the process ended, the overlay compiler's
 * state and three start-up values. Other code attaches writer callbacks, and
 * psx_crash_trace_append_start calls those present and puts a neutral value where one is absent or
 * fails. Every row ends in a comma, so the caller must add a further row before closing the
 * object.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_attach.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"

namespace {

struct ReportState {
    // Kept by pointer (origins are texts with static lifetime); read by the
    // fault handlers on any thread.
    std::atomic<const char*> exit_origin{"unknown"};
    PsxStartReportWriters start_writers = {};
    PsxOverlayCompileReportWriters overlay_writers = {};
};
ReportState s_report;

void append_value(std::string& json, const char* key, size_t (*writer)(char*, size_t), size_t capacity) {
    json += "  \"";
    json += key;
    json += "\": ";
    std::vector<char> buf(capacity, 0);
    const size_t n = writer ? writer(buf.data(), buf.size()) : 0;
    // The writer's text goes in unquoted, so it must be a complete JSON value. A count equal to
    // the capacity is refused too: with 6148, at most 6147 bytes are accepted.
    if (n > 0 && n < capacity) json.append(buf.data(), n);
    else json += "null";
    json += ",\n";
}

}  // namespace

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_report.exit_origin.store(origin, std::memory_order_release);
}

const char* psx_crash_trace_exit_origin() { return s_report.exit_origin.load(std::memory_order_acquire); }

bool psx_crash_trace_attach_start_report(const PsxStartReportWriters* writers) {
    return psx_ops_attach(s_report.start_writers, writers, "last-run report: start-up writers");
}

bool psx_crash_trace_attach_overlay_compile(const PsxOverlayCompileReportWriters* writers) {
    return psx_ops_attach(s_report.overlay_writers, writers, "last-run report: overlay compile writers");
}

void psx_crash_trace_append_start(std::string& json) {
    json += "  \"exit_origin\": \"";
    json += psx_crash_trace_exit_origin();  // a fixed vocabulary of plain words
    json += "\",\n";
    const PsxOverlayCompileReportWriters& ow = s_report.overlay_writers;
    std::vector<char> buf(24576, 0);
    // A length of 720 or more counts as no reason: the flag becomes 0 and the loop below copies
    // nothing.
    const size_t reason = ow.degraded_reason ? ow.degraded_reason(buf.data(), 720) : 0;
    json += reason > 0 && reason < 720 ? "  \"autocompile_degraded\": 1,\n" : "  \"autocompile_degraded\": 0,\n";
    json += "  \"autocompile_degraded_reason\": \"";
    for (size_t i = 0; reason < 720 && i < reason; ++i) {
        const char c = buf[i];
        if (c == '"' || c == '\\') json += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) json += c;
    }
    json += "\",\n  \"overlay_compile\": ";
    // The buffer can be reused because the reason has already been copied into json.
    const size_t n = ow.report ? ow.report(buf.data(), buf.size()) : 0;
    if (n > 0 && n < buf.size()) json.append(buf.data(), n);
    else json += "{}";
    json += ",\n";
    append_value(json, "start_refused", s_report.start_writers.start_refused, 7072);
    append_value(json, "launcher_status", s_report.start_writers.launcher_status, 3904);
    append_value(json, "disc_warning", s_report.start_writers.disc_warning, 6148);
}
