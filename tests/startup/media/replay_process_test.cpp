// Replays through the running program on the demo disc and its title
// configuration: a recording from power-on with an input script (Cross held
// from frame 200 to 260), played back by later runs; the verdict, the exit
// status, the lines and, over the debug server, the frame fingerprints.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "kestravo_process.h"
#include "psx_le.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;
using nlohmann::json;

namespace {

// The paths below hang off this one, and within one source file such constants are built from top
// to bottom, so it has to stay first.
const fs::path kReplayBuild = KV_BINARY_DIR;
const fs::path kDisc = kReplayBuild / "demo_disc" / "kestravo_demo.cue";
const fs::path kReplayTitle = kReplayBuild / "demo_disc" / "kestravo_demo.game.toml";
const fs::path kBios = kReplayBuild / "fixtures" / "bootrom.rom";

// Each test calls this first and skips when an input is absent. The program under test is not
// among the three paths looked for.
bool built() { return fs::exists(kDisc) && fs::exists(kReplayTitle) && fs::exists(kBios); }

// Reads the file whole, without newline translation, so that offsets into the string are offsets
// into the file. A file that cannot be opened gives an empty string, not an error.
std::string replay_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are written out before a program started next can look for them.
void put_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

// The order matters to one caller: the takeover test puts the program's path in front and then
// overwrites element 1, which must be "--headless".
std::vector<std::string> args(const fs::path& cards, const fs::path& disc = kDisc) {
    return {"--headless",          "--bios",        kBios.string(), "--disc", disc.string(), "--game",
            kReplayTitle.string(), "--memcard-dir", cards.string()};
}

// HOME and PATH are set last and win over the same names in more, so each run has its home inside
// the test's own tree.
std::map<std::string, std::string> env(const fs::path& root, std::map<std::string, std::string> more = {}) {
    more["HOME"] = root.string();
    more["PATH"] = "/usr/bin:/bin";
    return more;
}

// A card folder as the demo leaves it after one run, copied fresh for each
// run that needs the same starting cards.
fs::path fresh_cards(const fs::path& root, const fs::path& seed, const std::string& name) {
    // Clearing the folder first means a name used twice starts again from the seed and not from
    // what an earlier run left. A missing seed gives an empty folder.
    const fs::path to = root / name;
    fs::remove_all(to);
    fs::create_directories(to);
    if (fs::exists(seed)) fs::copy(seed, to, fs::copy_options::recursive);
    return to;
}

// Records 600 frames from power-on with Cross held from 200 to 260.
RunResult record(const fs::path& root, const fs::path& cards, const fs::path& file, bool named = true) {
    // Each script line is a frame, then port and buttons: Cross goes down on port 1 at frame 200
    // and all is released at 260. The recording runs on to 600, so it holds input changes both
    // ways.
    write_text(root / "input.txt", "200 1:CROSS\n260 1:NONE\n");
    std::vector<std::string> a = args(cards);
    a.insert(a.end(), {"--input-script", (root / "input.txt").string()});
    // The frame limit ends the recording and the last variable makes the program leave at that
    // point, so the caller gets an exit status without having to stop the run.
    std::map<std::string, std::string> e = {
        {"PSX_REPLAY_RECORD_BOOT", "1"}, {"PSX_REPLAY_RECORD_FRAMES", "600"}, {"PSX_REPLAY_EXIT_AT_END", "1"}};
    // With named false the file argument is ignored and the program picks the name and folder
    // itself.
    if (named) e["PSX_REPLAY_RECORD_FILE"] = file.string();
    return run_program(kReplayBuild / "app" / "kestravo", a, env(root, e), root);
}

// Plays one file to its end in a run of its own. The exit statuses the tests expect from it are 0
// for a playback in sync, 3 for one that diverged, 4 for a file that was refused, and 2 when the
// replay was in sync but another output of the run failed.
RunResult play(const fs::path& root, const fs::path& cards, const fs::path& file, const fs::path& verdict,
               const std::vector<std::string>& extra = {}, const fs::path& disc = kDisc) {
    std::vector<std::string> a = args(cards, disc);
    a.insert(a.end(), {"--replay", file.string(), "--replay-verdict", verdict.string()});
    // The extra options go last, after the fixed ones, so a case can add captures or fast playback
    // without a variant of this function.
    a.insert(a.end(), extra.begin(), extra.end());
    return run_program(kReplayBuild / "app" / "kestravo", a, env(root, {{"PSX_REPLAY_EXIT_AT_END", "1"}}), root);
}

// One recording shared by a test's cases: seed cards, then the file.
struct Recorded {
    // Declared before the paths because they are built from its root; members are also destroyed
    // in reverse order, so the tree outlives them.
    InstallTree tree;
    fs::path seed, file;
    // A failed recording is reported with EXPECT, since the ASSERT macros return from the function
    // and cannot be used in a constructor. The test body therefore still runs after such a
    // failure.
    Recorded() {
        seed = tree.root / "seed_cards";
        fs::create_directories(seed);
        file = tree.root / "demo.psxrpl";
        // The recording works on a copy, which leaves the seed folder empty. Playbacks copied from
        // the same seed then start with the cards the recording started with.
        const RunResult r = record(tree.root, fresh_cards(tree.root, seed, "rec_cards"), file);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
};

// The offset of the first input record (after the header and entry area).
size_t records_at(const std::string& f) { return 28 + psx_le32(f.data() + 24); }

// The settings entry's payload (offset, length) by walking the entries.
std::pair<size_t, size_t> settings_entry(const std::string& f) {
    // An entry is a 4-byte tag, a 4-byte length and the payload, padded to a multiple of 4. The
    // walk begins right after the header and stops where the input records start.
    size_t at = 28;
    const size_t end = records_at(f);
    // An entry needs 8 bytes for its tag and length, so the walk ends when fewer are left and
    // never takes record bytes for an entry.
    while (at + 8 <= end) {
        const uint32_t tag = psx_le32(f.data() + at), len = psx_le32(f.data() + at + 4);
        if (tag == 0x302) return {at + 8, len};
        // The stored length leaves out the padding, so it is rounded up here: a payload of 13
        // bytes takes 16, and the next entry starts 8 + 16 = 24 bytes further on.
        at += 8 + ((len + 3) & ~3u);
    }
    // No such entry. A caller testing that a position lies below offset plus length then fails for
    // every position, as the sum is 0.
    return {0, 0};
}

TEST(ReplayProcess, TwoRecordingsFromTheSameCardsAreByteIdentical) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path seed = tree.root / "seed_cards";
    fs::create_directories(seed);
    const fs::path a = tree.root / "a.psxrpl", b = tree.root / "b.psxrpl";
    // Each recording gets its own copy of the same empty seed. Sharing one folder would let the
    // first run's card contents become the second run's starting state.
    const RunResult ra = record(tree.root, fresh_cards(tree.root, seed, "cards_a"), a);
    const RunResult rb = record(tree.root, fresh_cards(tree.root, seed, "cards_b"), b);
    ASSERT_EQ(ra.exit_code, 0) << ra.out << ra.err;
    ASSERT_EQ(rb.exit_code, 0) << rb.out << rb.err;
    EXPECT_NE(ra.out.find("replay_recording: path=" + a.string() + " power_on=1 cards=3"), std::string::npos) << ra.out;
    EXPECT_NE(ra.out.find("replay_recorded: path=" + a.string() + " frames=600"), std::string::npos) << ra.out;
    const std::string fa = replay_bytes(a);
    // 600 records of 12 bytes make 7200, and the header comes on top, so a complete file must be
    // larger. The check also makes the read at offset 16 below valid.
    ASSERT_GT(fa.size(), 600u * 12);
    // Compared as a plain bool so that a mismatch does not print two binary files into the test's
    // output.
    EXPECT_TRUE(fa == replay_bytes(b)) << "the same input on the same cards records the same file";
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner's only";
    EXPECT_EQ(psx_le32(fa.data() + 16), 600u) << "the frame count";
}

TEST(ReplayProcess, AnUnnamedRecordingGoesToTheReplaysFolder) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path cards = tree.root / "cards";
    // The card folder is not created beforehand. The program has to make it, or the directory walk
    // below throws.
    const RunResult r = record(tree.root, cards, {}, false);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().extension() == ".psxrpl") found.push_back(e.path());
    // Exactly one, so a second copy or a stray file with the same extension fails too.
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0].parent_path().filename(), "replays");
    // Named by the disc's boot serial.
    EXPECT_EQ(found[0].filename().string().rfind("KSTV_00001-boot-", 0), 0u) << found[0];
    EXPECT_NE(r.out.find("replay_recorded: path=" + found[0].string() + " frames=600"), std::string::npos) << r.out;
}

