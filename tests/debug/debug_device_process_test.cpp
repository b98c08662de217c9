// The device command families through the running program: `kestravo
// --headless --debug-port N` on the demo disc, asked over the socket once
// the disc's program has saved to and read back its card.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "demo_debug_run.h"

using nlohmann::json;
namespace fs = std::filesystem;

using kvtest::built;
using kvtest::Case;
using kvtest::Kestravo;
using kvtest::run_cases;

namespace {

// The demo's program writes its record to card 1 sector 0x3C2 and reads it
// back by frame 40.
TEST(DebugDeviceProcess, SioPadAndCardCommandsAfterTheDemosCardSave) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("sio_cards");
    // The demo's save and read-back are over by frame 40, so frame 60 leaves a margin. A failed
    // start ends the test here, because the cases below would only repeat that failure.
    ASSERT_TRUE(k.run_to(60)) << "the server answers and the guest runs";
    // The checks sit beside their requests, and those that need the run's directory capture k by
    // reference, so k must be declared before the list and outlive it.
    const std::vector<Case> cases = {
        {"port state and card counters",
         {{"id", 1}, {"cmd", "sio_state"}},
         [](const json& j) {
             EXPECT_EQ(j["ok"], true);
             // A lower bound, not an exact count, so further reads by the demo do not fail the
             // case. The next line then asks that each read started has also finished.
             EXPECT_GE(j["mc_reads"].get<int>(), 2) << "the save's read-back";
             EXPECT_EQ(j["mc_read_done"], j["mc_reads"]);
             EXPECT_GT(j["tx_writes"].get<int>(), 0);
             // Only the width is checked, which fits 0x and four hex digits, since the status bits
             // depend on the moment of asking.
             EXPECT_EQ(j["sio_stat"].get<std::string>().size(), 6u);
         }},
        {"both cards present, card 1 flushed",
         {{"id", 2}, {"cmd", "mc_status"}},
         [&](const json& j) {
             // Slots count from 0 and card files from 1, so slot0 is card1.mcd. The magic is given
             // twice, as text and as its bytes: M is 4D and C is 43.
             EXPECT_EQ(j["slot0"]["present"], true);
             EXPECT_EQ(j["slot0"]["magic"], "MC");
             EXPECT_EQ(j["slot0"]["magic_hex"], "4D43");
             EXPECT_EQ(j["slot0"]["flush_result"], 0);
             EXPECT_EQ(j["slot0"]["path"], (k.dir / "cards" / "card1.mcd").string());
         }},
        {"the record the demo saved",
         {{"id", 3}, {"cmd", "card_buffer_dump"}, {"offset", 0x3C2 * 128}, {"len", 9}},
         [](const json& j) {
             // Sector 0x3C2 is 962, and at 128 bytes a sector the record starts at byte 123136.
             // The nine bytes are the eight characters of KVDEMO01 and one byte for the run
             // number.
             EXPECT_EQ(j["len"], 9);
             EXPECT_EQ(j["hex"], "4b5644454d4f303101") << "KVDEMO01, run 1";
         }},
        {"a dump past the end returns what exists",
         {{"id", 4}, {"cmd", "card_buffer_dump"}, {"offset", 131000}, {"len", 256}},
         [](const json& j) {
             // A card holds 1024 sectors of 128 bytes, 131072 in all, so from offset 131000 only
             // 72 bytes remain of the 256 asked for, or 144 hex digits. The next two cases test
             // the edge itself: offset 131072 is accepted but has nothing to read, while 131073 is
             // refused as a bad offset.
             EXPECT_EQ(j["len"], 72);
             EXPECT_EQ(j["hex"].get<std::string>().size(), 144u);
         }},
        {"offset at the end reads nothing",
         {{"id", 5}, {"cmd", "card_buffer_dump"}, {"offset", 131072}},
         [](const json& j) { EXPECT_EQ(j["error"], "slot empty or read failed"); }},
        {"offset past the end",
         {{"id", 6}, {"cmd", "card_buffer_dump"}, {"offset", 131073}},
         [](const json& j) { EXPECT_EQ(j["error"], "bad offset"); }},
        {"bad slot",
         {{"id", 7}, {"cmd", "card_buffer_dump"}, {"slot", 2}},
         [](const json& j) { EXPECT_EQ(j["error"], "bad slot"); }},
        {"bad len",
         {{"id", 8}, {"cmd", "card_buffer_dump"}, {"len", 0}},
         [](const json& j) { EXPECT_EQ(j["error"], "bad len"); }},
        {"the read of the saved sector among the transactions",
         {{"id", 9}, {"cmd", "card_txn_dump"}, {"count", 65536}, {"slot", 0}},
         [](const json& j) {
             // 0x52 is the card protocol's read command. Command, sector and end reason must match
             // in one entry, so a write to the same sector or a read broken off does not count.
             // The large count in the request keeps this early read from being cut off by later
             // transactions.
             bool read_back = false;
             for (const json& t : j["entries"])
                 if (t["cmd"] == "0x52" && t["sector"] == "0x03C2" && t["end_reason"] == "success") read_back = true;
             EXPECT_TRUE(read_back) << j.dump().substr(0, 400);
             EXPECT_EQ(j["emitted"].get<size_t>(), j["entries"].size());
         }},
        {"the byte trace's newest bytes",
         {{"id", 10}, {"cmd", "sio_trace"}, {"count", 0}},
         [](const json& j) {
             EXPECT_EQ(j["count"], 1) << "count 0 asks for one";
             ASSERT_EQ(j["entries"].size(), 1u);
             // Sequence numbers start at 0 and total counts the bytes recorded, so the newest
             // entry is total - 1: with 500 bytes recorded it carries 499.
             EXPECT_EQ(j["entries"][0]["seq"].get<uint32_t>() + 1, j["total"].get<uint32_t>());
         }},
        {"a window past the newest byte ends there",
         {{"id", 11}, {"cmd", "sio_trace_window"}, {"seq", 2}, {"before", 5}, {"after", -1}},
         [](const json& j) {
             // Five bytes before number 2 would start at -3, so the window is cut to start at 0
             // and holds bytes 0, 1 and 2. The trace must still hold its very first bytes when
             // this is asked, which a much longer run beforehand could change.
             ASSERT_EQ(j["emitted"], 3) << "0..2: before reaches the anchor, after -1 stops at it";
             EXPECT_EQ(j["entries"][2]["seq"], 2);
         }},
        {"a window without its anchor",
         {{"id", 12}, {"cmd", "sio_irq_window"}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing byte_seq"); }},
        {"card reads in the read summary",
         {{"id", 13}, {"cmd", "card_read_summary"}},
         [](const json& j) {
             // This summary gives the sector as a plain number, 962 for 0x3C2, and its bytes in
             // upper-case hex, unlike the buffer dump. The rfind from position 0 can match only at
             // the start, so it tests for a prefix and leaves the run number after KVDEMO01 out of
             // the comparison.
             bool saved = false;
             for (const json& e : j["entries"])
                 if (e["sector"] == 962 && e["data_peek"].get<std::string>().rfind("4B5644454D4F3031", 0) == 0)
                     saved = true;
             EXPECT_TRUE(saved) << j.dump();
         }},
        {"the guest's copies of card bytes",
         {{"id", 14}, {"cmd", "card_data_writes"}, {"count", 5000}},
         [](const json& j) {
             // avail tells what there is to return and count what this answer returned, so only
             // count has to match the entries.
             EXPECT_GT(j["avail"].get<int>(), 0);
             EXPECT_EQ(j["count"].get<size_t>(), j["entries"].size());
         }},
        {"pacing model",
         {{"id", 15}, {"cmd", "pace_state"}},
         [](const json& j) {
             EXPECT_EQ(j["sio_model"], "cycle_paced");
             EXPECT_EQ(j["sio_quantum_cycles"], 64);
         }},
        {"rings nothing records into answer empty",
         {{"id", 16}, {"cmd", "card_trace_dump"}, {"addr_lo", "0x100"}},
         [](const json& j) {
             // filtered is 1 although no entry comes back, so it reflects the address bound in the
             // request and is no count of matches.
             EXPECT_EQ(j["filtered"], 1);
             EXPECT_TRUE(j["entries"].empty());
         }},
        {"burst statistics are the zero form",
         {{"id", 17}, {"cmd", "sio_burst_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["last_break_reason"], "n/a");
             EXPECT_EQ(j["calls"], 0);
         }},
    };
    run_cases(k, cases);
    // A reset empties the summary.
    EXPECT_EQ(k.ask({{"id", 20}, {"cmd", "card_read_summary_reset"}})["ok"], true);
    // The guest keeps running between the two requests. The count stays 0 because the demo does
    // its card reads early in the run, so a demo that read its card again and again could fail
    // here.
    EXPECT_EQ(k.ask({{"id", 21}, {"cmd", "card_read_summary"}})["count"], 0);
}

// With the server there, the sound histories hold what happened from boot:
// every entry a real one (its sequence number in place), the newest the last
// counted, and the output tap's WAV the whole run's sound.
TEST(DebugDeviceProcess, SoundHistoriesRecordedFromBoot) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("sound_histories");
    ASSERT_TRUE(k.run_to(120)) << "the server answers and the guest runs";
    // With total events counted from 0, the newest n must carry the numbers total - n to total -
    // 1: for a total of 10 and 4 entries, 6, 7, 8 and 9. A gap, a repeat or an unfilled entry
    // breaks the run. An empty list is refused first, since the loop would pass it unseen. A
    // failed assertion leaves only this lambda, and the test goes on.
    const auto consecutive = [](const json& events, uint64_t total) {
        ASSERT_FALSE(events.empty());
        for (size_t i = 0; i < events.size(); ++i)
            ASSERT_EQ(events[i]["seq"].get<uint64_t>(), total - events.size() + i) << events[i].dump();
    };
    const json spu = k.ask({{"id", 1}, {"cmd", "spu_events"}, {"count", 4096}});
    ASSERT_EQ(spu["ok"], true) << spu.dump();
    consecutive(spu["events"], spu["total"].get<uint64_t>());
    // Asking for a frame above 0 ties the key-on to the running program and passes over events
    // stamped with frame 0.
    bool keyon = false;
    for (const json& e : spu["events"]) keyon |= e["kind"] == "KEYON" && e["frame"].get<uint32_t>() > 0;
    EXPECT_TRUE(keyon) << spu.dump().substr(0, 400);
    const json ev = k.ask({{"id", 2}, {"cmd", "audio_events"}, {"count", 8192}});
    ASSERT_EQ(ev["ok"], true) << ev.dump();
    consecutive(ev["events"], ev["total"].get<uint64_t>());
    // The path is relative and is looked for below in the run's own directory, so runs do not
    // overwrite each other's sound.
    const json wav = k.ask({{"id", 3}, {"cmd", "audio_wav"}, {"tap", 0}, {"path", "tap0.wav"}});
    ASSERT_EQ(wav["ok"], true) << wav.dump();
    EXPECT_GT(wav["frames"].get<int64_t>(), 0);
    // Equality holds only while the tap still keeps everything since boot. Running far beyond
    // frame 120 before asking could make the file shorter than the total.
    EXPECT_EQ(wav["frames"].get<uint64_t>(), wav["tap_total"].get<uint64_t>()) << "nothing dropped yet";
    std::ifstream in(k.dir / "tap0.wav", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A plain PCM WAV header takes 44 bytes, so a larger file has at least one byte of sound. The
    // search for a non-zero byte starts at 44 as well, because the header's own bytes would always
    // satisfy it.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_NE(bytes.find_first_not_of('\0', 44), std::string::npos) << "the demo's sound, not silence";
}

// The drive after the boot ROM has read SYSTEM.CNF and the program.
TEST(DebugDeviceProcess, CdromCommandsAfterBoot) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("cdrom");
    ASSERT_TRUE(k.run_to(60)) << "the server answers and the guest runs";
    // The order matters near the end: the tray log case expects exactly the entries left by the
    // disc_select and cd_reinsert cases before it.
    const std::vector<Case> cases = {
        {"controller snapshot",
         {{"id", 1}, {"cmd", "cdrom_state"}},
         [](const json& j) {
             // The flag is the number 1, not true. The JSON library does not treat the two as
             // equal, so the type is part of what is checked.
             EXPECT_EQ(j["has_disc"], 1);
             EXPECT_GT(j["seq"].get<uint64_t>(), 0u);
             EXPECT_EQ(j["read_msf"].size(), 3u);
             // 2048 is the user data of a CD data sector, without sync, header and error
             // correction.
             EXPECT_EQ(j["last_sector"]["size"], 2048);
         }},
        {"the boot's commands, newest first",
         {{"id", 2}, {"cmd", "cdrom_command_history"}, {"count", 8192}},
         [](const json& j) {
             // Two entries are needed before the first two can be compared. Newest first means
             // that the sequence numbers fall along the list.
             ASSERT_GT(j["emitted"].get<int>(), 1);
             const json& e = j["entries"];
             EXPECT_GT(e[0]["seq"].get<uint64_t>(), e[1]["seq"].get<uint64_t>());
             // 0x06 is the drive's ReadN command. The kind must be exec too, so a record of
             // another kind for the same command is not enough.
             bool read_n = false;
             for (const json& c : e)
                 if (c["cmd"] == "0x06" && c["kind"] == "exec") read_n = true;
             EXPECT_TRUE(read_n) << "ReadN ran";
         }},
        {"a frame filter above every record",
         {{"id", 3}, {"cmd", "cdrom_trace_dump"}, {"frame_lo", 1000000}},
         [](const json& j) {
             // total ignores the filter, so a value above 0 shows that the frame bound emptied the
             // answer and not a trace without records.
             EXPECT_EQ(j["emitted"], 0);
             EXPECT_GT(j["total"].get<uint64_t>(), 0u);
         }},
        {"the trace's newest records, oldest first",
         {{"id", 4}, {"cmd", "cdrom_trace_dump"}, {"count", 3}},
         [](const json& j) {
             // The order is the reverse of the command history's: here the numbers rise from the
             // first entry to the last.
             ASSERT_EQ(j["emitted"], 3);
             EXPECT_LT(j["entries"][0]["seq"].get<uint64_t>(), j["entries"][2]["seq"].get<uint64_t>());
         }},
        {"a sector dump is cut to the sector",
         {{"id", 5}, {"cmd", "cdrom_sector_dump"}, {"len", 5000}},
         [](const json& j) {
             // 2340 is a raw sector of 2352 bytes less its 12 sync bytes. It is an upper limit
             // because the sector last read may be shorter, such as the 2048 bytes in the snapshot
             // above.
             EXPECT_LE(j["len"].get<int>(), 2340);
             EXPECT_EQ(j["hex"].get<std::string>().size(), size_t(j["len"].get<int>()) * 2);
         }},
        {"an offset past the sector reads nothing",
         {{"id", 6}, {"cmd", "cdrom_sector_dump"}, {"offset", 9999}},
         [](const json& j) {
             // Unlike the card buffer dump, which answers an error for a bad offset, this command
             // replies with a length of 0 and an empty string.
             EXPECT_EQ(j["len"], 0);
             EXPECT_EQ(j["hex"], "");
         }},
        {"sector history with an LBA filter",
         {{"id", 7}, {"cmd", "cdrom_sector_history"}, {"lba", "0x10"}},
         [](const json& j) {
             // The filter is sent as hex text, and 0x10 is sector 16, where ISO 9660 puts the
             // primary volume descriptor. The loop alone would pass on an empty list, so the line
             // after it asks for at least one entry.
             for (const json& e : j["entries"]) EXPECT_EQ(e["lba"], 16);
             EXPECT_GT(j["emitted"].get<int>(), 0) << "the volume descriptor was read";
         }},
        {"timing statistics",
         {{"id", 8}, {"cmd", "cdrom_timing"}},
         [](const json& j) { EXPECT_GT(j["records"].get<uint64_t>(), 0u); }},
        {"an empty LBA window",
         {{"id", 9}, {"cmd", "cd_read_log"}, {"lba_lo", 100}, {"lba_hi", 50}},
         [](const json& j) { EXPECT_EQ(j["count"], 0); }},
        {"turbo loads with n 2 changes nothing",
         {{"id", 10}, {"cmd", "turbo_loads"}, {"n", 2}},
         [](const json& j) { EXPECT_EQ(j["enabled"], 0); }},
        {"turbo loads switched on",
         {{"id", 11}, {"cmd", "turbo_loads"}, {"n", 1}},
         [](const json& j) { EXPECT_EQ(j["enabled"], 1); }},
        {"the instant rate is kept within 1..4096",
         {{"id", 12}, {"cmd", "cdrom_instant_rate"}, {"n", 100000}},
         [](const json& j) { EXPECT_EQ(j["instant_max_per_frame"], 4096); }},
        {"a single disc is its own roster, with nothing to swap to",
         {{"id", 13}, {"cmd", "disc_select"}, {"n", 2}},
         [](const json& j) {
             // Discs are numbered from 1. The request for disc 2 fails and disc 1 stays selected.
             EXPECT_EQ(j["ok"], false);
             EXPECT_EQ(j["count"], 1);
             EXPECT_EQ(j["selected"], 1);
         }},
        {"reinsert", {{"id", 14}, {"cmd", "cd_reinsert"}}, [](const json& j) { EXPECT_EQ(j["ok"], true); }},
        {"the refusal and the reinsert in the tray log",
         {{"id", 15}, {"cmd", "disc_tray_log"}},
         [](const json& j) {
             // A refused request is logged like a successful one, and the oldest event comes
             // first.
             ASSERT_EQ(j["events"].size(), 2u);
             EXPECT_EQ(j["events"][0]["origin"], "debug_select");
             EXPECT_EQ(j["events"][0]["result"], "no_roster");
             EXPECT_EQ(j["events"][1]["origin"], "debug_reinsert");
             EXPECT_EQ(j["events"][1]["result"], "ok");
         }},
    };
    run_cases(k, cases);
}

// A two-disc title (the demo disc and a copy of it): disc 2 is mounted on
// request and the tray log says who asked.
TEST(DebugDeviceProcess, DiscSelectMountsDiscTwoOfATwoDiscTitle) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path copy = fs::current_path() / "disc_two";
    std::string one, two;
    // The call fills in the two disc names, which the first case compares with the program's list,
    // and returns the configuration that the run is started with.
    const std::string toml = kvtest::two_disc_title(copy, &one, &two);
    {
        Kestravo k("two_discs", toml);
        ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
        // Each case builds on the selection left by the one before: 1 at first, 2 after the swap,
        // and still 2 after the refusal.
        const std::vector<Case> cases = {
            {"n 0 lists and keeps the selection",
             {{"id", 1}, {"cmd", "disc_select"}},
             [&](const json& j) {
                 // Without n the request only lists the discs. It leaves no tray event, which is
                 // why three disc_select requests give two log entries below.
                 EXPECT_EQ(j["ok"], true);
                 EXPECT_EQ(j["count"], 2);
                 EXPECT_EQ(j["selected"], 1);
                 EXPECT_EQ(j["discs"], json({one, two}));
             }},
            {"disc 2",
             {{"id", 2}, {"cmd", "disc_select"}, {"n", 2}},
             [](const json& j) {
                 EXPECT_EQ(j["ok"], true);
                 EXPECT_EQ(j["selected"], 2);
                 EXPECT_GT(j["sectors"].get<int>(), 0);
             }},
            {"disc 3 is out of range",
             {{"id", 3}, {"cmd", "disc_select"}, {"n", 3}},
             [](const json& j) {
                 EXPECT_EQ(j["ok"], false);
                 EXPECT_EQ(j["selected"], 2);
             }},
            {"the tray log",
             {{"id", 4}, {"cmd", "disc_tray_log"}},
             [](const json& j) {
                 ASSERT_EQ(j["events"].size(), 2u);
                 const json& e = j["events"][0];
                 EXPECT_EQ(e["origin"], "debug_select");
                 EXPECT_EQ(e["requested"], 2);
                 EXPECT_EQ(e["from"], 1);
                 EXPECT_EQ(e["to"], 2);
                 EXPECT_EQ(e["result"], "ok");
                 // A number beyond a two-disc list is reported as out_of_range, whereas the
                 // single-disc title above answers no_roster.
                 EXPECT_EQ(j["events"][1]["result"], "out_of_range");
             }},
        };
        run_cases(k, cases);
    }
    // The inner block has ended the run by now, so the copied disc is deleted only after the
    // program that mounted it is gone.
    fs::remove_all(copy);
}

}  // namespace
