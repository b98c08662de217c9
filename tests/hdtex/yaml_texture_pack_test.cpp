// The config.yaml-format pack: what a folder loads as (counts, notes,
// refusals), a tracked upload matched through a replacement's key and lost
// when overwritten, and a dump that the same pack finds again as its
// replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

#include "hdtex/yaml_texture_pack.h"
#include "psx_texture_image.h"
#include "texture_files.h"

namespace fs = std::filesystem;

namespace {

using texfiles::write_file;

// A flat colour will do, since the tests look at a replacement's name and size and not at its
// pixels.
std::vector<uint8_t> png(int w, int h) { return texfiles::png(texfiles::solid(w, h, 0, 255, 0, 255), w, h); }

// Owns the pack through a raw pointer and destroys it at the end of the scope. Pass it by address,
// as load does: a copy would destroy the same pack twice. A test that destroys the pack itself
// must set the pointer to null first.
struct Loaded {
    int ok = 0;
    std::string error;
    YamlTexturePackInfo info{};
    std::string message;
    YamlTexturePack* pack = nullptr;
    ~Loaded() { yaml_texture_pack_destroy(pack); }
};

// Fills in everything a case may compare, also when creation fails: the info was zeroed
// beforehand, so a refused root is expected to show counts of 0 and an empty message.
void load(const fs::path& root, Loaded* out) {
    char error[256] = "";
    out->ok = yaml_texture_pack_create(root.string().c_str(), &out->pack, error, sizeof error);
    out->error = error;
    yaml_texture_pack_get_info(out->pack, &out->info);
    // The message may be null, and a std::string must not be built from a null pointer, so null is
    // turned into empty text.
    out->message = out->info.message ? out->info.message : "";
}

// Cuts the message at "; " and sorts the parts, because a directory lists its files in no fixed
// order: "b; a" and "a; b" both give {a, b}. The text is taken by value since the loop eats it
// from the front.
std::vector<std::string> sorted_notes(std::string text) {
    std::vector<std::string> notes;
    for (size_t at; (at = text.find("; ")) != std::string::npos; text.erase(0, at + 2))
        notes.push_back(text.substr(0, at));
    // The last note has no separator behind it and is added here. An empty message gives an empty
    // list, not a list with one empty note.
    if (!text.empty()) notes.push_back(text);
    std::sort(notes.begin(), notes.end());
    return notes;
}

// The one file of a dumps folder and the key its name gives; empty (with a
// failure) otherwise.
fs::path only_dump(const fs::path& dir, YamlTextureKey* key) {
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(dir)) dumps.push_back(e.path());
    // The size is tested first, so dumps[0] is not touched when the folder is empty.
    if (dumps.size() != 1 || yaml_texture_parse_name(dumps[0].filename().string().c_str(), key) != 1) {
        // The ASSERT macros need a function returning void, so the failure is recorded here and an
        // empty path returned; callers assert that the path is not empty to stop their test.
        ADD_FAILURE() << dumps.size() << " dumps in " << dir;
        return {};
    }
    return dumps[0];
}

// Already in canonical form. Other spellings, such as lower-case aa or 016x16, give the same key,
// which the ambiguity case relies on.
const char kName[] = "texupload-C16-00000000000000AA-16x16-0-0-16x16";

