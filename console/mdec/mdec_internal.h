// Internals of the MDEC shared by its sources and its tests.
#pragma once

#include <cstdint>

#include "psx_mdec.h"

struct MdecState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint16_t* input;
    uint32_t input_capacity;
    uint8_t* output;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t output_capacity;
    uint8_t quant_luma[64];
    uint8_t quant_chroma[64];
    int16_t scale[64];
    uint8_t output_bit15;
    uint8_t output_signed;
    uint8_t output_depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t input_full;
    uint8_t enable_dma_in;
    uint8_t enable_dma_out;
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

extern MdecState mdec;
extern uint32_t g_mdec_decode_count;
extern int64_t mdec_last_color_decode_cycle;
extern const uint8_t zigzag_to_linear[64];

constexpr int64_t MDEC_NEVER_DECODED = -1000;

// Two-pass integer IDCT over a transposed coefficient block, in place.
// The fast forms (vectorised where the host allows) and the plain reference
// must agree bit for bit.
void idct_block_reference(int16_t* block, const int16_t* scale);
void idct_block_dc_only(int16_t* block, const int16_t* scale);
void idct_block_sse2(int16_t* block, const int16_t* scale);
// Chooses the DC-only or full form the way decoding does.
void idct_block_fast(int16_t* block, const int16_t* scale);

// One 24-bit pixel / one row of eight pixels from signed Y, Cr, Cb samples.
void emit_rgb_pixel(int y, int cr, int cb, bool is_signed, uint8_t* out3);
void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cr8, const int16_t* cb8, bool is_signed, uint8_t* out24);

// Guest cycle counter as the MDEC sees it.
uint64_t mdec_now_cycles();