TEST(ReplayProcess, PlaybackIsInSyncAndTwoPlaybacksGiveOneVerdict) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    Recorded rec;
    const fs::path root = rec.tree.root;
    const fs::path v1 = root / "v1.json", v2 = root / "v2.json", v3 = root / "v3.json";
    // Three runs with separate copies of the seed cards, so none sees what another wrote. The
    // third differs only in its fast playback option.
    const RunResult p1 = play(root, fresh_cards(root, rec.seed, "c1"), rec.file, v1);
    const RunResult p2 = play(root, fresh_cards(root, rec.seed, "c2"), rec.file, v2);
    const RunResult p3 = play(root, fresh_cards(root, rec.seed, "c3"), rec.file, v3, {"--replay-fast"});
    // Only the first run is required to succeed before going on, because its verdict is parsed
    // below; the other two are compared as raw bytes.
    ASSERT_EQ(p1.exit_code, 0) << p1.out << p1.err;
    EXPECT_EQ(p2.exit_code, 0) << p2.out << p2.err;
    EXPECT_EQ(p3.exit_code, 0) << p3.out << p3.err;
    EXPECT_NE(p1.out.find("replay_playing: path=" + rec.file.string() + " frames=600 other_build=0 power_on=1"),
              std::string::npos)
        << p1.out;
    EXPECT_NE(p1.out.find("replay_end: frames=600 result=in_sync"), std::string::npos) << p1.out;
    const json v = json::parse(replay_bytes(v1));
    EXPECT_EQ(v["result"], "in_sync");
    EXPECT_EQ(v["frames_played"], 600);
    EXPECT_EQ(v["frames_total"], 600);
    EXPECT_EQ(v["differing_ram_pages"], 0);
    // One digest every 60 frames with both ends counted: 600 / 60 + 1 = 11.
    EXPECT_EQ(v["digests_checked"], 11) << "frames 0, 60, ..., 600";
    EXPECT_EQ(v["end_cycle"], v["recorded_end_cycle"]);
    // The field is present but null when nothing diverged. The diverged case further down expects
    // a number in it.
    EXPECT_TRUE(v["first_divergence_frame"].is_null());
    EXPECT_EQ(v["power_on"], true);
    // Byte equality also means that a verdict may hold nothing that differs between runs, such as
    // its own path, a time or a duration. A field of that kind would break this comparison.
    EXPECT_EQ(replay_bytes(v1), replay_bytes(v2)) << "played twice, one verdict";
    EXPECT_EQ(replay_bytes(v1), replay_bytes(v3)) << "fast-forward changes nothing the guest sees";
}

