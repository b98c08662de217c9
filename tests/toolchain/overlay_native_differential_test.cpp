// The compile tool's translation against the interpreter: random functions
// (register forms, every load and store width, multiplies and divides, I_STAT
// reads, trapping adds, GTE moves and commands, forward branches and jumps of
// every kind with their delay slots, bounded loops, calls out of the
// function) called in a loop under a timer interrupt, once interpreted and
// once through a shard compiled by the host compiler and run by the overlay
// loader. Registers, memory, guest cycles and interrupt deliveries must be
// equal; where an exception handler or a call returns into a function, the
// shard's code goes on from there. Then the forms the tool refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "interp_harness.h"
#include "interp_session.h"
#include "overlay_translate.h"
#include "psx_clock.h"
#include "psx_host_hash.h"
#include "psx_overlay_freeze.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native_irq.h"
#include "psx_poll_skip.h"
#include "psx_services.h"

namespace fs = std::filesystem;
using namespace mips;

namespace {

constexpr uint32_t kFn = kvtest::kCodeBase + 0x1000u;  // the function, on the next page
constexpr uint32_t kResult = kvtest::kCodeBase + 0x7000u;
constexpr uint32_t kData = kvtest::kCodeBase + 0x8000u;

struct Program {
    std::vector<uint8_t> exe;
    std::vector<uint32_t> fn;
    std::vector<uint32_t> starts;  // the shard's entries besides kFn (calls into its body)
    std::vector<uint32_t> executed;  // the words a capture saw run (a jump table's cases among them)
};

std::vector<uint8_t> make_exe(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> exe(0x800 + words.size() * 4, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    auto put = [&](size_t off, uint32_t v) { std::memcpy(exe.data() + off, &v, 4); };
    put(0x10, kvtest::kCodeBase);
    put(0x18, kvtest::kCodeBase);
    put(0x1C, uint32_t(words.size() * 4));
    put(0x30, 0x801FF000u);
    put(0x34, 0x800u);
    std::memcpy(exe.data() + 0x800, words.data(), words.size() * 4);
    return exe;
}

// r19 I/O base, r20 data base, r24 loop count, r25 saved ra; the function
// writes r1..r18. Each round calls the function, then one of its items
// (its caller's return in r22, as the function's first word keeps it).
// `store_mix` adds runs of stores, an ALU word after each now and then, and
// stores into the scratchpad.
Program random_program(uint32_t seed, bool store_mix = false) {
    std::mt19937 rng(seed);
    auto rnd = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto src = [&] { return rnd(21); };
    auto dst = [&] { return 1 + rnd(18); };
    std::vector<uint32_t> w;
    auto li = [&](uint32_t r, uint32_t v) {
        w.push_back(lui(r, v >> 16));
        w.push_back(ori(r, r, v & 0xFFFFu));
    };
    w.push_back(addu(25, ra, zero));
    li(20, kData);
    li(19, 0x1F801000u);
    li(24, 4 + rnd(4));
    for (uint32_t r = 1; r < 19; ++r) li(r, uint32_t(rng()));
    li(8, 0x1F801074u);
    li(9, 0x41u);
    w.push_back(sw(9, 0, 8));
    li(23, 0x40000401u);
    w.push_back(mtc0(23, 12));
    const size_t loop = w.size();
    w.push_back(jal(kFn));
    w.push_back(nop());
    const size_t inner_call = w.size();
    w.push_back(0);
    w.push_back(addu(22, ra, zero));
    w.push_back(addiu(24, 24, -1));
    w.push_back(bne(24, zero, int32_t(loop) - int32_t(w.size()) - 1));
    w.push_back(nop());
    li(21, kResult);
    for (uint32_t r = 1; r < 19; ++r) w.push_back(sw(r, int32_t(4 * r), 21));
    w.push_back(mfhi(1));
    w.push_back(sw(1, 0x50, 21));
    w.push_back(mflo(1));
    w.push_back(sw(1, 0x54, 21));
    w.push_back(addu(ra, 25, zero));
    w.push_back(jr(ra));
    w.push_back(nop());
    while (w.size() < 0x1000 / 4) w.push_back(nop());

    // A helper the function calls, outside its window (interpreted).
    const uint32_t helper = kvtest::kCodeBase + 0xF00u;
    w[0xF00 / 4] = addiu(18, 18, 3);
    w[0xF04 / 4] = jr(ra);
    w[0xF08 / 4] = addu(17, 17, 18);

    Program p;
    static const uint32_t kAlu[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    static const uint32_t kImm[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    auto alu = [&]() -> uint32_t {
        switch (rnd(3)) {
            case 0: return R(kAlu[rnd(14)], src(), src(), dst(), rnd(32));
            case 1: return I(kImm[rnd(6)], src(), dst(), rng());
            default: return lui(dst(), rng());
        }
    };
    // GTE commands: RTPS, RTPT, NCLIP, OP, DPCS, INTPL, MVMVA, NCDS, SQR,
    // AVSZ3, GPF.
    static const uint32_t kGte[] = {0x0180001, 0x0280030, 0x1400006, 0x170000C, 0x0780010, 0x0980011,
                                    0x04A6012, 0x0E80413, 0x0A00428, 0x158002D, 0x190003D};
    // One word that is no transfer.
    auto simple = [&]() -> uint32_t {
        const uint32_t k = rnd(100);
        if (k < 40) return alu();
        if (k < 58) {
            static const uint32_t op[] = {0x20, 0x21, 0x23, 0x24, 0x25, 0x22, 0x26};
            const uint32_t o = op[rnd(7)];
            const uint32_t off = rnd(512) * 4 + (o == 0x20 || o == 0x24 || o == 0x22 || o == 0x26 ? rnd(4) : 0) +
                                 (o == 0x21 || o == 0x25 ? 2 * rnd(2) : 0);
            // Now and then a misaligned one: the address error.
            return I(o, 20, dst(), off + ((o == 0x21 || o == 0x23 || o == 0x25) && rnd(24) == 0 ? 1 : 0));
        }
        if (k < 70) {
            static const uint32_t op[] = {0x28, 0x29, 0x2B, 0x2A, 0x2E};
            const uint32_t o = op[rnd(5)];
            const uint32_t off =
                rnd(512) * 4 + (o == 0x28 || o == 0x2A || o == 0x2E ? rnd(4) : 0) + (o == 0x29 ? 2 * rnd(2) : 0);
            // Now and then into the scratchpad, below the I/O base.
            if (store_mix && rnd(8) == 0) return I(o, 19, src(), uint32_t(-0x1000 + int32_t(off & 0x3FFu)));
            return I(o, 20, src(), off + ((o == 0x29 || o == 0x2B) && rnd(24) == 0 ? 1 : 0));
        }
        if (k < 77) {
            const uint32_t c = rnd(6);
            return c == 0   ? mult(src(), src())
                   : c == 1 ? R(0x19, src(), src(), 0)  // MULTU
                   : c == 2 ? div(src(), src())
                   : c == 3 ? divu(src(), src())
                   : c == 4 ? mfhi(dst())
                            : mflo(dst());
        }
        if (k < 80) return lw(dst(), 0x70, 19);  // I_STAT
        if (k < 83) {
            const uint32_t c = rnd(3);
            return c == 0   ? add(dst(), src(), src())
                   : c == 1 ? sub(dst(), src(), src())
                            : addi(dst(), src(), int32_t(rng()));
        }
        if (k < 93) {
            // GTE moves (data and control, through registers and memory) and commands.
            switch (rnd(7)) {
                case 0: return mtc2(src(), rnd(32));
                case 1: return mfc2(dst(), rnd(32));
                case 2: return (0x12u << 26) | (6u << 21) | (src() << 16) | (rnd(32) << 11);  // CTC2
                case 3: return (0x12u << 26) | (2u << 21) | (dst() << 16) | (rnd(32) << 11);  // CFC2
                case 4: return I(0x32, 20, rnd(32), rnd(512) * 4);  // LWC2
                case 5: return I(0x3A, 20, rnd(32), rnd(512) * 4);  // SWC2
                default: return 0x4A000000u | kGte[rnd(11)];
            }
        }
        return nop();  // often in a load's delay slot
    };
    // Conditional branches: BEQ BNE BLEZ BGTZ BLTZ BGEZ BLTZAL BGEZAL (the
    // last two write ra, which the function keeps in r22).
    auto branch = [&](int32_t off) -> uint32_t {
        switch (rnd(8)) {
            case 0: return beq(src(), src(), off);
            case 1: return bne(src(), src(), off);
            case 2: return I(0x06, src(), 0, uint32_t(off));
            case 3: return I(0x07, src(), 0, uint32_t(off));
            case 4: return I(0x01, src(), 0, uint32_t(off));
            case 5: return I(0x01, src(), 1, uint32_t(off));
            case 6: return I(0x01, src(), 16, uint32_t(off));
            default: return I(0x01, src(), 17, uint32_t(off));
        }
    };
    std::vector<uint32_t>& f = p.fn;
    auto at = [&](size_t i) { return kFn + uint32_t(4 * i); };
    // Words forward of a transfer, landing anywhere among them or after.
    auto skip = [&](size_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) f.push_back(rnd(6) ? simple() : nop());
        return from + 2 + rnd(n + 1);
    };
    // One item: a word, a forward branch, jump or jump through a register, a
    // call of the helper, or (outside loops) a loop run r23 times.
    std::function<void(bool)> item = [&](bool in_loop) {
        const uint32_t k = rnd(100);
        if (k < 56) {
            f.push_back(simple());
        } else if (k < 62) {
            // A load, a word or two and a store closing the run through the
            // load's base (now and then misaligned), often of the loaded
            // register while its wait still runs.
            const uint32_t d = dst(), lk = rnd(3), sk = rnd(3);
            f.push_back(lk == 0   ? lw(d, int32_t(rnd(512) * 4), 20)
                        : lk == 1 ? I(0x21, 20, d, rnd(1024) * 2)
                                  : I(0x24, 20, d, rnd(2048)));
            for (uint32_t n = 1 + rnd(2); n; --n) f.push_back(alu());
            const uint32_t off = sk == 0 ? rnd(2048) : sk == 1 ? rnd(1024) * 2 : rnd(512) * 4;
            f.push_back(I(sk == 0   ? 0x28
                          : sk == 1 ? 0x29
                                    : 0x2B,
                          20, rnd(3) ? d : src(), off + (sk != 0 && rnd(12) == 0 ? 2 - (sk == 1) : 0)));
        } else if (store_mix && k < 66) {
            // A run of stores, now and then into the scratchpad, some with an
            // ALU word after them.
            for (uint32_t n = 2 + rnd(4); n; --n) {
                const uint32_t sk = rnd(3), off = sk == 0 ? rnd(2048) : sk == 1 ? rnd(1024) * 2 : rnd(512) * 4;
                const bool pad = rnd(6) == 0;
                f.push_back(I(sk == 0   ? 0x28
                              : sk == 1 ? 0x29
                                        : 0x2B,
                              pad ? 19 : 20, src(), pad ? uint32_t(-0x1000 + int32_t(off & 0x3FFu)) : off));
                if (rnd(2)) f.push_back(alu());
            }
        } else if (k < 76) {
            const size_t b = f.size();
            f.push_back(0);
            f.push_back(simple());  // the delay slot
            const size_t t = skip(b, 1 + rnd(5));
            f[b] = branch(int32_t(t) - int32_t(b) - 1);
        } else if (k < 80) {
            const size_t b = f.size();
            f.push_back(0);
            f.push_back(simple());
            f[b] = j(at(skip(b, 1 + rnd(4))));
        } else if (k < 83) {
            const size_t b = f.size() + 2;
            f.push_back(0);
            f.push_back(0);
            f.push_back(jr(21));
            f.push_back(simple());
            const uint32_t t = at(skip(b, 1 + rnd(4)));
            f[b - 2] = lui(21, t >> 16);
            f[b - 1] = ori(21, 21, t & 0xFFFFu);
        } else if (k < 88) {
            if (rnd(2)) {
                f.push_back(jal(helper));
            } else {
                f.push_back(lui(21, helper >> 16));
                f.push_back(ori(21, 21, helper & 0xFFFFu));
                f.push_back(jalr(ra, 21));
            }
            f.push_back(simple());
        } else if (!in_loop) {
            f.push_back(ori(23, zero, 1 + rnd(3)));
            const size_t top = f.size();
            for (uint32_t n = 2 + rnd(6); n; --n) item(true);
            f.push_back(addiu(23, 23, -1));
            f.push_back(bne(23, zero, int32_t(top) - int32_t(f.size()) - 1));
            f.push_back(simple());
        } else {
            f.push_back(simple());
        }
    };
    f.push_back(addu(22, ra, zero));
    std::vector<uint32_t> items;
    for (size_t n = 30 + rnd(50); n; --n) {
        items.push_back(at(f.size()));
        item(false);
    }
    f.push_back(simple());
    f.push_back(addu(ra, 22, zero));
    f.push_back(jr(ra));
    // A faulting word in the return's slot is skipped with the return, and
    // the run would go on past the function's end through all of RAM.
    f.push_back(store_mix ? alu() : simple());
    // One of the items the function's code reaches from its entry, so its
    // code runs from there.
    std::vector<uint8_t> bytes(f.size() * 4);
    std::memcpy(bytes.data(), f.data(), bytes.size());
    OverlayTranslation t;
    std::string why;
    std::vector<uint32_t> inside;
    if (overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why))
        for (size_t i = 1; i < items.size(); ++i)
            if (t.words.count(items[i])) inside.push_back(items[i]);
    p.starts = {inside.empty() ? items[1] : inside[rnd(uint32_t(inside.size()))]};
    w[inner_call] = jal(p.starts[0]);
    for (uint32_t v : p.fn) w.push_back(v);
    p.exe = make_exe(w);
    return p;
}

struct Outcome {
    kvtest::SessionResult res;
    std::vector<uint32_t> result, data;
};

Outcome run(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe, uint32_t period) {
    CPUState ctx;
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = period;
    Outcome o;
    o.res = kvtest::run_session(&ctx, rom, exe, opt);
    for (uint32_t a = kResult; a < kResult + 0x58; a += 4) o.result.push_back(kvtest::peek_word(a));
    for (uint32_t a = kData; a < kData + 0x800; a += 4) o.data.push_back(kvtest::peek_word(a));
    return o;
}

// Compiles the function (with its starts, as the compile tool does) into a
// shard in the loader's folder for `game`; *forwards counts the starts that
// run the function's code.
bool publish(const fs::path& cache, const std::string& game, const Program& p, std::string* why,
             uint32_t* forwards = nullptr) {
    OverlayCaptureWindow win;
    win.base = kFn;
    win.bytes.resize(p.fn.size() * 4);
    std::memcpy(win.bytes.data(), p.fn.data(), win.bytes.size());
    win.entries = {kFn};
    win.entries.insert(win.entries.end(), p.starts.begin(), p.starts.end());
    win.executed = p.executed;
    win.calls = {kFn};
    std::string c, ranges;
    for (const OverlayWindowUnit& u : overlay_translate_window(win)) {
        if (!u.ok) {
            *why = u.why;
            return false;
        }
        c += u.t.c;
        char rows[96];
        std::snprintf(rows, sizeof rows, "F %08X %08X\nR %08X %X\n", u.entry,
                      crc32_compute(win.bytes.data() + (u.t.first - kFn), u.t.length), u.t.first, u.t.length);
        ranges += rows;
        if (forwards && u.t.words.empty()) ++*forwards;
    }
    const fs::path tier = overlay_loader_tier_dir(cache.string(), game, "gcc", 0);
    fs::create_directories(tier);
    for (fs::path d = tier; d != cache.parent_path(); d = d.parent_path()) chmod(d.c_str(), 0755);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X", kFn, crc32_compute(win.bytes.data(), uint32_t(win.bytes.size())));
    const fs::path src = cache / "fn.c", so = tier / (std::string(name) + ".so");
    std::ofstream(src) << overlay_translate_preamble() << c;
    const std::string cmd = "gcc -shared -fPIC -O2 -ffp-contract=off -fno-strict-aliasing -o '" + so.string() + "' '" +
                            src.string() + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        *why = "gcc failed";
        return false;
    }
    std::ofstream(tier / (std::string(name) + ".ranges")) << ranges;
    uint8_t d[32];
    char hex[65];
    if (psx_sha256_file(so.c_str(), d) != PSX_FILE_HASH_OK) return false;
    psx_sha256_hex(d, hex);
    std::ofstream(tier / "shards.sha256") << hex << "  " << so.filename().string() << "\n";
    return true;
}

TEST(OverlayNativeDifferential, CompiledFunctionsSpendTheInterpretersCyclesAndLeaveItsState) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_diff_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    uint64_t native = 0, irqs = 0, exceptions = 0, checks = 0, entered = 0, bodies = 0, polled = 0, steps = 0,
             execs = 0;
    uint32_t forwards = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const Program p = random_program(seed);
        const uint32_t period = 97 + seed * 41;
        const Outcome interp = run(rom, p.exe, period);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        const std::string game = "DIFF" + std::to_string(seed);
        std::string why;
        ASSERT_TRUE(publish(cache, game, p, &why, &forwards)) << "seed " << seed << ": " << why;
        ASSERT_EQ(overlay_loader_init(cache.string(), game, 0), 1) << overlay_loader_last_msg();
        // The shard loads on its first call: nothing is registered before.
        EXPECT_EQ(overlay_loader_registered_count(), 0u);
        const Outcome comp = run(rom, p.exe, period);
        const uint64_t calls = overlay_loader_native_calls();
        bodies += overlay_loader_range_native_calls();
        // A function whose loop polls a device the poll skip may pass over
        // is left to the interpreter.
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json(), nullptr, false);
        const uint64_t left = st.value("poll_left", uint64_t(0));
        steps += st.value("native_steps", uint64_t(0));
        execs += st.value("native_execs", uint64_t(0));
        polled += calls == 0 && left > 0 ? 1 : 0;
        // The self-check and rollback read the loader's entries through the
        // runtime's count, and none once the loader is gone.
        EXPECT_EQ(overlay_loader_registered_count(), uint32_t(overlay_loader_entry_count()));
        EXPECT_GT(overlay_loader_registered_count(), 0u);
        // Native code checked interrupts after its transfers, through the
        // callback table.
        const OverlayIrqCounters ci = overlay_irq_counters();
        const uint64_t made = ci.enter + ci.skip_none + ci.skip_sr + ci.skip_deliv;
        checks += made;
        entered += ci.enter;
        overlay_loader_shutdown();
        EXPECT_EQ(overlay_loader_registered_count(), 0u);
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        EXPECT_GT(calls + left, 0u) << "seed " << seed;
        native += calls;
        irqs += interp.res.irq_count;
        exceptions += interp.res.exc_count;
        EXPECT_EQ(comp.result, interp.result) << "seed " << seed << ": registers";
        EXPECT_EQ(comp.data, interp.data) << "seed " << seed << ": memory";
        EXPECT_EQ(comp.res.cycles, interp.res.cycles) << "seed " << seed << ": guest cycles";
        EXPECT_EQ(comp.res.irq_count, interp.res.irq_count) << "seed " << seed << ": interrupts";
        EXPECT_EQ(comp.res.exc_count, interp.res.exc_count) << "seed " << seed << ": exceptions";
        if (HasFailure()) break;
    }
    // The streams exercised what they are for.
    EXPECT_GT(native, 50u);
    EXPECT_LE(polled, 3u) << "functions left wholly to the poll skip";
    EXPECT_GT(irqs, 20u);
    EXPECT_GT(exceptions, 5u);
    EXPECT_GT(checks, native / 2);
    EXPECT_GT(entered, 0u) << "some interrupts were delivered from native code";
    EXPECT_GT(bodies, 0u) << "some runs went on natively where an exception handler returned into the function";
    EXPECT_GE(forwards, 20u) << "calls into the function's items that run its code from there";
    // Plain loads and stores take the table's memory slots and branches
    // with a register-only delay slot run in line: the exec slot's general
    // path (every word of theirs before) keeps the rest.
    EXPECT_LT(execs * 3, steps * 2) << steps << " words through the step slot, " << execs << " through the exec slot";
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// The title's call of `fn` once under the timer and vertical-blank lines:
// at its entry, or at `start` (r3 holding 4, the call's slot keeping its
// return in r22, as the function's first word does).
Program calling_once(const std::vector<uint32_t>& fn, uint32_t start = kFn) {
    std::vector<uint32_t> w;
    auto li = [&](uint32_t r, uint32_t v) {
        w.push_back(lui(r, v >> 16));
        w.push_back(ori(r, r, v & 0xFFFFu));
    };
    w.push_back(addu(25, ra, zero));
    li(20, kData);
    li(8, 0x1F801074u);
    li(9, 0x41u);
    w.push_back(sw(9, 0, 8));
    li(23, 0x40000401u);
    w.push_back(mtc0(23, 12));
    if (start != kFn) li(3, 4);
    w.push_back(jal(start));
    w.push_back(start != kFn ? addu(22, ra, zero) : nop());
    li(21, kResult);
    for (uint32_t r = 1; r < 19; ++r) w.push_back(sw(r, int32_t(4 * r), 21));
    w.push_back(addu(ra, 25, zero));
    w.push_back(jr(ra));
    w.push_back(nop());
    while (w.size() < 0x1000 / 4) w.push_back(nop());
    Program p;
    p.fn = fn;
    if (start != kFn) p.starts = {start};
    for (uint32_t v : fn) w.push_back(v);
    p.exe = make_exe(w);
    return p;
}

