// Host escape points: a jump back from any depth of translated and
// interpreted code to the scheduler loop or the innermost interrupt delivery.
// Frames a jump may cross hold no objects with destructors.
#pragma once

#include <setjmp.h>

#if defined(_WIN32)
typedef jmp_buf psx_jmp_buf;
#define psx_setjmp(buf) setjmp(buf)
#define psx_longjmp(buf, value) longjmp(buf, value)
#else
// _setjmp/_longjmp leave the signal mask alone: no system call per escape.
typedef jmp_buf psx_jmp_buf;
#define psx_setjmp(buf) _setjmp(buf)
#define psx_longjmp(buf, value) _longjmp(buf, value)
#endif
