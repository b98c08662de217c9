// Data shards: capture of one call as inputs and outputs, replay of a later
// call with the same arguments and inputs, and the .dss store.
#include "psx_overlay_data_shards.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_host_hash.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"

namespace {

// Memoises whole guest calls: on entry, a stored shard with the same key, argument registers and
// input bytes is written back instead of running the body; otherwise a capture is armed. While it
// is armed, the bus hooks flag each byte first read or written in one offset space covering RAM
// and scratchpad, and the matching return turns those flags into a new shard, kept in memory and
// in a .dss file. One capture exists at a time, in the shared state `ds`. A device access, DMA
// write, thread switch, spent budget or re-entry poisons it, and it then yields no shard.
constexpr uint32_t kMagic = 0x31534450u;  // "PDS1"
// 31 little-endian words: magic, key, two of cycles, four counts, 4 arguments and 19 registers, so
// 31 * 4 = 124.
constexpr uint32_t kHeader = 124;
constexpr uint32_t kPages = (kDsSpace + 4095u) / 4096u;  // 2,049
// Bits, not states: a byte read and later written holds both and ends up among the inputs and the
// outputs.
constexpr uint8_t kReadFirst = 1, kWritten = 2;

// Each armed capture ends as either ok or poisoned, and a poisoned one raises exactly one poison_*
// cause. `shards` counts those loaded from files as well as those captured.
struct Stats {
    uint64_t enters, replays, armed, ok, poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key;
    uint32_t shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

struct ShardState {
    bool enabled = false;
    std::string dir;
    std::vector<std::unique_ptr<DsShard>> buckets[64];  // newest first
    std::set<uint32_t> loaded_keys;
    // The armed capture.
    bool armed = false, poisoned = false;
    const CPUState* cpu = nullptr;
    uint32_t key = 0, args[4] = {}, sp = 0, ra = 0;
    uint64_t arm_cycle = 0;
    // `before` is meaningful only where the flag kReadFirst is set, which is why clearing a
    // capture leaves it alone.
    std::vector<uint8_t> flags, before;  // over the offset space, made at the first arm
    std::vector<uint8_t> page_touched;
    std::vector<uint32_t> pages;
    uint32_t touched = 0;
    Stats st = {};
};
ShardState ds;

// Drops the low two bits, so key 0x80010008 falls in bucket 2. Different keys share a bucket, so a
// search must still compare the key.
std::vector<std::unique_ptr<DsShard>>& bucket(uint32_t key) { return ds.buckets[(key >> 2) & 63u]; }

// Reads the memory arrays directly rather than through the bus, so checking inputs or collecting
// outputs is never noted as an access of the guest.
uint8_t byte_at(uint32_t off) {
    return off < 0x800000u ? g_psx_ram[off & g_psx_ram_mask] : g_psx_scratchpad[off - 0x800000u];
}

// Only the first cause counts. The capture stays armed, though no longer recording, until the
// matching return clears it; until then no other can start.
void poison(uint32_t* cause) {
    if (ds.poisoned) return;
    ds.poisoned = true;
    g_ds_recording = 0;
    ++ds.st.poisoned;
    ++*cause;
    ds.st.last_poison_key = ds.key;
}

// The offset of a guest address: 1 for RAM or scratchpad, 0 ignored (the
// BIOS area and above), -1 a device.
int map(uint32_t addr, uint32_t* off) {
    // Segment bits are dropped first: 0x80001234 gives offset 0x1234, and scratchpad 0x1F800010
    // gives 0x800010, just past the 8 MB RAM window. A device such as 0x1F801070 gives -1.
    const uint32_t p = addr & 0x1FFFFFFFu;
    if ((addr & 0x1F800000u) == 0) return *off = p, 1;
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return *off = p - 0x1F000000u, 1;
    if (p > 0x1FBFFFFFu) return 0;
    return -1;
}

// Flags `count` bytes from `off` with `flag` (skipping those already holding
// `skip`); false once the budget is passed.
bool touch(uint32_t off, uint32_t count, uint8_t flag, uint8_t skip) {
    for (uint32_t i = 0; i < count && off + i < kDsSpace; ++i) {
        const uint32_t o = off + i;
        if (ds.flags[o] & skip) continue;
        // Saved at the first read, while the byte still holds its value from the call's entry; a
        // later write cannot change the recorded input.
        if (flag == kReadFirst) ds.before[o] = byte_at(o);
        ds.flags[o] |= flag;
        const uint32_t pg = o >> 12;
        if (!ds.page_touched[pg]) {
            ds.page_touched[pg] = 1;
            ds.pages.push_back(pg);
        }
        // Counts flags set, not distinct bytes: a byte read and then written costs two, while
        // repeated reads cost nothing more.
        if (++ds.touched > kDsBudget) return false;
    }
    return true;
}

// Only the first address is mapped; a run going past the end of the offset space is cut there by
// touch().
void shard_note(uint32_t addr, uint32_t count, uint8_t flag, uint8_t skip) {
    if (!ds.armed || ds.poisoned || count == 0) return;
    uint32_t off = 0;
    const int m = map(addr, &off);
    if (m == 0) return;
    if (m < 0) return poison(&ds.st.poison_mmio);
    if (!touch(off, count, flag, skip)) poison(&ds.st.poison_budget);
}

void clear_capture() {
    // Wipes only the pages the capture touched, so the cost follows the size of the call and not
    // the whole space of over 8 MB.
    for (uint32_t pg : ds.pages) {
        const uint32_t lo = pg << 12, hi = std::min(lo + 4096u, kDsSpace);
        std::memset(ds.flags.data() + lo, 0, hi - lo);
        ds.page_touched[pg] = 0;
    }
    ds.pages.clear();
    ds.touched = 0;
    ds.poisoned = false;
    ds.armed = false;
    g_ds_recording = 0;
}

// The runs of bytes flagged `flag` over the touched pages, ascending; a run
// goes on into the next page only when that page follows.
std::vector<std::pair<uint32_t, uint32_t>> runs(uint8_t flag) {
    std::vector<uint32_t> pages = ds.pages;
    std::sort(pages.begin(), pages.end());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    bool open = false;
    uint32_t prev_end = 0;
    for (uint32_t pg : pages) {
        const uint32_t lo = pg << 12, hi = std::min(lo + 4096u, kDsSpace);
        // Without this, a flagged last byte of page 3 would be joined to a flagged first byte of
        // page 5. For adjacent pages the run does carry over: 0x3FFE to 0x4001 becomes the single
        // run {0x3FFE, 4}.
        if (lo != prev_end) open = false;
        for (uint32_t o = lo; o < hi; ++o) {
            if (ds.flags[o] & flag) {
                if (open) ++out.back().second;
                else out.push_back({o, 1});
                open = true;
            } else {
                open = false;
            }
        }
        prev_end = hi;
    }
    return out;
}

uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// The sum must equal the byte count because inputs_match() and replay() walk the bytes with a
// running index they do not check. The end is computed in 64 bits, since 0xFFFFFFF0 + 0x20 would
// wrap to 0x10 in 32.
bool ranges_fit(const std::vector<std::pair<uint32_t, uint32_t>>& r, uint64_t bytes) {
    uint64_t sum = 0;
    for (const auto& [off, len] : r) {
        if (uint64_t(off) + len > kDsSpace) return false;
        sum += len;
    }
    return sum == bytes;
}

void persist(const DsShard& sh) {
    if (ds.dir.empty()) return;
    char name[32];
    // The name holds the key and the CRC of the input bytes, so a later capture with both the same
    // replaces the file.
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", sh.key, sh.in_crc);
    const std::string path = ds.dir + name, tmp = path + ".tmp";
    const std::vector<uint8_t> bytes = ds_serialise(sh);
    // Written under a temporary name and renamed only when complete, so a short write never
    // appears as a .dss file. A failure is silent and the shard still serves from memory.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// Every stored shard of `key`, once a key.
void load_key(uint32_t key) {
    // The key is marked even when there is no folder or it cannot be opened. As this runs before
    // the key's first capture, files written later in the run are not read back as duplicates.
    if (!ds.loaded_keys.insert(key).second || ds.dir.empty()) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    DIR* d = opendir(ds.dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // 8 + 1 + 8 + 4 = 21 characters, which also passes over leftover .tmp files.
        if (n.size() == 21 && n.compare(0, 9, prefix) == 0 && n.compare(17, 4, ".dss") == 0) names.push_back(n);
    }
    closedir(d);
    // Makes the order independent of the directory's; each shard goes in at the front, so the
    // greatest name is tried first.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::error_code ec;
        const std::string path = ds.dir + "/" + n;
        const uintmax_t size = std::filesystem::file_size(path, ec);
        // The largest possible file: two range lists of at most one 8-byte entry per offset, and
        // two byte lists of at most one byte per offset. Checked before the buffer is allocated.
        if (ec || size > uintmax_t(kHeader) + 16u * kDsSpace + 2u * kDsSpace) continue;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) continue;
        const bool read_all = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        std::fclose(f);
        auto sh = std::make_unique<DsShard>();
        std::string why;
        if (!read_all || !ds_parse(bytes.data(), bytes.size(), sh.get(), &why) || sh->key != key) continue;
        ++ds.st.shards;
        auto& b = bucket(key);
        b.insert(b.begin(), std::move(sh));
    }
}

// Compares the bytes themselves, not the CRC, and stops at the first difference. A shard without
// inputs matches on its key and arguments alone.
bool inputs_match(const DsShard& sh) {
    size_t k = 0;
    for (const auto& [off, len] : sh.in_ranges)
        for (uint32_t i = 0; i < len; ++i)
            if (byte_at(off + i) != sh.in_bytes[k++]) return false;
    return true;
}

// Reached only with no capture armed, so these writes are not noted. Outputs and registers are put
// in place before any cycles pass, so an interrupt taken below sees the finished call.
void replay(CPUState* cpu, DsShard& sh) {
    ++ds.st.replays;
    ++sh.replays;
    size_t k = 0;
    for (const auto& [off, len] : sh.out_ranges) {
        for (uint32_t i = 0; i < len; ++i)
            psx_write_byte(off < 0x800000u ? 0x80000000u + off + i : 0x1F000000u + off + i, sh.out_bytes[k++]);
        if (off < 0x800000u) dirty_ram_mark_executable_range(off, len);
    }
    // The other registers stay as the caller has them: under the MIPS calling convention a call
    // preserves r16-r23, sp, fp and ra. r31 must still hold this call's return address, as it
    // becomes the pc.
    for (int r = 1; r <= 15; ++r) cpu->r[r] = sh.regs[r - 1];
    cpu->r[24] = sh.regs[15];
    cpu->r[25] = sh.regs[16];
    cpu->hi = sh.regs[17];
    cpu->lo = sh.regs[18];
    ds.st.bytes_replayed += sh.out_bytes.size();
    // Time passes in small steps so that interrupts are checked along the way and not once at the
    // end: 5000 cycles go as 2048, 2048 and 904.
    for (uint64_t left = sh.cycles; left > 0;) {
        const uint32_t step = uint32_t(std::min<uint64_t>(left, 2048));
        psx_clock_commit(step);
        psx_check_interrupts_at(cpu, cpu->r[31]);
        left -= step;
    }
    ds.st.cyc_credited += sh.cycles;
    cpu->pc = cpu->r[31];
}

}  // namespace

