// Input injection, frame history, fingerprints, write traces and
// watchpoints through the running program: `kestravo --headless
// --debug-port N` on the demo disc, driven over the socket. The demo keeps
// its status words at 0x80000F00: +4 the frame it drew, +8 the pad word.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::demo_symbol;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

constexpr uint32_t kStatus = 0x80000F00u;

// The guest's pad word (status +8) per frame of [from, to], from the frame
// history's first window; -1 where a frame is missing.
std::vector<int64_t> guest_pad_words(const Kestravo& k, uint64_t from, uint64_t to) {
    // Both ends count, so entry i belongs to frame from + i and a window of at to at + 10 gives 11
    // words. The callers set a snapshot at 0x80000F00 beforehand, since the read is answered from
    // the frame's stored snapshot regions and not from live RAM.
    std::vector<int64_t> words;
    for (uint64_t f = from; f <= to; ++f) {
        const json j = k.ask({{"cmd", "read_frame_ram"}, {"frame", f}, {"addr", "0x80000F08"}, {"len", 2}});
        // Two bytes, little-endian.
        const uint32_t bytes =
            j.value("ok", false) ? uint32_t(std::stoul(j["hex"].get<std::string>(), nullptr, 16)) : 0;
        // The hex text is in memory order, so parsing it puts the low byte on top and the two are
        // swapped back: memory FF BF parses as 0xFFBF and becomes 0xBFFF. The result is 64 bits
        // wide so that -1 cannot be mistaken for the pad word 0xFFFF.
        words.push_back(j.value("ok", false) ? int64_t(((bytes & 0xFF) << 8) | (bytes >> 8)) : -1);
    }
    return words;
}

// Maps each frame to its two store fingerprints joined as one string, so that whole runs compare
// with a single equality. The count of 1000 is far above the frames asked for and does not cut the
// answer short.
std::map<uint32_t, std::string> fingerprints(const Kestravo& k, int lo, int hi) {
    std::map<uint32_t, std::string> out;
    const json j = k.ask({{"cmd", "frame_fingerprint"}, {"frame_lo", lo}, {"frame_hi", hi}, {"count", 1000}});
    for (const json& e : j["entries"])
        out[e["frame"].get<uint32_t>()] = e["wr"].get<std::string>() + e["ws"].get<std::string>();
    return out;
}

// A route from frame 100: five frames released, three with `word`, five
// released; the fingerprints of frames 95-130.
std::map<uint32_t, std::string> route_run(const char* name, int word) {
    // Each call starts a process of its own, so two runs share no guest state and equal results
    // mean the route was reproduced. The checks are EXPECT and not ASSERT because a function that
    // returns a value cannot use ASSERT.
    Kestravo k(name);
    EXPECT_TRUE(k.run_to(1)) << "the server answers";
    const std::vector<std::pair<int, int>> steps = {{5, 0xFFFF}, {3, word}, {5, 0xFFFF}};
    // The words fall on fixed frames: released on 100 to 104, the given word on 105 to 107,
    // released on 108 to 112.
    for (const auto& [frames, buttons] : steps)
        EXPECT_EQ(k.ask({{"cmd", "input_route_append"}, {"frames", frames}, {"buttons", buttons}})["ok"], true);
    const json start = k.ask({{"cmd", "input_route_start"}, {"at_frame", 100}});
    EXPECT_EQ(start["ok"], true) << start.dump();
    // The steps are sent while the guest runs, so this catches a host so slow that frame 100 had
    // gone by before the route was started.
    EXPECT_EQ(start["start_frame"], 100) << "started before frame 100";
    // Five frames beyond the last one asked for, so that frame 130 is complete and the route is
    // long over.
    EXPECT_TRUE(k.run_to(135));
    const json status = k.ask({{"cmd", "input_route_status"}});
    EXPECT_EQ(status["active"], false) << status.dump();
    // The index counts finished steps: 3 of 3 means that the route ran through to its end.
    EXPECT_EQ(status["index"], 3);
    return fingerprints(k, 95, 130);
}

// Presses Cross for two frames and checks it from both sides: the word the guest stored in its
// status area, and the word the port recorded for each frame. Pad words are active low, so 0xBFFF
// is bit 14 held and 0xFFFF is nothing held.
TEST(DebugInputTraceProcess, PressForcesTheWordOnExactlyTwoFrames) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("input_press");
    ASSERT_TRUE(k.run_to(30));
    // The snapshot has to be in place before the frames of interest, because the guest's words are
    // later read back from it.
    ASSERT_EQ(k.ask({{"cmd", "set_snapshot"}, {"slot", 0}, {"addr", "0x80000F00"}})["ok"], true);
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    // The guest keeps running between this reading and the press, so the exact frame of the press
    // is unknown. The test therefore counts matching words in an 11-frame window and does not name
    // the frames.
    const uint64_t at = k.frame();
    ASSERT_EQ(k.ask({{"cmd", "press"}, {"buttons", "0xBFFF"}, {"frames", 2}})["ok"], true);
    ASSERT_TRUE(k.run_to(at + 12));
    const std::vector<int64_t> words = guest_pad_words(k, at, at + 10);
    int cross = 0, released = 0;
    for (int64_t w : words) cross += w == 0xBFFF, released += w == 0xFFFF;
    EXPECT_EQ(cross, 2) << "Cross held on exactly two frames";
    // Of 11 words, 2 are pressed and 9 must be released. A missing frame reads as -1, counts as
    // neither and fails here.
    EXPECT_EQ(released, int(words.size()) - 2) << "the sampled (released) pad before and after";
    int sio_cross = 0;
    const json range = k.ask({{"cmd", "frame_range"}, {"start", at}, {"end", at + 10}});
    for (const json& f : range["frames"]) sio_cross += f.value("pad", "") == "0xBFFF";
    EXPECT_EQ(sio_cross, 2) << "the port's word in the frame records";
    // An override of -1 means that none is in force, so the press has to expire by itself without
    // a clear_input.
    const json pad = k.ask({{"cmd", "pad_status"}});
    EXPECT_EQ(pad["override"], -1) << "the press ended";
    EXPECT_EQ(pad["pad"], "0xFFFF");
}

