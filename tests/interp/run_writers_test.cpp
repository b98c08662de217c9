// Every writer of RAM, over a routine the block path has cached and runs again
// and again: the next call must run the new word. The cached run is trusted
// by its page's write generation, so a writer that left the generation alone
// would show here as the old word running on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_boot_state.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_dma.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "psx_services.h"

namespace {

using namespace mips;

std::string fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

// The routine sits where an ordering-table clear of two entries writes
// (its address - 4) over its first word: `add v0, zero, at`.
constexpr uint32_t kRoutine = 0x80011024u;
constexpr uint32_t kData = 0x80018000u;  // +0 result, +4 stop, +8 word for the guest to store, +12 calls
constexpr uint32_t kOld = addiu(2, 0, 1);  // v0 = 1
constexpr uint32_t kNew = (kRoutine - 4) & 0xFFFFFFu;
static_assert(kNew == add(2, 0, 1));  // v0 = at, and the program keeps at = 2

// A loop calling the routine and publishing v0 and its count of calls; it
// stores the word at +8 over the routine when one is given, and returns when
// +4 is set.
std::vector<uint8_t> program() {
    std::vector<uint32_t> w;
    auto li = [&](uint32_t r, uint32_t v) {
        w.push_back(lui(r, v >> 16));
        w.push_back(ori(r, r, v & 0xFFFFu));
    };
    // The loop stays clear of the routine's run-cache slot.
    w.push_back(j(kvtest::kCodeBase + 0x100));
    w.push_back(nop());
    w.resize(0x100 / 4, nop());
    w.push_back(addu(25, ra, zero));
    li(20, kData);
    li(21, kRoutine);
    w.push_back(ori(1, 0, 2));
    w.push_back(addu(18, zero, zero));
    const int32_t loop = (int32_t)w.size();
    w.push_back(jal(kRoutine));
    w.push_back(nop());
    w.push_back(sw(2, 0, 20));
    w.push_back(addiu(18, 18, 1));
    w.push_back(sw(18, 12, 20));
    w.push_back(lw(16, 8, 20));
    w.push_back(nop());
    w.push_back(beq(16, zero, 3));
    w.push_back(nop());
    w.push_back(sw(16, 0, 21));
    w.push_back(sw(zero, 8, 20));
    w.push_back(lw(17, 4, 20));
    w.push_back(nop());
    w.push_back(beq(17, zero, loop - (int32_t)w.size() - 1));
    w.push_back(nop());
    w.push_back(jr(25));
    w.push_back(nop());
    const uint32_t at = (kRoutine - kvtest::kCodeBase) / 4;
    w.resize(at, nop());
    w.push_back(kOld);
    w.push_back(jr(ra));
    w.push_back(nop());
    w.resize((kData - kvtest::kCodeBase) / 4 + 4, 0);
    std::vector<uint8_t> exe(0x800 + w.size() * 4, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    psx_put_le32(&exe[0x10], kvtest::kCodeBase);
    psx_put_le32(&exe[0x18], kvtest::kCodeBase);
    psx_put_le32(&exe[0x1C], (uint32_t)w.size() * 4);
    psx_put_le32(&exe[0x30], 0x801FF000u);
    std::memcpy(exe.data() + 0x800, w.data(), w.size() * 4);
    return exe;
}

uint32_t ram32(uint32_t a) {
    uint32_t v = 0;
    psx_peek_word(a, &v);
    return v;
}

// The writers, each putting kNew over the routine's first word.
void by_guest_store() { psx_host_write_word(kData + 8, kNew); }
void by_host_store() { psx_host_write_word(kRoutine, kNew); }
void by_ordering_table_clear() {
    psx_write_word(0x1F8010F0u, dma_get_dpcr() | 0x08000000u);  // channel 6 on
    psx_write_word(0x1F8010E0u, kRoutine);
    psx_write_word(0x1F8010E4u, 2);
    psx_write_word(0x1F8010E8u, 0x11000002u);
}
void by_cd_transfer() {
    const uint32_t v = kNew;
    ASSERT_TRUE(dma_host_cdrom_write(kRoutine, &v, 4, -1));
}
void by_exe_loader() {
    std::vector<uint8_t> exe(0x800 + 4, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    psx_put_le32(&exe[0x10], kRoutine);
    psx_put_le32(&exe[0x18], kRoutine);
    psx_put_le32(&exe[0x1C], 4);
    psx_put_le32(&exe[0x800], kNew);
    char err[128] = {};
    ASSERT_TRUE(psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) << err;
}
void by_fixture_poke() { kvtest::poke_word(kRoutine, kNew); }

// A state taken with the new word; the old one is put back and runs (its run
// cached again) until the state is loaded.
uint8_t* s_state;
size_t s_state_len;
void state_with_the_new_word() {
    psx_host_write_word(kRoutine, kNew);
    ASSERT_TRUE(boot_state_save_buffer(psx_console_cpu(), 0, 0, &s_state, &s_state_len));
    psx_host_write_word(kRoutine, kOld);
}
void by_state_load() {
    CPUState* cpu = psx_console_cpu();
    ASSERT_TRUE(boot_state_load_buffer(s_state, s_state_len, 0, 0, cpu));
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    std::free(s_state);
    s_state = nullptr;
}

struct Watch {
    void (*write)();
    void (*then)();  // when given, write prepares and this writes, 50 calls on
    uint32_t wrote_at;  // the guest's call count at the write; 0: not yet
    uint32_t points;  // safe points seen (a guest that stopped counting ends the run)
    bool saw_new;
};
Watch s_watch;

// Writes once the routine has run many times (its run cached and vouched
// for), then waits for the new result; stops the guest either way.
void safe_point(CPUState*, uint32_t) {
    Watch& w = s_watch;
    if (ram32(kData + 4)) return;
    if (++w.points > 5000000) psx_host_write_word(kData + 4, 1);
    const uint32_t calls = ram32(kData + 12);
    if (!w.wrote_at) {
        if (calls >= 500 && ram32(kData) == 1) {
            w.write();
            w.wrote_at = calls;
        }
        return;
    }
    if (w.then) {
        if (calls >= w.wrote_at + 50 && ram32(kData) == 1) {
            w.then();
            w.then = nullptr;
            w.wrote_at = ram32(kData + 12);  // the state's count
        }
        return;
    }
    // A few calls on, the new word has run.
    if (calls >= w.wrote_at + 8) {
        w.saw_new = ram32(kData) == 2;
        psx_host_write_word(kData + 4, 1);
    }
}

TEST(RunWriters, EveryWriterIsSeenByTheNextCall) {
    const std::string rom = fixture_path("bootrom.rom");
    if (kvtest::read_file(rom).empty()) GTEST_SKIP() << "fixtures not built";
    const std::vector<uint8_t> exe = program();
    struct Case {
        const char* name;
        void (*write)();
        void (*then)();
    };
    const Case cases[] = {
        {"guest store", by_guest_store, nullptr},
        {"host store (debug server, mods)", by_host_store, nullptr},
        {"DMA ordering-table clear", by_ordering_table_clear, nullptr},
        {"CD transfer", by_cd_transfer, nullptr},
        {"EXE loader", by_exe_loader, nullptr},
        {"fixture poke", by_fixture_poke, nullptr},
        {"state load", state_with_the_new_word, by_state_load},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char err[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
        ASSERT_TRUE(psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) << err;
        s_watch = Watch{.write = c.write, .then = c.then};
        static const PsxService hook = {.safe_point = safe_point, .request_pending = [] { return 1; }};
        psx_services_register(PSX_SERVICE_SAVESTATE, &hook);
        const uint64_t compares0 = psx_hr_runtime_run_compares, insns0 = psx_hr_runtime_run_insns;
        psx_scheduler_run(psx_console_cpu());
        psx_services_register(PSX_SERVICE_SAVESTATE, nullptr);
        EXPECT_NE(s_watch.wrote_at, 0u);
        EXPECT_TRUE(s_watch.saw_new) << "the old word ran on after the write";
        EXPECT_EQ(ram32(kRoutine), kNew);
        // The runs were trusted without comparing their words.
        EXPECT_LT(psx_hr_runtime_run_compares - compares0, (psx_hr_runtime_run_insns - insns0) / 50);
        psx_console_shutdown();
    }
}

}  // namespace
