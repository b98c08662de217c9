#include "startup/startup_main.h"

int main(int argc, char** argv) { return psx_startup_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Leaks inside the system's libraries are theirs (tools/lsan.supp has the
// same list); a sanitized run started with an environment of its own still
// reports only this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\nleak:libEGL_mesa.so\n"
           "leak:libGLX_mesa.so\nleak:libgallium\nleak:libLLVM\nleak:libSDL2\nleak:libpulse\nleak:libasound.so\n";
}
#endif
