// The Hashes.ini-format pack: folder layouts and names, upload fragments,
// matching a draw, and the tracking blob's refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "hdtex/hashes_pack_internal.h"
#include "texture_files.h"

namespace fs = std::filesystem;

namespace {

using texfiles::write_file;

// Eight by four texels of one opaque colour. Decoded as RGBA it takes 8 * 4 * 4 = 128 bytes and
// its first byte is 1; the preload and worker tests rely on both the size and that byte.
const std::vector<uint8_t> kPng = texfiles::png(texfiles::solid(8, 4, 1, 2, 3, 255), 8, 4);

// Owns the pack handle: the destructor hands it to destroy, also when a refused open left it null.
// Keep one Opened per handle, since a copy would destroy the same pack a second time.
struct Opened {
    HdTexturePack* pack = nullptr;
    std::string message;
    ~Opened() { hd_texture_pack_destroy(pack); }
};

// The buffer starts as "stale" so that a successful create has to clear it; a case expecting an
// empty message fails if create leaves the buffer alone. Inside this namespace the name hides the
// POSIX call, which is why the FIFO test spells it ::open.
void open(const fs::path& root, Opened* o) {
    char msg[256] = "stale";
    hd_texture_pack_create(root.string().c_str(), &o->pack, msg, sizeof msg);
    o->message = msg;
}

TEST(HashesPack, FolderLayoutsAndNames) {
    // Each case builds its own folder with make and opens it. A non-empty message means the open
    // must be refused, and then the three counts are not looked at.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* message;  // empty: opens
        uint64_t replacements, ambiguous, png_count;
    } cases[] = {
        {"a flat folder of numeric PNGs wins over a replacement folder",
         [](const fs::path& r) {
             // The upper-case extension still counts. The file in the replacement folder does not:
             // png_count stays at 1, so the flat layout is used alone and not merged with the
             // other.
             write_file(r / "0a1b2c3d-index.PNG", kPng);
             write_file(r / "x-texture-replacements" / "1-2.png", kPng);
         },
         "", 1, 0, 1},
        {"Hashes.ini and two replacement folders",
         [](const fs::path& r) {
             // The Hashes.ini is there so that the second folder is the sole reason for the
             // refusal.
             write_file(r / "Hashes.ini", "");
             write_file(r / "a-texture-replacements" / "1-2.png", kPng);
             write_file(r / "b-texture-replacements" / "1-2.png", kPng);
         },
         "pack root must contain exactly one *-texture-replacements directory", 0, 0, 0},
        {"nothing usable", [](const fs::path& r) { write_file(r / "readme.txt", "x"); },
         "no numeric PNGs or Hashes.ini + replacement directory found", 0, 0, 0},
        {"names that are not keys are ignored; case does not matter",
         [](const fs::path& r) {
             // Of the six names just 12-INDEX.png is a key. The others have three parts, an empty
             // half, nine hex digits where a 32-bit hash has at most eight, or a palette that is
             // not hex. The line in Hashes.ini adds no replacement of its own, or the count would
             // be 2.
             write_file(r / "Hashes.ini", "0012-0034 = note\n");
             for (const char* n :
                  {"abc-def-01.png", "-12.png", "12-.png", "123456789-1.png", "12-xyz.png", "12-INDEX.png"})
                 write_file(r / "Game-Texture-Replacements" / n, kPng);
         },
         "", 1, 0, 1},
        {"two names of one key are ambiguous",
         [](const fs::path& r) {
             write_file(r / "Hashes.ini", "");
             // Leading zeros do not matter, so both names read as hash 0x12 with palette 0x34.
             // Both files are counted as PNGs, but neither is picked: the key counts as one
             // ambiguous entry and no replacement.
             write_file(r / "g-texture-replacements" / "12-34.png", kPng);
             write_file(r / "g-texture-replacements" / "0012-034.png", kPng);
         },
         "", 0, 1, 2},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is advanced before the refusal branch can skip the rest of the loop, so no two
        // cases share a folder.
        const fs::path root = fs::current_path() / ("layout" + std::to_string(i++));
        c.make(root);
        Opened o;
        open(root, &o);
        EXPECT_EQ(o.message, c.message);
        if (c.message[0]) {
            EXPECT_EQ(o.pack, nullptr);
            continue;
        }
        // Has to stop the test on failure, because the calls below read through the pointer.
        ASSERT_NE(o.pack, nullptr);
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(o.pack, &info);
        EXPECT_EQ(info.replacements, c.replacements);
        EXPECT_EQ(info.ambiguous, c.ambiguous);
        EXPECT_EQ(info.png_count, c.png_count);
        // Holds for the ambiguous case too: a pack with no usable replacement still has an
        // identity other than 0.
        EXPECT_NE(hd_texture_pack_identity(o.pack), 0u);
    }
}

