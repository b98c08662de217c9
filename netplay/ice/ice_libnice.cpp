// The ICE library's operations on libnice. One GLib main loop thread, started
// with the first agent, runs every agent's sources and callbacks. libnice's
// component states 0-5 are the agent's states as they are; its credentials
// and candidates travel as its SDP form ("a=ice-ufrag", "a=ice-pwd" and
// "a=candidate:" lines). Tearing an agent down happens on the loop thread,
// so no callback can run into a freed record.
#include <nice/agent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "mnet_ice.h"

namespace {

// Context and loop are shared by the agents and last as long as the process.
struct Loop {
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
};

Loop& shared_loop() {
    static Loop l;
    static std::once_flag once;
    // Agents may be created from several threads, and call_once makes sure that only one loop and
    // one thread come of it. The thread is detached because nothing ever stops the loop.
    std::call_once(once, [] {
        l.ctx = g_main_context_new();
        l.loop = g_main_loop_new(l.ctx, FALSE);
        std::thread([] {
            // Makes this context the thread's default, so asynchronous GLib work begun inside
            // callbacks also runs on this loop.
            g_main_context_push_thread_default(l.ctx);
            g_main_loop_run(l.loop);
        }).detach();
    });
    return l;
}

// Handed to libnice as the user data of each callback, so it must outlive the last of them;
// nice_destroy sees to that order.
struct NiceImpl {
    NiceAgent* agent = nullptr;
    guint stream = 0;
    MNetIceBackendCallbacks cb{};
    void* user = nullptr;
    std::mutex m;  // the selected pair
    // Owned copies, null until a pair is chosen. The loop thread replaces them while other threads
    // may read them, hence the mutex.
    NiceCandidate* sel_local = nullptr;
    NiceCandidate* sel_remote = nullptr;
};

// libnice takes numeric server addresses.
bool resolve_ipv4(const char* host, char* out, size_t size) {
    addrinfo hints{};
    // Restricts the lookup to IPv4. getaddrinfo blocks, so creating an agent with a server name
    // can wait for DNS.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    // NI_NUMERICHOST turns the first result into address text without a reverse lookup; a buffer
    // that is too small makes it fail.
    const bool ok = getnameinfo(res->ai_addr, res->ai_addrlen, out, socklen_t(size), nullptr, 0, NI_NUMERICHOST) == 0;
    freeaddrinfo(res);
    return ok;
}

void on_state(NiceAgent*, guint, guint, guint state, gpointer data) {
    auto* n = static_cast<NiceImpl*>(data);
    n->cb.state_changed(int(state), n->user);
}

void on_candidate(NiceAgent* agent, NiceCandidate* cand, gpointer data) {
    auto* n = static_cast<NiceImpl*>(data);
    gchar* line = nice_agent_generate_local_candidate_sdp(agent, cand);
    // The line is freed right after the callback, so a receiver that wants to keep it has to copy
    // it.
    if (line) n->cb.candidate(line, n->user);
    g_free(line);
}

void on_gathering_done(NiceAgent*, guint, gpointer data) {
    auto* n = static_cast<NiceImpl*>(data);
    n->cb.gathering_done(n->user);
}

void on_pair(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer data) {
    auto* n = static_cast<NiceImpl*>(data);
    // The pair can change more than once, so the older copies are freed first. Copies are needed
    // because the signal's candidates belong to libnice.
    std::lock_guard<std::mutex> g(n->m);
    if (n->sel_local) nice_candidate_free(n->sel_local);
    if (n->sel_remote) nice_candidate_free(n->sel_remote);
    n->sel_local = nice_candidate_copy(local);
    n->sel_remote = nice_candidate_copy(remote);
}

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* n = static_cast<NiceImpl*>(data);
    n->cb.receive(buf, len, n->user);
}