TEST(ReplayProcess, TwoPlaybacksAgreeAtEveryFrame) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    Recorded rec;
    const fs::path root = rec.tree.root;
    // Plays the shared recording in a live process, reads its per-frame fingerprints over the
    // debug server, and returns them by frame number. The name keeps the cards, verdict and log of
    // the two calls apart.
    auto fingerprints = [&](const std::string& name) {
        const fs::path cards = fresh_cards(root, rec.seed, name);
        kvtest::KestravoProcess k;
        std::vector<std::string> line = {(kReplayBuild / "app" / "kestravo").string()};
        for (const std::string& a : args(cards)) line.push_back(a);
        const fs::path verdict = root / (name + ".json");
        line.insert(line.end(), {"--replay", rec.file.string(), "--replay-verdict", verdict.string(), "--debug-port",
                                 std::to_string(k.port())});
        // The exit-at-end variable is left out on purpose of the query below: the program has to
        // stay alive after frame 600 to answer the requests.
        k.start(line, {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, root,
                root / (name + ".log"));
        // Twenty frames beyond the recording's length, so that the last recorded frame is complete
        // before the first question is asked.
        EXPECT_TRUE(k.reach_frame(620)) << "the playback ran past its end";
        std::map<uint32_t, std::string> out;
        // Four requests cover 0 to 199, 200 to 399, 400 to 599 and 600 to 799. The last is needed
        // for frame 600 alone, and the count of 200 matches the width of a range.
        for (int lo = 0; lo <= 600; lo += 200) {
            const json j =
                k.ask(json{{"cmd", "frame_fingerprint"}, {"frame_lo", lo}, {"frame_hi", lo + 199}, {"count", 200}});
            // The library writes object keys in sorted order, so entries with equal fields give
            // equal text and can be compared as strings.
            for (const json& e : j["entries"]) out[e["frame"].get<uint32_t>()] = e.dump();
        }
        // The process is gone before its verdict is read, so the file is not caught half written.
        k.quit_and_reap();
        EXPECT_EQ(json::parse(replay_bytes(verdict))["result"], "in_sync") << replay_bytes(root / (name + ".log"));
        return out;
    };
    const auto a = fingerprints("fp_a"), b = fingerprints("fp_b");
    // The server keeps a fingerprint for nearly every frame (numbered from 1).
    std::map<uint32_t, std::string> a600, b600;
    // Frames after 600 are dropped: how many exist depends on when each run was asked, and would
    // make the two maps differ in size for no good reason.
    for (const auto& [f, fp] : a)
        if (f <= 600) a600[f] = fp;
    for (const auto& [f, fp] : b)
        if (f <= 600) b600[f] = fp;
    // Leaves room for a few frames without a fingerprint, while two empty or nearly empty maps,
    // which would also be equal, still fail.
    ASSERT_GE(a600.size(), 590u);
    EXPECT_EQ(a600.size(), b600.size());
    // With equal sizes and each frame of the first map found in the second, both runs kept the
    // same set of frames. The check for presence comes first because at() throws on a missing key.
    for (const auto& [f, fp] : a600) {
        ASSERT_TRUE(b600.count(f)) << "frame " << f;
        EXPECT_EQ(fp, b600.at(f)) << "frame " << f;
    }
}

