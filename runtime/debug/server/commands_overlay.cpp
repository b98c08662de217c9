// The overlay loader's commands: its status, native runs on and off, an
// entry refused, a rescan of the shard cache, its candidates and recent
// native calls; and the dump of the guest RAM pages that hold code, where
// the title's overlays sit.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "debug_server_internal.h"
#include "psx_attach.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_game_tables.h"
#include "psx_host_hash.h"
#include "psx_memory.h"
#include "psx_overlay_loader_debug.h"

namespace {
// Both tables of function pointers start out null and are filled by the attach functions below.
// The commands reach the loader and the compiler only through them.
PsxOverlayLoaderDebugOps s_loader = {};
PsxOverlayCompileDebugOps s_compile = {};
}  // namespace

// Until this has succeeded, compile_present turns the autocompile and capture commands away.
bool psx_overlay_compile_attach_debug(const PsxOverlayCompileDebugOps* ops) {
    return psx_ops_attach(s_compile, ops, "overlay compile debug");
}

bool psx_overlay_loader_attach_debug(const PsxOverlayLoaderDebugOps* ops) {
    return psx_ops_attach(s_loader, ops, "overlay loader debug");
}

namespace debug_server_detail {

namespace {

// Sends the error itself, so a caller that gets false must return without a second reply. The
// status pointer stands for the whole table: handlers that pass this test call the other entries
// unchecked, so the loader has to attach them all together.
bool loader_present(const Request& r) {
    if (s_loader.status) return true;
    reply_error(r.id, "overlay loader not initialised");
    return false;
}

void cmd_overlay_loader_status(const Request& r) {
    if (!loader_present(r)) return;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    // The callback adds bare members, so the braces around them come from here.
    s_loader.status(out);
    out += "}";
    debug_server_send_line(out);
}

// The reply repeats the value asked for; the loader returns nothing to compare it with.
void set_native(const Request& r, int on) {
    if (!loader_present(r)) return;
    s_loader.set_native(on);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"native_exec\":%d}", r.id, on);
    debug_server_send_line(out);
}

void cmd_overlay_native_on(const Request& r) { set_native(r, 1); }
void cmd_overlay_native_off(const Request& r) { set_native(r, 0); }

// "clear" non-zero empties the block list first; "addr", when given, is
// added (the list holds 64). Replies the list, its size and the dispatches
// it refused.
void cmd_overlay_native_block(const Request& r) {
    if (!loader_present(r)) return;
    uint32_t addr = 0;
    const bool add = r.body.contains("addr");
    // A bad address is refused before the list is touched, so a request with "clear" and a
    // mistyped "addr" does not empty it.
    if (add && !req_addr(r.body, "addr", &addr)) return reply_error(r.id, "bad addr");
    if (req_int(r.body, "clear", 0) != 0) s_loader.block_clear();
    // Adding after clearing lets one request replace the whole list with a single address.
    if (add) s_loader.block(addr);
    uint32_t list[64];
    uint64_t hits = 0;
    const int n = s_loader.block_list(list, 64, &hits);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", r.id, n,
               (unsigned long long)hits);
    // The second bound keeps the loop inside the array should the returned count be larger than
    // 64.
    for (int k = 0; k < n && k < 64; ++k) append_fmt(out, "%s\"0x%08X\"", k ? "," : "", list[k]);
    out += "]}";
    debug_server_send_line(out);
}

void cmd_overlay_rescan(const Request& r) {
    if (!loader_present(r)) return;
    const int added = s_loader.rescan();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"added\":%d}", r.id, added);
    debug_server_send_line(out);
}

void cmd_overlay_candidates(const Request& r) {
    if (!loader_present(r)) return;
    uint32_t pc = 0;
    // A "pc" that is present but unreadable is an error, not a request for all candidates, so the
    // two cases are told apart here.
    const bool has_pc = r.body.contains("pc") && req_addr(r.body, "pc", &pc);
    if (r.body.contains("pc") && !has_pc) return reply_error(r.id, "bad pc");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"candidates\":", r.id);
    // The last argument is 0 without a pc, 1 with one and 2 with one and "lazy" non-zero; "lazy"
    // without a pc has no effect.
    s_loader.candidates(out, pc, !has_pc ? 0 : req_int(r.body, "lazy", 0) != 0 ? 2 : 1);
    out += "}";
    debug_server_send_line(out);
}

