// Lifecycle, polling and command dispatch of the debug server.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#include "debug_server_internal.h"
#include "frame_history.h"
#include "psx_host_options.h"
#include "write_trace.h"
#include "psx_debug_traces.h"
#include "psx_exec_watch.h"
#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"
#include "psx_guest_cycle_profile.h"
#include "psx_host_paths.h"
#include "psx_precise.h"
#include "psx_services.h"
#include "psx_ws_engine.h"

namespace debug_server_detail {

// The one state object behind all the functions here. Its reply and in_command members mean
// something only while execute_owner_request is running; replies_sent, io_running and tcp_stall_ms
// are atomics.
ServerState g_server;

// Counts as the command's single reply, since it goes out through debug_server_send_line: once a
// command has answered, a later error is dropped. The replace handler turns invalid UTF-8 into the
// replacement character, where the default handler would throw.
void reply_error(int id, const char* text) {
    // Escaped by the JSON library, so a path or an outside text in an error
    // can never break the line.
    debug_server_send_line("{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" +
                           Json(text ? text : "").dump(-1, ' ', false, Json::error_handler_t::replace) + "}");
}

void reply_ok(int id, Json members) {
    // nlohmann sorts object keys; id and ok are put first by hand so a reply
    // always starts {"id":N,"ok":...
    std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true";
    // Each member is written by hand behind the fixed head. With id 7 and {"count":3} the line
    // becomes {"id":7,"ok":true,"count":3}, and without members the object just closes after ok.
    for (auto& [k, v] : members.items()) {
        text += ',';
        text += Json(k).dump();
        text += ':';
        text += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text += '}';
    debug_server_send_line(text);
}

// Writes *out only on success, so a caller's preset value survives a failure. A string is always
// read as hex, with or without 0x, while a JSON number is taken as it is: "100" gives 256 but 100
// gives 100.
bool req_addr(const Json& body, const char* key, uint32_t* out) {
    const auto it = body.find(key);
    if (it == body.end()) return false;
    if (it->is_number_unsigned() || it->is_number_integer()) {
        // The range is tested in 64 bits before narrowing. An unsigned number above the int64_t
        // range turns negative in this conversion, and the first half of the test then refuses it.
        const int64_t v = it->get<int64_t>();
        if (v < 0 || v > 0xFFFFFFFFll) return false;
        *out = uint32_t(v);
        return true;
    }
    if (!it->is_string()) return false;
    const std::string& s = it->get_ref<const std::string&>();
    // The prefix is skipped only if something follows it. A bare "0x" therefore starts at index 0
    // and fails on the x, which is not a hex digit.
    size_t i = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
    // Refuses the empty string and anything beyond eight digits. Eight digits of four bits fill
    // exactly 32 bits, so the shift in the loop cannot lose any.
    if (i == s.size() || s.size() - i > 8) return false;
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        const int d = hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

// A missing key and a malformed address both give the fallback. A command that has to tell them
// apart must look at the key itself.
uint32_t req_addr_or(const Json& body, const char* key, uint32_t fallback) {
    uint32_t v = fallback;
    return req_addr(body, key, &v) ? v : fallback;
}

// Strings are parsed with base 0, so "0x10" is 16, "010" is 8 and "10" is 10, unlike the hex-only
// rule of req_addr. Text with anything left over after the number gives the fallback, as do
// booleans.
int64_t req_i64(const Json& body, const char* key, int64_t fallback) {
    const auto it = body.find(key);
    if (it == body.end()) return fallback;
    // The unsigned case has to come first, because is_number_integer is true for unsigned values
    // as well. Large ones stop at INT64_MAX and do not wrap to negative numbers.
    if (it->is_number_unsigned()) return int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 0);
        if (end != s.c_str() && *end == 0) return v;
    }
    return fallback;
}

// Out-of-range numbers are clamped and not refused: 5000000000 becomes 2147483647. Booleans count
// as 1 and 0, so a client may send true for a flag.
int req_int(const Json& body, const char* key, int fallback) {
    const auto it = body.find(key);
    if (it == body.end()) return fallback;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        // Unsigned values are limited before the cast to int64_t; a huge one would otherwise turn
        // negative and be clamped to the wrong end.
        const int64_t v =
            it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT32_MAX)) : it->get<int64_t>();
        return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 0);
        if (!s.empty() && end && *end == 0) return int(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    }
    return fallback;
}

// Only real strings are accepted, so a number under this key gives the fallback. max_len counts
// bytes, and a longer value is cut, not refused.
std::string req_str(const Json& body, const char* key, const char* fallback, size_t max_len) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return fallback ? fallback : "";
    const std::string& s = it->get_ref<const std::string&>();
    return s.size() > max_len ? s.substr(0, max_len) : s;
}

int hex_digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

