// Capture documents over small bitmaps, their commit into the latest file,
// the history folder and the addendum, and autocapture's sampling gates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "psx_overlay_capture.h"
#include "psx_overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

// 2 MiB of RAM with the floor at page 32 (the areas: pages 0-15, 16-31, 32
// on); bytes count up.
OverlayCaptureSnapshot small_snapshot(uint32_t ram_size = 0x200000u) {
    OverlayCaptureSnapshot s;
    s.ram.resize(ram_size);
    for (size_t i = 0; i < s.ram.size(); ++i) s.ram[i] = uint8_t(i);
    s.executed.assign(kCapturePlaneBytes, 0);
    s.dispatch.assign(kCapturePlaneBytes, 0);
    s.segments.assign(3 * kCapturePlaneBytes, 0);
    s.region_floor = 0x20000u;
    return s;
}

void set(std::vector<uint8_t>& plane, uint32_t off) { plane[off >> 5] |= uint8_t(1u << ((off >> 2) & 7u)); }

std::string member(const std::string& doc, const std::string& name, size_t from = 0) {
    const size_t at = doc.find("\"" + name + "\": ", from);
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 4, end = doc.find('\n', start);
    std::string v = doc.substr(start, end - start);
    if (!v.empty() && v.back() == ',') v.pop_back();
    return v;
}

