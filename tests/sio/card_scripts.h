// Memory-card commands as a title's card driver sends them, a scratch card
// folder under the test's working folder, and file helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "psx_memcard.h"
#include "sio_driver.h"

namespace cardtest {

using Bytes = std::vector<uint8_t>;

// Both sector bytes go in before the data: sector 0x0146 with all-zero data gives 0x01 ^ 0x46 =
// 0x47.
inline uint8_t xor_sum(uint16_t sector, const Bytes& data) {
    uint8_t x = (uint8_t)((sector >> 8) ^ (sector & 0xFF));
    for (uint8_t b : data) x ^= b;
    return x;
}

// Ten header bytes, then 130 zeros that clock out the rest of the reply: 128 data bytes, the
// checksum at 138 and the end byte at 139.
inline Bytes read_cmd(uint16_t sector) {
    Bytes v = {0x81, 'R', 0, 0, (uint8_t)(sector >> 8), (uint8_t)sector, 0, 0, 0, 0};
    v.resize(140, 0x00);
    return v;
}

// `data` must be 128 bytes, filling 6 to 133, because the checksum sits at 134. A negative
// `checksum` has it computed; 0 to 255 is sent as given, so a test can send a wrong one.
inline Bytes write_cmd(uint16_t sector, const Bytes& data, int checksum = -1) {
    Bytes v(138, 0x00);
    v[0] = 0x81;
    v[1] = 'W';
    v[4] = (uint8_t)(sector >> 8);
    v[5] = (uint8_t)sector;
    std::copy(data.begin(), data.end(), v.begin() + 6);
    v[134] = checksum < 0 ? xor_sum(sector, data) : (uint8_t)checksum;
    return v;
}

inline Bytes identify_cmd() { return {0x81, 'S', 0, 0, 0, 0, 0, 0}; }

// Replies a card gives to a read of `data` with FLAG `flag`.
inline Bytes read_replies(uint16_t sector, const Bytes& data, uint8_t flag, uint8_t end = 0x47) {
    Bytes v(140, 0x00);
    const uint8_t head[10] = {0xFF, flag, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, (uint8_t)(sector >> 8), (uint8_t)sector};
    std::copy(head, head + 10, v.begin());
    std::copy(data.begin(), data.end(), v.begin() + 10);
    v[138] = xor_sum(sector, data);
    v[139] = end;
    return v;
}

inline Bytes write_replies(uint16_t sector, uint8_t flag, uint8_t end) {
    Bytes v(138, 0x00);
    // The sector bytes come back one exchange after write_cmd sends them, at 5 and 6 instead of 4
    // and 5.
    const uint8_t head[7] = {0xFF, flag, 0x5A, 0x5D, 0x00, (uint8_t)(sector >> 8), (uint8_t)sector};
    std::copy(head, head + 7, v.begin());
    v[135] = 0x5C;
    v[136] = 0x5D;
    v[137] = end;
    return v;
}

// Every byte acknowledged but the last.
inline std::string acks_all_but_last(size_t n) { return std::string(n - 1, '1') + "0"; }

// One selection; `between(i)` runs after byte i (host actions mid-command).
inline siotest::TransferSeen card_transfer(const Bytes& out, uint16_t ctrl_extra = 0,
                                           const std::function<void(size_t)>& between = {}) {
    using namespace siotest;
    TransferSeen t;
    wr(kCtrl, kPollCtrl | ctrl_extra);
    // The whole command is sent even if a byte gets no acknowledge. `irq_after` grows only on
    // acknowledged bytes, so its indexes stop matching `reply` after a miss.
    for (size_t i = 0; i < out.size(); ++i) {
        ByteSeen s = exchange_byte(out[i]);
        t.reply.push_back(s.reply);
        t.acks += s.irq ? '1' : '0';
        if (s.irq) t.irq_after.push_back(s.irq_after);
        if (between) between(i);
    }
    wr(kCtrl, 0);
    return t;
}

// A missing file reads as empty, so compare the size before indexing the result.
inline Bytes file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void put_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

inline Bytes blank_card() {
    Bytes img(MEMCARD_SIZE);
    memcard_format(img.data());
    return img;
}

inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes v(n);
    // Xorshift never leaves a zero state; the + 1 keeps seed 0 out of it. Seed 0 starts at x = 1
    // and its first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    return v;
}

// A fresh card folder for each test, inside the test program's own
// temporary working folder.
inline std::filesystem::path fresh_folder(const char* name) {
    std::filesystem::path p = std::filesystem::current_path() / name;
    // Cards left by an aborted run would otherwise be loaded instead of created blank.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

class CardPortTest : public siotest::SioDriverTest {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        SioDriverTest::SetUp();
        dir = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        memcard_init(dir.c_str());
    }
    void TearDown() override {
        // Replay mode has to end here, since memcard_init is skipped while it lasts and the next
        // test would not get its own cards.
        memcard_replay_end();
        memcard_init_slots(nullptr, nullptr);
        std::filesystem::remove_all(dir);
        SioDriverTest::TearDown();
    }
    // `n` counts from 1 but slots count from 0: card(1) is the file of slot 0.
    std::filesystem::path card(int n) const { return dir / ("card" + std::to_string(n) + ".mcd"); }
};

}  // namespace cardtest
