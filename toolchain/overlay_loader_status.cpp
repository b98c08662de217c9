// The overlay loader's replies: the status keys every status reader knows,
// the debug server's commands (candidates, the native ring, the FP records,
// the data shards, the interrupt and CPS probes, the native block list) and
// the block list a launch option seeds.
#include "overlay_loader_internal.h"

#include "psx_overlay_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "psx_overlay_data_shards.h"
#include "psx_overlay_freeze.h"
#include "psx_overlay_loader_debug.h"
#include "psx_overlay_manifest.h"
#include "psx_overlay_native.h"
#include "psx_overlay_native_irq.h"
#include "psx_overlay_shadow_diff.h"
#include "psx_pgxp.h"
#include "psx_poll_skip.h"
#include "psx_services.h"

namespace fs = std::filesystem;

namespace overlay_loader_detail {

namespace {

// The loader's state under the names every status reader knows: which
// candidates were compared with RAM, what the loads and the code checks
// counted, the last store into watched code, the lowest candidate's live
// state, the page links and overflows, the execution core's delivery
// counts and the interrupt checks' unit depth.
void the_status_keys(std::string& out) {
    // Only ldr.entries is walked, not ldr.lower. A negative state stands for a candidate not
    // compared yet and is left out; 0 (matches) and above (stale) both count as checked.
    std::vector<uint32_t> checked;
    for (const auto& kv : ldr.entries)
        if (kv.second.state >= 0) checked.push_back(kv.second.addr);
    // Escaping comes before the length test, so a backslash and the character it protects are
    // added in one round and the cut cannot split them. The result is at most 767 characters,
    // which leaves room in b for the fixed text and the game id.
    std::string cache;
    for (char c : ldr.cache) {
        if (c == '\\' || c == '"') cache += '\\';
        if (uint8_t(c) >= 0x20) cache += c;
        if (cache.size() > 765) break;
    }
    std::string game;
    for (char c : ldr.game)
        if (c != '"' && c != '\\' && uint8_t(c) >= 0x20 && game.size() < 63) game += c;
    char b[1024];
    std::snprintf(
        b, sizeof b,
        "\"active\":%d,\"regions_checked\":%zu,\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\","
        "\"game_id\":\"%s\",",
        ldr.cache.empty() ? 0 : 1, checked.size(), ldr.last_crc, (ldr.lazy.empty() && ldr.handles.empty()) ? 0 : 1,
        cache.c_str(), game.c_str());
    out += b;
    // The key is left out when nothing was checked. The list stops at eight while regions_checked
    // gives the full number: with 12 checked candidates the reply says 12 and lists the first 8.
    if (!checked.empty()) {
        out += "\"checked\":[";
        for (size_t k = 0; k < checked.size() && k < 8; ++k) {
            std::snprintf(b, sizeof b, "%s\"0x%08X\"", k ? "," : "", checked[k]);
            out += b;
        }
        out += "],";
    }
    uint64_t stale_blocked = 0, segment_interp = 0;
    for (int row = 0; row < 2; ++row) {
        stale_blocked += ldr.miss[row][kMissStale];
        segment_interp += ldr.miss[row][kMissSegment];
    }
    // Counts rows, not shards: two untried shards with 3 and 5 rows give 8. A shard's rows leave
    // this count as soon as it is marked tried.
    uint32_t unregistered = 0;
    for (const LazyShard& z : ldr.lazy)
        if (!z.tried) unregistered += uint32_t(z.rows.size());
    // The lowest candidate as the code check sees it now.
    int r0_valid = 0;
    // The bounds span all ranges of the candidate, gaps included, with the segment bits of its
    // address put back. An entry at 0x80012340 with 0x400 bytes at 0x12000 and 0x100 at 0x13000
    // gives 0x80012000 to 0x80013100, the end being exclusive. Without candidates all three stay
    // 0.
    uint32_t r0_lo = 0, r0_hi = 0, r0_live = 0;
    if (!ldr.entries.empty()) {
        Entry& e = ldr.entries.begin()->second;
        r0_valid = e.state == 0 ? 1 : 0;
        for (const auto& r : e.ranges) {
            const uint32_t seg = e.addr & 0xE0000000u;
            if (r0_lo == 0 || (seg | r.first) < r0_lo) r0_lo = seg | r.first;
            r0_hi = std::max(r0_hi, seg | (r.first + r.second));
        }
        // The live CRC runs over the ranges' bytes joined in their stored order, so that order is
        // part of the result. A range reaching past the end of RAM adds no bytes; the sum is done
        // in 64 bits so that a large start and length cannot wrap back below the limit.
        std::vector<uint8_t> bytes;
        for (const auto& r : e.ranges)
            if (uint64_t(r.first) + r.second <= g_psx_ram_size)
                bytes.insert(bytes.end(), g_psx_ram + r.first, g_psx_ram + r.first + r.second);
        r0_live = crc32_compute(bytes.data(), uint32_t(bytes.size()));
    }
    // A non-zero last_write_addr is shown with the KSEG0 bit added, 0x00012340 as 0x80012340,
    // while 0 stays 0. r0_writes_since_invalid is the difference of two running values, not a
    // counter of its own.
    std::snprintf(
        b, sizeof b,
        "\"regions\":%zu,\"loads\":%zu,\"invalidations\":%llu,\"revalidations\":%llu,\"unregistered_funcs\":%u,"
        "\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
        "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,\"r0_valid\":%d,\"r0_writes_since_invalid\":%llu,"
        "\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\",\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,"
        "\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\",",
        ldr.lazy.size(), ldr.loaded_paths.size(), (unsigned long long)ldr.invalidations,
        (unsigned long long)ldr.revalidations, unregistered, (unsigned long long)ldr.dispatch_interp,
        (unsigned long long)stale_blocked, ldr.last_write_pc,
        ldr.last_write_addr ? 0x80000000u | ldr.last_write_addr : 0, ldr.last_write_size, r0_valid,
        (unsigned long long)(ldr.code_writes - ldr.writes_at_invalid), r0_lo, r0_hi, r0_live,
        (unsigned long long)ldr.reval_attempts, (unsigned long long)ldr.reval_miss, ldr.last_reval_crc);
    out += b;
    uint64_t checks = 0, deliveries = 0, nested = 0;
    int32_t dispatches = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &deliveries, &nested);
    // Of the values fetched above only deliveries and nested are shown. irq_need_defer,
    // irq_skip_none, irq_skip_sr and irq_skip_cooldown are constant zeros, not measurements.
    std::snprintf(b, sizeof b,
                  "\"gen_fastpath\":%llu,\"range_index_overflow\":%d,\"lazy_manifests\":%zu,"
                  "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"segment_alias_interp\":%llu,"
                  "\"segment_native\":%llu,\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,"
                  "\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"call_unit_depth\":%u,"
                  "\"block_hits\":%llu,",
                  (unsigned long long)ldr.miss[0][kMissRemembered] + ldr.miss[1][kMissRemembered],
                  ldr.range_index.overflow ? 1 : 0, ldr.lazy.size(), ldr.lazy_pages.overflow ? 1 : 0,
                  (unsigned long long)ldr.cand_overflow, (unsigned long long)segment_interp,
                  (unsigned long long)ldr.dispatch_native, 0ull, (unsigned long long)deliveries, 0ull, 0ull, 0ull,
                  (unsigned long long)nested, overlay_irq_unit_depth(), (unsigned long long)ldr.block_hits);
    out += b;
}

}  // namespace

