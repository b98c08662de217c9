// The model's native-save, password, ROM-patch and extras operations on a
// model filled from stand-in game records (the other consoles' offers this
// title never makes).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_fixed_constants.h"
#include "launcher_model_extras.h"
#include "launcher_rom_patch.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Gives one test its own folder, game info and model. A test fills `info` first and then calls
// `init`, which hands both to the model; the folder and the model go away with the Case, so
// nothing taken from either may be used after it.
struct Case {
    fs::path dir;
    MorvekLauncherCGameInfo info{};
    LauncherModel* m = new LauncherModel;
    Case() {
        const char* base = std::getenv("TEST_TMPDIR");
        // An unset or empty TEST_TMPDIR falls back to the system's temporary folder. The process
        // id and the test's name keep tests that run side by side out of each other's files.
        dir = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
              ("kv_extras_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have died before its destructor ran; its files
        // would upset the checks for missing saves and empty caches.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Case() {
        delete m;
        fs::remove_all(dir);
    }
    // Passes no settings, so the model starts from its own. It may be called again on the same
    // model once `info` has changed, and returns the same pointer.
    LauncherModel* init(const char* image = nullptr) {
        launcher_model_init(m, nullptr, &info, image);
        return m;
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

std::string bytes_of(const fs::path& p) { return kvtest::text_of(p); }

TEST(NativeSave, ImportChecksTheSizeAndKeepsTheCurrentSave) {
    Case c;
    const std::string save = c.path("game.srm");
    c.info.native_save_path = save.c_str();
    c.info.native_save_size = 8;
    LauncherModel* m = c.init();
    kvtest::put_text(save, "OLDSAVE!");
    kvtest::put_text(c.path("nine.srm"), "123456789");
    kvtest::put_text(c.path("eight.srm"), "NEWSAVE!");
    // Nine bytes against the expected eight: the import is refused before the current save is
    // touched, which still reads OLDSAVE! afterwards.
    launcher_model_import_sram(m, c.path("nine.srm").c_str());
    EXPECT_STREQ(m->extras.save_message, "Save import rejected: 9 bytes; expected 8 native save bytes.");
    EXPECT_EQ(bytes_of(save), "OLDSAVE!");
    // The current save has the right size, so only the comparison of the two paths can turn this
    // import down.
    launcher_model_import_sram(m, save.c_str());
    EXPECT_STREQ(m->extras.save_message, "That file is already the current save.");
    // A file that is not there counts as -1 bytes and so fails the same size check, with no
    // message of its own.
    launcher_model_import_sram(m, c.path("missing.srm").c_str());
    EXPECT_STREQ(m->extras.save_message, "Save import rejected: -1 bytes; expected 8 native save bytes.");
    launcher_model_import_sram(m, c.path("eight.srm").c_str());
    EXPECT_STREQ(m->extras.save_message, "Imported 8 native save bytes.");
    EXPECT_EQ(bytes_of(save), "NEWSAVE!");
}

TEST(NativeSave, ClearingKeepsNumberedBackupsAndAMissingSaveChangesNothing) {
    Case c;
    const std::string save = c.path("game.srm");
    c.info.native_save_path = save.c_str();
    LauncherModel* m = c.init();
    // No save exists yet, so there is nothing to back up and no .bak may appear.
    launcher_model_clear_sram(m);
    EXPECT_FALSE(fs::exists(save + ".bak"));
    // One round more than there are backups forces the rotation to drop one. With four kept, the
    // fifth clear leaves save 5 in .bak, 4 in .bak.1, 3 in .bak.2 and 2 in .bak.3.
    for (int i = 1; i <= LAUNCHER_SAVE_BACKUPS + 1; ++i) {
        kvtest::put_text(save, "save " + std::to_string(i));
        launcher_model_clear_sram(m);
        EXPECT_FALSE(fs::exists(save));
    }
    // Newest first; the oldest (save 1) dropped.
    EXPECT_EQ(bytes_of(save + ".bak"), "save 5");
    EXPECT_EQ(bytes_of(save + ".bak.1"), "save 4");
    EXPECT_EQ(bytes_of(save + ".bak.3"), "save 2");
    EXPECT_FALSE(fs::exists(save + ".bak.4"));
}

TEST(Passwords, RecordsAreWrittenPaddedAndReadBackGrouped) {
    Case c;
    const std::string record = c.path("pw.bin");
    c.info.password_record_path = record.c_str();
    // The record starts inside the file, past the five bytes already there, so the write has to
    // fill the gap and keep what came before it.
    c.info.password_record_offset = 100;
    LauncherModel* m = c.init();
    kvtest::put_text(record, "short");
    // Spaces, tabs and dashes are dropped on input; the twelve digits left are shown again in
    // groups of four.
    launcher_model_password_commit(m, "1234 5678-\t8765");
    EXPECT_STREQ(m->extras.password_text, "1234-5678-8765");
    const std::string bytes = bytes_of(record);
    ASSERT_EQ(bytes.size(), 2048u) << "padded with zeros to the minimum size";
    EXPECT_EQ(bytes.substr(0, 5), "short");
    EXPECT_EQ(bytes[5], '\0');
    EXPECT_EQ(bytes.substr(100, 7), std::string(LAUNCHER_PASSWORD_TAG, 7));
    // Digits are stored as values, not characters, one to a byte: twelve of them from offset 109
    // to 120, first 1 and last 5. The check byte follows at 121.
    EXPECT_EQ(bytes[109], 1);
    EXPECT_EQ(bytes[120], 5);
    // In order: a 9 among the digits, eleven digits, thirteen digits, and a 0 among the digits. A
    // refused password must leave the record on disk byte for byte as it was.
    for (const char* refused : {"1234-5678-1239", "1234-5678-123", "1234-5678-1234-1", "0234-5678-1234"}) {
        launcher_model_password_commit(m, refused);
        EXPECT_EQ(bytes_of(record), bytes) << refused;
    }
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->extras.password_text, "1234-5678-8765");
    std::string damaged = bytes;
    // One flipped bit leaves tag and digits intact, so only the check byte can tell that the
    // record is damaged; the reload then shows an empty password and not a wrong one.
    damaged[121] ^= 1;  // the check byte
    kvtest::put_text(record, damaged);
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->extras.password_text, "");
}

TEST(Extras, SettersTrimClampAndNeedTheirOffer) {
    Case c;
    LauncherModel* m = c.init();
    // The zeroed info offers nothing, so the setter must ignore the value altogether and not clamp
    // it to 1200.
    launcher_model_set_solar_full_sun(m, 2000);
    EXPECT_EQ(m->settings.solar_full_sun, 0) << "no solar offer";
    c.info.offer_solar = 1;
    c.info.offer_integer_scale = 1;
    m = c.init();
    launcher_model_set_solar_zip(m, "  10001\t");
    EXPECT_STREQ(m->settings.solar_zip, "10001");
    // Full sun is held between 300 and 1200: 2000 comes down to the upper bound and 10 goes up to
    // the lower one.
    launcher_model_set_solar_full_sun(m, 2000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_model_set_solar_full_sun(m, 10);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_model_set_solar_manual_step(m, 9);
    EXPECT_EQ(m->settings.solar_manual_step, 8);
    launcher_model_toggle_integer_scale(m);
    EXPECT_EQ(m->settings.integer_scale, 1);
    launcher_model_toggle_hdpack(m);
    EXPECT_EQ(m->settings.hdpack_enabled, 0) << "no HD-pack offer";
    EXPECT_STREQ(launcher_model_audio_device_label(m), "(system default)");
    launcher_model_set_audio_device(m, "Speakers");
    EXPECT_STREQ(launcher_model_audio_device_label(m), "Speakers");
    c.info.offer_zapper = 1;
    c.info.per_game_bindings = 1;
    m = c.init();
    launcher_model_toggle_zapper_mouse(m);
    // With per-game bindings the toggle stores its outcome as an override, 1 for on and -1 for
    // off. The expected value is taken from the model's state after the toggle, so the test does
    // not depend on the starting state.
    EXPECT_EQ(m->settings.zapper_mouse_override, m->nes_zapper_mouse ? 1 : -1);
}

// An IPS patch writing "PATCHED" at offset 2.
std::string ips_patch() {
    std::string p = "PATCH";
    // The length 5 is needed because the literal begins with a zero byte; without it the string
    // would end up empty and the patch would lose its offset and length.
    p += std::string("\0\0\2\0\7", 5) + "PATCHED" + "EOF";
    return p;
}

TEST(RomPatchStep, PlayWithoutPatchingHandsOverTheImageItself) {
    Case c;
    const std::string image = c.path("game.sfc");
    kvtest::put_text(image, std::string(16, 'x'));
    LauncherModel* m = c.init(image.c_str());
    // 1 means the start may go on. With no patch in force the source is the player's own image and
    // the digest stays empty; a null model is let through the same way.
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);
    EXPECT_STREQ(m->settings.patched_rom_source, image.c_str());
    EXPECT_STREQ(m->settings.patched_rom_sha1, "");
    EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);
    launcher_model_toggle_rom_patch(m);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0) << "not offered";
}