// Sends analog values through set_input and reads them back from the port's state, first the
// sticks, then the triggers as a NeGcon reports them, and last the centred sticks after the
// override is cleared.
TEST(DebugInputTraceProcess, SetInputSticksReachThePort) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("input_sticks");
    ASSERT_TRUE(k.run_to(30));
    // The request leaves out rx on purpose of coverage: the expected reply, in the order lx, ly,
    // rx, ry, shows 128, the centre, in its place.
    ASSERT_EQ(k.ask({{"cmd", "set_input"}, {"buttons", "0xFFFF"}, {"lx", 10}, {"ly", 250}, {"ry", 0}})["ok"], true);
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    const json pad = k.ask({{"cmd", "pad_status"}});
    EXPECT_EQ(pad["slot0"]["sticks"], json::array({10, 250, 128, 0})) << pad.dump();
    // The triggers reach a NeGcon's analog I (right) and II (left); the
    // word's Cross, Square and L1 press them fully.
    struct T {
        // One request and the analog values expected from it. A trigger of -1 stands for not given
        // and reads as 0. The expected array has rt first and lt second, so lt 200 with rt 40
        // gives 40, 200. In the third row 0xBBFF clears bits 14 and 10: Cross lifts the first
        // value from 40 to 255 and L1 the third from 0 to 255, while the second stays at 200
        // because Square is not held.
        const char* buttons;
        int lt, rt;
        json negcon;
    } const triggers[] = {
        {"0xFFFF", 200, 40, json::array({40, 200, 0})},
        {"0xFFFF", -1, 90, json::array({90, 0, 0})},
        {"0xBBFF", 200, 40, json::array({255, 200, 255})},  // Cross and L1 held
        {"0xFFFF", -1, -1, json::array({0, 0, 0})},
    };
    for (const T& t : triggers) {
        SCOPED_TRACE(std::string(t.buttons) + " lt=" + std::to_string(t.lt) + " rt=" + std::to_string(t.rt));
        ASSERT_EQ(k.ask({{"cmd", "set_input"}, {"buttons", t.buttons}, {"lt", t.lt}, {"rt", t.rt}})["ok"], true);
        // A few frames pass before each reading, so that the port has taken up the new override
        // and does not still show the row before.
        ASSERT_TRUE(k.run_to(k.frame() + 3));
        const json p = k.ask({{"cmd", "pad_status"}});
        EXPECT_EQ(p["slot0"]["negcon"], t.negcon) << p.dump();
    }
    ASSERT_EQ(k.ask({{"cmd", "clear_input"}})["ok"], true);
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    EXPECT_EQ(k.ask({{"cmd", "pad_status"}})["slot0"]["sticks"], json::array({128, 128, 128, 128}))
        << "released with the override";
}

// A route's steps move port 1's sticks frame by frame on the pad type its
// start names; a step without sticks centres them again.
TEST(DebugInputTraceProcess, RouteStepsSticksReachThePortOnTheirFrames) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("input_route_sticks");
    ASSERT_TRUE(k.run_to(30));
    // The guest stands still until the host_pause below, so both steps are queued and the route
    // started before any of its frames can pass.
    kvtest::hold(k);
    ASSERT_EQ(
        k.ask({{"cmd", "input_route_append"}, {"frames", 300}, {"buttons", 0xFFFF}, {"lx", 10}, {"ly", 250}})["ok"],
        true);
    ASSERT_EQ(k.ask({{"cmd", "input_route_append"}, {"frames", 300}, {"buttons", 0xFFFF}})["ok"], true);
    // No at_frame is given, so the route starts at the current frame. The pad type 1 named here is
    // what the analog flag is checked for below.
    ASSERT_EQ(k.ask({{"cmd", "input_route_start"}, {"pad_type", 1}})["ok"], true);
    ASSERT_EQ(k.ask({{"cmd", "host_pause"}, {"on", 0}})["ok"], true);
    // Ten frames in, the route is well inside its first step of 300.
    ASSERT_TRUE(k.run_to(k.frame() + 10));
    const json on = k.ask({{"cmd", "pad_status"}});
    EXPECT_EQ(on["slot0"]["sticks"], json::array({10, 250, 128, 128})) << on.dump();
    EXPECT_EQ(on["slot0"]["analog"], true) << on.dump();
    // Steps of 300 frames: the unpaced run goes on between a frame reached and
    // the question asked, which on a loaded host took it past a short step.
    ASSERT_TRUE(k.run_to(k.frame() + 320));
    const json off = k.ask({{"cmd", "pad_status"}});
    EXPECT_EQ(off["slot0"]["sticks"], json::array({128, 128, 128, 128})) << off.dump();
}