// Guest instructions run from RAM code, either way: the poll skip's rounds
// are counted among the interpreter's but none of them ran.
uint64_t ram_insns() {
    // The skipped count is capped at the total, so a skip count ahead of the total gives 0 and not
    // a wrapped, huge number.
    PsxPollSkipStats skips{};
    psx_poll_skip_stats(&skips);
    return g_dirty_ram_insns_run - std::min(skips.insns, g_dirty_ram_insns_run);
}

// Appends keys and values without enclosing braces, which are left to the caller. The pieces rely
// on each other's commas: the_status_keys ends with one, overlay_irq_status follows directly, and
// each piece after that brings its own leading comma. A new piece has to fit this pattern or the
// reply stops being valid JSON.
void status(std::string& out) {
    // The message is escaped into its own string and appended apart from b, so a long one cannot
    // cut the formatted keys short. Control characters are dropped.
    std::string msg;
    for (char c : overlay_loader_last_msg()) {
        if (c == '"' || c == '\\') msg += '\\';
        if (uint8_t(c) >= 0x20) msg += c;
    }
    char b[512];
    std::snprintf(b, sizeof b,
                  "\"shards\":%zu,\"entries\":%zu,\"registered\":%zu,\"native\":%d,\"dispatch_native\":%llu,\"dispatch_"
                  "interp\":%llu,"
                  "\"stale\":%llu,\"refused\":%llu,\"hooked\":%llu,\"blocked\":%zu,\"selfmod\":%llu,"
                  "\"no_manifest\":%llu,\"pair_aliases\":%llu,\"cand_overflow\":%llu,\"last_msg\":\"",
                  ldr.handles.size(), ldr.entries.size(), ldr.entries.size(), ldr.native ? 1 : 0,
                  (unsigned long long)ldr.dispatch_native, (unsigned long long)ldr.dispatch_interp,
                  (unsigned long long)ldr.stale, (unsigned long long)ldr.refused, (unsigned long long)ldr.hooked,
                  ldr.blocked.size(), (unsigned long long)ldr.selfmod, (unsigned long long)ldr.no_manifest,
                  (unsigned long long)ldr.pair_aliases, (unsigned long long)ldr.cand_overflow);
    out += b;
    out += msg;
    out += "\",";
    the_status_keys(out);
    overlay_irq_status(out);
    if (g_warm)
        std::snprintf(b, sizeof b, ",\"image_warm\":%d,\"image_warm_pending\":%u,\"image_warm_loaded\":%u",
                      g_warm->enabled ? 1 : 0, g_warm->pending.load(), g_warm->loaded.load());
    // g_warm is tested again because without it b still holds the first block of keys, which would
    // then be written twice.
    out += g_warm ? b : "";
    out += ",\"miss_reasons\":[";
    // Two rows of ten bare counters: a reader finds a reason by its position, which is the value
    // of its kMiss constant, so renumbering those constants changes what the reply means.
    for (int row = 0; row < 2; ++row) {
        out += row ? ",[" : "[";
        for (int k = 0; k < 10; ++k) {
            std::snprintf(b, sizeof b, "%s%llu", k ? "," : "", (unsigned long long)ldr.miss[row][k]);
            out += b;
        }
        out += "]";
    }
    out += "]";
    std::snprintf(
        b, sizeof b,
        ",\"range_native\":%llu,\"range_links\":%zu,\"range_overflow\":%d,\"lazy_links\":%zu,\"lazy_overflow\":%d,"
        "\"poll_left\":%llu,\"native_steps\":%llu,\"native_execs\":%llu,\"ram_insns\":%llu,\"native_insns\":%llu,"
        "\"direct_calls\":%llu",
        (unsigned long long)ldr.range_native, ldr.range_index.links.size(), ldr.range_index.overflow ? 1 : 0,
        ldr.lazy_pages.links.size(), ldr.lazy_pages.overflow ? 1 : 0, (unsigned long long)ldr.poll_left,
        (unsigned long long)ldr.native_steps, (unsigned long long)ldr.native_execs, (unsigned long long)ram_insns(),
        (unsigned long long)ldr.native_steps, (unsigned long long)ldr.direct_calls);
    out += b;
    // Publications: being prepared now, prepared (or refused there) on the
    // compile thread, committed or refused at their commit; the seal and
    // the self-check's hold on loading; shard files hashed and digests
    // taken again without hashing.
    const uint32_t gate = g_gate.load();
    // One load of the gate serves both keys, so the count and the seal belong to the same moment.
    // Bit 0 is the seal and the bits above it are the count: a gate of 5 gives publishing 2 and
    // sealed 1.
    std::snprintf(b, sizeof b,
                  ",\"publishing\":%u,\"pub_prepared\":%llu,\"pub_prepare_refused\":%llu,\"pub_committed\":%llu,"
                  "\"pub_refused\":%llu,\"sealed\":%u,\"load_frozen\":%d,\"files_hashed\":%llu,\"digests_reused\":%llu",
                  gate >> 1, (unsigned long long)g_pub_prepared.load(),
                  (unsigned long long)g_pub_prepare_refused.load(), (unsigned long long)ldr.pub_committed,
                  (unsigned long long)ldr.pub_refused, gate & 1u, overlay_loader_load_frozen(),
                  (unsigned long long)g_hashed_files.load(), (unsigned long long)g_hashed_reused.load());
    out += b;
}

