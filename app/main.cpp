#include "psx_host_system_leaks.h"
#include "startup/startup_main.h"

int main(int argc, char** argv) { return psx_startup_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// The program's own fault handlers write the last-run report and end as the
// signal would; the sanitizer's would take the fault signals first.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:"
           "handle_sigfpe=0:handle_sigill=0:" PSX_HOST_SANITIZER_TLS_OPTION;
}

// Leaks inside the system's libraries are theirs.
extern "C" const char* __lsan_default_suppressions() { return PSX_HOST_SYSTEM_LEAKS; }
#endif
