// The launcher's ROM hashes against zlib and the host, and the IPS, IPS32
// and BPS readers on small hand-built patches.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_rom_patch.h"
#include "psx_host_hash.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* d, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {k[d[i] >> 4], k[d[i] & 15]};
    return s;
}

// The patched bytes, or an empty optional-like flag when refused.
struct Applied {
    bool ok = false;
    Bytes data;
};
Applied patch_with(const Bytes& src, const Bytes& patch) {
    uint8_t* out = nullptr;
    size_t n = 0;
    Applied a;
    a.ok = rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &out, &n);
    if (a.ok) a.data.assign(out, out + n);
    std::free(out);
    return a;
}

void put(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }
void put_be(Bytes& b, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_number(Bytes& b, uint64_t v) {
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (!v) {
            b.push_back(0x80 | x);
            return;
        }
        b.push_back(x);
        --v;
    }
}

// A BPS patch from its actions (already encoded), with correct CRCs unless told otherwise.
Bytes bps(const Bytes& src, uint64_t target_size, const Bytes& actions, const Bytes& target, uint32_t src_crc_xor = 0) {
    Bytes p;
    put(p, "BPS1");
    put_number(p, src.size());
    put_number(p, target_size);
    put_number(p, 0);
    p.insert(p.end(), actions.begin(), actions.end());
    put_le32(p, uint32_t(crc32(0, src.data(), uInt(src.size()))) ^ src_crc_xor);
    put_le32(p, uint32_t(crc32(0, target.data(), uInt(target.size()))));
    put_le32(p, uint32_t(crc32(0, p.data(), uInt(p.size()))));
    return p;
}

TEST(RomHashes, AgreeWithZlibAndTheHostAndTheStandardVectors) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 7));
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(63), size_t(64), size_t(65), data.size()}) {
        const uint32_t want = n ? uint32_t(crc32(0, data.data(), uInt(n))) : 0;
        EXPECT_EQ(morvekui_crc32_compute(data.data(), n), want) << n;
        uint8_t a[32], b[32];
        morvekui_sha256_compute(data.data(), n, a);
        psx_sha256_compute(data.data(), n, b);
        EXPECT_EQ(hex(a, 32), hex(b, 32)) << n;
    }
    // Every length around the 16- and 64-byte steps, from odd addresses, and
    // the register form fed in pieces.
    for (size_t off : {size_t(0), size_t(1), size_t(3)})
        for (size_t n = 60; n < 200; ++n) {
            const uint32_t want = uint32_t(crc32(0, data.data() + off, uInt(n)));
            ASSERT_EQ(morvekui_crc32_compute(data.data() + off, n), want) << off << " " << n;
        }
    const uint32_t pieces = ~crc32_update(crc32_update(0xFFFFFFFFu, data.data(), 777), data.data() + 777, 5000);
    EXPECT_EQ(pieces, uint32_t(crc32(0, data.data(), 5777)));
    uint8_t d[20];
    char text[41];
    morvekui_sha1_compute("abc", 3, d);
    morvekui_sha1_hex(d, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes need a second final block.
    const char* k56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    morvekui_sha1_compute(k56, 56, d);
    morvekui_sha1_hex(d, text);
    EXPECT_STREQ(text, "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    uint8_t s[32];
    morvekui_sha256_compute(k56, 56, s);
    EXPECT_EQ(hex(s, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(RomPatch, FormatsAreKnownByTheirHeaders) {
    const struct {
        const char* head;
        size_t size;
        int want;
    } kCases[] = {{"PATCH", 5, 1}, {"IPS32", 5, 2}, {"BPS1", 4, 3}, {"PATC", 4, 0}, {"BPS", 3, 0}, {"XPATCH", 6, 0}};
    for (const auto& c : kCases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.head), c.size), c.want) << c.head;
    EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

TEST(RomPatch, IpsRecordsRunsGrowthAndTheIps32Terminator) {
    const Bytes src(1024, 0x11);
    {
        // No EOF: the last record ends exactly at the end of the patch.
        Bytes p;
        put(p, "PATCH");
        put_be(p, 2, 3);
        put_be(p, 2, 2);
        p.push_back(0xA1);
        p.push_back(0xA2);
        const Applied a = patch_with(src, p);
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.data.size(), 1024u);
        EXPECT_EQ(a.data[1], 0x11);
        EXPECT_EQ(a.data[2], 0xA1);
        EXPECT_EQ(a.data[3], 0xA2);
    }
    {
        // An offset of 0x100000 grows the image with zeros up to it; a run
        // record fills four bytes; bytes after EOF are ignored.
        Bytes p;
        put(p, "PATCH");
        put_be(p, 0x100000, 3);
        put_be(p, 3, 2);
        put(p, "xyz");
        put_be(p, 16, 3);
        put_be(p, 0, 2);
        put_be(p, 4, 2);
        p.push_back(0xAA);
        put(p, "EOF");
        put_be(p, 0x200000, 3);  // a truncation size some patches carry
        const Applied a = patch_with(src, p);
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.data.size(), 0x100003u);
        EXPECT_EQ(a.data[1023], 0x11);
        EXPECT_EQ(a.data[1024], 0);
        EXPECT_EQ(a.data[0xFFFFF], 0);
        EXPECT_EQ(std::string(a.data.begin() + 0x100000, a.data.end()), "xyz");
        EXPECT_EQ(Bytes(a.data.begin() + 15, a.data.begin() + 21), (Bytes{0x11, 0xAA, 0xAA, 0xAA, 0xAA, 0x11}));
    }
    {
        // IPS32: "EOF" then a byte is a 4-byte offset; the patch ends at EEOF.
        Bytes p;
        put(p, "IPS32");
        put(p, "EOF");
        p.push_back(0);  // offset 0x454F4600, past 256 MiB
        put_be(p, 1, 2);
        p.push_back(1);
        put(p, "EEOF");
        EXPECT_FALSE(patch_with(src, p).ok) << "a 1 GiB target is refused";
        Bytes q;
        put(q, "IPS32");
        put_be(q, 0x200, 4);
        put_be(q, 1, 2);
        q.push_back(0x5C);
        put(q, "EEOF");
        put_be(q, 7, 4);
        const Applied a = patch_with(src, q);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.data.size(), 1024u);
        EXPECT_EQ(a.data[0x200], 0x5C);
    }
}

