// Dynamic libraries and piped child processes (see psx_host_process.h): the
// one place that knows dlopen/posix_spawn and their Win32 counterparts.
#include "psx_host_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

extern char** environ;
#endif

namespace {

void set_err(char* err, size_t n, const char* text) {
    if (err && n) std::snprintf(err, n, "%s", text);
}

}  // namespace

#ifdef _WIN32

PsxHostLibrary* psx_host_library_open(const char* path, char* err, size_t err_size) {
    const int wn = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring wide(wn > 0 ? size_t(wn) : 1, L'\0');
    if (wn > 0) MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), wn);
    HMODULE m = LoadLibraryW(wide.c_str());
    if (!m) {
        char text[64];
        std::snprintf(text, sizeof text, "LoadLibrary failed (%lu)", (unsigned long)GetLastError());
        set_err(err, err_size, text);
    }
    return reinterpret_cast<PsxHostLibrary*>(m);
}

void* psx_host_library_symbol(PsxHostLibrary* lib, const char* name) {
    return lib ? reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(lib), name)) : nullptr;
}

void psx_host_library_close(PsxHostLibrary* lib) {
    if (lib) FreeLibrary(reinterpret_cast<HMODULE>(lib));
}

const char* psx_host_library_suffix() { return ".dll"; }
const char* psx_host_exe_suffix() { return ".exe"; }

int psx_host_run_piped(const std::vector<std::string>& argv, size_t chunk_max,
                       void (*on_chunk)(void* ctx, const char* data, size_t n), void* ctx) {
    return psx_host_run_piped_until(argv, chunk_max, on_chunk, ctx, nullptr);
}

