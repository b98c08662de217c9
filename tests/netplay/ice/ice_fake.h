// A scripted ICE library for the agent's tests: it records what the agent
// asks, answers with the description a test sets, and fires the library's
// callbacks when the test says so. Two fakes can be linked so that a send on
// one arrives at the other at once.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "mnet_ice.h"

namespace ice_fake {

struct Impl {
    MNetIceBackendConfig config{};
    std::string stun, turn, bind;
    MNetIceBackendCallbacks cb{};
    void* user = nullptr;
    bool alive = true;
    int gathers = 0;
    std::string remote_description;
    std::vector<std::string> remote_candidates;
    int remote_done = 0;
    std::vector<std::string> sent;
    Impl* link = nullptr;
    std::string sel_local, sel_remote;

    void state(int s) { cb.state_changed(s, user); }
    void candidate(const char* line) { cb.candidate(line, user); }
    void done() { cb.gathering_done(user); }
    void receive(const std::string& d) { cb.receive(d.data(), d.size(), user); }
};

inline std::vector<Impl*>& all() {
    static std::vector<Impl*> v;
    return v;
}
inline std::string& local_sdp() {
    static std::string s = "v=0\nm=- 9 ICE/SDP\na=ice-ufrag:abcd\na=ice-pwd:0123456789abcdef01234567\n";
    return s;
}
inline bool& refuse_create() {
    static bool b = false;
    return b;
}
inline Impl* last() { return all().empty() ? nullptr : all().back(); }

inline void* create(const MNetIceBackendConfig* c, const MNetIceBackendCallbacks* cb, void* user) {
    if (refuse_create()) return nullptr;
    auto* i = new Impl();
    i->config = *c;
    i->stun = c->stun_host ? c->stun_host : "";
    i->turn = c->turn_host ? c->turn_host : "";
    i->bind = c->bind_address ? c->bind_address : "";
    i->cb = *cb;
    i->user = user;
    all().push_back(i);
    return i;
}
inline void destroy(void* p) {
    auto* i = static_cast<Impl*>(p);
    i->alive = false;
    for (Impl* o : all())
        if (o->link == i) o->link = nullptr;
}
inline int gather(void* p) {
    ++static_cast<Impl*>(p)->gathers;
    return 0;
}
inline int description(void*, char* out, size_t size) {
    std::snprintf(out, size, "%s", local_sdp().c_str());
    return 0;
}
inline int set_remote(void* p, const char* sdp) {
    static_cast<Impl*>(p)->remote_description = sdp;
    return 0;
}
inline int add_candidate(void* p, const char* line) {
    static_cast<Impl*>(p)->remote_candidates.push_back(line);
    return 0;
}
inline int remote_done(void* p) {
    ++static_cast<Impl*>(p)->remote_done;
    return 0;
}
inline int send(void* p, const void* d, size_t n) {
    auto* i = static_cast<Impl*>(p);
    i->sent.emplace_back(static_cast<const char*>(d), n);
    if (i->link && i->link->alive) i->link->cb.receive(d, n, i->link->user);
    return 0;
}
inline int selected(void* p, char* l, size_t ls, char* r, size_t rs) {
    auto* i = static_cast<Impl*>(p);
    std::snprintf(l, ls, "%s", i->sel_local.c_str());
    std::snprintf(r, rs, "%s", i->sel_remote.c_str());
    return 0;
}
inline int addresses(void* p, char* l, size_t ls, char* r, size_t rs) {
    auto* i = static_cast<Impl*>(p);
    std::snprintf(l, ls, "%s", i->sel_local.empty() ? "" : "127.0.0.1:1000");
    std::snprintf(r, rs, "%s", i->sel_remote.empty() ? "" : "127.0.0.1:2000");
    return 0;
}

inline const MNetIceBackend kTable = {.create = create,
                                      .destroy = destroy,
                                      .gather = gather,
                                      .local_description = description,
                                      .set_remote_description = set_remote,
                                      .add_remote_candidate = add_candidate,
                                      .set_remote_gathering_done = remote_done,
                                      .send = send,
                                      .selected_candidates = selected,
                                      .selected_addresses = addresses};

inline int& scopes() {
    static int n = 0;
    return n;
}

// Attaches the fake for one test and forgets its agents after it. The agents
// are the fake's, not a scope's: with two scopes alive (two hubs in one case)
// the last to end frees them, after every hub has destroyed its own.
struct Scope {
    Scope() {
        if (scopes()++) return;
        mnet_ice_attach_backend(&kTable);
        refuse_create() = false;
    }
    ~Scope() {
        if (--scopes()) return;
        for (Impl* i : all()) delete i;
        all().clear();
        refuse_create() = false;
        mnet_ice_attach_backend(nullptr);
    }
};

}  // namespace ice_fake
