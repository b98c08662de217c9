// Render passes in a running kestravo: the demo disc on the hidden OpenGL
// context, held at a frame, runs passes from the debug port. Each pass's
// fill lands in its own image (written as a PNG), while RAM, VRAM, the
// registers and the device counters afterwards are exactly what they were:
// the machine digest before and after a pass agree and the guest runs on.
// Refused stores are counted by class, a device read fails the pass, the
// lowered watchdog stops a runaway loop, and the eighth fault switches
// passes off.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "interp_harness.h"

using kvtest::built;
using kvtest::Case;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Holds the running demo at a frame, runs render passes over a 64 x 32 VRAM rectangle, and
// compares the machine afterwards with what was read before the first pass. The helpers build GP0
// words and small MIPS routines, turn them into hex for write_bulk, and decode the dumped PNGs to
// RGB. The cases share one process and build on each other: counters add up, a dump writes the
// image of the pass before it, and faults count towards the limit of eight. The hold must be in
// force first, so held_after polls until the frame number passes the one that served the pause,
// giving up after 3000 polls.
bool held_after(const Kestravo& k, uint64_t served) {
    for (int polls = 0; polls < 3000; ++polls)
        if (k.frame() > served) return true;
    return false;
}

// Reads a big-endian word, so bytes 00 00 01 00 give 256. Each char goes through uint8_t first,
// because a signed char of 0x80 or more would spread ones over the higher bytes. The caller makes
// sure four bytes are there.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

// The RGB rows of an 8-bit RGB PNG (filter bytes dropped); empty when not one.
std::vector<uint8_t> png_rgb(const std::string& png, uint32_t* w, uint32_t* h) {
    // 33 bytes are the signature (8) and the whole header chunk (25), so the width at 16 and the
    // height at 20 can be read. On this early return *w and *h stay untouched.
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return {};
    *w = be32(png, 16), *h = be32(png, 20);
    std::string idat;
    // A chunk is length, type, data and CRC, 12 bytes besides the data. The image may be split
    // over several IDAT chunks that form one zlib stream, so they are joined before inflating.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    // Each row is one filter byte and w * 3 colour bytes: a 256 x 128 image inflates to 769 * 128
    // = 98432 bytes. Filters are not undone, so the colours hold for rows stored with filter type
    // 0.
    std::vector<uint8_t> raw(size_t(*w * 3 + 1) * *h);
    // Goes in as the room in raw and comes back as the bytes written; a stream that needs more
    // room makes uncompress fail, and the result is empty.
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return {};
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < *h; ++y)
        rgb.insert(rgb.end(), raw.begin() + y * (*w * 3 + 1) + 1, raw.begin() + (y + 1) * (*w * 3 + 1));
    return rgb;
}