// The playback is captured too: its first frame is the anchor's picture, the
// recording run's frame 120, not the power-on frame staged before the anchor
// landed. (A capture range's end would end the run: one frame of each is
// taken by a step longer than the run.)
TEST(ReplayProcess, AnAnchoredRecordingPlaysInSyncFromItsAnchor) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path root = tree.root, seed = root / "seed_cards", file = root / "anchored.psxrpl";
    fs::create_directories(seed);
    write_text(root / "input.txt", "200 1:CROSS\n260 1:NONE\n");
    // The helper record() is not used here, since it always asks for a recording from power-on;
    // this one begins at frame 120. The capture starts at 120 too and would next fire at 1120,
    // long after the run has ended near 420.
    std::vector<std::string> a = args(fresh_cards(root, seed, "rec_cards"));
    a.insert(a.end(), {"--input-script", (root / "input.txt").string(), "--capture-out", (root / "rec").string(),
                       "--capture-from", "120", "--capture-every", "1000"});
    const RunResult r = run_program(kReplayBuild / "app" / "kestravo", a,
                                    env(root, {{"PSX_REPLAY_RECORD_FILE", file.string()},
                                               {"PSX_REPLAY_RECORD_AT", "120"},
                                               {"PSX_REPLAY_RECORD_FRAMES", "300"},
                                               {"PSX_REPLAY_EXIT_AT_END", "1"}}),
                                    root);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("replay_recording: path=" + file.string() + " power_on=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("replay_recorded: path=" + file.string() + " frames=300"), std::string::npos) << r.out;
    // Cross (from frame 200) falls inside the recording.
    const std::string f = replay_bytes(file);
    bool cross = false;
    // The button word is active low: nothing pressed is 0xFFFF, and Cross alone clears bit 14,
    // giving 0xBFFF. Frame 200 of the script falls near record 80, as the recording starts at 120.
    // One match among the 300 records is enough, so the exact record is not fixed here.
    for (uint32_t i = 0; i < 300; ++i) cross = cross || psx_le16(f.data() + records_at(f) + 12 * i + 4) == 0xBFFF;
    EXPECT_TRUE(cross);
    const fs::path verdict = root / "v.json";
    // No starting frame is given, so the capture takes playback frame 0, the one compared below
    // with the recording run's frame 120.
    const RunResult p = play(root, fresh_cards(root, seed, "play_cards"), file, verdict,
                             {"--capture-out", (root / "play").string(), "--capture-every", "1000"});
    ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("power_on=0"), std::string::npos) << p.out;
    const json v = json::parse(replay_bytes(verdict));
    EXPECT_EQ(v["result"], "in_sync") << v.dump();
    EXPECT_EQ(v["frames_played"], 300);
    EXPECT_EQ(v["power_on"], false);
    EXPECT_EQ(v["differing_ram_pages"], 0);
    // Probes below the on-screen messages (the top 60 lines carry each run's own).
    for (const auto& [played, recorded] : {std::pair{0, 120}}) {
        SCOPED_TRACE("playback frame " + std::to_string(played));
        char pn[32], rn[32];
        // The captures are named by frame number in six digits, here frame_000000.png and
        // frame_000120.png.
        std::snprintf(pn, sizeof pn, "frame_%06d.png", played);
        std::snprintf(rn, sizeof rn, "frame_%06d.png", recorded);
        const Picture got = read_png(root / "play" / pn), want = read_png(root / "rec" / rn);
        // The sizes must agree before the loop, which uses one pair of coordinates to read both
        // pictures.
        ASSERT_EQ(want.width, 320);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        int lit = 0, differ = 0;
        // A grid of probes 12 pixels apart, starting below the message lines. At a width of 320
        // each row has 27 probes (6 to 318); a height of 240 would give 15 rows and 405 probes.
        for (int y = 64; y < want.height; y += 12)
            for (int x = 6; x < want.width; x += 12) {
                const uint8_t *g = got.at(x, y), *w = want.at(x, y);
                // A probe counts as lit when its three channels add up to more than 30, so
                // near-black does not count. The count is taken from the playback's picture.
                lit += g[0] + g[1] + g[2] > 30;
                differ += g[0] != w[0] || g[1] != w[1] || g[2] != w[2];
            }
        EXPECT_EQ(differ, 0) << "the recording's frame " << recorded;
        // Two black pictures would also have no differing probe, so equality alone would prove
        // little.
        EXPECT_GT(lit, 100) << "a picture, not a blank frame";
    }
}

// A changed or damaged file, or another disc, and what the playback says.
struct Fault {
    const char* name;
    // Edits the file's bytes in memory before they are written out under a new name. The disc and
    // capture rows leave them as they are.
    std::function<void(std::string& file)> change;
    bool other_disc;
    int status;
    const char* result;
    // Only looked for inside the verdict's text, so the wording around it may change.
    const char* reason;  // part of the verdict's reason
    // The default lets the other rows leave this out; only the capture row needs options.
    std::vector<std::string> extra = {};  // options the playback runs with
};