constexpr uint32_t kLoopBound = 30000;  // below 0x8000: SLTIU takes it sign-extended

// A loop of one transfer back: it counts its rounds in r2 (at most
// kLoopBound) while r5 holds; `wait` is the words that set r5 from r3, read
// by the loop's first word `load`.
std::vector<uint32_t> waiting_loop(const std::vector<uint32_t>& before, uint32_t load,
                                   const std::vector<uint32_t>& wait) {
    std::vector<uint32_t> f = {addu(22, ra, zero)};
    f.insert(f.end(), before.begin(), before.end());
    f.push_back(addu(2, zero, zero));
    const size_t top = f.size();
    f.push_back(load);
    f.push_back(addiu(2, 2, 1));
    f.push_back(I(0x0B, 2, 4, kLoopBound));  // sltiu r4, r2, bound
    f.insert(f.end(), wait.begin(), wait.end());
    f.push_back(R(0x24, 5, 4, 5));  // and r5, r5, r4
    f.push_back(bne(5, zero, int32_t(top) - int32_t(f.size()) - 1));
    f.push_back(nop());
    f.push_back(addu(ra, 22, zero));
    f.push_back(jr(ra));
    f.push_back(nop());
    return f;
}

// Host work the loop waits for, as a debug client's write reaches the guest:
// once the function has begun (it stores 1 at kData + 0x104) and the clock
// passes `at`, a request waits and the service's safe point stores the word
// the loop waits for; or (by polls) the third host poll after it began does.
struct HostWrite {
    uint64_t at = ~0ull;
    bool by_polls = false;
    bool served = false;
    uint32_t polls = 0;
    uint64_t first_ask = 0;  // the first ask after the function began (calibration)
};
HostWrite g_write;

