// Leaks LeakSanitizer finds inside the system's own libraries (the desktop
// bus, fonts, the display, sound and GL drivers), not in this project's
// code; tools/lsan.supp has the same list. A sanitized program returns it
// from __lsan_default_suppressions, so a run started with an environment of
// its own still reports only the project's leaks.
#pragma once

#define PSX_HOST_SYSTEM_LEAKS                                                                         \
    "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\nleak:libEGL_mesa.so\n" \
    "leak:libGLX_mesa.so\nleak:libgallium\nleak:libLLVM\nleak:libSDL2\nleak:libpulse\nleak:libasound.so\n"
