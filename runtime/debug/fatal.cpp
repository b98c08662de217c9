// Fatal halts and the last-run report.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"
#include "psx_freeze.h"

int g_plp_cycle_diag;
uint64_t s_frame_count;
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
CPUState* debug_cpu_ptr;

namespace {

// The reason is read by the heartbeat thread too: a fixed buffer published
// by the atomic flag.
struct FatalState {
    char reason[1024] = {};
    std::atomic<int> recorded{0};
};
FatalState s_fatal;

void json_escape_into(std::string& out, const char* s) {
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += (char)c;
                }
        }
    }
}

}  // namespace

const char* psx_fatal_reason(void) {
    return s_fatal.recorded.load(std::memory_order_acquire) ? s_fatal.reason : nullptr;
}

void psx_crash_trace_dump(const char* reason, const void* host_exception) {
    std::string json = "{\n  \"reason\": \"";
    json_escape_into(json, reason ? reason : "");
    json += "\",\n";
    psx_crash_trace_append_start(json);
    char buf[160];
    std::snprintf(buf, sizeof buf, "  \"cycle\": %llu,\n  \"frame\": %u,\n  \"guest_function\": \"0x%08X\",\n",
                  (unsigned long long)psx_get_cycle_count(), (unsigned)(s_frame_count & 0xFFFFFFFFu),
                  (unsigned)g_debug_current_func_addr);
    json += buf;
    if (debug_cpu_ptr) {
        std::snprintf(buf, sizeof buf, "  \"pc\": \"0x%08X\",\n  \"ra\": \"0x%08X\",\n  \"sp\": \"0x%08X\",\n",
                      (unsigned)debug_cpu_ptr->pc, (unsigned)debug_cpu_ptr->r[31], (unsigned)debug_cpu_ptr->r[29]);
        json += buf;
    }
    json += host_exception ? "  \"host_exception\": true\n}\n" : "  \"host_exception\": false\n}\n";

    // Written beside a temporary name and renamed so a crash mid-write never
    // leaves a torn report.
    const char* tmp = "psx_last_run_report.json.tmp";
    if (FILE* f = std::fopen(tmp, "wb")) {
        bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
        ok = (std::fclose(f) == 0) && ok;
        if (ok) {
            std::remove("psx_last_run_report.json");
            std::rename(tmp, "psx_last_run_report.json");
        } else {
            std::remove(tmp);
        }
    }
}

void psx_fatal_halt(const char* message) {
    if (!message) message = "(no message)";
    if (!s_fatal.recorded.load()) {
        std::snprintf(s_fatal.reason, sizeof s_fatal.reason, "%s", message);
        s_fatal.recorded.store(1, std::memory_order_release);
        psx_crash_trace_dump(message, nullptr);
        freeze_heartbeat_fatal_dump(message);
    }
    std::fprintf(stderr, "psxmorvek: FATAL: %s\n", message);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}
