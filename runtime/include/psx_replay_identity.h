// Replay identity: the build, disc and BIOS a replay belongs to, the product
// text of build-level facts, the code-set text of the native units in use,
// the check that decides whether a replay may be played, and the verdict
// document a playback writes when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_replay_file.h"

// The build identifier fixed at configure time (40 lower-case hex digits),
// or forty zeros when the configured one is not of that form.
const char* replay_identity_build();
// "linux-x64" and the like.
const char* replay_identity_platform();

// Stores the serial, disc path and BIOS stem; clears the cached disc digest.
void replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path);
const char* replay_identity_serial();
const char* replay_identity_disc_path();
const char* replay_identity_bios_path();
const char* replay_identity_boot_mode(int kernel_hle, int boot_hle);
// 1 filled, 0 with a message.
int replay_identity_current(ReplayIdentity* out, int kernel_hle, int boot_hle, char* message, size_t size);
// Null on success, else the message. Cue FILE names that are absolute or
// climb with ".." are refused; only regular files are read.
const char* replay_identity_disc_digest(const char* disc_path, uint32_t* kind_out, uint8_t digest_out[32]);
void replay_identity_line_value(const char* text, const char* key, char* out, size_t size);
// 0 refuse (message), 1 same build, 2 playable, other build.
int replay_identity_check(const ReplayIdentity* recorded, const char* recorded_product, const ReplayIdentity* current,
                          const char* current_product, char* message, size_t size);
// exe_sha256, codegen (when a native loader reports one), bios_crc32,
// renderer, platform: LF-terminated key=value lines, cut to `size`.
void replay_identity_product_text(const char* renderer, char* buffer, size_t size);
// Code-set text for a unit list (one name per LF-terminated line); false
// when there is none.
bool replay_code_set_text(const char* unit_lines, char* buffer, size_t size);
// count (1..9 digits) and digest (64 lower-case hex); both empty when
// either is missing or malformed.
void replay_code_set_values(const char* text, char count_out[16], char digest_out[80]);

// What a verdict says (values of the playback that ended).
struct ReplayVerdict {
    int result;  // 0 incomplete, 1 in sync, 2 diverged, 3 stopped by input, 4 failed
    uint32_t frames_played, frames_total;
    int64_t first_divergence_frame;  // -1: none
    uint32_t divergence_parts, parts_seen;
    uint32_t digests_checked;
    int end_reached;
    uint64_t end_cycle, recorded_end_cycle;
    uint32_t differing_ram_pages;
    const char* recorded_build;
    const char* player_build;
    const char* recorded_exe;
    const char* player_exe;
    const char* recorded_platform;
    const char* player_platform;
    const char* recorded_codegen;
    const char* player_codegen;
    int cross_platform, power_on;
    const char* recorded_code_units;  // empty: null
    const char* player_code_units;
    const char* recorded_code_digest;
    const char* player_code_digest;
    int code_set_match;  // -1 unknown
    int64_t code_log_events;  // -1 no code log
    uint32_t code_units_missing_at_start;
    const char* native_unit_unavailable;  // null or empty: null
    const char* replay;
    const char* reason;
};
// "none", or the part names joined with "+".
void replay_parts_name(uint32_t parts, char out[24]);
// The document's text (two-space indent, trailing newline).
void replay_verdict_text(const ReplayVerdict* v, char* out, size_t size);
// Replaces `path` atomically; false when it cannot be written.
bool replay_verdict_write(const char* path, const ReplayVerdict* v);
