/* A preloaded stand-in for a kernel whose net.core.rmem_max is small: every
 * SO_RCVBUF read answers 65,536 bytes (what Linux reports for a 32 KiB
 * buffer); every other socket option is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <sys/socket.h>

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
    static int (*real)(int, int, int, void*, socklen_t*);
    if (!real) real = (int (*)(int, int, int, void*, socklen_t*))dlsym(RTLD_NEXT, "getsockopt");
    const int r = real(fd, level, name, value, len);
    if (r == 0 && level == SOL_SOCKET && name == SO_RCVBUF && value && len && *len >= sizeof(int)) {
        const int small = 65536;
        memcpy(value, &small, sizeof small);
    }
    return r;
}