TEST(YamlTexturePack, WhatAFolderLoadsAs) {
    struct Case {
        const char* name;
        // Builds the case's files below the folder it is given and returns the path to load, which
        // may be a subfolder, a file or a path that does not exist.
        std::function<fs::path(const fs::path&)> make;
        int ok;
        const char* error;
        uint64_t replacements, ambiguous, ignored;
        const char* message;
    } cases[] = {
        {"a missing root is an empty pack", [](const fs::path& r) { return r / "none"; }, 1, "", 0, 0, 0, ""},
        {"a root that is a file",
         [](const fs::path& r) {
             write_file(r / "file", std::string("x"));
             return r / "file";
         },
         0, "texture pack root is not a directory", 0, 0, 0, ""},
        {"the replacements folder itself, any case",
         [](const fs::path& r) {
             // Here the path passed to the loader is the replacements folder and not its parent;
             // the odd capitals show that the name is compared without regard to case.
             write_file(r / "RePlacements" / (std::string(kName) + ".png"), png(16, 16));
             return r / "RePlacements";
         },
         1, "", 1, 0, 0, ""},
        {"spellings of one name are one ambiguous entry",
         [](const fs::path& r) {
             // Three files spell one key: as is, with lower-case hex and a leading zero, and in a
             // subfolder. They count as one replacement and one ambiguous entry, so ambiguous
             // counts keys and not surplus files.
             write_file(r / "replacements" / (std::string(kName) + ".png"), png(16, 16));
             write_file(r / "replacements" / "texupload-C16-00000000000000aa-016x16-0-0-16x16.webp", png(16, 16));
             write_file(r / "replacements" / "sub" / (std::string(kName) + ".jpg"), png(16, 16));
             return r;
         },
         1, "", 1, 1, 0, ""},
        {"skipped and noted files",
         [](const fs::path& r) {
             // Of the five entries put into the folder, three are counted as ignored and noted:
             // the .bmp, the vram-write name and the linked file. The text file and the linked
             // folder are passed over without a count or a note.
             write_file(r / "replacements" / "readme.txt", std::string("x"));
             write_file(r / "replacements" / "texupload-x.bmp", std::string("x"));
             write_file(r / "replacements" / "vram-write-1.png", png(1, 1));
             write_file(r / "outside.png", png(16, 16));
             // The link has a valid key name and leads to a real picture, so being a link is the
             // only reason for skipping it. The linked folder below holds a validly named picture
             // too, and the count of 0 replacements shows it is not entered.
             fs::create_symlink(r / "outside.png", r / "replacements" / (std::string(kName) + ".png"));
             fs::create_directories(r / "elsewhere");
             write_file(r / "elsewhere" / (std::string(kName) + ".png"), png(16, 16));
             fs::create_directory_symlink(r / "elsewhere", r / "replacements" / "linked");
             return r;
         },
         1, "", 0, 0, 3,
         "invalid or unsupported replacement filename; linked replacement file skipped; unsupported replacement image "
         "format"},
        {"a config.yaml alias after a file of the same name",
         [](const fs::path& r) {
             write_file(r / "replacements" / (std::string(kName) + ".png"), png(16, 16));
             write_file(r / "replacements" / "other.png", png(16, 16));
             // The first alias names a key that already has a file and adds neither an entry nor
             // an ambiguity. The second adds the BB key, which makes two replacements. The third
             // climbs out of the folder with ".." and is the one ignored item.
             write_file(r / "config.yaml", "Aliases:\n  " + std::string(kName) +
                                               ": other.png\n  texupload-C16-00000000000000BB-8x8-0-0-8x8: other.png\n"
                                               "  texupload-C16-00000000000000CC-8x8-0-0-8x8: ../outside.png\n");
             return r;
         },
         1, "", 2, 0, 1, "unsupported alias path"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The numbered folder keeps the cases apart, so files made for one are not counted in the
        // next.
        const fs::path root = fs::current_path() / ("yaml_load" + std::to_string(n++));
        fs::create_directories(root);
        Loaded l;
        load(c.make(root), &l);
        EXPECT_EQ(l.ok, c.ok);
        EXPECT_EQ(l.error, c.error);
        EXPECT_EQ(l.info.replacements, c.replacements);
        EXPECT_EQ(l.info.ambiguous, c.ambiguous);
        EXPECT_EQ(l.info.ignored, c.ignored);
        EXPECT_EQ(sorted_notes(l.message), sorted_notes(c.message)) << "in the order the folder lists them";
    }
}

// A full VRAM image of 1024 * 512 = 524288 words, zero at the start. A query points into words and
// does not copy them, so it must not outlive this object, and later changes to words are seen
// through queries made earlier.
struct Vram {
    std::vector<uint16_t> words = std::vector<uint16_t>(524288, 0);
    // The texel bounds are inclusive: u 0 to 63 is 64 texels. Fields not passed in stay 0, page_y
    // among them, so a test drawing from the lower half of VRAM sets page_y itself.
    HdTextureDrawQuery query(uint16_t page_x, uint8_t mode, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                             uint16_t clut_x = 0, uint16_t clut_y = 0) const {
        HdTextureDrawQuery q{};
        q.page_x = page_x;
        q.colour_mode = mode;
        q.min_u = u0;
        q.max_u = u1;
        q.min_v = v0;
        q.max_v = v1;
        q.clut_x = clut_x;
        q.clut_y = clut_y;
        q.vram = words.data();
        q.vram_words = words.size();
        return q;
    }
};

// A 4-bit 16x16-word upload at 256,0 (64x16 texels), palette at 0,500: its
// draw is dumped, the dump's name is the replacement's, and the pack made
// from it matches the same draw until a word of the upload is overwritten.
TEST(YamlTexturePack, ADumpIsFoundAgainAsItsReplacement) {
    Vram v;
    // The words alternate between 0x2121 and 0x3232, so the 4-bit texels take only the values 1, 2
    // and 3. The palette range 1 to 3 expected in the dump's name comes from this.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) v.words[y * 1024 + 256 + x] = uint16_t(0x2121 + ((x + y) & 1) * 0x1111);
    for (int i = 0; i < 16; ++i) v.words[500 * 1024 + i] = uint16_t(0x7C00 + i);
    const fs::path root = fs::current_path() / "yaml_dump";
    // Files from an earlier run would load as replacements or make more than one dump. The root
    // then does not exist at all, which loads as an empty pack, and the dump has to create its
    // folders.
    fs::remove_all(root);
    Loaded l;
    load(root, &l);
    ASSERT_EQ(l.ok, 1) << l.error;
    ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, 256, 0, 16, 16, v.words.data(), v.words.size()), 1);
    // The box covers the whole upload: 16 words of 4 texels each are u 0 to 63, and 16 lines are v
    // 0 to 15.
    const HdTextureDrawQuery q = v.query(256, 0, 0, 63, 0, 15, 0, 500);
    char msg[128] = "";
    EXPECT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 0, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 0, msg, sizeof msg), 0) << "nothing new";
    const HdTextureDrawQuery small = v.query(256, 0, 0, 15, 0, 14, 0, 500);  // 16x15: under the threshold
    EXPECT_EQ(yaml_texture_pack_dump_draw(l.pack, &small, 0, msg, sizeof msg), 0);
    // dump_draw only queues the picture. The flush has to come before the folder is read, or the
    // file may not be there yet.
    ASSERT_EQ(yaml_texture_pack_flush_dumps(l.pack, msg, sizeof msg), 1) << msg;
    YamlTextureKey key{};
    const fs::path dump = only_dump(root / "dumps", &key);
    ASSERT_FALSE(dump.empty());
    // Sizes in the name are in texels and not in VRAM words: 16 words at 4 bits give 64.
    EXPECT_EQ(key.width, 64);
    EXPECT_EQ(key.height, 16);
    EXPECT_EQ(key.palette_min, 1);
    EXPECT_EQ(key.palette_max, 3);
    std::ifstream in(dump, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedTextureImage image;
    std::string why;
    ASSERT_TRUE(texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     kTextureImageMaxBytes, &image, &why))
        << why;
    EXPECT_EQ(image.pixels[0], 8) << "palette entry 1 is 0x7C01: red 1 of 31, blue 31";
    EXPECT_EQ(image.pixels[2], 255);

    // Twice the size of the dump, so that the picture's own width (128) can be told from the width
    // in the key (64) further down.
    write_file(root / "replacements" / dump.filename(), png(128, 32));
    Loaded again;
    load(root, &again);
    ASSERT_EQ(again.info.replacements, 1u);
    // The second pack has its own tracking and knows nothing of the first one's upload, so it has
    // to be told again before a draw can match.
    ASSERT_EQ(yaml_texture_pack_track_upload(again.pack, 256, 0, 16, 16, v.words.data(), v.words.size()), 1);
    // A smaller box inside the upload. The match still describes the whole 64-texel piece from u
    // 0, while the cover fields give the part this draw uses: it starts at 8 and is 39 - 8 + 1 =
    // 32 wide.
    const HdTextureDrawQuery inner = v.query(256, 0, 8, 39, 4, 11, 0, 500);
    YamlTextureMatch m{};
    ASSERT_EQ(yaml_texture_pack_match_draw(again.pack, &inner, 0, &m), 1);
    EXPECT_EQ(m.entry, 1u);
    EXPECT_EQ(m.origin_u, 0);
    EXPECT_EQ(m.span_u, 64);
    EXPECT_EQ(m.cover_x, 8);
    EXPECT_EQ(m.cover_w, 32);
    // Waits for the decode, so the acquire right after it can be expected to succeed. The acquired
    // pixels are then given back with hd_texture_pixels_release.
    ASSERT_EQ(yaml_texture_pack_request_decode_wait(again.pack, m.entry), 1);
    HdTexturePixels px{};
    ASSERT_EQ(yaml_texture_pack_acquire_decoded(again.pack, m.entry, &px), 1);
    EXPECT_EQ(px.width, 128u);
    hd_texture_pixels_release(&px);
    // The palette at 16,500 is all zeros, so its hash is not the one in the replacement's name,
    // and the same texels find nothing.
    const HdTextureDrawQuery other_palette = v.query(256, 0, 8, 39, 4, 11, 16, 500);
    EXPECT_EQ(yaml_texture_pack_match_draw(again.pack, &other_palette, 0, &m), 0);
    // Word 260,5 lies inside the upload, which spans x 256 to 271 and y 0 to 15. The memory is
    // changed first and the pack told afterwards; one changed word is enough to drop the whole
    // upload.
    v.words[5 * 1024 + 260] ^= 1;
    yaml_texture_pack_invalidate(again.pack, 260, 5, 1, 1);
    EXPECT_EQ(yaml_texture_pack_upload_count(again.pack), 0u);
    EXPECT_EQ(yaml_texture_pack_match_draw(again.pack, &inner, 0, &m), 0);
}

