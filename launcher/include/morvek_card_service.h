// The memory card manager's contract with the game's card service.
//
// The launcher never reads or writes a card file itself: the game hands it
// this table (game info `card_manager_api`, null when it offers no manager),
// the launcher sends one request at a time and reads both drafts back after
// each one. Opening a card changes no file; copy, import and delete change
// only the draft; save writes the whole draft after verified backups.
// Every pointer a call returns lives until the next call into the service.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum MorvekCardOp : int32_t {
    MORVEK_CARD_OPEN = 0,
    MORVEK_CARD_DISCARD = 1,
    MORVEK_CARD_COPY = 2,
    MORVEK_CARD_DELETE = 3,
    MORVEK_CARD_IMPORT = 4,
    MORVEK_CARD_EXPORT = 5,
    MORVEK_CARD_SAVE = 6,
    MORVEK_CARD_SAVE_AS = 7,
    MORVEK_CARD_BACKUP_PRIMARY = 8,
    MORVEK_CARD_BACKUP_SECONDARY = 9,
};

typedef struct MorvekCardRequest {
    int32_t op;
    int32_t slot;  // the draft, 0 or 1
    int32_t target;  // copy: the receiving draft
    int32_t confirmed;  // discard, delete, save, save as
    uint64_t value;  // the save's index: copy, delete, export
    uint64_t expected_revision;  // the draft revision the request was made against
    const char* path;  // UTF-8; "" when the op takes none, never null
} MorvekCardRequest;

typedef struct MorvekCardSaveInfo {
    const char* file_name;
    const char* title;  // UTF-8 for display
    const char* region;
    const char* game_id;
    const char* raw_title;  // as the card stores it
    uint64_t size_bytes;
    uint32_t block_count;
    uint32_t icon_frame_count;  // 0..3
    uint8_t icon_frames[3][1024];  // 16 x 16 RGBA, rows top down; A 0 = transparent
} MorvekCardSaveInfo;

typedef struct MorvekCardState {
    const char* path;
    const char* error;
    const char* message;
    int32_t loaded;
    int32_t valid;
    int32_t structure_ok;
    int32_t writable;
    int32_t dirty;
    int32_t free_blocks;
    uint16_t used_mask;  // bit i: block i + 1 in use
    uint64_t revision;
    uint64_t save_count;
    const MorvekCardSaveInfo* saves;
} MorvekCardState;

typedef struct MorvekCardService {
    int32_t version;  // 1
    void* (*open)(void);
    void (*close)(void* handle);
    const MorvekCardState* (*card)(void* handle, int32_t slot);
    int32_t (*run)(void* handle, const MorvekCardRequest* request, char* error, size_t error_capacity);
    const char* (*backup_folder)(void* handle, int32_t index);
} MorvekCardService;

}  // extern "C"

// The order and sizes are the contract with games built apart from this
// program: hold them.
static_assert(sizeof(void*) == 8, "the card records are laid out for 64-bit hosts");
static_assert(offsetof(MorvekCardRequest, op) == 0 && offsetof(MorvekCardRequest, slot) == 4 &&
              offsetof(MorvekCardRequest, target) == 8 && offsetof(MorvekCardRequest, confirmed) == 12 &&
              offsetof(MorvekCardRequest, value) == 16 && offsetof(MorvekCardRequest, expected_revision) == 24 &&
              offsetof(MorvekCardRequest, path) == 32 && sizeof(MorvekCardRequest) == 40);
static_assert(offsetof(MorvekCardSaveInfo, raw_title) == 32 && offsetof(MorvekCardSaveInfo, size_bytes) == 40 &&
              offsetof(MorvekCardSaveInfo, block_count) == 48 && offsetof(MorvekCardSaveInfo, icon_frame_count) == 52 &&
              offsetof(MorvekCardSaveInfo, icon_frames) == 56 && sizeof(MorvekCardSaveInfo) == 56 + 3 * 1024);
static_assert(offsetof(MorvekCardState, loaded) == 24 && offsetof(MorvekCardState, free_blocks) == 44 &&
              offsetof(MorvekCardState, used_mask) == 48 && offsetof(MorvekCardState, revision) == 56 &&
              offsetof(MorvekCardState, save_count) == 64 && offsetof(MorvekCardState, saves) == 72 &&
              sizeof(MorvekCardState) == 80);
static_assert(offsetof(MorvekCardService, version) == 0 && offsetof(MorvekCardService, open) == 8 &&
              offsetof(MorvekCardService, backup_folder) == 40 && sizeof(MorvekCardService) == 48);