std::string read_capture_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Folder {
    fs::path dir;
    Folder() {
        char tmpl[] = "/tmp/kv_capture_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Folder() {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
};

TEST(OverlayCaptureDocument, WindowsGuardsAndAddressLists) {
    {
        const OverlayCaptureSnapshot none = small_snapshot();
        OverlayCaptureSnapshot s = none;
        overlay_capture_pages_from_bits(s);
        EXPECT_EQ(overlay_capture_document(s), "[\n]\n") << "no bits: an empty line between the brackets";
    }
    struct Row {
        const char* name;
        uint32_t exec_off;  // an executed word
        uint32_t load_addr;
        unsigned size, guard;
    };
    const Row kRows[] = {
        {"first page", 0x0010u, 0x80000000u, 4100, 4},
        {"RAM's last page", 0x1FF004u, 0x801FF000u, 4096, 0},
        {"above the floor", 0x20000u, 0x80020000u, 4100, 4},
    };
    for (const Row& r : kRows) {
        OverlayCaptureSnapshot s = small_snapshot();
        set(s.executed, r.exec_off);
        overlay_capture_pages_from_bits(s);
        const std::string doc = overlay_capture_document(s);
        char addr[16];
        std::snprintf(addr, sizeof addr, "\"0x%08X\"", r.load_addr);
        EXPECT_EQ(member(doc, "load_addr"), addr) << r.name;
        EXPECT_EQ(member(doc, "size"), std::to_string(r.size)) << r.name;
        EXPECT_EQ(member(doc, "guard_bytes"), std::to_string(r.guard)) << r.name;
        char pc[16];
        std::snprintf(pc, sizeof pc, "[\"0x%08X\"]", r.exec_off | 0x80000000u);
        EXPECT_EQ(member(doc, "executed_pcs"), pc) << r.name;
        EXPECT_EQ(member(doc, "dispatch_entry_pcs"), "[]") << r.name;
    }
    // Two runs on both sides of the floor are two windows, even though their
    // pages touch; dispatch entries go into the segment lists by segment.
    OverlayCaptureSnapshot s = small_snapshot();
    set(s.executed, 0x1FFFCu);
    set(s.dispatch, 0x20000u);
    set(s.dispatch, 0x20008u);
    set(s.segments, 0x20000u);  // kuseg plane
    s.segments[2 * kCapturePlaneBytes + (0x20008u >> 5)] |= uint8_t(1u << ((0x20008u >> 2) & 7u));  // kseg1
    overlay_capture_pages_from_bits(s);
    const std::string doc = overlay_capture_document(s);
    const size_t second = doc.find("\"schema\"", doc.find("\"schema\"") + 1);
    ASSERT_NE(second, std::string::npos) << doc;
    EXPECT_EQ(member(doc, "load_addr"), "\"0x8001F000\"");
    EXPECT_EQ(member(doc, "load_addr", second), "\"0x80020000\"");
    EXPECT_EQ(member(doc, "dispatch_entry_pcs", second), "[\"0x80020000\", \"0x80020008\"]");
    EXPECT_EQ(member(doc, "dispatch_entry_segments", second),
              "{\"kuseg\": [\"0x00020000\"], \"kseg0\": [], \"kseg1\": [\"0xA0020008\"]}");
    EXPECT_EQ(member(doc, "seeds", second), member(doc, "dispatch_entry_pcs", second));
    EXPECT_EQ(doc.substr(doc.size() - 6), "  }\n]\n") << "a line end, ] and a line end close it";
}

TEST(OverlayCaptureDocument, Base64PadsTheLastGroup) {
    // Windows are whole pages plus the guard: 4100 bytes leave two bytes
    // over (=), RAM's last page of 4096 one (==).
    struct Row {
        uint32_t off;
        const char* tail;
    };
    for (const Row& r : {Row{0x0000u, "="}, Row{0x1FF000u, "=="}}) {
        OverlayCaptureSnapshot s = small_snapshot();
        set(s.executed, r.off);
        overlay_capture_pages_from_bits(s);
        const std::string b64 = member(overlay_capture_document(s), "bytes_b64");
        ASSERT_GE(b64.size(), 4u);
        const std::string body = b64.substr(1, b64.size() - 2);
        EXPECT_EQ(body.size() % 4, 0u);
        EXPECT_EQ(body.substr(body.size() - std::strlen(r.tail)), r.tail) << r.off;
        EXPECT_NE(body[body.size() - std::strlen(r.tail) - 1], '=');
    }
    // The first bytes 00 01 02 encode as "AAEC".
    OverlayCaptureSnapshot s = small_snapshot();
    set(s.executed, 0);
    overlay_capture_pages_from_bits(s);
    EXPECT_EQ(member(overlay_capture_document(s), "bytes_b64").substr(0, 5), "\"AAEC");
}

TEST(OverlayCaptureCommit, HistoryAddendumAndLatestFile) {
    Folder f;
    ASSERT_EQ(overlay_capture_set_path((f.dir / "overlay_captures.json").string()), 1);
    overlay_capture_configure_history(true, "My Game.1");
    OverlayCaptureSnapshot s = small_snapshot();
    set(s.executed, 0x4000u);
    overlay_capture_pages_from_bits(s);
    const uint64_t sig = overlay_capture_write_and_commit(s, "autocap", 5);
    ASSERT_NE(sig, 0u);
    EXPECT_EQ(overlay_capture_file_sig((f.dir / "overlay_captures.json").string()), sig);
    // The same content again: one history file, one addendum line.
    EXPECT_EQ(overlay_capture_write_and_commit(s, "autocap", 6), sig);
    size_t history = 0;
    for (const auto& e : fs::directory_iterator(f.dir / "overlay_captures.json.d")) history += e.is_regular_file();
    EXPECT_EQ(history, 1u);
    const std::string add = read_capture_file(f.dir / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(add.begin(), add.end(), '\n'), 1) << add;
    const nlohmann::json line = nlohmann::json::parse(add);
    EXPECT_EQ(line.value("schema", ""), "psxmorvek overlay capture addendum v1");
    EXPECT_EQ(line.value("game", ""), "My_Game_1");
    EXPECT_EQ(line.value("sequence", 0), 1);
    EXPECT_EQ(line["captures"][0].value("load_addr", ""), "0x80004000");

    // An older sequence reaches the history but never replaces the latest
    // file; an addendum without a final line end gets one first.
    {
        std::ofstream out(f.dir / "overlay_captures.addendum.jsonl", std::ios::app);
        out << "{\"partial\":1}";
    }
    OverlayCaptureSnapshot older = small_snapshot();
    set(older.executed, 0x8000u);
    overlay_capture_pages_from_bits(older);
    const uint64_t old_sig = overlay_capture_write_and_commit(older, "autocap", 2);
    ASSERT_NE(old_sig, 0u);
    EXPECT_EQ(overlay_capture_file_sig((f.dir / "overlay_captures.json").string()), sig);
    char name[32];
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)old_sig);
    EXPECT_TRUE(fs::is_regular_file(f.dir / "overlay_captures.json.d" / name));
    const std::string add2 = read_capture_file(f.dir / "overlay_captures.addendum.jsonl");
    EXPECT_NE(add2.find("{\"partial\":1}\n{\"schema\""), std::string::npos) << add2;

    // A history folder that cannot be written: nothing committed, the latest
    // file still whole.
    fs::permissions(f.dir / "overlay_captures.json.d", fs::perms::owner_read | fs::perms::owner_exec);
    if (access((f.dir / "overlay_captures.json.d").c_str(), W_OK) != 0) {
        OverlayCaptureSnapshot third = small_snapshot();
        set(third.executed, 0xC000u);
        overlay_capture_pages_from_bits(third);
        EXPECT_EQ(overlay_capture_write_and_commit(third, "autocap", 9), 0u);
        EXPECT_FALSE(overlay_capture_last_failure().empty());
    }
    fs::permissions(f.dir / "overlay_captures.json.d", fs::perms::owner_all);
    EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a')), 1);
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a')), 0);
    overlay_capture_configure_history(false, "");
}

