// Replay files: one crafted file per reader message, the writer's round trip
// and refusals, and the checkpoint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "psx_host_hash.h"
#include "psx_le.h"
#include "psx_replay_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
    uint32_t tag;
    Bytes payload;
    Bytes padding;  // empty: zeros to a multiple of 4
    // bytes() goes by this flag, not by whether `padding` is empty; without it the padding given
    // here is ignored and zeros are written.
    bool explicit_padding = false;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Low byte first whatever the host's byte order, as the file is made of bytes: 12 becomes 0C 00 00
// 00.
Bytes u32s(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
    return b;
}
// Only the frame, the first word, is filled in. The hashes stay 0, and the "valid" case shows that
// the reader takes them as they are.
Bytes checkpoint(uint32_t frame) {
    Bytes b(REPLAY_CHECKPOINT_BYTES, 0);
    psx_put_le32(b.data(), frame);
    return b;
}
// Eight bytes: the frame, the kind in byte 4, and three zero bytes. Kind 3 is the END marker,
// which the reader wants at the last frame.
Bytes marker(uint32_t frame, uint8_t kind) {
    Bytes b = u32s({frame, 0});
    b[4] = kind;
    return b;
}

// A power-on replay of `frames` released frames, as a list to mutate.
struct Crafted {
    uint32_t frames = 4;
    uint32_t frame_count_field = 0;  // 0: frames
    std::vector<Entry> entries;
    // Called with each finished record, so a case changes only the bytes it is about.
    std::function<void(uint32_t i, uint8_t rec[12])> record;
    Bytes tail;
    size_t cut = 0;

    // The order matters to the tests too, since cases insert and erase by index. The identity is
    // at 0 to 4, power-on at 5, cards at 6, the END marker at 7 and its checkpoint at 8.
    Crafted() {
        Bytes digest(36, 0);
        digest[0] = 2;
        entries = {{REPLAY_TAG_BUILD, text(std::string(40, 'a'))},
                   {REPLAY_TAG_SERIAL, text("SLUS-00001")},
                   {REPLAY_TAG_BIOS_STEM, text("bootrom")},
                   {REPLAY_TAG_BOOT_MODE, text("lle")},
                   {REPLAY_TAG_DISC_DIGEST, digest},
                   {REPLAY_TAG_POWER_ON, u32s({0})},
                   {REPLAY_TAG_CARDS, u32s({0})},
                   {REPLAY_TAG_MARKER, marker(frames, 3)},
                   {REPLAY_TAG_CHECKPOINT, checkpoint(frames)}};
    }
    // Gives the first entry of that tag, or null. The pointer can go stale once an entry is
    // inserted or erased, so callers use it at once.
    Entry* find(uint32_t tag) {
        for (Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    // The END marker and checkpoint carry the frame count too and must move with it. Only the
    // first entry of each tag is updated, so call this before inserting earlier markers or
    // checkpoints, or the wrong one changes.
    void set_frames(uint32_t n) {
        frames = n;
        find(REPLAY_TAG_MARKER)->payload = marker(n, 3);
        find(REPLAY_TAG_CHECKPOINT)->payload = checkpoint(n);
    }
    // Lays out the magic with its NUL as 8 bytes, five header words, the entries, and 12 bytes per
    // frame. The entries are built first because the last header word is their total size.
    Bytes bytes() const {
        Bytes area;
        for (const Entry& e : entries) {
            // The length counts the payload alone. "hello" is stored as 5 but takes 8 bytes, and
            // the padding must not be added here or the reader would take it for content.
            Bytes h = u32s({e.tag, uint32_t(e.payload.size())});
            area.insert(area.end(), h.begin(), h.end());
            area.insert(area.end(), e.payload.begin(), e.payload.end());
            if (e.explicit_padding) area.insert(area.end(), e.padding.begin(), e.padding.end());
            else area.resize((area.size() + 3) & ~size_t(3), 0);
        }
        Bytes out = text("PSXMTI3");
        out.push_back(0);
        Bytes h = u32s({3, 12, frame_count_field ? frame_count_field : frames, 0, uint32_t(area.size())});
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), area.begin(), area.end());
        for (uint32_t i = 0; i < frames; ++i) {
            uint8_t rec[12] = {};
            psx_put_le32(rec, i + 1);
            psx_put_le16(rec + 4, 0xFFFF);
            std::memset(rec + 6, 0x80, 4);
            if (record) record(i, rec);
            out.insert(out.end(), rec, rec + 12);
        }
        out.insert(out.end(), tail.begin(), tail.end());
        out.resize(out.size() - cut);
        return out;
    }
};

