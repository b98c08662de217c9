// Fibers on ucontext. Each thread has its own current fiber; a fiber may be
// switched to only from a fiber of the same thread.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "psx_host_platform.h"

struct PsxFiber {
    ucontext_t ctx;
    void* stack;
    size_t stack_size;
    psx_fiber_entry entry;
    void* param;
};

namespace {

thread_local PsxFiber* t_current = nullptr;

void fiber_trampoline(unsigned hi, unsigned lo) {
    auto* f = reinterpret_cast<PsxFiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
    f->entry(f->param);
    // Returning would end the thread under the platform's fibers; here there
    // is nowhere sound to go.
    std::fprintf(stderr, "psxmorvek: fiber entry returned\n");
    std::abort();
}

}  // namespace

extern "C" {

psx_fiber_t psx_fiber_convert_thread() {
    if (t_current) return t_current;
    auto* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    t_current = f;
    return f;
}

psx_fiber_t psx_fiber_current() { return t_current; }

psx_fiber_t psx_fiber_create(size_t stack_size, psx_fiber_entry entry, void* param) {
    if (!entry) return nullptr;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (stack_size < 64 * 1024) stack_size = 64 * 1024;
    stack_size = (stack_size + page - 1) / page * page;
    auto* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    // One guard page below the stack turns an overflow into a clean fault.
    void* mem =
        mmap(nullptr, stack_size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) {
        std::free(f);
        return nullptr;
    }
    mprotect(mem, page, PROT_NONE);
    f->stack = mem;
    f->stack_size = stack_size + page;
    f->entry = entry;
    f->param = param;
    if (getcontext(&f->ctx) != 0) {
        munmap(f->stack, f->stack_size);
        std::free(f);
        return nullptr;
    }
    f->ctx.uc_stack.ss_sp = static_cast<char*>(f->stack) + page;
    f->ctx.uc_stack.ss_size = f->stack_size - page;
    f->ctx.uc_link = nullptr;
    const uintptr_t bits = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(fiber_trampoline), 2, unsigned(bits >> 32),
                unsigned(bits & 0xFFFFFFFFu));
    return f;
}

void psx_fiber_switch(psx_fiber_t to) {
    PsxFiber* from = t_current;
    if (!to || to == from) return;
    if (!from) from = psx_fiber_convert_thread();
    t_current = to;
    swapcontext(&from->ctx, &to->ctx);
}

void psx_fiber_destroy(psx_fiber_t f) {
    if (!f || f == t_current) return;
    if (f->stack) munmap(f->stack, f->stack_size);
    std::free(f);
}

}  // extern "C"