// A pack with one replacement for the texture `tex` (any palette).
struct TrackedPack {
    // 1024 x 512 words of 16 bits, 524288 in all, zero until upload writes to them.
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    Opened o;
    // Writes one file such as 00001234-index.png into a folder of its own and opens that folder as
    // a flat pack. The name must differ from test to test, since files already in the folder would
    // join the map. A failed open is not reported here; callers look at o.pack.
    explicit TrackedPack(const std::string& name, uint32_t texture_hash, const char* clut = "index") {
        char leaf[40];
        std::snprintf(leaf, sizeof leaf, "%08x-%s.png", texture_hash, clut);
        const fs::path root = fs::current_path() / name;
        write_file(root / leaf, kPng);
        open(root, &o);
    }
    // Puts the words into this VRAM copy first and then reports the upload to the pack, so that a
    // later query and the tracking describe the same contents. Words are row by row and must
    // number w * h. Coordinates wrap like VRAM itself: with x 1016, column 8 of the upload lands
    // in column 1024 % 1024 = 0.
    void upload(uint32_t x, uint32_t y, uint16_t w, uint16_t h, const std::vector<uint16_t>& words) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) vram[((y + r) % 512) * 1024 + (x + c) % 1024] = words[r * w + c];
        hd_texture_pack_track_upload(o.pack, x, y, w, h, words.data(), words.size(), nullptr);
    }
    HdTextureDrawQuery query(int page_x, int mode, int u0, int u1, int v0, int v1) const {
        HdTextureDrawQuery q{};
        q.page_x = uint16_t(page_x);
        q.colour_mode = uint8_t(mode);
        q.min_u = uint8_t(u0), q.max_u = uint8_t(u1), q.min_v = uint8_t(v0), q.max_v = uint8_t(v1);
        q.clut_x = 0;
        q.clut_y = 500;
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
};

// Yields seed, seed + 7, seed + 14 and so on, cut to 16 bits: block(4, 3) is 3, 10, 17, 24. As 7
// is odd, no value repeats within 65536 words, so a word read from the wrong place does not pass
// for the right one.
std::vector<uint16_t> block(size_t n, uint16_t seed) {
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = uint16_t(seed + i * 7);
    return w;
}

TEST(HashesPack, WrappedUploadsSplitIntoFragments) {
    const std::vector<uint16_t> words = block(256, 3);
    TrackedPack t("wrap", hd_texture_crc32_words_le(words.data(), words.size()));
    ASSERT_NE(t.o.pack, nullptr) << t.o.message;
    // Only 1024 - 1016 = 8 columns and 512 - 504 = 8 rows are left before the edges, so the 16 x
    // 16 block is cut both ways into four 8 x 8 parts.
    t.upload(1016, 504, 16, 16, words);
    ASSERT_EQ(t.o.pack->uploads.size(), 1u);
    // Refers into the tracked entry itself, so it may be used only until the second upload below
    // replaces that entry.
    const std::vector<hdpack::Fragment>& f = t.o.pack->uploads[0].fragments;
    // Columns are x, y, w, h, src_x, src_y, the last two being the part's offset inside the
    // upload. The order is checked too: the upper pair left to right, then the lower pair.
    const uint32_t want[4][6] = {
        {1016, 504, 8, 8, 0, 0}, {0, 504, 8, 8, 8, 0}, {1016, 0, 8, 8, 0, 8}, {0, 0, 8, 8, 8, 8}};
    ASSERT_EQ(f.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Copied into plain 32-bit values first, so that the comparison does not depend on the
        // field types or padding of Fragment.
        const uint32_t got[6] = {f[i].x, f[i].y, f[i].w, f[i].h, f[i].src_x, f[i].src_y};
        EXPECT_EQ(std::memcmp(got, want[i], sizeof got), 0) << "fragment " << i;
    }
    // A second upload over the same place replaces the first entirely.
    t.upload(1016, 504, 16, 16, words);
    ASSERT_EQ(t.o.pack->uploads.size(), 1u);
    // The serial moves on although the words and the place are the same: a repeated upload is a
    // new entry, not a renewal of the old one.
    EXPECT_EQ(t.o.pack->uploads[0].serial, 2u);
}

