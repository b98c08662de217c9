// The two memory cards: 128 KiB images in memory, card files on disk.
//
// A card file is the raw image (1,024 sectors of 128 bytes, sector 0 first)
// optionally followed by an extension trailer of up to 131,072 bytes, which
// is carried over unchanged. The default names are "card1.mcd" and
// "card2.mcd" in the card folder.
//
// Files are never torn or lost:
//  - a changed card is written back by atomic replace (temporary file, flush,
//    rename), so a crash leaves the old or the new card, never a mix; the
//    card writer thread does it from a copy taken at the guest's write, so
//    the frame never waits on the disk;
//  - only a missing file is created (exclusive create, blank formatted card);
//    a file that exists but cannot be read (permissions, a folder, shorter
//    than a card, a read error) leaves the slot without a card and the file
//    untouched, and one message on stderr says why;
//  - a trailer this program cannot carry over (unreadable or longer than
//    131,072 bytes) makes the card read-only: its
//    writes end with result -2 and the file keeps its bytes;
//  - a path longer than 511 characters is refused with a message, never cut.
//
// Start-up calls memcard_init_slots after disc identity is known and before
// the debug server starts; shutdown calls memcard_flush_all. Slots are 0 and
// 1; other values are refused. Emulation thread only, except
// memcard_summary_path, which touches no module state (the card writer
// works on its own copies).
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    MEMCARD_SIZE = 131072u,
    MEMCARD_SECTOR_SIZE = 128u,
    MEMCARD_SECTORS = 1024u,
    MEMCARD_TRAILER_MAX = 131072u,
    MEMCARD_PATH_MAX = 512u,  // buffer size: at most 511 characters
};

// Results of the last write of a slot to its file.
enum : int { MEMCARD_FLUSH_OK = 0, MEMCARD_FLUSH_FAILED = -1, MEMCARD_FLUSH_REFUSED = -2 };

// One slot's binding request for memcard_init_slots.
struct MemcardSlotPath {
    const char* path;  // null or empty: the default name in the folder
    int32_t enabled;
};

struct MemcardFileSummary {
    int32_t exists;  // the file could be opened
    int32_t formatted;  // 131,072 bytes read and they begin with "MC"
    int32_t used_blocks;
    int32_t total_blocks;  // always 15
    uint8_t block_used[15];
    int64_t modified_time;  // seconds since 1970
    int64_t file_size;  // from the file's status, else the bytes read
};

// Binding and loading. bindings may be null (both slots enabled, default
// names). Does nothing in replay mode.
void memcard_init_slots(const char* folder, const MemcardSlotPath bindings[2]);
void memcard_init(const char* folder);
// Creates a folder and its parents (at most 511 characters; failures of
// single steps are ignored).
void memcard_ensure_dir(const char* folder);

// Blank formatted card into a 131,072-byte buffer.
void memcard_format(uint8_t* image);
// Writes a blank card file (image only) by atomic replace; 0 or -1.
int memcard_format_file(const char* path);

// Sector access for the card protocol: -1 unless the slot holds a card and
// the sector is at most 1023.
int memcard_read_sector(int slot, uint32_t sector, uint8_t* out);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t* data);
// Writes a dirty, bound slot to its file and waits for it; otherwise does
// nothing.
void memcard_flush(int slot);
// Hands a dirty, bound slot's whole file to the card writer thread and
// returns at once: MEMCARD_FLUSH_OK (handed over, or nothing due) or the
// refusal of a read-only card. A disk failure is told on stderr when the
// writer meets it and leaves the card dirty.
int memcard_flush_later(int slot);
// Both slots handed over and waited for (shutdown: nothing is lost).
void memcard_flush_all(void);
int memcard_last_flush_result(int slot);  // waits for the slot's writes; -1 for a bad slot
int memcard_is_present(int slot);
int memcard_is_dirty(int slot);  // changes not yet in the file (queued ones count)

// Raw image copies. Export: -1 unless present and out is set. Import: -1 for
// an unbound slot or null image; else the result of writing it to the file.
int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* image);

// Rebinding (netplay sandboxes). All refused with -1 in replay mode.
// rebind_dir binds every present or bound slot to the folder's default
// names and writes the present cards there; rebind_path binds (or with "" unbinds) one slot
// without reading or writing; rebind_paths binds the non-empty ones;
// reload_bound reads every bound slot's file again. A path that does not fit
// is refused with -1 and a message, the binding unchanged.
int memcard_rebind_dir(const char* folder);
int memcard_rebind_path(int slot, const char* path);
int memcard_rebind_paths(const char* path0, const char* path1);
int memcard_reload_bound(void);

// Replay mode: a replay's images (mask bit n: slot n, 131,072 bytes each in
// slot order) stand in for the player's cards; nothing is written to any
// file until memcard_replay_end puts the player's cards back. The replay
// code calls sio_cards_replaced after each switch.
int memcard_replay_supported(void);
int memcard_replay_begin(const uint8_t* images, uint32_t mask);
void memcard_replay_end(void);
int memcard_replay_active(void);

// Diagnostics.
int memcard_debug_info(int slot, const char** path_out, uint8_t first_bytes_out[2], int* present_out, int* dirty_out);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);

// Summary of any card file for the launcher; -1 only for a null summary.
int memcard_summary_path(const char* path, MemcardFileSummary* summary);
