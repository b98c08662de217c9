// Save states: slot files (per BIOS folder, per disc) with
// thumbnails, and the requests the player, netplay and the debug server queue
// for the safe-point poll.
//
// Slots 0..11 are numbered ("_slot00".."_slot11"), 12 is the quick slot
// ("_quick"); any other slot is refused. File names:
//   <dir>/state_<ENTRY>[_disc<n>]_slot<NN>.<pst|thumb|hdres>
// <dir> is <root>/<BIOS token>; the first configuration of a root moves the
// unscoped files older builds left in it into their BIOS folders (once; a
// ".pst_bios_isolated" marker records it). Image files and thumbnails are
// replaced atomically.
//
// Requests are queued and carried out by savestate_poll, which the interrupt
// check reaches through the PSX_SERVICE_SAVESTATE slot (savestate_install
// registers it): saves are written there, loads applied there (a failed load
// leaves the machine as it was) and the guest then resumes at the restored PC
// through the scheduler (the poll does not return after a successful load).
//
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

enum : int { SAVESTATE_SLOTS = 13, SAVESTATE_QUICK_SLOT = 12 };
enum : uint32_t {
    SAVESTATE_THUMB_W = 128,
    SAVESTATE_THUMB_H = 96,
    SAVESTATE_THUMB_MAGIC = 0x48545350u,  // "PSTH"
    SAVESTATE_THUMB_BYTES = 12 + 128 * 96 * 4,
    SAVESTATE_SLOT_MAX_BYTES = 16u << 20,
    SAVESTATE_HDRES_MAX_BYTES = 64u << 20,
};

// ---- Slots and files ------------------------------------------------------
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
void savestate_unconfigure();  // back to "not configured" (tests, shutdown)
void savestate_bios_token_for_image(const char* image_id, int builtin, char* buf, size_t size);
void savestate_set_disc_scope(int n);
int savestate_disc_scope();
// Up to 8 positive disc numbers of the title; states of another roster disc
// are offered when the current disc has none (not with cross-disc off or
// during netplay).
void savestate_set_disc_roster(const int* discs, int count);
void savestate_set_cross_disc(bool allowed);
// The disc whose file backs the slot: 0 = none or unscoped.
int savestate_slot_disc(int slot);
bool savestate_slot_disc_path(int slot, int disc, char* buf, size_t size);
const char* savestate_dir();
bool savestate_configured();
// The mod plan's content scope: "" (states shared) or 64 lower-case hex
// digits, whose states are named apart with "_mods_<scope>". Anything else
// is refused (0) and leaves the scope invalid: no slot file is named until
// a valid one is set. A change cancels pending requests.
int savestate_set_content_scope(const char* scope);
// "invalid" while refused.
const char* savestate_content_scope();
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
// ext: "pst", "thumb" or "hdres".
bool savestate_slot_file(int slot, const char* ext, char* buf, size_t size);
bool savestate_slot_path(int slot, char* buf, size_t size);
bool savestate_slot_exists(int slot);
bool savestate_slot_mtime(int slot, int64_t* time);
bool savestate_capture_thumb(int slot);
// The displayed picture scaled to 128x96 opaque ARGB as slot thumbnails have
// it; a disabled display gives `disabled_pixel` everywhere.
void savestate_render_thumb(uint32_t* pixels, uint32_t disabled_pixel);
// The thumbnail file's bytes (SAVESTATE_THUMB_BYTES) for the display as it is now.
void savestate_encode_thumb(uint8_t* out);
bool savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
bool savestate_slot_compatible(int slot, char* reason, size_t size);
bool savestate_read_slot(int slot, uint8_t** buf, size_t* len);
bool savestate_write_slot(int slot, const uint8_t* buf, size_t len);

// ---- Requests -------------------------------------------------------------
// Front-end notifications (op 0 save, 1 load), attached by the front end
// (copied; a table with an empty slot is refused, psx_attach.h; null
// detaches). Nothing attached: nothing is told.
struct SavestateFrontendOps {
    void (*refused)(int op, int slot, const char* message);
    void (*notify)(int op, int slot, int ok);
    void (*loaded)(void);
};
bool savestate_attach_frontend(const SavestateFrontendOps* ops);

// Position of a roster disc in the drive's disc list (its number), 0 when it
// is no disc of the roster.
int savestate_disc_roster_position(int disc);  // 1-based, 0 when absent

typedef void (*SavestateCheckpointFn)(const CPUState* cpu_copy, uint32_t bios_checksum, uint32_t entry_pc,
                                      uint32_t resume_pc);

void savestate_install();  // registers the safe-point service
void savestate_uninstall();
bool savestate_request_save(int slot);
bool savestate_request_load(int slot);
// A netplay match takes the player's and the debug server's requests (op 0
// save, 1 load): when the hook answers true the request is the match's and
// the call answers true. The protocol requests below bypass it. Null detaches.
void savestate_set_request_hook(bool (*hook)(int op, int slot));
bool savestate_request_save_protocol(int slot);
bool savestate_request_load_protocol(int slot);
bool savestate_request_load_blob_protocol(const uint8_t* buf, size_t len);
bool savestate_request_load_blob_quiet(const uint8_t* buf, size_t len);
bool savestate_request_load_file_quiet(const char* path);
bool savestate_request_checkpoint(SavestateCheckpointFn fn);
// A replay anchor: the compressed image at the next safe point with both
// card images (131,072 bytes each, slot 1 first) and the mask of the slots
// present. take: 0 not yet, -1 failed, 1 delivered (the caller frees *blob).
bool savestate_request_anchor();
int savestate_take_anchor(uint8_t** blob, size_t* len, uint8_t* cards, uint32_t* mask);
void savestate_cancel_pending();
// A title's block on slot saves and loads (a plug-in's); blocking cancels
// the pending ones, and slot requests are refused while it holds.
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked();

bool savestate_pending();
// As savestate_pending, but a save whose file is in place counts as done
// before its report (which waits for the next frame to begin): a caller that
// holds the guest until the write is done would otherwise never see it end.
bool savestate_write_pending();
// Waits for a slot file the worker is writing or reading and takes its result
// (a save is reported then); the poll does this by itself.
void savestate_settle();
struct SaveStateStatus {
    uint32_t generation;
    int32_t pending;
    int32_t last_ok;
    int32_t last_load;
    int32_t last_slot;
};
void savestate_get_status(SaveStateStatus* status);
void savestate_status_json(char* buf, size_t size);
// The same line as the emulation thread last left it; safe from any thread.
void savestate_status_published(char* buf, size_t size);
bool savestate_take_load_completed();
bool savestate_take_load_failed();
bool savestate_take_save_failed();
uint32_t savestate_last_save_pc();

uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);
bool savestate_resume_pc_ok(uint32_t pc);
void savestate_poll(CPUState* cpu, uint32_t hint);
