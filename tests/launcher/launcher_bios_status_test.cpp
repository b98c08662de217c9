// The BIOS status the launcher computes at open from the game's BIOS hook,
// and the card slots' inspection results it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "launcher_model.h"
#include "test_files.h"

namespace {

// A BIOS hook whose answers the case sets: one for the open BIOS (""), one
// for any file.
struct FakeBios {
    // Both calls succeed by default and both answers start zeroed, so a case sets just what
    // differs.
    int32_t open_rc = 1, file_rc = 1;
    MorvekLauncherCBiosVerify open{}, file{};
};
// The hook is a plain function with no argument for user data, so its answers have to be global.
// Tests assign a fresh FakeBios to keep one case's answers out of the next.
FakeBios g_fake;

// The answer is copied out even when the return code is 0, so a failing case can also show that
// the code matters more than the struct.
int32_t fake_verify(const char* path, MorvekLauncherCBiosVerify* out) {
    const bool open = !path[0];
    *out = open ? g_fake.open : g_fake.file;
    return open ? g_fake.open_rc : g_fake.file_rc;
}

// Opens a model the way the launcher would, with the hook, the BIOS choice and the declared system
// file as switches. Game info and settings start zeroed, so without the hook flag bios_verify is
// null.
std::unique_ptr<LauncherModel> open_model(const char* bios_path, bool hook, bool selectable = true,
                                          const char* named = nullptr) {
    MorvekLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.bios_selectable = selectable;
    g.named_system_file = named;
    if (hook) g.bios_verify = fake_verify;
    MorvekLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios_path);
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    return m;
}

TEST(LauncherBiosStatus, TheHooksAnswersBecomeTheStatus) {
    struct Case {
        const char* what;
        const char* path;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        void (*set)(FakeBios&);
        bool usable, needs_prepare, openbios_usable;
        const char* message;
    };
    // The status for the chosen path and the one for the open BIOS are separate: when the hook
    // fails on the file, usable is false while openbios_usable stays true. A not_needed answer
    // counts as usable even though the hook leaves its usable flag at 0.
    const Case cases[] = {
        {"the open BIOS, usable", "", [](FakeBios& f) { f.open.usable = 1; }, true, false, true, "Using OpenBIOS."},
        {"the open BIOS with its own line", "",
         [](FakeBios& f) { f.open.usable = 1, std::strcpy(f.open.message, "Using bundled OpenBIOS."); }, true, false,
         true, "Using bundled OpenBIOS."},
        {"the open BIOS, the hook failing", "", [](FakeBios& f) { f.open_rc = 0; }, false, false, true,
         "BIOS verification failed."},
        {"a usable file", "/b/scph.bin",
         [](FakeBios& f) { f.open.usable = 1, f.file.usable = 1, std::strcpy(f.file.message, "Retail BIOS."); }, true,
         false, true, "Retail BIOS."},
        {"a file needing preparation", "/b/scph.bin", [](FakeBios& f) { f.open.usable = 0, f.file.needs_prepare = 1; },
         false, true, false, ""},
        {"a file the hook cannot read", "/b/scph.bin", [](FakeBios& f) { f.open.usable = 1, f.file_rc = 0; }, false,
         false, true, "BIOS verification failed."},
        {"a game needing no BIOS", "/b/scph.bin", [](FakeBios& f) { f.open.not_needed = 1, f.file.not_needed = 1; },
         true, false, true, ""},
    };
    for (const Case& c : cases) {
        // The answers must be in place before open_model, because the model asks the hook while it
        // is being set up.
        g_fake = FakeBios{};
        c.set(g_fake);
        const auto m = open_model(c.path, true);
        EXPECT_EQ(m->bios_usable != 0, c.usable) << c.what;
        EXPECT_EQ(m->bios_needs_prepare != 0, c.needs_prepare) << c.what;
        EXPECT_EQ(m->openbios_usable != 0, c.openbios_usable) << c.what;
        EXPECT_STREQ(m->bios_message, c.message) << c.what;
    }
    g_fake = FakeBios{};
    g_fake.file.not_needed = 1;
    // The temporary model lives until the end of the full expression, so the raw pointer stays
    // valid during the call.
    EXPECT_FALSE(launcher_model_bios_applies(open_model("/b/x.bin", true).get()));
    g_fake = FakeBios{};
    g_fake.file_rc = 0;
    // A file the hook fails on counts as missing, the same as one that is not there.
    EXPECT_TRUE(launcher_model_bios_missing(open_model("/b/x.bin", true).get()));
}

