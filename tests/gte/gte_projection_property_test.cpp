// Property test of RTPS/RTPT on random vertices: the screen position stays
// within the divider's error bound of the exact rational projection, and
// FLAG equals an independent evaluation of every saturation and overflow
// condition.
#include <gtest/gtest.h>

#include <random>

#include "gte_test_util.h"

using namespace gte_test;
using namespace PSXMorvek::GTE;

namespace {

using i128 = __int128;

// Floor division for a positive divisor.
int64_t floor_div(i128 a, i128 b) {
    // C++ division rounds toward zero, so a negative quotient with a remainder is lowered by one:
    // -5 / 4 gives -1 with remainder -1, and the result is -2. Screen positions left of or above
    // the origin need this rounding.
    i128 q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return static_cast<int64_t>(q);
}

// The divider as the reference documentation describes it, with its seed
// table generated from the closed form.
uint32_t reference_unr(uint32_t h, uint32_t z) {
    // Filled on the first call. Entry 0 is 255 and entry 255 is 0; entry 256 would come out as -1,
    // which is why the formula is held at 0.
    static uint8_t table[257];
    static bool built = false;
    if (!built) {
        for (int i = 0; i <= 256; ++i)
            table[i] = static_cast<uint8_t>(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
        built = true;
    }
    // Normalises z so that its top set bit lands on bit 15. z must not be 0, or the table index
    // below would wrap; the caller ensures this by dividing only when h < 2 * SZ3.
    int lz = 0;
    while (lz < 16 && !(z & (0x8000u >> lz))) ++lz;
    const uint64_t n = uint64_t(h) << lz;
    uint64_t dv = uint64_t(z) << lz;
    // The normalised divisor lies in 0x8000..0xFFFF, so the index runs from 0 to 256 and stays
    // inside the table.
    const uint64_t u = table[(dv - 0x7FC0) >> 7] + 0x101;
    // Two refinement steps turn the seed into a reciprocal. For h = z = 1, dv and n start at
    // 0x8000 and u is 0x200; dv becomes 0x10000, then 0x20000, and the quotient is 0x10000, which
    // is 1.0 with 16 fraction bits.
    dv = (0x2000080 - dv * u) >> 8;
    dv = (0x80 + dv * u) >> 8;
    return static_cast<uint32_t>(std::min<uint64_t>(0x1FFFF, (n * dv + 0x8000) >> 16));
}

struct Inputs {
    int16_t v[3][3];
    int16_t rt[3][3];
    int32_t tr[3];
    uint16_t h;
    int32_t ofx, ofy;
    int16_t dqa;
    int32_t dqb;
    bool sf, lm;
};

// What one command should leave behind. The per-vertex arrays are filled only for the vertices the
// command transforms, while mac, ir, mac0 and ir0 come from the last of them. The flag bits gather
// over all vertices.
struct Expect {
    uint32_t flag = 0;
    uint32_t sxy[3];
    uint16_t sz3[3];
    int32_t mac0;
    int16_t ir0;
    int32_t mac[3];
    int16_t ir[3];
    // Per vertex: position bounds when no clamping touched it.
    bool checked_x[3], checked_y[3];
    int64_t x_lo[3], x_hi[3], y_lo[3], y_hi[3];
};

// An independent evaluation of one RTPS per vertex (the last one finishing
// with the depth cue), written from the hardware description.
Expect model(const Inputs& in, int count) {
    Expect e;
    // The accumulator is a signed 44-bit value, valid from -2^43 to 2^43 - 1.
    const int64_t lim = int64_t(1) << 43;
    const int shift = in.sf ? 12 : 0;
    for (int k = 0; k < count; ++k) {
        int64_t sum[3];
        for (int i = 0; i < 3; ++i) {
            // The matrix has 12 fraction bits, 0x1000 being 1.0, so the translation is scaled to
            // match. A 32-bit translation times 4096 still fits 44 bits, so only the additions
            // below can overflow.
            i128 s = i128(in.tr[i]) * 4096;
            for (int j = 0; j < 3; ++j) {
                s += i128(in.rt[i][j]) * in.v[k][j];
                // Overflow is tested after each addition and before the wrap, because a later term
                // can bring the sum back into range. Axes 0 to 2 use bits 30 to 28 for positive
                // overflow and 27 to 25 for negative.
                if (s >= lim) e.flag |= 1u << (30 - i);
                if (s < -lim) e.flag |= 1u << (27 - i);
                // A sum of exactly 2^43 carries on as -2^43. The sum after the third product is
                // flagged but not wrapped, so the shifts below see its full value.
                if (j < 2) {  // the running sum keeps 44 bits
                    int64_t t = static_cast<int64_t>(s) & ((int64_t(1) << 44) - 1);
                    if (t & (int64_t(1) << 43)) t -= int64_t(1) << 44;
                    s = t;
                }
            }
            sum[i] = static_cast<int64_t>(s);
        }
        int32_t mac[3];
        int16_t ir[3];
        for (int i = 0; i < 3; ++i) {
            mac[i] = static_cast<int32_t>(sum[i] >> shift);
            const int32_t lo = in.lm ? 0 : -32768;
            ir[i] = static_cast<int16_t>(mac[i] < lo ? lo : mac[i] > 32767 ? 32767 : mac[i]);
            // Only the first two axes are flagged from their MAC value, in bits 24 and 23. The
            // third follows a different rule below.
            if (i < 2 && (mac[i] < lo || mac[i] > 32767)) e.flag |= 1u << (24 - i);
        }
        // Depth takes the sum shifted by 12 whatever sf says, and its range test ignores lm. With
        // sf clear, ir[2] can therefore be clamped without bit 22 being set, and a negative depth
        // with lm set clamps ir[2] to 0 without that bit.
        const int64_t z = sum[2] >> 12;
        if (z < -32768 || z > 32767) e.flag |= 1u << 22;
        const uint32_t sz3 = z < 0 ? 0 : z > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(z);
        if (sz3 != z) e.flag |= 1u << 18;
        uint32_t q;
        // This test also rejects SZ3 = 0, since no unsigned h is below 0. A failed test gives the
        // largest quotient and bit 17.
        const bool div_ok = in.h < 2 * sz3;
        if (div_ok) {
            q = reference_unr(in.h, sz3);
        } else {
            q = 0x1FFFF;
            e.flag |= 1u << 17;
        }
        // The wide type keeps the unwrapped sum, so the two overflow tests that follow can see
        // values outside 32 bits.
        const i128 x = i128(ir[0]) * q + in.ofx;
        const i128 y = i128(ir[1]) * q + in.ofy;
        if (x > INT32_MAX || y > INT32_MAX) e.flag |= 1u << 16;
        if (x < INT32_MIN || y < INT32_MIN) e.flag |= 1u << 15;
        const int64_t sx = floor_div(x, 65536), sy = floor_div(y, 65536);
        if (sx < -1024 || sx > 1023) e.flag |= 1u << 14;
        if (sy < -1024 || sy > 1023) e.flag |= 1u << 13;
        const int64_t sxc = std::clamp<int64_t>(sx, -1024, 1023), syc = std::clamp<int64_t>(sy, -1024, 1023);
        e.sxy[k] = xy(static_cast<int16_t>(sxc), static_cast<int16_t>(syc));
        e.sz3[k] = static_cast<uint16_t>(sz3);

        // Exact rational position: X = IR * h * 65536 / SZ3 + OF. The divider
        // is within 0.5 + exact/2^15, so |X*SZ3 - exact*SZ3| <= |IR| * (SZ3/2 + 2h).
        e.checked_x[k] = e.checked_y[k] = false;
        if (div_ok && sz3 > 0) {
            auto bounds = [&](int16_t irv, int32_t of, int64_t* lo, int64_t* hi) {
                // Everything is doubled so that the SZ3/2 in the error bound stays an integer.
                // With IR 100, h 200, SZ3 400 and no offset, the exact position is 50 and b2 /
                // den2 is about 0.002, so pixels 49 and 50 are both accepted.
                const i128 num2 = 2 * (i128(irv) * in.h * 65536 + i128(of) * sz3);
                const i128 b2 = i128(irv < 0 ? -irv : irv) * (sz3 + 4 * i128(in.h));
                const i128 den2 = 2 * i128(65536) * sz3;
                *lo = floor_div(num2 - b2, den2);
                *hi = floor_div(num2 + b2, den2);
            };
            bounds(ir[0], in.ofx, &e.x_lo[k], &e.x_hi[k]);
            bounds(ir[1], in.ofy, &e.y_lo[k], &e.y_hi[k]);
            // A clamped coordinate says nothing about the divider's error, so only an unclamped
            // one is held to the bounds. The two axes are judged separately.
            e.checked_x[k] = sx == sxc;
            e.checked_y[k] = sy == syc;
        }
        // The depth cue runs once per command, with the quotient of the last vertex.
        if (k == count - 1) {
            const int64_t m0 = int64_t(in.dqa) * q + in.dqb;
            e.mac0 = static_cast<int32_t>(m0);
            if (m0 > INT32_MAX) {
                e.flag |= (1u << 16) | (1u << 12);
                e.ir0 = 0x1000;
            } else if (m0 < INT32_MIN) {
                e.flag |= (1u << 15) | (1u << 12);
                e.ir0 = 0;
            } else {
                // ir0 is limited to 0..0x1000. An m0 of 0x1800000 shifts to 0x1800, which is
                // stored as 0x1000 and sets bit 12.
                const int64_t v = m0 >> 12;
                if (v < 0 || v > 0x1000) e.flag |= 1u << 12;
                e.ir0 = static_cast<int16_t>(std::clamp<int64_t>(v, 0, 0x1000));
            }
            for (int i = 0; i < 3; ++i) {
                e.mac[i] = mac[i];
                e.ir[i] = ir[i];
            }
        }
    }
    // The summary bit 31 covers bits 30 to 23 and 18 to 13. Bits 22 and 12 are outside the mask,
    // so a saturated IR3 or IR0 alone leaves it clear.
    if (e.flag & 0x7F87E000u) e.flag |= 0x80000000u;
    return e;
}

// Modes 0 to 6 each widen one group of inputs, and mode 7 leaves the usual ranges in place.
// Extremes thus come mostly one group at a time, which keeps many vertices unclamped. The order of
// the draws is part of the sequence: moving one changes the later inputs.
Inputs random_inputs(std::mt19937& rng) {
    Inputs in{};
    auto any16 = [&] { return static_cast<int16_t>(rng()); };
    // Both ends are included.
    auto range = [&](int lo, int hi) { return static_cast<int32_t>(lo + int64_t(rng() % uint32_t(hi - lo + 1))); };
    const int mode = rng() % 8;
    for (auto& row : in.v)
        for (auto& c : row) c = mode == 0 ? any16() : static_cast<int16_t>(range(-2000, 2000));
    // The usual matrix is close to the identity: 0.5 to 1.0 on the diagonal and at most 0.25
    // either way elsewhere.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            in.rt[i][j] =
                mode == 1 ? any16() : static_cast<int16_t>(i == j ? range(0x800, 0x1000) : range(-0x400, 0x400));
    for (int i = 0; i < 3; ++i) in.tr[i] = mode == 2 ? static_cast<int32_t>(rng()) : range(-3000, 3000);
    in.tr[2] = mode == 2 ? in.tr[2] : range(-500, 8000);  // mostly in front
    in.h = mode == 3 ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>(range(0x80, 0x400));
    in.ofx = mode == 4 ? static_cast<int32_t>(rng()) : range(0, 320) << 16;
    in.ofy = mode == 4 ? static_cast<int32_t>(rng()) : range(0, 240) << 16;
    in.dqa = any16();
    in.dqb = mode == 5 ? static_cast<int32_t>(rng()) : range(0, 0x1000000);
    in.sf = mode == 6 ? (rng() & 1) : true;
    in.lm = rng() & 1;
    return in;
}

// Vertices go to data registers 0 to 5, with X and Y packed in the even one and Z in the odd one.
// The matrix is packed two elements per word across row ends, so control register 1 holds the end
// of row 0 and the start of row 1.
void load(CPUState* cpu, const Inputs& in) {
    *cpu = zero_cpu();
    for (int k = 0; k < 3; ++k) {
        gte_write_data(cpu, static_cast<uint8_t>(2 * k), xy(in.v[k][0], in.v[k][1]));
        gte_write_data(cpu, static_cast<uint8_t>(2 * k + 1), static_cast<uint16_t>(in.v[k][2]));
    }
    gte_write_ctrl(cpu, 0, xy(in.rt[0][0], in.rt[0][1]));
    gte_write_ctrl(cpu, 1, xy(in.rt[0][2], in.rt[1][0]));
    gte_write_ctrl(cpu, 2, xy(in.rt[1][1], in.rt[1][2]));
    gte_write_ctrl(cpu, 3, xy(in.rt[2][0], in.rt[2][1]));
    gte_write_ctrl(cpu, 4, static_cast<uint16_t>(in.rt[2][2]));
    for (int i = 0; i < 3; ++i) gte_write_ctrl(cpu, static_cast<uint8_t>(5 + i), static_cast<uint32_t>(in.tr[i]));
    gte_write_ctrl(cpu, 24, static_cast<uint32_t>(in.ofx));
    gte_write_ctrl(cpu, 25, static_cast<uint32_t>(in.ofy));
    gte_write_ctrl(cpu, 26, in.h);
    gte_write_ctrl(cpu, 27, static_cast<uint16_t>(in.dqa));
    gte_write_ctrl(cpu, 28, static_cast<uint32_t>(in.dqb));
}

void check(const CPUState& cpu, const Expect& e, int count, const char* what, int iter) {
    CPUState c = cpu;
    // Results enter the FIFOs at the newest end. One vertex is found in registers 14 and 19, three
    // in 12 to 14 and 17 to 19.
    const int first_slot = 3 - count;
    for (int k = 0; k < count; ++k) {
        const uint32_t sxy = gte_read_data(&c, static_cast<uint8_t>(12 + first_slot + k));
        ASSERT_EQ(sxy, e.sxy[k]) << what << " iter " << iter << " vertex " << k;
        ASSERT_EQ(gte_read_data(&c, static_cast<uint8_t>(16 + 1 + first_slot + k)), e.sz3[k])
            << what << " iter " << iter;
        const int16_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
        if (e.checked_x[k]) {
            ASSERT_GE(sx, e.x_lo[k]) << what << " iter " << iter;
            ASSERT_LE(sx, e.x_hi[k]) << what << " iter " << iter;
        }
        if (e.checked_y[k]) {
            ASSERT_GE(sy, e.y_lo[k]) << what << " iter " << iter;
            ASSERT_LE(sy, e.y_hi[k]) << what << " iter " << iter;
        }
    }
    // The flag word is compared whole, so an extra bit fails as surely as a missing one.
    ASSERT_EQ(gte_read_ctrl(&c, 31), e.flag)
        << what << " iter " << iter << std::hex << " got " << gte_read_ctrl(&c, 31) << " want " << e.flag;
    ASSERT_EQ(static_cast<int32_t>(gte_read_data(&c, 24)), e.mac0) << what << " iter " << iter;
    ASSERT_EQ(static_cast<int16_t>(gte_read_data(&c, 8)), e.ir0) << what << " iter " << iter;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(static_cast<int32_t>(gte_read_data(&c, static_cast<uint8_t>(25 + i))), e.mac[i])
            << what << " iter " << iter;
        ASSERT_EQ(static_cast<int16_t>(gte_read_data(&c, static_cast<uint8_t>(9 + i))), e.ir[i])
            << what << " iter " << iter;
    }
}

// The fixed seed makes a failure repeatable, and the iteration number in the message identifies
// the draw.
TEST(GteProjectionProperty, RandomVerticesMatchTheExactProjectionAndFlags) {
    reset_gte_module();
    std::mt19937 rng(0x9E3779B1);
    CPUState cpu;
    int positions_checked = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        const Inputs in = random_inputs(rng);
        const uint32_t flags = (in.sf ? SF : 0) | (in.lm ? LM : 0);

        load(&cpu, in);
        psx_hle_gte_execute(&cpu, 0x01 | flags);
        Inputs single = in;
        const Expect e1 = model(single, 1);
        check(cpu, e1, 1, "RTPS", iter);

        // The inputs are loaded again so that RTPT starts from a zeroed context, not from the
        // results and FIFO entries RTPS left.
        load(&cpu, in);
        psx_hle_gte_execute(&cpu, 0x30 | flags);
        const Expect e3 = model(in, 3);
        check(cpu, e3, 3, "RTPT", iter);
        // Each iteration can add up to six, two axes for three vertices.
        for (int k = 0; k < 3; ++k) positions_checked += e3.checked_x[k] + e3.checked_y[k];
        // A fatal assertion inside check() returns only from check(), so the loop has to stop
        // itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Most draws exercise the position bound, not just the flags.
    EXPECT_GT(positions_checked, 40000);
}

}  // namespace