void register_write_service() {
    static const PsxService kService = {
        .safe_point =
            [](CPUState*, uint32_t) {
                if (g_write.by_polls || g_write.served || psx_get_cycle_count() < g_write.at) return;
                g_write.served = true;
                kvtest::poke_word(kData + 0x100u, 1u);
            },
        .request_pending = []() -> int {
            if (!g_write.first_ask && kvtest::peek_word(kData + 0x104u) != 0) g_write.first_ask = psx_get_cycle_count();
            return !g_write.by_polls && !g_write.served && psx_get_cycle_count() >= g_write.at ? 1 : 0;
        },
        .host_poll =
            [] {
                if (!g_write.by_polls || g_write.served || kvtest::peek_word(kData + 0x104u) == 0) return;
                if (++g_write.polls < 3) return;
                g_write.served = true;
                kvtest::poke_word(kData + 0x100u, 1u);
            },
        .active = nullptr,
        .resimulating = nullptr,
    };
    psx_services_register(PSX_SERVICE_DEBUG_SERVER, &kService);
}

// A loop back inside a compiled function runs natively round after round,
// and still stops where the interpreter's boundary acts: it waits for three
// timer interrupts (the check after the transfer delivers them), and for a
// word a service writes at its safe point once the clock passes a mark (the
// check's answer makes the run leave for the boundary there): rounds, state
// and cycles equal the interpreter's. It also leaves at its slice's end,
// where the host gets its poll: a loop waiting for a word written at the
// third host poll ends in both. A shard whose back jump skipped the check,
// or ran past the slice, would count other rounds or wait out its bound.
TEST(OverlayNativeDifferential, ALoopBackStopsForTheInterruptCheckTheSafePointAndTheSliceEnd) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_loop_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    enum Wait { kInterrupts, kSafePoint, kHostPoll, kPolledLine };
    struct Case {
        const char* name;
        std::vector<uint32_t> fn;
        uint32_t period;
        Wait wait;
    };
    // lw r9, 0x1E0(r8): the interrupts the ROM's handler acknowledged.
    const std::vector<uint32_t> flagged = {ori(9, zero, 1), sw(9, 0x104, 20), sw(zero, 0x100, 20)};
    const std::vector<uint32_t> until_set = {nop(), I(0x0B, 3, 5, 1)};  // sltiu r5, r3, 1
    const Case kCases[] = {
        {"three more interrupts",
         waiting_loop({lui(8, 0x8000), lw(9, 0x1E0, 8), nop(), addiu(9, 9, 3)}, lw(3, 0x1E0, 8),
                      {R(0x23, 3, 9, 3), R(0x02, 0, 3, 5, 31)}),  // subu r3, r3, r9; srl r5, r3, 31
         8000, kInterrupts},
        {"the safe point's write", waiting_loop(flagged, lw(3, 0x100, 20), until_set), 1500, kSafePoint},
        {"the host poll's write", waiting_loop(flagged, lw(3, 0x100, 20), until_set), 1u << 30, kHostPoll},
        // Interrupts off, I_STAT polled for the timer's line: a loop the
        // interpreter's poll skip passes over, left to it (the code around
        // the loop runs natively).
        {"a polled line",
         waiting_loop({mtc0(zero, 12), lui(19, 0x1F80)}, lw(3, 0x1070, 19),
                      {nop(), I(0x0C, 3, 5, 0x40), I(0x0B, 5, 5, 1)}),  // andi r5, r3, 0x40; sltiu r5, r5, 1
         20000, kPolledLine},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Program p = calling_once(c.fn);
        const std::string game = std::string("LOOP") + char('A' + c.wait);
        auto session = [&](bool native) {
            g_write.served = false;
            g_write.polls = 0;
            kvtest::SessionOptions opt;
            opt.arm_timer = true;
            opt.timer_period = c.period;
            if (c.wait != kInterrupts) opt.before_run = register_write_service;
            CPUState ctx;
            Outcome o;
            if (native) { EXPECT_EQ(overlay_loader_init(cache.string(), game, 0), 1) << overlay_loader_last_msg(); }
            o.res = kvtest::run_session(&ctx, rom, p.exe, opt);
            psx_services_register(PSX_SERVICE_DEBUG_SERVER, nullptr);
            for (uint32_t a = kResult; a < kResult + 0x58; a += 4) o.result.push_back(kvtest::peek_word(a));
            for (uint32_t a = kData; a < kData + 0x800; a += 4) o.data.push_back(kvtest::peek_word(a));
            return o;
        };
        g_write = {};
        g_write.by_polls = c.wait == kHostPoll;
        if (c.wait == kSafePoint) {
            // The mark lies well inside the wait (a run that never writes finds
            // when the function begins).
            session(false);
            const uint64_t begun = g_write.first_ask;
            ASSERT_GT(begun, 0u);
            g_write = {};
            g_write.at = begun + 30000;
        }
        // The interpreted run comes first: its poll skip finds that a loop
        // reading RAM does not qualify, so the compiled run's one call of the
        // function is not left to it.
        const Outcome interp = session(false);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        const uint32_t rounds = interp.result[2];
        EXPECT_GT(rounds, 100u);
        EXPECT_LT(rounds, kLoopBound) << "the loop waited out its bound";
        std::string why;
        ASSERT_TRUE(publish(cache, game, p, &why)) << why;
        PsxPollSkipStats skips0, skips1;
        psx_poll_skip_stats(&skips0);
        const Outcome comp = session(true);
        psx_poll_skip_stats(&skips1);
        const OverlayIrqCounters ci = overlay_irq_counters();
        const uint64_t calls = overlay_loader_native_calls();
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json(), nullptr, false);
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        if (c.wait == kSafePoint || c.wait == kHostPoll) { EXPECT_TRUE(g_write.served); }
        if (c.wait == kPolledLine) {
            // The loop was left to the interpreter, whose poll skip passed
            // over most rounds: native code ran the words before it and
            // left at its first loop back, and the code after it resumed.
            EXPECT_GT(calls, 0u);
            EXPECT_LE(calls, 4u);
            EXPECT_GT(st.value("poll_left", 0), 0) << st.dump();
            EXPECT_GT(skips1.iterations - skips0.iterations, uint64_t(rounds) / 2);
        } else {
            // Most rounds jumped back natively; some runs left for the boundary.
            EXPECT_GT(calls, 1u);
            EXPECT_LT(calls, uint64_t(comp.result[2]) / 4)
                << calls << " native runs for " << comp.result[2] << " rounds";
            EXPECT_GT(ci.go_on, uint64_t(comp.result[2]) / 2);
        }
        if (c.wait == kHostPoll) {
            // When the host polls is the host's; the loop ends all the same.
            EXPECT_LT(comp.result[2], kLoopBound) << "the slice's end gave the host no poll";
            continue;
        }
        EXPECT_EQ(comp.result[2], rounds) << "rounds of the loop";
        EXPECT_EQ(comp.result, interp.result);
        EXPECT_EQ(comp.data, interp.data);
        EXPECT_EQ(comp.res.cycles, interp.res.cycles);
        EXPECT_EQ(comp.res.irq_count, interp.res.irq_count);
    }
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// A call into a function's loop runs the function's code from there, which
// goes back below the call's target: the loader compares every word that
// code reaches, so a word changed below the target leaves the call to the
// interpreter. A start compared from itself on would run the word the shard
// was compiled from.
TEST(OverlayNativeDifferential, AStartInsideAFunctionRunsItsCodeAndIsStaleWhenAWordItReachesBelowChanges) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_fwd_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    auto loop = [](uint32_t add) {
        return std::vector<uint32_t>{addu(22, ra, zero), ori(3, zero, 5),  addiu(2, 2, add),
                                     addiu(3, 3, -1),    bne(3, zero, -3), nop(),
                                     addu(ra, 22, zero), jr(ra),           nop()};
    };
    const uint32_t start = kFn + 12;  // the loop's second word
    const Program compiled = calling_once(loop(3), start);
    std::string why;
    uint32_t forwards = 0;
    ASSERT_TRUE(publish(cache, "FWD", compiled, &why, &forwards)) << why;
    EXPECT_EQ(forwards, 1u);
    const struct {
        const char* what;
        uint32_t add;
        bool native;
    } rows[] = {{"the code it was compiled from", 3, true}, {"the loop's head changed", 7, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Program p = calling_once(loop(row.add), start);
        const Outcome interp = run(rom, p.exe, 1u << 30);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        EXPECT_EQ(interp.result[2], 3u * row.add) << "rounds of the loop";
        ASSERT_EQ(overlay_loader_init(cache.string(), "FWD", 0), 1) << overlay_loader_last_msg();
        const Outcome comp = run(rom, p.exe, 1u << 30);
        const uint64_t calls = overlay_loader_native_calls();
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        EXPECT_EQ(calls > 0, row.native) << calls << " native call(s)";
        EXPECT_EQ(comp.result, interp.result);
        EXPECT_EQ(comp.res.cycles, interp.res.cycles);
    }
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// A function of over 600 words whose loop goes round the whole of it, under
// a timer whose interrupts land inside: it runs natively, its words through
// the step slot, with the interpreter's registers, memory, cycles and
// interrupts.
TEST(OverlayNativeDifferential, AFunctionOfAnyLengthRunsNativelyWithTheInterpretersResults) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_long_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    std::vector<uint32_t> fn = {addu(22, ra, zero), ori(3, zero, 6)};
    const size_t top = fn.size();
    for (uint32_t k = 0; k < 300; ++k) {
        fn.push_back(addiu(2, 2, int32_t(k % 7) + 1));
        fn.push_back(R(0x26, 2, 3, 4));  // xor r4, r2, r3
    }
    fn.push_back(sw(4, 0x40, 20));
    fn.push_back(addiu(3, 3, -1));
    fn.push_back(bne(3, zero, int32_t(top) - int32_t(fn.size()) - 1));
    fn.push_back(nop());
    fn.push_back(addu(ra, 22, zero));
    fn.push_back(jr(ra));
    fn.push_back(nop());
    ASSERT_GT(fn.size(), 600u);
    const Program p = calling_once(fn);
    std::string why;
    ASSERT_TRUE(publish(cache, "LONG", p, &why)) << why;
    for (const uint32_t period : {997u, 4093u}) {
        SCOPED_TRACE(period);
        const Outcome interp = run(rom, p.exe, period);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        ASSERT_EQ(overlay_loader_init(cache.string(), "LONG", 0), 1) << overlay_loader_last_msg();
        const Outcome comp = run(rom, p.exe, period);
        const uint64_t calls = overlay_loader_native_calls();
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json(), nullptr, false);
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        EXPECT_GT(calls, 0u);
        EXPECT_GT(st.value("native_steps", 0ull), 3000u) << st.dump();
        EXPECT_EQ(comp.result, interp.result);
        EXPECT_EQ(comp.data, interp.data);
        EXPECT_EQ(comp.res.cycles, interp.res.cycles);
        EXPECT_EQ(comp.res.irq_count, interp.res.irq_count);
    }
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// Runs `exe` interpreted, then through the shard published for `game` in
// `cache`, under each timer period (0: the root counters count the guest
// clock): native calls ran, and registers, memory, cycles, interrupts and
// exceptions are the interpreter's. `seen` looks at each interpreted run.
void expect_native_runs_like_interpreted(const std::vector<uint8_t>& rom, const fs::path& cache,
                                         const std::string& game, const std::vector<uint8_t>& exe,
                                         const std::vector<uint32_t>& periods,
                                         const std::function<void(uint32_t, const Outcome&)>& seen = {}) {
    for (const uint32_t period : periods) {
        SCOPED_TRACE(period);
        const Outcome interp = run(rom, exe, period);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        if (seen) seen(period, interp);
        ASSERT_EQ(overlay_loader_init(cache.string(), game, 0), 1) << overlay_loader_last_msg();
        const Outcome comp = run(rom, exe, period);
        const uint64_t calls = overlay_loader_native_calls();
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        EXPECT_GT(calls, 0u);
        EXPECT_EQ(comp.result, interp.result);
        EXPECT_EQ(comp.data, interp.data);
        EXPECT_EQ(comp.res.cycles, interp.res.cycles);
        EXPECT_EQ(comp.res.irq_count, interp.res.irq_count);
        EXPECT_EQ(comp.res.exc_count, interp.res.exc_count);
    }
}

