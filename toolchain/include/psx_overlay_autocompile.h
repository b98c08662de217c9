// The autocompile driver: runs the compile command over the latest capture
// on a thread of its own, as a child process in a process group of its own,
// and counts what it published. Its thread prepares each publication for
// the loader; the emulation thread commits them between frames behind the
// shadow diff, so nothing the guest sees depends on when a compile ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OverlayPreparedShard;

// A command is an argument vector (argv[0] a path, no shell) or, when
// `shell` is set, a command string run through /bin/sh -c.
struct OverlayCompileCommand {
    std::vector<std::string> argv;
    std::string shell;
    std::string tier = "gcc";
    std::string tmp_dir;  // TEMP, TMP and TMPDIR of the child
    // Publications are counted only under this folder (the shard cache the
    // loader trusts); empty: anywhere.
    std::string cache_dir;
    // Asked on the compile thread before each run; a non-empty answer is why
    // the run may not start (a shared compiler store changed since start-up),
    // and the driver degrades with it.
    std::function<std::string()> before_run;
    // Run on the compile thread, once a run is over, for each library it
    // published: its prepared form (null when refused), which the emulation
    // thread commits; `discard` releases one never taken. Unset: only the
    // path is handed over.
    std::function<OverlayPreparedShard*(const std::string&)> prepare;
    std::function<void(OverlayPreparedShard*)> discard;
};

// A library a finished run published inside the cache, prepared or not.
struct OverlayPublication {
    std::string path;
    OverlayPreparedShard* prepared = nullptr;
};

// The longest command string accepted (characters).
constexpr size_t kOverlayCompileCommandMax = 8191;

// Runs `argv` (or `/bin/sh -c shell`) with standard input from /dev/null and
// standard output and error into one pipe, each line handed to `on_line`;
// its own process group, below-normal priority, killed with the caller.
// `stop` is polled: non-zero kills the group. The exit code, or -1 when it
// could not start or did not exit normally.
int overlay_child_run(const OverlayCompileCommand& cmd, const std::function<void(const std::string&)>& on_line,
                      const volatile int* stop, int* pgid_out);

// What one result line says: "PSX_SHARD_PUBLISHED <path>" (kind 1) or
// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" (kind 2); 0 otherwise.
struct OverlayResultLine {
    int kind = 0;
    std::string path;
    uint32_t ok = 0, failed = 0, skipped = 0;
};
OverlayResultLine overlay_result_line_parse(const std::string& line);
// Whether a published library lies inside `cache_dir` (no ".." part, no
// escape by a link).
bool overlay_publication_in_cache(const std::string& path, const std::string& cache_dir);

// The wait after the n-th failure in a row (ms): 1, 2, 4 ... 256 s, then 300 s.
uint32_t overlay_autocompile_backoff_ms(uint32_t failures_in_row);

// Sets the command; false (with the reason printed) when a command string is
// longer than kOverlayCompileCommandMax.
bool overlay_autocompile_configure(const OverlayCompileCommand& cmd);
// Starts a compile; 1 when accepted, 0 while one runs, while the back-off
// after a failure lasts, or without a command. `now_ms` is the caller's clock.
int overlay_autocompile_request(uint64_t now_ms);
// Once a presented frame: runs a failed compile again once its back-off has
// passed, until the third failure in a row degrades the driver.
void overlay_autocompile_poll(uint64_t now_ms);
int overlay_autocompile_busy();
// Whether a command is set and the driver is not degraded; the compiles
// that failed so far.
int overlay_autocompile_configured();
uint32_t overlay_autocompile_failure_count();
// 1 once after a run that found nothing new (nothing built, nothing newly
// failed), then 0 until the next such run.
int overlay_autocompile_take_futile();
// The libraries finished runs published inside the cache since the last
// call, each once (emulation thread, once a frame: lock-free when empty);
// the caller owns what was prepared.
std::vector<OverlayPublication> overlay_autocompile_take_published();
// The status object's fields (no braces).
void overlay_autocompile_status(std::string& out, uint64_t now_ms);
// The last-run report's object (never blocks: the lock is only tried, and
// "consistent" says whether it was taken); "{}" when it does not fit. The
// length written, 0 for a buffer under 3 bytes.
size_t overlay_autocompile_report_json(char* buf, size_t size);
// The degraded reason, copied without blocking ("" when none or busy).
size_t overlay_autocompile_degraded_reason(char* buf, size_t size);
// Kills a running compile's process group and joins its thread, after a
// summary line of the run's compiles; prepared publications not taken are
// discarded.
void overlay_autocompile_shutdown();
// Back to a driver that never ran (tests; nothing may be running).
void overlay_autocompile_reset();