// GP0 fill of (x, y, w, h) with a 24-bit colour (0xBBGGRR).
std::vector<uint32_t> fill(uint32_t bgr, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The high half-word is y or the height, the low one x or the width. fill(0x0000FF, 512, 256,
    // 64, 32) gives 0x020000FF, 0x01000200, 0x00200040, a red fill.
    return {0x02000000u | bgr, y << 16 | x, h << 16 | w};
}

// Guest code for a pass: a green fill of the pass rectangle through GP0 and
// a RAM store, ending where the span stops.
constexpr uint32_t kRoutine = 0x80180000u;
std::vector<uint32_t> guest_fill() {
    using namespace mips;
    // Register 8 holds the GP0 port 0x1F801810, and register 9 carries the words of fill(0x00FF00,
    // 512, 256, 64, 32) in turn. The last store puts 0x00200040 at 0x80100000, the address the
    // test reads before and after the passes, so a missed rollback shows there.
    return {lui(8, 0x1F80), ori(8, 8, 0x1810), lui(9, 0x0200), ori(9, 9, 0xFF00), sw(9, 0, 8),
            lui(9, 0x0100), ori(9, 9, 0x0200), sw(9, 0, 8),    lui(9, 0x0020),    ori(9, 9, 0x0040),
            sw(9, 0, 8),    lui(10, 0x8010),   sw(9, 0, 10)};
}
// A loop that never reaches its span's end.
constexpr uint32_t kRunaway = 0x80180100u;
std::vector<uint32_t> runaway() {
    using namespace mips;
    // A branch offset counts from the delay slot, so -1 leads back to the branch itself. The nop
    // fills the delay slot.
    return {beq(0, 0, -1), nop()};
}

// Guest code for a pass that writes RAM pages nothing earlier in the pass
// wrote: an ordering-table clear by DMA over 0x8012F000-0x80130FFF, then a
// processor store at 0x80121000.
constexpr uint32_t kFreshPages = 0x80180200u;
std::vector<uint32_t> fresh_pages() {
    using namespace mips;
    // Sets the enable bit of DMA channel 6 in 0x1F8010F0, keeping the other bits; the nop covers
    // the load delay. The clear runs downwards from 0x80130FFC for 0x800 words, or 0x2000 bytes,
    // and so ends at 0x8012F000. The final store reaches its page through the processor instead,
    // so both write paths are covered.
    return {lui(8, 0x1F80),      ori(8, 8, 0x1000),   lw(9, 0xF0, 8),     nop(),
            lui(10, 0x0800),     or_(9, 9, 10),       sw(9, 0xF0, 8),     lui(10, 0x8013),
            ori(10, 10, 0x0FFC), sw(10, 0xE0, 8),     ori(10, 0, 0x0800), sw(10, 0xE4, 8),
            lui(10, 0x1100),     ori(10, 10, 0x0002), sw(10, 0xE8, 8),    lui(8, 0x8012),
            lui(9, 0x1234),      ori(9, 9, 0x5678),   sw(9, 0x1000, 8)};
}
// The drawing area over all of VRAM and a flat triangle over 0-63 x 0-31,
// outside the pass rectangle.
std::vector<uint32_t> wide_triangle() {
    // The first three words set the drawing area to (0,0)-(1023,511) and the offset to zero, state
    // that the pass must also put back. The green triangle has corners (0,0), (64,0) and (0,32);
    // its right and bottom edges are not drawn.
    return {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0x2000FF00u, 0x00000000u, 0x00000040u,
            0x00200000u};
}

std::string hex_words(const std::vector<uint32_t>& words) {
    std::string out;
    char b[3];
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first, the order of guest memory: lui(8, 0x1F80) is 0x3C081F80 and
            // becomes 801f083c.
            std::snprintf(b, sizeof b, "%02x", (w >> (8 * i)) & 0xFF);
            out += b;
        }
    return out;
}

// The share of pixels of an RGB image whose channels are (r, g, b) within 16.
double share(const std::vector<uint8_t>& rgb, int r, int g, int b) {
    size_t n = 0;
    // Each test yields 0 or 1, so n counts the matching pixels. The limit is strict: a channel
    // that is 15 off still matches, 16 does not.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += std::abs(rgb[i] - r) < 16 && std::abs(rgb[i + 1] - g) < 16 && std::abs(rgb[i + 2] - b) < 16;
    return rgb.empty() ? 0.0 : double(n) / double(rgb.size() / 3);
}

// Used after failed and discarded passes as well as kept ones, since each must leave the same
// digest. The mismatch count says something only because the run sets PSX_RENDER_PASS_VERIFY=1.
void same_machine(const json& j) {
    EXPECT_EQ(j["state_before"], j["state_after"]) << j.dump();
    EXPECT_EQ(j["stats"]["verify_mismatch"], 0) << j.dump();
}