// A row of the delay-slot cases: the word in the loop branch's delay slot
// (r6 counts its address up by 1), and whether the branch may go the exec
// slot's way (a register may misalign the access).
struct SlotRow {
    const char* what;
    uint32_t slot;
    bool exec_path;
};

// Each row's function (`fn_of`, its loop branch `branch` at `branch_pc`,
// whose step grants `grant` words after it) runs in line, the slot among it, and runs under timer interrupts with the
// interpreter's registers, memory, cycles, interrupts and exceptions.
void slot_rows_match(const char* tag, const std::vector<SlotRow>& rows,
                     const std::function<std::vector<uint32_t>(uint32_t)>& fn_of, uint32_t branch_pc, uint32_t branch,
                     uint32_t grant) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_slot_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    int game = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<uint32_t> fn = fn_of(row.slot);
        std::vector<uint8_t> bytes(fn.size() * 4);
        std::memcpy(bytes.data(), fn.data(), bytes.size());
        OverlayTranslation t;
        std::string why;
        ASSERT_TRUE(overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why)) << why;
        char ran[64];
        std::snprintf(ran, sizeof ran, "if (!ST(0x%08Xu, 0x%08Xu, %uu))", branch_pc, branch, grant);
        EXPECT_EQ(t.c.find(ran) != std::string::npos, true) << t.c;
        char exec[64];
        std::snprintf(exec, sizeof exec, "h->exec(r, 0x%08Xu,", branch_pc);
        EXPECT_EQ(t.c.find(exec) != std::string::npos, row.exec_path) << t.c;
        const Program p = calling_once(fn);
        const std::string name = std::string(tag) + std::to_string(++game);
        ASSERT_TRUE(publish(cache, name, p, &why)) << why;
        expect_native_runs_like_interpreted(rom, cache, name, p.exe, {211u, 1999u});
    }
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// A loop whose branch has a store in its delay slot runs it in line (the
// branch leaves the exec slot only for an address a register misaligns),
// under a timer whose interrupts land inside, with the interpreter's
// registers, memory, cycles and interrupts; a misaligned word store in the
// slot takes the branch with it to the exec slot, whose exception names the
// branch as the interpreter's does.
TEST(OverlayNativeDifferential, AStoreInABranchsDelaySlotRunsInLineWithTheInterpretersResults) {
    const std::vector<SlotRow> rows = {
        {"a byte", sb(2, 0x40, 6), false},
        {"a word a register keeps aligned", sw(2, 0x80, 20), true},
        {"a word a register misaligns", sw(2, 0x100, 6), true},
    };
    slot_rows_match(
        "SLOT", rows,
        [](uint32_t slot) {
            return std::vector<uint32_t>{addu(22, ra, zero),
                                         ori(3, zero, 40),
                                         addu(6, 20, zero),
                                         addiu(2, 2, 3),
                                         addiu(6, 6, 1),
                                         addiu(3, 3, -1),
                                         bne(3, zero, -4),
                                         slot,
                                         addu(ra, 22, zero),
                                         jr(ra),
                                         nop()};
        },
        kFn + 24, bne(3, zero, -4), 1);
}