void cmd_overlay_native_ring(const Request& r) {
    if (!loader_present(r)) return;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"ring\":", r.id);
    s_loader.native_ring(out);
    out += "}";
    debug_server_send_line(out);
}

// Unlike set_native, this replies the mode that the loader returns, which need not be the one
// asked for.
void set_diff(const Request& r, int on) {
    if (!loader_present(r)) return;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", r.id, s_loader.set_diff(on));
    debug_server_send_line(out);
}

void cmd_overlay_diff_on(const Request& r) { set_diff(r, 1); }
void cmd_overlay_diff_off(const Request& r) { set_diff(r, 0); }

// Runs one of the loader's text dumps into a buffer of the given size. The returned length is used
// unchecked, so a dump must return between 0 and size, and its text must be a JSON value as it
// stands.
void shadow_reply(const Request& r, const char* key, int (*dump)(char*, size_t), size_t size) {
    if (!loader_present(r)) return;
    std::vector<char> buf(size);
    const int n = dump(buf.data(), buf.size());
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"%s\":", r.id, key);
    out.append(buf.data(), size_t(n));
    out += "}";
    debug_server_send_line(out);
}

// The pointer is read before the presence test in shadow_reply, which is harmless: a null one is
// passed along but not called.
void cmd_overlay_shadow_dump(const Request& r) { shadow_reply(r, "shadow", s_loader.shadow_dump, 262144); }
void cmd_overlay_shadow_detail(const Request& r) { shadow_reply(r, "detail", s_loader.shadow_detail, 8192); }

