// The lobby account: browser sign-in, the stored secret ("netplay_secret",
// mode 0600, not encrypted), the session token proved from it, the display
// handle and sign-out. Jobs run on a worker thread of their own; callers
// poll the state: 0 signed out, 1 working, 2 signed in, 3 error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "psx_host_hash.h"

using MNetSha256 = vmod_sha256_ctx;
void mnet_sha256_init(MNetSha256* ctx);
void mnet_sha256_update(MNetSha256* ctx, const void* data, size_t len);
void mnet_sha256_final(MNetSha256* ctx, uint8_t digest[32]);
void mnet_sha256_compute(const void* data, size_t len, uint8_t digest[32]);
// RFC 2104; keys over 64 bytes are hashed first.
void mnet_hmac_sha256(const void* key, size_t key_len, const void* msg, size_t msg_len, uint8_t out[32]);
// Hex HMAC-SHA256 of the nonce under the hex SHA-256 of the secret.
std::string mnet_account_proof(const std::string& secret, const std::string& nonce);

struct MNetAccountUrl {
    char host[192];
    int port;  // 8765 when the URL names none
    int tls;  // wss://: HTTPS with verification
};
int mnet_account_parse_url(const char* lobby_url, MNetAccountUrl* out);
// The stored secret file's text ("<player id> <secret>" on its first line):
// 1 with the id (at most 63 bytes) and the secret (at most 95), else 0.
int mnet_account_parse_secret(const std::string& text, std::string* player_id, std::string* secret);

// Opens an http(s) URL in the player's browser (xdg-open, no shell); 1 done.
int mnet_open_url(const char* url);

void mnet_account_set_secret_path(const char* path);
// Besides loopback, the one host plain HTTP may go to ([netplay] lobby_plain_host).
void mnet_account_set_plain_host(const char* host);
int mnet_account_init(const char* lobby_url);
void mnet_account_pump();
int mnet_account_available();
int mnet_account_login_begin();
int mnet_account_sign_out();
int mnet_account_set_handle(const char* name);
// Waits for the running job, if any.
void mnet_account_wait();
int mnet_account_state();
int mnet_account_busy();
std::string mnet_account_handle();
std::string mnet_account_username();
std::string mnet_account_error();
std::string mnet_account_session();
std::string mnet_account_player_id();