// The order matters: hold the machine, write the guest routines, take the reference reads, run the
// cases, compare, and only then use up the fault limit, because no pass is accepted after that.
TEST(RenderPassProcess, APassDrawsItsImageAndPutsTheMachineBack) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("render_pass", "",
               {"GALLIUM_DRIVER=llvmpipe", "PSX_RENDER_PASS_VERIFY=1", "PSX_RENDER_PASS_WATCHDOG=20000"},
               {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(30));
    const json pause = k.ask({{"id", 1}, {"cmd", "host_pause"}, {"on", 1}});
    ASSERT_EQ(pause.value("ok", false), true) << pause.dump();
    ASSERT_TRUE(held_after(k, pause.value("frame", uint64_t(0))));
    const json ram0 = k.ask({{"id", 2}, {"cmd", "read_ram"}, {"addr", "0x80100000"}, {"len", 16}});
    const json regs0 = k.ask({{"id", 3}, {"cmd", "get_registers"}});
    ASSERT_TRUE(regs0.contains("gpr")) << regs0.dump();

    const std::vector<uint32_t> routine = guest_fill();
    ASSERT_EQ(k.ask({{"id", 5}, {"cmd", "write_bulk"}, {"addr", "0x80180000"}, {"hex", hex_words(routine)}})
                  .value("ok", false),
              true);
    ASSERT_EQ(k.ask({{"id", 6}, {"cmd", "write_bulk"}, {"addr", "0x80180100"}, {"hex", hex_words(runaway())}})
                  .value("ok", false),
              true);
    const std::vector<uint32_t> fresh = fresh_pages();
    ASSERT_EQ(
        k.ask({{"id", 8}, {"cmd", "write_bulk"}, {"addr", "0x80180200"}, {"hex", hex_words(fresh)}}).value("ok", false),
        true);
    // These 32 bytes straddle 0x80130000, so they sample both 4 KB pages that the DMA clear
    // writes.
    const json pages0 = k.ask({{"id", 9}, {"cmd", "read_ram"}, {"addr", "0x8012FFF0"}, {"len", 32}});
    const json peek0 = k.ask({{"id", 4}, {"cmd", "gl_fbo_peek"}, {"x", 0}, {"y", 0}, {"w", 16}, {"h", 4}});
    ASSERT_TRUE(peek0.contains("hex")) << peek0.dump();
    const json shot0 = k.ask({{"id", 30}, {"cmd", "screenshot_hires"}, {"path", "before.png"}});
    ASSERT_EQ(shot0.value("scale", 0), 4) << shot0.dump();
    // Lies away from the VRAM origin, where the peek, the outside fill and the wide triangle all
    // fall, so anything left behind by those passes shows in the peek.
    const json rect = {512, 256, 64, 32};
    const std::vector<Case> cases = {
        {"generic passes are not offered, eye passes are",
         {{"id", 10}, {"cmd", "render_pass_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["status"], 1) << j.dump();
             // 0 is the accepted state; render_pass_refuse turns it to 2 and the fault limit to 3.
             EXPECT_EQ(j["stereo_status"], 0);
             EXPECT_EQ(j["local_status"], 4);
         }},
        {"a fill inside the pass rectangle is kept; stores outside the policy are dropped",
         {{"id", 11},
          {"cmd", "render_pass_run"},
          {"rect", rect},
          {"gp0", fill(0x0000FF, 512, 256, 64, 32)},
          {"stores",
           {{0x80100000u, 0xDEADBEEFu},
            {0x1F801C00u, 0x1234u},
            {0x1F801814u, 0x05000000u},
            {0x1F801814u, 0x50000000u},
            {0x1F801100u, 7u}}}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 1) << j.dump();
             same_machine(j);
             // 64 x 32 at scale 4 is 256 x 128.
             EXPECT_EQ(j["image"], json({256, 128})) << "the pass's image at the internal scale";
             const json& s = j["stats"];
             EXPECT_EQ(s["passes"], 1);
             EXPECT_EQ(s["verify_checks"], 1);
             EXPECT_EQ(s["dropped"]["spu"], 1);
             // GP1 commands from 0x40 up mirror 0x00-0x3F, so 0x50 acts as 0x10, a query that
             // changes no display state. Only one of the two GP1 stores is therefore counted.
             EXPECT_EQ(s["dropped"]["gpu"], 1) << "GP1 0x05 is refused, 0x50 passes as 0x10";
             EXPECT_EQ(s["dropped"]["timer"], 1);
         }},
        {"the image is written as a new PNG",
         {{"id", 12}, {"cmd", "render_pass_dump"}, {"path", "eye.png"}},
         [](const json& j) { EXPECT_EQ(j["w"], 256) << j.dump(); }},
        {"an existing file is not replaced",
         {{"id", 13}, {"cmd", "render_pass_dump"}, {"path", "eye.png"}},
         [](const json& j) { EXPECT_TRUE(j.contains("error")) << j.dump(); }},
        {"a path out of the output folder",
         {{"id", 14}, {"cmd", "render_pass_dump"}, {"path", "../eye.png"}},
         [](const json& j) { EXPECT_TRUE(j.contains("error")) << j.dump(); }},
        {"a fill outside the rectangle is journaled and rolled back",
         {{"id", 15}, {"cmd", "render_pass_run"}, {"rect", rect}, {"gp0", fill(0x00FF00, 0, 0, 16, 16)}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 1) << j.dump();
             same_machine(j);
             // The 16 x 16 fill covers the 16 x 4 corner saved in peek0, which is compared again
             // after the cases.
             EXPECT_EQ(j["stats"]["journaled"], 1);
             EXPECT_EQ(j["stats"]["vram_leaks"], 0);
         }},
        {"a discarded pass is no fault",
         {{"id", 16}, {"cmd", "render_pass_run"}, {"rect", rect}, {"keep", 0}, {"gp0", fill(0xFF0000, 512, 256, 8, 8)}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 0) << j.dump();
             same_machine(j);
             EXPECT_EQ(j["stats"]["discarded"], 1);
             // The result is 0 as for a failure, so only the counters tell a discard from an
             // abort.
             EXPECT_EQ(j["stats"]["aborted"], 0);
         }},
        {"a pad read fails the pass",
         {{"id", 17}, {"cmd", "render_pass_run"}, {"rect", rect}, {"reads", {0x1F801044u}}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 0) << j.dump();
             same_machine(j);
             EXPECT_EQ(j["stats"]["device_reads"], 1);
             EXPECT_EQ(j["stats"]["last_device_read"], "0x1F801044");
             // The first of the faults that count towards switching passes off.
             EXPECT_EQ(j["stats"]["aborted"], 1);
         }},
        {"a zero width is refused as arguments",
         {{"id", 18}, {"cmd", "render_pass_run"}, {"rect", {0, 0, 0, 16}}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 0) << j.dump();
             EXPECT_EQ(j["stats"]["last_failure"]["reason"], "arguments");
             EXPECT_EQ(j["stats"]["argument_refused"], 1);
         }},
        {"a rectangle past VRAM is refused by the renderer",
         {{"id", 19}, {"cmd", "render_pass_run"}, {"rect", {1000, 0, 64, 16}}},
         [](const json& j) {
             // 1000 + 64 = 1064 passes the VRAM width of 1024.
             EXPECT_EQ(j["stats"]["last_failure"]["reason"], "rect_range") << j.dump();
             EXPECT_EQ(j["stats"]["begin_refused"], 1);
         }},
        {"guest code run in the pass draws its image and is rolled back",
         {{"id", 23},
          {"cmd", "render_pass_run"},
          {"rect", rect},
          {"span", {kRoutine, kRoutine + 4 * uint32_t(routine.size())}}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 1) << j.dump();
             same_machine(j);
             EXPECT_EQ(j["stats"]["spans"], 1);
             EXPECT_EQ(j["stats"]["span_failures"], 0);
         }},
        {"its image",
         {{"id", 24}, {"cmd", "render_pass_dump"}, {"path", "guest.png"}},
         [](const json& j) { EXPECT_EQ(j["h"], 128) << j.dump(); }},
        {"pages first written in the pass, by DMA and by the processor, are put back",
         {{"id", 26},
          {"cmd", "render_pass_run"},
          {"rect", rect},
          {"stores", {{0x80150000u, 0x01020304u}}},
          {"span", {kFreshPages, kFreshPages + 4 * uint32_t(fresh.size())}}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 1) << j.dump();
             same_machine(j);
             EXPECT_EQ(j["stats"]["span_failures"], 0);
         }},
        {"a triangle outside the pass rectangle leaves the GPU copy there as it was",
         {{"id", 27}, {"cmd", "render_pass_run"}, {"rect", rect}, {"gp0", wide_triangle()}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 1) << j.dump();
             same_machine(j);
             EXPECT_EQ(j["stats"]["vram_leaks"], 0);
         }},
        {"a runaway loop is stopped by the lowered watchdog",
         {{"id", 25}, {"cmd", "render_pass_run"}, {"rect", rect}, {"span", {kRunaway, kRunaway + 8}}},
         [](const json& j) {
             EXPECT_EQ(j["result"], 0) << j.dump();
             same_machine(j);
             EXPECT_EQ(j["stats"]["watchdog"], 1);
             EXPECT_EQ(j["stats"]["span_failures"], 1);
             // The budget is 20000 cycles; the looser bound allows some overshoot before the loop
             // is stopped.
             EXPECT_LT(j["stats"]["guest_cycles_last"].get<uint64_t>(), 100000u) << "stopped near its budget";
         }},
        {"refused by the backend on request",
         {{"id", 20}, {"cmd", "render_pass_refuse"}, {"on", 1}},
         [](const json& j) { EXPECT_EQ(j["stereo_status"], 2) << j.dump(); }},
        {"a refused pass names its status",
         {{"id", 21}, {"cmd", "render_pass_run"}, {"rect", rect}},
         [](const json& j) {
             EXPECT_EQ(j["stats"]["last_failure"]["reason"], "status") << j.dump();
             EXPECT_EQ(j["stats"]["last_failure"]["status"], 2);
         }},
        {"accepted again",
         {{"id", 22}, {"cmd", "render_pass_refuse"}, {"on", 0}},
         [](const json& j) { EXPECT_EQ(j["stereo_status"], 0) << j.dump(); }},
    };
    run_cases(k, cases);

    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> eye = png_rgb(file_bytes(k.dir / "eye.png"), &w, &h);
    ASSERT_EQ(eye.size(), size_t(256) * 128 * 3);
    // Exactly 1.0 means that not one pixel differs. eye.png was dumped right after the first pass,
    // so later passes do not show in it.
    EXPECT_EQ(share(eye, 0xFF, 0, 0), 1.0) << "the pass's red fill is its image";
    const std::vector<uint8_t> guest = png_rgb(file_bytes(k.dir / "guest.png"), &w, &h);
    ASSERT_EQ(guest.size(), size_t(256) * 128 * 3);
    EXPECT_EQ(share(guest, 0, 0xFF, 0), 1.0) << "the guest's green fill is its image";

    // Whole replies are compared, so the request is repeated exactly, id included.
    EXPECT_EQ(k.ask({{"id", 2}, {"cmd", "read_ram"}, {"addr", "0x80100000"}, {"len", 16}}).dump(), json(ram0).dump())
        << "the pass's RAM store was rolled back";
    EXPECT_EQ(k.ask({{"id", 9}, {"cmd", "read_ram"}, {"addr", "0x8012FFF0"}, {"len", 32}}).dump(), json(pages0).dump())
        << "the DMA's pages were rolled back";
    EXPECT_EQ(k.ask({{"id", 4}, {"cmd", "gl_fbo_peek"}, {"x", 0}, {"y", 0}, {"w", 16}, {"h", 4}})["hex"], peek0["hex"])
        << "the GPU copy outside the pass rectangle is as before";
    const json shot1 = k.ask({{"id", 31}, {"cmd", "screenshot_hires"}, {"path", "after.png"}});
    ASSERT_EQ(shot1.value("scale", 0), 4) << shot1.dump();
    // Compares the files byte for byte; EXPECT_TRUE keeps the binary data out of the failure
    // message.
    EXPECT_TRUE(file_bytes(k.dir / "after.png") == file_bytes(k.dir / "before.png"))
        << "the scaled surface keeps its detail through the passes";
    json regs1 = k.ask({{"id", 3}, {"cmd", "get_registers"}});
    EXPECT_EQ(regs1.dump(), regs0.dump());
    const json diff = k.ask({{"id", 7}, {"cmd", "gl_vram_diff"}});
    EXPECT_EQ(diff.value("mismatches", -1), 0) << "the GPU copy and CPU VRAM agree after the passes: " << diff.dump();

    // More faults: the eighth switches passes off for the session.
    for (int i = 0; i < 6; ++i)
        k.ask({{"id", 40 + i}, {"cmd", "render_pass_run"}, {"rect", rect}, {"reads", {0x1F801800u}}});
    // The pad read and the runaway loop were two faults, and the six device reads above bring the
    // total to eight.
    const json off = k.ask({{"id", 50}, {"cmd", "render_pass_stats"}});
    EXPECT_EQ(off["disabled"], 1) << off.dump();
    EXPECT_EQ(off["stereo_status"], 3);
    const std::string log = file_bytes(k.dir / "run.log");
    EXPECT_NE(log.find("render passes disabled for this session after 8 faults"), std::string::npos);
    EXPECT_NE(log.find("render pass rolled back (read from an uncheckpointed device)"), std::string::npos);
    EXPECT_NE(log.find("render pass watchdog lowered to 20000 guest cycles (PSX_RENDER_PASS_WATCHDOG)"),
              std::string::npos);
    EXPECT_NE(log.find("render pass rolled back (guest-cycle watchdog)"), std::string::npos);

    // The hold has to end first, or the frame count would not reach the target below.
    k.ask({{"id", 60}, {"cmd", "host_pause"}, {"on", 0}});
    ASSERT_TRUE(k.run_to(k.frame() + 3)) << "the guest runs on";
}

}  // namespace