void ds_init(const std::string& cache_root, const std::string& game_id) {
    static const PsxBusDataShardOps kBus = {ds_note_read, ds_note_write, ds_note_dma_write, ds_note_thread_switch};
    if (!g_psx_bus_observers.data_shards.read) psx_bus_attach_data_shards(&kBus);
    const std::string dir = cache_root + "/" + game_id + "/datashards";
    // On this return or a failed creation `ds.dir` keeps its value; while that is empty, shards
    // live in memory only.
    if (dir.size() > 1023) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) ds.dir = dir;
}

void ds_set_enabled(bool on) { ds.enabled = on; }

// Returns 1 when the call was replayed and pc already stands at its return address, 0 when the
// body still has to run.
int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!ds.enabled) return 0;
    ++ds.st.enters;
    ds.st.last_key = key;
    if (ds.armed) {
        if (key != ds.key && cpu == ds.cpu) return 0;  // a nested call: the capture goes on
        if (ds.poisoned) return 0;
        // The same key again, by recursion or because the first call never reached its matching
        // return, or a call on another CPUState: the accesses can no longer be tied to one call.
        poison(&ds.st.poison_stale);
        return 0;
    }
    load_key(key);
    for (const auto& sh : bucket(key)) {
        // r4-r7, the four register arguments of the MIPS convention.
        if (sh->key != key || std::memcmp(sh->args, cpu->r + 4, sizeof sh->args) != 0) continue;
        if (!inputs_match(*sh)) {
            // Counts shards, not calls. Several shards may share key and arguments with different
            // inputs, so the search goes on.
            ++ds.st.verify_fail;
            continue;
        }
        replay(cpu, *sh);
        return 1;
    }
    if (ds.flags.empty()) {
        ds.flags.assign(kDsSpace, 0);
        ds.before.assign(kDsSpace, 0);
        ds.page_touched.assign(kPages, 0);
    }
    // Must come before the fields below are set, since it also drops `armed` and the recording
    // flag.
    clear_capture();
    ds.cpu = cpu;
    ds.key = key;
    std::memcpy(ds.args, cpu->r + 4, sizeof ds.args);
    ds.sp = cpu->r[29];
    ds.ra = cpu->r[31];
    ds.arm_cycle = psx_get_cycle_count();
    ds.armed = true;
    ++ds.st.armed;
    g_ds_recording = 1;
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    // Stack pointer and return address as they were on entry single out the captured call's own
    // return; returns of nested calls fail this test and the capture goes on.
    if (!ds.armed || cpu != ds.cpu || cpu->r[29] != ds.sp || cpu->r[31] != ds.ra) return;
    g_ds_recording = 0;
    if (!ds.poisoned) {
        auto sh = std::make_unique<DsShard>();
        sh->key = ds.key;
        std::memcpy(sh->args, ds.args, sizeof sh->args);
        sh->in_ranges = runs(kReadFirst);
        for (const auto& [off, len] : sh->in_ranges)
            sh->in_bytes.insert(sh->in_bytes.end(), ds.before.begin() + off, ds.before.begin() + off + len);
        sh->out_ranges = runs(kWritten);
        // Outputs are read now, so only final values are kept: a byte set to 1 and then to 5 is
        // stored once, as 5.
        for (const auto& [off, len] : sh->out_ranges)
            for (uint32_t i = 0; i < len; ++i) sh->out_bytes.push_back(byte_at(off + i));
        sh->in_crc = crc32_compute(sh->in_bytes.data(), sh->in_bytes.size());
        for (int r = 1; r <= 15; ++r) sh->regs[r - 1] = cpu->r[r];
        sh->regs[15] = cpu->r[24];
        sh->regs[16] = cpu->r[25];
        sh->regs[17] = cpu->hi;
        sh->regs[18] = cpu->lo;
        sh->cycles = psx_get_cycle_count() - ds.arm_cycle;
        ++ds.st.ok;
        ++ds.st.shards;
        // Must precede the move into the bucket, which empties `sh`.
        persist(*sh);
        auto& b = bucket(sh->key);
        b.insert(b.begin(), std::move(sh));
    }
    clear_capture();
}

