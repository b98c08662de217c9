// The compile command as a child process and the driver around it. The child
// gets only what it needs: /dev/null for input, one pipe for its output, no
// other inherited descriptor, its own process group (so a compiler it starts
// ends with it) and death with the program.
#include "psx_overlay_autocompile.h"

#include "psx_overlay_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

// Runs one configured compile command at a time on a worker thread and turns its output into
// counters, a failure state and a list of published libraries. A request starts compile_main,
// which passes each line from overlay_child_run through the result parser; the poll function
// repeats a failed run once its wait is over. Callers and worker share the single Driver, whose
// counters and lists change under its mutex. The emulation thread then collects the finished
// libraries. Shutdown has to raise the stop flag before it joins the worker, and only a reset
// lowers that flag again.
extern char** environ;

namespace {

// The child's environment: ours with the arch-ABI and temporary folders set.
std::vector<std::string> child_env(const OverlayCompileCommand& cmd) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        // Inherited copies are dropped first, since the child would otherwise hold two entries for
        // one name, and which one it reads would depend on its library.
        if (v.rfind("TMPDIR=", 0) == 0 || v.rfind("TMP=", 0) == 0 || v.rfind("TEMP=", 0) == 0 ||
            v.rfind("PSX_OVERLAY_ARCH_ABI=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("PSX_OVERLAY_ARCH_ABI=linux-x64");
    // With an empty tmp_dir the three names stay unset altogether, because the loop above has
    // already dropped the inherited ones.
    if (!cmd.tmp_dir.empty())
        for (const char* k : {"TMPDIR=", "TMP=", "TEMP="}) env.push_back(k + cmd.tmp_dir);
    return env;
}

// State shared by the compile thread and its callers. The mutex is not recursive, so a function
// here has to release it before calling another that locks.
struct Driver {
    std::mutex m;
    OverlayCompileCommand cmd;
    bool configured = false;
    // Stays joinable after its run has ended, so whoever starts the next run or shuts down still
    // has to join it.
    std::thread worker;
    std::atomic<int> running{0};
    volatile int stop = 0;
    // Process group of the live child, 0 when there is none. Shutdown reads it without the lock,
    // so it can end a compiler at once.
    std::atomic<int> pgid{0};
    uint32_t runs = 0, fails = 0, in_row = 0, shard_ok = 0, shard_failed = 0, published = 0, refused = 0;
    // Runs that found nothing new, and whether autocapture has yet to hear
    // of the last one.
    uint32_t futile_runs = 0;
    bool futile_pending = false;
    int last_exit = 0;
    // retry_at is on the callers' millisecond clock, and 0 means no wait is set.
    uint64_t retry_at = 0, retry_ms = 0;
    // A non-empty degraded refuses further runs until a reset. The first reason is kept; later
    // ones do not overwrite it.
    std::string degraded, last_line;
    // For the last-run report: totals over the runs that gave a result, the
    // runs a quit cut short, the failure lines by class, the output's tail.
    uint32_t runs_with_result = 0, units_skipped = 0, stopped_at_quit = 0, fail_lines = 0, unnamed_fail_lines = 0;
    struct FailClass {
        std::string name, first;
        uint32_t count = 0;
    };
    std::vector<FailClass> classes;  // 8 at most
    std::string tail;  // the last 8,192 bytes of output
    // Libraries a finished run published inside the cache, not yet taken by
    // the emulation thread (`fresh_n` lets its per-frame look skip the lock).
    std::vector<OverlayPublication> fresh;
    std::atomic<uint32_t> fresh_n{0};
    // A way out that skips the shutdown must not end in std::terminate (the
    // child dies with its parent thread).
    ~Driver() {
        if (worker.joinable()) worker.detach();
    }
};
Driver d;

// "SHARD FAIL [class] ..." lines, counted by class (under the lock).
void count_failure_line(const std::string& line) {
    // For "SHARD FAIL [link] x", a is 0, open is 12 and close is 16, which gives the class "link".
    // An empty name, or one longer than 31 characters, leaves the line uncounted.
    const size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line.compare(a, 12, "SHARD FAIL [") != 0) return;
    const size_t open = a + 12, close = line.find(']', open);
    if (close == std::string::npos || close == open || close - open > 31) return;
    ++d.fail_lines;
    const std::string name = line.substr(open, close - open);
    for (Driver::FailClass& c : d.classes)
        if (c.name == name) {
            ++c.count;
            return;
        }
    // A ninth class gets no entry, so output with ever new names cannot grow the list; its lines
    // still show in fail_lines and in the unnamed count.
    if (d.classes.size() >= 8) {
        ++d.unnamed_fail_lines;
        return;
    }
    d.classes.push_back({name, line.substr(a, 239), 1});
    std::fprintf(stderr, "psxmorvek: overlay compile: a unit failed and runs interpreted: %s\n", line.c_str() + a);
}

void compile_main(OverlayCompileCommand cmd, uint64_t started_ms) {
    pthread_setname_np(pthread_self(), "ovl-compile");
    uint32_t ok = 0, failed = 0, skipped = 0, published = 0;
    std::vector<std::string> paths;
    bool result = false;
    int pg = 0;
    // A reason from before_run degrades the driver at the first occurrence, without the three
    // tries a failing command gets, and no child is started.
    if (cmd.before_run) {
        const std::string why = cmd.before_run();
        if (!why.empty()) {
            std::lock_guard<std::mutex> g(d.m);
            ++d.fails;
            d.last_exit = -1;
            d.last_line = why;
            if (d.degraded.empty()) {
                d.degraded = why;
                std::fprintf(stderr, "psxmorvek: overlay autocompile degraded: %s\n", why.c_str());
            }
            // Has to be the last step under the lock: once running is 0, a request may join this
            // thread while holding the mutex, so the thread must not need it again.
            d.running.store(0);
            return;
        }
    }
    const int code = overlay_child_run(
        cmd,
        [&](const std::string& line) {
            std::fprintf(stderr, "overlay compile: %s\n", line.c_str());
            const OverlayResultLine r = overlay_result_line_parse(line);
            if (r.kind == 1) {
                if (overlay_publication_in_cache(r.path, cmd.cache_dir)) {
                    ++published;
                    paths.push_back(r.path);
                } else {
                    // Held only for this block, because the same lambda takes the mutex again
                    // below for the line itself.
                    std::lock_guard<std::mutex> g(d.m);
                    ++d.refused;
                    std::fprintf(stderr, "psxmorvek: overlay compile: a library outside the cache is ignored: %s\n",
                                 r.path.c_str());
                }
            }
            if (r.kind == 2) {
                result = true;
                ok = r.ok;
                failed = r.failed;
                skipped = r.skipped;
            }
            std::lock_guard<std::mutex> g(d.m);
            d.last_line = line;
            d.tail += line + "\n";
            if (d.tail.size() > 8192) d.tail.erase(0, d.tail.size() - 8192);
            count_failure_line(line);
        },
        &d.stop, &pg);
    // Prepared here, off the emulation thread, once the run is over: its
    // index is written by then. A quit prepares nothing.
    std::vector<OverlayPublication> pubs;
    for (std::string& p : paths) {
        if (d.stop) break;
        // A path announced twice is prepared once, although the published counter has counted both
        // lines. The check comes before the move, which empties p.
        if (std::any_of(pubs.begin(), pubs.end(), [&p](const OverlayPublication& q) { return q.path == p; })) continue;
        OverlayPublication pub{std::move(p), nullptr};
        if (cmd.prepare) pub.prepared = cmd.prepare(pub.path);
        pubs.push_back(std::move(pub));
    }
    std::lock_guard<std::mutex> g(d.m);
    d.last_exit = code;
    // An exit code of 0 is not enough: a command that printed no result line counts as failed and
    // goes through the backoff.
    const bool good = code == 0 && result;
    if (result) {
        ++d.runs_with_result;
        d.units_skipped += skipped;
    }
    if (d.stop) ++d.stopped_at_quit;
    if (good) {
        d.shard_ok += ok;
        d.shard_failed += failed;
        // Nothing built and nothing newly failed: every window was published
        // or recorded before, and no compiler ran.
        if (ok == 0 && failed == 0 && published == 0) {
            ++d.futile_runs;
            d.futile_pending = true;
        }
        d.in_row = 0;
        d.retry_ms = 0;
        d.retry_at = 0;
    } else if (!d.stop) {
        // Reached only when no quit is under way, so a compiler killed by shutdown adds neither a
        // failure nor a wait.
        ++d.fails;
        ++d.in_row;
        d.retry_ms = overlay_autocompile_backoff_ms(d.in_row);
        // The wait runs from the start of the run, not its end: a first failure of a run started
        // at 10000 allows the next from 11000, even if the run itself took longer.
        d.retry_at = started_ms + d.retry_ms;
        if (d.in_row >= 3 && d.degraded.empty()) {
            char b[160];
            std::snprintf(b, sizeof b, "the overlay compile command failed %u times in a row (last exit %d)", d.in_row,
                          code);
            d.degraded = b;
            std::fprintf(stderr, "psxmorvek: overlay autocompile degraded: %s\n", b);
        }
    }
    d.published += published;
    for (OverlayPublication& p : pubs) {
        // The stop flag may have been raised while libraries were being prepared; what was
        // prepared is then given back here, as nobody will collect it.
        if (d.stop) {
            if (p.prepared && cmd.discard) cmd.discard(p.prepared);
            continue;
        }
        d.fresh.push_back(std::move(p));
    }
    d.fresh_n.store(uint32_t(d.fresh.size()));
    d.running.store(0);
}

}  // namespace

