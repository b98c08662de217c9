/*
 * Fills the empty slots of a device table with captureless lambdas, which convert to plain
 * function pointers, and leaves the slots a test has set as they are. The table is taken and
 * returned by value, so the caller's partial table stays unchanged and can be reused.
 */
#include "device_tables.h"

#include <algorithm>

// Relies on a local named `dev`. Commas in `fn` must sit inside parentheses, or the preprocessor
// splits the argument there.
#define FILL(slot, fn) \
    if (!dev.slot) dev.slot = fn

PsxGpuDevice complete_device(PsxGpuDevice dev) {
    FILL(read_gpustat, [] { return 0u; });
    FILL(read_gpuread, [] { return 0u; });
    FILL(set_gp0_source, [](uint32_t) {});
    FILL(write_gp0, [](uint32_t) {});
    FILL(write_gp1, [](uint32_t) {});
    FILL(submit_gp0_node, [](uint32_t, uint32_t, const uint32_t*) {});
    FILL(set_gp0_linked_list_node, [](uint32_t, uint32_t) {});
    FILL(vblank_tick, [] {});
    FILL(list_begin, [] { return 0; });
    FILL(list_node, [](uint32_t, uint32_t, const uint32_t*) {});
    FILL(list_end, [] {});
    FILL(list_walk_ahead, [](uint32_t) {});
    FILL(list_header, [](uint32_t, uint32_t) {});
    return dev;
}

PsxMdecDevice complete_device(PsxMdecDevice dev) {
    FILL(read, [](uint32_t) { return 0u; });
    FILL(write, [](uint32_t, uint32_t) {});
    FILL(dma_write_ready, [] { return false; });
    FILL(dma_read_ready, [] { return false; });
    FILL(dma_write_word, [](uint32_t) {});
    // Returns 0 for the word count, whatever length is offered.
    FILL(dma_write_words, [](const uint32_t*, uint32_t) { return 0u; });
    FILL(dma_read_word, [] { return 0u; });
    FILL(debug_dma_in_end, [](uint32_t, uint32_t) {});
    return dev;
}

PsxCdromDevice complete_device(PsxCdromDevice dev) {
    FILL(read, [](uint32_t) { return 0u; });
    FILL(write, [](uint32_t, uint32_t) {});
    FILL(dma_ready, [] { return false; });
    FILL(dma_read, [] { return 0u; });
    // One of the few defaults that isn't zero: 512 words are 2,048 bytes, the user data of one CD
    // sector.
    FILL(dma_sector_word_count, [] { return 512u; });
    FILL(get_setloc_lba, [] { return int32_t(-1); });
    FILL(debug_values, [](uint32_t out[PSX_CD_DRIVE_VALUES]) { std::fill_n(out, PSX_CD_DRIVE_VALUES, 0u); });
    // This slot is signed, so -1 stands for no interrupt; the SIO slot of the same name is
    // unsigned and uses 0xFFFFFFFF, the same bits.
    FILL(cycles_to_irq, [](uint32_t) { return int32_t(-1); });
    return dev;
}

PsxSpuDevice complete_device(PsxSpuDevice dev) {
    FILL(read, [](uint32_t) { return uint16_t(0); });
    FILL(write, [](uint32_t, uint32_t) {});
    FILL(ctrl_read, [] { return uint16_t(0); });
    FILL(dma_write, [](uint32_t) {});
    FILL(dma_read, [] { return 0u; });
    FILL(audio_trace_event, [](uint32_t, uint32_t, uint32_t) {});
    return dev;
}

PsxSioDevice complete_device(PsxSioDevice dev) {
    FILL(read, [](uint32_t) { return 0u; });
    FILL(write, [](uint32_t, uint32_t) {});
    FILL(tick, [](int) {});
    FILL(card_handoff_on_imask, [](uint32_t, uint32_t) {});
    FILL(get_seq, [] { return 0u; });
    FILL(card_protocol_active, [] { return false; });
    FILL(cycles_to_irq, [](uint32_t) { return 0xFFFFFFFFu; });
    // True here, unlike the other yes/no defaults: the default read gives 0 each time, so its
    // answers are steady.
    FILL(reads_steady, [](uint32_t) { return true; });
    FILL(reads_skipped, [](uint32_t, uint64_t) {});
    return dev;
}

#undef FILL