TEST(ReplayProcess, ChangedFilesAndOtherDiscsAreJudged) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    Recorded rec;
    const fs::path root = rec.tree.root;
    // Another disc: the demo's with one byte of its audio track changed.
    const fs::path other = root / "other";
    fs::create_directories(other);
    // The names are kept, because the playback is later pointed at the cue file by the same file
    // name inside this folder.
    for (const auto& e : fs::directory_iterator(kDisc.parent_path()))
        if (e.path().extension() == ".cue" || e.path().extension() == ".bin")
            fs::copy(e.path(), other / e.path().filename());
    const fs::path track2 = other / "kestravo_demo (Track 2).bin";
    std::string t = replay_bytes(track2);
    // Taking the last byte of an empty string is undefined, so a missing or empty track has to
    // stop the test here.
    ASSERT_FALSE(t.empty());
    // Flipping one bit keeps the track's size, so the disc can be told apart only by its contents.
    t.back() ^= 1;
    put_bytes(track2, t);
    const std::vector<Fault> faults = {
        {"a Cross record released",
         [](std::string& f) {
             // Record 230 lies in the middle of the held stretch from 200 to 260. Its button word
             // is 230 * 12 + 4 = 2764 bytes after the start of the records.
             const size_t at = records_at(f) + 230 * 12 + 4;
             ASSERT_EQ(psx_le16(f.data() + at), 0xBFFF) << "Cross is held at record 230";
             // Writing 0xFFFF releases Cross for this one frame. The file keeps its size and
             // structure, so it is played and found out by the guest's behaviour, not refused at
             // loading.
             psx_put_le16(f.data() + at, 0xFFFF);
         },
         false, 3, "diverged", "out of sync"},
        {"one byte short", [](std::string& f) { f.pop_back(); }, false, 4, "failed", "file size"},
        {"one byte more", [](std::string& f) { f.push_back(0); }, false, 4, "failed", "trailing bytes or read error"},
        {"another disc", [](std::string&) {}, true, 4, "failed", "it was recorded on a different game or disc image"},
        {"a setting out of range",
         [](std::string& f) {
             const auto [at, len] = settings_entry(f);
             const size_t k = f.find("p1_analog=0", at);
             // The search runs to the end of the file, so the position is also held against the
             // end of the settings entry; a match further on would not be a setting.
             ASSERT_TRUE(k != std::string::npos && k < at + len) << "the settings hold p1_analog";
             // "p1_analog=" is 10 characters, which puts its digit at k + 10. Swapping one digit
             // for another leaves the lengths stored in the file correct.
             f[k + 10] = '7';
         },
         false, 0, "in_sync", "in sync"},
        // The WAV cannot be finished on a full device: the replay is in sync,
        // the run still fails as its capture did.
        {"its capture could not write",
         [](std::string&) {},
         false,
         2,
         "in_sync",
         "in sync",
         {"--capture-wav", "/dev/full", "--capture-from", "100000"}},
    };
    // Numbers the files and card folders, so that no case starts from what another one left.
    int n = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Read again for each case; otherwise the changes would pile up from row to row.
        std::string f = replay_bytes(rec.file);
        fault.change(f);
        const fs::path file = root / ("f" + std::to_string(n) + ".psxrpl"),
                       verdict = root / ("f" + std::to_string(n) + ".json");
        put_bytes(file, f);
        // For the other disc only the image changes, while the recording and the title
        // configuration stay the same.
        const RunResult r = play(root, fresh_cards(root, rec.seed, "fc" + std::to_string(n)), file, verdict,
                                 fault.extra, fault.other_disc ? other / kDisc.filename() : kDisc);
        ++n;
        EXPECT_EQ(r.exit_code, fault.status) << r.out << r.err;
        const json v = json::parse(replay_bytes(verdict));
        EXPECT_EQ(v["result"], fault.result) << v.dump();
        EXPECT_NE(v["reason"].get<std::string>().find(fault.reason), std::string::npos) << v.dump();
        // Wrapped in a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(fault.result) == "diverged") {
            EXPECT_TRUE(v["first_divergence_frame"].is_number()) << v.dump();
            EXPECT_NE(r.out.find("replay_diverged: frame="), std::string::npos) << r.out;
        }
        // Here the verdict and the exit status disagree by design: the verdict judges the replay
        // alone, so the output has to name what made the run fail.
        if (fault.status == 2) {
            EXPECT_NE(r.out.find("psxmorvek: run ends: capture-output-failed"), std::string::npos) << r.out;
        }
        // A setting that cannot be applied does not stop the playback. It goes on and is in sync,
        // and the error output names the setting.
        if (std::string(fault.name) == "a setting out of range") {
            EXPECT_NE(r.err.find("replay: settings this build cannot switch: p1_analog"), std::string::npos) << r.err;
        }
    }
}

