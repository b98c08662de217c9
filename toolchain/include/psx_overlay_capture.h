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
// The last commit failure's text.
std::string overlay_capture_last_failure();