// Changes the pad type on port 1 and unplugs port 2. A request without a port goes to port 1, and
// the status reply numbers the ports from zero, so port 2 is slot1.
TEST(DebugInputTraceProcess, SetInputPadTypeAndPlugReachThePorts) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("input_pad_type");
    ASSERT_TRUE(k.run_to(30));
    ASSERT_EQ(k.ask({{"cmd", "set_input"}, {"buttons", "0xFFFF"}, {"pad_type", 1}})["ok"], true);
    ASSERT_EQ(k.ask({{"cmd", "set_input"}, {"port", 2}, {"buttons", "0xFFFF"}, {"connected", 0}})["ok"], true);
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    const json pad = k.ask({{"cmd", "pad_status"}});
    EXPECT_EQ(pad["slot0"]["analog"], true) << pad.dump();
    EXPECT_EQ(pad["slot1"]["connected"], false) << pad.dump();
}

// Plays one route twice and a variant once, each in a fresh process. The first two must agree on
// all frames; the third differs only in the word of its middle step, 0x7FFF in place of 0xBFFF,
// and must part from them when that step begins.
TEST(DebugInputTraceProcess, RouteFingerprintsRepeatAcrossRunsAndOneStepChangesThem) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const auto a = route_run("route_a", 0xBFFF), b = route_run("route_b", 0xBFFF), c = route_run("route_c", 0x7FFF);
    // Frames 95 to 130 with both ends make 36 entries; a gap would weaken the comparisons that
    // follow.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a, b) << "the same route reproduces the same frames";
    // The step's word is read during frame 105; its stores show from the
    // snapshot taken at the end of that frame.
    uint32_t first_diff = 0;
    // The map is ordered by frame, so the first mismatch found is the earliest. If the runs never
    // differ, first_diff stays 0 and the lower bound below fails.
    for (const auto& [frame, fp] : a)
        if (c.count(frame) && c.at(frame) != fp) {
            first_diff = frame;
            break;
        }
    EXPECT_GE(first_diff, 105u);
    EXPECT_LE(first_diff, 106u);
    // Both routes are back at 0xFFFF from frame 108, yet the fingerprints must stay apart up to
    // 130: a difference in the stores carries on into the later frames.
    for (uint32_t f = first_diff; f <= 130; ++f) EXPECT_NE(a.at(f), c.at(f)) << "frame " << f;
}

// While nothing is armed the bus folds each store into the fingerprint
// itself; while a write-trace range is, the store hook does. A run that
// switches between the two paths again and again neither loses nor doubles
// a store: its fingerprints (and store counts) are those of a run that
// never switches.
TEST(DebugInputTraceProcess, FingerprintsDoNotDependOnWhichPathFoldsTheStores) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const auto run = [](const char* name, bool switching) {
        Kestravo k(name);
        EXPECT_TRUE(k.run_to(1)) << "the server answers";
        // Even rounds arm a range and odd rounds disarm it, about five frames apart: four switches
        // each way over some 40 frames, ending disarmed. What matters is that a range is armed,
        // which moves the folding to the hook; where the range lies does not.
        for (int i = 0; switching && i < 8; ++i) {
            const json req = i % 2 == 0 ? json{{"cmd", "wtrace_arm"}, {"lo", "0x1000"}, {"hi", "0x1004"}}
                                        : json{{"cmd", "wtrace_disarm_all"}};
            EXPECT_EQ(k.ask(req)["ok"], true) << req.dump();
            EXPECT_TRUE(k.run_to(k.frame() + 5));
        }
        // Both runs go to the same frame, two past the last one compared, however long the
        // switching took.
        EXPECT_TRUE(k.run_to(62));
        std::map<uint32_t, std::string> out;
        const json j = k.ask({{"cmd", "frame_fingerprint"}, {"frame_lo", 2}, {"frame_hi", 60}, {"count", 1000}});
        // The value joins four hashes with two counts, so a lost or doubled store shows in the
        // comparison through its count as well as its hash.
        for (const json& e : j["entries"])
            out[e["frame"].get<uint32_t>()] = e["wr"].get<std::string>() + e["pc"].get<std::string>() +
                                              e["ws"].get<std::string>() + e["sp"].get<std::string>() + " " +
                                              e["wc"].dump() + " " + e["sc"].dump();
        return out;
    };
    const auto plain = run("fold_plain", false), switching = run("fold_switching", true);
    // Frames 2 to 60 can give at most 59 entries, and a few may be missing. The equality below
    // still requires both runs to have the same frames.
    ASSERT_GE(plain.size(), 50u) << "a snapshot for (almost) every frame";
    // Guards the main check: two runs whose fingerprints never moved would also be equal.
    EXPECT_NE(plain.at(2), plain.at(60)) << "the demo stores every frame";
    EXPECT_EQ(plain, switching);
}