// Invalidation: pieces cut at the VRAM edge, and splits when allowed.
TEST(YamlTexturePack, InvalidationCutsAndSplits) {
    Vram v;
    struct Case {
        const char* name;
        const char* config;
        uint32_t x, y, w, h;  // the upload
        uint32_t ix, iy, iw, ih;  // the overwrite
        size_t uploads;
    } cases[] = {
        {"one word drops the whole upload by default", "", 0, 0, 64, 64, 10, 10, 1, 1, 0},
        {"splits allowed leave four remainders", "MaxVRAMWriteSplits: 1\n", 0, 0, 64, 64, 10, 10, 4, 4, 4},
        {"an overwrite wrapping at x 1000 reaches x 0", "", 0, 100, 8, 8, 1000, 100, 100, 1, 0},
        {"beside the upload nothing changes", "", 0, 0, 64, 64, 64, 0, 8, 8, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::current_path() / ("yaml_cut" + std::to_string(n++));
        write_file(root / "config.yaml", std::string(c.config));
        Loaded l;
        load(root, &l);
        ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, c.x, c.y, c.w, c.h, v.words.data(), v.words.size()), 1);
        yaml_texture_pack_invalidate(l.pack, c.ix, c.iy, c.iw, c.ih);
        EXPECT_EQ(yaml_texture_pack_upload_count(l.pack), c.uploads);
    }
}

