// Shared by the debug server's own files.
//
// Rules of the debug server:
// - A command family is its own commands_<family>.cpp with its table, and
//   one row in `kCommandFamilies` (debug_server.cpp). Fixed-form replies use
//   `reply_fixed`. Files a request names go through
//   `debug_server_output_create` (output_folder.cpp), never straight to a
//   path.
// - Requests are served on the emulation thread through the owner mailbox;
//   the I/O thread only reads lines and writes replies, polling every
//   connection at once so no client waits on another, and one caller thread
//   hands the lines to the mailbox in arrival order.
// - The one store observer is the bus's `PsxBusWriteTraceOps`, attached while
//   the server runs. The clock's sampler (`psx_clock_attach_sampler`) is the
//   one periodic guest sampler (the cycle profile).
// - The frame pass drives the per-frame records (`debug_server_record_frame`,
//   the frame history, the display ring); state loads call
//   `debug_server_note_savestate_loaded`. A part of the program asks for the
//   server with `debug_server_request(1)`; PSX_DEBUG_SERVER=0/1 overrides.
// - Device figures come from their owners (the device tables' `debug_values`,
//   `gpu_get_vblank_figures`, `psx_irq_delivery_stats`); a renderer setting
//   replies with the renderer's own getter, presentation settings go through
//   `DebugVideoOps` (app/present/video_debug.cpp), and presenters report each
//   present with `video_debug_note_present`.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "debug_socket.h"
#include "psx_debug_server.h"
#include "psx_owner_mailbox.h"