void append_hex(std::string& out, uint8_t byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

// Short text is formatted once into the stack buffer. Longer text is formatted again straight into
// out, using the length reported by the first pass. No argument may point into out itself, because
// growing it can move its storage.
void append_fmt(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A formatting error leaves out as it was, and the caller is not told.
    if (n < 0) return;
    // n does not count the terminator, so 511 characters still fit into the buffer and 512 do not.
    if (size_t(n) < sizeof buf) return void(out.append(buf, size_t(n)));
    const size_t at = out.size();
    // One extra byte makes room for the NUL that vsnprintf writes, and the last resize removes it
    // again. For n = 600 the string grows by 601 and ends up 600 longer.
    out.resize(at + size_t(n) + 1);
    // The first pass used up the argument list, so it has to be started anew.
    va_start(ap, fmt);
    std::vsnprintf(&out[at], size_t(n) + 1, fmt, ap);
    va_end(ap);
    out.resize(at + size_t(n));
}

// When this returns false the error reply has already been sent, so the caller just has to return.
// Only bad_alloc is handled; other exceptions pass through.
bool reserve_reply(std::string& out, size_t cap, int id, const char* error) {
    try {
        out.reserve(cap);
        return true;
    } catch (const std::bad_alloc&) {
        reply_error(id, error);
        return false;
    }
}

void reply_plain_ok(int id) { debug_server_send_line("{\"id\":" + std::to_string(id) + ",\"ok\":true}"); }

// members is ready-made JSON text without the outer braces and is inserted unescaped. It must not
// be empty, since a comma is always written before it.
void reply_fixed(int id, const char* members) {
    debug_server_send_line("{\"id\":" + std::to_string(id) + ",\"ok\":true," + members + "}");
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

// The result has a fixed width of ten characters: 255 gives "0x000000FF". req_addr accepts this
// form, so a client can send a reported address straight back.
std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Searched in this order, and the first match wins: if two tables held the same name, the later
// entry would never be reached. The null pointer at the end stops the search.
const Command* const kCommandFamilies[] = {
    kCoreCommands,       kBiosCommands,    kScreenshotCommands, kRingCommands,   kEvcbCommands,    kStatusCommands,
    kHleCommands,        kPgxpCommands,    kExecutionCommands,  kSioCommands,    kDeviceCommands,  kAudioCommands,
    kCdromCommands,      kFntraceCommands, kDirtyRamCommands,   kInputCommands,  kHistoryCommands, kWtraceCommands,
    kWatchCommands,      kPerfCommands,    kHdTextureCommands,  kGlCommands,     kGpuCommands,     kFmvCommands,
    kWidescreenCommands, kVideoCommands,   kMmioCommands,       kParityCommands, kThreadCommands,  kXrCommands,
    kRenderPassCommands, kWsTagCommands,   kOverlayCommands,    nullptr};

// A string with a NUL would be cut where a path or a name reaches the
// system, and the reply would name what was not used. A request line is at
// most 8 KiB, so the nesting walked here stays shallow.
bool holds_nul(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
    // Keys are checked as well as values, at every depth.
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it.key().find('\0') != std::string::npos || holds_nul(it.value())) return true;
    } else if (v.is_array()) {
        for (const Json& e : v)
            if (holds_nul(e)) return true;
    }
    return false;
}

