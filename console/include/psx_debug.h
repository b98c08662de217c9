// Diagnostics the console core reports into: fatal halts, crash reports
// and the memory-card watch. A fatal halt always ends the process.
#pragma once

#include <cstdint>

struct CPUState;

// Records the message as the fatal reason (first call only; null is
// "(fatal)"), writes psx_last_run_report.json in the working folder and the
// attached dump, prints "psxmorvek: FATAL: <message>" to stderr and exits
// with code 1 - or, while a debug server is attached, keeps serving it on the
// halted state until a client quits or a stop signal comes.
[[noreturn]] void psx_fatal_halt(const char* message);
// What a fatal halt asks of the diagnostics above the console; each owner
// attaches its table (psx_attach.h: every slot filled or the table is
// refused; null detaches).
// The freeze heartbeat's one dump of kind "fatal" (attached at start-up).
// Nothing attached: no dump.
struct PsxFatalDumpOps {
    void (*dump)(const char* reason);
};
bool psx_fatal_attach_dump(const PsxFatalDumpOps* ops);
// The debug server, attached while it listens: its port for the message and
// its mailbox poll, which the halted process keeps calling. Nothing attached:
// the halt exits with code 1.
struct PsxFatalServerOps {
    int (*port)();
    void (*poll)();
};
bool psx_fatal_attach_server(const PsxFatalServerOps* ops);
// Writes psx_last_run_report.json with the reason. `host_exception` may be null.
void psx_crash_trace_dump(const char* reason, const void* host_exception);
// The reason recorded by the first fatal halt, or null.
const char* psx_fatal_reason(void);
// The fault handlers' reason, kept only when none is recorded yet.
void psx_fatal_reason_set_if_unset(const char* reason);

// Post-load probe switch: while set, services are counted in g_plp_svc_calls.
extern int g_plp_cycle_diag;

// Host frame counter; its low 32 bits are the frame number in rings/reports.
extern uint64_t s_frame_count;
// Guest function being run (translated code and the interpreter keep it).
extern uint32_t g_debug_current_func_addr;
// Guest address of the last store instruction (0: none).
extern uint32_t g_debug_last_store_pc;
// Main processor context registered with diagnostics (null: none).
extern CPUState* debug_cpu_ptr;

// Histories that only a debug client reads: the controller port's byte and
// interrupt rings, the SPU event ring, the audio trace's taps and event ring.
// While off their counters and positions still advance and every statistic is
// kept, but no entry is stored, so the rings' pages are never touched. On by
// default; a session says at bring-up, before the guest runs, whether a debug
// server is there to read them.
extern bool g_psx_diag_history;
void psx_diag_history_allow(int on);

// Memory-card read summary: the first 32 sector reads that reached their end
// byte since the last reset (the card protocol records them).
struct CardReadSummaryEntry {
    uint64_t cycle;
    uint32_t func;  // guest function running
    uint32_t store_pc;  // last guest store
    uint16_t sector;
    uint8_t slot;
    uint8_t command;
    uint8_t checksum;
    uint8_t data_index;
    uint8_t first_data[16];
};
enum : uint32_t { CARD_READ_SUMMARY_CAP = 32u };
void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_index,
                              const uint8_t* data);
// Entries kept (at most 32) and reads seen since the reset.
uint32_t card_read_summary_get(const CardReadSummaryEntry** entries_out, uint32_t* seen_out);
void card_read_summary_reset(void);

// Card data-write watch: arming it makes the next guest RAM store of that
// byte (the guest's copy of a byte read in a card read's data phase) land in
// a small ring with the card details; the store is then disarmed. The bus
// calls the check only while armed.
struct CardDataWriteEntry {
    uint64_t cycle;
    uint32_t ram_offset;
    uint32_t value;
    uint32_t width;
    uint32_t store_pc;
    uint32_t func;
    uint8_t byte;
    uint8_t card_state;
    uint8_t data_index;
    uint8_t slot;
};
enum : uint32_t { CARD_DATA_WRITE_RING = 4096u };
void card_data_writes_arm(uint8_t byte, int32_t card_state, int32_t data_index, int32_t slot);
uint32_t card_data_writes_get(const CardDataWriteEntry** ring_out);  // entries written so far
// Empties the ring and disarms the watch.
void card_data_writes_reset(void);