// The debug list at a pixel holds whole entries only: a buffer too short
// for an entry leaves it out rather than sending half of it.
TEST(HashesPack, TheDebugListAtAPixelHoldsWholeEntries) {
    const std::vector<uint16_t> words = block(64, 5);
    // The file is named after the hash of the very words uploaded below, which is what makes the
    // entry end in "in_pack":1.
    TrackedPack t("debug_list", hd_texture_crc32_words_le(words.data(), words.size()));
    ASSERT_NE(t.o.pack, nullptr) << t.o.message;
    t.upload(64, 0, 8, 8, words);
    char text[256];
    // Pixel 66, 3 lies inside the upload, which covers columns 64 to 71 and rows 0 to 7. The
    // result is the number of entries written.
    ASSERT_EQ(hd_texture_pack_debug_uploads_at(t.o.pack, 66, 3, text, sizeof text), 1u);
    const std::string whole = text;
    EXPECT_NE(whole.find("\"in_pack\":1}"), std::string::npos) << whole;
    // Size 1 has room for the terminator alone, 20 ends inside the entry, and whole.size() is
    // short by just the terminator. The buffer is filled with 'x' each time, so a missing
    // terminator would show as text.
    for (size_t size : {size_t(1), size_t(20), whole.size()}) {
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(hd_texture_pack_debug_uploads_at(t.o.pack, 66, 3, text, size), 0u) << size;
        EXPECT_STREQ(text, "") << size;
    }
    // One byte more than the last refused size is the exact fit: the entry plus its terminator.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(t.o.pack, 66, 3, text, whole.size() + 1), 1u);
    EXPECT_EQ(std::string(text), whole);
}

