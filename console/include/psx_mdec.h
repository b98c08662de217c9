// MDEC movie decoder: data port 0x1F801820, control/status 0x1F801824,
// DMA channel 0 (data in) and 1 (data out).
#pragma once

#include <cstddef>
#include <cstdint>

// Register access from the bus; the register is chosen by address & 7.
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

// DMA side (channel 0 feeds words in, channel 1 drains output words).
bool mdec_dma_write_ready();
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
bool mdec_dma_read_ready();
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);

// Bring-up and activity queries.
void mdec_init();
uint32_t mdec_get_decode_count();
bool mdec_recently_active(uint32_t frames);
uint64_t mdec_color_age_cycles();

// Serialised form (save states, rewind, netplay digests).
size_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* buffer);
bool mdec_snapshot_validate(const uint8_t* buffer, size_t size);
bool mdec_snapshot_read(const uint8_t* buffer, size_t size);

// Diagnostic view; field names double as the debug server's JSON keys.
struct MdecDebugState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t output_depth;
    uint32_t output_signed;
    uint32_t output_bit15;
    uint32_t busy;
    uint32_t input_full;
    uint32_t enable_dma_in;
    uint32_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

struct MdecTraceEvent {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint32_t value;
    uint32_t command;
    uint32_t input_count;
    uint32_t expected_halfwords;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t underruns;
};

enum : uint32_t { MDEC_TRACE_SLOTS = 4096 };

void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceEvent* out, uint32_t max);
void mdec_debug_clear();
// Debug-server name of a trace event kind ("reset" ... "read_underflow", else "unknown").
const char* mdec_trace_kind_name(uint32_t kind);
