// SPU state as bytes, for save states, rewind and rollback.
//
// Register-and-voice snapshot: 3,316 bytes (6,652 while private voices are
// enabled); the older 3,312 and 6,648 forms without the trailing cycle phase
// are still read. Sound RAM is not in it: callers save it separately through
// spu_get_ram_ptr / spu_get_ram_bytes. The CD-audio ring has its own
// snapshot (4 + 4 * frames bytes).
//
// Readers parse the whole input into a staged copy and check every field
// that indexes a buffer or selects a state (sample index, pitch phase,
// envelope phase and counter, reverb phase, capture position, bank numbers,
// private modes, every length) before anything changes: a refused snapshot
// leaves the SPU as it was.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SPU_SNAPSHOT_BASE_BYTES = 3312,
    SPU_SNAPSHOT_BYTES = 3316,
    SPU_SNAPSHOT_PRIVATE_BASE_BYTES = 6648,
    SPU_SNAPSHOT_PRIVATE_BYTES = 6652,
};

uint32_t spu_snapshot_bytes(void);  // 6,652 with private voices enabled, else 3,316
bool spu_snapshot_len_ok(size_t n);
// Catches up, then writes spu_snapshot_bytes() bytes into buf.
void spu_snapshot_write(uint8_t* buf);
// 1 on success; 0 (nothing changed) for a bad size or a bad field. On
// success the output ring is emptied and the mixer clock re-based so the
// next frame falls where it did on the saving machine.
int spu_snapshot_read(const uint8_t* buf, size_t size);

uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* buf);  // does not catch up
int spu_cd_snapshot_read(const uint8_t* buf, size_t size);

struct SpuPartDigests {
    uint32_t regs, voices, tail;
};
// CRC-32 of snapshot bytes 0-511, 512-3247 and 3248 to the end. Null is ignored.
void spu_snapshot_part_digests(SpuPartDigests* out);