// A recording from power-on that the run ends in one of its ways (the debug
// client's quit, SIGTERM, --exit-at-frame) keeps what it recorded: the file
// it saves plays back in sync to its last frame. The quit and the signal may
// arrive while the guest is inside a frame, where no checkpoint is valid.
TEST(ReplayProcess, ARecordingEndedByTheRunPlaysBackInSync) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path root = tree.root, seed = root / "seed_cards";
    fs::create_directories(seed);
    // The way the run ends is also the stem of its file, log, verdict and card folders, which
    // keeps the three passes apart.
    for (const char* how : {"quit", "sigterm", "exit-at-frame"}) {
        SCOPED_TRACE(how);
        const fs::path file = root / (std::string(how) + ".psxrpl"), log = root / (std::string(how) + ".log");
        const fs::path cards = fresh_cards(root, seed, std::string(how) + "_rec");
        // Neither a frame limit nor exit-at-end is set, so the recording has no end of its own and
        // what gets saved depends on how the run ends.
        const std::vector<std::string> env_line = {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                                                   "PSX_REPLAY_RECORD_BOOT=1",
                                                   "PSX_REPLAY_RECORD_FILE=" + file.string()};
        // This way needs no live control: the program leaves by itself at the given frame, and a
        // plain run that waits for it is enough.
        if (std::string(how) == "exit-at-frame") {
            std::vector<std::string> a = args(cards);
            a.insert(a.end(), {"--exit-at-frame", "157"});
            const RunResult r = run_program(
                kReplayBuild / "app" / "kestravo", a,
                env(root, {{"PSX_REPLAY_RECORD_BOOT", "1"}, {"PSX_REPLAY_RECORD_FILE", file.string()}}), root);
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        } else {
            kvtest::KestravoProcess k;
            std::vector<std::string> line = {(kReplayBuild / "app" / "kestravo").string()};
            for (const std::string& a : args(cards)) line.push_back(a);
            line.insert(line.end(), {"--debug-port", std::to_string(k.port())});
            k.start(line, env_line, root, log);
            // The run is stopped only after it has come this far, so the lower bound of 120 frames
            // below can hold. Frame 157 is also not a multiple of 60, the spacing of the digests.
            ASSERT_TRUE(k.reach_frame(157)) << replay_bytes(log);
            if (std::string(how) == "quit") {
                k.quit_and_reap();
            } else {
                // The test asks only that the program ended by itself in the time allowed. The
                // exit status is not fixed; the saved file is what gets judged.
                const int status = k.signal_and_reap(SIGTERM, 6000);
                ASSERT_NE(status, -1) << "the run ended by itself after the signal\n" << replay_bytes(log);
            }
        }
        ASSERT_TRUE(fs::exists(file)) << replay_bytes(log);
        const std::string f = replay_bytes(file);
        // The length is taken from the file because it varies with the moment the run was stopped.
        // The playback must then reach exactly this many frames.
        const uint32_t frames = psx_le32(f.data() + 16);
        EXPECT_GE(frames, 120u) << "at most the frames since the last checkpoint are dropped";
        const fs::path verdict = root / (std::string(how) + ".json");
        const RunResult p = play(root, fresh_cards(root, seed, std::string(how) + "_play"), file, verdict);
        EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
        const json v = json::parse(replay_bytes(verdict));
        EXPECT_EQ(v["result"], "in_sync") << v.dump();
        EXPECT_EQ(v["frames_played"], frames) << v.dump();
        EXPECT_EQ(v["differing_ram_pages"], 0) << v.dump();
    }
}

// A file that appears at the recording's path while it records is someone
// else's: the recording is not saved over it, and a run that exits at the
// recording's end says it was not recorded.
TEST(ReplayProcess, AFileThatAppearsAtTheRecordingsPathIsNotCountedAsRecorded) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path root = tree.root, file = root / "taken.psxrpl", log = root / "taken.log";
    kvtest::KestravoProcess k;
    std::vector<std::string> line = {(kReplayBuild / "app" / "kestravo").string()};
    for (const std::string& a : args(root / "cards")) line.push_back(a);
    line.insert(line.end(), {"--debug-port", std::to_string(k.port())});
    k.start(line,
            {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1", "PSX_REPLAY_RECORD_BOOT=1",
             "PSX_REPLAY_RECORD_FILE=" + file.string(), "PSX_REPLAY_RECORD_FRAMES=600", "PSX_REPLAY_EXIT_AT_END=1"},
            root, log);
    // By frame 30 the recording is under way and far from its 600th frame, so the file put there
    // next meets the save at the end and not the start of the run.
    ASSERT_TRUE(k.reach_frame(30)) << replay_bytes(log);
    put_bytes(file, "someone else's");
    const int status = k.signal_and_reap(0, 6000);  // no signal: waits for the program's own end
    // An exit status can be read only from a process that exited normally; after death by a signal
    // the value below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status)) << replay_bytes(log);
    // The same status as for a recording refused at the start: no replay was saved.
    EXPECT_EQ(WEXITSTATUS(status), 5) << replay_bytes(log);
    EXPECT_NE(replay_bytes(log).find("replay_osd: Replay not saved: the file already exists or cannot be created"),
              std::string::npos)
        << replay_bytes(log);
    // The other file must still hold its own bytes, neither replaced nor added to.
    EXPECT_EQ(replay_bytes(file), "someone else's");
}