// Another document already holding a signature's name in the history: the
// new one is kept beside it as "-1", and the same content again finds it.
TEST(OverlayCaptureCommit, ASignatureTakenByOtherContentGetsTheNameMinusOne) {
    Folder f;
    ASSERT_EQ(overlay_capture_set_path((f.dir / "overlay_captures.json").string()), 1);
    const fs::path temp = f.dir / "doc.tmp";
    { std::ofstream(temp) << "[\n]\n"; }
    const uint64_t sig = overlay_capture_file_sig(temp.string());
    char name[40];
    std::snprintf(name, sizeof name, "%016llX", (unsigned long long)sig);
    fs::create_directories(f.dir / "overlay_captures.json.d");
    { std::ofstream(f.dir / "overlay_captures.json.d" / (std::string(name) + ".json")) << "other"; }
    ASSERT_EQ(overlay_capture_commit_temp(temp.string(), "autocap", 1), sig);
    EXPECT_EQ(read_capture_file(f.dir / "overlay_captures.json.d" / (std::string(name) + ".json")), "other");
    EXPECT_EQ(read_capture_file(f.dir / "overlay_captures.json.d" / (std::string(name) + "-1.json")), "[\n]\n");
    EXPECT_EQ(read_capture_file(f.dir / "overlay_captures.json"), "[\n]\n");
    { std::ofstream(temp) << "[\n]\n"; }
    ASSERT_EQ(overlay_capture_commit_temp(temp.string(), "autocap", 2), sig);
    size_t history = 0;
    for (const auto& e : fs::directory_iterator(f.dir / "overlay_captures.json.d")) history += e.is_regular_file();
    EXPECT_EQ(history, 2u);
}

TEST(OverlayCaptureCommit, SignatureAndCompaction) {
    Folder f;
    const fs::path p = f.dir / "x";
    { std::ofstream(p) << "a"; }
    // FNV-1a 64 from the store's offset basis.
    EXPECT_EQ(overlay_capture_file_sig(p.string()), (0x14650FB0739D0383ull ^ 'a') * 0x100000001B3ull);
    EXPECT_EQ(overlay_capture_file_sig((f.dir / "missing").string()), 0u);
    std::string out;
    EXPECT_TRUE(overlay_capture_compact("[\n  {\"a b\": \"x\\\" y\"}\n]\n", &out));
    EXPECT_EQ(out, "[{\"a b\":\"x\\\" y\"}]");
    EXPECT_FALSE(overlay_capture_compact("[\"open", &out));
}

TEST(OverlayAutocapture, SamplingAndWritePacing) {
    struct Step {
        uint64_t frame, ms, dispatches, insns;
        bool write;
        int gate;
    };
    // The first sample takes what ran before it; then 120 frames or 2,000 ms
    // apart, 128 dispatches or 100,000 instructions, writes 300 frames or
    // 5,000 ms apart.
    const Step kSteps[] = {
        {10, 1, 500, 0, true, 0},  // first sample, 500 dispatches: write, next at 310 / 5,001 ms
        {129, 2, 1000, 0, false, 6},  // 119 frames, 1 ms: interval
        {130, 3, 1000, 0, false, 0},  // 120 frames: sampled, but pacing holds
        {250, 4, 1127, 0, false, 0},  // delta 127
        {370, 5, 1255, 0, true, 0},  // delta 128, frame 370 past 310
        {371, 2005, 1255, 99999, false, 0},  // 2,000 ms: sampled; 99,999 instructions
        {372, 4005, 1255, 199999, false, 0},  // 100,000, but 300 frames / 5,000 ms not yet
        {373, 6005, 1255, 299999, true, 0},  // 2,000 ms on, past 5,000 ms since the last write
    };
    OverlayAutocapture a;
    for (const Step& s : kSteps) {
        EXPECT_EQ(overlay_autocapture_decide(a, s.frame, s.ms, s.dispatches, s.insns), s.write) << s.frame;
        EXPECT_EQ(a.gate, s.gate) << s.frame;
    }
}