struct ReadResult {
    std::string message;  // "" success
    std::unique_ptr<ReplayFileInfo> info;
    std::vector<ReplayStep> steps;
};

// `prefix` puts foreign bytes in front and starts the reader behind them, which shows whether
// positions count from the file's start or the replay's. `capacity` is both the size of `steps`
// and the limit the reader is told, so the two cannot differ.
ReadResult read_bytes(const Bytes& b, uint32_t capacity = REPLAY_STEP_CAPACITY, const Bytes& prefix = {}) {
    ReadResult r;
    r.info = std::make_unique<ReplayFileInfo>();
    r.steps.resize(capacity);
    std::FILE* f = std::tmpfile();
    // An empty vector's data() may be null, which fwrite may not be given.
    if (!prefix.empty()) std::fwrite(prefix.data(), 1, prefix.size(), f);
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fseek(f, long(prefix.size()), SEEK_SET);
    const char* m = replay_file_read(f, r.info.get(), r.steps.data(), capacity);
    std::fclose(f);
    r.message = m ? m : "";
    return r;
}

struct ReaderCase {
    const char* name;
    std::function<void(Crafted&)> craft;
    const char* message;  // "" accepted
};

// Each case starts from a file that reads as valid, so the message it gets is due to its own
// change. Offsets such as begin() + 5 refer to the order set up in Crafted().
TEST(ReplayFileReader, EachMessageHasItsFile) {
    const std::vector<ReaderCase> cases = {
        {"valid", [](Crafted&) {}, ""},
        {"one byte more", [](Crafted& c) { c.tail = {0}; }, "trailing bytes or read error"},
        {"one byte short", [](Crafted& c) { c.cut = 1; }, "file size"},
        {"skippable replay-group tag",
         [](Crafted& c) {
             // The top bit marks a tag the reader may skip: 0x80000399 passes, while 0x00000399 in
             // the next case is the same tag without it and is refused.
             c.entries.insert(c.entries.begin() + 5, {0x80000399u, text("x")});
         },
         ""},
        {"mandatory replay-group tag",
         [](Crafted& c) {
             c.entries.insert(c.entries.begin() + 5, {0x00000399u, text("x")});
         },
         "unsupported mandatory extension tag"},
        {"skippable identity tag",
         [](Crafted& c) {
             // The top bit does not help in the identity group: an unknown tag there is refused
             // even when marked skippable.
             c.entries.insert(c.entries.begin() + 5, {0x80000106u, text("x")});
         },
         "unsupported identity or marker tag"},
        {"padding after five bytes",
         [](Crafted& c) {
             c.entries.insert(c.entries.begin() + 5, {REPLAY_TAG_NAME, text("hello")});
         },
         ""},
        {"non-zero padding",
         [](Crafted& c) {
             // Five bytes of payload leave three of padding, and a single 1 among them is enough
             // for a refusal.
             c.entries.insert(c.entries.begin() + 5, {REPLAY_TAG_NAME, text("hello"), {0, 1, 0}, true});
         },
         "extension padding"},
        {"upper-case build", [](Crafted& c) { c.find(REPLAY_TAG_BUILD)->payload = text(std::string(40, 'A')); },
         "build hex"},
        {"short build", [](Crafted& c) { c.find(REPLAY_TAG_BUILD)->payload = text(std::string(39, 'a')); },
         "build length"},
        {"unknown boot mode", [](Crafted& c) { c.find(REPLAY_TAG_BOOT_MODE)->payload = text("fast"); }, "boot mode"},
        {"identity missing a part", [](Crafted& c) { c.entries.erase(c.entries.begin() + 1); }, "partial identity"},
        {"two serials",
         [](Crafted& c) {
             c.entries.insert(c.entries.begin() + 1, {REPLAY_TAG_SERIAL, text("B")});
         },
         "duplicate identity tag"},
        {"digest kind 3", [](Crafted& c) { c.find(REPLAY_TAG_DISC_DIGEST)->payload[0] = 3; }, "disc digest kind"},
        {"power-on without cards", [](Crafted& c) { c.entries.erase(c.entries.begin() + 6); }, "replay cards missing"},
        {"neither anchor nor power-on", [](Crafted& c) { c.entries.erase(c.entries.begin() + 5); },
         "replay anchor missing"},
        {"anchor and power-on",
         [](Crafted& c) {
             c.entries.insert(c.entries.begin() + 5, {REPLAY_TAG_ANCHOR, text("st")});
         },
         "replay has an anchor and a power-on start"},
        {"cards mask 2 with one image",
         [](Crafted& c) {
             // The mask has a bit per card and the payload holds only the images it names. Mask 2
             // thus takes one image, and mask 3 needs two, which is why the next case fails on
             // length.
             Bytes b = u32s({2});
             b.resize(4 + REPLAY_CARD_BYTES, 0x5A);
             c.find(REPLAY_TAG_CARDS)->payload = b;
         },
         ""},
        {"cards mask 3 with one image",
         [](Crafted& c) {
             Bytes b = u32s({3});
             b.resize(4 + REPLAY_CARD_BYTES, 0);
             c.find(REPLAY_TAG_CARDS)->payload = b;
         },
         "replay cards length"},
        {"thumbnail 256x256",
         [](Crafted& c) {
             Bytes b = u32s({256u | (256u << 16)});
             b.resize(4 + 4 * 65536, 0);
             c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_THUMBNAIL, b});
         },
         ""},
        {"thumbnail 257x256",
         [](Crafted& c) {
             // The payload has the right size for 257 by 256, so a short payload is not the cause:
             // 257 is past the limit.
             Bytes b = u32s({257u | (256u << 16)});
             b.resize(4 + 4 * 257 * 256, 0);
             c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_THUMBNAIL, b});
         },
         "replay thumbnail length"},
        {"checkpoint before its marker", [](Crafted& c) { std::swap(c.entries[7], c.entries[8]); },
         "checkpoint without marker"},
        {"markers out of order",
         [](Crafted& c) {
             // Both markers then name frame 4, and an equal frame breaks the order because frames
             // must rise.
             c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_MARKER, marker(c.frames, 1)});
         },
         "marker order"},
        {"END marker of kind 1", [](Crafted& c) { c.find(REPLAY_TAG_MARKER)->payload = marker(c.frames, 1); },
         "replay END marker missing"},
        {"marker past the end", [](Crafted& c) { c.find(REPLAY_TAG_MARKER)->payload = marker(c.frames + 1, 3); },
         "marker frame"},
        {"two markers, two checkpoints",
         [](Crafted& c) {
             // Set first, while the only marker is the END one. The two inserts at the same index
             // end up reversed: the marker for 600 goes in last and so stands before its
             // checkpoint, as the reader requires.
             c.set_frames(900);
             c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_CHECKPOINT, checkpoint(600)});
             c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_MARKER, marker(600, 1)});
         },
         ""},
        {"digests out of range",
         [](Crafted& c) {
             c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_DIGESTS, u32s({c.frames + 2})});
         },
         "replay digests length"},
        {"record sequence",
         [](Crafted& c) {
             c.record = [](uint32_t i, uint8_t* r) {
                 if (i == 2) r[0] = 9;
             };
         },
         "record sequence/button/reserved"},
        {"record flag 2",
         [](Crafted& c) {
             c.record = [](uint32_t i, uint8_t* r) {
                 if (i == 1) r[10] = 2;
             };
         },
         "record sequence/button/reserved"},
        {"no entries at all", [](Crafted& c) { c.entries.clear(); }, "replay identity missing"},
        {"frame count 0", [](Crafted& c) { c.set_frames(0); }, "frame count"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Crafted crafted;
        c.craft(crafted);
        const ReadResult r = read_bytes(crafted.bytes());
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(ReplayFileReader, KeepsTheLastCheckpointAndCardPositionsFromWhereReadingBegan) {
    Crafted c;
    c.set_frames(900);
    c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_CHECKPOINT, checkpoint(600)});
    c.entries.insert(c.entries.begin() + 7, {REPLAY_TAG_MARKER, marker(600, 1)});
    Bytes cards = u32s({2});
    cards.resize(4 + REPLAY_CARD_BYTES, 0x5A);
    c.find(REPLAY_TAG_CARDS)->payload = cards;
    const Bytes file = c.bytes();
    // The 100 bytes in front are not part of `file`, so the reported position fits as an index
    // into `file` only if it leaves them out.
    const ReadResult r = read_bytes(file, REPLAY_STEP_CAPACITY, Bytes(100, 0xEE));
    ASSERT_EQ(r.message, "");
    EXPECT_EQ(r.info->checkpoint.frame, 900u);
    EXPECT_EQ(r.info->card_mask, 2u);
    // The mask word ends in a zero byte and the image is 0x5A throughout, so this check and the
    // next pin down the image's first byte.
    EXPECT_EQ(file[r.info->cards_pos], 0x5A) << "the position counts from the replay's own start";
    EXPECT_EQ(file[r.info->cards_pos - 1], 0) << "right after the mask word";
    EXPECT_EQ(r.info->step_count, 1u) << "steady input is one step";
    EXPECT_EQ(r.steps[0].repeat, 900u);
}

