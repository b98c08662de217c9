#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_attach.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"

namespace {

struct ReportState {
    const char* exit_origin = "unknown";  // kept by pointer: origins are texts with static lifetime
    PsxStartReportWriters start_writers = {};
    bool handlers_installed = false;
};
ReportState s_report;

void append_value(std::string& json, const char* key, size_t (*writer)(char*, size_t), size_t capacity) {
    json += "  \"";
    json += key;
    json += "\": ";
    std::vector<char> buf(capacity, 0);
    const size_t n = writer ? writer(buf.data(), buf.size()) : 0;
    if (n > 0 && n < capacity) json.append(buf.data(), n);
    else json += "null";
    json += ",\n";
}

void atexit_report() {
    if (!psx_fatal_reason()) psx_crash_trace_dump("atexit", nullptr);
}

}  // namespace

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_report.exit_origin = origin;
}

const char* psx_crash_trace_exit_origin() { return s_report.exit_origin; }

bool psx_crash_trace_attach_start_report(const PsxStartReportWriters* writers) {
    return psx_ops_attach(s_report.start_writers, writers, "last-run report: start-up writers");
}

int psx_crash_trace_install_handlers() {
    if (s_report.handlers_installed) return 0;
    s_report.handlers_installed = true;
    return std::atexit(atexit_report);
}

void psx_crash_trace_append_start(std::string& json) {
    json += "  \"exit_origin\": \"";
    json += s_report.exit_origin;  // a fixed vocabulary of plain words
    json += "\",\n";
    append_value(json, "start_refused", s_report.start_writers.start_refused, 7072);
    append_value(json, "launcher_status", s_report.start_writers.launcher_status, 3904);
    append_value(json, "disc_warning", s_report.start_writers.disc_warning, 6148);
}