// A loop whose branch has a load in its delay slot runs it in line too, its
// value used one word into the next round (the loop's head names another
// register, as does the word after the loop), with the interpreter's
// registers, memory, cycles, interrupts and load delay; a load a register
// misaligns takes the branch to the exec slot, whose exception names the
// branch.
TEST(OverlayNativeDifferential, ALoadInABranchsDelaySlotRunsInLineWithTheInterpretersResults) {
    const std::vector<SlotRow> rows = {
        {"a byte", lbu(7, 0x40, 6), false},
        {"a signed byte", lb(7, 0x41, 6), false},
        {"a word a register keeps aligned", lw(7, 0x80, 20), true},
        {"a halfword a register misaligns", lh(7, 0x100, 6), true},
        {"a word a register misaligns", lw(7, 0x100, 6), true},
    };
    slot_rows_match(
        "LSLOT", rows,
        [](uint32_t slot) {
            return std::vector<uint32_t>{addu(22, ra, zero), ori(3, zero, 40), addu(6, 20, zero),
                                         addiu(2, 2, 3),     addu(8, 8, 7),    addiu(6, 6, 1),
                                         addiu(3, 3, -1),    bne(3, zero, -5), slot,
                                         addu(ra, 22, zero), jr(ra),           nop()};
        },
        kFn + 28, bne(3, zero, -5), 0);
}