// A byte the call has already written is not an input, since its value came from the call itself;
// a write skips only bytes already written, so a byte read earlier gains the second flag.
void ds_note_read(uint32_t addr, uint32_t count) { shard_note(addr, count, kReadFirst, kReadFirst | kWritten); }
void ds_note_write(uint32_t addr, uint32_t count) { shard_note(addr, count, kWritten, kWritten); }
// No address is passed, so a DMA write anywhere during the capture spoils it.
void ds_note_dma_write() {
    if (ds.armed) poison(&ds.st.poison_dma);
}
void ds_note_thread_switch() {
    if (ds.armed) poison(&ds.st.poison_thread);
}

// `*out` is assigned only after every check has passed; on failure it is untouched and `*why` says
// which check failed.
bool ds_parse(const uint8_t* data, size_t size, DsShard* out, std::string* why) {
    if (size < kHeader) return *why = "short header", false;
    if (rd32(data) != kMagic) return *why = "not a data shard", false;
    const uint32_t n = rd32(data + 16), m = rd32(data + 20), a = rd32(data + 24), b = rd32(data + 28);
    // Everything in 64 bits, against the size and the space, before any
    // allocation.
    const uint64_t need = uint64_t(kHeader) + 8ull * n + a + 8ull * m + b;
    // Equality here also keeps every read below inside `data`.
    if (need != size) return *why = "counts do not match the file size", false;
    if (a > kDsSpace || b > kDsSpace || n > kDsSpace || m > kDsSpace) return *why = "counts past the space", false;
    DsShard sh;
    sh.key = rd32(data + 4);
    sh.cycles = uint64_t(rd32(data + 8)) | uint64_t(rd32(data + 12)) << 32;
    for (int i = 0; i < 4; ++i) sh.args[i] = rd32(data + 32 + 4 * i);
    for (int i = 0; i < 19; ++i) sh.regs[i] = rd32(data + 48 + 4 * i);
    size_t at = kHeader;
    const auto ranges = [&](uint32_t count, std::vector<std::pair<uint32_t, uint32_t>>* r) {
        r->reserve(count);
        for (uint32_t i = 0; i < count; ++i, at += 8) r->push_back({rd32(data + at), rd32(data + at + 4)});
    };
    ranges(n, &sh.in_ranges);
    sh.in_bytes.assign(data + at, data + at + a);
    at += a;
    ranges(m, &sh.out_ranges);
    sh.out_bytes.assign(data + at, data + at + b);
    if (!ranges_fit(sh.in_ranges, a) || !ranges_fit(sh.out_ranges, b))
        return *why = "a range outside the space or the bytes", false;
    // The file does not hold the CRC, so it is taken again from the input bytes.
    sh.in_crc = crc32_compute(sh.in_bytes.data(), sh.in_bytes.size());
    *out = std::move(sh);
    return true;
}