namespace debug_server_detail {

using Json = nlohmann::json;

struct ServerState {
    // Transport. listen_fd and mailbox are set before the I/O thread starts
    // and cleared only after it is joined.
    int port = DEBUG_SERVER_DEFAULT_PORT;
    DbgSocket listen_fd = kNoSocket;
    int listen_err = 0;
    std::atomic<int> io_running{0};
    std::thread io_thread;
    MdOwnerMailbox* mailbox = nullptr;
    std::atomic<uint64_t> tcp_stall_ms{0};
    std::atomic<uint64_t> replies_sent{0};  // replies whose send finished (or failed)
    // Dispatch (emulation thread).
    int in_command = 0;
    morvek::diagnostics::MailboxReply* reply = nullptr;
    int reply_lines = 0;  // lines the running command has sent (at most one kept)
    bool quit_requested = false;
    int relaunch_requested = 0;  // 1 warm, 2 cold; served after the reply
    DebugRelaunchOps relaunch = {};
    // Lifecycle.
    int requested = 0;  // a part of the program wants the server (debug_server_request)
    CPUState* cpu = nullptr;
    DebugShutdownOps host = {};  // the program's orderly shutdown
    std::string output_dir;
    int turbo = 0;
};
extern ServerState g_server;  // the server's one state, shared by its files

// Transport (debug_transport.cpp).
bool transport_open(int port);
void transport_start_io();
void transport_stop();
// The I/O thread's liveness probe test: an object whose "cmd" is "ping".
bool transport_is_ping(const char* line, size_t length);
// The reply the I/O thread makes itself for a request that needs nothing of
// the emulation thread (savestate_status, from the state it last published);
// false for any other line.
bool transport_own_reply(const char* line, size_t length, std::string* reply);
// The save-state status reply of request `id` around the status members
// (savestate_status_json's wording), without its newline; empty when there
// are no members to tell.
std::string savestate_status_reply(int id, const char* members);
// A string in the request (a key or a value, at any depth) holds a NUL.
bool holds_nul(const Json& v);
// Reads one request line from a client into buf (at least
// kTransportLineMax + 2 bytes; NUL-terminated, line feed and one carriage
// return cut). A line needs its line feed within kTransportLineMax + 1
// bytes; more is too_long. *extra tells that bytes beyond the line arrived.
// none when the client closed, failed, went silent past the deadline or the
// server stopped: such a client gets no reply. A blocking read of one
// client; the I/O thread keeps the same line rules without blocking.
constexpr size_t kTransportLineMax = 8191;
enum class TransportLineRead { none, line, too_long };
// Looks for a request line's end in buf[0, off) after `old` bytes already
// seen (buf NUL-terminated at off, room for kTransportLineMax + 2 bytes).
TransportLineRead transport_scan_line(char* buf, size_t old, size_t off, size_t* out_len, bool* extra);

// Command families, each a table the dispatcher walks.
struct Request {
    int id;
    const Json& body;
    const char* line;
};
using Handler = void (*)(const Request& r);
struct Command {
    const char* name;
    Handler handler;
};
// Every family the dispatcher knows, null-terminated.
extern const Command* const kCommandFamilies[];
extern const Command kCoreCommands[];
extern const Command kBiosCommands[];
extern const Command kScreenshotCommands[];
extern const Command kGlCommands[];
extern const Command kRingCommands[];
extern const Command kEvcbCommands[];
extern const Command kStatusCommands[];
// Allocates (once) and clears the EvCB snapshot ring.
void evcb_ring_start();
extern const Command kHleCommands[];
extern const Command kPgxpCommands[];
extern const Command kExecutionCommands[];
extern const Command kSioCommands[];
extern const Command kDeviceCommands[];  // DMA, timers, interrupts
extern const Command kAudioCommands[];
extern const Command kCdromCommands[];
extern const Command kFntraceCommands[];  // function trace, dispatch rings
extern const Command kDirtyRamCommands[];  // interpreter statistics
extern const Command kOverlayCommands[];  // the overlay loader
extern const Command kInputCommands[];
// The cold-boot pad type from the environment; a state load releasing a
// route that waits for one.
void input_apply_cold_boot_pad_type();
bool input_route_note_load();
// Once a frame, after the counter advances: a pause asked for at this frame
// begins (host_pause with at_frame).
void input_pause_frame();
extern const Command kHistoryCommands[];
extern const Command kWtraceCommands[];
extern const Command kGpuCommands[];  // GPU state and the display ring
// Oldest and newest frame the display ring holds a picture of (0, 0: none).
void display_ring_span(uint32_t* oldest, uint32_t* newest);
extern const Command kMmioCommands[];  // register traces, GPU transfer histories
// The register rings (once) and the bus table: at server start.
void mmio_trace_start();
extern const Command kParityCommands[];  // parity and device traces
// The environment's arming (once) and the interrupt observer's release.
void parity_trace_start();
void parity_trace_stop();
// A guest store to RAM while the parity trace is armed.
void parity_trace_note_write(uint32_t addr, uint32_t size);
extern const Command kThreadCommands[];  // thread, restore and interrupt-context records
extern const Command kVideoCommands[];  // video sizing, timing, dynamic resolution
extern const Command kFmvCommands[];
int capture_mark_frozen();
extern const Command kWatchCommands[];  // execution watches
extern const Command kPerfCommands[];  // host profiler
extern const Command kHdTextureCommands[];  // the HD texture session
extern const Command kWidescreenCommands[];
extern const Command kWsTagCommands[];  // packet tags and the HUD and backdrop switches
extern const Command kRenderPassCommands[];  // render passes: statistics, refusal, a pass run, its image
extern const Command kXrCommands[];  // OpenXR records (compiled out) and stereo statistics
// The widescreen record gpu_state reports under "ws", its keys in the
// record's own order (not sorted as Json objects are).
nlohmann::ordered_json widescreen_record();

// Reply helpers.
void reply_error(int id, const char* text);
void reply_ok(int id, Json members);  // members: an object; id and ok go first
// Request keys.
bool req_addr(const Json& body, const char* key, uint32_t* out);  // hex string or number
int req_int(const Json& body, const char* key, int fallback);
int64_t req_i64(const Json& body, const char* key, int64_t fallback);  // number or C number text
std::string req_str(const Json& body, const char* key, const char* fallback, size_t max_len);
// An address key (req_addr), or `fallback` when absent or unreadable.
uint32_t req_addr_or(const Json& body, const char* key, uint32_t fallback);
std::string hex32(uint32_t v);
// 0-15 for a hexadecimal digit (either case), else -1.
int hex_digit(char c);
// Appends two lower-case hexadecimal digits per byte.
void append_hex(std::string& out, uint8_t byte);
// A reply's text buffer of `cap` bytes, had up front; false once `error`
// has been answered because it could not be had.
bool reserve_reply(std::string& out, size_t cap, int id, const char* error = "oom");
// {"id":N,"ok":true}
void reply_plain_ok(int id);
// {"id":N,"ok":true,<members>}: a reply whose members never change.
void reply_fixed(int id, const char* members);
const char* json_bool(bool b);  // "true" or "false"
// Appends printf-formatted text, however long.
__attribute__((format(printf, 2, 3))) void append_fmt(std::string& out, const char* fmt, ...);

}  // namespace debug_server_detail
