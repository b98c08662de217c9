// The lobby client record. psx_lobby_* work on the current record, one global
// instance unless lobby_use() points them at another (tests run two clients
// in one process that way).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "lobby_ws.h"
#include "psx_lobby.h"

typedef struct ssl_st SSL;

namespace lobby {

constexpr int kQueueSlots = 8;
constexpr size_t kQueueMsgMax = 17806;
constexpr int kRoomMax = 32;
constexpr int kChatMax = 64;
constexpr size_t kErrorMax = 191;

struct Worker {
    std::thread thread;
    std::atomic<uint32_t> gen{0};  // bumped by the owning thread only
    std::atomic<uint32_t> cancel{0};
    std::atomic<uint32_t> done{0};
    // written by the worker before `done` (release), read after it (acquire)
    int rc = -1;
    int fd = -1;
    SSL* ssl = nullptr;
    uint32_t result_gen = 0;
    bool connecting = false;
};

struct Client {
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();  // waits for a worker still connecting

    // connection
    int fd = -1;
    SSL* ssl = nullptr;
    bool connected = false;
    bool upgraded = false;
    bool drop_pending = false;  // set inside a handler, acted on after the drain
    lobby_ws::Url url;
    std::string ws_key;
    char handshake[lobby_ws::kHandshakeMax + 1] = {};
    size_t handshake_len = 0;
    uint8_t recv[lobby_ws::kRecvBufSize] = {};
    size_t recv_len = 0;
    bool in_fragment = false;
    char queue[kQueueSlots][kQueueMsgMax + 1] = {};
    int queue_count = 0;
    Worker worker;

    // identity, kept across resets
    std::string display_name;
    std::string game_name;
    std::string game_version = "0.1.0";
    std::string player_id;

    // room list and room
    PsxLobbyRoom rooms[kRoomMax] = {};
    int room_count = 0;
    int online_count = 0;
    bool in_room = false;
    bool is_host = false;
    std::string room_id;
    std::string host_player_id;
    std::string bind;
    PsxLobbyChatLine chat[kChatMax] = {};
    int chat_head = 0;
    int chat_count = 0;
    char last_error[kErrorMax + 1] = {};
};

Client& cur();
void use(Client* c);  // null returns to the global instance

// Queue one message; false when it is too long or eight are waiting.
bool queue_send(Client& c, const std::string& text);
void flush(Client& c);
void handle_server_json(Client& c, const char* text, size_t len);
void reset_keep_identity(Client& c);
void drop_room(Client& c);
std::string escape(const std::string& s, size_t max);

}  // namespace lobby