// A loop whose branch has a move of HI or LO in its delay slot runs it in
// line: a read four words after a multiply waits for the unit (the stall the
// interpreter charges; an interrupt landing between takes the wait away), a
// write is read back after the loop. A return whose slot reads LO while a
// divide still runs does the same. Registers, memory, cycles, interrupts
// and exceptions are the interpreter's under timer interrupts.
TEST(OverlayNativeDifferential, AMoveOfHiOrLoInADelaySlotRunsInLineWithTheInterpretersStall) {
    constexpr auto mthi = [](uint32_t s) { return R(0x11, s, 0, 0); };
    constexpr auto mtlo = [](uint32_t s) { return R(0x13, s, 0, 0); };
    // Both functions keep the return address and count 40 rounds down in r3.
    const auto counted = [](std::vector<uint32_t> rest) {
        std::vector<uint32_t> fn = {addu(22, ra, zero), ori(3, zero, 40), addu(6, 20, zero)};
        fn.insert(fn.end(), rest.begin(), rest.end());
        return fn;
    };
    const std::vector<SlotRow> loop_rows = {
        {"MFHI before the multiply is done", mfhi(7), false},
        {"MFLO before the multiply is done", mflo(7), false},
        {"MFLO into r0 (the wait alone)", mflo(0), false},
        {"MTHI", mthi(6), false},
        {"MTLO", mtlo(3), false},
    };
    slot_rows_match(
        "HLSLOT", loop_rows,
        [&](uint32_t slot) {
            return counted({mult(3, 2), addiu(2, 2, 3), addu(8, 8, 7), addiu(3, 3, -1), bne(3, zero, -5), slot, mfhi(9),
                            mflo(10), addu(ra, 22, zero), jr(ra), nop()});
        },
        kFn + 28, bne(3, zero, -5), 1);
    const std::vector<SlotRow> return_rows = {
        {"MFLO while a divide runs", mflo(2), false},
        {"MFHI into r0 while a divide runs", mfhi(0), false},
    };
    slot_rows_match(
        "HLRET", return_rows,
        [&](uint32_t slot) {
            return counted({addiu(2, 2, 3), addiu(3, 3, -1), bne(3, zero, -3), addu(8, 8, 2), divu(8, 6),
                            addu(ra, 22, zero), jr(ra), slot});
        },
        kFn + 36, jr(ra), 1);
}

// A load right before the loop's branch (which reads another register)
// runs through the timed load slots, its value used one word into the next
// round, and the return, whose delay slot only moves registers, runs in
// line: neither the branch nor the return goes to the exec slot, with the
// interpreter's registers, memory, cycles, interrupts and load delay.
TEST(OverlayNativeDifferential, ALoadBeforeABranchAndAPlainReturnRunInLineWithTheInterpretersResults) {
    const std::vector<SlotRow> rows = {
        {"a byte", lbu(7, 0x40, 6), false},
        {"a word a register keeps aligned", lw(7, 0x80, 20), false},
    };
    const auto fn_of = [](uint32_t load) {
        return std::vector<uint32_t>{addu(22, ra, zero),
                                     ori(3, zero, 40),
                                     addu(6, 20, zero),
                                     addiu(2, 2, 3),
                                     addu(8, 8, 7),
                                     addiu(6, 6, 1),
                                     addiu(3, 3, -1),
                                     load,
                                     bne(3, zero, -6),
                                     nop(),
                                     jr(22),
                                     addiu(2, 2, 1)};
    };
    for (const auto& row : rows) {
        const std::vector<uint32_t> fn = fn_of(row.slot);
        std::vector<uint8_t> bytes(fn.size() * 4);
        std::memcpy(bytes.data(), fn.data(), bytes.size());
        OverlayTranslation t;
        std::string why;
        ASSERT_TRUE(overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why)) << why;
        char ret[64];
        std::snprintf(ret, sizeof ret, "h->exec(r, 0x%08Xu,", kFn + 40);
        EXPECT_EQ(t.c.find(ret), std::string::npos) << row.what << "\n" << t.c;
    }
    slot_rows_match("LBEFORE", rows, fn_of, kFn + 32, bne(3, zero, -6), 1);
}

