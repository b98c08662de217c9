// --netplay-query: the hand-off record another launcher writes for this
// build, read bounded and answered into "<query>.answer" whatever it holds.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "morvek_launcher.h"
#include "netplay_query.h"

// Stores the input as a file in an emptied scratch folder and has netplay_answer_query read it by
// path, starting from zeroed settings. The outcome is not compared with anything, so a run fails
// only if the call itself crashes or hangs. kv_fuzz_seeds supplies JSON queries to start from: an
// identity, a settle and one with another value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const std::string query = kv_fuzz::put_file("q.json", data, size);
    MorvekLauncherCSettings settings{};
    netplay_answer_query(query, settings, "");
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    using nlohmann::json;
    const json slots = json::array({{{"slot", 0}, {"player_id", "p-ann"}}, {{"slot", 1}, {"player_id", "p-bo"}}});
    const json seat = {{"op", "joined"},  {"lobby_id", "L1"},          {"session_id", 5},
                       {"local_slot", 1}, {"host_player_id", "p-ann"}, {"host_endpoint", "127.0.0.1:7777"},
                       {"slots", slots}};
    // Repeats the seat's host endpoint, session 5 and slots, so the two halves of the settle query
    // agree; the seat's local_slot 1 is also where slots lists p-bo, the handoff_player_id.
    const json launch = {{"op", "launch"},
                         {"host_endpoint", "127.0.0.1:7777"},
                         {"guest_endpoint", "127.0.0.1:7778"},
                         {"session_id", 5},
                         {"player_count", 2},
                         {"max_slots", 2},
                         {"slots", slots},
                         {"match_caps", {{"input_delay", 4}, {"input_prediction", 8}, {"rollback", false}}}};
    auto seed = [&](const char* name, const json& j) {
        const std::string text = j.dump();
        out.push_back({name, std::vector<uint8_t>(text.begin(), text.end())});
    };
    seed("identity", {{"handoff_query", "identity"}});
    seed("settle", {{"handoff_query", "settle"},
                    {"handoff_player_id", "p-bo"},
                    {"handoff_seat", seat},
                    {"handoff_launch", launch}});
    seed("unknown", {{"handoff_query", "weather"}});
}
