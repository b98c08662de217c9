#include "kestravo_gpu_profile.h"

namespace {

// Two blocks of the title's code that are mid-way through their own frame
// work; running the host's per-frame function there would interleave it.
const uint32_t k_present_flush_block_pcs[] = {0x8006CD54u, 0x800768C8u};

const GpuTitleProfile k_profile = {k_present_flush_block_pcs, 2};

}  // namespace

const GpuTitleProfile* kestravo_gpu_title_profile() { return &k_profile; }