TEST(RomPatchStep, ThePatchedImageIsCachedUnderThePatchDigest) {
    Case c;
    const std::string cache = c.path("cache");
    fs::create_directories(cache);
    c.info.offer_rom_patch = 1;
    c.info.rom_patch_cache_dir = cache.c_str();
    const struct {
        const char* image;
        const char* ext;
    } kCases[] = {{"game.sfc", ".sfc"}, {"plainrom", ".rom"}};
    for (const auto& k : kCases) {
        const std::string image = c.path(k.image), patch = c.path("fix.ips");
        kvtest::put_text(image, std::string(16, 'x'));
        kvtest::put_text(patch, ips_patch());
        // The second pass reuses the model and expects both refusals again, so init has to forget
        // the chosen patch and the verified status of the first pass.
        LauncherModel* m = c.init(image.c_str());
        launcher_model_toggle_rom_patch(m);
        EXPECT_STREQ(m->extras.rom_patch_message, "Select a patch file first.");
        // Choosing a patch switches patching on by itself; the toggle before it could not, having
        // no file to apply.
        launcher_model_set_rom_patch(m, patch.c_str());
        EXPECT_EQ(m->settings.rom_patch_enabled, 1);
        EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
        EXPECT_STREQ(m->extras.rom_patch_message, "The source ROM must verify before applying a patch.");
        m->extras.rom_status = 1;
        ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1) << m->extras.rom_patch_message;
        const std::string p = ips_patch();
        uint8_t d[20];
        char hex[41];
        morvekui_sha1_compute(p.data(), p.size(), d);
        morvekui_sha1_hex(d, hex);
        // The name joins the image's full file name, the SHA-1 of the patch file (not of the
        // image) and the extension once more, as in game.sfc-<digest>.sfc. An image without an
        // extension gets .rom.
        const std::string want = cache + "/" + k.image + "-" + hex + k.ext;
        EXPECT_STREQ(m->extras.prepared_rom_path, want.c_str());
        EXPECT_EQ(bytes_of(want), "xxPATCHEDxxxxxxx");
        const std::string patched = "xxPATCHEDxxxxxxx";
        char crc[9];
        // The checksum is that of the patched result, as eight lowercase hex digits with leading
        // zeros; the ninth byte of the buffer holds the terminator.
        std::snprintf(crc, sizeof crc, "%08lx", crc32(0, reinterpret_cast<const Bytef*>(patched.data()), 16));
        EXPECT_STREQ(m->settings.patched_rom_crc32, crc);
        EXPECT_STREQ(m->extras.rom_patch_message, "Patch prepared and checksum-verified.");
    }
}

