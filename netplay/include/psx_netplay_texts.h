// What the seats agree to boot and what a player reads when a match cannot
// start or ends: the BIOS settlement and its refusal, CRC texts, start
// failure and exit texts, boot-mode checks and the LAN join checks. Pure
// functions; texts are cut to the buffer, never overflowed.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayBiosSeat {
    uint32_t valid;  // the seat sent a BIOS offer
    uint32_t can_openbios;
    uint32_t can_scph1001;
    uint32_t prefer_openbios;
    uint32_t retail_crc;  // 0: no retail dump
    uint32_t is_host;
};

struct NetplayBiosSettlement {
    uint32_t choice;  // 0 OpenBIOS, 1 retail image, 2 refused
    uint32_t retail_crc;
    int32_t seat_a, seat_b;
};

NetplayBiosSettlement netplay_bios_settle(NetplayBiosSettlement* out, const NetplayBiosSeat* seats, size_t count);
const char* netplay_bios_token(uint32_t choice);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
// Names of known retail images by CRC; start-up hands over its table.
using NetplayBiosNamer = const char* (*)(uint32_t crc);
void netplay_bios_set_namer(NetplayBiosNamer namer);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettlement* s, const NetplayBiosSeat* seats, size_t count,
                                   char* buf, size_t size);

const char* netplay_exit_reason_text(const char* code);
void netplay_start_failure_text(int code, bool has_netplay, const char* bind_text, const char* peer_text, int stage,
                                int system_error, const char* system_error_text, char* buf, size_t size);

struct NetplayBootModes {
    uint32_t hle_wanted, skip_wanted, available;
};
bool netplay_boot_mode_settle(const NetplayBootModes* host, NetplayBootModes* local);
bool netplay_boot_mismatch_final(uint64_t since_ms, uint64_t now_ms, uint64_t grace_ms);

void netplay_lan_join_version(const char* tail, char* buf, size_t len);
void netplay_lan_join_game(const char* tail, char* buf, size_t len);
bool netplay_lan_version_ok(const char* theirs, const char* ours);
bool netplay_lan_game_ok(const char* a, const char* b);