// Follows stores through three recorders in one run: the boot trace and the single-frame record,
// both set up by environment variables, and the main trace with a watchpoint, both armed over the
// socket. The main trace is read by request, the watchpoint from the log after the program has
// ended.
TEST(DebugInputTraceProcess, WriteTracesAndWatchpoints) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const uint32_t record = demo_symbol("s_record");
    ASSERT_NE(record, 0u) << "the demo's card record buffer";
    char ranges[64];
    // The range is written in hex without a prefix and its end is exclusive. It goes in through
    // the environment because the demo saves at frame 4, before a request over the socket could be
    // sure of arming in time.
    std::snprintf(ranges, sizeof ranges, "PSX_WTRACE_BOOT_RANGES=%x-%x", record, record + 128);
    Kestravo k("wtrace", "", {ranges, "PSX_READ_WATCH=0xF00,0xF10", "PSX_RECORD_FRAME=40"});
    ASSERT_TRUE(k.run_to(60)) << "the demo saved its card record at frame 4";
    // Clears the top three address bits, since the traces report physical addresses: 0x80000F04
    // becomes 0x00000F04.
    const uint32_t phys = record & 0x1FFFFFFFu;
    const std::vector<Case> cases = {
        {"the boot trace holds the save's stores into the record, with their PCs",
         {{"id", 1}, {"cmd", "wtrace_boot_dump"}, {"count", 1024}},
         [&](const json& j) {
             ASSERT_EQ(j["ok"], true) << j.dump().substr(0, 300);
             EXPECT_GE(j["stored"].get<int>(), 9) << "at least the record's name and run count";
             for (const json& e : j["entries"]) {
                 const uint32_t a = std::stoul(e["addr"].get<std::string>(), nullptr, 16);
                 EXPECT_GE(a, phys);
                 EXPECT_LT(a, phys + 128);
                 EXPECT_NE(e["pc"], "0x00000000");
             }
         }},
        {"its stats name the environment's range",
         {{"id", 2}, {"cmd", "wtrace_boot_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["env_ranges"], 1);
             EXPECT_EQ(j["env_error"], "");
             EXPECT_EQ(j["ranges"], 1);
         }},
        {"the recorded frame's watched reads of the status words",
         {{"id", 20}, {"cmd", "record_frame_dump"}, {"kind", 4}},
         [](const json& j) {
             // Frame 40 comes from PSX_RECORD_FRAME, so the record was complete before the first
             // request.
             EXPECT_EQ(j["frame"], 40);
             ASSERT_GE(j["entries"].size(), 1u) << j.dump().substr(0, 300);
             for (const json& e : j["entries"]) {
                 EXPECT_EQ(e["kind"], "ramr");
                 const uint32_t a = std::stoul(e["addr"].get<std::string>(), nullptr, 16);
                 // The read watch covers 0xF00 up to but not including 0xF10, which is the four
                 // status words.
                 EXPECT_GE(a, 0xF00u);
                 EXPECT_LT(a, 0xF10u);
             }
         }},
        {"and its stores, the frame counter's among them",
         {{"id", 21}, {"cmd", "record_frame_dump"}, {"kind", 0}, {"count", 4000}},
         [](const json& j) {
             int counter = 0;
             // Address and kind must both match, so a read of the counter does not count as a
             // store.
             for (const json& e : j["entries"]) counter += e["addr"] == "0x00000F04" && e["kind"] == "ramw";
             EXPECT_EQ(counter, 1) << "the demo counts its frame once a frame";
         }},
        {"the main trace has no ranges yet",
         {{"id", 3}, {"cmd", "wtrace_ranges"}},
         [](const json& j) { EXPECT_EQ(j["count"], 0); }},
        {"arm the frame counter word",
         {{"id", 4}, {"cmd", "wtrace_arm"}, {"lo", "0x80000F04"}, {"hi", "0x80000F08"}},
         [](const json& j) {
             // The first range armed takes slot 0, even though the boot trace already has a range:
             // the two traces keep separate lists.
             EXPECT_EQ(j["slot"], 0);
             EXPECT_EQ(j["lo"], "0x00000F04") << "physical";
         }},
        {"watch the frame counter's low byte",
         {{"id", 5}, {"cmd", "watch"}, {"addr", "0x80000F04"}},
         [](const json& j) { EXPECT_EQ(j["slot"], 0); }},
    };
    // The order of the table matters: the check for no ranges comes before the case that arms one,
    // and the two arming cases come last so that the frames run next are what they capture.
    run_cases(k, cases);
    const uint64_t armed = k.frame();
    ASSERT_TRUE(k.run_to(armed + 10));
    ASSERT_EQ(k.ask({{"cmd", "unwatch"}, {"addr", "0x80000F04"}})["ok"], true);
    const json dump = k.ask({{"cmd", "wtrace_dump"}, {"count", 2048}});
    // Ten frames have passed at one store each; asking for 8 leaves room for the edges of the
    // window.
    ASSERT_GE(dump["emitted"].get<int>(), 8) << dump.dump().substr(0, 300);
    uint32_t last = 0;
    for (const json& e : dump["entries"]) {
        EXPECT_EQ(e["addr"], "0x00000F04");
        EXPECT_NE(e["pc"], "0x00000000") << "the store's PC";
        const uint32_t v = std::stoul(e["new"].get<std::string>(), nullptr, 16);
        // The first entry has nothing before it to compare with, so a last of 0 skips the check.
        // After that a missed store would show as a jump of 2 and a doubled one as no change.
        if (last) { EXPECT_EQ(v, last + 1) << "one store a frame, counting up"; }
        last = v;
    }
    // The dumps' counts are cut to their rings' limits.
    const json all_one = k.ask({{"cmd", "wtrace_all_dump"}, {"count", 0}});
    EXPECT_EQ(all_one["emitted"], 1) << all_one.dump().substr(0, 300);
    EXPECT_EQ(all_one["entries"].size(), 1u);
    const json all_most = k.ask({{"cmd", "wtrace_all_dump"}, {"count", 5000}});
    // With fewer than 2048 stores available, the next check could not tell the limit from a ring
    // that is not yet full.
    ASSERT_GE(all_most["available"].get<uint64_t>(), 2048u) << "every store while the range was armed";
    EXPECT_EQ(all_most["entries"].size(), 2048u);
    EXPECT_LE(k.ask({{"cmd", "wtrace_boot_dump"}, {"count", 5000}})["entries"].size(), 1024u);
    const json summary = k.ask({{"cmd", "wtrace_boot_summary"}, {"max_addrs", 1}});
    // With room for a single address, the summary keeps one and sets overflow to report that
    // others were left out.
    EXPECT_EQ(summary["distinct"], 1) << summary.dump().substr(0, 300);
    EXPECT_EQ(summary["overflow"], true) << "the record's stores are to more than one address";
    // The program has to be gone before its log is read, so that its output is complete and no
    // line is still being written.
    k.proc.quit_and_reap();
    // Each change of the watched byte is one event line on standard output.
    std::ifstream log(k.dir / "run.log", std::ios::binary);
    std::vector<uint64_t> frames;
    for (std::string line; std::getline(log, line);) {
        // Other text may stand before the event on the same line, so parsing starts at the opening
        // brace that was found.
        const size_t at = line.find("{\"event\":\"watchpoint\"");
        if (at == std::string::npos) continue;
        // With exceptions turned off, broken JSON comes back as a discarded value, and the next
        // line fails the test with the offending text.
        const json ev = json::parse(line.substr(at), nullptr, false);
        ASSERT_FALSE(ev.is_discarded()) << line;
        // The watchpoint reports the address as it was given, with its segment bits, unlike the
        // write traces.
        EXPECT_EQ(ev["addr"], "0x80000F04");
        frames.push_back(ev["frame"].get<uint64_t>());
    }
    ASSERT_GE(frames.size(), 8u);
    // The counter goes up by one each frame, so its low byte changes every time, the step from 255
    // to 0 included, and no frame may be skipped.
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i - 1] + 1) << "one line a frame";
}