// An overwrite changes tracking (the revision) only where it meets an
// upload, a tracked page or that page's palette row, however many uploads
// lie in the cells around it.
TEST(YamlTexturePack, AnOverwriteTouchesOnlyWhatItMeets) {
    Vram v;
    const fs::path root = fs::current_path() / "yaml_touch";
    fs::remove_all(root);
    write_file(root / "config.yaml", std::string("DumpTexturePages: true\n"));
    Loaded l;
    load(root, &l);
    // 8x8 uploads side by side along lines 0-63 of x 512-1023, then the page at 128 drawn with the palette at 32,480.
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, 512 + (i % 64) * 8, (i / 64) * 8, 8, 8, v.words.data(),
                                                 v.words.size()),
                  1);
    const HdTextureDrawQuery q = v.query(128, 0, 16, 47, 8, 39, 32, 480);
    char msg[128] = "";
    ASSERT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 0, msg, sizeof msg), 1) << msg;
    const struct {
        const char* name;
        uint32_t x, y, w, h;
        bool touches;
    } cases[] = {
        {"beside the page's palette row", 48, 480, 4, 1, false},
        {"below the uploads", 600, 64, 8, 8, false},
        {"between the page and the uploads", 300, 10, 100, 100, false},
        {"one word of an upload", 1023, 63, 1, 1, true},
        {"on the page's palette row", 32, 480, 1, 1, true},
        {"on the page, gone with its palette", 191, 255, 1, 1, false},
    };
    // All cases run on one pack and their order matters. The write on the palette row drops the
    // tracked page, so the last case, which hits the page's last word at 191,255, finds nothing
    // left to touch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = yaml_texture_pack_revision(l.pack);
        yaml_texture_pack_invalidate(l.pack, c.x, c.y, c.w, c.h);
        EXPECT_EQ(yaml_texture_pack_revision(l.pack) != before, c.touches);
    }
    // Of the 512 uploads only the last one is gone, the 8x8 at 1016,56 that holds word 1023,63.
    EXPECT_EQ(yaml_texture_pack_upload_count(l.pack), 511u);
}

}  // namespace