void* nice_create(const MNetIceBackendConfig* c, const MNetIceBackendCallbacks* cb, void* user) {
    Loop& l = shared_loop();
    auto* n = new NiceImpl();
    n->cb = *cb;
    n->user = user;
    // With trickle on, candidates are passed on singly as they are found, through on_candidate.
    NiceAgent* a = nice_agent_new_full(l.ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    if (!a) {
        delete n;
        return nullptr;
    }
    n->agent = a;
    // No router mapping from inside the agent: the port job owns that.
    g_object_set(a, "controlling-mode", gboolean(c->controlling != 0), "upnp", FALSE, "ice-tcp", FALSE, "force-relay",
                 gboolean(c->force_relay != 0), nullptr);
    char ip[64];
    // A STUN name that does not resolve is no error: the agent is made without it and can still
    // offer its host candidates.
    if (c->stun_host && c->stun_host[0] && resolve_ipv4(c->stun_host, ip, sizeof ip))
        g_object_set(a, "stun-server", ip, "stun-server-port", guint(c->stun_port), nullptr);
    if (c->bind_address && c->bind_address[0]) {
        NiceAddress addr;
        nice_address_init(&addr);
        // With an address added, libnice gathers on it alone. Text that does not parse leaves the
        // default, which is to find the local interfaces itself.
        if (nice_address_set_from_string(&addr, c->bind_address)) nice_agent_add_local_address(a, &addr);
    }
    // One stream with one component, which is the constant 1 in the calls below. A stream id of 0
    // means failure.
    n->stream = nice_agent_add_stream(a, 1);
    if (!n->stream) {
        g_object_unref(a);
        delete n;
        return nullptr;
    }
    // libnice matches remote SDP to streams by name and refuses to parse it for an unnamed one, so
    // nice_set_remote_description depends on this.
    nice_agent_set_stream_name(a, n->stream, "application");
    if (c->turn_host && c->turn_host[0] && resolve_ipv4(c->turn_host, ip, sizeof ip))
        nice_agent_set_relay_info(a, n->stream, 1, ip, c->turn_port, c->turn_user ? c->turn_user : "",
                                  c->turn_password ? c->turn_password : "", NICE_RELAY_TYPE_TURN_UDP);
    // An equal lower and upper bound pins the agent to that one port; 0 leaves the choice open.
    if (c->local_port) nice_agent_set_port_range(a, n->stream, 1, c->local_port, c->local_port);
    // Connected after the last step that can fail, so the early returns have no handlers to undo,
    // and before nice_gather can run, so no candidate is missed.
    g_signal_connect(a, "component-state-changed", G_CALLBACK(on_state), n);
    g_signal_connect(a, "new-candidate-full", G_CALLBACK(on_candidate), n);
    g_signal_connect(a, "candidate-gathering-done", G_CALLBACK(on_gathering_done), n);
    g_signal_connect(a, "new-selected-pair-full", G_CALLBACK(on_pair), n);
    nice_agent_attach_recv(a, n->stream, 1, l.ctx, on_recv, n);
    return n;
}

// Lives on the stack of the waiting thread, which may not return before done is set.
struct Teardown {
    NiceImpl* n;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

void teardown_now(NiceImpl* n) {
    // Handlers and receiver go first, so that removing the stream and releasing the agent cannot
    // call into the record.
    g_signal_handlers_disconnect_by_data(n->agent, n);
    nice_agent_attach_recv(n->agent, n->stream, 1, shared_loop().ctx, nullptr, nullptr);
    nice_agent_remove_stream(n->agent, n->stream);
    g_object_unref(n->agent);
}

gboolean teardown_on_loop(gpointer data) {
    auto* t = static_cast<Teardown*>(data);
    teardown_now(t->n);
    std::lock_guard<std::mutex> g(t->m);
    t->done = true;
    // Notifying with the mutex still held keeps the waiter from returning and destroying the
    // condition variable during this call.
    t->cv.notify_one();
    return G_SOURCE_REMOVE;
}

void nice_destroy(void* impl) {
    auto* n = static_cast<NiceImpl*>(impl);
    if (!n) return;
    GMainContext* ctx = shared_loop().ctx;
    // A destroy from inside a callback is already on the loop thread and runs in place. Other
    // threads hand the work over and block, so they must not hold a lock that a callback needs, or
    // the loop would never reach the teardown.
    if (g_main_context_is_owner(ctx)) {
        teardown_now(n);
    } else {
        Teardown t{n, {}, {}, false};
        g_main_context_invoke(ctx, teardown_on_loop, &t);
        std::unique_lock<std::mutex> g(t.m);
        t.cv.wait(g, [&] { return t.done; });
    }
    // No callback can run any more, so the pair is freed without the mutex.
    if (n->sel_local) nice_candidate_free(n->sel_local);
    if (n->sel_remote) nice_candidate_free(n->sel_remote);
    delete n;
}

int nice_gather(void* impl) {
    auto* n = static_cast<NiceImpl*>(impl);
    return nice_agent_gather_candidates(n->agent, n->stream) ? 0 : -1;
}

int nice_local_description(void* impl, char* out, size_t size) {
    auto* n = static_cast<NiceImpl*>(impl);
    gchar* sdp = nice_agent_generate_local_sdp(n->agent);
    if (!sdp) return -1;
    // The text needs its length plus one byte. If it does not fit, the output is cut off and the
    // result is -1, so a partial description is not taken for a whole one.
    const bool fits = std::strlen(sdp) < size;
    std::snprintf(out, size, "%s", sdp);
    g_free(sdp);
    return fits ? 0 : -1;
}

int nice_set_remote_description(void* impl, const char* sdp) {
    auto* n = static_cast<NiceImpl*>(impl);
    // The call returns the number of candidates added. Zero is fine, since a trickled description
    // may carry credentials alone; only a negative value is an error.
    return nice_agent_parse_remote_sdp(n->agent, sdp) >= 0 ? 0 : -1;
}

int nice_add_remote_candidate(void* impl, const char* line) {
    auto* n = static_cast<NiceImpl*>(impl);
    char buf[600];
    // Accepts a line with or without the "a=" prefix, because the parser wants the full SDP
    // attribute.
    std::snprintf(buf, sizeof buf, "%s%s", std::strncmp(line, "a=", 2) == 0 ? "" : "a=", line);
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(n->agent, n->stream, buf);
    if (!c) return -1;
    GSList* list = g_slist_append(nullptr, c);
    // libnice copies what it takes from the list, so the list and the candidate are both freed
    // here. Zero added still counts as success.
    const int added = nice_agent_set_remote_candidates(n->agent, n->stream, 1, list);
    g_slist_free(list);
    nice_candidate_free(c);
    return added >= 0 ? 0 : -1;
}

int nice_remote_gathering_done(void* impl) {
    auto* n = static_cast<NiceImpl*>(impl);
    // Tells libnice to expect no more remote candidates, which it cannot know by itself when they
    // are trickled.
    return nice_agent_peer_candidate_gathering_done(n->agent, n->stream) ? 0 : -1;
}

int nice_send(void* impl, const void* data, size_t len) {
    auto* n = static_cast<NiceImpl*>(impl);
    // Success means that the whole datagram was accepted; a short count or an error gives -1.
    return nice_agent_send(n->agent, n->stream, 1, guint(len), static_cast<const gchar*>(data)) == gint(len) ? 0 : -1;
}

void candidate_text(NiceImpl* n, const NiceCandidate* c, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!c) return;
    // The generator only formats the candidate it is given, so it serves for the remote one too.
    gchar* line = nice_agent_generate_local_candidate_sdp(n->agent, const_cast<NiceCandidate*>(c));
    if (line) std::snprintf(out, size, "%s", line);
    g_free(line);
}

void address_text(const NiceCandidate* c, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!c) return;
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    const bool v6 = nice_address_ip_version(&c->addr) == 6;
    // IPv6 addresses get brackets, since their own colons would otherwise run into the port.
    std::snprintf(out, size, v6 ? "[%s]:%u" : "%s:%u", ip, nice_address_get_port(&c->addr));
}

