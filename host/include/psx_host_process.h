// Host services for native modules: loading a dynamic library and looking up
// its exports, and running an outside program with its output read from a
// pipe. POSIX uses dlopen/dlsym and posix_spawn with an argument vector (never
// a shell); Windows uses LoadLibrary/GetProcAddress and CreateProcess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PsxHostLibrary;

// The library, or null with the system's reason in err.
PsxHostLibrary* psx_host_library_open(const char* path, char* err, size_t err_size);
void* psx_host_library_symbol(PsxHostLibrary* lib, const char* name);
void psx_host_library_close(PsxHostLibrary* lib);

// Runs argv[0] (a path) with argv, standard input inherited and standard
// output and error both into one pipe, at below-normal priority and without a
// console window. Each chunk read (at most chunk_max bytes) goes to on_chunk
// as it arrives. Returns the exit code, or -1 when the pipe or the process
// could not be created (or the process did not exit normally).
int psx_host_run_piped(const std::vector<std::string>& argv, size_t chunk_max,
                       void (*on_chunk)(void* ctx, const char* data, size_t n), void* ctx);
// The same, asking keep_going (when given) about every 50 ms while the child
// runs. False ends the child and everything it started: on POSIX its process
// group gets SIGTERM, then SIGKILL after grace_ms; on Windows the child is
// terminated. Returns PSX_HOST_RUN_CANCELLED then, once the child is reaped.
constexpr int PSX_HOST_RUN_CANCELLED = -2;
int psx_host_run_piped_until(const std::vector<std::string>& argv, size_t chunk_max,
                             void (*on_chunk)(void* ctx, const char* data, size_t n), void* ctx,
                             bool (*keep_going)(void* ctx), int grace_ms = 2000);

// Runs argv[0] (a path, never a shell) with argv, standard input from
// /dev/null and its output inherited. Every file it writes is capped at
// file_size_limit bytes (0: no cap), which needs fork and exec rather than
// posix_spawn. keep_going, when given, is asked about every 20 ms while the
// child runs; false kills it. Returns the exit code, 128 + the signal when a
// signal ended it, or -1 (with the reason in *error) when it did not start.
int psx_host_run_limited(const std::vector<std::string>& argv, uint64_t file_size_limit, bool (*keep_going)(void* ctx),
                         void* ctx, std::string* error);

// Runs argv[0] (a path, never a shell) with argv, standard input and error
// on the null device and standard output into out_path (created or emptied).
// A child still running after deadline_ms has its process group sent
// SIGTERM and, grace_ms later, SIGKILL (Windows: terminated); the answer is
// then PSX_HOST_RUN_TIMED_OUT, once it is reaped. Otherwise the exit code,
// or -1 when it did not start or did not exit normally.
constexpr int PSX_HOST_RUN_TIMED_OUT = -3;
int psx_host_run_to_file(const std::vector<std::string>& argv, const char* out_path, int deadline_ms, int grace_ms);

// The first line `program --version` prints (standard output and error
// together, at most 4 KiB read, trailing blanks cut), or "" when it does not
// start, exits non-zero or runs past 5 seconds.
std::string psx_host_program_version_line(const std::string& program);

// The first regular, executable file called `name` in a folder of PATH (empty
// entries skipped), or "" when there is none. Windows adds ".exe".
std::string psx_host_find_program(const char* name);

// The file name of a native library built for this host: ".dll" on Windows,
// ".so" elsewhere; and of an executable: ".exe" on Windows, "" elsewhere.
const char* psx_host_library_suffix();
const char* psx_host_exe_suffix();