int psx_host_run_piped_until(const std::vector<std::string>& argv, size_t chunk_max,
                             void (*on_chunk)(void* ctx, const char* data, size_t n), void* ctx,
                             bool (*keep_going)(void* ctx), int grace_ms) {
    (void)grace_ms;
    if (argv.empty()) return -1;
    // CreateProcess takes one command line: each argument quoted.
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += '"' + a + '"';
    }
    SECURITY_ATTRIBUTES sa = {DWORD(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return -1;
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = wr;
    si.hStdError = wr;
    PROCESS_INFORMATION pi = {};
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back(0);
    const BOOL ok = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
    CloseHandle(wr);
    if (!ok) {
        CloseHandle(rd);
        return -1;
    }
    std::vector<char> buf(chunk_max ? chunk_max : 1);
    DWORD got = 0;
    bool cancelled = false;
    for (;;) {
        if (keep_going) {
            // Read only what is there, so the question comes round.
            DWORD ready = 0;
            if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &ready, nullptr)) break;
            if (!ready) {
                if (!keep_going(ctx)) {
                    TerminateProcess(pi.hProcess, 1);
                    cancelled = true;
                    break;
                }
                if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
                    PeekNamedPipe(rd, nullptr, 0, nullptr, &ready, nullptr);
                    if (!ready) break;
                }
                continue;
            }
        }
        if (!ReadFile(rd, buf.data(), DWORD(buf.size()), &got, nullptr) || got == 0) break;
        if (on_chunk) on_chunk(ctx, buf.data(), got);
    }
    CloseHandle(rd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    if (cancelled) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return PSX_HOST_RUN_CANCELLED;
    }
    DWORD code = DWORD(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

int psx_host_run_to_file(const std::vector<std::string>& argv, const char* out_path, int deadline_ms, int grace_ms) {
    if (argv.empty() || !out_path) return -1;
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += '"' + a + '"';
    }
    SECURITY_ATTRIBUTES sa = {DWORD(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    HANDLE out = CreateFileA(out_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
        return -1;
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = out;
    si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back(0);
    const BOOL ok =
        CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(out);
    CloseHandle(nul);
    if (!ok) return -1;
    int result = -1;
    if (WaitForSingleObject(pi.hProcess, DWORD(deadline_ms)) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, DWORD(grace_ms));
        result = PSX_HOST_RUN_TIMED_OUT;
    } else {
        DWORD code = DWORD(-1);
        GetExitCodeProcess(pi.hProcess, &code);
        result = int(code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

#else

PsxHostLibrary* psx_host_library_open(const char* path, char* err, size_t err_size) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        char text[512];
        std::snprintf(text, sizeof text, "dlopen failed (%s)", why ? why : "unknown error");
        set_err(err, err_size, text);
    }
    return static_cast<PsxHostLibrary*>(h);
}

void* psx_host_library_symbol(PsxHostLibrary* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void psx_host_library_close(PsxHostLibrary* lib) {
    if (lib) dlclose(lib);
}

const char* psx_host_library_suffix() { return ".so"; }
const char* psx_host_exe_suffix() { return ""; }

int psx_host_run_piped(const std::vector<std::string>& argv, size_t chunk_max,
                       void (*on_chunk)(void* ctx, const char* data, size_t n), void* ctx) {
    return psx_host_run_piped_until(argv, chunk_max, on_chunk, ctx, nullptr);
}

namespace {

// Ends the child's group: SIGTERM, then SIGKILL once grace_ms pass; reaps it.
void end_group(pid_t pid, int grace_ms) {
    kill(-pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < grace_ms; waited += 20) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) {
            // Whatever it started and left behind goes too.
            kill(-pid, SIGKILL);
            return;
        }
        usleep(20000);
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

int psx_host_run_piped_until(const std::vector<std::string>& argv, size_t chunk_max,
                             void (*on_chunk)(void* ctx, const char* data, size_t n), void* ctx,
                             bool (*keep_going)(void* ctx), int grace_ms) {
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    // A group of its own, so a cancel reaches what it starts.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    if (keep_going) {
        posix_spawnattr_setpgroup(&at, 0);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, &at, args.data(), environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    // Below normal priority: the build must not starve the program's own threads.
    setpriority(PRIO_PROCESS, id_t(pid), 10);
    std::vector<char> buf(chunk_max ? chunk_max : 1);
    for (;;) {
        if (keep_going) {
            if (!keep_going(ctx)) {
                close(fds[0]);
                end_group(pid, grace_ms);
                return PSX_HOST_RUN_CANCELLED;
            }
            pollfd pf = {fds[0], POLLIN, 0};
            const int ready = poll(&pf, 1, 50);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
        }
        const ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n > 0) {
            if (on_chunk) on_chunk(ctx, buf.data(), size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int psx_host_run_to_file(const std::vector<std::string>& argv, const char* out_path, int deadline_ms, int grace_ms) {
    if (argv.empty() || !out_path) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so the deadline reaches what it starts.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, &at, args.data(), environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return -1;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (ms >= deadline_ms) {
            end_group(pid, grace_ms);
            return PSX_HOST_RUN_TIMED_OUT;
        }
        usleep(20000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int psx_host_run_limited(const std::vector<std::string>& argv, uint64_t file_size_limit, bool (*keep_going)(void* ctx),
                         void* ctx, std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no program";
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Everything the child needs is ready before the fork: it only calls
    // async-signal-safe functions.
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        close(null_in);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::strerror(errno);
        close(null_in);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(null_in, 0);
        if (file_size_limit) {
            const struct rlimit lim = {rlim_t(file_size_limit), rlim_t(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execv(args[0], args.data());
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(null_in);
    close(report[1]);
    int exec_errno = 0;
    const bool exec_failed = read(report[0], &exec_errno, sizeof exec_errno) == ssize_t(sizeof exec_errno);
    close(report[0]);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, keep_going ? WNOHANG : 0);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return -1;
        if (got == 0 && !keep_going(ctx)) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            if (error) *error = "cancelled";
            return -1;
        }
        if (got == 0) usleep(20000);
    }
    if (exec_failed) {
        if (error) *error = std::strerror(exec_errno);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

#endif

namespace {

struct VersionRead {
    std::string text;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace

std::string psx_host_find_program(const char* name) {
    if (!name || !*name) return "";
    const char* path = std::getenv("PATH");
#ifdef _WIN32
    const char sep = ';';
    const std::string file = std::string(name) + ".exe";
#else
    const char sep = ':';
    const std::string file = name;
#endif
    for (std::string rest = path ? path : ""; !rest.empty();) {
        const size_t at = rest.find(sep);
        const std::string dir = rest.substr(0, at);
        rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + file;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG
#ifndef _WIN32
            && access(candidate.c_str(), X_OK) == 0
#endif
        )
            return candidate;
    }
    return "";
}

std::string psx_host_program_version_line(const std::string& program) {
    VersionRead r;
    r.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const int rc = psx_host_run_piped_until(
        {program, "--version"}, 1024,
        [](void* ctx, const char* data, size_t n) {
            auto* v = static_cast<VersionRead*>(ctx);
            if (v->text.size() < 4096) v->text.append(data, std::min(n, 4096 - v->text.size()));
        },
        &r, [](void* ctx) { return std::chrono::steady_clock::now() < static_cast<VersionRead*>(ctx)->deadline; }, 200);
    if (rc != 0) return "";
    const size_t end = r.text.find_first_of("\r\n");
    std::string line = r.text.substr(0, end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}