// Sends requests that must be refused and compares the exact error text, which clients may match
// on. Two cases carry two mistakes at once to fix which is reported first: press with connected 3
// also lacks buttons, and the start on pad_type 3 also meets an empty route.
TEST(DebugInputTraceProcess, RefusedRequestsAnswerTheirErrors) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("input_errors");
    ASSERT_TRUE(k.run_to(25));
    // Builds a checker for one error text. The lambda keeps only the pointer, which is enough
    // because the callers pass string literals.
    auto error_is = [](const char* text) { return [text](const json& j) { EXPECT_EQ(j["error"], text) << j.dump(); }; };
    std::vector<Case> cases = {
        {"press without buttons", {{"id", 1}, {"cmd", "press"}}, error_is("missing buttons")},
        {"press connected 3 is tested first",
         {{"id", 2}, {"cmd", "press"}, {"connected", 3}},
         error_is("connected must be -1 (automatic), 0, or 1")},
        {"press pad_type 3",
         {{"id", 3}, {"cmd", "press"}, {"buttons", 1}, {"pad_type", 3}},
         error_is("pad_type must be -1 (automatic), 0, 1, or 2")},
        {"set_input without buttons", {{"id", 4}, {"cmd", "set_input"}}, error_is("missing buttons")},
        {"start of an empty route", {{"id", 5}, {"cmd", "input_route_start"}}, error_is("input route is empty")},
        {"route step of no frames",
         {{"id", 6}, {"cmd", "input_route_append"}, {"frames", 0}, {"buttons", 1}},
         error_is("frames must be positive")},
        {"route step wider than a pad word",
         {{"id", 7}, {"cmd", "input_route_append"}, {"frames", 1}, {"buttons", 65536}},
         error_is("buttons must be a 16-bit pad word")},
        {"route step with a stick past 255",
         {{"id", 7}, {"cmd", "input_route_append"}, {"frames", 1}, {"buttons", 1}, {"ry", 256}},
         error_is("sticks must be 0 to 255")},
        {"route start on pad_type 3 is tested first",
         {{"id", 7}, {"cmd", "input_route_start"}, {"pad_type", 3}},
         error_is("pad_type must be -1 (automatic), 0, 1, or 2")},
        {"history window too wide",
         {{"id", 8}, {"cmd", "frame_range"}, {"start", 10}, {"end", 210}},
         error_is("max 200 frames per request")},
        {"snapshot slot 4",
         {{"id", 9}, {"cmd", "set_snapshot"}, {"slot", 4}, {"addr", "0x10"}},
         error_is("invalid slot (0-3)")},
        {"a frame never recorded",
         {{"id", 10}, {"cmd", "get_frame"}, {"frame", 1000000}},
         error_is("frame not in buffer")},
        {"capture mark op",
         {{"id", 11}, {"cmd", "capture_mark"}, {"op", "freeze"}},
         error_is("op must be status|mark|release")},
        {"disarm a slot never armed", {{"id", 12}, {"cmd", "wtrace_disarm"}, {"slot", 0}}, error_is("invalid slot")},
        {"arm without hi", {{"id", 13}, {"cmd", "wtrace_arm"}, {"lo", "0x10"}}, error_is("missing hi")},
        {"unwatch of an address never watched",
         {{"id", 14}, {"cmd", "unwatch"}, {"addr", "0x80000F04"}},
         error_is("watchpoint not found")},
        {"a headless host key cannot be pushed",
         {{"id", 15}, {"cmd", "host_key"}, {"name", "Return"}},
         [](const json& j) { EXPECT_EQ(j["ok"], false); }},
    };
    // Fills the eight slots with 0x80000F00 to 0x80000F07, given as numbers and not as hex
    // strings. These cases must follow the unwatch case above, because the fifth of them watches
    // 0x80000F04, the very address that case expects to be unwatched.
    for (int i = 0; i < 8; ++i)
        cases.push_back({"watch slots",
                         {{"id", 20 + i}, {"cmd", "watch"}, {"addr", 0x80000F00 + i}},
                         [](const json& j) { EXPECT_EQ(j["ok"], true); }});
    // Its address is a new one, so the refusal is due to the full table.
    cases.push_back({"the ninth watch",
                     {{"id", 28}, {"cmd", "watch"}, {"addr", "0x80000F10"}},
                     error_is("all watchpoint slots full (max 8)")});
    run_cases(k, cases);
}