TEST(RomPatch, MalformedOrOversizeIpsIsRefused) {
    const Bytes src(64, 0);
    Bytes past;  // a record whose data runs past the end
    put(past, "PATCH");
    put_be(past, 0, 3);
    put_be(past, 9, 2);
    put(past, "abc");
    Bytes big;  // 256 MiB and a byte
    put(big, "IPS32");
    put_be(big, 256u << 20, 4);
    put_be(big, 1, 2);
    big.push_back(1);
    Bytes cut;  // a run record without its fill byte
    put(cut, "PATCH");
    put_be(cut, 0, 3);
    put_be(cut, 0, 2);
    put_be(cut, 4, 2);
    Bytes shortp;
    put(shortp, "PATCH");
    put(shortp, "EO");
    for (const Bytes* p : {&past, &big, &cut, &shortp}) EXPECT_FALSE(patch_with(src, *p).ok);
    uint8_t* out = nullptr;
    size_t n = 0;
    EXPECT_FALSE(ips_apply(nullptr, 4, past.data(), past.size(), &out, &n));
    EXPECT_FALSE(ips_apply(src.data(), src.size(), past.data(), past.size(), nullptr, &n));
}

TEST(RomPatch, BpsActionsChecksumsAndRefusals) {
    const Bytes src = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    // "hello" from the source, "!" read from the patch, then a target copy
    // of delta 0 from the "!" just written repeats it four times.
    const Bytes target = {'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!', '!', 'd'};
    Bytes act;
    put_number(act, (4u << 2) | 0);  // source read 5
    put_number(act, (0u << 2) | 1);  // target read 1
    act.push_back('!');
    put_number(act, (3u << 2) | 3);  // target copy 4
    put_number(act, 5u << 1);  // +5: the "!"
    put_number(act, (0u << 2) | 2);  // source copy 1
    put_number(act, 10u << 1);  // +10: the "d"
    const Applied a = patch_with(src, bps(src, target.size(), act, target));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.data, target);

    // The wrong source is refused (before the target is allocated).
    Bytes other = src;
    other[0] = 'j';
    EXPECT_FALSE(patch_with(other, bps(src, target.size(), act, target)).ok);
    EXPECT_FALSE(patch_with(src, bps(src, target.size(), act, target, 1)).ok);
    // A damaged patch CRC.
    Bytes damaged = bps(src, target.size(), act, target);
    damaged.back() ^= 1;
    EXPECT_FALSE(patch_with(src, damaged).ok);
    // Actions that fill the target but leave a byte before the trailer.
    Bytes extra = act;
    extra.push_back(0x80);
    EXPECT_FALSE(patch_with(src, bps(src, target.size(), extra, target)).ok);
    // Actions that end before the target is full.
    Bytes longer = target;
    longer.push_back('x');
    EXPECT_FALSE(patch_with(src, bps(src, longer.size(), act, longer)).ok);
    // A target above 256 MiB, and a size number that overflows 64 bits.
    EXPECT_FALSE(patch_with(src, bps(src, (uint64_t(256) << 20) + 1, act, target)).ok);
    Bytes over;
    put(over, "BPS1");
    put_number(over, src.size());
    for (int i = 0; i < 11; ++i) over.push_back(0x7F);
    over.push_back(0x80);
    put_le32(over, uint32_t(crc32(0, src.data(), uInt(src.size()))));
    put_le32(over, 0);
    put_le32(over, uint32_t(crc32(0, over.data(), uInt(over.size()))));
    EXPECT_FALSE(patch_with(src, over).ok);
    // A target copy reading at the write position is refused.
    Bytes ahead;
    put_number(ahead, (0u << 2) | 3);
    put_number(ahead, 0);
    EXPECT_FALSE(patch_with(src, bps(src, 1, ahead, Bytes{'h'})).ok);
    // An empty target with no action is accepted.
    const Applied e = patch_with(src, bps(src, 0, Bytes{}, Bytes{}));
    EXPECT_TRUE(e.ok);
    EXPECT_TRUE(e.data.empty());
}

}  // namespace