namespace {

// The rows of shards not loaded yet whose entry or ranges hold pc.
void lazy_candidates(std::string& out, uint32_t pc) {
    // pc is used in two forms: want, without its segment bits, is compared with the rows' entries,
    // and off, the offset in RAM, with their ranges.
    const uint32_t want = pc & 0x1FFFFFFFu, off = ram_offset(pc);
    out += "[";
    bool first = true;
    char b[192];
    for (const LazyShard& z : ldr.lazy) {
        if (z.tried) continue;
        for (const LazyRow& r : z.rows) {
            // Ranges are tried only for addresses below 8 MiB, so an address elsewhere cannot
            // match through its offset. Testing off >= first before subtracting keeps the unsigned
            // difference from wrapping: with 0x100 bytes at 0x12000, 0x120FF is inside and 0x12100
            // is not.
            bool covers = (r.entry & 0x1FFFFFFFu) == want;
            for (const auto& g : r.ranges)
                covers = covers || (want < 0x00800000u && off >= g.first && off - g.first < g.second);
            if (!covers) continue;
            std::snprintf(b, sizeof b,
                          "%s{\"entry\":\"0x%08X\",\"crc\":\"0x%08X\",\"state\":\"lazy\",\"tier\":\"%s\",\"shard\":",
                          first ? "" : ",", r.entry, r.crc, tier_name(z.tier));
            out += b;
            out += "\"" + z.name + "\",\"ranges\":[";
            for (size_t i = 0; i < r.ranges.size(); ++i) {
                std::snprintf(b, sizeof b, "%s[\"0x%08X\",%u]", i ? "," : "", r.ranges[i].first, r.ranges[i].second);
                out += b;
            }
            out += "]}";
            first = false;
        }
    }
    out += "]";
}

}  // namespace

