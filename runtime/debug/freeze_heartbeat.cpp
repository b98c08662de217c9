// The freeze heartbeat thread, the wedge classifier and dump budget, and the
// freeze dump writer. The heartbeat thread never touches emulation state:
// the emulation thread publishes its progress into atomics once a frame
// (freeze_heartbeat_publish), and a dump's native stack of the emulation
// thread is taken by that thread's own signal handler (backtrace, primed at
// start) and handed over through an atomic count.
#include "psx_freeze.h"
#include "psx_host_options.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>

#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_dispatch.h"
#include "psx_guest_cycle_profile.h"
#include "psx_host_atomic_file.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_sio.h"
#include "psx_timers.h"

namespace {

using ull = unsigned long long;
using A32 = std::atomic<uint32_t>;
using A64 = std::atomic<uint64_t>;
constexpr auto kRelaxed = std::memory_order_relaxed;

// The emulation's progress as last published; read by the heartbeat thread.
struct Published {
    A64 frame{0}, cyc{0}, exc_re{0}, dirty_insns{0}, total_checks{0}, exception_entries{0}, dirty_blocks{0},
        pump_gap{0}, pump_count{0}, t1_fired{0};
    A32 cur_fn{0}, store_pc{0}, i_stat{0}, i_mask{0}, dispatch_count{0}, in_exc{0}, cooldown{0}, sio_stat{0},
        sio_ctrl{0}, sio_pending{0}, sio_countdown{0}, card_active{0}, mc_max{0}, tx_writes{0}, t1_count{0},
        t1_target{0}, t1_mode{0};
    // CPU and memory block: pc, hi, lo, sr, cause, epc, then r0-r31.
    A32 cpu[38] = {};
    A32 scratch[256] = {};
    // RAM peeks: ra, s0, jal target, overlay page (address, length, words).
    A32 peek_addr[4] = {}, peek_len[4] = {};
    A32 peek[4][16] = {};
};
Published s_pub;

struct Sample {
    A64 frame{0}, cyc{0}, exc_re{0}, dirty_insns{0}, wall{0}, tcp_ms{0}, t1_fired{0}, gcp_total{0};
    A32 cur_fn{0}, store_pc{0}, i_stat{0}, sio_stat{0}, sio_ctrl{0}, in_exc{0}, mc_max{0}, t1_count{0};
};

struct HeartbeatState {
    std::atomic<int> started{0};
    std::atomic<int> active{0};  // a session runs: ticks classify and write
    // Held for a whole tick, so a stop waits for the tick's files: the
    // process ending mid-write would leave the heartbeat's temporary beside it.
    std::mutex tick_lock;
    std::atomic<int> paused{0};
    char backend[32] = "psx-runtime";
    pthread_t emu_thread = {};
    std::thread thread;
    Sample ring[64];
    std::atomic<uint32_t> head{0}, count{0};  // written by the heartbeat thread
    uint32_t pinned = 0, waits_ended = 0;
    std::atomic<uint32_t> last_kind{0};
    FreezeDumpPolicy policy = {};
    uint64_t requested_frame = 0;
    uint32_t requested_done = 0, requested_attempts = 0;
    bool env_read = false;
    // Dumps.
    std::atomic<int> dump_in_progress{0};
    std::atomic<uint32_t> dump_seq{0};
    std::atomic<int> fatal_dumped{0};
    // Stack sample taken by the emulation thread's handler. Each request
    // carries a sequence number: a handler that runs after its request gave
    // up writes nothing, or publishes under its own number, so a later
    // request never reads frames a late handler is still writing.
    void* frames[128] = {};
    std::atomic<uint32_t> frame_want{0};
    std::atomic<uint64_t> frame_result{0};  // sequence << 32 | frame count
    uint32_t frame_seq = 0;  // dumps are one at a time (dump_in_progress)
};
HeartbeatState s_hb;

int stack_signal() { return SIGRTMIN + 5; }

void on_stack_signal(int, siginfo_t* si, void*) {
    const uint32_t seq = uint32_t(si->si_value.sival_int);
    if (seq == 0 || seq != s_hb.frame_want.load(std::memory_order_acquire)) return;
    const int n = backtrace(s_hb.frames, 128);
    s_hb.frame_result.store(uint64_t(seq) << 32 | uint32_t(n), std::memory_order_release);
}

__attribute__((format(printf, 2, 3))) void put(std::string& out, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof buf) {
        out.append(buf, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    out.append(big.data(), size_t(n));
}

long long wall_now() { return (long long)std::time(nullptr); }

void requested_dump_init() {
    if (s_hb.env_read) return;
    s_hb.env_read = true;
    const char* v = psx_host_option("PSX_DUMP_AT_FRAME");
    if (!v || !*v) return;
    uint64_t n = 0;
    bool ok = true;
    for (const char* p = v; *p && ok; ++p) {
        if (!std::isdigit((unsigned char)*p) || n > (UINT64_MAX - 9) / 10) ok = false;
        else n = n * 10 + uint64_t(*p - '0');
    }
    if (ok && n) s_hb.requested_frame = n;
    else std::fprintf(stderr, "[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n");
}

void hex_bytes(std::string& out, const uint8_t* p, uint32_t n) {
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
}

// The CPU and memory block of the heartbeat file and of every dump.
void cpu_block(std::string& out) {
    uint32_t c[38];
    for (int i = 0; i < 38; ++i) c[i] = s_pub.cpu[i].load(kRelaxed);
    put(out,
        "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
        c[0], c[1], c[2], c[3], c[4], c[5], c[3] & 1u, (c[3] >> 10) & 1u);
    for (int i = 0; i < 32; ++i) put(out, "%s\"0x%08X\"", i ? "," : "", c[6 + i]);
    out += "]},\n  \"scratchpad\":\"";
    for (int i = 0; i < 256; ++i) {
        const uint32_t w = s_pub.scratch[i].load(kRelaxed);
        const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        hex_bytes(out, b, 4);
    }
    out += "\",\n  \"ram_peeks\":{";
    static const char* const kNames[4] = {"ra", "s0", "jal_target", "overlay_80165000"};
    for (int k = 0; k < 4; ++k) {
        const uint32_t len = s_pub.peek_len[k].load(kRelaxed);
        put(out, "%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", k ? "," : "", kNames[k],
            s_pub.peek_addr[k].load(kRelaxed), len);
        for (uint32_t i = 0; i < len / 4; ++i) {
            const uint32_t w = s_pub.peek[k][i].load(kRelaxed);
            const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
            hex_bytes(out, b, 4);
        }
        out += "\"}";
    }
    out += "}";
}

// Words of guest memory at `addr` (RAM or scratchpad) into one peek slot.
void publish_peek(int k, uint32_t addr, uint32_t len) {
    uint32_t got = 0;
    for (uint32_t i = 0; i < len / 4; ++i) {
        uint32_t w = 0;
        if (!psx_peek_word(addr + 4 * i, &w)) break;
        s_pub.peek[k][i].store(w, kRelaxed);
        got += 4;
    }
    s_pub.peek_addr[k].store(addr, kRelaxed);
    s_pub.peek_len[k].store(got, kRelaxed);
}

void take_sample(Sample& s) {
    s.frame.store(s_pub.frame.load(kRelaxed), kRelaxed);
    s.cyc.store(s_pub.cyc.load(kRelaxed), kRelaxed);
    s.exc_re.store(s_pub.exc_re.load(kRelaxed), kRelaxed);
    s.dirty_insns.store(s_pub.dirty_insns.load(kRelaxed), kRelaxed);
    s.cur_fn.store(s_pub.cur_fn.load(kRelaxed), kRelaxed);
    s.store_pc.store(s_pub.store_pc.load(kRelaxed), kRelaxed);
    s.i_stat.store(s_pub.i_stat.load(kRelaxed), kRelaxed);
    s.sio_stat.store(s_pub.sio_stat.load(kRelaxed), kRelaxed);
    s.sio_ctrl.store(s_pub.sio_ctrl.load(kRelaxed), kRelaxed);
    s.in_exc.store(s_pub.in_exc.load(kRelaxed), kRelaxed);
    s.mc_max.store(s_pub.mc_max.load(kRelaxed), kRelaxed);
    s.wall.store(uint64_t(wall_now()), kRelaxed);
    s.tcp_ms.store(debug_server_get_tcp_stall_ms(), kRelaxed);
    s.t1_count.store(s_pub.t1_count.load(kRelaxed), kRelaxed);
    s.t1_fired.store(s_pub.t1_fired.load(kRelaxed), kRelaxed);
    s.gcp_total.store(guest_cycle_profile_total(), kRelaxed);
}

void ring_json(std::string& out) {
    const uint32_t count = s_hb.count.load(kRelaxed), head = s_hb.head.load(kRelaxed);
    const uint32_t first = count < 64 ? 0 : head;
    const uint32_t n = count < 64 ? count : 64;
    for (uint32_t i = 0; i < n; ++i) {
        const Sample& s = s_hb.ring[(first + i) & 63];
        put(out,
            "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
            "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"in_exc\":%"
            "u,"
            "\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
            (long long)s.wall.load(kRelaxed), ull(s.frame.load(kRelaxed)), ull(s.cyc.load(kRelaxed)),
            ull(s.exc_re.load(kRelaxed)), ull(s.dirty_insns.load(kRelaxed)), s.cur_fn.load(kRelaxed),
            s.store_pc.load(kRelaxed), s.i_stat.load(kRelaxed), s.sio_stat.load(kRelaxed), s.sio_ctrl.load(kRelaxed),
            s.in_exc.load(kRelaxed), s.mc_max.load(kRelaxed), s.t1_count.load(kRelaxed), ull(s.t1_fired.load(kRelaxed)),
            ull(s.tcp_ms.load(kRelaxed)), i + 1 < n ? "," : "");
    }
}

// A native stack sample of the emulation thread as a JSON list: its own
// handler fills the frames; symbols come from dladdr here.
void main_stack_json(std::string& out) {
    if (!s_hb.started.load() || pthread_equal(pthread_self(), s_hb.emu_thread)) {
        out += "[]";
        return;
    }
    uint32_t seq = ++s_hb.frame_seq;
    if (seq == 0) seq = ++s_hb.frame_seq;
    s_hb.frame_want.store(seq, std::memory_order_release);
    union sigval value = {};
    value.sival_int = int(seq);
    int n = -1;
    if (pthread_sigqueue(s_hb.emu_thread, stack_signal(), value) == 0) {
        for (int i = 0; i < 200; ++i) {
            const uint64_t r = s_hb.frame_result.load(std::memory_order_acquire);
            if (uint32_t(r >> 32) == seq) {
                n = int(int32_t(uint32_t(r)));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A handler still on its way finds another number and writes nothing.
    s_hb.frame_want.store(0, std::memory_order_release);
    out += "[";
    for (int i = 0; i < n; ++i) {
        const uint64_t addr = reinterpret_cast<uint64_t>(s_hb.frames[i]);
        put(out, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i, ull(addr));
        Dl_info info = {};
        if (dladdr(s_hb.frames[i], &info)) {
            if (info.dli_sname) {
                std::string name(info.dli_sname);
                for (char& c : name)
                    if (c == '"' || c == '\\' || (unsigned char)c < 0x20) c = '_';
                if (name.size() > 510) name.resize(510);
                put(out, ",\"symbol\":\"%s\",\"displacement\":%llu", name.c_str(),
                    ull(addr - reinterpret_cast<uint64_t>(info.dli_saddr)));
            }
            if (info.dli_fname && *info.dli_fname) {
                const char* slash = std::strrchr(info.dli_fname, '/');
                std::string mod(slash ? slash + 1 : info.dli_fname);
                for (char& c : mod)
                    if (c == '"' || c == '\\' || (unsigned char)c < 0x20) c = '_';
                put(out, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", mod.c_str(),
                    ull(addr - reinterpret_cast<uint64_t>(info.dli_fbase)));
            }
        }
        out += "}";
    }
    out += "]";
}

void fatal_json(std::string& out) {
    const char* reason = psx_fatal_reason();
    if (!reason) {
        out += "null";
        return;
    }
    out += '"';
    size_t n = 0;
    for (const char* p = reason; *p && n < 383; ++p, ++n) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') out += '\\';
        out += c < 0x20 ? ' ' : char(c);
    }
    out += '"';
}

void heartbeat_file() {
    std::string out;
    out.reserve(16384);
    const FreezeDumpPolicy& p = s_hb.policy;
    put(out,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n"
        "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_irq_pending\":%d,\n"
        "  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  "
        "\"sio_card_active\":%d,\n"
        "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n"
        "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
        "  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n"
        "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
        s_hb.backend, wall_now(), ull(s_pub.frame.load(kRelaxed)), ull(s_pub.cyc.load(kRelaxed)),
        s_pub.cur_fn.load(kRelaxed), s_pub.store_pc.load(kRelaxed), ull(s_pub.total_checks.load(kRelaxed)),
        s_pub.dispatch_count.load(kRelaxed), int(s_pub.in_exc.load(kRelaxed)), int(s_pub.cooldown.load(kRelaxed)),
        ull(s_pub.exception_entries.load(kRelaxed)), ull(s_pub.exc_re.load(kRelaxed)),
        int(s_pub.sio_pending.load(kRelaxed)), int(s_pub.sio_countdown.load(kRelaxed)), s_pub.sio_stat.load(kRelaxed),
        s_pub.sio_ctrl.load(kRelaxed), int(s_pub.card_active.load(kRelaxed)), s_pub.i_stat.load(kRelaxed),
        s_pub.i_mask.load(kRelaxed), int(s_pub.mc_max.load(kRelaxed)), int(s_pub.tx_writes.load(kRelaxed)),
        ull(s_pub.dirty_blocks.load(kRelaxed)), ull(s_pub.dirty_insns.load(kRelaxed)),
        ull(s_pub.pump_gap.load(kRelaxed)), ull(s_pub.pump_count.load(kRelaxed)), s_pub.t1_count.load(kRelaxed),
        s_pub.t1_target.load(kRelaxed), s_pub.t1_mode.load(kRelaxed), (s_pub.t1_mode.load(kRelaxed) >> 8) & 3u,
        (s_pub.t1_mode.load(kRelaxed) >> 4) & 1u, ull(s_pub.t1_fired.load(kRelaxed)));
    put(out,
        "  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":0,\n  \"automatic_freeze_dumps\":%u,\n"
        "  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n  \"automatic_freeze_dump_limit\":4,\n"
        "  \"spin_pinned_ticks\":%u,\n  \"spin_waits_ended\":%u,\n  \"refilled_freeze_dump_slots\":%u,\n"
        "  \"requested_dump_frame\":%llu,\n  \"requested_dumps\":%u,\n  \"fatal\":",
        ull(debug_server_get_tcp_stall_ms()), p.automatic_dumps, p.failed_dumps, p.suppressed_events, s_hb.pinned,
        s_hb.waits_ended, p.refilled_other + p.refilled_hard, ull(s_hb.requested_frame), s_hb.requested_done);
    fatal_json(out);
    out += ",\n  \"ring\":[\n";
    ring_json(out);
    out += "  ],\n";
    cpu_block(out);
    out += "\n}\n";
    morvek_atomic_file_store("psx_freeze_heartbeat.json", out.data(), out.size());
}

void tick() {
    requested_dump_init();
    Sample& s = s_hb.ring[s_hb.head.load(kRelaxed)];
    take_sample(s);
    const uint32_t newest = s_hb.head.load(kRelaxed);
    s_hb.head.store((newest + 1) & 63, kRelaxed);
    const bool paused = s_hb.paused.load(std::memory_order_acquire) != 0;
    uint32_t count = s_hb.count.load(kRelaxed);
    if (count < 64) s_hb.count.store(++count, kRelaxed);
    if (!paused) {
        const Sample& prev = s_hb.ring[(newest + 63) & 63];
        const bool moved = count == 1 || prev.cur_fn.load(kRelaxed) != s.cur_fn.load(kRelaxed) ||
                           prev.store_pc.load(kRelaxed) != s.store_pc.load(kRelaxed) ||
                           prev.dirty_insns.load(kRelaxed) != s.dirty_insns.load(kRelaxed);
        if (moved) {
            if (s_hb.pinned >= 20 && s_hb.pinned <= 39) ++s_hb.waits_ended;
            s_hb.pinned = 1;
        } else if (s_hb.pinned != UINT32_MAX) {
            ++s_hb.pinned;
        }
    }
    uint32_t kind = WEDGE_NONE;
    if (paused) {
        s_hb.count.store(0, kRelaxed);
        s_hb.pinned = 0;
        s_hb.last_kind.store(0, kRelaxed);
    } else if (count >= 20) {
        WedgeWindowRecord w[20];
        for (int i = 0; i < 20; ++i) {
            const Sample& r = s_hb.ring[(newest + 64 - 19 + uint32_t(i)) & 63];
            w[i] = {r.frame.load(kRelaxed), r.exc_re.load(kRelaxed), r.dirty_insns.load(kRelaxed),
                    r.cur_fn.load(kRelaxed), r.store_pc.load(kRelaxed)};
        }
        kind = freeze_wedge_classify(w, 20, -1, mdec_recently_active);
        if (kind == WEDGE_SPIN_FREEZE) {
            // Pinned samples can hide a busy guest: the cycle profile of the
            // window tells how many functions really ran.
            const uint64_t first = s_hb.ring[(newest + 64 - 19) & 63].gcp_total.load(kRelaxed);
            const int diversity = freeze_window_fn_diversity(first, s.gcp_total.load(kRelaxed),
                                                             guest_cycle_profile_oldest(), gcp_sample_fn);
            kind = freeze_wedge_classify(w, 20, diversity, mdec_recently_active);
        }
        // A spin needs four seconds of pinned samples.
        if (kind == WEDGE_SPIN_FREEZE && !(s_hb.pinned > 39 && count > 39)) kind = WEDGE_NONE;
    }
    const int fatal = psx_fatal_reason() != nullptr;
    if (!paused && freeze_dump_policy_observe(&s_hb.policy, kind, fatal))
        freeze_dump_policy_record_result(&s_hb.policy, freeze_dump_write_now(kind));
    if (s_hb.requested_frame && !s_hb.requested_done && s_pub.frame.load(kRelaxed) >= s_hb.requested_frame && !fatal &&
        s_hb.requested_attempts <= 2) {
        if (freeze_dump_write_now(WEDGE_REQUESTED)) s_hb.requested_done = 1;
        else ++s_hb.requested_attempts;
    }
    heartbeat_file();
}

void heartbeat_main() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(s_hb.tick_lock);
            if (s_hb.active.load(std::memory_order_acquire)) tick();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

const char* freeze_wedge_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"unknown", "hard_freeze", "reentry_storm", "slow_frames",
                                         "fatal",   "spin_freeze", "requested"};
    return kind < 7 ? kNames[kind] : "unknown";
}

uint32_t freeze_wedge_classify(const WedgeWindowRecord* r, int n, int diversity, bool (*mdec_recent)(uint32_t)) {
    if (!r || n <= 1) return WEDGE_NONE;
    const WedgeWindowRecord &first = r[0], &last = r[n - 1];
    if (last.frame < first.frame) return WEDGE_HARD_FREEZE;
    const uint64_t frames = last.frame - first.frame;
    if (frames == 0) return WEDGE_HARD_FREEZE;
    if (last.exc_re >= first.exc_re && (last.exc_re - first.exc_re) / frames > 20000) return WEDGE_REENTRY_STORM;
    if (frames < 10) return WEDGE_SLOW_FRAMES;
    for (int i = 1; i < n; ++i)
        if (r[i].cur_fn != first.cur_fn || r[i].store_pc != first.store_pc || r[i].dirty_insns != first.dirty_insns)
            return WEDGE_NONE;
    if (diversity >= 9) return WEDGE_NONE;
    if (!mdec_recent) return WEDGE_SPIN_FREEZE;
    return mdec_recent(frames + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(frames + 1)) ? WEDGE_NONE
                                                                                        : WEDGE_SPIN_FREEZE;
}

int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest,
                               int (*sample)(uint64_t index, uint32_t* fn, int* in_exc)) {
    if (!sample) return -1;
    uint32_t seen[8];
    int distinct = 0;
    bool usable = false;
    for (uint64_t i = first > oldest ? first : oldest; i < end; ++i) {
        uint32_t fn = 0;
        int in_exc = 0;
        if (!sample(i, &fn, &in_exc) || in_exc) continue;
        usable = true;
        int j = 0;
        while (j < distinct && seen[j] != fn) ++j;
        if (j < distinct) continue;
        if (distinct == 8) return 9;
        seen[distinct++] = fn;
    }
    return usable ? distinct : -1;
}

int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int fatal_pending) {
    if (!p || fatal_pending) return 0;
    if (kind == WEDGE_HARD_FREEZE || kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES ||
        kind == WEDGE_SPIN_FREEZE) {
        p->quiet_ticks = 0;
        p->healthy_ticks = 0;
        if (p->episode_active) {
            if (kind != WEDGE_HARD_FREEZE || p->episode_kind == WEDGE_HARD_FREEZE) return 0;
            p->episode_kind = WEDGE_HARD_FREEZE;
        } else {
            p->episode_active = 1;
            p->episode_kind = kind;
        }
        const bool hard = kind == WEDGE_HARD_FREEZE;
        if (hard ? p->slot_used_hard : p->slot_used_other) {
            ++p->suppressed_events;
            return 0;
        }
        p->pending_slot = hard ? 1 : kind;
        return 1;
    }
    if (kind != WEDGE_NONE) return 0;
    if (p->healthy_ticks < 600) ++p->healthy_ticks;
    if (p->healthy_ticks >= 600) {
        if (p->slot_used_hard && !p->refilled_hard) {
            p->slot_used_hard = p->fail_count_hard = 0;
            p->refilled_hard = 1;
        }
        if (p->slot_used_other && !p->refilled_other) {
            p->slot_used_other = p->fail_count_other = 0;
            p->refilled_other = 1;
        }
    }
    if (p->episode_active && ++p->quiet_ticks >= 20) {
        p->quiet_ticks = 0;
        p->episode_kind = 0;
        p->episode_active = 0;
    }
    return 0;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (!p || !p->pending_slot) return;
    const bool hard = p->pending_slot == 1;
    if (ok) {
        (hard ? p->slot_used_hard : p->slot_used_other) = 1;
        ++p->automatic_dumps;
    } else {
        ++p->failed_dumps;
        uint32_t& fails = hard ? p->fail_count_hard : p->fail_count_other;
        if (++fails >= 3) (hard ? p->slot_used_hard : p->slot_used_other) = 1;
        p->episode_active = 0;
        p->episode_kind = 0;
        p->quiet_ticks = 0;
    }
    p->pending_slot = 0;
}

