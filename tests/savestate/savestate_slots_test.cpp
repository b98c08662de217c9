// Slot file names, thumbnails, compatibility and a save-then-load through the
// request queue and the safe-point poll.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_boot_state.h"
#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "savestate_test_util.h"
#include "psx_netplay_state.h"

namespace {

TEST(SavestateSlots, NamesCarryEntryDiscAndSlot) {
    savestate_unconfigure();
    savestate_configure("", 0, 0x80010000u, "", 0);
    struct Row {
        const char* name;
        int disc;
        int slot;
        const char* want;  // empty: refused
    };
    const Row rows[] = {
        {"disc", 2, 3, "state_80010000_disc2_slot03.pst"},
        {"quick slot", 0, 12, "state_80010000_quick.pst"},
        {"slot 13", 0, 13, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        savestate_set_disc_scope(r.disc);
        char path[600];
        const bool ok = savestate_slot_path(r.slot, path, sizeof path);
        EXPECT_EQ(ok, r.want[0] != 0);
        EXPECT_STREQ(ok ? path : "", r.want);
    }
    savestate_set_disc_scope(0);
    char token[32];
    savestate_bios_token_for_image("SCPH-5501", 0, token, sizeof token);
    EXPECT_STREQ(token, "scph5501");
    savestate_bios_token_for_image("Open-BIOS", 0, token, sizeof token);
    EXPECT_STREQ(token, "scph1001");
    savestate_bios_token_for_image("--", 0, token, sizeof token);
    EXPECT_STREQ(token, "scph1001");
    savestate_bios_token_for_image("whatever", 1, token, sizeof token);
    EXPECT_STREQ(token, "openbios");
}

// A mod plan's content scope names its states apart; a refused scope names
// no file at all until a valid one is set.
TEST(SavestateSlots, AContentScopeNamesTheStatesApart) {
    savestate_unconfigure();
    savestate_configure("", 0, 0x80010000u, "", 0);
    const std::string fp(64, 'a');
    const struct {
        std::string scope;
        int accepted;
        const char* want;  // slot 3 of disc 2; empty: no name
    } rows[] = {
        {"", 1, "state_80010000_disc2_slot03.pst"},
        {fp, 1,
         "state_80010000_disc2_mods_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_slot03.pst"},
        {std::string(64, 'A'), 0, ""},
        {std::string(63, 'a'), 0, ""},
        {"invalid", 0, ""},
        {std::string(64, '0'), 1,
         "state_80010000_disc2_mods_0000000000000000000000000000000000000000000000000000000000000000_slot03.pst"},
    };
    savestate_set_disc_scope(2);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scope);
        EXPECT_EQ(savestate_set_content_scope(r.scope.c_str()), r.accepted);
        char path[600];
        const bool ok = savestate_slot_path(3, path, sizeof path);
        EXPECT_EQ(ok, r.want[0] != 0);
        EXPECT_STREQ(ok ? path : "", r.want);
    }
    EXPECT_EQ(savestate_set_content_scope(""), 1);
    savestate_set_disc_scope(0);
}

bool s_saved = false;
void queue_save() { s_saved = savestate_request_save(4); }