// has_pc picks the question: 0 lists every registered candidate and ignores pc, 2 turns to the
// shards not loaded yet, and other values keep the candidates whose entry is pc or whose ranges
// hold it. The answer is a bare JSON array, empty when nothing fits.
void candidates(std::string& out, uint32_t pc, int has_pc) {
    if (has_pc == 2) return lazy_candidates(out, pc);
    const uint32_t want = pc & 0x1FFFFFFFu;
    out += "[";
    bool first = true;
    char b[192];
    const auto one = [&](uint32_t phys, const Entry& e) {
        bool covers = !has_pc || phys == want;
        const uint32_t off = ram_offset(pc);
        for (const auto& r : e.ranges)
            covers = covers || (want < 0x00800000u && off >= r.first && off - r.first < r.second);
        if (!covers) return;
        const bool blocked =
            std::any_of(ldr.blocked.begin(), ldr.blocked.end(), [&](uint32_t a) { return (a & 0x1FFFFFFFu) == phys; });
        // An index outside loaded_paths gives an empty path. When rfind finds no slash it returns
        // npos, and npos + 1 wraps to 0, so substr yields the whole string, be it empty or a plain
        // name.
        const std::string& path = e.shard < ldr.loaded_paths.size() ? ldr.loaded_paths[e.shard] : std::string();
        const std::string shard = path.substr(path.rfind('/') + 1);
        std::snprintf(b, sizeof b,
                      "%s{\"entry\":\"0x%08X\",\"crc\":\"0x%08X\",\"state\":\"%s\",\"blocked\":%s,\"tier\":\"%s\","
                      "\"shard\":",
                      first ? "" : ",", e.addr, e.crc,
                      e.state < 0    ? "unchecked"
                      : e.state == 0 ? "matches"
                                     : "stale",
                      blocked ? "true" : "false", tier_name(e.tier));
        out += b;
        out += "\"" + shard + "\",\"ranges\":[";  // shard names are hex and ".so"
        for (size_t i = 0; i < e.ranges.size(); ++i) {
            std::snprintf(b, sizeof b, "%s[\"0x%08X\",%u]", i ? "," : "", e.ranges[i].first, e.ranges[i].second);
            out += b;
        }
        out += "]}";
        first = false;
    };
    // An address held in both tables is listed twice. Both walks share first, so the commas stay
    // right even when the first walk prints nothing.
    for (const auto& kv : ldr.entries) one(kv.first, kv.second);
    for (const auto& kv : ldr.lower) one(kv.first, kv.second);
    out += "]";
}