int freeze_dump_format_path(char* buffer, unsigned size, const char* backend, long long wall, unsigned seq) {
    const int n = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, wall, seq);
    return n > 0 && unsigned(n) < size ? 1 : 0;
}

void freeze_heartbeat_publish() {
    uint64_t checks = 0, deliveries = 0, nested = 0;
    int32_t dc = 0, in_exc = 0, cool = 0;
    psx_get_freeze_diag(&checks, &dc, &in_exc, &cool, &deliveries, &nested);
    int32_t pending = 0, countdown = 0, card = 0;
    uint16_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    uint16_t t1c = 0, t1t = 0;
    uint32_t t1m = 0;
    uint64_t t1f = 0;
    timers_get_debug(1, &t1c, &t1t, &t1m, &t1f);
    Published& p = s_pub;
    p.frame.store(s_frame_count, kRelaxed);
    p.cyc.store(psx_get_cycle_count(), kRelaxed);
    p.exc_re.store(nested, kRelaxed);
    p.exception_entries.store(deliveries, kRelaxed);
    p.total_checks.store(checks, kRelaxed);
    p.dispatch_count.store(uint32_t(dc), kRelaxed);
    p.in_exc.store(uint32_t(in_exc), kRelaxed);
    p.cooldown.store(uint32_t(cool > 0 ? cool : 0), kRelaxed);
    p.dirty_insns.store(g_dirty_ram_insns_run, kRelaxed);
    p.dirty_blocks.store(g_dirty_ram.blocks_run, kRelaxed);
    p.pump_gap.store(g_dirty_ram.pump_max_gap_insns, kRelaxed);
    p.pump_count.store(g_dirty_ram.pump_count, kRelaxed);
    p.cur_fn.store(g_debug_current_func_addr, kRelaxed);
    p.store_pc.store(g_debug_last_store_pc, kRelaxed);
    p.i_stat.store(psx_irq_stat(), kRelaxed);
    p.i_mask.store(psx_irq_mask(), kRelaxed);
    p.sio_stat.store(stat, kRelaxed);
    p.sio_ctrl.store(ctrl, kRelaxed);
    p.sio_pending.store(uint32_t(pending), kRelaxed);
    p.sio_countdown.store(uint32_t(countdown), kRelaxed);
    p.card_active.store(uint32_t(card), kRelaxed);
    p.mc_max.store(sio_get_mc_max_state(), kRelaxed);
    p.tx_writes.store(sio_get_tx_writes(), kRelaxed);
    p.t1_count.store(t1c, kRelaxed);
    p.t1_target.store(t1t, kRelaxed);
    p.t1_mode.store(t1m, kRelaxed);
    p.t1_fired.store(t1f, kRelaxed);
    const CPUState* cpu = debug_cpu_ptr;
    if (cpu) {
        const uint32_t head[6] = {cpu->pc, cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
        for (int i = 0; i < 6; ++i) p.cpu[i].store(head[i], kRelaxed);
        for (int i = 0; i < 32; ++i) p.cpu[6 + i].store(cpu->r[i], kRelaxed);
        const uint32_t ra = cpu->r[31] & ~3u, s0 = cpu->r[16] & ~3u;
        publish_peek(0, ra < 32 ? ra : ra - 32, 64);
        publish_peek(1, s0 < 16 ? s0 : s0 - 16, 48);
        uint32_t call = 0;
        if (ra >= 8 && psx_peek_word(ra - 8, &call) && ((call >> 26) == 2 || (call >> 26) == 3))
            publish_peek(2, ((ra - 8) & 0xF0000000u) | ((call & 0x03FFFFFFu) << 2), 64);
        else publish_peek(2, 0, 0);
        publish_peek(3, 0x80165000u, 64);
    }
    if (g_psx_scratchpad)
        for (int i = 0; i < 256; ++i) {
            uint32_t w;
            std::memcpy(&w, g_psx_scratchpad + 4 * i, 4);
            p.scratch[i].store(w, kRelaxed);
        }
}

int freeze_heartbeat_set_paused(int paused) {
    s_hb.paused.store(paused ? 1 : 0, std::memory_order_release);
    return paused ? 1 : 0;
}

void freeze_heartbeat_stop() {
    s_hb.active.store(0, std::memory_order_release);
    // A tick under way ends first; the next one sees the session gone.
    std::lock_guard<std::mutex> wait_for_tick(s_hb.tick_lock);
}

void freeze_heartbeat_start(const char* backend) {
    if (s_hb.started.load()) {
        s_hb.count.store(0, kRelaxed);  // a new session: two seconds before any classification
        s_hb.active.store(1, std::memory_order_release);
        return;
    }
    if (backend && *backend) std::snprintf(s_hb.backend, sizeof s_hb.backend, "%s", backend);
    s_hb.emu_thread = pthread_self();
    // backtrace() loads what it needs at its first call: do it here, not in
    // the handler.
    void* prime[4];
    (void)backtrace(prime, 4);
    struct sigaction sa = {};
    sa.sa_sigaction = on_stack_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(stack_signal(), &sa, nullptr);
    freeze_heartbeat_publish();
    try {
        s_hb.thread = std::thread(heartbeat_main);
    } catch (...) { return; }
    pthread_setname_np(s_hb.thread.native_handle(), "psx-heartbeat");
    s_hb.thread.detach();  // runs until the process ends
    s_hb.started.store(1);
    s_hb.active.store(1, std::memory_order_release);
}

void freeze_heartbeat_fatal_dump(const char*) {
    int expected = 0;
    if (!s_hb.fatal_dumped.compare_exchange_strong(expected, 1)) return;
    freeze_heartbeat_publish();
    freeze_dump_write_now(WEDGE_FATAL);
}

void freeze_heartbeat_attach_fatal() {
    static const PsxFatalDumpOps kDump = {.dump = freeze_heartbeat_fatal_dump};
    psx_fatal_attach_dump(&kDump);
}

int freeze_dump_write_now(uint32_t kind) {
    int free = 0;
    if (!s_hb.dump_in_progress.compare_exchange_strong(free, 1, std::memory_order_acquire)) return 0;
    s_hb.last_kind.store(kind, kRelaxed);
    const unsigned seq = s_hb.dump_seq.fetch_add(1);
    const long long wall = wall_now();
    char name[128];
    int ok = 0;
    if (freeze_dump_format_path(name, sizeof name, s_hb.backend, wall, seq)) {
        std::string out;
        out.reserve(65536);
        put(out,
            "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  "
            "\"psx_cycle_count\":%llu,\n"
            "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
            "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n"
            "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
            "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
            "  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
            "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
            "  \"tcp_clients_dropped\":0,\n  \"present_slow_count\":0,\n  \"present_vsync_disabled\":0,\n"
            "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"%s\",\n"
            "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
            "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n  \"heartbeat_ring\":[\n",
            s_hb.backend, wall, ull(s_pub.frame.load(kRelaxed)), ull(s_pub.cyc.load(kRelaxed)),
            s_pub.cur_fn.load(kRelaxed), s_pub.store_pc.load(kRelaxed), ull(s_pub.total_checks.load(kRelaxed)),
            s_pub.dispatch_count.load(kRelaxed), int(s_pub.in_exc.load(kRelaxed)),
            ull(s_pub.exception_entries.load(kRelaxed)), ull(s_pub.exc_re.load(kRelaxed)),
            s_pub.sio_stat.load(kRelaxed), s_pub.sio_ctrl.load(kRelaxed), int(s_pub.card_active.load(kRelaxed)),
            s_pub.i_stat.load(kRelaxed), s_pub.i_mask.load(kRelaxed), int(s_pub.mc_max.load(kRelaxed)),
            int(s_pub.tx_writes.load(kRelaxed)), ull(s_pub.dirty_blocks.load(kRelaxed)),
            ull(s_pub.dirty_insns.load(kRelaxed)), ull(s_pub.pump_gap.load(kRelaxed)),
            ull(s_pub.pump_count.load(kRelaxed)), ull(debug_server_get_tcp_stall_ms()), kind,
            freeze_wedge_kind_name(kind));
        ring_json(out);
        // The other recorders' rings belong to the emulation thread and are
        // not read from here: their sections stay empty lists.
        out +=
            "  ],\n  \"wtrace_all\":[],\n  \"wtrace\":[],\n  \"frame_history\":[],\n  \"sio_pc_trace\":[],\n"
            "  \"thread_trace\":[],\n  \"restore_trace\":[],\n  \"fn_entry\":[],\n  \"dirty_block\":[],\n"
            "  \"main_stack\":";
        if (kind == WEDGE_HARD_FREEZE) main_stack_json(out);
        else out += "[]";
        out += ",\n  \"main_stack_samples\":";
        if (kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES || kind == WEDGE_SPIN_FREEZE) {
            out += "[";
            for (int i = 0; i < 8; ++i) {
                if (i) out += ",";
                main_stack_json(out);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            out += "]";
        } else {
            out += "[]";
        }
        out += "\n,\n";
        cpu_block(out);
        out += "\n}\n";
        ok = morvek_atomic_file_store(name, out.data(), out.size());
    }
    s_hb.dump_in_progress.store(0, std::memory_order_release);
    return ok;
}