TEST(RomPatchStep, ABpsForAnotherSourceIsRejected) {
    Case c;
    const std::string cache = c.path("cache");
    fs::create_directories(cache);
    c.info.offer_rom_patch = 1;
    c.info.rom_patch_cache_dir = cache.c_str();
    const std::string image = c.path("game.sfc"), patch = c.path("fix.bps");
    kvtest::put_text(image, "abc");
    // A BPS for the source "abd": one source read of three bytes.
    std::string p = "BPS1";
    p += std::string("\x83\x83\x80\x88", 4);
    const std::string other = "abd";
    // BPS keeps its checksums low byte first, whatever the byte order of the machine.
    auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // Source and target checksums are equal because the patch copies its source unchanged. The
    // last one covers all bytes before it, these two included, so it has to be computed and
    // appended last.
    p += le(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(other.data()), 3)));
    p += le(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(other.data()), 3)));
    p += le(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.data()), uInt(p.size()))));
    kvtest::put_text(patch, p);
    LauncherModel* m = c.init(image.c_str());
    // Marks the image as verified, so that the refusal comes from the patch's source checksum and
    // not from the earlier ROM check.
    m->extras.rom_status = 1;
    launcher_model_set_rom_patch(m, patch.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
    EXPECT_STREQ(m->extras.rom_patch_message, "Patch rejected: wrong source, invalid data, or checksum failure.");
    // A rejected patch must leave no file behind that a later start could take for a prepared
    // image.
    EXPECT_TRUE(fs::is_empty(cache));
}

}  // namespace