namespace {

void native_ring(std::string& out) {
    char b[160];
    std::snprintf(b, sizeof b, "{\"native\":%d,\"calls\":%llu,\"recent\":[", ldr.native ? 1 : 0,
                  (unsigned long long)ldr.dispatch_native);
    out += b;
    // dispatch_native is the number of calls so far, and call q lies in slot q % kRingSize, so
    // only the last kRingSize calls can be shown. In a ring of 4 after 10 calls, calls 6 to 9
    // would come from slots 2, 3, 0 and 1.
    const uint64_t n = ldr.dispatch_native, from = n > kRingSize ? n - kRingSize : 0;
    for (uint64_t q = from; q < n; ++q) {
        const NativeCall& c = ldr.ring[q % kRingSize];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"entry\":\"0x%08X\",\"ra\":\"0x%08X\",\"next\":\"0x%08X\",\"tier\":\"%s\"}",
                      q == from ? "" : ",", (unsigned long long)c.seq, c.entry, c.ra, c.next, tier_name(c.tier));
        out += b;
    }
    out += "]}";
}

// The fingerprints of the most recent native calls, oldest first, as a JSON
// array; their number in *count.
void fp_records(std::string& out, int* count) {
    // With fp_on unset n is 0, which gives an empty array and a count of 0 whatever the buffer
    // holds. Otherwise the window is cut as in native_ring, with kFpSize as its length.
    const uint64_t n = ldr.fp_on ? ldr.dispatch_native : 0, from = n > kFpSize ? n - kFpSize : 0;
    char b[160];
    out += "[";
    for (uint64_t q = from; q < n; ++q) {
        const FpRecord& f = ldr.fp[q % kFpSize];
        std::snprintf(b, sizeof b,
                      "%s\n{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"native\":1,\"in_crc\":\"0x%08X\","
                      "\"out_crc\":\"0x%08X\",\"in\":[",
                      q == from ? "" : ",", (unsigned long long)f.seq, (unsigned long long)f.cycle, f.addr,
                      regs_crc(f.in), regs_crc(f.out));
        out += b;
        // Both register sets go through one loop of 34 values; comparing the pointer tells whether
        // to open the out array next or to close the record.
        for (const uint32_t* regs : {f.in, f.out}) {
            for (int r = 0; r < 34; ++r) {
                std::snprintf(b, sizeof b, "%s\"0x%08X\"", r ? "," : "", regs[r]);
                out += b;
            }
            out += regs == f.in ? "],\"out\":[" : "]}";
        }
    }
    out += "\n]\n";
    *count = int(n - from);
}

int data_shards(char* buf, size_t size, int enable) {
    // A negative enable leaves the setting alone and only reports. A change is made before the
    // statistics are formatted.
    if (enable >= 0) ds_set_enabled(enable != 0);
    return ds_stats_json(buf, size);
}

void set_native(int on) { ldr.native = on != 0; }

// on < 0 reads only; the suppressed count before the change in *was.
void irq_suppress(int on, int limit, uint64_t* was) {
    // The read has to come before the set, or *was would no longer hold the earlier count. cur_on
    // and cur_limit only satisfy the call.
    int cur_on = 0, cur_limit = 0;
    overlay_loader_get_irq_suppress(&cur_on, &cur_limit, was);
    if (on >= 0) overlay_loader_set_irq_suppress(on, limit);
}