TEST(LauncherBiosStatus, WithoutAHookOrAChoiceTheStatusIsPlain) {
    // No BIOS to choose: usable, nothing said.
    auto m = open_model("/b/x.bin", true, false);
    // The path names a file the test never makes, but with bios_selectable off it isn't held
    // against the game.
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_message, "");
    EXPECT_FALSE(launcher_model_bios_missing(m.get()));
    // No hook: a file that opens is taken, one that does not is named.
    const std::filesystem::path file = kvtest::fresh_dir("bios_status") / "bios.rom";
    kvtest::put_text(file, "x");
    EXPECT_TRUE(open_model(file.c_str(), false)->bios_usable);
    // Adding ".missing" gives a path beside the real file that was never written, so the two
    // results differ by the file's existence alone.
    m = open_model((file.string() + ".missing").c_str(), false);
    EXPECT_FALSE(m->bios_usable);
    EXPECT_STREQ(m->bios_message, "BIOS file not found.");
    EXPECT_STREQ(open_model("", false)->bios_message, "Using OpenBIOS.");
    // A declared system file is not called the open BIOS.
    g_fake = FakeBios{};
    g_fake.open.usable = 1;
    // The empty path would otherwise give "Using OpenBIOS."; with a system file declared the
    // message stays empty, although the hook calls the BIOS usable.
    EXPECT_STREQ(open_model("", true, true, "SCPH1001.BIN")->bios_message, "");
}

// A path containing "bad" fails without touching the output. Other paths give a formatted card
// with its first and last of 15 blocks in use.
int32_t fake_inspect(const char* path, MorvekLauncherCMemcard* out) {
    if (std::strstr(path, "bad")) return 0;
    *out = MorvekLauncherCMemcard{};
    out->formatted = 1;
    out->block_used[0] = out->block_used[14] = 1;
    out->blocks_used = 2;
    return 1;
}

TEST(LauncherCardState, TheInspectionOfEachSlotIsKept) {
    MorvekLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.card_inspect = fake_inspect;
    MorvekLauncherCSettings s{};
    std::strcpy(s.memcard_path[0], "/c/good.mcd");
    std::strcpy(s.memcard_path[1], "/c/bad.mcd");
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_TRUE(m->cards[0].inspected);
    EXPECT_TRUE(m->cards[0].formatted);
    // Block n becomes bit n of the mask: block 0 gives 0x0001 and block 14 gives 0x4000, together
    // 0x4001.
    EXPECT_EQ(m->cards[0].used_mask, 0x4001);
    EXPECT_FALSE(m->cards[1].inspected) << "a failing hook leaves the slot unknown";
    EXPECT_EQ(m->cards[1].used_mask, 0);
}

}  // namespace

namespace {

// Verdict 3 stops PLAY while verdict 1 lets it through. Both hooks return 1, so it is the verdict
// that blocks and not a failed call.
int32_t verdict_fail(const char*, MorvekLauncherCDiscVerify* v) {
    v->verdict = 3;
    return 1;
}
int32_t verdict_ok(const char*, MorvekLauncherCDiscVerify* v) {
    v->verdict = 1;
    return 1;
}

// PLAY's blockers, the first one found named.
TEST(LauncherPlayBlocker, TheFirstBlockerIsNamed) {
    // The image has to exist on disk, since one that cannot be measured is a blocker of its own.
    // Its content does not matter because the verdict is faked.
    const std::filesystem::path disc = kvtest::fresh_dir("play_blocker") / "game.cue";
    kvtest::put_text(disc, "x");
    enum Image { None, Disc, Unreadable };
    struct Case {
        const char* what;
        Image image;
        bool bios_ok;
        int32_t (*verify)(const char*, MorvekLauncherCDiscVerify*);
        const char* why;
        // The default lets the rows without a running job leave this field out.
        bool busy = false;
    };
    // The second row has two faults and expects the BIOS message, which fixes the order of those
    // checks. A page showing this text would otherwise send the user to the ROM first.
    const Case cases[] = {
        {"a BIOS that cannot run", Disc, false, verdict_ok,
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"no BIOS and no image: the BIOS first", None, false, verdict_ok,
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"no image", None, true, verdict_ok, "Select a valid ROM first"},
        {"an image that cannot be measured", Unreadable, true, verdict_ok, "Select a valid ROM first"},
        {"a failed verdict", Disc, true, verdict_fail, "Select a verified ROM first"},
        {"a setup job running", Disc, true, verdict_ok, "Wait for the current setup job to finish", true},
        {"nothing", Disc, true, verdict_ok, ""},
    };
    for (const Case& c : cases) {
        g_fake = FakeBios{};
        // The settings name a file, so bios_ok goes into the answer for files; the open BIOS being
        // usable must not unblock a bad file.
        g_fake.open.usable = 1, g_fake.file.usable = c.bios_ok;
        MorvekLauncherCGameInfo g{};
        g.system_name = "PLAYSTATION";
        g.bios_selectable = 1;
        g.bios_verify = fake_verify;
        g.disc_verify = c.verify;
        MorvekLauncherCSettings s{};
        std::strcpy(s.bios_path, "/b/scph.bin");
        auto m = std::make_unique<LauncherModel>();
        // A path in the same folder that is never created stands for the unreadable image.
        const std::string gone = (disc.parent_path() / "gone.cue").string();
        launcher_model_init(m.get(), &s, &g,
                            c.image == Disc         ? disc.c_str()
                            : c.image == Unreadable ? gone.c_str()
                                                    : "");
        // The busy flag is set on the finished model, after init has filled it in.
        m->prep_busy = c.busy;
        EXPECT_EQ(launcher_model_play_blocker(m.get()), c.why) << c.what;
        // The two calls must agree: launching is allowed exactly when the blocker's text is empty.
        EXPECT_EQ(launcher_model_can_launch(m.get()), !*c.why) << c.what;
    }
}

}  // namespace