namespace {

// A dumps folder that cannot be made: the worker's failure sticks, every
// later draw reports it, until the dump state is reset. Destroying a pack
// writes what was queued.
TEST(YamlTexturePack, ADumpFailureSticksUntilReset) {
    Vram v;
    // Fills a 32x32 block at 512,0 line by line: i / 32 is the line and i % 32 the column. i stays
    // below 1024, so it never reaches the top bit and all the words differ.
    for (int i = 0; i < 32 * 32; ++i) v.words[(i / 32) * 1024 + 512 + i % 32] = uint16_t(0x8000 | i);
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "a file where the dumps folder goes" : "a writable folder");
        const fs::path root = fs::current_path() / (blocked ? "yaml_blocked" : "yaml_flushed");
        fs::remove_all(root);
        write_file(root / "config.yaml", std::string("DumpC16Textures: true\n"));
        // A plain file already has the name the dumps folder needs, so the folder cannot be
        // created.
        if (blocked) write_file(root / "dumps", std::string("x"));
        Loaded l;
        load(root, &l);
        ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, 512, 0, 32, 32, v.words.data(), v.words.size()), 1);
        const HdTextureDrawQuery q = v.query(512, 2, 0, 31, 0, 31);
        char msg[160] = "";
        // Returns 1 even when the folder is blocked, because the draw is only queued here; the
        // failure first shows at the flush.
        EXPECT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 1, msg, sizeof msg), 1) << msg;
        if (!blocked) {
            // No flush comes before this, so the file counted below can only have been written by
            // the destroy. The pointer is then cleared, or ~Loaded would destroy the pack a second
            // time.
            yaml_texture_pack_destroy(l.pack);
            l.pack = nullptr;
            size_t files = 0;
            for (const auto& e : fs::directory_iterator(root / "dumps"))
                files += e.path().filename().string().rfind("texupload-STC16-", 0) == 0;
            EXPECT_EQ(files, 1u) << "written before the pack went";
            continue;
        }
        EXPECT_EQ(yaml_texture_pack_flush_dumps(l.pack, msg, sizeof msg), -1);
        EXPECT_EQ(std::string(msg).rfind("cannot create texture dump directory: ", 0), 0u) << msg;
        // Emptied so that the text checked next must come from the draw itself and not be left
        // over from the flush.
        msg[0] = 0;
        EXPECT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 1, msg, sizeof msg), -1);
        EXPECT_EQ(std::string(msg).rfind("cannot create texture dump directory: ", 0), 0u) << msg;
        // The reset clears the remembered failure and also which draws were already dumped;
        // otherwise the same draw would give 0 for "nothing new". The blocking file has to be gone
        // before the draw is queued again.
        yaml_texture_pack_reset_dump(l.pack);
        fs::remove(root / "dumps");
        EXPECT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 1, msg, sizeof msg), 1) << msg;
        EXPECT_EQ(yaml_texture_pack_flush_dumps(l.pack, msg, sizeof msg), 1) << msg;
    }
}

}  // namespace