void cps_probe(std::string& out, uint32_t addr, int arm) {
    if (arm) {
        // Arming replaces the whole probe, so its count and last outcome start over even for the
        // same address. The physical address goes into the probe, and shown keeps the address as
        // it was asked for, segment bits included, for the reply.
        ldr.probe = Probe{addr & 0x1FFFFFFFu};
        ldr.probe.shown = addr;
    }
    const Probe& p = ldr.probe;
    char b[256];
    std::snprintf(b, sizeof b,
                  "\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,\"chosen_nranges\":%d,"
                  "\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d",
                  p.shown, (unsigned long long)p.count, p.chosen, p.ci, p.nranges, p.in_range, p.crc_matched,
                  p.outcome);
    out += b;
}
int set_diff(int on) { return overlay_shadow_set_mode(on); }
}  // namespace

// Physical, each once; 0 when the list is full.
int block(uint32_t entry) {
    const uint32_t phys = entry & 0x1FFFFFFFu;
    // The lookup comes before the size check, so an address already listed is answered with 1 even
    // when the list is full. Without segment bits, 0x80012340 and 0xA0012340 are one entry.
    if (std::find(ldr.blocked.begin(), ldr.blocked.end(), phys) != ldr.blocked.end()) return 1;
    if (ldr.blocked.size() >= 64) return 0;
    ldr.blocked.push_back(phys);
    return 1;
}

namespace {

// Empties the whole list, addresses seeded at launch included; block_hits keeps its value.
void block_clear() { ldr.blocked.clear(); }

// Returns the full length of the list, not the number copied: with 10 addresses and max 4, four
// are written and 10 is returned. Room for 64 is enough, the limit that block keeps.
int block_list(uint32_t* out, int max, uint64_t* hits) {
    for (int k = 0; k < max && size_t(k) < ldr.blocked.size(); ++k) out[k] = ldr.blocked[size_t(k)];
    *hits = ldr.block_hits;
    return int(ldr.blocked.size());
}

}  // namespace

// Guest instructions native code ran itself (its granted and stepped words,
// not those it handed to the exec slot).
uint64_t native_insns() { return ldr.native_steps; }

// PSX_NATIVE_BLOCK: addresses separated by spaces, tabs or commas (0x hex,
// 0 octal, else decimal); the non-zero ones are refused native runs.
void seed_block_list(const char* text) {
    // The growth of the list is what gets reported, so duplicates and addresses refused by a full
    // list are not counted: "0x80012340,0x12340" seeds 1 entry.
    const size_t before = ldr.blocked.size();
    const std::string t = text;
    for (size_t at = 0; at < t.size();) {
        const size_t end = t.find_first_of(" \t,", at);
        const std::string word = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Two separators in a row give an empty word, which strtoul reads as 0, like a word that
        // is no number, and the test drops it. "0x100, 64" is split into "0x100", "" and "64" and
        // blocks 0x100 and 0x40.
        if (const uint32_t a = uint32_t(std::strtoul(word.c_str(), nullptr, 0))) block(a);
        // The last word must leave the loop here: npos + 1 is 0 and would start the scan again
        // from the beginning.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const size_t n = ldr.blocked.size() - before;
    std::fprintf(stderr, "PSX_NATIVE_BLOCK seeded %zu native-block entr%s from '%s'\n", n, n == 1 ? "y" : "ies", text);
}

// The debug server's overlay commands.
const PsxOverlayLoaderDebugOps* debug_ops() {
    // Functions are matched to the struct's members by position, so this order must follow its
    // declaration. The table is static, so the returned pointer stays valid for the rest of the
    // run.
    static const PsxOverlayLoaderDebugOps kDebug = {status,     set_native,          rescan_and_attach,
                                                    block,      candidates,          native_ring,
                                                    set_diff,   overlay_shadow_dump, overlay_shadow_dump_detail,
                                                    fp_records, data_shards,         irq_suppress,
                                                    cps_probe,  block_clear,         block_list};
    return &kDebug;
}

}  // namespace overlay_loader_detail