// Makes each missing part of `dir` under the output folder; false when a part
// is a link or not a folder.
bool make_output_folder(const std::string& dir, const char** why) {
    // The path rules are applied to the whole of dir before the first folder is made.
    if (!debug_server_output_path_check(dir.c_str(), why)) return false;
    std::string full = g_server.output_dir.empty() ? std::string(".") : g_server.output_dir;
    // Each pass adds one part. For "a/b" under ".", the first makes "./a" and the second "./a/b";
    // start is then 4, past the length of 3, and the loop ends.
    for (size_t start = 0; start <= dir.size();) {
        size_t end = dir.find('/', start);
        if (end == std::string::npos) end = dir.size();
        full += "/" + dir.substr(start, end - start);
        // A part that exists already is accepted here; what it is gets tested next.
        if (mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "cannot create folder";
            return false;
        }
        struct stat st;
        // lstat looks at the link itself, so a link to a folder fails the test too. With stat it
        // would pass, and the dump could be written outside the output folder.
        if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *why = "path part is not a folder";
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Every run of RAM code pages from page lo/4096 on (pages stored to as code,
// or where RAM code was interpreted), each written to <dir>/<CRC-32>.bin
// (best effort: a region is listed even when its file cannot be written).
void cmd_overlay_dump(const Request& r) {
    // Page 152 is address 0x98000, the start when "lo" is not given.
    uint32_t lo = 152u * 4096u;
    if (r.body.contains("lo") && !req_addr(r.body, "lo", &lo)) return reply_error(r.id, "bad lo");
    const std::string dir = req_str(r.body, "dir", "overlays", 511);
    const char* why = nullptr;
    if (!make_output_folder(dir, &why)) return reply_error(r.id, why);
    const uint32_t pages = g_psx_ram_size / 4096u;
    // Each bitmap has one bit per 4 KiB page, 32 to a word: page 152 is bit 24 of word 4. Either
    // bitmap marks a page as code.
    const auto dirty = [](uint32_t p) {
        return (((dirty_ram_bitmap[p >> 5] | g_dirty_ram_exec_page_bitmap[p >> 5]) >> (p & 31u)) & 1u) != 0;
    };
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"regions\":[", r.id);
    bool first = true;
    // The mask drops the segment bits, so 0x80098000 and 0x98000 both start at page 152. An
    // address inside a page is rounded down to its start, and the scan stops at the end of RAM or
    // at 2048 pages, 8 MiB, whichever comes first.
    for (uint32_t p = (lo & 0x1FFFFFFFu) / 4096u; p < pages && p < 2048u;) {
        if (!dirty(p)) {
            ++p;
            continue;
        }
        uint32_t end = p;
        while (end < pages && end < 2048u && dirty(end)) ++end;
        // end is the first page after the run, so pages 152 to 154 give end 155 and a size of
        // 12288 bytes.
        const uint32_t addr = p * 4096u, size = (end - p) * 4096u;
        // Naming files by content means that an unchanged region dumped again gets the same name,
        // and two regions with equal bytes share one file. The address is found in the reply only.
        const uint32_t crc = crc32_compute(g_psx_ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        debug_server_output_write((dir + "/" + name).c_str(), g_psx_ram + addr, size, &why);
        append_fmt(out, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",",
                   addr, size, crc, name);
        first = false;
        // Continues after the run, so no page is listed twice.
        p = end;
    }
    out += "]}";
    debug_server_send_line(out);
}

// The counterpart of loader_present for the compiler's table, with the same duty on the caller to
// return at once.
bool compile_present(const Request& r) {
    if (s_compile.status) return true;
    reply_error(r.id, "overlay autocompile not running");
    return false;
}

void cmd_autocompile_status(const Request& r) {
    if (!compile_present(r)) return;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    s_compile.status(out);
    out += "}";
    debug_server_send_line(out);
}

void cmd_autocompile_run(const Request& r) {
    if (!compile_present(r)) return;
    const int started = s_compile.run();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":", r.id, started);
    // The backend entry is optional and gives an empty string when it is null. Going through the
    // JSON library adds the quotes and escapes the text.
    out += nlohmann::json(s_compile.backend ? s_compile.backend() : std::string()).dump();
    out += "}";
    debug_server_send_line(out);
}

void cmd_overlay_capture_dump(const Request& r) {
    if (!compile_present(r)) return;
    uint32_t entries = 0;
    std::string path;
    const uint64_t sig = s_compile.capture_dump(&entries, &path);
    // A zero signature means the capture was not written, so it is tested before a reply is begun.
    if (!sig) return reply_error(r.id, "capture write failed");
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"capture_entries\":%u,\"dma_blocks\":%u,\"fnv64\":\"%016llX\",\"path\":", r.id,
               entries, s_compile.dma_blocks(), (unsigned long long)sig);
    out += nlohmann::json(path).dump();
    out += "}";
    debug_server_send_line(out);
}

// The dispatcher's counts: calls into translated rows, targets no one could
// run and addresses reached in another segment than their code's (the same
// totals and distinct counts the two rings' own commands give).
void cmd_dispatch_stats(const Request& r) {
    // The total counts all misses but the ring holds the last 4096, so the unique count covers
    // those alone. With 5000 misses, q runs from 904 to 4999, and the mask turns each into its
    // slot.
    const uint64_t seg_total = g_segment_miss_seq, held = std::min<uint64_t>(seg_total, 4096u);
    std::unordered_set<uint32_t> seg;
    for (uint64_t q = seg_total - held; q < seg_total; ++q)
        if (const uint32_t a = g_segment_miss_ring[q & 4095u].address) seg.insert(a);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
               "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
               r.id, (unsigned long long)g_dispatch_static_hits, (unsigned long long)g_unknown_dispatch_seq,
               int(psx_unknown_dispatch_distinct()), (unsigned long long)seg_total, unsigned(seg.size()));
    debug_server_send_line(out);
}

// The static-code validity check's five counts, the text-image compares and
// the dispatcher's tail iterations.
void cmd_static_call_stats(const Request& r) {
    // The order of the five values is the order of the first five fields in the reply.
    uint64_t v[5] = {};
    psx_static_call_get_stats(v);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"validity_queries\":%llu,\"validity_hits\":%llu,\"validity_verifies\":%llu,"
               "\"fast_entries\":%llu,\"fast_misses\":%llu,\"text_memcmp_calls\":%llu,\"dispatch_iterations\":%llu}",
               r.id, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2],
               (unsigned long long)v[3], (unsigned long long)v[4], (unsigned long long)dirty_ram_text_compare_calls(),
               (unsigned long long)g_disp_tail_seq);
    debug_server_send_line(out);
}

