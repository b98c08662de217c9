// The XR ready receipt (psx_openxr_ready.h). The path is read on the first
// tick; an existing or unreadable one turns the report off with one line. A
// receipt replaces its file atomically; a failed write is tried again a
// second later and never stops the run.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx_debug_server.h"
#include "psx_host_atomic_file.h"
#include "psx_host_options.h"
#include "psx_host_time.h"
#include "psx_openxr.h"
#include "psx_openxr_ready.h"
#include "psx_savestate.h"

uint64_t g_openxr_ready_execution_generation = 0;

namespace {

struct LoadRequest {
    uint64_t sequence = 0, execution = 0;
    uint32_t generation = 0;
    int slot = -1;
    const char* error = nullptr;
};

struct LoadState {
    uint64_t execution = 0, sequence = 0;
    uint32_t generation = 0;
    bool expected = false, taken = false, done = true, ok = false;
    int slot = -1;
    const char* error = nullptr;
};

struct ReadyReport {
    LoadRequest request;
    uint64_t next_sequence = 0;
    std::string path;
    bool initialized = false, requested = false;
    uint64_t observed_execution = 0, observed_session = 0, submission_floor = 0;
    LoadState load;
    bool published_for_session = false;
    uint64_t retry_at_ms = 0;
};
ReadyReport s_ready;

uint64_t now_ms() { return psx_host_mono_ms(); }

// A whole decimal number from 0 to 11, else -1.
int parse_slot(const char* v) {
    if (!v || !*v) return -1;
    int n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9' || p - v > 2) return -1;
        n = n * 10 + (*p - '0');
    }
    return n <= 11 ? n : -1;
}

void reset_load() {
    LoadState& l = s_ready.load;
    l.sequence = 0, l.generation = 0, l.error = nullptr;
    l.taken = l.ok = false;
    l.done = !l.expected;
}

void take_request() {
    const LoadRequest& q = s_ready.request;
    LoadState& l = s_ready.load;
    if (!l.expected || q.execution != g_openxr_ready_execution_generation || !q.sequence || q.sequence == l.sequence)
        return;
    l.sequence = q.sequence, l.generation = q.generation, l.slot = q.slot, l.error = q.error;
    l.taken = true, l.ok = false;
    if (q.error) l.done = true;
}

bool publish(const PsxOpenXrStats& x, uint64_t frame, int ready, const char* error) {
    char members[512];
    savestate_status_json(members, sizeof members);
    char text[2048];
    std::snprintf(text, sizeof text,
                  "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
                  "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,"
                  "\"empty\":%llu,\"failures\":%llu},\"savestate\":{%s}}\n",
                  ready, error, (unsigned long long)frame, (unsigned long long)x.session_generation,
                  (unsigned long long)x.submitted_session_generation, x.running, x.tracking,
                  (unsigned long long)x.submitted, (unsigned long long)x.empty, (unsigned long long)x.failures,
                  members);
    const char* why = nullptr;
    if (s_ready.path.empty() || s_ready.path.back() == '/') why = "destination has no filename";
    else if (!morvek_atomic_file_store(s_ready.path.c_str(), text, std::strlen(text)))
        why = "atomic file publication failed";
    if (!why) return true;
    std::fprintf(stderr, "psxmorvek: cannot publish OpenXR startup receipt '%s': %s\n", s_ready.path.c_str(), why);
    s_ready.retry_at_ms = now_ms() + 1000;
    return false;
}

// The first tick: the path and the expected load.
void start() {
    s_ready.initialized = true;
    const char* v = psx_host_option("PSX_OPENXR_READY_FILE");
    if (!v || !*v) return;
    // A launcher's path stays inside the output folder: relative, plain
    // parts. A name ending in a separator names no file: every publication
    // then fails, and is tried again.
    const std::string asked = v;
    if (asked.back() == '/') {
        s_ready.path = asked;
    } else {
        std::string full;
        const char* why = nullptr;
        const bool inside = debug_server_output_resolve(asked.c_str(), &full, &why);
        struct stat st;
        const int got = inside ? ::stat(full.c_str(), &st) : -1;
        if (inside && (got == 0 || errno != ENOENT)) {
            std::fprintf(stderr, "psxmorvek: refusing %s OpenXR readiness path '%s'\n",
                         got == 0 ? "existing" : "unreadable", v);
            return;
        }
        if (!inside) {
            // The resolver refuses what exists as anything but a file, too.
            const bool exists = std::strcmp(why, "path names something other than a file") == 0;
            std::fprintf(stderr, "psxmorvek: refusing %s OpenXR readiness path '%s'%s%s\n",
                         exists ? "existing" : "outside", v, exists ? "" : ": ", exists ? "" : why);
            return;
        }
        s_ready.path = full;
    }
    s_ready.requested = true;
    const char* slot_text = psx_host_option("PSX_LOAD_SLOT");
    LoadState& l = s_ready.load;
    l.expected = slot_text && *slot_text;
    l.done = !l.expected;
    l.slot = parse_slot(slot_text);
    if (l.expected && l.slot < 0) openxr_ready_record_load_request(-1, "state_load_request_invalid");
    s_ready.observed_execution = g_openxr_ready_execution_generation;
}

}  // namespace

void openxr_ready_new_execution() {
    if (++g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
}

void openxr_ready_record_load_request(int slot, const char* error) {
    SaveStateStatus st{};
    savestate_get_status(&st);
    LoadRequest& q = s_ready.request;
    q.generation = st.generation;
    q.slot = slot;
    q.error = error;
    q.execution = g_openxr_ready_execution_generation;
    q.sequence = ++s_ready.next_sequence;
    if (q.sequence == 0) q.sequence = s_ready.next_sequence = 1;
}

void openxr_ready_report_tick(uint64_t frame) {
    if (!s_ready.initialized) start();
    if (!s_ready.requested) return;
    PsxOpenXrStats x{};
    psx_openxr_stats(&x);
    if (g_openxr_ready_execution_generation != s_ready.observed_execution) {
        s_ready.observed_execution = g_openxr_ready_execution_generation;
        reset_load();
        s_ready.published_for_session = false;
        s_ready.submission_floor = x.submitted;
    }
    take_request();
    if (x.session_generation && x.session_generation != s_ready.observed_session) {
        if (s_ready.observed_session) {
            reset_load();
            take_request();
        }
        s_ready.observed_session = x.session_generation;
        s_ready.published_for_session = false;
        s_ready.submission_floor = x.submitted;
    }
    LoadState& l = s_ready.load;
    if (l.expected && l.taken && !l.done) {
        SaveStateStatus st{};
        savestate_get_status(&st);
        if (!st.pending && st.generation > l.generation && st.last_load == 1 && st.last_slot == l.slot) {
            l.done = true;
            l.ok = st.last_ok != 0;
            s_ready.submission_floor = x.submitted;
        }
    }
    if (now_ms() < s_ready.retry_at_ms || s_ready.published_for_session) return;
    if (l.expected && !l.done) return;
    bool sent = false;
    if (l.expected && !l.ok) sent = publish(x, frame, 0, l.error ? l.error : "state_load_failed");
    else if (x.session_generation && x.session_generation == x.submitted_session_generation && x.enabled && x.running &&
             x.submitted > s_ready.submission_floor)
        sent = publish(x, frame, 1, "");
    if (sent) s_ready.published_for_session = true;
}
