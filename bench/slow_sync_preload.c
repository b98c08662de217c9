/* Loaded (LD_PRELOAD) into the program by slot_save_frames.sh --slow-sync:
 * every fsync first sleeps SLOW_SYNC_US microseconds, as a disk busy with
 * other writers makes it wait, so what a save costs the frames when its
 * writes are slow is measured on any host. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char* us = getenv("SLOW_SYNC_US");
    if (us) usleep((useconds_t)atoi(us));
    return real ? real(fd) : -1;
}
