// A netplay table for the helpers' tests: each slot answers from this
// record and notes what it was handed.
#pragma once

#include <string>
#include <vector>

#include "launcher_model.h"

namespace np_test {

// A test sets the answers before it calls a helper and reads the notes afterwards. The slots make
// no connection between the two: connect, for one, counts the call but leaves connected as it was,
// so a test moves such state forward itself.
struct Fake {
    bool connected = false, connecting = false;
    int connects = 0, lists = 0;
    std::vector<MorvekLauncherCNetplayMember> members;
    std::vector<MorvekLauncherCNetplayLobby> rooms;
    std::vector<MorvekLauncherCNetplayChatMessage> chat;
    std::vector<std::string> addresses;
    std::string last_error, automatch_error, handle, sent_name, joined, blocks, chat_sent;
    int account_state = 0, join_answer = 0, start_answer = 0, queue_answer = 0, blocks_sent = 0;
    // The settings start at -1 so that a slot that was never called can be told from one that was
    // handed 0.
    int delay_set = -1, prediction_set = -1, ready = -1, cleared_errors = 0, cleared_launch = 0;
    bool rollback_answer = true;
    MorvekLauncherCNetplayLaunch launch{};
};

// The cast holds because table() puts a Fake pointer into context, and the slots pass that same
// context here.
inline Fake& F(void* c) { return *static_cast<Fake*>(c); }

// Builds the table around f, which is not copied and must outlive it. The slots are plain function
// pointers made from lambdas without captures, so context is their one way to the record. Slots
// not set below, such as in_lobby, stay null.
inline MorvekLauncherCNetplayCallbacks table(Fake* f) {
    MorvekLauncherCNetplayCallbacks t{};
    t.context = f;
    t.connect = [](void* c) { ++F(c).connects; };
    t.connected = [](void* c) -> int32_t { return F(c).connected; };
    t.connecting = [](void* c) -> int32_t { return F(c).connecting; };
    t.request_list = [](void* c) { ++F(c).lists; };
    t.set_player_name = [](void* c, const char* n) { F(c).sent_name = n; };
    t.member_count = [](void* c) -> int32_t { return int32_t(F(c).members.size()); };
    t.member_get = [](void* c, int32_t i, MorvekLauncherCNetplayMember* out) -> int32_t {
        // An index outside the list, say 2 with two members, answers 0 and leaves *out untouched.
        if (i < 0 || size_t(i) >= F(c).members.size()) return 0;
        *out = F(c).members[size_t(i)];
        return 1;
    };
    t.list_count = [](void* c) -> int32_t { return int32_t(F(c).rooms.size()); };
    t.list_get = [](void* c, int32_t i, MorvekLauncherCNetplayLobby* out) -> int32_t {
        if (i < 0 || size_t(i) >= F(c).rooms.size()) return 0;
        *out = F(c).rooms[size_t(i)];
        return 1;
    };
    // The target alone is noted; the other two arguments are ignored.
    t.join = [](void* c, const char* target, const char*, char*) -> int32_t {
        F(c).joined = target;
        return F(c).join_answer;
    };
    t.local_address_get = [](void* c, int32_t i, MorvekLauncherCNetplayLocalAddress* out) -> int32_t {
        if (i < 0 || size_t(i) >= F(c).addresses.size()) return 0;
        // Cuts an address that is too long for the field and still ends it with a zero.
        std::snprintf(out->address, sizeof out->address, "%s", F(c).addresses[size_t(i)].c_str());
        return 1;
    };
    // The pointer leads into the record's own string, so a caller has to finish with the code
    // before it calls clear_last_error.
    t.last_error = [](void* c) -> const char* { return F(c).last_error.c_str(); };
    t.clear_last_error = [](void* c) {
        F(c).last_error.clear();
        ++F(c).cleared_errors;
    };
    t.automatch_error = [](void* c) -> const char* { return F(c).automatch_error.c_str(); };
    t.automatch_queue = [](void* c, const char*) -> int32_t { return F(c).queue_answer; };
    t.account_state = [](void* c) -> int32_t { return F(c).account_state; };
    t.account_handle = [](void* c) -> const char* { return F(c).handle.c_str(); };
    // The value is dropped: rollback_get goes on answering what the test put into rollback_answer.
    t.rollback_set = [](void*, int32_t) {};
    t.rollback_get = [](void* c) -> int32_t { return F(c).rollback_answer; };
    t.input_delay_set = [](void* c, int32_t v) { F(c).delay_set = v; };
    t.input_prediction_set = [](void* c, int32_t v) { F(c).prediction_set = v; };
    t.set_ready = [](void* c, int32_t r) { F(c).ready = r; };
    t.request_start = [](void* c, const MorvekLauncherCSettings*) -> int32_t { return F(c).start_answer; };
    // Reports success even for an untouched record, so its active field has to tell whether there
    // is a launch.
    t.fill_launch = [](void* c, MorvekLauncherCNetplayLaunch* out) -> int32_t {
        *out = F(c).launch;
        return 1;
    };
    t.launch_pending = [](void*) -> int32_t { return 0; };
    t.clear_launch_pending = [](void* c) { ++F(c).cleared_launch; };
    // Keeps the latest list and counts the sends, so a repeated send of the same list still shows.
    t.set_blocks = [](void* c, const char* b) {
        F(c).blocks = b;
        ++F(c).blocks_sent;
    };
    t.server_chat_send = [](void* c, const char* text) -> int32_t {
        F(c).chat_sent = text;
        return 0;
    };
    t.server_chat_count = [](void* c) -> int32_t { return int32_t(F(c).chat.size()); };
    t.server_chat_get = [](void* c, int32_t i, MorvekLauncherCNetplayChatMessage* out) -> int32_t {
        if (i < 0 || size_t(i) >= F(c).chat.size()) return 0;
        *out = F(c).chat[size_t(i)];
        return 1;
    };
    return t;
}

// A member with all other fields zero. The round trip is taken as given, negative values included.
inline MorvekLauncherCNetplayMember member(int seat, int rtt, bool local = false) {
    MorvekLauncherCNetplayMember m{};
    m.seat = seat, m.rtt_ms = rtt, m.is_local = local;
    return m;
}

}  // namespace np_test