// A loop that picks one of four cases each round through a register (a
// jump table, its target worked out from the round) goes on at the case
// natively: the walk takes the case words the capture saw run as starts,
// and the jump reaches them through the function's start switch. Under
// timer interrupts the registers, memory, cycles and interrupts are the
// interpreter's. A target among no case leaves the run.
TEST(OverlayNativeDifferential, AJumpTableGoesOnNativelyAtTheCasesTheCaptureSawRun) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_table_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    constexpr uint32_t kCases = kFn + 4 * 16;  // four cases of four words
    constexpr uint32_t kJoin = kCases + 4 * 16;
    std::vector<uint32_t> fn = {addu(22, ra, zero), ori(3, zero, 30), lui(6, kCases >> 16),
                                ori(6, 6, kCases & 0xFFFFu)};
    const int32_t loop = int32_t(fn.size());
    fn.push_back(I(0x0C, 3, 4, 3));  // andi r4, r3, 3: the case
    fn.push_back(sll(4, 4, 4));
    fn.push_back(addu(5, 6, 4));
    fn.push_back(R(0x08, 5, 0, 0));  // jr r5
    fn.push_back(nop());
    while (fn.size() * 4 < kCases - kFn) fn.push_back(nop());
    for (uint32_t k = 0; k < 4; ++k) {
        fn.push_back(addiu(2, 2, int32_t(k) * 5 + 1));
        fn.push_back(R(0x26, 2, 3, 7));  // xor r7, r2, r3
        fn.push_back(j(kJoin));
        fn.push_back(sw(7, int32_t(0x40 + 4 * k), 20));
    }
    fn.push_back(addiu(3, 3, -1));
    fn.push_back(bne(3, zero, loop - int32_t(fn.size()) - 1));
    fn.push_back(nop());
    fn.push_back(addu(ra, 22, zero));
    fn.push_back(jr(ra));
    fn.push_back(nop());
    Program p = calling_once(fn);
    for (uint32_t pc = kFn; pc < kFn + 4 * fn.size(); pc += 4)
        if (pc < kFn + 4 * 9 || pc >= kCases) p.executed.push_back(pc);
    std::vector<uint8_t> bytes(fn.size() * 4);
    std::memcpy(bytes.data(), fn.data(), bytes.size());
    OverlayTranslation t;
    std::string why;
    const std::vector<uint32_t> calls = {kFn};
    ASSERT_TRUE(overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why, nullptr,
                                           &p.executed, &calls))
        << why;
    EXPECT_NE(t.c.find("goto cases;"), std::string::npos) << t.c;
    for (uint32_t k = 0; k < 4; ++k) {
        char at[48];
        std::snprintf(at, sizeof at, "case 0x%08Xu: r[32] = 0u; goto at_%08X;", kCases + 16 * k, kCases + 16 * k);
        EXPECT_NE(t.c.find(at), std::string::npos) << k << "\n" << t.c;
    }
    ASSERT_TRUE(publish(cache, "TABLE", p, &why)) << why;
    for (const uint32_t period : {211u, 1999u}) {
        SCOPED_TRACE(period);
        const Outcome interp = run(rom, p.exe, period);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        ASSERT_EQ(overlay_loader_init(cache.string(), "TABLE", 0), 1) << overlay_loader_last_msg();
        const Outcome comp = run(rom, p.exe, period);
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json(), nullptr, false);
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        // 30 rounds of 13 words natively (the jump and its slot through the exec slot).
        EXPECT_GT(st.value("native_insns", 0ull), 300u) << st.dump();
        EXPECT_EQ(comp.result, interp.result);
        EXPECT_EQ(comp.data, interp.data);
        EXPECT_EQ(comp.res.cycles, interp.res.cycles);
        EXPECT_EQ(comp.res.irq_count, interp.res.irq_count);
    }
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// Calls between the functions of one shard: the caller's code takes the
// call on without leaving (a JAL with a register-only slot in line, the
// loader dispatching the callee and going back into the caller at the
// return), nested two deep, under timer interrupts that land inside the
// callees, with register-only and store delay slots and a load right after
// the return; a JAL with a load in its slot leaves the callee to the
// interpreter (the load lands in its first word). Registers, memory,
// cycles and interrupts equal the interpreter's.
TEST(OverlayNativeDifferential, ACallWithinTheShardGoesOnInTheCallersCodeWithTheInterpretersResults) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_calls_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    constexpr uint32_t kF1 = kFn + 0x60u, kF2 = kFn + 0xA0u;
    std::vector<uint32_t> fn = {addu(22, ra, zero), ori(3, zero, 400)};
    const int32_t loop = int32_t(fn.size());
    fn.push_back(jal(kF1));
    fn.push_back(addiu(4, 4, 7));  // register-only: in line
    fn.push_back(addu(5, 5, 2));
    fn.push_back(jal(kF2));
    fn.push_back(lw(6, 0x10, 20));  // a load in the slot
    fn.push_back(sw(5, 0x20, 20));
    fn.push_back(jal(kF2));
    fn.push_back(sw(ra, 0x50, 20));  // a store in the slot (of the link)
    fn.push_back(lw(12, 0x40, 20));  // a load right after the return
    fn.push_back(addu(5, 5, 12));
    fn.push_back(addiu(3, 3, -1));
    fn.push_back(bne(3, zero, loop - int32_t(fn.size()) - 1));
    fn.push_back(nop());
    fn.push_back(addu(ra, 22, zero));
    fn.push_back(jr(ra));
    fn.push_back(nop());
    while (fn.size() * 4 < kF1 - kFn) fn.push_back(nop());
    for (uint32_t v : {addu(21, ra, zero), lw(2, 0x30, 20), nop(), addiu(2, 2, 3), sw(2, 0x30, 20), jal(kF2),
                       sll(7, 2, 1), addu(2, 2, 8), addu(ra, 21, zero), jr(ra), nop()})
        fn.push_back(v);
    while (fn.size() * 4 < kF2 - kFn) fn.push_back(nop());
    // A leaf (a loop back would leave for the interpreter's boundary there
    // while the clock's next event is near).
    for (uint32_t v : {ori(9, zero, 5), I(0x0C, 4, 11, 8), beq(11, zero, 1), addu(8, 8, 9), addiu(8, 8, 1),
                       R(0x26, 8, 4, 10)})  // andi r11, r4, 8; beq r11, r0, +1; ...; xor r10, r8, r4
        fn.push_back(v);
    fn.push_back(sw(8, 0x40, 20));
    fn.push_back(jr(ra));
    fn.push_back(nop());
    Program p = calling_once(fn);
    p.starts = {kF1, kF2};
    std::vector<uint8_t> bytes(fn.size() * 4);
    std::memcpy(bytes.data(), fn.data(), bytes.size());
    OverlayTranslation t;
    std::string why;
    ASSERT_TRUE(overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why)) << why;
    EXPECT_NE(t.c.find("ca->call(r, 0x80011060u, 0x80011010u)"), std::string::npos) << t.c;
    ASSERT_TRUE(publish(cache, "CALLS", p, &why)) << why;
    for (const uint32_t period : {97u, 211u, 1999u}) {
        SCOPED_TRACE(period);
        const Outcome interp = run(rom, p.exe, period);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        ASSERT_EQ(overlay_loader_init(cache.string(), "CALLS", 0), 1) << overlay_loader_last_msg();
        const Outcome comp = run(rom, p.exe, period);
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json(), nullptr, false);
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        // 400 calls of F1, 400 of F2 from it and 400 after the store went on
        // in their callers' code.
        EXPECT_GE(st.value("direct_calls", 0ull), 1000u) << st.dump();
        EXPECT_GT(interp.res.irq_count, 3u);
        EXPECT_EQ(comp.result, interp.result);
        EXPECT_EQ(comp.data, interp.data);
        EXPECT_EQ(comp.res.cycles, interp.res.cycles);
        EXPECT_EQ(comp.res.irq_count, interp.res.irq_count);
        EXPECT_EQ(comp.res.exc_count, interp.res.exc_count);
    }
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

TEST(OverlayNativeDifferential, FormsTheToolRefuses) {
    struct Row {
        const char* name;
        std::vector<uint32_t> words;
        const char* why;  // "" when translated
    };
    const Row kRows[] = {
        {"register forms and a load", {addu(2, 4, 5), lw(3, 0, 4), addu(2, 2, 3), jr(ra), sll(2, 2, 1)}, ""},
        {"a store in the return's slot", {addu(2, 4, 5), jr(ra), sw(2, 0, 4)}, ""},
        {"a load right before the return", {lw(2, 0, 4), jr(ra), nop()}, ""},
        {"a branch and a call", {beq(4, 5, 2), nop(), jal(0x80100000u), lw(2, 0, 4), jr(ra), nop()}, ""},
        {"a loop back to the entry", {addiu(4, 4, -1), bne(4, zero, -2), nop(), jr(ra), nop()}, ""},
        {"a jump out and a branch behind the entry", {beq(4, 5, -8), nop(), j(0x80100000u), nop()}, ""},
        {"a branch in a delay slot", {beq(4, 5, 2), bne(4, 5, 2), nop(), jr(ra), nop()}, "in the delay slot"},
        {"a return whose slot is past the window", {addu(2, 4, 5), jr(ra)}, "runs past its window"},
        {"a branch into the next window", {beq(4, 5, 8), nop(), jr(ra), nop()}, ""},
        {"no return in its window", {addu(2, 4, 5), addu(2, 2, 2)}, "runs past its window"},
        {"600 words and no return", std::vector<uint32_t>(600, addu(2, 2, 2)), "runs past its window"},
        {"600 words and a return",
         [] {
             std::vector<uint32_t> f(600, addu(2, 2, 2));
             f.push_back(jr(ra));
             f.push_back(nop());
             return f;
         }(),
         ""},
    };
    for (const Row& r : kRows) {
        std::vector<uint8_t> bytes(r.words.size() * 4);
        std::memcpy(bytes.data(), r.words.data(), bytes.size());
        OverlayTranslation t;
        std::string why;
        const bool ok = overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why);
        EXPECT_EQ(ok, *r.why == 0) << r.name << ": " << why;
        if (*r.why) {
            EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
        } else {
            EXPECT_EQ(t.length, bytes.size()) << r.name;
        }
    }
}

}  // namespace

// The word after a load takes the steps of the store closing its run only
// where no register value can misalign it (a byte, or an aligned offset
// from r0): one through a register may go the exec slot's way.
TEST(OverlayNativeDifferential, TheWordAfterALoadTakesOnlyAClosingStoreThatCannotMissItsAlignment) {
    const struct {
        const char* what;
        uint32_t store;
        bool taken;
    } rows[] = {
        {"a byte", sb(8, 3, 21), true},
        {"an aligned word from r0", sw(8, 0x100, 0), true},
        {"an aligned half from r0", sh(8, 0x102, 0), true},
        {"a misaligned word from r0", sw(8, 0x102, 0), false},
        {"a word through a register", sw(8, 12, 20), false},
        {"a half through a register", sh(8, 2, 20), false},
    };
    for (const auto& r : rows) {
        const std::vector<uint32_t> words = {lw(8, 8, 20), addiu(9, 9, 1), r.store, jr(ra), nop()};
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        OverlayTranslation t;
        std::string why;
        ASSERT_TRUE(overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why)) << why;
        // The store is among the words the step after the load takes when
        // their count is 1; its step reads the loaded register, ending the
        // wait there.
        char step[64];
        std::snprintf(step, sizeof step, "SL(0x%08Xu, 0x%08Xu, %uu, 8u, %uu)", kFn + 4, addiu(9, 9, 1),
                      r.taken ? 1u : 0u, r.taken ? 1u : 0u);
        EXPECT_NE(t.c.find(step), std::string::npos) << r.what << "\n" << t.c;
    }
}