namespace {

// With "DumpTexturePages" a draw is recorded against its whole texture page:
// the dump is a texpage- name, and as a replacement it is found by hashing
// that region of the live page, with no upload tracked.
TEST(YamlTexturePack, APageDumpIsFoundByItsPageHash) {
    Vram v;
    // The words vary with both x and y, so a region hashed at the wrong place on the page would
    // not give the hash in the dump's name.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) v.words[size_t(y) * 1024 + 128 + x] = uint16_t(0x3210 + x + y * 3);
    for (int i = 0; i < 16; ++i) v.words[480 * 1024 + 32 + i] = uint16_t(0x0400 * (i + 1));
    const fs::path root = fs::current_path() / "yaml_pages";
    fs::remove_all(root);
    write_file(root / "config.yaml", std::string("DumpTexturePages: true\n"));
    Loaded l;
    load(root, &l);
    const HdTextureDrawQuery q = v.query(128, 0, 16, 47, 8, 39, 32, 480);
    char msg[128] = "";
    ASSERT_EQ(yaml_texture_pack_dump_draw(l.pack, &q, 0, msg, sizeof msg), 1) << msg;
    ASSERT_EQ(yaml_texture_pack_flush_dumps(l.pack, msg, sizeof msg), 1) << msg;
    YamlTextureKey key{};
    const fs::path dump = only_dump(root / "dumps", &key);
    ASSERT_FALSE(dump.empty());
    // The key describes the box that was drawn and not the whole page: u 16 to 47 and v 8 to 39
    // become offset 16,8 and size 32x32.
    EXPECT_EQ(key.kind, YAML_TEXTURE_PAGE);
    EXPECT_EQ(key.offset_x, 16);
    EXPECT_EQ(key.offset_y, 8);
    EXPECT_EQ(key.width, 32);
    EXPECT_EQ(key.height, 32);
    write_file(root / "replacements" / dump.filename(), png(64, 64));
    Loaded again;
    load(root, &again);
    YamlTextureMatch m{};
    ASSERT_EQ(yaml_texture_pack_match_draw(again.pack, &q, 0, &m), 1);
    // The origin is counted from the page's corner, so it repeats the offset in the key.
    EXPECT_EQ(m.origin_u, 16);
    EXPECT_EQ(m.origin_v, 8);
    v.words[20 * 1024 + 134] ^= 1;  // a texel of the region changed
    EXPECT_EQ(yaml_texture_pack_match_draw(again.pack, &q, 0, &m), 1) << "the answer stands until the write is told";
    yaml_texture_pack_invalidate(again.pack, 134, 20, 1, 1);
    EXPECT_EQ(yaml_texture_pack_match_draw(again.pack, &q, 0, &m), 0);
}

}  // namespace

