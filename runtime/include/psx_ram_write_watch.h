// Which 4 KiB pages of main RAM and SPU RAM were written since the last
// look, from the kernel's write-protect bits on the host pages under them
// (userfaultfd's asynchronous write protection and the pagemap scan): a
// write costs one fault the first time after a look, and no compare over
// all of RAM is needed. Rollback snapshots copy, and the RAM digest hashes,
// only the pages that changed.
//
// Each page carries a version, a number that changes whenever the page was
// written and is never used again: two copies of a page made at one
// version hold equal bytes. Versions are never 0.
//
// Off (null versions) until started, where the kernel refuses, and with
// PSX_RB_RAM_WATCH=0. Emulation thread only.
#pragma once

#include <cstdint>

enum RamWatchArea { RAM_WATCH_MAIN, RAM_WATCH_SPU };

// Watches the current main RAM and SPU RAM; true when on (already on:
// true). `why` gets the reason when it cannot be, else null.
bool ram_watch_start(const char** why);
void ram_watch_stop();

// The versions of an area's pages as they are now (the writes since the
// last call folded in), `*pages` of them; null when off.
const uint64_t* ram_watch_versions(RamWatchArea area, uint32_t* pages);

// The area was just loaded from `image` (all of it), whose pages were
// copies at `vers`: the pages written since the last look that hold the
// image's bytes take its versions back, so images of the same state match
// again.
void ram_watch_adopt(RamWatchArea area, const uint8_t* image, const uint64_t* vers, uint32_t pages);