int overlay_child_run(const OverlayCompileCommand& cmd, const std::function<void(const std::string&)>& on_line,
                      const volatile int* stop, int* pgid_out) {
    // A shell command takes precedence over argv when both are given.
    std::vector<std::string> argv = cmd.shell.empty() ? cmd.argv : std::vector<std::string>{"/bin/sh", "-c", cmd.shell};
    if (argv.empty() || argv[0].empty()) return -1;
    const std::vector<std::string> env = child_env(cmd);
    std::vector<char*> av, ev;
    // These pointers refer into the strings of argv and env, so both vectors must stay unchanged
    // until the fork. The arrays are built before it because allocating memory in the child would
    // not be async-signal-safe.
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(127);
        setpriority(PRIO_PROCESS, 0, 10);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // Marks the descriptors instead of closing them, so they vanish at a successful execve.
        // Descriptors 0 to 2 lie below the range and survive.
        close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        // execve does not search PATH, so argv[0] has to be a usable path. If it fails, the child
        // ends with 127.
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    if (null_fd >= 0) close(null_fd);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    // Parent and child both set the group, as either may run first after the fork; a kill of the
    // group from here must already find it.
    setpgid(pid, pid);
    if (pgid_out) *pgid_out = pid;
    d.pgid.store(pid);
    std::string buf;
    int status = 0;
    bool exited = false;
    for (;;) {
        if (*stop) killpg(pid, SIGKILL);
        pollfd p{fds[0], POLLIN, 0};
        // The limit of 100 ms lets the loop look at the stop flag and at the child's exit even
        // while no output arrives.
        const int r = poll(&p, 1, 100);
        if (r > 0) {
            char b[4096];
            const ssize_t n = read(fds[0], b, sizeof b);
            if (n > 0) {
                buf.append(b, size_t(n));
                // One read may hold several lines or part of one: "a\nb" delivers "a" and leaves
                // "b" in buf until more text or the end arrives.
                for (size_t at; (at = buf.find('\n')) != std::string::npos;) {
                    on_line(buf.substr(0, at));
                    buf.erase(0, at + 1);
                }
                // Pending output is read before the exit check, so the last lines of a finished
                // child are not lost.
                continue;
            }
            if (n == 0) break;  // every writer closed
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            // A grandchild still holding the pipe ends with the group.
            killpg(pid, SIGKILL);
        }
    }
    // A last line without a newline is delivered too.
    if (!buf.empty()) on_line(buf);
    close(fds[0]);
    // The pipe can close before the child exits, so its status is still to be collected here.
    if (!exited) waitpid(pid, &status, 0);
    killpg(pid, SIGKILL);
    d.pgid.store(0);
    // Death by a signal gives -1, the same value as a command that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OverlayResultLine overlay_result_line_parse(const std::string& line) {
    OverlayResultLine r;
    std::string l = line;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    static const char kPub[] = "PSX_SHARD_PUBLISHED ";
    if (l.rfind(kPub, 0) == 0 && l.size() > sizeof kPub - 1) {
        r.kind = 1;
        r.path = l.substr(sizeof kPub - 1);
        return r;
    }
    unsigned ok = 0, failed = 0, skipped = 0;
    int used = 0;
    // %n does not count towards the 3, and used then has to equal the line length. "ok=2 failed=1
    // skipped=4 more" after the prefix therefore fails the test and leaves the default kind.
    if (std::sscanf(l.c_str(), "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &ok, &failed, &skipped, &used) == 3 &&
        size_t(used) == l.size()) {
        r.kind = 2;
        r.ok = ok;
        r.failed = failed;
        r.skipped = skipped;
    }
    return r;
}

bool overlay_publication_in_cache(const std::string& path, const std::string& cache_dir) {
    // Without a cache folder there is nothing to compare with, and every path is accepted.
    if (cache_dir.empty()) return true;
    char real_path[PATH_MAX], real_cache[PATH_MAX];
    // Both names are resolved first, so links and ".." cannot make an outside file look like an
    // inside one. A path that does not exist is refused.
    if (!realpath(path.c_str(), real_path) || !realpath(cache_dir.c_str(), real_cache)) return false;
    const size_t n = std::strlen(real_cache);
    // The slash after the prefix matters: with the cache /a/cache, the file /a/cache2/x.so shares
    // the prefix but is outside.
    return std::strncmp(real_path, real_cache, n) == 0 && real_path[n] == '/';
}

uint32_t overlay_autocompile_backoff_ms(uint32_t n) {
    // Doubles from one second: n of 1 gives 1000, 3 gives 4000, 9 gives 256000, and from 10 on it
    // stays at 300000, which also keeps the shift small.
    if (n == 0) return 0;
    if (n > 9) return 300000;
    return (1u << (n - 1)) * 1000u;
}

bool overlay_autocompile_configure(const OverlayCompileCommand& cmd) {
    if (cmd.shell.size() > kOverlayCompileCommandMax) {
        std::fprintf(stderr, "psxmorvek: overlay autocompile command is too long (%zu characters, at most %zu)\n",
                     cmd.shell.size(), kOverlayCompileCommandMax);
        return false;
    }
    std::lock_guard<std::mutex> g(d.m);
    // A run already under way keeps its own copy of the command; the new one applies from the next
    // request. Counters and a degraded state are left as they are.
    d.cmd = cmd;
    d.configured = !cmd.shell.empty() || !cmd.argv.empty();
    return true;
}

int overlay_autocompile_request(uint64_t now_ms) {
    if (d.running.load()) return 0;
    std::lock_guard<std::mutex> g(d.m);
    // Returns 0 for every reason not to start; the caller learns only that no run began.
    if (!d.configured || d.stop || !d.degraded.empty() || (d.retry_at && now_ms < d.retry_at)) return 0;
    // A finished worker is still joinable, and assigning over a joinable std::thread would end the
    // program.
    if (d.worker.joinable()) d.worker.join();
    ++d.runs;
    d.running.store(1);
    d.worker = std::thread(compile_main, d.cmd, now_ms);
    return 1;
}

void overlay_autocompile_poll(uint64_t now_ms) {
    bool due;
    {
        // The lock ends with this block because the request takes it itself. Only failed runs are
        // repeated here; a first run needs an explicit request.
        std::lock_guard<std::mutex> g(d.m);
        due = d.in_row > 0 && d.degraded.empty() && d.retry_at && now_ms >= d.retry_at;
    }
    if (due) overlay_autocompile_request(now_ms);
}

int overlay_autocompile_busy() { return d.running.load(); }

int overlay_autocompile_configured() {
    std::lock_guard<std::mutex> g(d.m);
    return d.configured && d.degraded.empty() ? 1 : 0;
}

int overlay_autocompile_take_futile() {
    std::lock_guard<std::mutex> g(d.m);
    const bool was = d.futile_pending;
    d.futile_pending = false;
    return was ? 1 : 0;
}

uint32_t overlay_autocompile_failure_count() {
    std::lock_guard<std::mutex> g(d.m);
    return d.fails;
}

std::vector<OverlayPublication> overlay_autocompile_take_published() {
    std::vector<OverlayPublication> out;
    // Lets a per-frame caller leave without the lock. A library added just after this look is
    // found by the next call.
    if (d.fresh_n.load() == 0) return out;
    std::lock_guard<std::mutex> g(d.m);
    // The prepared objects leave the driver with the swap, so its shutdown no longer discards
    // them.
    out.swap(d.fresh);
    d.fresh_n.store(0);
    return out;
}

void overlay_autocompile_status(std::string& out, uint64_t now_ms) {
    std::lock_guard<std::mutex> g(d.m);
    // The first match wins: a run in progress hides a degraded state, and a degraded state hides a
    // wait.
    const char* state = d.running.load()                    ? "running"
                        : !d.degraded.empty()               ? "degraded"
                        : d.retry_at && now_ms < d.retry_at ? "backoff"
                                                            : "idle";
    auto esc = [](const std::string& t) {
        std::string o;
        for (char c : t) {
            if (c == '"' || c == '\\') o += '\\';
            if (uint8_t(c) >= 0x20) o += c;
        }
        return o;
    };
    char b[320];
    std::snprintf(b, sizeof b,
                  "\"configured\":%d,\"tier\":\"%s\",\"state\":\"%s\",\"runs\":%u,\"shard_ok\":%u,\"shard_failed\":%u,"
                  "\"fails\":%u,\"retry_ms\":%llu,\"last_exit\":%d,\"published\":%u,\"published_refused\":%u,"
                  "\"futile_runs\":%u,",
                  d.configured ? 1 : 0, esc(d.cmd.tier).c_str(), state, d.runs, d.shard_ok, d.shard_failed, d.fails,
                  (unsigned long long)d.retry_ms, d.last_exit, d.published, d.refused, d.futile_runs);
    out += b;
    out += "\"degraded_reason\":\"" + esc(d.degraded) + "\",\"last_line\":\"" + esc(d.last_line) + "\"";
    // Takes the capture store's commit lock while this mutex is held, so code holding that lock
    // must not call into the driver.
    out += ",\"capture_failure\":\"" + esc(overlay_capture_last_failure()) + "\"";
}

namespace {

// Prepared publications nobody will commit (the compile thread is joined).
void discard_fresh() {
    std::lock_guard<std::mutex> g(d.m);
    for (OverlayPublication& p : d.fresh)
        if (p.prepared && d.cmd.discard) d.cmd.discard(p.prepared);
    d.fresh.clear();
    d.fresh_n.store(0);
}

void escape_into(std::string& out, const std::string& t) {
    for (char c : t) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') out += "\\n";
        else if (uint8_t(c) >= 0x20) out += c;
    }
}

}  // namespace