// A slot save at a safe point writes image and thumbnail; loading it back
// through the poll resumes the guest and ends as the straight run does.
TEST(SavestateSlots, SaveAndLoadThroughThePoll) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    sstest::TempDir dir;
    psx_scheduler_run(sstest::cpu());
    psx_cyc_batch_flush();
    const sstest::Machine want = sstest::machine();

    ASSERT_TRUE(sstest::boot_frames(&err));
    savestate_configure(dir.path.c_str(), sstest::bios_checksum(), sstest::entry_pc(), "openbios", 0);
    EXPECT_FALSE(savestate_slot_exists(4));
    s_saved = false;
    sstest::on_frame(12, queue_save);
    psx_scheduler_run(sstest::cpu());
    ASSERT_TRUE(s_saved);
    savestate_settle();  // the file may still be going to disk when the run ends
    EXPECT_FALSE(savestate_take_save_failed());
    EXPECT_TRUE(savestate_slot_exists(4));
    EXPECT_NE(savestate_last_save_pc(), 0u);
    std::vector<uint32_t> thumb(128 * 96);
    EXPECT_TRUE(savestate_read_thumb(4, thumb.data(), 128, 96));
    EXPECT_FALSE(savestate_read_thumb(4, thumb.data(), 160, 120));
    char reason[160];
    EXPECT_TRUE(savestate_slot_compatible(4, reason, sizeof reason)) << reason;
    EXPECT_FALSE(savestate_slot_compatible(5, reason, sizeof reason));
    EXPECT_STREQ(reason, "missing");
    char json[256];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json,
                 "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":4,\"polls\":1,"
                 "\"wait\":\"\"");

    ASSERT_TRUE(sstest::boot_frames(&err));
    savestate_configure(dir.path.c_str(), sstest::bios_checksum(), sstest::entry_pc(), "openbios", 0);
    ASSERT_TRUE(savestate_request_load(4));
    EXPECT_FALSE(savestate_request_load(13));
    psx_scheduler_run(sstest::cpu());
    psx_cyc_batch_flush();
    EXPECT_TRUE(savestate_take_load_completed());
    EXPECT_TRUE(sstest::machine().ram == want.ram);
    EXPECT_TRUE(sstest::machine().vram == want.vram);
    savestate_uninstall();
    savestate_unconfigure();
}

// A blob that fails to load sets the failed flag and the guest runs on untouched.
TEST(SavestateSlots, CorruptBlobLoadFailsAndTheRunGoesOn) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    std::vector<uint8_t> junk(4096, 0x42);
    ASSERT_TRUE(savestate_request_load_blob_quiet(junk.data(), junk.size()));
    EXPECT_TRUE(savestate_pending());
    psx_scheduler_run(sstest::cpu());
    EXPECT_TRUE(savestate_take_load_failed());
    EXPECT_FALSE(savestate_pending());
    EXPECT_EQ(sstest::ram_word(0x80001000u), 0x534D5246u);
    savestate_uninstall();
}

}  // namespace

namespace {

// Refusals: a slot above 12, and any slot once unconfigured.
TEST(SavestateRequests, RefusesASlotAbove12AndAnUnconfiguredRun) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    sstest::TempDir dir;
    savestate_configure(dir.path.c_str(), sstest::bios_checksum(), sstest::entry_pc(), "", 0);
    EXPECT_TRUE(savestate_request_save(1));
    savestate_cancel_pending();
    EXPECT_FALSE(savestate_request_save(13));
    savestate_unconfigure();
    EXPECT_FALSE(savestate_request_save(1));
    savestate_uninstall();
}

}  // namespace

namespace {

void touch(const std::string& path, const std::string& bytes, int64_t mtime) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::filesystem::file_time_type t =
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(mtime);
    std::filesystem::last_write_time(path, t);
}

TEST(SavestateSlots, RosterDiscsOfferTheNewestStateUnlessCrossDiscIsOff) {
    sstest::TempDir dir;
    savestate_unconfigure();
    savestate_set_disc_scope(1);
    savestate_configure(dir.path.c_str(), 0, 0x80010000u, "openbios", 0);
    const int roster[] = {1, 2, 3, -4, 0};
    savestate_set_disc_roster(roster, 5);
    savestate_set_cross_disc(true);
    char p2[600], p3[600];
    ASSERT_TRUE(savestate_slot_disc_path(5, 2, p2, sizeof p2));
    ASSERT_TRUE(savestate_slot_disc_path(5, 3, p3, sizeof p3));
    EXPECT_EQ(savestate_slot_disc(5), 0);
    EXPECT_FALSE(savestate_slot_exists(5));
    touch(p2, "x", -100);
    touch(p3, "y", -10);
    EXPECT_EQ(savestate_slot_disc(5), 3);
    EXPECT_TRUE(savestate_slot_exists(5));
    EXPECT_EQ(savestate_disc_roster_position(3), 3);
    savestate_set_cross_disc(false);
    EXPECT_EQ(savestate_slot_disc(5), 0);
    EXPECT_FALSE(savestate_slot_exists(5));
    savestate_set_cross_disc(true);
    {
        // A match loads only this disc's own states.
        static const PsxNetplayStateOps kMatch = {.match_running = [] { return 1; }};
        ASSERT_TRUE(psx_netplay_attach_state(&kMatch));
        EXPECT_EQ(savestate_slot_disc(5), 0);
        EXPECT_FALSE(savestate_slot_exists(5));
        psx_netplay_attach_state(nullptr);
        EXPECT_EQ(savestate_slot_disc(5), 3);
    }
    // A zero-length file reads as absent.
    char p1[600];
    ASSERT_TRUE(savestate_slot_disc_path(5, 1, p1, sizeof p1));
    touch(p1, "", 0);
    EXPECT_EQ(savestate_slot_disc(5), 3);
    savestate_set_disc_scope(0);
    savestate_unconfigure();
}