// A saved recording appears under its name whole, in one step: it is
// written beside it and renamed, so a run killed while saving leaves no
// partial replay under the name, and no temporary stays after a save.
TEST(ReplayProcess, ASavedRecordingAppearsUnderItsNameOnlyWhole) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path folder = tree.root / "out", file = folder / "whole.psxrpl";
    fs::create_directories(folder);
    // Non-blocking, so the read loop further down ends when the queue is empty instead of waiting
    // for events that will not come.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder is watched, not the file, which does not exist yet, and the watch must be in
    // place before the run starts. A direct creation shows as IN_CREATE and a rename into place as
    // IN_MOVED_TO.
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE), 0);
    // The program has ended when this returns, so all its events are already queued when the
    // reading starts.
    const RunResult r = record(tree.root, tree.root / "cards", file);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    int appeared = 0, written_under_name = 0;
    // Aligned for the event structure, since the bytes read are used in place through a cast
    // pointer.
    alignas(inotify_event) char buf[65536];
    // An empty queue makes read return -1, which ends the loop. One read delivers several whole
    // events, so the inner loop steps through them.
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            // Events of the temporary carry another name and are passed over. The name is padded
            // with zero bytes, and building a string from the pointer stops at the first of them.
            if (e->len && std::string(e->name) == file.filename().string()) {
                appeared += (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                written_under_name += (e->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0;
            }
            // The length includes the padding. For "whole.psxrpl", 13 bytes with its terminator
            // are padded to 16, so the step is 16 + 16 = 32 bytes.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    ::close(watch);
    EXPECT_EQ(appeared, 1);
    // Bytes written before the rename are reported under the temporary's name, so a single write
    // event under the final name means the file could be seen unfinished.
    EXPECT_EQ(written_under_name, 0) << "the replay was written under its own name";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"whole.psxrpl"}) << "no temporary is left";
    EXPECT_EQ(psx_le32(replay_bytes(file).data() + 16), 600u);
}

// The temporary of a run killed while it saved (its pid gone) is swept
// from the folder when the next recording is saved there.
TEST(ReplayProcess, ADeadRunsTemporaryIsSweptWhenARecordingIsSaved) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path folder = tree.root / "out", file = folder / "next.psxrpl";
    fs::create_directories(folder);
    // A child that ends at once supplies a process number that was real and no longer runs. It
    // leaves through _exit so that it does not run the test program's own exit handlers.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child still holds its process number and would look alive
    // to a check by number.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // The process number is part of the temporary's name: for 4321 it is
    // old.psxrpl.tmp-kestravo-4321-0. The stem differs from the new recording's, so the sweep has
    // to cover the folder and not just its own name.
    const fs::path leftover = folder / ("old.psxrpl.tmp-kestravo-" + std::to_string(gone) + "-0");
    put_bytes(leftover, "PSXMTI3");
    const RunResult r = record(tree.root, tree.root / "cards", file);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_NE(r.err.find("kestravo: removed leftover temporary file " + leftover.string()), std::string::npos) << r.err;
}

// A replay named from outside that is a FIFO or a folder is refused at once
// (a FIFO without a writer would hold the open forever) and left as it was.
TEST(ReplayProcess, AFifoOrFolderNamedAsTheReplayIsRefusedWithoutWaiting) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path root = tree.root;
    const fs::path fifo = root / "fifo.psxrpl", folder = root / "folder.psxrpl";
    // Nothing ever opens the other end, so a plain blocking open for reading would not return and
    // the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    const struct {
        fs::path file;
        const char* kind;
    } cases[] = {{fifo, "a FIFO, not a regular file"}, {folder, "a folder, not a regular file"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const fs::path verdict = root / ("v" + std::to_string(n) + ".json");
        // The counter moves on here, after the verdict's name was built from it, so both names
        // carry the same number.
        const RunResult r = play(root, root / ("cards" + std::to_string(n++)), c.file, verdict);
        EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("replay: Replay not played: cannot open the file: ") + c.kind),
                  std::string::npos)
            << r.err;
        // A refused file still gets a verdict, so a script that reads it need not treat this case
        // apart. The total is 0 because no frame count was read from a header.
        ASSERT_TRUE(fs::exists(verdict)) << r.out << r.err;
        const json v = json::parse(replay_bytes(verdict));
        EXPECT_EQ(v["result"], "failed") << v.dump();
        EXPECT_EQ(v["frames_total"], 0) << v.dump();
    }
    // lstat looks at the entry itself and does not open it, so this check cannot block on the
    // FIFO.
    struct stat st {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO stays where it was";
}

// A recording is written when it ends, so a folder that cannot take the file
// is refused before the first frame: found only at the end, the whole
// session played into it was lost.
TEST(ReplayProcess, ARecordingIntoAFolderThatCannotTakeItIsRefusedAtTheStart) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    InstallTree tree;
    const fs::path root = tree.root;
    // A plain file standing where a folder is expected makes the system report another error than
    // a missing folder does, and the message must carry the right one.
    write_text(root / "plain", "not a folder");
    const struct {
        fs::path file;
        const char* why;
    } cases[] = {{root / "missing" / "r.psxrpl", "(No such file or directory)"},
                 {root / "plain" / "r.psxrpl", "(Not a directory)"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const RunResult r = record(root, root / ("cards" + std::to_string(n++)), c.file);
        EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
        EXPECT_NE(r.err.find("replay: its folder " + c.file.parent_path().string() + " cannot take the file " + c.why),
                  std::string::npos)
            << r.err;
        // Together with the exit status this shows that the refusal came before the recording
        // began, not at the save.
        EXPECT_EQ(r.out.find("replay_recording: path="), std::string::npos) << "no recording started: " << r.out;
        // For a path below a plain file this answers false without throwing, as the standard
        // library counts that as not found.
        EXPECT_FALSE(fs::exists(c.file));
    }
    EXPECT_EQ(read_text(root / "plain"), "not a folder");
}

