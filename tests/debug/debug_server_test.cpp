// The debug server: request dispatch, the transport's hard cases, the output
// folder, the PNG writer, the BIOS phase line and exit origins.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "debug_client.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_event_ring.h"
#include "psx_exit_origin.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_host_options.h"
#include "psx_interp_probes.h"
#include "psx_owner_mailbox.h"
#include "psx_timers.h"

using nlohmann::json;

namespace {

// Runs one request line in the calling thread, with no socket, I/O thread or mailbox wait in
// between. The caller gets the reply text as the server wrote it, closing line feed included, so
// tests can check framing as well as content. The reply limit of 1 << 20 must be set before the
// call.
std::string run(const std::string& line) {
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 1 << 20;
    execute_owner_request(nullptr, line.c_str(), &reply);
    return reply.text;
}

TEST(DebugDispatch, AnswersEveryLineWithOneWellFormedReply) {
    struct Case {
        const char* line;
        const char* error;  // null: ok
    };
    // Several rows sit just past a limit. Slot 12 is one above the last slot. Three hex digits
    // make one and a half bytes. At 0x801FFFFF the first byte is the last one of the 2 MiB main
    // RAM, so a two-byte write would end at 0x80200000 and is refused.
    const Case cases[] = {
        {"{\"id\":7,\"cmd\":\"frame\"}", nullptr},
        {"frame", nullptr},  // a bare word names a command
        {"{\"id\":1,\"cmd\":\"nope\"}", "unknown command"},
        {"{\"id\":1,\"cmd\":\"FRAME\"}", "unknown command"},
        {"{\"id\":1,\"cmd\":\"frame\"", "malformed request (one JSON object per line)"},
        {"[1,2]", "malformed request (one JSON object per line)"},
        {"{\"id\":2,\"cmd\":5}", "missing cmd"},
        {"{\"id\":3}", "missing cmd"},
        {"{\"id\":4,\"cmd\":\"pause\"}", "pause is removed"},
        {"{\"id\":5,\"cmd\":\"turbo\"}", "missing enabled"},
        {"{\"id\":5,\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}", "slot 12 out of range (0..11)"},
        {"{\"id\":5,\"cmd\":\"savestate\",\"slot\":1,\"op\":\"Save\"}", "op must be save|load"},
        {"{\"id\":6,\"cmd\":\"write_bulk\",\"addr\":\"0x80000000\",\"hex\":\"abc\"}",
         "hex must contain 1 to 1024 complete bytes"},
        {"{\"id\":6,\"cmd\":\"write_bulk\",\"addr\":\"0x801FFFFF\",\"hex\":\"0102\"}",
         "write outside contiguous main RAM"},
        {"{\"id\":6,\"cmd\":\"write_bulk\",\"addr\":\"0x1F800000\",\"hex\":\"01\"}",
         "write outside contiguous main RAM"},
        {"{\"id\":6,\"cmd\":\"read_ram\"}", "missing addr"},
        {"{\"id\":6,\"cmd\":\"read_ram\",\"addr\":\"0xZZ\"}", "missing addr"},
        {"{\"id\":8,\"cmd\":\"screenshot_file\",\"path\":\"../x.png\"}", "path must not hold empty, '.' or '..' parts"},
        {"{\"id\":8,\"cmd\":\"screenshot_file\",\"path\":\"/tmp/x.png\"}", "path must be relative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = run(c.line);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        // Together with the check on the last character, this proves that the only line feed is
        // the final one. A reply with a line feed inside would reach a line-based client as two
        // replies.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
        const json j = json::parse(out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << out;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the id must be the first member, even in replies to malformed lines.
        EXPECT_EQ(out.rfind("{\"id\":", 0), 0u) << out;
        EXPECT_EQ(j["ok"], c.error == nullptr) << out;
        // The expected text is looked for inside the error, not compared with all of it, so a
        // message may carry further words around it.
        if (c.error) { EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos) << out; }
    }
    EXPECT_EQ(run(""), "") << "an empty line gets no reply";
    const json ping = json::parse(run("ping"));
    // The totals are compared with the live counters, not with fixed numbers, because other tests
    // in the same process record misses too.
    EXPECT_EQ(ping["segment_miss_total"], g_segment_miss_seq);
    EXPECT_EQ(ping["dispatch_miss_total"], g_unknown_dispatch_seq);
    // The three turbo requests depend on their order. A value of 5 given as "on" is stored as 1,
    // the state query then reads that 1 back, and the last request leaves turbo off for the tests
    // that follow.
    EXPECT_EQ(json::parse(run("{\"id\":9,\"cmd\":\"turbo\",\"on\":5}"))["enabled"], 1);
    EXPECT_EQ(json::parse(run("{\"id\":9,\"cmd\":\"turbo_state\"}"))["enabled"], 1);
    EXPECT_EQ(json::parse(run("{\"id\":9,\"cmd\":\"turbo\",\"enabled\":0}"))["enabled"], 0);
}

TEST(DebugDispatch, StateCommandsGoToTheSaveStateService) {
    // No service is installed here: the request is refused, the status still answers.
    const json j = json::parse(run("{\"id\":1,\"cmd\":\"savestate\",\"slot\":3,\"op\":\"load\"}"));
    EXPECT_EQ(j["ok"], false);
    EXPECT_NE(j["error"].get<std::string>().find("refused"), std::string::npos) << j.dump();
    const json st = json::parse(run("{\"id\":2,\"cmd\":\"savestate_status\"}"));
    EXPECT_EQ(st["ok"], true);
    // Only the presence of the member is checked, since its value belongs to the service.
    EXPECT_TRUE(st.contains("generation")) << st.dump();
}

TEST(DebugOutput, PathsStayInsideTheOutputFolder) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::current_path() / "out";
    fs::create_directories(dir / "sub");
    // This link leads out of the folder and serves the "link/a.png" row. Creating it throws if the
    // name already exists, so the folder has to be removed again at the end of the test.
    fs::create_directory_symlink("/tmp", dir / "link");
    debug_server_set_output_dir(dir.c_str());
    struct Case {
        const char* path;
        bool ok;
    };
    // Paths are refused by their form, not only by where they lead: "sub/../a" would end up inside
    // the folder and still fails. "missing/a.png" shows that parent folders are not created, and
    // "sub" that an existing folder is no target. Backslashes, drive prefixes and colons are
    // refused on every host, even where a file name could hold them.
    const Case cases[] = {
        {"a.png", true},       {"sub/b.png", true},      {"", false},        {"/etc/passwd", false},
        {"../a.png", false},   {"sub/../a", false},      {"./a.png", false}, {"sub//a.png", false},
        {"link/a.png", false}, {"missing/a.png", false}, {"sub", false},     {"C:/x", false},
        {"a\\b", false},       {"\\\\srv\\x", false},    {"C:x", false},     {"a.png:s", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as null for each row, so a reason shown in a failure message was set by that
        // row's own call.
        const char* why = nullptr;
        EXPECT_EQ(debug_server_output_write(c.path, "x", 1, &why), c.ok) << (why ? why : "");
    }
    EXPECT_TRUE(fs::exists(dir / "sub/b.png"));
    // A link planted at the final name is replaced, never followed.
    fs::create_symlink("/tmp/kv_never_written", dir / "c.png");
    // The write reports failure here, and the next check shows that nothing was created at the
    // link's target. The null last argument means the caller doesn't want the reason.
    EXPECT_FALSE(debug_server_output_write("c.png", "x", 1, nullptr));
    EXPECT_FALSE(fs::exists("/tmp/kv_never_written"));
    // An echoed path with quotes comes back escaped.
    const json j = json::parse(run("{\"id\":1,\"cmd\":\"screenshot_file\",\"path\":\"q\\\"/x\"}"));
    // Reaching this line already proves the escaping: this form of json::parse throws on bad
    // input, and a bare quote from the path would have ended the string early.
    EXPECT_EQ(j["ok"], false);
    // The output folder is process-wide state. The event ring test later opens its dump by bare
    // name in the current folder, which works only while no other folder is set.
    debug_server_set_output_dir(nullptr);
    fs::remove_all(dir);
}

TEST(BiosPhase, PlacesAndFormats) {
    // The addresses probe the edges of the ranges: 0x5AFFF is still shell and 0x5B000 is already
    // the tail. An address in the ROM itself, 0x1FC00000, counts as other.
    EXPECT_EQ(bios_phase_place(0x00000080u), BIOS_PHASE_KERNEL);
    EXPECT_EQ(bios_phase_place(0x00030000u), BIOS_PHASE_SHELL);
    EXPECT_EQ(bios_phase_place(0x0005AFFFu), BIOS_PHASE_SHELL);
    EXPECT_EQ(bios_phase_place(0x0005B000u), BIOS_PHASE_SHELL_TAIL);
    EXPECT_EQ(bios_phase_place(0x00097FF0u), BIOS_PHASE_OTHER);
    EXPECT_EQ(bios_phase_place(0x1FC00000u), BIOS_PHASE_OTHER);
    BiosPhaseCounts c{};
    // Index 0 is the kernel and index 1 the shell. The disp_interp figure is the sum over all
    // places, here 5 + 7 = 12. The shell's RAM bounds are printed as ROM addresses, with 0x30000
    // standing at 0x1FC18000: 0x4FFFC lies 0x1FFFC further on and so becomes 0x1FC37FFC.
    c.sum[0] = 5;
    c.sum[1] = 7;
    c.pcs[1] = 2;
    c.lo[1] = 0x30000;
    c.hi[1] = 0x4FFFC;
    char buf[384];
    ASSERT_GT(bios_phase_format(buf, sizeof buf, "game_entry", 3, &c), 0);
    EXPECT_STREQ(buf,
                 "psxmorvek: bios phase: end=game_entry frame=3 disp_interp=12 kernel=5 shell=7 shell_tail=0 other=0 "
                 "shell_pcs=2 shell_rom=0x1FC18000-0x1FC37FFC");
    // With no shell addresses counted, the bounds left in lo and hi must be ignored and the range
    // printed as none.
    c.pcs[1] = 0;
    bios_phase_format(buf, sizeof buf, "x", 0, &c);
    EXPECT_NE(std::string(buf).find("shell_rom=none"), std::string::npos);
    // Ten bytes can't hold the line. The result is -1 and an empty string, never a cut line that
    // could be taken for a whole one.
    EXPECT_EQ(bios_phase_format(buf, 10, "x", 0, nullptr), -1);
    EXPECT_EQ(buf[0], 0);
    // A missing end name prints as "?", and without counts the line stops after the frame number.
    ASSERT_GT(bios_phase_format(buf, sizeof buf, nullptr, 9, nullptr), 0);
    EXPECT_STREQ(buf, "psxmorvek: bios phase: end=? frame=9");
}

TEST(ExitOrigin, NullKeepsThePreviousAndTheLaterWins) {
    psx_crash_trace_set_exit_origin("menu_quit");
    psx_crash_trace_set_exit_origin(nullptr);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "menu_quit");
    psx_crash_trace_set_exit_origin("tcp_quit");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "tcp_quit");
    // The origin is process-wide, so the test doesn't leave "tcp_quit" behind for whatever runs
    // next.
    psx_crash_trace_set_exit_origin("unknown");
}