size_t overlay_autocompile_report_json(char* buf, size_t size) {
    // Three bytes are the least that hold "{}" and its terminator.
    if (!buf || size < 3) return 0;
    // Does not wait for the lock. If another thread has it, consistent is 0 and the class list and
    // output tail stay empty.
    std::unique_lock<std::mutex> g(d.m, std::try_to_lock);
    const bool consistent = g.owns_lock();
    std::string o;
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
                  "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
                  "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":8,"
                  "\"failure_text_max\":239,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
                  d.configured ? 1 : 0, consistent ? 1 : 0, d.running.load() ? "running" : "idle", d.runs, d.fails,
                  d.runs_with_result, d.shard_ok + d.shard_failed, d.shard_ok, d.shard_failed, d.units_skipped,
                  d.fail_lines, d.stopped_at_quit, d.unnamed_fail_lines);
    o += b;
    if (consistent) {
        for (size_t i = 0; i < d.classes.size(); ++i) {
            o += i ? ",{\"class\":\"" : "{\"class\":\"";
            escape_into(o, d.classes[i].name);
            o += "\",\"count\":" + std::to_string(d.classes[i].count) + ",\"first\":\"";
            escape_into(o, d.classes[i].first);
            o += "\"}";
        }
    }
    o += "],\"output_tail_max\":2000,\"output_tail\":\"";
    if (consistent) escape_into(o, d.tail.size() > 2000 ? d.tail.substr(d.tail.size() - 2000) : d.tail);
    o += "\"}";
    // A report that does not fit is replaced as a whole, since a cut one would not be valid JSON.
    if (o.size() >= size) o = "{}";
    std::memcpy(buf, o.data(), o.size());
    buf[o.size()] = '\0';
    return o.size();
}

