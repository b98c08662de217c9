// Host qualification: the title's catalog of qualified host profiles, this
// machine's offers (PsxHostCaps), their "PCAP" wire form, and the selection
// every seat makes and confirms with an agreement digest. Fixed-size records
// copied by value; nothing here allocates, locks or prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_host_platform.h"  // PsxHostCpu, its feature bits

struct PsxHostCapsOffer {
    char name[32];
    uint32_t revision;
    uint32_t backend;  // exactly one bit
    uint8_t digest[32];  // the profile's qualification digest
};

struct PsxHostCaps {
    PsxHostCpu cpu;
    int32_t backends;  // 1..3
    int32_t usable_backends;  // subset of backends
    uint32_t count;  // offers, 0..8
    uint8_t artifact[32];  // SHA-256 of the running executable
    PsxHostCapsOffer offers[8];
};

struct PsxHostProfileTarget {
    int32_t backend;  // 1 or 2
    uint32_t arch_mask;  // bit n: architecture n allowed
    uint64_t features;  // required feature bits
};

enum : uint32_t {
    PSX_HOST_RULE_FEATURE_INDEPENDENT = 1,
    PSX_HOST_RULE_LOOPBACK_ONLY = 2,
    PSX_HOST_RULE_SPECTATOR = 4,
};

struct PsxHostProfileRule {
    char name[32];
    uint32_t revision;
    uint32_t priority;  // higher wins
    uint32_t flags;  // PSX_HOST_RULE_*
    int32_t target_count;  // 1..4
    uint8_t digest[32];
    PsxHostProfileTarget targets[4];
};

struct PsxHostCatalog {
    const PsxHostProfileRule* rules;
    uint32_t count;  // 1..8
};

struct PsxHostMatch {
    char name[32];
    uint32_t revision;
    uint32_t flags;
    uint8_t digest[32];
    uint8_t agreement[32];
    uint32_t selected;
    uint32_t failed;
    uint32_t count;  // seats taking part, 2..9
    uint32_t confirmed;  // bit i: seat i sent an equal agreement
};

constexpr size_t kPsxPcapHeaderBytes = 56;
constexpr size_t kPsxPcapOfferBytes = 72;
constexpr size_t kPsxPcapMaxBytes = kPsxPcapHeaderBytes + 8 * kPsxPcapOfferBytes;

// 1..31 characters of a-z 0-9 - . _, then zeros to the 32nd byte.
bool psx_host_profile_name_ok(const char name[32]);
// The allowed feature bits of an architecture code (0 for unknown codes).
uint64_t psx_host_arch_feature_mask(uint32_t arch);
// The simulation backend this build runs: the interpreter, 2.
uint32_t psx_host_compiled_backend();

bool psx_host_caps_base_ok(const PsxHostCaps* caps);
bool psx_host_rule_ok(const PsxHostProfileRule* rule);
int psx_host_caps_init(PsxHostCaps* caps, const PsxHostCpu* cpu, int32_t backends, int32_t usable_backends,
                       const uint8_t artifact[32]);
int psx_host_caps_offer(PsxHostCaps* caps, const PsxHostProfileRule* rule, uint32_t backend);
int psx_host_caps_validate(const PsxHostCaps* caps, const PsxHostCatalog* catalog);
// Size written, the size needed for a null `out`, 0 for an invalid record or short room.
size_t psx_host_caps_encode(const PsxHostCaps* caps, uint8_t* out, size_t capacity);
int psx_host_caps_decode(PsxHostCaps* caps, const uint8_t* bytes, size_t length);

void psx_host_match_init(PsxHostMatch* match);
// 1 chosen, 0 invalid input, -1 no common profile, -2 artifacts differ, -3 already decided.
int psx_host_match_select(PsxHostMatch* match, const PsxHostCaps* caps_array, uint32_t count,
                          const PsxHostCatalog* catalog, const uint8_t nonce_digest[32]);
int psx_host_match_confirm(PsxHostMatch* match, uint32_t index, const uint8_t agreement[32]);
bool psx_host_match_ready(const PsxHostMatch* match);

// 64 lower-case hex digits from a 64-digit content digest and the artifact; "" and 0 on bad input.
int psx_host_required_content_identity(const char* content_hex, const uint8_t artifact[32], char out_text[65]);