// The transport without a console: the test's main thread plays the
// emulation thread and polls.
class DebugTransport : public ::testing::Test {
  protected:
    void SetUp() override {
        port = dbgtest::free_port();
        ASSERT_EQ(debug_server_init(port), 1);
        // Polling has a thread of its own, so a test body may block on a client socket while its
        // request is being carried out. It starts only after the server is listening.
        poller = std::thread([this] {
            while (!stop) {
                if (polling) debug_server_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        stop = true;
        // The poller is joined before the shutdown, so that no poll can run while the server is
        // being taken down.
        poller.join();
        debug_server_shutdown();
        // Starts at 1 so that the 0 checked below must have been written by the call. The outputs
        // that aren't wanted are passed as null.
        int listening = 1;
        debug_server_get_status(&listening, nullptr, nullptr);
        EXPECT_EQ(listening, 0);
    }
    int port = 0;
    // Both flags are written by the test thread and read by the poller, hence atomic. Clearing
    // `polling` only pauses the polls and the thread keeps running; `stop` ends it.
    std::atomic<bool> stop{false}, polling{true};
    std::thread poller;
};

TEST_F(DebugTransport, ServesEveryClientWhateverTheOthersDo) {
    EXPECT_EQ(debug_server_init(port), 1) << "a second init while listening changes nothing";
    // Only the start of the reply is compared, because the frame number after it isn't fixed. The
    // carriage return before the line feed must not count as part of the request.
    EXPECT_EQ(dbgtest::request(port, "{\"id\":3,\"cmd\":\"frame\"}\r\n").rfind("{\"id\":3,\"ok\":true,\"frame\":", 0),
              0u);
    // A request without an id is answered with id 0.
    EXPECT_EQ(dbgtest::request(port, "{\"cmd\":\"nope\"}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_NE(dbgtest::request(port, "not json at all\n").find("malformed request"), std::string::npos);
    // A value that merely contains "ping" is not a ping.
    EXPECT_NE(dbgtest::request(port, "{\"id\":1,\"cmd\":\"frame\",\"note\":\"\\\"ping\\\"\"}\n").find("\"frame\""),
              std::string::npos);
    // A line past 8,191 bytes is refused whole, and the refusal reaches the
    // client before the close.
    EXPECT_NE(dbgtest::request(port, "{\"cmd\":\"frame\",\"x\":\"" + std::string(20000, 'a') + "\"}\n")
                  .find("request line too long"),
              std::string::npos);
    // A client that closes before its line feed gets nothing and does no harm.
    {
        const int fd = dbgtest::connect_to(port);
        // The 14 bytes are the complete object without its line feed, so the request is never
        // finished. Closing only the sending side tells the server that no more will come and
        // still lets the test read whatever it might answer.
        send(fd, "{\"cmd\":\"quit\"}", 14, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(dbgtest::read_all(fd, 3000), "");
        close(fd);
    }
    // A client that leaves in the middle of a large reply.
    {
        const int fd = dbgtest::connect_to(port);
        const std::string big = "{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":2097152}\n";
        send(fd, big.data(), big.size(), MSG_NOSIGNAL);
        char b[16];
        // Waits until the first bytes have arrived, so the close falls in the middle of the reply
        // and not before it. At most 16 bytes have been read by then.
        while (recv(fd, b, sizeof b, 0) <= 0) {}
        close(fd);
    }
    // The liveness probe is answered by the I/O thread even when nobody polls,
    // with the request's id.
    polling = false;
    // The whole text is compared, because the io_thread member is what tells this answer from the
    // one given by the request dispatcher, which also carries the miss totals.
    EXPECT_EQ(dbgtest::request(port, "{\"id\":5,\"cmd\":\"ping\"}\n"),
              "{\"id\":5,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // Has to be on again before the next request: "frame" is answered through the poll, unlike the
    // probe above.
    polling = true;
    // A client that never sends is dropped after its read deadline; the one
    // behind it is served.
    const int silent = dbgtest::connect_to(port);
    // Measured from after the silent client has connected, so the time covers the whole wait of
    // the client behind it.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dbgtest::request(port, "{\"id\":4,\"cmd\":\"frame\"}\n", 9000).rfind("{\"id\":4,\"ok\":true", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_EQ(dbgtest::read_all(silent, 1000), "");
    close(silent);
    EXPECT_GT(debug_server_get_tcp_stall_ms() + 1, 0u);
}

TEST(DebugTransportStart, APortInUseLeavesTheServerOff) {
    const int port = dbgtest::free_port();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A listening socket on the loopback address takes the port. It stays open until all checks
    // are done, since closing it earlier would let the server start.
    ASSERT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(debug_server_init(port), 0);
    // Both values start as the opposite of what is expected, so a call that left them alone would
    // fail the checks.
    int listening = 1, err = 0;
    debug_server_get_status(&listening, nullptr, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_NE(err, 0);
    close(fd);
}

}  // namespace

namespace {

TEST(EventRing, KeepsTheNewestRecordsAndDumpsThemInsideTheOutputFolder) {
    namespace fs = std::filesystem;
    // Clearing also restarts the sequence numbers at 0, and the exact numbers below rely on that
    // whatever earlier tests have recorded.
    event_ring_clear();
    json j = json::parse(run("{\"id\":1,\"cmd\":\"event_ring_dump\",\"path\":\"ring.json\"}"));
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["entries"], 0);
    std::ifstream f0("ring.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f0), {}), "[]\n");
    // The ring holds 65,536 records, so 70,000 overrun it by 4,464. The records 0 to 4463 are
    // lost, the oldest one kept is 4464 and the newest 69999.
    for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(EVR_DMA_KICK, uint8_t(i & 7), i);
    j = json::parse(run("{\"id\":2,\"cmd\":\"event_ring_tail\",\"n\":0}"));
    ASSERT_EQ(j["ring"]["events"].size(), 1u);
    EXPECT_EQ(j["ring"]["events"][0]["seq"], 69999);
    EXPECT_EQ(j["ring"]["events"][0]["kind"], "DMA_KICK");
    // The total counts everything recorded since the clear, including the records that have been
    // overwritten.
    EXPECT_EQ(j["ring"]["total"], 70000);
    // The requested number is brought into range instead of being refused: 0 gives one record, as
    // above, and 100000 gives 4,000. Only a dump returns the whole ring.
    EXPECT_EQ(json::parse(run("{\"id\":3,\"cmd\":\"event_ring_tail\",\"n\":100000}"))["ring"]["events"].size(), 4000u);
    j = json::parse(run("{\"id\":4,\"cmd\":\"event_ring_dump\",\"path\":\"ring.json\"}"));
    EXPECT_EQ(j["entries"], 65536);
    // A new stream is needed here, as the first one has already read the empty dump to its end.
    std::ifstream f1("ring.json");
    const json dumped = json::parse(f1);
    ASSERT_EQ(dumped.size(), 65536u);
    EXPECT_EQ(dumped[0]["seq"], 4464);
    EXPECT_EQ(json::parse(run("{\"id\":5,\"cmd\":\"event_ring_dump\",\"path\":\"../ring.json\"}"))["ok"], false);
    EXPECT_EQ(json::parse(run("{\"id\":6,\"cmd\":\"event_ring_clear\"}"))["cleared"], true);
    EXPECT_EQ(event_ring_total(), 0u);
    fs::remove("ring.json");
}

TEST(SegmentMisses, SummaryRanksByCountAndAsksTwiceAlike) {
    // Misses are never reset between tests, so the totals below are taken relative to this value.
    const uint64_t before = g_segment_miss_seq;
    psx_segment_miss_record_kind(0x00012000u, 0x80012000u, 1, 2, 3, 0);
    // The address recorded second gets two hits, so the summary has to order by count and not by
    // arrival. A test running earlier that records some other address more often than twice would
    // take the first row away from it. The last argument is the kind, and 1 is reported as "bios".
    psx_segment_miss_record_kind(0x00011000u, 0x80011000u, 1, 2, 3, 1);
    psx_segment_miss_record_kind(0x00011000u, 0x80011000u, 1, 2, 3, 1);
    const std::string a = run("{\"id\":1,\"cmd\":\"segment_misses\"}");
    EXPECT_EQ(a, run("{\"id\":1,\"cmd\":\"segment_misses\"}")) << "a query changes nothing";
    const json j = json::parse(a);
    EXPECT_EQ(j["total"], before + 3);
    EXPECT_EQ(j["summary"][0]["pc"], "0x00011000");
    EXPECT_EQ(j["summary"][0]["count"], 2);
    EXPECT_EQ(j["summary"][0]["kind"], "bios");
    const json t = json::parse(run("{\"id\":2,\"cmd\":\"segment_misses\",\"tail\":10000}"));
    // A tail is capped at 4,096 entries. With no earlier misses the three recorded here are all
    // that come back, the newest last.
    EXPECT_EQ(t["entries"].size(), std::min<uint64_t>(before + 3, 4096));
    EXPECT_EQ(t["entries"].back()["pc"], "0x00011000");
}

}  // namespace

namespace {

TEST(DebugLifecycle, OnlyTheEnvironmentAsksForTheServer) {
    struct Case {
        const char* env;  // null: unset
        int expect;
    };
    // Only the exact text "1" turns the request on. Other words, "yes" among them, count as off,
    // just like an unset option.
    const Case cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"yes", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env) psx_host_option_set("PSX_DEBUG_SERVER", c.env);
        else psx_host_option_set("PSX_DEBUG_SERVER", nullptr);
        EXPECT_EQ(debug_server_requested(), c.expect);
    }
    // Cleared before the request is applied, so that nothing asks for the server. A port number
    // alone must not start it.
    psx_host_option_set("PSX_DEBUG_SERVER", nullptr);
    // Applying a request with the server off and nothing asked leaves it off.
    debug_server_apply_request(dbgtest::free_port());
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
}

TEST(DebugLifecycle, AProcessEndingWithTheServerOnEndsCleanly) {
    // The server starts threads, and this style runs the binary afresh for the child process
    // instead of only forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child never shuts the server down. std::exit still runs the exit handlers and static
    // destructors while the server's threads are alive, and that has to end with code 0. Code 9
    // marks a server that didn't start, and std::_Exit skips those handlers on that path.
    EXPECT_EXIT(
        {
            if (debug_server_init(dbgtest::free_port()) != 1) std::_Exit(9);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The timers record their own events (no hook has to be filled first).
TEST(EventRing, DevicesRecordWithoutAnyHook) {
    timers_init();
    // Comes after timers_init, so that the counts below cover only the two register writes.
    event_ring_clear();
    timers_write(0x1F801118u, 0x1234);  // timer 1 target
    timers_write(0x1F801114u, 0x0058);  // mode: IRQ on target, repeat, pulse
    // The two writes together leave a single record. It carries the target value 0x1234 in aux and
    // 24 + 1 = 25 in detail for timer 1.
    ASSERT_EQ(event_ring_total(), 1u);
    EventRingEntry e{};
    ASSERT_TRUE(event_ring_get(0, &e));
    EXPECT_EQ(e.kind, EVR_ENQ);
    EXPECT_EQ(e.detail, 25) << "24 + timer";
    EXPECT_EQ(e.aux, 0x1234u);
    // Firing adds the matching EVR_DEQ record with the same detail, so a reader of the ring can
    // pair the two.
    timer_fire_irq(1);
    ASSERT_TRUE(event_ring_get(1, &e));
    EXPECT_EQ(e.kind, EVR_DEQ);
    EXPECT_EQ(e.detail, 25);
    event_ring_clear();
}

// Counts how often the start callback is called. Everything is static because the table takes a
// plain function pointer, which has no room for an object. The counter outlives a test, so its
// user resets it.
struct LatchProbe {
    static inline int entries = 0;
    static void entry() { ++entries; }
};

// The interpreter's game tables came in: its PC table closed the preload
// record at this frame.
bool tables_loaded_at(uint64_t frame) { return s_pc_table_preload.game_started && s_pc_table_preload.frame == frame; }

TEST(GameStartedLatch, TurnsOnOnceAtTheTitleEntryAndARestoreIsNoEntry) {
    // Static, so that the table stays valid for as long as it is attached.
    static const PsxGameStartOps kProbe = {.entry = LatchProbe::entry};
    ASSERT_TRUE(fntrace_attach(&kProbe));
    LatchProbe::entries = 0;
    s_pc_table_preload = PsxInterpPreload{};
    // The frame number serves as a time stamp. It changes to 12 and 13 further down, and the frame
    // stored in the preload record then tells which call loaded the tables.
    s_frame_count = 11;

    fntrace_set_game_range(0);
    fntrace_maybe_mark_game_started(nullptr, 0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 0) << "no entry known: the latch stays off";

    fntrace_set_game_range(0x80010000u);
    // A known entry arms the latch, and it stays armed until the start is seen. An address four
    // bytes past the entry must not set it off.
    EXPECT_NE(g_fntrace_latch_armed, 0);
    fntrace_maybe_mark_game_started(nullptr, 0x80010004u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_FALSE(s_pc_table_preload.game_started);
    // With the segment bits removed, 0xA0010000 and 0x80010000 both give 0x00010000, so a jump
    // through the other segment counts as the entry too.
    fntrace_note_transfer(nullptr, 0xA0010000u);  // the same physical address in another segment
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(g_fntrace_latch_armed, 0);
    s_frame_count = 12;
    fntrace_maybe_mark_game_started(nullptr, 0x80010000u);
    // The second arrival at the entry, at frame 12, must change nothing: still one callback, and
    // the tables still stamped with frame 11.
    EXPECT_EQ(LatchProbe::entries, 1);
    EXPECT_TRUE(tables_loaded_at(11)) << "the tables come in once, at the entry";

    // A state saved after the start: the game tables come back, no entry.
    fntrace_set_game_range(0x80010000u);
    // Setting the range again turns the started state off, which gives the restore below something
    // to turn on.
    EXPECT_EQ(fntrace_is_game_started(), 0);
    s_frame_count = 13;
    fntrace_restore_game_started(1);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    // Still 1: a restore loads the tables, at frame 13, but doesn't call the start callback,
    // because the title isn't being entered anew.
    EXPECT_EQ(LatchProbe::entries, 1);
    EXPECT_TRUE(tables_loaded_at(13));
    fntrace_restore_game_started(0);
    EXPECT_NE(g_fntrace_latch_armed, 0) << "off again: the entry is watched again";
    // Marking the start directly needs no address and counts as a real entry, so the callback runs
    // a second time.
    fntrace_mark_game_started(nullptr);
    EXPECT_EQ(LatchProbe::entries, 2);

    // The range, the attached table and the frame counter are all process-wide and are put back
    // for later tests.
    fntrace_set_game_range(0);
    fntrace_attach(nullptr);
    s_frame_count = 0;
}

// Commands whose module is not running in this build answer "off" with the
// fields a client expects; argument errors come first.
TEST(DebugStatus, ServicesThisBuildDoesNotRunReportThemselvesOff) {
    struct Case {
        const char* line;
        const char* error;  // null: ok
        const char* key;  // with ok: a member and its expected value
        json value;
    };
    // Each row checks one member, so a command appears once for every member of interest. The rows
    // for mod_cmd show the order of the checks: a missing name is reported before the name is
    // looked up.
    const Case cases[] = {
        {"{\"id\":1,\"cmd\":\"rewind_status\"}", nullptr, "enabled", false},
        {"{\"id\":1,\"cmd\":\"rewind_status\"}", nullptr, "snaps", 0},
        {"{\"id\":2,\"cmd\":\"netplay_status\"}", nullptr, "active", 0},
        {"{\"id\":2,\"cmd\":\"netplay_status\"}", nullptr, "architecture", "off"},
        {"{\"id\":2,\"cmd\":\"netplay_status\"}", nullptr, "stall", ""},
        {"{\"id\":3,\"cmd\":\"mod_cmd\"}", "name required", nullptr, nullptr},
        {"{\"id\":3,\"cmd\":\"mod_cmd\",\"name\":\"fps\"}", "unknown mod command", nullptr, nullptr},
        {"{\"id\":4,\"cmd\":\"mod_counters\"}", nullptr, "counters", json::array()},
        {"{\"id\":4,\"cmd\":\"mod_counters\"}", nullptr, "overflow", 0},
        {"{\"id\":5,\"cmd\":\"present_shot_seq\"}", nullptr, "wrote", 0},
        {"{\"id\":6,\"cmd\":\"snapshot_status\"}", nullptr, "callback_active", false},
        {"{\"id\":6,\"cmd\":\"snapshot_status\"}", nullptr, "host_call_depth", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const json j = json::parse(run(c.line), nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["ok"], c.error == nullptr) << j.dump();
        // A member that is absent compares as "(missing)". Indexing it directly would add a null
        // to the object, and the failure would then look like a wrong value.
        if (c.error) EXPECT_EQ(j["error"], c.error);
        else EXPECT_EQ(j.contains(c.key) ? j[c.key] : json("(missing)"), c.value) << j.dump();
    }
}

// What a mod command prints comes back as one safe JSON string.
TEST(DebugStatus, ModCommandsAndCountersComeThroughTheModOps) {
    static const DebugModOps kOps = {
        .run_command =
            [](const char* name, const char* args, char* out, size_t size) {
                // A result of -1 means that the name isn't known, and the server turns it into the
                // "unknown mod command" error. Other results, such as the 7 below, are passed to
                // the client.
                if (std::string(name) != "echo") return -1;
                std::snprintf(out, size, "%s\n\"q\"\x01\\", args);
                return 7;
            },
        .counters_snapshot =
            [](const char** names, uint64_t* counts, uint64_t* last, int max, uint64_t* overflow) {
                // Returns the number of rows filled in and writes none when the caller has no
                // room.
                if (max < 1) return 0;
                names[0] = "a\"b\\c\x02";
                counts[0] = 3;
                last[0] = 9;
                *overflow = 2;
                return 1;
            }};
    ASSERT_TRUE(debug_server_attach_mods(&kOps));
    json j = json::parse(run("{\"id\":1,\"cmd\":\"mod_cmd\",\"name\":\"echo\",\"args\":\"hi\"}"));
    EXPECT_EQ(j["result"], 7);
    // The \x01 is gone, while the line feed, the quotes and the backslash survive the trip through
    // JSON.
    EXPECT_EQ(j["reply"], "hi\n\"q\"\\") << "control characters dropped, the rest kept";
    EXPECT_EQ(json::parse(run("{\"id\":1,\"cmd\":\"mod_cmd\",\"name\":\"x\"}"))["error"], "unknown mod command");
    j = json::parse(run("{\"id\":2,\"cmd\":\"mod_counters\"}"));
    ASSERT_EQ(j["counters"].size(), 1u);
    // Counter names are treated more strictly than replies: the quote and the backslash are
    // dropped along with the control character, which leaves "abc".
    EXPECT_EQ(j["counters"][0]["name"], "abc");
    EXPECT_EQ(j["counters"][0]["count"], 3);
    EXPECT_EQ(j["counters"][0]["last_frame"], 9);
    EXPECT_EQ(j["overflow"], 2);
    debug_server_attach_mods(nullptr);
}

// The resident reports are asked with a buffer that grows until they fit,
// up to the last size the command allows; the frame window reaches the
// reporter as given (negative: from 0, or no upper bound).
uint32_t s_resident_need;  // bytes the fake report needs
uint64_t s_resident_lo, s_resident_hi;
// Stands in for a reporter: returns 0 and leaves the buffer alone if it is smaller than
// s_resident_need, otherwise writes the text and returns 1. The need is only pretended, so a large
// buffer can be demanded for a few bytes of text.
int fake_report(char* b, uint32_t n, const char* text) {
    if (n < s_resident_need) return 0;
    std::snprintf(b, n, "%s", text);
    return 1;
}
TEST(DebugStatus, ResidentReportsGrowTheirBufferUpToTheLastTry) {
    static const DebugResidentOps kOps = {
        .status_json = [](char* b, uint32_t n) { return fake_report(b, n, "[{\"title\":\"t\"}]"); },
        .events_json =
            [](char* b, uint32_t n, uint64_t lo, uint64_t hi, uint32_t) {
                s_resident_lo = lo;
                s_resident_hi = hi;
                return fake_report(b, n, "{\"total\":5,\"entries\":[]}");
            }};
    ASSERT_TRUE(debug_server_attach_resident(&kOps));
    struct Case {
        const char* line;
        uint32_t need;
        const char* error;  // null: ok
    };
    // The rows come in pairs, one at the largest buffer and one a single byte above it. Growing
    // fourfold from 4,096 bytes, the sixth try has 4096 << 10, or 4 MiB. From 65,536 bytes the
    // fifth try has 65536 << 8, or 16 MiB.
    const Case kCases[] = {
        {"{\"id\":1,\"cmd\":\"resident_status\"}", 4096u << 10, nullptr},  // the sixth try
        {"{\"id\":1,\"cmd\":\"resident_status\"}", (4096u << 10) + 1, "resident status too large"},
        {"{\"id\":1,\"cmd\":\"resident_events\"}", 65536u << 8, nullptr},  // the fifth try
        {"{\"id\":1,\"cmd\":\"resident_events\"}", (65536u << 8) + 1, "resident events too large"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.need);
        s_resident_need = c.need;
        const json j = json::parse(run(c.line), nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j.value("ok", !c.error), !c.error) << j.dump();
        if (c.error) { EXPECT_EQ(j["error"], c.error); }
    }
    // From here on any buffer is large enough, so the first try succeeds.
    s_resident_need = 0;
    json j = json::parse(run("{\"id\":2,\"cmd\":\"resident_status\"}"));
    EXPECT_EQ(j["packs"][0]["title"], "t");
    j = json::parse(run("{\"id\":3,\"cmd\":\"resident_events\",\"frame_lo\":-3,\"frame_hi\":-1}"));
    // The reporter's object holds no id. The reply joins the id of the request with the reporter's
    // own members.
    EXPECT_EQ(j["id"], 3);
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(s_resident_lo, 0u);
    // A negative upper bound arrives as the largest 64-bit value and so excludes no frame, while
    // the negative lower bound above became 0.
    EXPECT_EQ(s_resident_hi, UINT64_MAX);
    run("{\"id\":4,\"cmd\":\"resident_events\",\"frame_lo\":7,\"frame_hi\":9}");
    EXPECT_EQ(s_resident_lo, 7u);
    EXPECT_EQ(s_resident_hi, 9u);
    debug_server_attach_resident(nullptr);
    EXPECT_EQ(json::parse(run("{\"id\":5,\"cmd\":\"resident_status\"}"))["error"], "no resident packs");
}

// The EvCB ring exists once the server started; an observer's entry and
// exit snapshots land in it, and reading it changes nothing.
TEST(DebugEvcb, TheWalkRingHoldsEntryAndExitSnapshots) {
    // Needed for the ring to exist. Nothing polls here, as the requests go straight to the
    // dispatcher.
    ASSERT_EQ(debug_server_init(dbgtest::free_port()), 1);
    json j = json::parse(run("{\"id\":1,\"cmd\":\"evcb_walk_stats\"}"));
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["ring_cap"], 4096);
    EXPECT_EQ(j["max_entries"], 32);
    CPUState cpu{};
    // Register 4 is a0, which the dump shows again below.
    cpu.r[4] = 0xF0000001u;
    // The second argument is 0 for an entry and 1 for an exit, the third identifies the call. Call
    // 11 is closed, 12 is still open when 13 enters and is counted as unwound, and 13 stays
    // pending: three entries, one exit, four snapshots.
    evcb_walk_note(&cpu, 0, 11);
    evcb_walk_note(&cpu, 1, 11);
    evcb_walk_note(&cpu, 0, 12);
    evcb_walk_note(&cpu, 0, 13);  // the previous entry never saw its exit
    j = json::parse(run("{\"id\":2,\"cmd\":\"evcb_walk_stats\"}"));
    EXPECT_EQ(j["total"], 4);
    EXPECT_EQ(j["entry_count"], 3);
    EXPECT_EQ(j["exit_count"], 1);
    EXPECT_EQ(j["unwound_count"], 1);
    EXPECT_EQ(j["pending_active"], 1);
    const std::string dump = run("{\"id\":3,\"cmd\":\"evcb_walk_dump\",\"count\":3}");
    EXPECT_EQ(dump, run("{\"id\":3,\"cmd\":\"evcb_walk_dump\",\"count\":3}"));
    j = json::parse(dump);
    ASSERT_EQ(j["shown"], 3);
    // The snapshots are numbered 0 to 3, so the last three begin with number 1, the exit of call
    // 11.
    EXPECT_EQ(j["snapshots"][0]["seq"], 1) << "oldest first";
    EXPECT_EQ(j["snapshots"][0]["tag"], "exit");
    EXPECT_EQ(j["snapshots"][2]["fn_entry_seq"], 13);
    EXPECT_EQ(j["snapshots"][2]["a0"], "0xF0000001");
    // A count of 0 is raised to 1 instead of giving an empty dump.
    EXPECT_EQ(json::parse(run("{\"id\":4,\"cmd\":\"evcb_walk_dump\",\"count\":0}"))["shown"], 1);
    debug_server_shutdown();
}

}  // namespace

namespace {

// A presenter double: takes names without "..".
struct Presenter {
    // Static state, since the presenter table holds plain function pointers. `last` keeps the most
    // recent name accepted, and `done` is set by the test to play a finished capture.
    static inline std::string last;
    static inline uint32_t done = 0;
    static int request(const char* name, const char** why) {
        if (std::string(name).find("..") != std::string::npos) {
            *why = "the name leaves the captures folder";
            return 0;
        }
        last = name;
        return 1;
    }
    static uint32_t seq() { return done; }
    static int wrote() { return 1; }
};

// Captures of the presented picture are the presenter's: the server passes
// the name on, reports its progress and its refusals.
TEST(DebugCaptures, PresenterCapturesGoThroughThePresenterTable) {
    namespace fs = std::filesystem;
    static const DebugPresentShot kTable = {
        .request = Presenter::request, .seq = Presenter::seq, .wrote = Presenter::wrote};
    ASSERT_TRUE(debug_server_attach_presenter(&kTable));
    const fs::path dir = fs::current_path() / "captures_out";
    fs::create_directories(dir);
    debug_server_set_output_dir(dir.c_str());

    json j = json::parse(run("{\"id\":1,\"cmd\":\"present_shot\",\"path\":\"a/b.png\"}"));
    // The folder "a" doesn't exist in the output folder, yet the capture is accepted: the name is
    // judged by the presenter, not by the server's own path rules.
    EXPECT_EQ(j["staged"], true);
    // Staging doesn't advance the number. A client keeps this value and waits for present_shot_seq
    // to move past it, here from 0 to 1.
    EXPECT_EQ(j["seq"], 0);
    EXPECT_EQ(Presenter::last, "a/b.png");
    Presenter::done = 1;
    j = json::parse(run("{\"id\":2,\"cmd\":\"present_shot_seq\"}"));
    EXPECT_EQ(j["seq"], 1);
    EXPECT_EQ(j["wrote"], 1);
    j = json::parse(run("{\"id\":3,\"cmd\":\"present_shot\",\"path\":\"../b.png\"}"));
    // The text is the presenter's own reason, handed on unchanged.
    EXPECT_EQ(j["error"], "the name leaves the captures folder");

    debug_server_attach_presenter(nullptr);
    // The request has no path either, but the missing presenter is what gets reported.
    EXPECT_EQ(json::parse(run("{\"id\":6,\"cmd\":\"present_shot\"}"))["error"],
              "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    debug_server_set_output_dir(nullptr);
    fs::remove_all(dir);
}

}  // namespace
