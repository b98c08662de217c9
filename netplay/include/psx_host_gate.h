// The host gate: every seat sends its qualification blob in 12-byte chunks,
// all pick the same profile and prove it with the agreement digest; only
// then may the match start. One record per gate (two gates can talk in one
// process); the clock is the caller's.
#pragma once

#include <cstdint>

#include "psx_host_profile.h"

enum NpHostGateError : uint32_t {
    NP_GATE_OK = 0,
    NP_GATE_INVALID = 1,
    NP_GATE_CONFLICT = 2,
    NP_GATE_NO_COMMON = 3,
    NP_GATE_ARTIFACT_MISMATCH = 4,
    NP_GATE_CONFIRMATION_MISMATCH = 5,
    NP_GATE_REMOTE_REJECTED = 6,
    NP_GATE_MISSING_PEER_TIMEOUT = 7,
    NP_GATE_STARTUP_MISSING = 8,
    NP_GATE_SPECTATOR_UNSUPPORTED = 9,
    NP_GATE_DEFERRED_OVERFLOW = 10,
};

constexpr uint32_t kNpGateChunk = 0x50484331u;  // "PHC1"
constexpr uint32_t kNpGatePiece = 0x50485331u;  // "PHS1"
constexpr uint32_t kNpGateRefusal = 0x50484531u;  // "PHE1"
constexpr uint32_t kNpGateBlobMagic = 0x32434850u;  // the bytes "PHC2"
constexpr uint32_t kNpGateMaxBlob = 652;
constexpr uint32_t kNpGateMaxChunks = 55;

// One rollback sync message of kind 4: four words, the seat and index bytes.
struct NpHostGatePacket {
    uint32_t kind;
    uint32_t w1, w2, w3;
    uint8_t seat;
    uint8_t index;
    uint8_t zero[2];
};

struct NpHostGateDeferred {
    uint32_t words[4];
    uint8_t seat;
    uint8_t kind;
    uint8_t index;
    uint8_t zero;
    int32_t slot;
};

struct NpHostGateSeatWire {
    uint8_t blob[kNpGateMaxBlob + 8];  // room for the last chunk's padding
    uint64_t chunks;  // received chunk bits
    uint32_t length, chunk_count;  // 0 until the header arrived
    uint8_t digest[32];
    uint32_t pieces;  // received digest pieces (4 bits)
};

struct NpHostGate {
    uint32_t active;
    uint32_t error;
    uint32_t seat;  // 0..8, 9 for a spectator
    uint32_t seat_mask;
    uint32_t caps_known;
    uint32_t confirmed_seats;
    uint32_t done_seats;
    uint32_t send_counter;
    uint32_t pieces_owed;  // agreement pieces sent ahead of the blob's turn after a change
    uint32_t spectator;
    PsxHostCaps own_caps;
    uint32_t deadline_started;
    uint64_t deadline_start_ms;
    uint8_t session_identity[32];
    PsxHostProfileRule catalog[8];
    PsxHostCaps seat_caps[9];
    NpHostGateSeatWire seat_wire[9];
    PsxHostMatch match;
    NpHostGateDeferred deferred[64];
    uint32_t deferred_head, deferred_count;
};

bool np_host_gate_init(NpHostGate* gate, const PsxHostCaps* caps, const PsxHostCatalog* catalog, uint32_t seat_mask,
                       uint32_t seat, const uint8_t session_identity[32], const uint8_t nonce[16]);
bool np_host_gate_observer_init(NpHostGate* gate, const PsxHostCaps* caps, const PsxHostCatalog* catalog,
                                uint32_t seat_mask, const uint8_t session_identity[32]);
// 0: not a gate packet; 1: consumed.
int np_host_gate_note(NpHostGate* gate, const NpHostGatePacket* packet, uint32_t from_slot);
bool np_host_gate_packet(NpHostGate* gate, NpHostGatePacket* out);
bool np_host_gate_ready(const NpHostGate* gate);
void np_host_gate_deadline(NpHostGate* gate, uint64_t now_ms);
const char* np_host_gate_error(const NpHostGate* gate);
bool np_host_gate_defer(NpHostGate* gate, const NpHostGateDeferred* message);
bool np_host_gate_take_deferred(NpHostGate* gate, NpHostGateDeferred* out);