TEST(HashesPack, MatchingADraw) {
    // Sixteen words wide and 64 rows high, so at x 640 the upload covers columns 640 to 655.
    const std::vector<uint16_t> words = block(16 * 64, 11);
    const uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
    struct Case {
        const char* name;
        std::function<void(TrackedPack&)> after_upload;
        // The footprint in words decides most cases. At 4 bits a word holds four texels, so u 0 to
        // 63 reads columns 640 to 655, just the upload; at 8 bits it holds two and the same range
        // runs on to 671. The invalidated columns 644 and 645 are inside the first range but
        // outside u 0 to 15, which ends at 643. The 15-bit draw stays within the upload, so its
        // refusal comes from the index entry alone.
        int page_x, mode, u0, u1, v0, v1;
        int result;
    } cases[] = {
        {"a 4-bit draw over the upload", [](TrackedPack&) {}, 640, 0, 0, 63, 0, 63, 1},
        {"8-bit samples twice the words: outside the upload", [](TrackedPack&) {}, 640, 1, 0, 63, 0, 63, 0},
        {"part of the footprint overwritten",
         [](TrackedPack& t) { hd_texture_pack_invalidate(t.o.pack, 644, 10, 2, 2); }, 640, 0, 0, 63, 0, 63, 0},
        {"an overwrite beside the footprint",
         [](TrackedPack& t) { hd_texture_pack_invalidate(t.o.pack, 644, 10, 2, 2); }, 640, 0, 0, 15, 0, 63, 1},
        {"15-bit draws never take the index entry", [](TrackedPack&) {}, 640, 2, 0, 15, 0, 63, 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pack for each case, so that an invalidation in one does not carry over to the
        // next.
        TrackedPack t("match" + std::to_string(i++), crc);
        ASSERT_NE(t.o.pack, nullptr) << t.o.message;
        t.upload(640, 0, 16, 64, words);
        // Must come after the upload: tracking the block again would replace the entry that the
        // case has just cut into.
        c.after_upload(t);
        const HdTextureDrawQuery q = t.query(c.page_x, c.mode, c.u0, c.u1, c.v0, c.v1);
        HdTextureMatch m{};
        EXPECT_EQ(hd_texture_pack_match(t.o.pack, &q, &m), c.result);
        if (c.result == 1) {
            EXPECT_EQ(m.texture_hash, crc);
            // An "index" file has no palette hash of its own and is reported with all bits set.
            // The decode tests below pass the same value to name such a file.
            EXPECT_EQ(m.clut_hash, 0xFFFFFFFFu);
            // Width is in VRAM words, not texels: 16, although the 4-bit draw spans 64 texels.
            EXPECT_EQ(m.width, 16);
            EXPECT_EQ(m.height, 64);
        }
    }
}

TEST(HashesPack, PreloadedImagesAreServedAtOnce) {
    TrackedPack t("preload", 0x1234);
    ASSERT_NE(t.o.pack, nullptr);
    HdTexturePreloadStats st{};
    // The budget of 1 MiB is far above the 128 bytes needed, so the one image of the pack is
    // loaded and stays pinned.
    EXPECT_EQ(hd_texture_pack_preload(t.o.pack, 1 << 20, 4, &st), 1);
    EXPECT_EQ(st.requested, 1);
    EXPECT_EQ(st.loaded, 1);
    EXPECT_EQ(st.bytes, 8u * 4 * 4);
    // 1 means the pixels are ready now; the worker test gets 0 for an image that still has to be
    // decoded.
    EXPECT_EQ(hd_texture_pack_request_decode(t.o.pack, 0x1234, 0xFFFFFFFF), 1);
    HdTexturePixels px{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(t.o.pack, 0x1234, 0xFFFFFFFF, &px), 1);
    EXPECT_EQ(px.width, 8u);
    EXPECT_EQ(px.pixels[0], 1);
    // Release clears the pointer in px, so the pixels have to be read before this call.
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.pixels, nullptr);
    // With a cap below what is pinned, preload refuses.
    EXPECT_EQ(hd_texture_pack_preload(t.o.pack, 1, 4, &st), -1);
}

TEST(HashesPack, TheWorkerDecodesOnRequest) {
    TrackedPack t("worker", 0x4321);
    ASSERT_NE(t.o.pack, nullptr);
    const char* broken = "0000beef-index.png";
    // Written after t was opened, so t does not know the file. The name is a sound key, 0xBEEF,
    // and only the contents are bad, which lets the pack open and leaves the failure to the
    // decode.
    texfiles::write_file(fs::current_path() / "worker" / broken, std::string("not a png"));
    Opened again;  // reopened, so the broken file is in the map too
    open(fs::current_path() / "worker", &again);
    ASSERT_NE(again.pack, nullptr) << again.message;
    HdTexturePack* p = again.pack;
    // Nothing was preloaded, so this first request cannot be answered from memory. The waiting
    // form below returns once the outcome is known.
    EXPECT_EQ(hd_texture_pack_request_decode(p, 0x4321, 0xFFFFFFFF), 0) << "queued for the worker";
    EXPECT_EQ(hd_texture_pack_request_decode_wait(p, 0x4321, 0xFFFFFFFF), 1);
    HdTexturePixels px{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 0x4321, 0xFFFFFFFF, &px), 1);
    // Evicted while held: the pixels stay readable until released.
    hd_texture_pack_set_decode_budget(p, 0);
    EXPECT_EQ(px.pixels[0], 1);
    hd_texture_pixels_release(&px);
    // With a budget of 0 the request is refused outright instead of being queued with 0, since the
    // result could not be kept.
    EXPECT_EQ(hd_texture_pack_request_decode(p, 0x4321, 0xFFFFFFFF), -1) << "no budget for what is not cached";
    // The budget is raised again before the broken file is asked for; otherwise the -1 below would
    // come from the budget and not from the decode.
    hd_texture_pack_set_decode_budget(p, 1 << 20);
    EXPECT_EQ(hd_texture_pack_request_decode_wait(p, 0xBEEF, 0xFFFFFFFF), -1) << "a file that does not decode";
    // The form that does not wait returns -1 and not 0, so the failure is remembered and the file
    // is not queued again.
    EXPECT_EQ(hd_texture_pack_request_decode(p, 0xBEEF, 0xFFFFFFFF), -1) << "stays failed";
    EXPECT_EQ(hd_texture_pack_request_decode(p, 0x5555, 0), -1) << "no such replacement";
}

