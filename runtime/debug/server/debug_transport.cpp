// The debug server's network side: one loopback listener and the I/O thread.
// One request line and one reply per connection. Platform calls live in
// debug_socket.h.
//
// The I/O thread polls the listener and every open connection together, so
// a silent or slow client holds only its own connection. Each connection has
// its own line buffer, reply and deadlines. Complete lines go, in arrival
// order, to the one caller thread that asks the owner mailbox, one request at
// a time; pings, refusals and the save-state status are answered on the I/O
// thread (the status only when no earlier line is still waiting, so it never
// overtakes a request sent before it).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "debug_server_internal.h"
#include "debug_socket.h"
#include "psx_savestate.h"

namespace debug_server_detail {

namespace {

constexpr size_t kLineMax = kTransportLineMax;
constexpr int kSliceMs = 200;  // every wait rechecks io_running this often
constexpr int kReplyWaitMs = 2;  // the poll's wait while a reply is being made
constexpr uint64_t kIdleMs = 5000;  // a client silent this long is dropped, unanswered
constexpr uint64_t kLineCapMs = 30000;  // a line still not complete is refused
constexpr uint64_t kDrainMs = 2000;
constexpr uint64_t kStopFlushMs = 1000;  // replies made before a stop still go out
constexpr unsigned kMailboxWaitMs = 30000;
constexpr uint64_t kSendBudgetMs = 15000;
constexpr size_t kMaxConnections = 32;  // more wait in the listener's backlog
constexpr size_t kSendPiece = 1u << 20;

const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool running() { return g_server.io_running.load(std::memory_order_acquire) != 0; }

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// The request id of a line that was never parsed: the first "id" key's
// number, 0 when there is none.
int loose_id(const char* line) {
    const char* p = std::strstr(line, "\"id\"");
    if (!p) return 0;
    p += 4;
    while (*p == ' ' || *p == ':') ++p;
    if (*p == '"') ++p;
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return 0;
    const long v = std::strtol(p, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

// The I/O thread's liveness reply, with the request's id as every reply has.
std::string pong(const char* line) {
    char reply[96];
    const int n = std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n",
                                loose_id(line));
    return std::string(reply, size_t(n));
}

std::string refusal(const char* line, const char* why) {
    char reply[128];
    const int n =
        std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", loose_id(line), why);
    return std::string(reply, size_t(n));
}

// The one caller of the owner mailbox: lines in, replies out, in order.
struct Caller {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<uint64_t, std::string>> lines, replies;  // by connection serial
    bool calling = false;  // a line taken from `lines` has no reply yet
    bool stop = false;
    std::thread thread;

    void run() {
        dbg_thread_set_name("psx-dbg-call");
        std::unique_lock<std::mutex> lock(m);
        while (true) {
            cv.wait(lock, [this] { return stop || !lines.empty(); });
            if (stop) return;
            std::pair<uint64_t, std::string> job = std::move(lines.front());
            lines.pop_front();
            calling = true;
            lock.unlock();
            std::string out;
            MdMailboxResult* res = md_owner_mailbox_call(g_server.mailbox, job.second.c_str(), kMailboxWaitMs);
            if (md_mailbox_result_status(res) == morvek::diagnostics::MAILBOX_ANSWERED) {
                if (md_mailbox_result_size(res))
                    out.assign(md_mailbox_result_data(res), size_t(md_mailbox_result_size(res)));
            } else {
                out = kBusy;
            }
            md_mailbox_result_destroy(res);
            lock.lock();
            replies.emplace_back(job.first, std::move(out));
            calling = false;
        }
    }
};

enum class Phase { reading, waiting, writing, draining };

struct Connection {
    DbgSocket fd = kNoSocket;
    uint64_t serial = 0;
    Phase phase = Phase::reading;
    char buf[kLineMax + 2];
    size_t have = 0;  // bytes of the line read so far
    bool extra = false;  // bytes past the line arrived
    bool mailbox = false;  // the reply came from the owner: counted when out
    std::string out;
    size_t sent = 0;
    uint64_t opened = 0, last_byte = 0, phase_start = 0;
};

class Server {
  public:
    void run() {
        caller_.thread = std::thread([this] { caller_.run(); });
        std::vector<DbgPollItem> items;
        std::vector<Connection*> polled;
        while (running()) {
            take_replies();
            items.clear();
            polled.clear();
            bool waiting = false;
            for (const auto& c : conns_) {
                if (c->phase == Phase::waiting) {
                    waiting = true;
                    continue;
                }
                DbgPollItem it;
                it.s = c->fd;
                it.want_read = c->phase != Phase::writing;
                it.want_write = c->phase == Phase::writing;
                items.push_back(it);
                polled.push_back(c.get());
            }
            const bool listening = conns_.size() < kMaxConnections;
            if (listening) {
                DbgPollItem it;
                it.s = g_server.listen_fd;
                it.want_read = true;
                items.push_back(it);
            }
            const int r =
                dbg_sock_poll(items.data(), items.size(), std::min(waiting ? kReplyWaitMs : kSliceMs, wait_ms()));
            if (r < 0) {
                pause_briefly();
                continue;
            }
            for (size_t i = 0; i < polled.size(); ++i) {
                const DbgPollItem& it = items[i];
                if (it.readable || it.writable || it.failed) step(*polled[i]);
            }
            if (listening && items.back().readable) accept_all();
            expire();
            close_finished();
        }
        {
            std::lock_guard<std::mutex> lock(caller_.m);
            caller_.stop = true;
        }
        caller_.cv.notify_all();
        if (caller_.thread.joinable()) caller_.thread.join();
        flush_on_stop();
        for (const auto& c : conns_) dbg_sock_close(c->fd);
        conns_.clear();
    }

  private:
    Caller caller_;
    std::vector<std::unique_ptr<Connection>> conns_;
    uint64_t next_serial_ = 1;

    // Until the nearest deadline, at most a slice.
    int wait_ms() const {
        const uint64_t now = now_ms();
        uint64_t wait = kSliceMs;
        for (const auto& c : conns_) {
            const uint64_t due = deadline(*c);
            wait = due <= now ? 0 : due - now < wait ? due - now : wait;
        }
        return int(wait);
    }

    static uint64_t deadline(const Connection& c) {
        switch (c.phase) {
            case Phase::reading: {
                const uint64_t idle = c.last_byte + kIdleMs, cap = c.opened + kLineCapMs;
                return idle < cap ? idle : cap;
            }
            case Phase::writing: return c.phase_start + kSendBudgetMs;
            case Phase::draining: return c.phase_start + kDrainMs;
            case Phase::waiting: break;
        }
        return UINT64_MAX;
    }

    void accept_all() {
        while (conns_.size() < kMaxConnections) {
            bool transient = false;
            const DbgSocket fd = dbg_sock_accept(g_server.listen_fd, &transient);
            if (fd == kNoSocket) {
                if (!transient) pause_briefly();
                return;
            }
            if (!dbg_sock_set_nonblocking(fd)) {
                dbg_sock_close(fd);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->serial = next_serial_++;
            c->opened = c->last_byte = now_ms();
            c->buf[0] = 0;
            conns_.push_back(std::move(c));
        }
    }

    void reply(Connection& c, std::string text, bool mailbox) {
        c.out = std::move(text);
        c.sent = 0;
        c.mailbox = mailbox;
        c.phase = Phase::writing;
        c.phase_start = now_ms();
    }

    void finish(Connection& c) {
        if (c.mailbox) g_server.replies_sent.fetch_add(1, std::memory_order_release);
        c.mailbox = false;
        dbg_sock_close(c.fd);
        c.fd = kNoSocket;
    }

    void step(Connection& c) {
        if (c.phase == Phase::reading) return read_some(c);
        if (c.phase == Phase::writing) return write_some(c);
        if (c.phase == Phase::draining) {
            char sink[4096];
            bool transient = false;
            const long n = dbg_sock_recv(c.fd, sink, sizeof sink, &transient);
            if (n <= 0 && !(n < 0 && transient)) finish(c);
        }
    }

    void read_some(Connection& c) {
        bool transient = false;
        const long n = dbg_sock_recv(c.fd, c.buf + c.have, kLineMax + 1 - c.have, &transient);
        if (n < 0 && transient) return;
        if (n <= 0) return finish(c);  // closed or failed before a whole line: no reply
        const size_t old = c.have;
        c.have += size_t(n);
        c.buf[c.have] = 0;
        c.last_byte = now_ms();
        size_t len = 0;
        const TransportLineRead got = transport_scan_line(c.buf, old, c.have, &len, &c.extra);
        if (got == TransportLineRead::too_long) {
            // A cut line could run a command on half its data: refuse it whole.
            return reply(c, refusal(c.buf, "request line too long"), false);
        }
        if (got != TransportLineRead::line) return;
        if (transport_is_ping(c.buf, len)) return reply(c, pong(c.buf), false);
        std::string own;
        {
            std::lock_guard<std::mutex> lock(caller_.m);
            // Read under the lock: a line before it that is still being
            // answered could change the status after the read.
            const bool idle = caller_.lines.empty() && !caller_.calling;
            if (!idle || !transport_own_reply(c.buf, len, &own)) {
                c.phase = Phase::waiting;
                caller_.lines.emplace_back(c.serial, std::string(c.buf, len));
            }
        }
        if (!own.empty()) return reply(c, own, false);
        caller_.cv.notify_one();
    }

    void write_some(Connection& c) {
        while (c.sent < c.out.size()) {
            const size_t left = c.out.size() - c.sent;
            bool transient = false;
            const long n =
                dbg_sock_send(c.fd, c.out.data() + c.sent, left < kSendPiece ? left : kSendPiece, &transient);
            if (n < 0 && transient) return;
            if (n <= 0) return finish(c);  // peer gone: the rest is dropped
            c.sent += size_t(n);
        }
        g_server.tcp_stall_ms.fetch_add(now_ms() - c.phase_start, std::memory_order_relaxed);
        if (c.mailbox) g_server.replies_sent.fetch_add(1, std::memory_order_release);
        c.mailbox = false;
        c.out.clear();
        if (!c.extra) return finish(c);
        // Unread input makes the close a reset, which can throw away the
        // reply the client has not read yet. End our side and read the rest
        // away first, for a bounded time.
        dbg_sock_shutdown_send(c.fd);
        c.phase = Phase::draining;
        c.phase_start = now_ms();
    }

    // A command that ends the session (a menu's quit or restart) answers
    // just before the stop: replies already made still go out, for a
    // bounded time. Nothing new is read or accepted.
    void flush_on_stop() {
        take_replies();
        const uint64_t until = now_ms() + kStopFlushMs;
        std::vector<DbgPollItem> items;
        std::vector<Connection*> polled;
        for (uint64_t now = now_ms(); now < until; now = now_ms()) {
            items.clear();
            polled.clear();
            for (const auto& c : conns_) {
                if (c->fd == kNoSocket || (c->phase != Phase::writing && c->phase != Phase::draining)) continue;
                DbgPollItem it;
                it.s = c->fd;
                it.want_read = c->phase == Phase::draining;
                it.want_write = c->phase == Phase::writing;
                items.push_back(it);
                polled.push_back(c.get());
            }
            if (items.empty()) return;
            const uint64_t left = until - now;
            if (dbg_sock_poll(items.data(), items.size(), int(left < uint64_t(kSliceMs) ? left : kSliceMs)) < 0) return;
            for (size_t i = 0; i < polled.size(); ++i)
                if (items[i].readable || items[i].writable || items[i].failed) step(*polled[i]);
        }
    }

    void take_replies() {
        std::deque<std::pair<uint64_t, std::string>> ready;
        {
            std::lock_guard<std::mutex> lock(caller_.m);
            ready.swap(caller_.replies);
        }
        for (auto& [serial, text] : ready) {
            for (const auto& c : conns_)
                if (c->serial == serial && c->fd != kNoSocket) {
                    reply(*c, std::move(text), true);
                    break;
                }
        }
    }

    void expire() {
        const uint64_t now = now_ms();
        for (const auto& c : conns_) {
            if (c->fd == kNoSocket || now < deadline(*c)) continue;
            if (c->phase == Phase::reading && now >= c->opened + kLineCapMs) {
                // Still trickling in: the client hears why, once.
                c->extra = true;
                reply(*c, refusal(c->buf, "request line not complete in time"), false);
            } else {
                finish(*c);  // silent, or its reply or drain ran out of time
            }
        }
    }

    void close_finished() {
        size_t keep = 0;
        for (size_t i = 0; i < conns_.size(); ++i)
            if (conns_[i]->fd != kNoSocket) conns_[keep++] = std::move(conns_[i]);
        conns_.resize(keep);
    }
};

void io_thread_main() {
    dbg_thread_set_name("psx-dbg-io");
    Server server;
    server.run();
}

}  // namespace

// Looks for the line's end in buf[0, off) after `old` bytes already seen
// (buf NUL-terminated at off). A line needs its line feed within
// kLineMax + 1 bytes. On a line, buf holds it NUL-terminated with the line
// feed and one carriage return cut.
TransportLineRead transport_scan_line(char* buf, size_t old, size_t off, size_t* out_len, bool* extra) {
    char* lf = static_cast<char*>(std::memchr(buf + old, '\n', off - old));
    if (!lf) {
        if (off <= kLineMax) return TransportLineRead::none;
        *out_len = off;
        *extra = true;
        return TransportLineRead::too_long;
    }
    *extra = lf + 1 < buf + off;
    *lf = 0;
    size_t len = size_t(lf - buf);
    if (len > 0 && buf[len - 1] == '\r') buf[--len] = 0;
    *out_len = len;
    return TransportLineRead::line;
}

bool transport_is_ping(const char* line, size_t length) {
    // Cheap pre-test before parsing: most requests are not pings.
    if (!std::memchr(line, 'p', length)) return false;
    const Json j = Json::parse(line, line + length, nullptr, false);
    if (!j.is_object()) return false;
    const auto it = j.find("cmd");
    return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == "ping";
}

bool transport_own_reply(const char* line, size_t length, std::string* reply) {
    static const char kStatus[] = "savestate_status";
    if (!reply || std::string_view(line, length).find(kStatus) == std::string_view::npos) return false;
    const Json j = Json::parse(line, line + length, nullptr, false);
    if (!j.is_object() || holds_nul(j)) return false;
    const auto it = j.find("cmd");
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>() != kStatus) return false;
    // Nothing published yet: the emulation thread answers (or refuses) it.
    char members[256] = {};
    savestate_status_published(members, sizeof members);
    *reply = savestate_status_reply(req_int(j, "id", 0), members);
    if (reply->empty()) return false;
    *reply += '\n';
    return true;
}

std::string savestate_status_reply(int id, const char* members) {
    if (!members || !*members) return {};
    char out[320];
    const int n = std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,%s}", id, members);
    return std::string(out, n > 0 ? std::min(size_t(n), sizeof out - 1) : 0);
}

bool transport_open(int port) {
    if (port > 0) g_server.port = port;
    g_server.listen_err = 0;
    const char* stage = "";
    const DbgSocket fd = dbg_sock_listen_loopback(g_server.port, 16, &g_server.listen_err, &stage);
    if (fd == kNoSocket) {
        if (std::strcmp(stage, "bind") == 0) std::printf("psxmorvek: debug server bind(%d) FAILED\n", g_server.port);
        else if (std::strcmp(stage, "listen") != 0) std::printf("psxmorvek: debug server %s FAILED\n", stage);
        return false;
    }
    g_server.listen_fd = fd;
    std::printf("psxmorvek: debug server LISTENING on 127.0.0.1:%d\n", g_server.port);
    std::fflush(stdout);
    return true;
}

void transport_start_io() {
    g_server.io_running.store(1, std::memory_order_release);
    try {
        g_server.io_thread = std::thread(io_thread_main);
    } catch (...) { g_server.io_running.store(0, std::memory_order_release); }
}

void transport_stop() {
    g_server.io_running.store(0, std::memory_order_release);
    if (g_server.mailbox) md_owner_mailbox_stop(g_server.mailbox);
    if (g_server.io_thread.joinable()) g_server.io_thread.join();
    dbg_sock_close(g_server.listen_fd);
    g_server.listen_fd = kNoSocket;
}

}  // namespace debug_server_detail