TEST(SavestateSlots, LegacyStatesMoveIntoTheirBiosFolderOnce) {
    sstest::TempDir dir;
    std::string head(12, '\0');
    psx_put_le32(reinterpret_cast<uint8_t*>(head.data()), BOOT_STATE_MAGIC);
    psx_put_le32(reinterpret_cast<uint8_t*>(head.data()) + 4, 13);
    psx_put_le32(reinterpret_cast<uint8_t*>(head.data()) + 8, 0xABCD1234u);
    touch(dir.path + "/state_1A2B_slot04.pst", head, 0);
    touch(dir.path + "/state_1A2B_slot05.pst", "other", 0);
    touch(dir.path + "/state_notes.pst", "left alone", 0);
    savestate_unconfigure();
    savestate_configure(dir.path.c_str(), 0, 0x80010000u, "scph5501", 0xABCD1234u);
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/openbios/state_1A2B_slot04.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/scph1001/state_1A2B_slot05.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/state_notes.pst"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/scph5501"));
    EXPECT_EQ(std::string(savestate_dir()), dir.path + "/scph5501");
    const std::vector<uint8_t> marker = kvtest::read_file(dir.path + "/.pst_bios_isolated");
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "psxmorvek-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
    // The second start finds the marker and moves nothing.
    touch(dir.path + "/state_1A2B_slot06.pst", head, 0);
    savestate_configure(dir.path.c_str(), 0, 0x80010000u, "scph5501", 0xABCD1234u);
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/state_1A2B_slot06.pst"));
    savestate_unconfigure();
}

std::string s_refusal;
void on_refused(int, int, const char* message) { s_refusal = message; }

// A state of another disc whose mount the drive refuses: the player is told
// which disc, and the machine runs on unchanged.
TEST(SavestateSlots, StateOfAnotherDiscNeedsItsDiscMounted) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    sstest::TempDir dir;
    psx_scheduler_run(sstest::cpu());
    const sstest::Machine want = sstest::machine();

    ASSERT_TRUE(sstest::boot_frames(&err));
    savestate_set_disc_scope(1);
    savestate_configure(dir.path.c_str(), sstest::bios_checksum(), sstest::entry_pc(), "openbios", 0);
    const int roster[] = {1, 2};
    savestate_set_disc_roster(roster, 2);
    savestate_set_cross_disc(true);
    char p2[600];
    ASSERT_TRUE(savestate_slot_disc_path(7, 2, p2, sizeof p2));
    ASSERT_TRUE(boot_state_save(sstest::cpu(), sstest::bios_checksum(), sstest::entry_pc(), p2));
    const SavestateFrontendOps fe = {.refused = on_refused, .notify = [](int, int, int) {}, .loaded = [] {}};
    ASSERT_TRUE(savestate_attach_frontend(&fe));
    s_refusal.clear();
    ASSERT_TRUE(savestate_request_load(7));
    psx_scheduler_run(sstest::cpu());
    EXPECT_TRUE(savestate_take_load_failed());
    EXPECT_EQ(s_refusal, "This state needs disc 2, which could not be mounted");
    EXPECT_TRUE(sstest::machine().ram == want.ram);
    savestate_attach_frontend(nullptr);
    savestate_set_disc_scope(0);
    savestate_uninstall();
    savestate_unconfigure();
}

}  // namespace