TEST(ReplayFileReader, AlternatingInputRunsOutOfSteps) {
    Crafted c;
    c.set_frames(REPLAY_MAX_FRAMES);
    // The buttons change on every frame, so no two neighbours merge into one step and the step
    // count equals the frame count. That is more than REPLAY_STEP_CAPACITY holds, but exactly what
    // the second read provides.
    c.record = [](uint32_t i, uint8_t* r) { psx_put_le16(r + 4, i & 1 ? 0xBFFF : 0xFFFF); };
    const Bytes file = c.bytes();
    EXPECT_EQ(read_bytes(file).message, "step capacity");
    const ReadResult all = read_bytes(file, REPLAY_MAX_FRAMES);
    EXPECT_EQ(all.message, "");
    EXPECT_EQ(all.info->step_count, uint32_t(REPLAY_MAX_FRAMES));
}

// ---- Writer ---------------------------------------------------------------

struct Written {
    ReplayIdentity id{};
    std::vector<uint8_t> frames;
    std::unique_ptr<ReplayCheckpoint> end = std::make_unique<ReplayCheckpoint>();
    std::vector<uint8_t> cards = std::vector<uint8_t>(2 * REPLAY_CARD_BYTES, 0x11);
    std::vector<ReplayDigest> digests;
    std::vector<uint32_t> thumb;
    // Holds raw pointers into the other members. The object must not be copied, and a vector that
    // grows needs its pointer set again, or the writer reads freed memory.
    ReplayFileParts parts{};

