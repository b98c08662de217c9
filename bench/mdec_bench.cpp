// Macroblock decode rate through the MDEC DMA path. A 320x240 movie at
// 30 frames/s needs 9,000 macroblocks/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "mdec_test_encoder.h"
#include "psx_mdec.h"

namespace {

// Encodes one 320x16 strip, 20 macroblocks, before the timing; each pass then only feeds it to the
// decoder and reads the pixels back.
void BM_MdecDecodeMacroblocks(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    mdec_init();
    int16_t scale[64];
    mdec_test_standard_scale(scale);
    MdecTestEncoder enc = mdec_test_encoder_default();
    for (int i = 0; i < 64; ++i) {
        enc.quant_luma[i] = static_cast<uint8_t>(2 + i / 4);
        enc.quant_chroma[i] = static_cast<uint8_t>(2 + i / 3);
    }
    enc.qscale = 8;
    mdec_test_upload_tables(enc, scale);
    std::vector<uint8_t> pic = mdec_test_make_picture(320, 16);
    std::vector<uint16_t> row;
    // Three bytes a pixel: macroblock 1 starts at byte 48, and a line is 960 bytes.
    for (int mx = 0; mx < 20; ++mx) mdec_test_encode_macroblock(enc, &pic[mx * 16 * 3], 320 * 3, row);
    // Codes travel two to a word, so an odd count would lose its last code in the division by two.
    if (row.size() & 1) row.push_back(0xFE00);
    std::vector<uint32_t> words(1 + row.size() / 2);
    // The command word's low bits hold the number of data words after it, not counting itself.
    words[0] = (1u << 29) | (uint32_t(depth) << 27) | uint32_t(row.size() / 2);
    for (size_t i = 0; i < row.size() / 2; ++i) words[1 + i] = row[2 * i] | uint32_t(row[2 * i + 1]) << 16;
    // 768 bytes is 16 x 16 pixels at 3 bytes, the larger of the two depths' output.
    std::vector<uint32_t> out(20 * 768 / 4);
    for (auto _ : state) {
        mdec_dma_write_words(words.data(), static_cast<uint32_t>(words.size()));
        uint32_t got = mdec_dma_read_words(out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(got);
    }
    // Twenty macroblocks a pass, so 9,000 a second takes 450 passes.
    state.counters["macroblocks_per_s"] =
        benchmark::Counter(20.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MdecDecodeMacroblocks)->Arg(2)->Arg(3)->ArgName("depth");