// A compiled function entered where a run reached its page, whose call goes
// to an interpreted callee: the native run ends at the call, and an
// interrupt raised meanwhile is delivered at the callee's entry, as the
// interpreter delivers it, not at the next boundary the callee reaches (its
// return, a few cycles on). The function is seed 9's, entered at a word
// after a call's return; the timer periods move the interrupt across it.
TEST(OverlayNativeDifferential, AnInterruptRaisedBeforeACallThatLeavesTheCompiledCodeIsTakenAtTheCallee) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_callee_irq_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    constexpr uint32_t kStart = kFn + 0x120u;
    Program p = random_program(9);
    // The round's inner call enters the function there.
    const uint32_t old_call = jal(p.starts[0]), new_call = jal(kStart);
    for (size_t off = 0x800; off + 4 <= 0x800 + 0x1000; off += 4)
        if (std::memcmp(p.exe.data() + off, &old_call, 4) == 0) std::memcpy(p.exe.data() + off, &new_call, 4);
    p.starts = {kStart};
    std::string why;
    ASSERT_TRUE(publish(cache, "CALLEE_IRQ", p, &why)) << why;
    uint32_t differ = 0, runs = 0;
    uint64_t irqs = 0;
    for (uint32_t period = 300; period <= 700; period += 7, ++runs) {
        const Outcome interp = run(rom, p.exe, period);
        ASSERT_TRUE(interp.res.ok) << interp.res.error;
        ASSERT_EQ(overlay_loader_init(cache.string(), "CALLEE_IRQ", 0), 1) << overlay_loader_last_msg();
        const Outcome comp = run(rom, p.exe, period);
        EXPECT_GT(overlay_loader_native_calls(), 0u) << "period " << period;
        overlay_loader_shutdown();
        ASSERT_TRUE(comp.res.ok) << comp.res.error;
        irqs += interp.res.irq_count;
        const bool same = comp.result == interp.result && comp.data == interp.data &&
                          comp.res.cycles == interp.res.cycles && comp.res.irq_count == interp.res.irq_count;
        if (!same) {
            ++differ;
            ADD_FAILURE() << "period " << period << ": guest cycles " << comp.res.cycles << " compiled, "
                          << interp.res.cycles << " interpreted";
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << runs << " periods";
    EXPECT_GT(irqs, runs) << "the timer interrupted the rounds";
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// Functions mixing in runs of stores (an ALU word after some, some into the
// scratchpad), each compiled once and run under a sweep of timer periods:
// their calls of the interpreted helper end native runs often, so an
// interrupt raised before one must be taken at the helper's entry, as the
// interpreter takes it. Registers, memory, guest cycles, interrupts and
// exceptions equal the interpreter's.
TEST(OverlayNativeDifferential, FunctionsMixingRunsOfStoresSpendTheInterpretersCyclesUnderEveryTimerPeriod) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    char tmpl[] = "/tmp/kv_ovl_stores_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    uint32_t differ = 0, runs = 0;
    uint64_t native = 0, irqs = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const Program p = random_program(seed, true);
        const std::string game = "STORES" + std::to_string(seed);
        std::string why;
        ASSERT_TRUE(publish(cache, game, p, &why)) << "seed " << seed << ": " << why;
        // The period the main differential gives the seed, then a sweep.
        for (uint32_t period = 97 + seed * 41, next = 300; next <= 1250; period = next, next += 50, ++runs) {
            const Outcome interp = run(rom, p.exe, period);
            ASSERT_TRUE(interp.res.ok) << interp.res.error;
            ASSERT_EQ(overlay_loader_init(cache.string(), game, 0), 1) << overlay_loader_last_msg();
            const Outcome comp = run(rom, p.exe, period);
            native += overlay_loader_native_calls();
            overlay_loader_shutdown();
            ASSERT_TRUE(comp.res.ok) << comp.res.error;
            irqs += interp.res.irq_count;
            if (comp.result == interp.result && comp.data == interp.data && comp.res.cycles == interp.res.cycles &&
                comp.res.irq_count == interp.res.irq_count && comp.res.exc_count == interp.res.exc_count)
                continue;
            ++differ;
            ADD_FAILURE() << "seed " << seed << ", period " << period << ": guest cycles " << comp.res.cycles
                          << " compiled, " << interp.res.cycles << " interpreted; registers "
                          << (comp.result == interp.result ? "equal" : "differ") << ", memory "
                          << (comp.data == interp.data ? "equal" : "differ");
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << runs << " runs";
    EXPECT_GT(native, runs * 5) << "the runs went native";
    EXPECT_GT(irqs, runs * 3) << "the timer interrupted the rounds";
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}

// A loop whose runs of words end in stores to RAM and to a root counter,
// loads from RAM and from the counter: a grant reaches each of them last,
// the count put in before its slot, and a load it reaches fetches nothing
// (its tag was present when granted). Registers (the counter's reads summed
// in r11), memory, cycles and interrupts are the interpreter's, with the
// root counters counting the guest clock and under the test's timer
// interrupts.
TEST(OverlayNativeDifferential, ALoadAGrantReachesLeavesItsFetchOutWithTheInterpretersResults) {
    if (std::system("command -v gcc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gcc on PATH";
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    ASSERT_FALSE(rom.empty());
    const std::vector<uint32_t> fn = {addu(22, ra, zero),
                                      lui(19, 0x1F80),
                                      ori(19, 19, 0x1120),  // root counter 2's value
                                      ori(3, zero, 40),
                                      addiu(2, 2, 3),  // the loop
                                      addiu(4, 4, 5),
                                      sw(2, 0, 20),
                                      addiu(5, 5, 7),
                                      addu(6, 2, 4),
                                      sh(zero, 0, 19),
                                      addiu(7, 7, 1),
                                      sll(8, 7, 2),
                                      addu(9, 8, 6),
                                      sw(9, 4, 20),
                                      sb(7, 9, 20),
                                      addiu(12, 12, 1),
                                      lw(13, 4, 20),
                                      addiu(14, 14, 1),
                                      addu(15, 15, 13),
                                      lhu(10, 0, 19),
                                      nop(),
                                      addu(11, 11, 10),
                                      addiu(3, 3, -1),
                                      bne(3, zero, -20),
                                      nop(),
                                      addu(ra, 22, zero),
                                      jr(ra),
                                      nop()};
    std::vector<uint8_t> bytes(fn.size() * 4);
    std::memcpy(bytes.data(), fn.data(), bytes.size());
    OverlayTranslation t;
    std::string why;
    ASSERT_TRUE(overlay_translate_function(bytes.data(), kFn, uint32_t(bytes.size()), kFn, &t, &why)) << why;
    // The loop's head grants the words up to its first store; the loads
    // after a register word leave their fetch out while granted.
    char head[64];
    std::snprintf(head, sizeof head, "if (!ST(0x%08Xu, 0x%08Xu, 2u))", kFn + 16, addiu(2, 2, 3));
    EXPECT_NE(t.c.find(head), std::string::npos) << t.c;
    size_t hits = 0;
    for (size_t at = t.c.find("if (!hit) ((Fetch)cb[21])"); at != std::string::npos;
         at = t.c.find("if (!hit) ((Fetch)cb[21])", at + 1))
        ++hits;
    EXPECT_EQ(hits, 2u) << t.c;
    char tmpl[] = "/tmp/kv_ovl_hit_XXXXXX";
    const fs::path cache = fs::path(mkdtemp(tmpl)) / "cache";
    const Program p = calling_once(fn);
    ASSERT_TRUE(publish(cache, "HIT", p, &why)) << why;
    // Without the test's timer source the root counters count the guest
    // clock; with it, its interrupts land among the words.
    expect_native_runs_like_interpreted(rom, cache, "HIT", p.exe, {0u, 211u, 1999u},
                                        [](uint32_t period, const Outcome& interp) {
                                            if (period == 0) {
                                                EXPECT_NE(interp.result[11], 0u) << "the counter reads";
                                            }
                                        });
    std::error_code ec;
    fs::remove_all(cache.parent_path(), ec);
}