    explicit Written(uint32_t n) {
        std::snprintf(id.build, sizeof id.build, "%s", std::string(40, '7').c_str());
        std::snprintf(id.serial, sizeof id.serial, "KVDM-00001");
        std::snprintf(id.bios_stem, sizeof id.bios_stem, "bootrom");
        std::snprintf(id.boot_mode, sizeof id.boot_mode, "lle");
        id.disc_digest_kind = 1;
        id.disc_digest[5] = 9;
        for (uint32_t i = 0; i < n; ++i) {
            // Frames 2, 3 and 4 differ from the rest, so ten frames make three runs of 2, 3 and 5.
            const uint16_t b = i >= 2 && i < 5 ? 0xBFFF : 0xFFFF;
            frames.insert(frames.end(), {uint8_t(b), uint8_t(b >> 8), 0x80, 0x80, 0x80, 0x80});
        }
        end->frame = n;
        end->cycle = 12345;
        end->page_hashes[3] = 77;
        digests = {{0, 1, 2, 3, 4}, {n, 5, 6, 7, 8}};
        parts.identity = &id;
        parts.frames = frames.data();
        parts.frame_count = n;
        parts.end_checkpoint = end.get();
        parts.power_on = 1;
        parts.cards = cards.data();
        parts.card_mask = 3;
        parts.settings = "cd_speed=2\n";
        parts.product = "platform=linux-x64\n";
        parts.code_log = "0 A -\n0 K -\n";
        parts.code_log_len = 12;
        parts.digests = digests.data();
        parts.digest_count = 2;
    }
    // Returns the writer's message, or "" on success, and fills `out` from the same temporary
    // file. The size is taken from the position after writing, before the rewind; a short read
    // leaves `out` empty.
    std::string write(Bytes* out) {
        std::FILE* f = std::tmpfile();
        const char* m = replay_file_write(f, &parts);
        const long n = std::ftell(f);
        out->resize(size_t(n > 0 ? n : 0));
        std::rewind(f);
        if (!out->empty() && std::fread(out->data(), 1, out->size(), f) != out->size()) out->clear();
        std::fclose(f);
        return m ? m : "";
    }
};