namespace {

// Compares the exact name, case included, and returns null when no table has it.
Handler find_command(const std::string& name) {
    for (const Command* const* t = kCommandFamilies; *t; ++t)
        for (const Command* c = *t; c->name; ++c)
            if (name == c->name) return c->handler;
    return nullptr;
}

// A bare word ("frame") names a command without JSON around it.
bool bare_word(const char* line, std::string* name) {
    // Only trailing blanks and carriage returns are trimmed; a leading space makes the character
    // test below fail.
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r')) --n;
    if (n == 0 || n > 63) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    name->assign(line, n);
    return true;
}

// Turns one request line into one handler call. The id is read as early as possible so that later
// errors can carry it; a bare word and a malformed line have none and are answered with id 0.
void dispatch(const char* line) {
    if (!*line) return;  // an empty line gets no reply
    static const Json kEmpty = Json::object();
    // With exceptions switched off, a syntax error yields a discarded value, which the next test
    // recognises.
    Json body = Json::parse(line, nullptr, false);
    std::string name;
    int id = 0;
    if (body.is_discarded() || !body.is_object()) {
        if (!bare_word(line, &name)) {
            reply_error(0, "malformed request (one JSON object per line)");
            return;
        }
        body = kEmpty;
    } else {
        id = req_int(body, "id", 0);
        if (holds_nul(body)) {
            reply_error(id, "string holds a NUL byte");
            return;
        }
        const auto it = body.find("cmd");
        if (it == body.end() || !it->is_string()) {
            reply_error(id, "missing cmd");
            return;
        }
        name = it->get<std::string>();
    }
    const Handler h = find_command(name);
    if (!h) {
        reply_error(id, "unknown command");
        return;
    }
    // Commands read guest memory through the bus; none of that belongs in a
    // lockstep recording running underneath.
    ls_suppress_begin();
    // The suppression begun above has to end on both ways out, so an exception is caught only to
    // undo it and is then passed on.
    try {
        h(Request{id, body, line});
    } catch (...) {
        ls_suppress_end();
        throw;
    }
    ls_suppress_end();
    // Every command answers exactly once: a client waits for one line.
    if (g_server.reply_lines == 0) reply_error(id, "command sent no reply");
}

// Keeps the first line of a command's reply; later ones are dropped.
bool take_reply_line() {
    // Claims the reply slot before the text is written. It also refuses outside a command and when
    // there is no reply object, so a stray send does nothing.
    if (!g_server.in_command || !g_server.reply || g_server.reply_lines > 0) return false;
    ++g_server.reply_lines;
    return true;
}

void poll_hook() { debug_server_poll(); }
int port_of_server() {
    int port = 0;
    debug_server_get_status(nullptr, &port, nullptr);
    return port;
}

// While listening the server is polled at the core's safe points, and a fatal
// halt keeps serving it.
void register_service(bool on) {
    // Both tables are static because their addresses are handed over and must remain valid after
    // this function returns.
    static const PsxService kTable = {.host_poll = poll_hook};
    static const PsxFatalServerOps kFatal = {.port = port_of_server, .poll = poll_hook};
    psx_services_register(PSX_SERVICE_DEBUG_SERVER, on ? &kTable : nullptr);
    psx_fatal_attach_server(on ? &kFatal : nullptr);
}

// The quit command's end: the reply was handed to the I/O thread when the
// poll returned; give it up to 2 s to reach the client, then shut down.
// Up to two seconds for the reply of the request just served to go out.
void wait_reply_out(uint64_t sent_before) {
    // Checks 400 times with 5 ms between checks, which gives the two seconds, and leaves as soon
    // as the counter has moved. If no reply goes out, the full time is spent.
    for (int i = 0; i < 400 && g_server.replies_sent.load(std::memory_order_acquire) == sent_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The order matters: the reply needs a running transport, so the wait comes before the shutdown. A
// shutdown callback set by the host replaces the direct call. std::exit then runs the handler
// registered in debug_server_init, so debug_server_shutdown may run a second time.
[[noreturn]] void finish_quit(uint64_t sent_before) {
    wait_reply_out(sent_before);
    psx_crash_trace_set_exit_origin("tcp_quit");
    if (g_server.host.shutdown) g_server.host.shutdown();
    else debug_server_shutdown();
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace

}  // namespace debug_server_detail

using namespace debug_server_detail;

// Sets up the state that the send functions depend on, and clears it on both ways out. If
// in_command stayed set after an exception, debug_server_poll would return early from then on and
// the server would stop answering.
void execute_owner_request(const void*, const char* line, morvek::diagnostics::MailboxReply* reply) {
    g_server.in_command = 1;
    g_server.reply = reply;
    g_server.reply_lines = 0;
    try {
        dispatch(line ? line : "");
    } catch (...) {
        // Handlers keep exceptions local; anything that escapes still
        // leaves the dispatcher consistent.
        g_server.in_command = 0;
        g_server.reply = nullptr;
        throw;
    }
    g_server.in_command = 0;
    g_server.reply = nullptr;
}

// The null test comes first so that a null text does not use up the reply slot; dispatch can then
// still report that nothing was sent.
void debug_server_send_line(const char* text) {
    if (text && take_reply_line()) md_mailbox_reply_line(g_server.reply, text);
}

void debug_server_send_line(const std::string& text) {
    if (take_reply_line()) g_server.reply->append_line(text.data(), text.size());
}

// Returns at once when called from inside a command. That can happen because the poll is also
// registered as a service hook, and a nested request would overwrite the reply in progress.
void debug_server_poll() {
    if (!g_server.mailbox || g_server.in_command) return;
    // Has to be read before the mailbox is polled. Read afterwards, it could already include the
    // new reply, and wait_reply_out would then wait its full time for nothing.
    const uint64_t sent_before = g_server.replies_sent.load(std::memory_order_acquire);
    md_owner_mailbox_poll(
        g_server.mailbox,
        [](void*, const char* line, MdMailboxReply* reply) { execute_owner_request(nullptr, line, reply); }, nullptr);
    // Handled before a relaunch, and since finish_quit does not return, quitting wins when both
    // are requested.
    if (g_server.quit_requested) finish_quit(sent_before);
    if (const int r = g_server.relaunch_requested) {
        // Cleared before the wait and the callback, so a poll made from within the callback does
        // not start the relaunch again.
        g_server.relaunch_requested = 0;
        wait_reply_out(sent_before);
        if (g_server.relaunch.request) g_server.relaunch.request(r == 2);
    }
}

bool debug_server_attach_relaunch(const DebugRelaunchOps* ops) {
    return psx_ops_attach(g_server.relaunch, ops, "debug server: relaunch");
}

int debug_server_request(int flag) { return g_server.requested = flag != 0; }

// The option overrides the stored request in both directions, but only with exactly "0" or "1".
// Any other text, such as "yes", leaves the decision to debug_server_request.
int debug_server_requested() {
    const char* env = psx_host_option("PSX_DEBUG_SERVER");
    if (env && std::strcmp(env, "0") == 0) return 0;
    if (env && std::strcmp(env, "1") == 0) return 1;
    return g_server.requested;
}

// Brings the server in line with the request and can be called repeatedly: it acts only when the
// wanted and the actual state differ. The port has no effect while the server is already
// listening.
void debug_server_apply_request(int port) {
    const bool want = debug_server_requested() != 0;
    if (want && g_server.listen_fd == kNoSocket) debug_server_init(port);
    else if (!want && g_server.listen_fd != kNoSocket) debug_server_shutdown();
    // A process not asked for a server never has a client to read the
    // debug-only histories (the ask is the process's own, the same in every
    // session, so they never start part-way).
    psx_diag_history_allow(want);
}

// Returns 1 when the server is listening, including when it already was, whatever port is asked
// for then. Otherwise the transport is opened first and the recorders start only once it works, so
// a failed start does not leave them running.
int debug_server_init(int port) {
    if (g_server.listen_fd != kNoSocket) return 1;
    // A process that ends with the server running must join the I/O thread
    // before the thread object is destroyed.
    static const bool kAtExit = std::atexit(debug_server_shutdown) == 0;
    (void)kAtExit;
    // A folder set earlier is kept. Without one the current directory is used, or "." if it cannot
    // be read; the error_code form keeps that failure from throwing.
    if (g_server.output_dir.empty()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        g_server.output_dir = ec ? std::string(".") : psx_path::utf8(cwd);
    }
    debug_exec_watch_arm_from_env();
    if (!transport_open(port)) return 0;
    g_server.mailbox = md_owner_mailbox_create_psx();
    if (g_server.mailbox) transport_start_io();
    // The I/O thread is started only with a mailbox in place. If either is missing, the full
    // shutdown also takes down the transport that was already opened.
    if (!g_server.mailbox || !g_server.io_running.load()) {
        debug_server_shutdown();
        return 0;
    }
    evcb_ring_start();
    frame_history_start();
    write_trace_start();
    mmio_trace_start();
    parity_trace_start();
    guest_cycle_profile_install();
    psx_diag_history_allow(1);
    input_apply_cold_boot_pad_type();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    register_service(true);
    gpu_ws_census_allow(1);
    return 1;
}

// Reached from a failed start, from quit, from a withdrawn request and at process exit, so each
// step must tolerate parts that never started or are already gone. The service hooks go first so
// that no further poll arrives, and the transport stops before the mailbox is destroyed, because
// its I/O thread takes replies from there.
void debug_server_shutdown() {
    register_service(false);
    gpu_ws_census_allow(0);
    psx_bus_attach_write_trace(nullptr);
    psx_bus_attach_store_fold(nullptr);
    psx_bus_attach_mmio_trace(nullptr);
    parity_trace_stop();
    guest_cycle_profile_uninstall();
    transport_stop();
    md_owner_mailbox_destroy(g_server.mailbox);
    g_server.mailbox = nullptr;
    g_server.reply = nullptr;
    g_server.quit_requested = false;
}

// Two pointers hold the same CPU and are set together here; changing only one would let their
// users see different states.
void debug_server_set_cpu(CPUState* cpu) {
    g_server.cpu = cpu;
    debug_cpu_ptr = cpu;
}

bool debug_server_set_shutdown_callback(const DebugShutdownOps* ops) {
    return psx_ops_attach(g_server.host, ops, "debug server: shutdown");
}

// A null or empty folder means "not chosen", and the next debug_server_init then fills in the
// current directory.
void debug_server_set_output_dir(const char* dir) { g_server.output_dir = dir ? dir : ""; }

// Each output is optional; port_of_server, for instance, asks only for the port.
void debug_server_get_status(int* listening, int* port, int* error) {
    if (listening) *listening = g_server.listen_fd != kNoSocket;
    if (port) *port = g_server.port;
    if (error) *error = g_server.listen_err;
}

// Relaxed order is enough for a lone figure that no other data depends on.
uint64_t debug_server_get_tcp_stall_ms() { return g_server.tcp_stall_ms.load(std::memory_order_relaxed); }
int debug_server_turbo_enabled() { return g_server.turbo; }