size_t overlay_autocompile_degraded_reason(char* buf, size_t size) {
    if (!buf || !size) return 0;
    buf[0] = '\0';
    std::unique_lock<std::mutex> g(d.m, std::try_to_lock);
    // 0 therefore means either that nothing is degraded or that the lock was busy.
    if (!g.owns_lock()) return 0;
    const size_t n = std::min(d.degraded.size(), size - 1);
    std::memcpy(buf, d.degraded.data(), n);
    buf[n] = '\0';
    return n;
}

void overlay_autocompile_shutdown() {
    {
        std::lock_guard<std::mutex> g(d.m);
        if (d.runs)
            std::fprintf(stderr,
                         "psxmorvek: overlay autocompile: %u run(s), %u shard(s) published, %u failure(s)%s%s\n",
                         d.runs, d.shard_ok, d.fails, d.degraded.empty() ? "" : "; degraded: ", d.degraded.c_str());
    }
    // Raised before the kill: if the child's group is not stored yet, the read loop sees the flag
    // and kills the child itself.
    d.stop = 1;
    if (const int pg = d.pgid.load(); pg > 0) killpg(pg, SIGKILL);
    std::thread t;
    {
        std::lock_guard<std::mutex> g(d.m);
        // The thread is taken out under the lock but joined outside it, because the worker needs
        // the mutex to finish.
        t.swap(d.worker);
    }
    if (t.joinable()) t.join();
    discard_fresh();
}

void overlay_autocompile_reset() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(d.m);
        t.swap(d.worker);
    }
    // No stop is raised here, so a run in progress is waited for.
    if (t.joinable()) t.join();
    // Comes before the command is cleared, because the discard callback is part of it.
    discard_fresh();
    std::lock_guard<std::mutex> g(d.m);
    d.cmd = OverlayCompileCommand{};
    d.configured = false;
    d.stop = 0;
    d.runs = d.fails = d.in_row = d.shard_ok = d.shard_failed = d.published = d.refused = d.futile_runs = 0;
    d.futile_pending = false;
    d.runs_with_result = d.units_skipped = d.stopped_at_quit = d.fail_lines = d.unnamed_fail_lines = 0;
    d.last_exit = 0;
    d.retry_at = d.retry_ms = 0;
    d.degraded.clear();
    d.last_line.clear();
    d.classes.clear();
    d.tail.clear();
    d.fresh.clear();
    d.fresh_n.store(0);
}