// The loader's fingerprints of its recent native calls, written to a file in
// the output folder.
void cmd_overlay_fp_dump(const Request& r) {
    if (!loader_present(r)) return;
    const std::string path = req_str(r.body, "path", "overlay_fp.json", 511);
    std::string text;
    int n = 0;
    // The text is built whole in memory and written in one call, and the entry count comes back
    // beside it for the reply.
    s_loader.fp_records(text, &n);
    const char* why = nullptr;
    if (!debug_server_output_write(path.c_str(), text.data(), text.size(), &why))
        return reply_error(r.id, why ? why : "open failed");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"file\":%s,\"entries\":%d}", r.id, nlohmann::json(path).dump().c_str(), n);
    debug_server_send_line(out);
}

// The data shards' statistics; "enable" 0 or 1 switches them.
void cmd_data_shards(const Request& r) {
    if (!loader_present(r)) return;
    // -1 tells the loader to leave the switch alone, so a request without "enable" just reads the
    // statistics.
    int enable = -1;
    if (r.body.contains("enable")) {
        // The type is tested before the value: true and 1.0 are not JSON integers and are refused,
        // though 1.0 would compare equal to 1.
        if (!r.body["enable"].is_number_integer() || (r.body["enable"] != 0 && r.body["enable"] != 1))
            return reply_error(r.id, "enable must be 0 or 1");
        enable = r.body["enable"].get<int>();
    }
    char stats[1024];
    // The returned length is trusted when the text is copied, so the loader has to keep it within
    // the buffer. The text is bare members, as with the status.
    const int n = s_loader.data_shards(stats, sizeof stats, enable);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    out.append(stats, size_t(n));
    out += "}";
    debug_server_send_line(out);
}

// Conservative event stepping: only the exact word "conservative" sets it.
void cmd_overlay_native_event_granularity(const Request& r) {
    if (!r.body.contains("mode") || !r.body["mode"].is_string())
        return reply_error(r.id, "missing mode (conservative|normal)");
    // Any other string, a misspelt one included, selects normal stepping; the reply tells which
    // one was set. This goes to the clock directly and needs no loader.
    const bool on = r.body["mode"].get<std::string>() == "conservative";
    psx_clock_set_conservative(on ? 1 : 0);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", r.id, on ? "conservative" : "normal");
    debug_server_send_line(out);
}

// Interrupt suppression inside compiled overlay code.
void irq_reply(const Request& r, int on, int limit, bool with_limit) {
    // Shared by the three commands below. Turning suppression off replies the count that the
    // loader hands back; turning it on replies the rate limit only when the caller asked for one.
    if (!loader_present(r)) return;
    uint64_t was = 0;
    s_loader.irq_suppress(on, limit, &was);
    std::string out;
    if (!on)
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", r.id,
                   (unsigned long long)was);
    else if (with_limit) append_fmt(out, "{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", r.id, limit);
    else append_fmt(out, "{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", r.id);
    debug_server_send_line(out);
}

void cmd_overlay_irq_suppress_on(const Request& r) { irq_reply(r, 1, 0, false); }
void cmd_overlay_irq_suppress_off(const Request& r) { irq_reply(r, 0, 0, false); }
// Only every n-th check runs (0 or less counts as 1).
void cmd_overlay_irq_ratelimit(const Request& r) {
    const int n = req_int(r.body, "n", 1);
    // Setting a rate limit also turns suppression on, as 1 is passed for it;
    // overlay_irq_suppress_on passes a limit of 0 instead.
    irq_reply(r, 1, n > 0 ? n : 1, true);
}

// Arms the dispatch probe on "addr" (counters cleared) and says what the
// dispatches there found.
void cmd_overlay_cps_probe(const Request& r) {
    if (!loader_present(r)) return;
    uint32_t addr = 0;
    // Without "addr" the probe is called with address 0 and the arm flag 0, so a request can read
    // the findings without naming a new address.
    const bool arm = r.body.contains("addr");
    if (arm && !req_addr(r.body, "addr", &addr)) return reply_error(r.id, "bad addr");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    s_loader.cps_probe(out, addr, arm ? 1 : 0);
    out += "}";
    debug_server_send_line(out);
}

}  // namespace

// The null pair ends this table as well; a handler not listed above it cannot be reached by name.
const Command kOverlayCommands[] = {
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"dispatch_stats", cmd_dispatch_stats},
    {"static_call_stats", cmd_static_call_stats},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_rescan", cmd_overlay_rescan},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_dump", cmd_overlay_dump},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"data_shards", cmd_data_shards},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