// A replacement that became a FIFO after the pack was opened is refused by
// preload and by the worker; neither waits for a writer. Should one wait,
// the test opens the FIFO for writing to free it and fails.
TEST(HashesPack, AReplacementTurnedFifoIsNeverWaitedOn) {
    TrackedPack t("turned_fifo", 0x7777);
    ASSERT_NE(t.o.pack, nullptr) << t.o.message;
    const fs::path file = fs::current_path() / "turned_fifo" / "00007777-index.png";
    // The pack already holds the entry from its scan, so it still goes to this path. The file has
    // to be gone first, because mkfifo fails on a path that exists.
    fs::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    HdTexturePreloadStats st{};
    int preloaded = 0, decoded = 0;
    // Runs on its own thread because a blocked open would otherwise hang the test. The lambda
    // writes to locals by reference, and they may be read only after the future is ready.
    auto done = std::async(std::launch::async, [&] {
        preloaded = hd_texture_pack_preload(t.o.pack, 1 << 20, 1, &st);
        decoded = hd_texture_pack_request_decode_wait(t.o.pack, 0x7777, 0xFFFFFFFF);
    });
    bool waited = false;
    // Thirty seconds for the normal run, then a round each second. It loops because preload and
    // the decode could each block, and each would need freeing.
    while (done.wait_for(std::chrono::seconds(waited ? 1 : 30)) != std::future_status::ready) {
        waited = true;
        // A non-blocking open for writing fails while nobody has the FIFO open for reading. When
        // it succeeds it releases the blocked reader, and the close then gives that reader an end
        // of file.
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    EXPECT_FALSE(waited) << "a reader sat on the FIFO";
    EXPECT_EQ(preloaded, 0);
    // The refused file counts as a failed image and not as a worker error.
    EXPECT_EQ(st.failed, 1);
    EXPECT_EQ(st.worker_errors, 0);
    EXPECT_EQ(decoded, -1);
}

// Save hands over memory that the caller must free, so the bytes are copied out first. The check
// is an EXPECT because ASSERT needs a function returning void; should save fail and leave both
// values alone, the result is an empty vector.
std::vector<uint8_t> blob_of(const HdTexturePack* pack) {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack, &data, &size), 1);
    std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return out;
}

// Low byte first, as the blob stores its 16-bit fields: 1000 becomes E8 03. The vector must
// already reach at + 1.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

