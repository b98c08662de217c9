// The overlay capture store: the interpreter's evidence of code that ran from
// RAM (executed and dispatch-entry words) with the RAM bytes of the pages it
// ran in, written as a capture document ("psxmorvek overlay capture v3") that
// the outside compile step reads. A document is committed to a latest file, a
// content-addressed history folder beside it ("<latest>.d") and one durable
// addendum line a new content; every file is replaced atomically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The evidence at one moment: bitmaps of one bit a RAM word (byte p >> 5,
// bit (p >> 2) & 7 of each 256 KiB plane), the page bitmap (one bit a 4 KiB
// page, `word_count` words), RAM and the start of the overlay region.
struct OverlayCaptureSnapshot {
    std::vector<uint8_t> ram;
    std::vector<uint8_t> executed, dispatch;
    std::vector<uint8_t> segments;  // kuseg, kseg0, kseg1 planes in order
    std::vector<uint32_t> pages;
    uint32_t region_floor = 0x98000u;
};

constexpr size_t kCapturePlaneBytes = 2048u * 128u;

// The live evidence copied (emulation thread).
OverlayCaptureSnapshot overlay_capture_take();
// Marks the page bits of every page holding an executed or dispatch bit.
void overlay_capture_pages_from_bits(OverlayCaptureSnapshot& s);
// The document text of a snapshot.
std::string overlay_capture_document(const OverlayCaptureSnapshot& s);
// FNV-1a 64 over a file (offset basis 0x14650FB0739D0383); 0 when unreadable.
uint64_t overlay_capture_file_sig(const std::string& path);
// The document with white space outside strings removed; false when a string
// is left open.
bool overlay_capture_compact(const std::string& doc, std::string* out);

// Why a store's text is not one this program writes ("" when it is one):
// too deeply nested, not JSON, or captures without their schema's fields.
std::string overlay_capture_store_fault(const std::string& text);
// The store at `path` before the run replaces it: true when there is none or
// it is sound; otherwise it is renamed to `path`.bad with one line saying
// why (a link, a FIFO or other non-file, too large, or a fault above).
bool overlay_capture_check_store(const std::string& path);

// The latest file's path (empty: "overlay_captures.json" in the working
// folder); 0 when 768 bytes or longer.
int overlay_capture_set_path(const std::string& path);
std::string overlay_capture_path();
// The durable history: the addendum beside the latest file, the game id
// written into its lines (letters, digits and '-' kept, others '_').
void overlay_capture_configure_history(bool enable, const std::string& game_id);
// Writes the snapshot to a temporary file and commits it: the history copy,
// the latest file unless an older sequence, the addendum line. The
// signature, or 0 when the history copy failed.
uint64_t overlay_capture_write_and_commit(const OverlayCaptureSnapshot& s, const char* reason, uint64_t seq);
uint64_t overlay_capture_commit_temp(const std::string& temp, const char* reason, uint64_t seq);
// While on, snapshots whose reason begins with "preserve" reach the history
// and the addendum but never replace the latest file (replay pacing).
void overlay_capture_set_latest_autocap_only(bool on);
int overlay_capture_latest_autocap_only();
// The last commit failure's text.
std::string overlay_capture_last_failure();

// ---- What the CD-ROM brings in, and the evidence it would overwrite --------
// Recording starts with the first CD-ROM transfer after the game proper has
// started and lasts for the process. The switch attaches the store to the
// CD-ROM channel.
void overlay_capture_set_enabled(bool on);
bool overlay_capture_active();
// The next capture sequence number (every writer takes from it).
uint64_t overlay_capture_next_seq();
// A block the CD-ROM channel wrote: kept once an address (up to 4,096
// addresses; a changed block replaces the copy).
void overlay_capture_on_dma(uint32_t addr, uint32_t length, const uint8_t* bytes);
uint32_t overlay_capture_count();
// CRC-32 of [addr, addr + size) rebuilt from the kept blocks over zeros; 0
// when out of memory.
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size);
// The page bits of [start, end) whose words have run (`widen`: one page more
// on each side within RAM) into out_words words.
void overlay_capture_executed_pages(uint32_t* out, uint32_t out_words, const uint8_t* executed, uint32_t start,
                                    uint32_t end, bool widen);
// Before a CD-ROM transfer lands: when its pages hold code that ran, a
// snapshot goes to the writer thread (or is written here when 64 are held),
// and the pages' evidence is dropped.
void overlay_capture_before_dma(uint32_t addr, uint32_t length);
// A capture of all the evidence now ("shutdown-or-manual"), once recording
// is active; its signature or 0.
uint64_t overlay_capture_write_json();
// Shutdown: the writer drains its queue (failing snapshots retried up to four
// times) and the summary line is printed when anything was preserved.
void overlay_capture_wait_pending();
struct OverlayPreserveStats {
    uint32_t held, peak, enqueued, abandoned, lost, sync_at_cap;
};
OverlayPreserveStats overlay_capture_preserve_stats();
// Tests: the game-started source, a writer that holds its queue, a reset.
void overlay_capture_set_started_source(int (*started)());
void overlay_capture_preserve_pause_for_tests(bool paused);
void overlay_capture_reset_for_tests();
