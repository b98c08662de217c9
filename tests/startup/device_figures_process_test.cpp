// Device figures of the running program on fixture discs. One takes each
// vertical blank as an interrupt (the boot ROM's handler counts it), waits
// for it reading GPUSTAT and sets two drawing offsets a frame (Y the frame
// mod 8, then 100): `vblank_rate` counts the deliveries, the blanks the
// status-poll shortcut raised and the last frame's offsets; `irq_exc_stats`
// the deliveries by line. Another reads sectors through DMA channel 3 in
// halves: `dma_cdrom_history` records where in the drive's buffer each
// transfer began and ended. A third decodes a movie: while the decoder gives
// pictures the frame history keeps no records unless PSX_DEBUG_FMV_QUIET=0.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;
using nlohmann::json;

namespace {

struct Row {
    const char* name;
    std::vector<std::string> env;
    // Two vblank_rate replies at least 20 frames apart (the program enables
    // the interrupt only once it runs) and irq_exc_stats after them.
    std::function<void(const json& before, const json& rate, const json& exc)> check;
};

uint64_t u(const json& v) { return v.get<uint64_t>(); }

// A fixture program on a disc of its own, headless with the debug server.
struct FixtureRun {
    InstallTree tree;
    kvtest::KestravoProcess k;
    FixtureRun(const std::string& program, std::vector<std::string> env) {
        const fs::path dir = tree.shared / "install";
        const fs::path exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_program_disc(dir, "disc.iso", fixture_program(program, 1000000));
        env.push_back("HOME=" + (tree.root / "home").string());
        k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--disc",
                 (dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
                env, tree.root, tree.root / "run.log");
    }
    std::string log() const { return read_text(tree.root / "run.log"); }
};

TEST(VblankFiguresProcess, DeliveriesThePollShortcutAndTheDrawingOffsets) {
    const Row rows[] = {
        {"each vertical blank raised is delivered",
         {},
         [](const json& before, const json& rate, const json& exc) {
             const uint64_t raised = u(rate["cycle_paced_raise"]) - u(before["cycle_paced_raise"]);
             const uint64_t delivered = u(rate["delivered"]) - u(before["delivered"]);
             EXPECT_GE(raised, 20u);
             EXPECT_LE(delivered, raised + 1);
             EXPECT_GE(delivered + 1, raised) << "every blank is taken";
             EXPECT_EQ(u(rate["pollhack_raise"]), 0u) << "the shortcut is off by default";
             EXPECT_EQ(rate["doff_cnt"], 2) << "two offset commands a frame";
             EXPECT_EQ(rate["doff_max"], 100);
             EXPECT_GE(rate["doff_min"].get<int>(), 0);
             EXPECT_LE(rate["doff_min"].get<int>(), 7);
             EXPECT_EQ(u(exc["src"]["vblank"]["n"]), u(exc["exits"])) << "only the vertical blank is enabled";
             EXPECT_GT(u(exc["src"]["vblank"]["cyc"]), 0u);
             EXPECT_EQ(u(exc["src"]["cdrom"]["n"]), 0u);
             EXPECT_EQ(u(exc["exc_cycles"]), u(exc["src"]["vblank"]["cyc"]));
             EXPECT_GE(u(exc["deliveries"]), u(exc["exits"]));
         }},
        {"the status-poll shortcut raises blanks of its own",
         {"PSX_POLLHACK_VBLANK=1"},
         [](const json& before, const json& rate, const json&) {
             EXPECT_GT(u(rate["pollhack_raise"]), u(before["pollhack_raise"]));
             EXPECT_GT(u(rate["delivered"]) - u(before["delivered"]),
                       u(rate["cycle_paced_raise"]) - u(before["cycle_paced_raise"]))
                 << "the shortcut's blanks are taken too";
             EXPECT_EQ(rate["doff_max"], 100);
             EXPECT_GT(rate["doff_cnt"].get<int>(), 2) << "the program runs a frame per blank taken";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixtureRun run("disc_vblank_irq.exe", row.env);
        const kvtest::KestravoProcess& k = run.k;
        ASSERT_TRUE(k.reach_frame(40)) << run.log();
        const json before = k.ask(json{{"id", 1}, {"cmd", "vblank_rate"}});
        // The guest runs on between requests: 20 frames from one known to be
        // at or after the first reply, however late that reply was served.
        const uint64_t since = k.ask(json{{"cmd", "frame"}}).value("frame", uint64_t(0));
        ASSERT_TRUE(k.reach_frame(since + 20)) << run.log();
        const json rate = k.ask(json{{"id", 1}, {"cmd", "vblank_rate"}});
        const json exc = k.ask(json{{"id", 2}, {"cmd", "irq_exc_stats"}});
        ASSERT_EQ(rate.value("ok", false), true) << rate.dump();
        ASSERT_EQ(exc.value("ok", false), true) << exc.dump();
        row.check(before, rate, exc);
        run.k.quit_and_reap();
    }
}

TEST(CdromDmaHistoryProcess, EachTransferKeepsWhereItReadTheSector) {
    FixtureRun run("disc_dma_read.exe", {});
    ASSERT_TRUE(run.k.reach_frame(40)) << run.log();
    const json h = run.k.ask(json{{"id", 1}, {"cmd", "dma_cdrom_history"}, {"newest", 1}, {"count", 16}});
    ASSERT_EQ(h.value("ok", false), true) << h.dump();
    ASSERT_GE(h["entries"].size(), 8u) << h.dump();
    int firsts = 0;
    for (const json& e : h["entries"]) {
        SCOPED_TRACE(e.dump());
        ASSERT_EQ(e["moved_words"], 256);
        EXPECT_EQ(e["sector_size"], 2048) << "a data sector's 2,048 bytes";
        const int start = e["sector_read_pos_start"], end = e["sector_read_pos_end"];
        EXPECT_EQ(end - start, 1024) << "256 words taken";
        EXPECT_TRUE(start == 0 || start == 1024) << "the first or the second half";
        EXPECT_EQ(e["sector_available_start"], 1);
        EXPECT_EQ(e["sector_available_end"], start == 0 ? 1 : 0) << "the second half empties the buffer";
        EXPECT_GE(e["lba"].get<int>(), 16);
        EXPECT_LE(e["lba"].get<int>(), 19);
        if (start == 0 && e["lba"] == 16) {
            ++firsts;
            EXPECT_EQ(e["first_words"][0], "0x30444301") << "the volume descriptor's \\x01CD0";
        }
    }
    EXPECT_GE(firsts, 1);
    run.k.quit_and_reap();
}

TEST(FmvQuietProcess, TheMoviesFramesStayOutOfTheHistoryUnlessSwitchedOff) {
    const struct {
        const char* env;
        bool recorded;
    } rows[] = {{"PSX_DEBUG_FMV_QUIET=1", false}, {"PSX_DEBUG_FMV_QUIET=0", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.env);
        FixtureRun run("disc_mdec_movie.exe", {row.env});
        ASSERT_TRUE(run.k.reach_frame(80)) << run.log();
        const json f = run.k.ask(json{{"cmd", "get_frame"}, {"frame", 60}});
        EXPECT_EQ(f.value("ok", false), row.recorded) << f.dump();
        if (!row.recorded) { EXPECT_EQ(f["error"], "frame record mismatch") << "the slot holds an older frame"; }
        run.k.quit_and_reap();
    }
}

}  // namespace
