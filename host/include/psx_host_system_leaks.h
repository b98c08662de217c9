// Leaks LeakSanitizer finds inside the system's own libraries (the desktop
// bus, fonts, the display, sound and GL drivers), not in this project's
// code; tools/lsan.supp has the same list. A sanitized program returns it
// from __lsan_default_suppressions, so a run started with an environment of
// its own still reports only the project's leaks.
#pragma once

#define PSX_HOST_SYSTEM_LEAKS                                                                         \
    "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\nleak:libEGL_mesa.so\n" \
    "leak:libGLX_mesa.so\nleak:libgallium\nleak:libLLVM\nleak:libSDL2\nleak:libpulse\nleak:libasound.so\n"

// ASan's record of the threads' dynamic TLS (the blocks of libraries loaded
// later, as the GL driver and its threads' blocks are) guesses each block's
// bounds from the word before it when the block starts 16 bytes into a page:
// glibc allocates those blocks with malloc, so the guess reads the
// allocator's own header and hands the leak check a range near address 0,
// whose scan ends the process ("Tracer caught signal 11"). Without the record
// the leak check still reaches those blocks from each thread's block table,
// which it scans as any other reachable heap block.
#define PSX_HOST_SANITIZER_TLS_OPTION "intercept_tls_get_addr=0"