// Autocapture's tick on fake sources: the frame, clock and totals are set
// by the test, the writer and the compile driver are counted stand-ins.
struct FakeAutocapture {
    static inline uint64_t frame = 0, ms = 0, dispatches = 0;
    static inline int registered = 0, writes = 0, requests = 0;
    static inline uint64_t sig = 0;  // what a write commits; 0 fails it
    static inline int accept = 1;  // what the driver answers a request
    static inline uint32_t failures = 0;  // the driver's failed compiles
    static inline int configured = 1;
    static inline int futile = 0;  // the driver's last run found nothing new
    static constexpr OverlayAutocaptureSources kSources = {
        [] { return frame; },
        [] { return ms; },
        [] { return dispatches; },
        []() -> uint64_t { return 0; },
        [] { return registered; },
        [] { return 0; },
        [] { return small_snapshot(0x10000u); },
        [](const OverlayCaptureSnapshot&, uint64_t) {
            ++writes;
            return sig;
        },
        [](uint64_t) {
            ++requests;
            return accept;
        },
        [] { return 0; },
        [] { return configured; },
        [] { return failures; },
        [] {
            const int was = futile;
            futile = 0;
            return was;
        },
    };
    FakeAutocapture() {
        frame = ms = dispatches = 0;
        registered = writes = requests = 0;
        sig = 0x1234;
        accept = 1;
        failures = 0;
        configured = 1;
        futile = 0;
        overlay_autocapture_set_sources(&kSources);
        overlay_autocapture_reset();
        overlay_autocapture_enable(true);
    }
    ~FakeAutocapture() {
        overlay_autocapture_reset();
        overlay_autocapture_set_sources(nullptr);
    }
    // One tick at frame f and time t with `more` new dispatches; the writer
    // it starts is waited for.
    void tick(uint64_t f, uint64_t t, uint64_t more = 0) {
        frame = f;
        ms = t;
        dispatches += more;
        overlay_autocapture_tick();
        overlay_autocapture_wait_writer();
    }
};

TEST(OverlayAutocapture, ASnapshotThatBringsNothingNewDoublesTheWaitUpTo128Times) {
    FakeAutocapture fake;
    fake.tick(10, 0, 500);
    EXPECT_EQ(FakeAutocapture::writes, 1);
    fake.tick(11, 0);  // joined, handed to the driver
    EXPECT_EQ(FakeAutocapture::requests, 1);
    EXPECT_EQ(overlay_autocapture_status().triggers, 1u);
    // The same signature with no new entries: futile, 600 frames or 10,000
    // ms before the next write.
    fake.tick(310, 0, 500);
    ASSERT_EQ(FakeAutocapture::writes, 2);
    fake.tick(311, 0);
    OverlayAutocaptureStatus s = overlay_autocapture_status();
    EXPECT_EQ(FakeAutocapture::requests, 1);
    EXPECT_EQ(s.futile, 1u);
    EXPECT_EQ(s.backoff, 2u);
    EXPECT_EQ(s.next_ok_frame, 311u + 600u);
    EXPECT_EQ(s.next_ok_ms, 10000u);
    fake.tick(700, 9999, 500);  // sampled, but neither wait has passed
    EXPECT_EQ(FakeAutocapture::writes, 2);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    fake.tick(820, 10000, 500);  // the 10,000 ms come first
    ASSERT_EQ(FakeAutocapture::writes, 3);
    fake.tick(821, 10000);
    uint32_t want = 4;
    for (int round = 0; round < 8; ++round) {
        s = overlay_autocapture_status();
        EXPECT_EQ(s.backoff, want) << round;
        EXPECT_EQ(s.next_ok_frame, FakeAutocapture::frame + uint64_t(want) * 300) << round;
        EXPECT_EQ(s.next_ok_ms, FakeAutocapture::ms + uint64_t(want) * 5000) << round;
        const int writes = FakeAutocapture::writes;
        fake.tick(s.next_ok_frame - 1, FakeAutocapture::ms, 500);
        EXPECT_EQ(FakeAutocapture::writes, writes) << round;
        fake.tick(s.next_ok_frame + 120, FakeAutocapture::ms, 500);
        ASSERT_EQ(FakeAutocapture::writes, writes + 1) << round;
        fake.tick(FakeAutocapture::frame + 1, FakeAutocapture::ms);
        want = std::min(want * 2, 128u);
    }
    EXPECT_EQ(overlay_autocapture_status().backoff, 128u) << "38,400 frames or 640,000 ms at most";
    EXPECT_EQ(overlay_autocapture_status().futile, 10u);
    // A shard registered since: the same capture is asked for again and the
    // wait starts over.
    FakeAutocapture::registered = 1;
    s = overlay_autocapture_status();
    fake.tick(s.next_ok_frame, FakeAutocapture::ms, 500);
    fake.tick(FakeAutocapture::frame + 1, FakeAutocapture::ms);
    EXPECT_EQ(FakeAutocapture::requests, 2);
    EXPECT_EQ(overlay_autocapture_status().backoff, 1u);
}