// The edges of the input and frame-history requests on the running demo:
// port-2 words cut to 16 bits, a port's clear leaving the other's hold, a
// route that refuses steps while it plays and ends after its last, the
// frame-history windows and their refusals, the record's offset past its
// total, the pause depth.
TEST(DebugInputTraceProcess, InputAndHistoryRequestsKeepTheirEdges) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("input_history_edges");
    // Past the demo's MDEC picture, whose frames the traces skip.
    ASSERT_TRUE(k.run_to(60));
    // Set well before the recorded frame, so that frame's history holds the window the first cases
    // read. The route check near the end reads the pad word through the same slot.
    ASSERT_EQ(k.ask({{"cmd", "set_snapshot"}, {"slot", 1}, {"addr", "0x80000F00"}})["ok"], true);
    const json rec = k.ask({{"cmd", "record_frame"}, {"frame", k.frame() + 20}});
    ASSERT_EQ(rec["ok"], true);
    // The guest runs on while the request travels, so the frame that the reply says was armed is
    // used from here on and not the one asked for.
    const uint64_t armed = rec["armed_frame"].get<uint64_t>(), f = armed;
    ASSERT_GT(armed, rec["cur_frame"].get<uint64_t>()) << "a frame still to come";
    // A few frames more, so that the armed frame is finished and in the history when it is asked
    // for.
    ASSERT_TRUE(k.run_to(armed + 3));
    auto error_is = [](const char* text) { return [text](const json& j) { EXPECT_EQ(j["error"], text) << j.dump(); }; };
    const std::vector<Case> cases = {
        {"a window's 128 bytes at its own address",
         {{"id", 1}, {"cmd", "read_frame_ram"}, {"frame", f}, {"addr", "0x80000F00"}, {"len", 128}},
         [](const json& j) {
             EXPECT_EQ(j["len"], 128) << j.dump();
             // Two hex digits a byte. The window ends at 0x80000F7F, so in the case after next a
             // read of two bytes from there would need 0x80000F80 and is refused whole, not
             // shortened.
             EXPECT_EQ(j["hex"].get<std::string>().size(), 256u) << j.dump().substr(0, 200);
         }},
        {"a length past 128 is cut to the window",
         {{"id", 2}, {"cmd", "read_frame_ram"}, {"frame", f}, {"addr", "0x80000F00"}, {"len", 500}},
         [](const json& j) { EXPECT_EQ(j["len"], 128); }},
        {"two bytes from the window's last byte",
         {{"id", 3}, {"cmd", "read_frame_ram"}, {"frame", f}, {"addr", "0x80000F7F"}, {"len", 2}},
         error_is("address not in any snapshot region for this frame")},
        {"read_frame_ram without addr", {{"id", 4}, {"cmd", "read_frame_ram"}, {"frame", f}}, error_is("missing addr")},
        {"history counts the recorded frames",
         {{"id", 5}, {"cmd", "history"}},
         [&](const json& j) {
             EXPECT_GT(j["count"].get<uint64_t>(), f);
             EXPECT_EQ(j["oldest"], 0);
             // Frames are numbered from 0 and none has been dropped yet, so the newest is one less
             // than the count.
             EXPECT_EQ(j["newest"].get<uint64_t>(), j["count"].get<uint64_t>() - 1);
         }},
        {"frames 10 to 209 are 200 frames",
         {{"id", 6}, {"cmd", "frame_range"}, {"start", 10}, {"end", 209}},
         [](const json& j) { EXPECT_EQ(j["frames"].size(), 200u); }},
        {"start after end lists nothing",
         {{"id", 7}, {"cmd", "frame_range"}, {"start", 20}, {"end", 10}},
         [](const json& j) { EXPECT_EQ(j["frames"], json::array()) << j.dump(); }},
        {"frames never recorded are listed unavailable",
         {{"id", 8}, {"cmd", "frame_range"}, {"start", 1000000}, {"end", 1000001}},
         [](const json& j) {
             EXPECT_EQ(j["frames"], json::parse(R"([{"frame":1000000,"available":false},)"
                                                R"({"frame":1000001,"available":false}])"));
         }},
        {"and as null in the time series",
         {{"id", 9}, {"cmd", "frame_timeseries"}, {"start", 1000000}, {"end", 1000001}},
         [](const json& j) { EXPECT_EQ(j["ts"], json::parse("[null,null]")); }},
        // The largest frame number a request can name (a larger one is taken as it)
        // ends a window like any other: one frame, once.
        {"a window at the top of the frame numbers",
         {{"id", 20}, {"cmd", "frame_range"}, {"start", INT64_MAX}, {"end", UINT64_MAX}},
         [](const json& j) {
             // The end is taken as INT64_MAX, which makes start and end equal. Stepping beyond
             // that number would overflow a signed frame number, so the listing has to stop on it.
             EXPECT_EQ(j["frames"], json::parse(R"([{"frame":9223372036854775807,"available":false}])")) << j.dump();
         }},
        {"and in the time series",
         {{"id", 21}, {"cmd", "frame_timeseries"}, {"start", INT64_MAX - 1}, {"end", INT64_MAX}},
         [](const json& j) { EXPECT_EQ(j["ts"], json::parse("[null,null]")) << j.dump().substr(0, 200); }},
        {"frame_range without end", {{"id", 10}, {"cmd", "frame_range"}, {"start", 1}}, error_is("missing start/end")},
        {"count 0 lists one fingerprint",
         {{"id", 11}, {"cmd", "frame_fingerprint"}, {"count", 0}},
         [](const json& j) { EXPECT_EQ(j["entries"].size(), 1u) << j.dump(); }},
        {"reset_on_load lists nothing and arms the reset",
         {{"id", 12}, {"cmd", "frame_fingerprint"}, {"reset_on_load", 1}},
         [](const json& j) {
             EXPECT_EQ(j["armed"], 1);
             EXPECT_FALSE(j.contains("entries")) << j.dump();
         }},
        {"a port-2 press keeps the word's low 16 bits",
         {{"id", 13}, {"cmd", "press"}, {"port", 2}, {"buttons", 0x1FFBF}, {"frames", 0}},
         [](const json& j) { EXPECT_EQ(j["ok"], true); }},
        {"port 1 held",
         {{"id", 14}, {"cmd", "set_input"}, {"buttons", "0xFFFE"}},
         [](const json& j) { EXPECT_EQ(j["ok"], true); }},
        {"both overrides in force",
         {{"id", 15}, {"cmd", "pad_status"}},
         [](const json& j) {
             // 0x1FFBF loses its bit 16 and becomes 0xFFBF. The press was made with frames 0 and
             // is still in force two requests later, until it is cleared.
             EXPECT_EQ(j["override_p2"], 0xFFBF) << j.dump();
             EXPECT_EQ(j["override"], 0xFFFE);
         }},
        {"clear port 2", {{"id", 16}, {"cmd", "clear_input"}, {"port", 2}}, [](const json&) {}},
        {"port 1's hold stays",
         {{"id", 17}, {"cmd", "pad_status"}},
         [](const json& j) {
             EXPECT_EQ(j["override_p2"], -1) << j.dump();
             EXPECT_EQ(j["override"], 0xFFFE);
         }},
        {"clear both", {{"id", 18}, {"cmd", "clear_input"}}, [](const json&) {}},
        {"nothing held",
         {{"id", 19}, {"cmd", "pad_status"}},
         [](const json& j) { EXPECT_EQ(j["override"], -1) << j.dump(); }},
    };
    run_cases(k, cases);

    // The record's entries: an offset at its total lists nothing, one below it the last.
    const json all = k.ask({{"cmd", "record_frame_dump"}, {"count", 1}});
    ASSERT_EQ(all["frame"], armed) << all.dump().substr(0, 200);
    // The total covers the whole record, although this request asked for a single entry.
    const int total = all["total"].get<int>();
    ASSERT_GT(total, 0) << "the recorded frame's accesses";
    EXPECT_EQ(k.ask({{"cmd", "record_frame_dump"}, {"offset", total}})["entries"], json::array());
    const json last = k.ask({{"cmd", "record_frame_dump"}, {"offset", total - 1}});
    ASSERT_EQ(last["entries"].size(), 1u);
    // The entry's i is its place in the record and not in the reply: with a total of 50, offset 49
    // returns one entry whose i is 49.
    EXPECT_EQ(last["entries"][0]["i"], total - 1);

    // A route started with a frame already past starts now; while it plays it
    // takes no step; its first word reaches the guest on its three frames.
    // The guest is held while the route is set up, so it cannot end first.
    kvtest::hold(k);
    // Read while the guest is held, so the start frame can be compared exactly; on a running guest
    // it could have moved on.
    const uint64_t held = k.frame();
    ASSERT_EQ(k.ask({{"cmd", "input_route_append"}, {"frames", 3}, {"buttons", 0xFFEF}})["ok"], true);
    ASSERT_EQ(k.ask({{"cmd", "input_route_append"}, {"frames", 2}, {"buttons", 0xFFFF}})["ok"], true);
    const json start = k.ask({{"cmd", "input_route_start"}, {"at_frame", 5}});
    ASSERT_EQ(start["ok"], true) << start.dump();
    EXPECT_EQ(start["start_frame"], held) << "the current frame";
    // The route counts as active from the moment it is started, though the held guest has not
    // played a frame of it. The refused step also must not be added, which the step count of 2
    // below confirms.
    const json refused = k.ask({{"cmd", "input_route_append"}, {"frames", 1}, {"buttons", 0xFFFF}});
    EXPECT_EQ(refused["error"], "input route is active") << refused.dump();
    ASSERT_EQ(k.ask({{"cmd", "host_pause"}, {"on", 0}})["ok"], true);
    const uint64_t from = held;
    // The route lasts 3 + 2 = 5 frames, so after 12 it has ended and the frames read back below
    // are recorded.
    ASSERT_TRUE(k.run_to(from + 12));
    const json status = k.ask({{"cmd", "input_route_status"}});
    EXPECT_EQ(status["active"], false) << status.dump();
    EXPECT_EQ(status["index"], 2);
    EXPECT_EQ(status["steps"], 2);
    int pressed = 0;
    for (int64_t w : guest_pad_words(k, from, from + 10)) pressed += w == 0xFFEF;
    EXPECT_EQ(pressed, 3) << "the first step's word on exactly its three frames";

    // Done only after the guest's pad words were read, since those reads depend on this slot.
    ASSERT_EQ(k.ask({{"cmd", "set_snapshot"}, {"slot", 1}, {"addr", 0}})["ok"], true);
    EXPECT_EQ(k.ask({{"cmd", "get_snapshots"}})["snapshots"][1]["active"], 0) << "address 0 switches it off";

    // Two pushes and one pop leave the pause one deeper.
    const int depth = k.ask({{"cmd", "host_pause"}})["depth"].get<int>();
    EXPECT_EQ(k.ask({{"cmd", "host_pause"}, {"on", 1}})["depth"], depth + 1);
    EXPECT_EQ(k.ask({{"cmd", "host_pause"}, {"on", 1}})["depth"], depth + 2);
    EXPECT_EQ(k.ask({{"cmd", "host_pause"}, {"on", 0}})["depth"], depth + 1);
    EXPECT_EQ(k.ask({{"cmd", "host_pause"}, {"on", 0}})["depth"], depth);
}