// The order must stay in step with the offsets ds_parse() reads. One 4-byte input run and one
// 2-byte output run give 124 + 8 + 4 + 8 + 2 = 146 bytes.
std::vector<uint8_t> ds_serialise(const DsShard& sh) {
    std::vector<uint8_t> v;
    wr32(v, kMagic);
    wr32(v, sh.key);
    wr32(v, uint32_t(sh.cycles));
    wr32(v, uint32_t(sh.cycles >> 32));
    wr32(v, uint32_t(sh.in_ranges.size()));
    wr32(v, uint32_t(sh.out_ranges.size()));
    wr32(v, uint32_t(sh.in_bytes.size()));
    wr32(v, uint32_t(sh.out_bytes.size()));
    for (uint32_t x : sh.args) wr32(v, x);
    for (uint32_t x : sh.regs) wr32(v, x);
    for (const auto& [off, len] : sh.in_ranges) wr32(v, off), wr32(v, len);
    v.insert(v.end(), sh.in_bytes.begin(), sh.in_bytes.end());
    for (const auto& [off, len] : sh.out_ranges) wr32(v, off), wr32(v, len);
    v.insert(v.end(), sh.out_bytes.begin(), sh.out_bytes.end());
    return v;
}

int ds_stats_json(char* buf, size_t size) {
    const Stats& t = ds.st;
    const int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        ds.enabled ? 1 : 0, (unsigned long long)t.enters, (unsigned long long)t.replays, (unsigned long long)t.armed,
        (unsigned long long)t.ok, (unsigned long long)t.poisoned, (unsigned long long)t.verify_fail, t.shards,
        (unsigned long long)t.bytes_replayed, (unsigned long long)t.cyc_credited, g_ds_recording, t.last_key,
        t.last_poison_key, t.poison_mmio, t.poison_dma, t.poison_thread, t.poison_budget, t.poison_stale);
    // snprintf answers the length it needed; a cut text reports what the buffer holds, so 400
    // needed in a buffer of 100 gives 99.
    return n < 0 ? 0 : (size_t(n) >= size ? int(size ? size - 1 : 0) : n);
}

// Keeps only the folder. Shards and the loaded keys go, so files are read again on demand, and
// `enabled` falls back to false until it is set again.
void ds_reset() {
    const std::string dir = ds.dir;
    ds = ShardState{};
    ds.dir = dir;
    g_ds_recording = 0;
}