TEST(ReplayFileWriter, WhatIsWrittenReadsBack) {
    Written w(10);
    Bytes file;
    ASSERT_EQ(w.write(&file), "");
    const ReadResult r = read_bytes(file);
    ASSERT_EQ(r.message, "");
    const ReplayFileInfo& i = *r.info;
    EXPECT_EQ(i.frame_count, 10u);
    EXPECT_EQ(i.step_count, 3u);
    EXPECT_EQ(r.steps[0].repeat, 2u);
    EXPECT_EQ(r.steps[1].buttons, 0xBFFF);
    EXPECT_EQ(r.steps[1].repeat, 3u);
    EXPECT_STREQ(i.identity.serial, "KVDM-00001");
    EXPECT_EQ(i.identity.disc_digest_kind, 1u);
    EXPECT_EQ(i.identity.disc_digest[5], 9);
    EXPECT_EQ(i.checkpoint.cycle, 12345u);
    EXPECT_EQ(i.checkpoint.page_hashes[3], 77u);
    EXPECT_EQ(i.power_on, 1);
    EXPECT_EQ(i.card_mask, 3u);
    EXPECT_EQ(i.digest_count, 2u);
    // A digest record takes 20 bytes in the file, so this is the first word of the second one.
    EXPECT_EQ(psx_le32(file.data() + i.digest_pos + 20), 10u) << "the second record's frame";
    EXPECT_STREQ(i.settings, "cd_speed=2\n");
    EXPECT_STREQ(i.product, "platform=linux-x64\n");
    EXPECT_EQ(i.code_log_len, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + i.code_log_pos), 12), "0 A -\n0 K -\n");
}

TEST(ReplayFileWriter, RefusesPartsWithTheirMessage) {
    const std::vector<std::pair<const char*, std::function<void(Written&)>>> cases = {
        {"frame count", [](Written& w) { w.parts.frame_count = 0; }},
        {"END checkpoint frame", [](Written& w) { w.end->frame = 9; }},
        {"replay needs exactly one of an anchor and a power-on start",
         [](Written& w) {
             // Static, because the writer reads it after this lambda has returned. power_on is
             // still 1, so the parts now claim both starts.
             static const uint8_t a[1] = {1};
             w.parts.anchor = a;
             w.parts.anchor_len = 1;
         }},
        {"replay cards", [](Written& w) { w.parts.card_mask = 4; }},
        {"replay settings", [](Written& w) { w.parts.settings = "tab\there\n"; }},
        {"replay name", [](Written& w) { w.parts.name = "bell\x7F"; }},
        {"replay thumbnail size",
         [](Written& w) {
             w.thumb.resize(257 * 256);
             w.parts.thumbnail = w.thumb.data();
             w.parts.thumb_width = 257;
             w.parts.thumb_height = 256;
         }},
        {"replay digest order", [](Written& w) { w.digests[1].frame = 0; }},
        {"identity text", [](Written& w) { w.id.serial[0] = 0; }},
        {"build length", [](Written& w) { w.id.build[39] = 0; }},
    };
    for (const auto& [message, change] : cases) {
        SCOPED_TRACE(message);
        Written w(10);
        change(w);
        Bytes file;
        EXPECT_EQ(w.write(&file), message);
    }
}

TEST(ReplayFileCheckpoint, ZeroRamHasEqualPageHashes) {
    std::vector<uint8_t> ram(REPLAY_RAM_BYTES, 0);
    auto c = std::make_unique<ReplayCheckpoint>();
    replay_file_checkpoint(7, ram.data(), 99, c.get());
    const uint64_t zero_page = replay_fnv1a64(ram.data(), 4096);
    // This is FNV-1a's starting value, so the check shows that the zero bytes were hashed: each
    // still multiplies the hash.
    EXPECT_NE(zero_page, 0xCBF29CE484222325ull);
    for (uint32_t p = 0; p < REPLAY_PAGES; ++p) EXPECT_EQ(c->page_hashes[p], zero_page);
    uint8_t sha[32];
    psx_sha256_compute(ram.data(), ram.size(), sha);
    EXPECT_EQ(std::memcmp(sha, c->ram_sha256, 32), 0);
    EXPECT_EQ(c->frame, 7u);
    EXPECT_EQ(c->cycle, 99u);
    // The page hashes above are compared with the same function's own result, so a known value is
    // needed to fix the algorithm.
    EXPECT_EQ(replay_fnv1a64("a", 1), 0xAF63DC4C8601EC8Cull) << "the standard FNV-1a 64";
}

}  // namespace