int nice_selected_candidates(void* impl, char* local, size_t ls, char* remote, size_t rs) {
    auto* n = static_cast<NiceImpl*>(impl);
    // Held while formatting, so that on_pair cannot free the candidates meanwhile. Before a pair
    // is chosen both texts are empty and the result is -1.
    std::lock_guard<std::mutex> g(n->m);
    candidate_text(n, n->sel_local, local, ls);
    candidate_text(n, n->sel_remote, remote, rs);
    return n->sel_local ? 0 : -1;
}

int nice_selected_addresses(void* impl, char* local, size_t ls, char* remote, size_t rs) {
    auto* n = static_cast<NiceImpl*>(impl);
    std::lock_guard<std::mutex> g(n->m);
    address_text(n->sel_local, local, ls);
    address_text(n->sel_remote, remote, rs);
    return n->sel_local ? 0 : -1;
}

const MNetIceBackend kNice = {.create = nice_create,
                              .destroy = nice_destroy,
                              .gather = nice_gather,
                              .local_description = nice_local_description,
                              .set_remote_description = nice_set_remote_description,
                              .add_remote_candidate = nice_add_remote_candidate,
                              .set_remote_gathering_done = nice_remote_gathering_done,
                              .send = nice_send,
                              .selected_candidates = nice_selected_candidates,
                              .selected_addresses = nice_selected_addresses};

}  // namespace

const MNetIceBackend* mnet_ice_libnice_backend() { return &kNice; }