// Each capture's signature differs (data beside the code), but a compile
// run that found nothing new makes the next capture futile: it is not
// handed over, and the wait keeps growing over the runs that follow; a
// shard registered starts it over.
TEST(OverlayAutocapture, ACompileThatFoundNothingNewMakesTheNextCaptureFutile) {
    FakeAutocapture fake;
    fake.tick(10, 0, 500);
    fake.tick(11, 0);
    ASSERT_EQ(FakeAutocapture::requests, 1);
    uint32_t want = 2;
    for (int round = 0; round < 4; ++round) {
        FakeAutocapture::futile = 1;  // the run found nothing new
        ++FakeAutocapture::sig;
        OverlayAutocaptureStatus s = overlay_autocapture_status();
        fake.tick(std::max<uint64_t>(s.next_ok_frame, FakeAutocapture::frame + 300), FakeAutocapture::ms, 500);
        fake.tick(FakeAutocapture::frame + 1, FakeAutocapture::ms);
        s = overlay_autocapture_status();
        EXPECT_EQ(s.futile, uint32_t(round + 1)) << round;
        EXPECT_EQ(s.backoff, want) << round;
        const int requests = FakeAutocapture::requests;
        // The next capture (new code, perhaps) is compiled.
        ++FakeAutocapture::sig;
        fake.tick(s.next_ok_frame + 120, FakeAutocapture::ms, 500);
        fake.tick(FakeAutocapture::frame + 1, FakeAutocapture::ms);
        EXPECT_EQ(FakeAutocapture::requests, requests + 1) << round;
        EXPECT_EQ(overlay_autocapture_status().backoff, want) << round << ": the wait is kept";
        want *= 2;
    }
    FakeAutocapture::registered = 1;
    ++FakeAutocapture::sig;
    fake.tick(overlay_autocapture_status().next_ok_frame + 120, FakeAutocapture::ms, 500);
    fake.tick(FakeAutocapture::frame + 1, FakeAutocapture::ms);
    EXPECT_EQ(overlay_autocapture_status().backoff, 1u);
}

TEST(OverlayAutocapture, AFailedWriteIsRetriedSoonerFirstThenEverySixtyFrames) {
    FakeAutocapture fake;
    FakeAutocapture::sig = 0;
    fake.tick(10, 0, 500);
    fake.tick(11, 0);  // joined: failed
    for (uint32_t n = 1; n <= 12; ++n) {
        const OverlayAutocaptureStatus s = overlay_autocapture_status();
        ASSERT_TRUE(s.job_waiting) << n;
        EXPECT_EQ(s.write_attempts, n);
        const uint64_t frames = std::min(6u * n, 60u);
        EXPECT_EQ(s.retry_frame, FakeAutocapture::frame + frames) << n;
        EXPECT_EQ(s.retry_ms, FakeAutocapture::ms + frames * 1000 / 60) << n;
        const int writes = FakeAutocapture::writes;
        fake.tick(s.retry_frame - 1, FakeAutocapture::ms, 500);
        EXPECT_EQ(FakeAutocapture::writes, writes) << n;
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
        fake.tick(s.retry_frame, FakeAutocapture::ms + 7);
        EXPECT_EQ(FakeAutocapture::writes, writes + 1) << n;
        fake.tick(FakeAutocapture::frame, FakeAutocapture::ms);
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    }
    EXPECT_EQ(FakeAutocapture::requests, 0);
    // Once one lands, the driver gets it.
    FakeAutocapture::sig = 0x77;
    const OverlayAutocaptureStatus s = overlay_autocapture_status();
    fake.tick(s.retry_frame, FakeAutocapture::ms);
    fake.tick(FakeAutocapture::frame + 1, FakeAutocapture::ms);
    EXPECT_EQ(FakeAutocapture::requests, 1);
    EXPECT_FALSE(overlay_autocapture_status().job_waiting);
}