// In a window the player's own pad stops a playback: neutral first (the
// takeover arms), then Cross on port 1 ends it as stopped by input.
TEST(ReplayProcess, APlayerWhoTakesThePadStopsThePlayback) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    Recorded rec;
    const fs::path root = rec.tree.root, verdict = root / "takeover.json";
    kvtest::KestravoProcess k;
    std::vector<std::string> line = {(kReplayBuild / "app" / "kestravo").string()};
    for (const std::string& a : args(fresh_cards(root, rec.seed, "take_cards"))) line.push_back(a);
    // Element 0 is the program, so element 1 is the "--headless" that args() puts first. The
    // takeover needs a window, and this one stays hidden.
    line[1] = "--hidden-window";
    line.insert(line.end(), {"--renderer", "software", "--replay", rec.file.string(), "--replay-verdict",
                             verdict.string(), "--debug-port", std::to_string(k.port())});
    k.start(line, {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1", "PSX_REPLAY_EXIT_AT_END=1"},
            root, root / "takeover.log");
    // A hundred frames without any button held give the takeover its neutral stretch, and the
    // playback is still well short of its end at 600.
    ASSERT_TRUE(k.reach_frame(100)) << replay_bytes(root / "takeover.log");
    // Cross alone, active low, as in the recording. At frame 100 the recording itself does not
    // press it yet.
    k.ask(json{{"cmd", "set_input"}, {"buttons", "0xBFFF"}});
    const int status = k.signal_and_reap(0, 3000);  // no signal: waits for the program's own end
    ASSERT_TRUE(WIFEXITED(status)) << replay_bytes(root / "takeover.log");
    // A refused file also ends with 4, so the verdict's result below is what tells the two apart.
    EXPECT_EQ(WEXITSTATUS(status), 4) << "stopped by input";
    const std::string log = replay_bytes(root / "takeover.log");
    EXPECT_NE(log.find("replay_osd: Playback stopped: you have control"), std::string::npos) << log;
    const json v = json::parse(replay_bytes(verdict));
    EXPECT_EQ(v["result"], "stopped_by_input") << v.dump();
    // Shows that the input cut the playback short and that it did not just reach its end.
    EXPECT_LT(v["frames_played"].get<int>(), 600);
}

// The built-in plug-in "psx.playable-replays": a package feature that names
// it, enabled in mods/state.toml, asks for a recording from power-on; the
// same feature switched off records nothing.
TEST(ReplayProcess, APackageFeatureNamingThePlugInRecordsFromPowerOn) {
    if (!built()) GTEST_SKIP() << "the demo disc, its title and the boot ROM are built";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "feature on" : "feature off");
        InstallTree tree;
        // The program is installed into the test's tree because its mods folder lies beside it.
        // The other tests start it straight from the build folder.
        const fs::path exe = tree.install(tree.root / "install"), mods = exe.parent_path() / "mods";
        // The folder names repeat the package's id and version from the manifest. The feature
        // "rec" ties the two together: the plug-in entry names it, and so does the state file.
        write_text(mods / "installed" / "kv.replays" / "1.0.0" / "manifest.toml",
                   "format_version = 5\nid = \"kv.replays\"\nversion = \"1.0.0\"\nname = "
                   "\"Replays\"\n[[target]]\ngame_id = \"*\"\n"
                   "[[feature]]\nid = \"rec\"\nname = \"Record replays\"\n"
                   "[[plugin]]\nfeature = \"rec\"\nid = \"psx.playable-replays\"\n");
        // The package is enabled in both passes and only the feature's switch differs, so the
        // second pass tests the feature and not a package that was never loaded.
        write_text(mods / "state.toml", std::string("format_version = 2\n[[package]]\nid = \"kv.replays\"\nenabled = "
                                                    "true\n[[feature]]\npackage_id = \"kv.replays\"\nid = \"rec\"\n"
                                                    "enabled = ") +
                                            (on ? "true" : "false") + "\n");
        const fs::path file = tree.root / "plugin.psxrpl";
        std::vector<std::string> a = args(tree.root / "cards");
        // With the feature off no recording ends the run, so it needs this limit. With it on, the
        // 60 recorded frames end the run first.
        a.insert(a.end(), {"--exit-at-frame", "120"});
        // The environment gives the file and the length but does not ask for a recording from
        // power-on, so a recording can only come from the plug-in.
        const RunResult r = run_program(exe, a,
                                        env(tree.root, {{"PSX_REPLAY_RECORD_FILE", file.string()},
                                                        {"PSX_REPLAY_RECORD_FRAMES", "60"},
                                                        {"PSX_REPLAY_EXIT_AT_END", "1"}}),
                                        tree.root);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // Without this the pass with the feature off would also succeed when the mods had not been
        // loaded at all.
        EXPECT_EQ(r.err.find("mods unavailable"), std::string::npos) << r.err;
        // Compares whether the line was found with the switch, so one statement requires it in the
        // first pass and forbids it in the second.
        EXPECT_EQ(r.out.find("replay_recording: path=" + file.string() + " power_on=1") != std::string::npos, on)
            << r.out;
        EXPECT_EQ(fs::exists(file), on);
        if (on) {
            EXPECT_NE(r.out.find("replay_recorded: path=" + file.string() + " frames=60"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
