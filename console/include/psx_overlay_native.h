// The console's two doors into compiled overlay code: the RAM-code
// dispatcher asks `dispatch` before it interprets a target, the interpreter's
// call bridge asks `call` before it follows a JAL/JALR into RAM. The overlay
// loader attaches the table while it holds loaded shards (psx_attach.h:
// every slot filled, null detaches); with nothing attached both doors cost
// one pointer test.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

struct PsxOverlayNativeOps {
    // Runs `target` natively when a loaded shard holds it and RAM still has
    // the bytes it was compiled from; 1 when it ran (ctx->pc then holds the
    // next address, 0 for a plain return to the caller).
    int (*dispatch)(CPUState* ctx, uint32_t target, uint32_t ret);
    int (*call)(CPUState* ctx, uint32_t target);
    // Whether a loaded shard has an entry at pc (runs are not built there).
    int (*has_entry)(uint32_t pc);
    // The host frames of a call in progress were abandoned (a long jump to
    // the scheduler): whatever the loader set up for it is undone.
    void (*escape)();
    // The same for a long jump back to the exception delivery whose set-jump
    // epoch is `epoch` (an exception, syscall or RFE escape): only what began
    // inside that delivery's run is undone.
    void (*escape_epoch)(uint64_t epoch);
    // Asked by the guest thread switch paths before they switch: 1 when
    // native code that must not switch threads is running (it has been told
    // to return at once); the caller then leaves the thread as it is.
    int (*thread_switch_bail)();
    // A guest store of `size` bytes at RAM offset `offset` landed in a
    // watched code page (before the bytes change).
    void (*code_write)(uint32_t offset, uint32_t size);
};
extern PsxOverlayNativeOps g_overlay_native;
bool psx_overlay_native_attach(const PsxOverlayNativeOps* ops);
// A netplay match's host profile is interpreted-only. The session seal is
// taken before any guest cycle runs: the loader agrees (it has dispatched
// nothing in this game session), its compiles stop, the doors
// are detached and every later attach is refused, so whatever shards a
// machine holds, every call runs interpreted on both. The loader answers
// its own loads 0 while sealed. A start that fails after sealing ends the
// seal again, so a game played alone is unaffected.
struct PsxOverlaySessionOps {
    // 1 when the loader took the seal (on) or gave it up (off).
    int (*set_interpreted)(int on);
    // No compile starts or is published for the rest of the run.
    void (*stop_compiles)();
};
// Null detaches (the loader's shutdown).
void psx_overlay_session_attach(const PsxOverlaySessionOps* ops);
// 1 sealed (or already); 0 when the loader refuses (it has dispatched).
int psx_overlay_session_seal_interpreted();
void psx_overlay_session_end_interpreted();
int psx_overlay_session_interpreted_sealed();
// An entry the loader registered while the title runs: runs decoded before
// then may carry its interpreted body, so every decoded run is dropped and
// the next call there reaches the loader (a rare, one-time rebuild).
void psx_overlay_native_entry_added(uint32_t entry);

inline int psx_overlay_native_thread_switch_bail() {
    return g_overlay_native.thread_switch_bail ? g_overlay_native.thread_switch_bail() : 0;
}

// What compiled overlay code needs of the interpreter to spend the guest
// cycles it would and to reach memory and devices as it does:
// - step: the fetch and step charge of register-only instruction w at pc
//   (the instruction cache, the interlocks); 0 when the caller is to apply
//   its effect, 1 when a delayed load was waiting and the interpreter ran the
//   instruction itself (its load-delay rules decide what it reads);
// - exec: runs one instruction that reaches past the registers (memory,
//   devices, coprocessors, traps) as the interpreter would; 1 when it named
//   where to go next (an exception: ctx->pc holds the vector);
// - enter_ok: whether native code may start now (not while a delayed load
//   waits to land in the first instruction).
int psx_overlay_native_step(CPUState* ctx, uint32_t pc, uint32_t w);
// - grant: step, and how many of the `len` register-only words straight
//   after pc may then each just add its cycle to the open batch (and count
//   itself) with nothing else to do, until the caller next calls the
//   console; -1 when the interpreter ran the instruction itself.
int psx_overlay_native_grant(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t len);
// - after_load: the step of register-only word w right after a compiled
//   load of `reg` (which w does not name), and of up to `len` such words
//   after it with no call between, the first of them whose step ends the
//   load's wait being the `use`th (0: none): their steps all taken at once
//   (the word counts included), the number of words after pc taken; -1 when
//   the interpreter ran w itself.
int psx_overlay_native_after_load(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t reg, uint32_t use);
// grant and after_load as a shard's bound entries call them (the context
// untyped): each also counts the words it steps and notes the last of them
// where psx_overlay_native_count_into said, and the grant first adds the
// `done` words the shard counted in line since its last call.
void psx_overlay_native_count_into(uint64_t* steps, uint32_t* stepped_pc);
int psx_overlay_native_grant_counted(void* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t done);
int psx_overlay_native_after_load_counted(void* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t reg, uint32_t use);
int psx_overlay_native_exec(CPUState* ctx, uint32_t pc, uint32_t w);
int psx_overlay_native_enter_ok(const CPUState* ctx);
// - plain_calls: non-zero while the interpreter takes a JAL as a jump (its
//   callee then dispatched as any transfer's target), not through its call
//   bridge.
const int32_t* psx_overlay_native_plain_calls();
// - load_armed: non-zero while a delayed load waits to land.
const int32_t* psx_overlay_native_load_armed();
// - boundary: the block loop's check at a transfer to pc that it follows
//   (the interrupt check unless one ran at this cycle there, then the bail,
//   a delivery that went elsewhere and a thread switch due); 1 when the
//   block would stop there (ctx->pc where to go), else 0 with ctx->pc = pc.
int psx_overlay_native_boundary(CPUState* ctx, uint32_t pc);