namespace {

// A region of a 16-bit page is hashed once: a draw of another texel box on
// the page finds its hash kept, until a write meets the region itself or
// tracking is reset; "MaxHashCacheEntries: 0" keeps nothing.
TEST(YamlTexturePack, APageRegionIsHashedOnceUntilWritten) {
    // The replacement's region is x 144 to 175, y 8 to 39, on a page spanning x 128 to 383, y 0 to
    // 255. So 4,300 is off the page, 228,200 is on it but outside the region, and 150,20 is
    // inside. Only that last write changes the hash, so only there does the second draw find
    // nothing.
    struct Case {
        const char* name;
        const char* config;
        std::function<void(Vram&, YamlTexturePack*)> between;
        // Totals over both draws. The first draw has nothing cached and is always a miss, so a
        // second draw that finds the hash gives 1 and 1, and one that must hash again gives 0 and
        // 2.
        uint64_t hits, misses;
        int second;  // the second draw's answer
    } cases[] = {
        {"another box on the page", "", [](Vram&, YamlTexturePack*) {}, 1, 1, 1},
        {"a write beside the page", "",
         [](Vram& v, YamlTexturePack* p) {
             v.words[300 * 1024 + 4] ^= 1;
             yaml_texture_pack_invalidate(p, 4, 300, 1, 1);
         },
         1, 1, 1},
        {"a write on the page beside the region", "",
         [](Vram& v, YamlTexturePack* p) {
             v.words[200 * 1024 + 228] ^= 1;
             yaml_texture_pack_invalidate(p, 228, 200, 1, 1);
         },
         1, 1, 1},
        {"a write into the region", "",
         [](Vram& v, YamlTexturePack* p) {
             v.words[20 * 1024 + 150] ^= 1;
             yaml_texture_pack_invalidate(p, 150, 20, 1, 1);
         },
         0, 2, 0},
        {"tracking reset", "", [](Vram&, YamlTexturePack* p) { yaml_texture_pack_reset_tracking(p); }, 0, 2, 1},
        {"no cache", "MaxHashCacheEntries: 0\n", [](Vram&, YamlTexturePack*) {}, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vram v;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) v.words[size_t(y) * 1024 + 128 + x] = uint16_t(0x1234 + x * 7 + y * 31);
        const fs::path root = fs::current_path() / "yaml_page_hashes";
        fs::remove_all(root);
        char name[96];
        // The name is built from the live words: x 144 is the page's 128 plus the offset 16 in the
        // name. The hash is padded to 16 digits because a shorter one is refused by the name
        // parser.
        std::snprintf(
            name, sizeof name, "texpage-C16-%016llX-256x256-16-8-32x32.png",
            static_cast<unsigned long long>(yaml_texture_hash_rect(v.words.data(), v.words.size(), 144, 8, 32, 32)));
        write_file(root / "replacements" / name, png(32, 32));
        write_file(root / "config.yaml", std::string(c.config));
        Loaded l;
        load(root, &l);
        YamlTextureMatch m{};
        HdTextureDrawQuery first = v.query(128, 2, 16, 47, 8, 39);
        ASSERT_EQ(yaml_texture_pack_match_draw(l.pack, &first, 0, &m), 1);
        c.between(v, l.pack);
        // A different box from the first draw but still inside the 32x32 region, so both draws ask
        // for the same region's hash.
        HdTextureDrawQuery second = v.query(128, 2, 20, 40, 10, 30);
        EXPECT_EQ(yaml_texture_pack_match_draw(l.pack, &second, 0, &m), c.second);
        YamlTexturePackInfo info{};
        yaml_texture_pack_get_info(l.pack, &info);
        EXPECT_EQ(info.hash_cache_hits, c.hits);
        EXPECT_EQ(info.hash_cache_misses, c.misses);
    }
}

}  // namespace

