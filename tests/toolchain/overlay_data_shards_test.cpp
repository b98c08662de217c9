// Data shards through the bus: a captured call becomes a shard and its file,
// the same call with the same inputs is replayed, other inputs run the
// function; a device read, a DMA store or too many bytes poison a capture;
// a file of another key, or one whose counts or ranges do not fit, is
// skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "interp_harness.h"
#include "psx_memory.h"
#include "psx_overlay_data_shards.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kKey = 0x80100000u, kRa = 0x80100800u, kSp = 0x801FFF00u;
constexpr uint32_t kIn = 0x80120010u, kOut = 0x80120000u;

class DataShards : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        root = fs::temp_directory_path() / ("kv_ds_" + std::to_string(getpid()));
        fs::remove_all(root);
        ds_init(root.string(), "GAME");
        ds_reset();
        ds_set_enabled(true);
    }
    void TearDown() override {
        ds_reset();
        ds_set_enabled(false);
        fs::remove_all(root);
    }
    nlohmann::json stats() const {
        char b[1024];
        const int n = ds_stats_json(b, sizeof b);
        return nlohmann::json::parse("{" + std::string(b, size_t(n)) + "}", nullptr, false);
    }
    // Enters the function with a0 = x; 1 when it was replayed.
    int enter(uint32_t x) {
        ctx.r[4] = x;
        ctx.r[29] = kSp;
        ctx.r[31] = kRa;
        ctx.pc = 0;
        return psx_datashard_enter(&ctx, kKey);
    }
    // The function's body: out = in + a0, read back; v0 = out.
    void body() {
        const uint32_t v = psx_read_word(kIn) + ctx.r[4];
        psx_write_word(kOut, v);
        ctx.r[2] = psx_read_word(kOut);
        ctx.r[8] = 0x1234;
    }
    CPUState ctx;
    fs::path root;
};

}  // namespace

TEST_F(DataShards, ACallIsCapturedWithWhatItReadFirstAndReplayedWhileItsInputsHold) {
    kvtest::poke_word(kIn, 40);
    ASSERT_EQ(enter(2), 0);
    EXPECT_EQ(stats().value("recording", 0), 1);
    body();
    psx_datashard_ret(&ctx);
    nlohmann::json st = stats();
    EXPECT_EQ(st.value("captures_ok", 0), 1) << st.dump();
    EXPECT_EQ(st.value("recording", 1), 0);
    ASSERT_EQ(st.value("shards", 0), 1);
    // The file names the key and the inputs' CRC; its one input is the word
    // read before any write, the word written and read back only an output.
    const fs::path dir = root / "GAME" / "datashards";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().substr(0, 9), "80100000_");
    const std::vector<uint8_t> bytes = kvtest::read_file(files[0].string());
    DsShard sh;
    std::string why;
    ASSERT_TRUE(ds_parse(bytes.data(), bytes.size(), &sh, &why)) << why;
    ASSERT_EQ(sh.in_ranges.size(), 1u);
    EXPECT_EQ(sh.in_ranges[0], std::make_pair(kIn & 0x1FFFFFFFu, 4u));
    ASSERT_EQ(sh.out_ranges.size(), 1u);
    EXPECT_EQ(sh.out_ranges[0], std::make_pair(kOut & 0x1FFFFFFFu, 4u));
    EXPECT_EQ(sh.args[0], 2u);

    // The same call: replayed, the output written, the registers back.
    kvtest::poke_word(kOut, 0);
    ctx.r[2] = ctx.r[8] = 0;
    ASSERT_EQ(enter(2), 1);
    EXPECT_EQ(ctx.pc, kRa);
    EXPECT_EQ(kvtest::peek_word(kOut), 42u);
    EXPECT_EQ(ctx.r[2], 42u);
    EXPECT_EQ(ctx.r[8], 0x1234u);
    EXPECT_EQ(stats().value("replays", 0), 1);
    EXPECT_EQ(stats().value("bytes_replayed", 0), 4);

    // Another input: the shard fails its check and the call runs (captured
    // again); other arguments match no shard at all.
    kvtest::poke_word(kIn, 41);
    EXPECT_EQ(enter(2), 0);
    EXPECT_EQ(stats().value("verify_fail", 0), 1);
    body();
    psx_datashard_ret(&ctx);
    EXPECT_EQ(stats().value("shards", 0), 2);
    EXPECT_EQ(enter(3), 0);
    EXPECT_EQ(stats().value("verify_fail", 0), 1);

    // A later run loads the store's files; a file of another key beside them
    // is skipped.
    std::vector<uint8_t> foreign = bytes;
    foreign[4] ^= 0x10;
    std::ofstream(dir / "80100000_00000000.dss", std::ios::binary)
        .write(reinterpret_cast<const char*>(foreign.data()), std::streamsize(foreign.size()));
    ds_reset();
    ds_set_enabled(true);
    kvtest::poke_word(kIn, 40);
    ASSERT_EQ(enter(2), 1);
    EXPECT_EQ(stats().value("shards", 0), 2) << "the two captured, not the foreign one";
}

