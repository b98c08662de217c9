// The query answer file. It is built in memory and put in place whole (a
// temporary renamed over the name), so a reader never sees half an answer;
// what the lobby would be sent is built by the lobby client's own message
// writers, without a connection.
#include "netplay_query.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "launcher_bridge.h"
#include "lobby_table.h"
#include "morvek_launcher.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_lobby.h"

namespace {

std::string field(const nlohmann::json& j, const char* key, size_t limit) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    const std::string s = it->get<std::string>();
    return s.substr(0, limit);
}

void append_message(std::string& answer, const char* key, int built, const char* text) {
    if (built == 0) answer += std::string(",\"") + key + "\":" + text;
}

}  // namespace

std::string netplay_query_json_text(const std::string& value) {
    std::string out = "\"";
    for (const char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') out += '\\', out += ch;
        else out += c < 32 ? ' ' : ch;
    }
    return out + "\"";
}

int netplay_answer_query(const std::string& query_path, const MorvekLauncherCSettings& settings,
                         const std::string& disc_path) {
    // A hand-off record is a few KiB. A FIFO would hold the read until a
    // writer came and a device would never end, so anything but a regular
    // file of a sane size is refused; a missing file reads as empty.
    static constexpr PSXMorvekV4::HostFileKind kQuery{"a netplay query", 1 << 20};
    std::string text, why;
    if (!PSXMorvekV4::host_read_bounded(query_path, kQuery, &text, &why)) {
        if (errno != ENOENT || !why.empty()) {
            std::fprintf(stderr, "psxmorvek: cannot read --netplay-query %s: %s\n", query_path.c_str(),
                         why.empty() ? std::strerror(errno) : why.c_str());
            return 1;
        }
        text.clear();
    }
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    const std::string query = field(j, "handoff_query", 31);
    std::string answer = "{\"v\":1,\"engine\":\"psxmorvek\",\"handoff\":1";
    lobby_table_refresh_bios_offer(settings.bios_path);
    static char message[9647];
    if (query == "identity") {
        const std::string named = field(j, "handoff_disc", 1023);
        const std::string disc = named.empty() ? disc_path : named;
        MorvekLauncherCDiscVerify v{};
        if (!disc.empty()) qz_disc_verify(disc.c_str(), &v);
        answer += ",\"join_fields\":{\"disc_fp\":" + netplay_query_json_text(v.fingerprint) + "}";
        answer += v.disc_ok ? ",\"disc_ok\":true" : ",\"disc_ok\":false";
        answer += ",\"disc_detail\":" + netplay_query_json_text(v.note);
        append_message(answer, "ready", psx_lobby_ready_message(1, message, sizeof message), message);
        const PsxLobbyMatchSettings caps = lobby_table_match_settings(&settings);
        append_message(answer, "start", psx_lobby_start_message(&caps, message, sizeof message), message);
    } else if (query == "settle") {
        char error[256] = "";
        if (psx_lobby_replay_room(text.c_str(), error, sizeof error) != 0) {
            answer += ",\"error\":" + netplay_query_json_text(error[0] ? error : "the match cannot be settled");
        } else {
            PsxLobbyMatchSettings caps = lobby_table_match_settings(&settings);
            PsxLobbyMember first{};
            const bool seat_one = psx_lobby_member_get(0, &first) && first.seat == 1;
            caps.guest_memcard_active =
                caps.guest_memcard && seat_one && first.memcard_offer && first.has_card && first.share_card;
            std::printf("psxmorvek: lobby guest memcard (P2 card as slot 2) = %s\n",
                        caps.guest_memcard_active ? "on" : "off");
            char refusal[192] = "";
            if (psx_lobby_settle_session_bios(caps.session_bios, sizeof caps.session_bios, &caps.session_bios_crc,
                                              refusal, sizeof refusal) != 0) {
                answer += ",\"error\":" + netplay_query_json_text(refusal[0] ? refusal : "the match cannot be settled");
            } else {
                append_message(answer, "start", psx_lobby_start_message(&caps, message, sizeof message), message);
            }
        }
    } else {
        answer += ",\"error\":\"unknown query\"";
    }
    answer += "}\n";
    const std::string answer_path = query_path + ".answer";
    if (morvek_atomic_file_store(answer_path.c_str(), answer.data(), answer.size()) != 1) {
        // A FIFO or device under the name is left as it is, never replaced.
        std::fprintf(stderr, "psxmorvek: cannot write the netplay answer %s: %s\n", answer_path.c_str(),
                     errno == EINVAL ? "the name holds no regular file" : std::strerror(errno));
        return 1;
    }
    return 0;
}