TEST(HashesPack, TrackingBlobRefusals) {
    const std::vector<uint16_t> words = block(64, 5);
    TrackedPack t("blob", 0x99);
    ASSERT_NE(t.o.pack, nullptr);
    t.upload(8, 8, 8, 8, words);
    const std::vector<uint8_t> good = blob_of(t.o.pack);
    // A 24-byte header, 20 bytes for the upload and 12 for its one fragment, 56 in all. The
    // offsets in the cases below follow from this: the upload starts at 24 and the fragment at 44.
    ASSERT_EQ(good.size(), 24u + 20 + 12);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(good.data(), good.size()), 1);
    struct Case {
        const char* name;
        // Each change breaks one rule and works on a copy of the good blob. The serial at byte 24
        // must be below the next serial at byte 8. The fragment's x is at 44 and its width at 48:
        // 1000 + 30 = 1030 passes the 1024 columns.
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"one byte more", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"version 2", [](std::vector<uint8_t>& b) { b[4] = 2; }},
        {"next serial 0", [](std::vector<uint8_t>& b) { std::memset(&b[8], 0, 8); }},
        {"count with upper bits", [](std::vector<uint8_t>& b) { b[20] = 1; }},
        {"serial equal to the next", [](std::vector<uint8_t>& b) { b[24] = b[8]; }},
        {"a fragment across the right edge",
         [](std::vector<uint8_t>& b) {
             put16(b, 44, 1000);
             put16(b, 48, 30);
         }},
        {"15 bytes", [](std::vector<uint8_t>& b) { b.resize(15); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.spoil(b);
        EXPECT_EQ(hd_texture_pack_tracking_state_check(b.data(), b.size()), 0);
        EXPECT_EQ(hd_texture_pack_tracking_state_load(t.o.pack, b.data(), b.size()), 0);
        EXPECT_EQ(t.o.pack->uploads.size(), 1u) << "a refused blob changes nothing";
    }
    // Two overlapping fragments in one upload.
    TrackedPack u("blob2", 0x98);
    u.upload(0, 0, 16, 16, block(256, 1));
    // A 4 x 4 hole in the middle of the 16 x 16 block cannot be left out of a single rectangle, so
    // the rest is held as four fragments around it.
    hd_texture_pack_invalidate(u.o.pack, 6, 6, 4, 4);
    std::vector<uint8_t> b = blob_of(u.o.pack);
    ASSERT_EQ(u.o.pack->uploads[0].fragments.size(), 4u);
    // Past the header, the upload and the first fragment is offset 56, the second fragment's x;
    // its y is 2 bytes on, at 58.
    put16(b, 24 + 20 + 12 + 2, 0);  // the second fragment moved onto the first
    EXPECT_EQ(hd_texture_pack_tracking_state_check(b.data(), b.size()), 0);
    // The saved blob reproduces the tracking in a fresh pack.
    TrackedPack fresh("blob3", 0x98);
    // Saved anew from u, because b was spoiled above. The final comparison is byte for byte, so
    // the serials have to come back as well as the fragments.
    const std::vector<uint8_t> saved = blob_of(u.o.pack);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(fresh.o.pack, saved.data(), saved.size()), 1);
    EXPECT_EQ(blob_of(fresh.o.pack), saved);
}

// Every one-byte change and every truncation of a saved blob is checked
// before anything is loaded: the load agrees with the check, a refused
// blob leaves the pack's tracking as it was, and nothing reads past the
// blob (tools/test --sanitize runs this under ASan).
TEST(HashesPack, MutatedTrackingBlobs) {
    TrackedPack t("mutated", 0x97);
    t.upload(0, 0, 16, 16, block(256, 1));
    t.upload(40, 8, 8, 8, block(64, 3));
    // Cuts only the first upload, into four fragments; the second keeps its one. The blob is then
    // 24 + 2 * 20 + 5 * 12 = 124 bytes and has several records of both kinds to damage.
    hd_texture_pack_invalidate(t.o.pack, 6, 6, 4, 4);
    const std::vector<uint8_t> good = blob_of(t.o.pack);
    TrackedPack into("mutated_into", 0x97);
    // An upload that the blob does not contain, so a refused load that cleared or half replaced
    // the tracking would be noticed.
    into.upload(100, 100, 8, 8, block(64, 9));
    int refused = 0, loaded = 0;
    for (size_t i = 0; i < good.size(); ++i)
        for (const uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(good[i] ^ 1), uint8_t(good[i] ^ 0x80)}) {
            // Skips a value that changes nothing: for a byte of 0 the first candidate is the byte
            // itself, and 0xFF, 0x01 and 0x80 remain.
            if (v == good[i]) continue;
            std::vector<uint8_t> b = good;
            b[i] = v;
            // Taken again for each change, because an accepted blob replaces the tracking that the
            // next refusal must preserve.
            const std::vector<uint8_t> before = blob_of(into.o.pack);
            const int ok = hd_texture_pack_tracking_state_check(b.data(), b.size());
            const int got = hd_texture_pack_tracking_state_load(into.o.pack, b.data(), b.size());
            ASSERT_EQ(got, ok) << "byte " << i << " = " << int(v);
            if (!ok) {
                ++refused;
                ASSERT_EQ(blob_of(into.o.pack), before) << "byte " << i << " = " << int(v);
            } else {
                ++loaded;
            }
        }
    // Starts at length 0 and stops one byte short of the whole blob.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(hd_texture_pack_tracking_state_check(good.data(), n), 0) << n << " bytes";
    // Both counts must be above 0, or the loop could pass with a check that refuses, or accepts,
    // whatever it is given.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0) << "a changed hash or position is still a sound blob";
}

}  // namespace