TEST_F(DataShards, WhatAShardCannotReproducePoisonsTheCapture) {
    const struct {
        const char* name;
        std::function<void()> act;
        const char* counter;
    } rows[] = {
        {"device read", [] { (void)psx_read_word(0x1F801070u); }, "poison_mmio"},
        {"dma store", [] { ds_note_dma_write(); }, "poison_dma"},
        {"thread switch", [] { ds_note_thread_switch(); }, "poison_thread"},
        {"budget",
         [] {
             ds_note_write(0x80000000u, kDsBudget);
             ds_note_write(0x80400000u, 1);
         },
         "poison_budget"},
    };
    uint64_t armed = 0;
    for (const auto& r : rows) {
        ASSERT_EQ(enter(7), 0) << r.name;
        ++armed;
        r.act();
        nlohmann::json st = stats();
        EXPECT_EQ(st.value(r.counter, 0), 1) << r.name << " " << st.dump();
        EXPECT_EQ(st.value("recording", 1), 0) << r.name;
        EXPECT_EQ(st.value("last_poison_key", ""), "0x80100000") << r.name;
        psx_datashard_ret(&ctx);
        st = stats();
        EXPECT_EQ(st.value("shards", -1), 0) << r.name;
        EXPECT_EQ(st.value("captures_armed", 0), int(armed)) << "the next entry arms again";
    }
    EXPECT_EQ(stats().value("captures_poisoned", 0), 4);
    EXPECT_FALSE(fs::exists(root / "GAME" / "datashards" / "80100000_00000000.dss"));
}

TEST_F(DataShards, AFileWhoseCountsOrRangesDoNotFitIsRefused) {
    DsShard sh;
    sh.key = kKey;
    sh.in_ranges = {{0x100000, 2}};
    sh.in_bytes = {1, 2};
    sh.out_ranges = {{0x800000, 1}};
    sh.out_bytes = {3};
    const std::vector<uint8_t> good = ds_serialise(sh);
    DsShard back;
    std::string why;
    ASSERT_TRUE(ds_parse(good.data(), good.size(), &back, &why)) << why;
    EXPECT_EQ(back.out_ranges, sh.out_ranges);
    const auto put32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
        return v;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"magic", put32(good, 0, 0x31534451u)},
        {"input count past the file", put32(good, 16, 0x20000000u)},
        {"input bytes past the file", put32(good, 24, 0xFFFFFFFFu)},
        {"a range past the space", put32(good, 124, 0x8003FFu)},
        {"one byte more",
         [&] {
             std::vector<uint8_t> v = good;
             v.push_back(0);
             return v;
         }()},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(ds_parse(r.bytes.data(), r.bytes.size(), &back, &why)) << r.name;
        EXPECT_FALSE(why.empty()) << r.name;
    }
}