// Host events in a window: host_key's F10 opens the game menu of a two-disc
// title, host_button's Circle (SDL's "b") backs out of it; in a software
// window two host_mouse clicks (the Game section's row, then its fourth row)
// act on the menu.
TEST(DebugInputTraceProcess, HostEventsReachTheGameMenuInAWindow) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // Bounded polls; each reply is served by a pass of the loop that also
    // takes the pushed events.
    auto until = [](const std::function<bool()>& done) {
        // The limit is a number of polls and not a time; running out returns false, so the
        // caller's check fails and the test does not hang.
        for (int i = 0; i < 3000; ++i)
            if (done()) return true;
        return false;
    };
    {
        std::string one, two;
        // The title lies in a directory of its own under the working directory. It is removed only
        // after the block that runs the program from it has closed.
        const std::string title = kvtest::two_disc_title(std::filesystem::current_path() / "host_button_2", &one, &two);
        Kestravo k("host_button", title, {}, {"--hidden-window"});
        ASSERT_TRUE(k.run_to(30)) << kvtest::file_bytes(k.dir / "run.log");
        // A reply without the field gives -1, which is neither open (1) nor closed (0), so neither
        // wait can end on a failed request.
        auto overlay_open = [&] { return k.ask({{"cmd", "menu_host"}}).value("open", -1); };
        EXPECT_EQ(k.ask({{"cmd", "host_key"}, {"name", "F10"}})["ok"], true);
        ASSERT_TRUE(until([&] { return overlay_open() == 1; }));
        EXPECT_EQ(k.ask({{"cmd", "host_button"}, {"name", "b"}})["ok"], true);
        EXPECT_TRUE(until([&] { return overlay_open() == 0; })) << "Circle backs out of the menu";
        EXPECT_EQ(k.ask({{"cmd", "host_button"}, {"name", "no_such_button"}})["ok"], false);
    }
    std::filesystem::remove_all(std::filesystem::current_path() / "host_button_2");
    {
        Kestravo k("host_mouse", "", {}, {"--hidden-window", "--renderer", "software"});
        ASSERT_TRUE(k.run_to(30)) << kvtest::file_bytes(k.dir / "run.log");
        auto menu_open = [&] { return k.ask({{"cmd", "runtime_menu"}}).value("open", false); };
        EXPECT_EQ(k.ask({{"cmd", "host_key"}, {"name", "F10"}})["ok"], true);
        ASSERT_TRUE(until(menu_open));
        // The 960x720 window shows the 640x480 menu at 1.5 times: the
        // section list's fourth row at (320, 175).
        EXPECT_EQ(k.ask({{"cmd", "host_mouse"}, {"x", 480}, {"y", 262}})["ok"], true);
        // The menu is open both before and after the first click, so no change can be waited for.
        // These fifty requests give the loop passes in which to take the click; without them the
        // next check could succeed before the click was handled.
        for (int i = 0; i < 50; ++i) menu_open();
        EXPECT_TRUE(menu_open()) << "the first click opens the section";
        // The same point again: with the section now open, it falls on that section's fourth row,
        // and acting on it closes the menu.
        EXPECT_EQ(k.ask({{"cmd", "host_mouse"}, {"x", 480}, {"y", 262}})["ok"], true);
        EXPECT_TRUE(until([&] { return !menu_open(); })) << "the second acts on the section's row";
    }
}

}  // namespace
