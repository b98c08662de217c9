// Replay files (".psxrpl"): one recording of player 1's input, frame by
// frame, with the identity it was made on, its start (an anchor state or
// power-on), the memory cards, settings, periodic state digests, a native
// code log and an END checkpoint.
//
// Layout (little-endian): a 28-byte header ("PSXMTI3\0", version 3, record
// size 12, frame count, flags 0, extension size), the tagged entry area of
// extension-size bytes (each entry: u16 tag, a reserved byte, flags with
// bit 7 = skippable, u32 length, payload, zero padding to 4), then one
// 12-byte record per frame. Nothing follows the last record.
//
// The reader and writer return null on success, else a fixed message;
// nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : uint32_t {
    REPLAY_VERSION = 3,
    REPLAY_RECORD_BYTES = 12,
    REPLAY_HEADER_BYTES = 28,
    REPLAY_MAX_FRAMES = 1000000,
    REPLAY_MAX_EXTENSION = 0x1000000,
    REPLAY_CARD_BYTES = 131072,
    REPLAY_CHECKPOINT_BYTES = 4144,
    REPLAY_RAM_BYTES = 2097152,
    REPLAY_PAGES = 512,
    REPLAY_MAX_ANCHOR = 8388608,
    REPLAY_MAX_SETTINGS = 4096,
    REPLAY_MAX_PRODUCT = 1024,
    REPLAY_MAX_CODE_SET = 4096,
    REPLAY_MAX_CODE_LOG = 4194304,
    REPLAY_MAX_NAME = 96,
    REPLAY_MAX_THUMB_PIXELS = 65536,
    REPLAY_STEP_CAPACITY = 65536,
};

enum : uint32_t {
    REPLAY_TAG_BUILD = 0x80000101u,
    REPLAY_TAG_SERIAL = 0x80000102u,
    REPLAY_TAG_DISC_DIGEST = 0x80000103u,
    REPLAY_TAG_BIOS_STEM = 0x80000104u,
    REPLAY_TAG_BOOT_MODE = 0x80000105u,
    REPLAY_TAG_MARKER = 0x80000110u,
    REPLAY_TAG_CHECKPOINT = 0x80000111u,
    REPLAY_TAG_ANCHOR = 0x00000301u,
    REPLAY_TAG_SETTINGS = 0x00000302u,
    REPLAY_TAG_DIGESTS = 0x00000303u,
    REPLAY_TAG_THUMBNAIL = 0x80000304u,
    REPLAY_TAG_NAME = 0x80000305u,
    REPLAY_TAG_POWER_ON = 0x00000306u,
    REPLAY_TAG_CARDS = 0x00000307u,
    REPLAY_TAG_PRODUCT = 0x80000308u,
    REPLAY_TAG_CODE_SET = 0x80000309u,
    REPLAY_TAG_CODE_LOG = 0x8000030Au,
};

struct ReplayCheckpoint {
    uint32_t frame;  // input records applied when taken
    uint32_t reserved;
    uint64_t cycle;  // guest cycle counter at that boundary
    uint8_t ram_sha256[32];  // first 2 MiB of main RAM
    uint64_t page_hashes[REPLAY_PAGES];  // FNV-1a 64 of each 4 KiB page
};
static_assert(sizeof(ReplayCheckpoint) == REPLAY_CHECKPOINT_BYTES, "the checkpoint is its file record");

struct ReplayIdentity {
    char build[128];
    char serial[128];
    char bios_stem[128];
    char boot_mode[128];
    uint32_t disc_digest_kind;  // 1 cue sheet and tracks, 2 one image file
    uint8_t disc_digest[32];
};

// One digest record: the four state-digest parts before the frame's input.
struct ReplayDigest {
    uint32_t frame, core, av, aux, ext;
};

// A run of identical consecutive records.
struct ReplayStep {
    uint32_t repeat;
    uint16_t buttons;
    uint8_t analog[4];  // as stored: pad bytes 2, 1, 4, 3
    uint8_t flag;
};

struct ReplayFileInfo {
    uint32_t frame_count;
    uint32_t step_count;
    ReplayIdentity identity;
    ReplayCheckpoint checkpoint;  // the last (END) checkpoint
    int anchor_present;
    uint64_t anchor_pos, anchor_len;
    char settings[REPLAY_MAX_SETTINGS + 1];
    uint32_t digest_count;
    uint64_t digest_pos;
    uint32_t thumb_width, thumb_height;
    uint64_t thumb_pos;
    char name[REPLAY_MAX_NAME + 1];
    int power_on;
    int cards_present;
    uint32_t card_mask;
    uint64_t cards_pos;  // the first image (after the mask word)
    char product[REPLAY_MAX_PRODUCT + 1];
    char code_set[REPLAY_MAX_CODE_SET + 1];
    uint64_t code_log_pos, code_log_len;
};

struct ReplayFileParts {
    const ReplayIdentity* identity;
    const uint8_t* frames;  // 6 bytes a frame: u16 buttons, the four stored analog bytes
    uint32_t frame_count;
    const ReplayCheckpoint* end_checkpoint;
    const uint8_t* anchor;
    size_t anchor_len;
    int power_on;
    const uint8_t* cards;  // one 131,072-byte image per set mask bit, slot 1 first
    uint32_t card_mask;
    const char* settings;
    const char* product;
    const char* code_set;
    const char* code_log;
    size_t code_log_len;
    const char* name;
    const ReplayDigest* digests;
    uint32_t digest_count;
    const uint32_t* thumbnail;
    uint32_t thumb_width, thumb_height;
};

// Reads one replay from the stream's current position. `info` is written
// only on success; anchor, digests, cards, thumbnail and code log are left
// in the file, their positions relative to where reading began.
const char* replay_file_read(std::FILE* file, ReplayFileInfo* info, ReplayStep* steps, uint32_t step_capacity);
// Validates the parts and writes the whole file; neither opens nor closes it.
const char* replay_file_write(std::FILE* file, const ReplayFileParts* parts);
void replay_file_checkpoint(uint32_t frame, const uint8_t* ram, uint64_t cycle, ReplayCheckpoint* out);
bool replay_file_name_ok(const char* name, size_t length);
// FNV-1a 64 of one buffer (the checkpoint's page hash).
uint64_t replay_fnv1a64(const void* data, size_t len);

// The power-on recording name: "<serial>-boot-<UTC>.psxrpl" in `folder`
// (created), with "-1".."-99" before the extension when taken; false when
// every name is taken or the folder is empty or cannot be made.
bool replay_file_boot_path(const char* folder, const char* serial, int64_t utc_seconds, char* out, size_t size);