namespace {

// One 16-bit 64x64 upload at 640,256 and the replacements named by it: the
// order of the pieces, the "ST" pair folded to the draw's own, a buffer too
// small, and coalescing that stops once the upload was drawn.
TEST(YamlTexturePack, PiecesOfATrackedUpload) {
    // The draw's 16x16 box lies inside both the 32x32 and the 64x64 piece, so both are reported,
    // the larger first. Two names that differ only in ST are reported as one piece, the one that
    // agrees with semi. With room for 1 of 2 pieces the result is -1 and the count 0, not a
    // shortened list.
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // name templates, %s the upload's hash
        int semi;
        size_t capacity;
        int result;
        std::vector<uint16_t> spans;  // span_u of the pieces, in order
        uint8_t first_semi = 0;
    } cases[] = {
        {"the larger piece first",
         {"texupload-C16-%s-64x64-0-0-32x32", "texupload-C16-%s-64x64-0-0-64x64"},
         0,
         64,
         1,
         {64, 32}},
        {"an ST pair gives the draw's own (semi)",
         {"texupload-C16-%s-64x64-0-0-64x64", "texupload-STC16-%s-64x64-0-0-64x64"},
         1,
         64,
         1,
         {64},
         1},
        {"an ST pair gives the draw's own (opaque)",
         {"texupload-STC16-%s-64x64-0-0-64x64", "texupload-C16-%s-64x64-0-0-64x64"},
         0,
         64,
         1,
         {64},
         0},
        {"a buffer for fewer pieces",
         {"texupload-C16-%s-64x64-0-0-32x32", "texupload-C16-%s-64x64-0-0-64x64"},
         0,
         1,
         -1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vram v;
        // x * 64 + y gives each word of the 64x64 block its own value, so no other part of VRAM
        // hashes like it.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) v.words[size_t(256 + y) * 1024 + 640 + x] = uint16_t(0x4000 + x * 64 + y);
        char hash[17];
        std::snprintf(
            hash, sizeof hash, "%016llX",
            static_cast<unsigned long long>(yaml_texture_hash_rect(v.words.data(), v.words.size(), 640, 256, 64, 64)));
        const fs::path root = fs::current_path() / "yaml_pieces";
        fs::remove_all(root);
        for (const std::string& k : c.keys) {
            char name[128];
            // The key text is itself the format string, so a new case must contain exactly one %s
            // and no other percent sign.
            std::snprintf(name, sizeof name, k.c_str(), hash);
            write_file(root / "replacements" / (std::string(name) + ".png"), png(64, 64));
        }
        Loaded l;
        load(root, &l);
        ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, 640, 256, 64, 64, v.words.data(), v.words.size()), 1);
        HdTextureDrawQuery q = v.query(640, 2, 0, 15, 0, 15);
        // query leaves page_y at 0; without this line the draw would read the page at 640,0 and
        // miss the upload.
        q.page_y = 256;
        YamlTextureMatch pieces[64];
        // A value no case expects, so the count is only right if the call sets it, also when it
        // returns -1.
        size_t n = 99;
        EXPECT_EQ(yaml_texture_pack_match_parts(l.pack, &q, c.semi, pieces, c.capacity, &n), c.result);
        ASSERT_EQ(n, c.spans.size());
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(pieces[i].span_u, c.spans[i]) << i;
        if (n) { EXPECT_EQ(pieces[0].key.semitransparent, c.first_semi); }
        // The answer stays for a buffer that holds it.
        if (c.result == -1) { EXPECT_EQ(yaml_texture_pack_match_parts(l.pack, &q, c.semi, pieces, 64, &n), 1); }
    }
}

TEST(YamlTexturePack, CoalescingStopsOnceDrawn) {
    for (const bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "drawn between" : "not drawn");
        Vram v;
        const fs::path root = fs::current_path() / "yaml_coalesce";
        fs::remove_all(root);
        write_file(root / "config.yaml", std::string("MaxVRAMWriteCoalesceHeight: 32\n"));
        Loaded l;
        load(root, &l);
        ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, 640, 256, 64, 32, v.words.data(), v.words.size()), 1);
        if (drawn) {
            // The match result is not looked at, since this pack has no replacements; the lookup
            // alone marks the upload as drawn.
            HdTextureDrawQuery q = v.query(640, 2, 0, 15, 0, 15);
            q.page_y = 256;
            YamlTextureMatch m{};
            yaml_texture_pack_match_draw(l.pack, &q, 0, &m);
        }
        ASSERT_EQ(yaml_texture_pack_track_upload(l.pack, 640, 288, 64, 32, v.words.data(), v.words.size()), 1);
        EXPECT_EQ(yaml_texture_pack_upload_count(l.pack), drawn ? 2u : 1u);
    }
}

}  // namespace
