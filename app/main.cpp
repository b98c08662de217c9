#include "startup/startup_main.h"

int main(int argc, char** argv) { return psx_startup_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// The program's own fault handlers write the last-run report and end as the
// signal would; the sanitizer's would take the fault signals first.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0";
}

// Leaks inside the system's libraries are theirs (tools/lsan.supp has the
// same list); a sanitized run started with an environment of its own still
// reports only this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\nleak:libEGL_mesa.so\n"
           "leak:libGLX_mesa.so\nleak:libgallium\nleak:libLLVM\nleak:libSDL2\nleak:libpulse\nleak:libasound.so\n";
}
#endif