// A replay paces the captures: none by sampling, one on its request (the
// observer hears of it), and a compile that keeps failing is given up after
// its third failure since the request began, or at once without a command.
TEST(OverlayAutocapture, AReplayPacedCaptureIsTakenOnRequestAndGivenUpWhenTheCompilerWillNotStart) {
    static int observed = 0;
    observed = 0;
    struct Case {
        const char* name;
        int configured;
        uint32_t ticks_to_give_up;  // refused requests, failures growing by one each
    } cases[] = {{"failing compiler", 1, 4}, {"no command", 0, 1}};
    for (const Case& c : cases) {
        FakeAutocapture fake;
        FakeAutocapture::accept = 0;
        FakeAutocapture::configured = c.configured;
        overlay_autocapture_replay_set(2);
        overlay_autocapture_watch([] { ++observed; });
        EXPECT_EQ(overlay_capture_latest_autocap_only(), 1) << c.name;
        fake.tick(10, 0, 500);
        EXPECT_EQ(FakeAutocapture::writes, 0) << c.name << ": no capture of its own";
        EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
        EXPECT_EQ(overlay_autocapture_replay_has_work(), 0);
        const int before = observed;
        ASSERT_EQ(overlay_autocapture_replay_capture(), 1) << c.name;
        EXPECT_EQ(observed, before + 1);
        overlay_autocapture_wait_writer();
        EXPECT_EQ(FakeAutocapture::writes, 1);
        EXPECT_EQ(overlay_autocapture_replay_has_work(), 1) << "written, still to be joined";
        testing::internal::CaptureStderr();
        uint32_t ticks = 0;
        for (; ticks < 10 && (ticks == 0 || overlay_autocapture_replay_has_work()); ++ticks) {
            fake.tick(11 + ticks, 0);
            ++FakeAutocapture::failures;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ticks, c.ticks_to_give_up) << c.name;
        EXPECT_NE(err.find("psxmorvek: replay overlay compiler could not start\n"), std::string::npos) << c.name;
        EXPECT_EQ(FakeAutocapture::requests, c.configured ? 4 : 0) << c.name;
        EXPECT_EQ(overlay_autocapture_replay_has_work(), 0);
        overlay_autocapture_watch(nullptr);
        EXPECT_EQ(overlay_capture_latest_autocap_only(), 1) << "mode 2 keeps it";
        overlay_autocapture_replay_set(1);
        EXPECT_EQ(overlay_capture_latest_autocap_only(), 0);
        overlay_autocapture_replay_set(0);
    }
    // Unpaced again: the sampling takes its capture.
    FakeAutocapture fake;
    fake.tick(10, 0, 500);
    EXPECT_EQ(FakeAutocapture::writes, 1);
}

// While latest-only is set, a preserve snapshot reaches the history but not
// the latest file; an autocapture still replaces it.
TEST(OverlayCaptureCommit, APreserveSnapshotWhileLatestOnlyStaysOutOfTheLatestFile) {
    Folder f;
    ASSERT_EQ(overlay_capture_set_path((f.dir / "overlay_captures.json").string()), 1);
    overlay_capture_set_latest_autocap_only(true);
    const fs::path temp = f.dir / "doc.tmp";
    { std::ofstream(temp) << "[\n]\n"; }
    ASSERT_NE(overlay_capture_commit_temp(temp.string(), "preserve-dma", 1), 0u);
    EXPECT_FALSE(fs::exists(f.dir / "overlay_captures.json"));
    EXPECT_FALSE(fs::exists(temp));
    size_t history = 0;
    for (const auto& e : fs::directory_iterator(f.dir / "overlay_captures.json.d")) history += e.is_regular_file();
    EXPECT_EQ(history, 1u);
    { std::ofstream(temp) << "[\n]\n"; }
    ASSERT_NE(overlay_capture_commit_temp(temp.string(), "autocap", 2), 0u);
    EXPECT_EQ(read_capture_file(f.dir / "overlay_captures.json"), "[\n]\n");
    overlay_capture_set_latest_autocap_only(false);
}

}  // namespace
