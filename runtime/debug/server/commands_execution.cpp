// Execution-core commands: the lockstep checks, the idle skip, the boundary
// probe between interpreted and translated code, and the dispatch lookups
// and native-code reports this build answers without a compiled overlay.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "psx_overlay_images.h"
#include "psx_png.h"
#include "psx_rewind.h"
#include "debug_server_internal.h"
#include "psx_bus_diag.h"
#include "psx_func_override.h"
#include "psx_idle_skip.h"
#include "psx_kernel_bless.h"
#include "psx_interp_probes.h"
#include "psx_precise.h"
#include "psx_services.h"
#include "psx_stack_profile.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// A component's JSON object written into a fixed buffer; "{}" when it
// writes nothing, so the reply stays well-formed.
std::string component_json(int32_t (*writer)(char*, size_t), size_t bytes) {
    // Zero-filled, so the test of the first byte below also catches a writer that reports a length
    // but wrote no text.
    std::vector<char> buf(bytes, 0);
    const int32_t n = writer(buf.data(), buf.size());
    if (n <= 0 || !buf[0]) return "{}";
    // A reply is one line: line breaks and the indentation after them go
    // (JSON strings carry theirs escaped).
    std::string text;
    // A writer may return the length it wanted rather than the length it wrote. With a 4096-byte
    // buffer and a result of 5000, only the first 4095 characters are read.
    const size_t len = std::min(size_t(n), bytes - 1);
    for (size_t i = 0; i < len; ++i) {
        // Ordinary characters are copied, including spaces inside a line. At a line break, the
        // break and the run of spaces and breaks after it are skipped, so an object spread over
        // three indented lines comes out as {"a": 1}.
        if (buf[i] != '\n' && buf[i] != '\r') {
            text += buf[i];
            continue;
        }
        while (i + 1 < len && (buf[i + 1] == ' ' || buf[i + 1] == '\n' || buf[i + 1] == '\r')) ++i;
    }
    return text;
}

// record_only first, then the window only when both ends are given.
void lockstep_common(const Request& r, void (*record_only)(int32_t), void (*window)(int32_t, int32_t)) {
    // The default of -1 stands for "not given", so a negative value cannot be set through these
    // commands. A request with only lo, or only hi, leaves the window as it was.
    const int lo = req_int(r.body, "lo", -1), hi = req_int(r.body, "hi", -1);
    if (const int ro = req_int(r.body, "record_only", -1); ro >= 0) record_only(ro);
    if (lo >= 0 && hi >= 0) window(lo, hi);
}

// The settings are applied before the state is read, so the reply already reflects them. A request
// without arguments is a pure query.
void cmd_lockstep(const Request& r) {
    lockstep_common(r, ls_set_record_only, ls_set_window);
    debug_server_send_line("{\"id\":" + std::to_string(r.id) +
                           ",\"ok\":true,\"lockstep\":" + component_json(ls_get_diverge_json, 4096) + "}");
}

// Works as cmd_lockstep does, but on the ls_func_ setters and with twice the buffer for the
// report.
void cmd_lockstep_func(const Request& r) {
    lockstep_common(r, ls_func_set_record_only, ls_func_set_window);
    debug_server_send_line("{\"id\":" + std::to_string(r.id) +
                           ",\"ok\":true,\"lockstep_func\":" + component_json(ls_get_func_json, 8192) + "}");
}

// Only 0 and 1 change the switch; any other value, or none, just reports the counters. The refusal
// covers only the step from off to on: switching off is always accepted, and so is enabling what
// is already enabled.
void cmd_idle_skip(const Request& r) {
    const int enable = req_int(r.body, "enable", -1);
    // A match runs every guest cycle on every machine; a skip learned here
    // alone would part them (or a tick run again from its first run).
    if (enable == 1 && g_idle_skip_enabled != 1 && psx_services_lockstep())
        return reply_error(r.id, "idle skip stays off while a match or replay must run every cycle");
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    // The reply asks psx_idle_skip_is_enabled instead of echoing the request, so a client reads
    // the state in effect after the change.
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
               "\"last_quantum\":%u}",
               r.id, int(psx_idle_skip_is_enabled()), ull(g_idle_skip_count), ull(g_idle_skip_cycles),
               g_idle_skip_last_pc, g_idle_skip_last_quantum);
    debug_server_send_line(out);
}

// Adapts the probe's int32_t size parameter to the size_t signature component_json expects of a
// writer.
int32_t xprobe_writer(char* buf, size_t size) { return dirty_ram_xprobe_json(buf, int32_t(size)); }

void cmd_xprobe(const Request& r) {
    debug_server_send_line("{\"id\":" + std::to_string(r.id) +
                           ",\"ok\":true,\"xprobe\":" + component_json(xprobe_writer, 56000) + "}");
}

// Unlike the component_json replies, this text is sent as written up to its first NUL, with no
// line breaks removed. The one-line reply therefore depends on stack_profile_json producing a
// complete object on a single line.
void cmd_stack_profile(const Request& r) {
    std::vector<char> buf(24576);
    stack_profile_json(buf.data(), int(buf.size()));
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true,\"sp\":" + buf.data() + "}");
}

// Fields left out of the request are passed on as 0, not as "keep the current value". The reply
// echoes the numbers that were requested; it does not read them back from the probe.
void cmd_xprobe_arm(const Request& r) {
    const int trip = req_int(r.body, "frame_trip", 0), kb = req_int(r.body, "stk_kb", 0);
    const int warmup = req_int(r.body, "warmup", 0);
    dirty_ram_xprobe_arm(trip, kb, warmup);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", r.id, trip, kb, warmup);
    debug_server_send_line(out);
}

// Without a targets field this only lists the current watches. With one, the new text is handed
// over first and the list is read afterwards, so the reply shows the outcome.
void cmd_xprobe_watch(const Request& r) {
    const auto it = r.body.find("targets");
    if (it != r.body.end()) {
        // Stays empty when targets is neither a string nor an integer, and that empty text is
        // still passed to the setter.
        std::string text;
        // dirty_ram_xprobe_watch_set takes text, so a JSON number is turned into decimal digits:
        // 2147549184 stands for 0x80010000.
        if (it->is_string()) text = req_str(r.body, "targets", "", 511);
        else if (it->is_number_unsigned() || it->is_number_integer()) text = std::to_string(it->get<int64_t>());
        dirty_ram_xprobe_watch_set(text.c_str());
    }
    const int count = dirty_ram_xprobe_watch_count();
    std::string list;
    // Bounds the listing, not the count. An address takes 12 characters plus a comma, so the last
    // one is added at 740 characters and the list ends at 58 addresses. The count in the reply
    // still gives the full number.
    for (int i = 0; i < count && list.size() <= 743; ++i) {
        uint32_t addr = 0;
        if (dirty_ram_xprobe_watch_get(i, &addr)) append_fmt(list, "%s\"0x%08X\"", list.empty() ? "" : ",", addr);
    }
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", r.id, count, list.c_str(),
               count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of "
                            "what the game calls; pass targets=0x... to watch\""
                          : "");
    debug_server_send_line(out);
}

// Nothing records into the dispatch-address table in this build.
void cmd_dispatch_check(const Request& r) {
    uint32_t addr = 0;
    const auto it = r.body.find("addr");
    if (it != r.body.end() && (it->is_number_unsigned() || it->is_number_integer())) {
        // The cast keeps the low 32 bits, so an address sent as a negative integer also works:
        // -2147418112 becomes 0x80010000.
        addr = uint32_t(it->get<int64_t>());
    } else if (it != r.body.end() && it->is_string()) {
        // Base 0 lets the prefix decide: 0x is hexadecimal, a leading 0 is octal, anything else is
        // decimal. Text that does not start with a number gives 0.
        addr = uint32_t(std::strtoul(it->get_ref<const std::string&>().c_str(), nullptr, 0));
    }
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":false,\"total\":0}", r.id, addr);
    debug_server_send_line(out);
}

void cmd_overlay_static_entries(const Request& r) {
    reply_error(r.id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

// The slot menu's and the rewind view's state.
void cmd_overlay_status(const Request& r) {
    bool open = false, unavailable = false;
    int slot = 0;
    // The three values are preset to closed, slot 0 and available, then filled through pointers.
    // The text below holds bare members without outer braces, because reply_fixed takes the id
    // separately.
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    char text[200];
    std::snprintf(text, sizeof text,
                  "\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,\"rewind_open\":%s,\"rewind_"
                  "blocked\":%s",
                  json_bool(open), slot, json_bool(unavailable), json_bool(psx_rewind_is_open()),
                  json_bool(psx_rewind_title_blocked()));
    reply_fixed(r.id, text);
}

// The panel's image as an RGB PNG inside the output folder.
void cmd_overlay_image(const Request& r) {
    const std::string panel = req_str(r.body, "panel", "", 31), path = req_str(r.body, "path", "", 1023);
    if (panel.empty() || path.empty()) return reply_error(r.id, "panel and path required");
    if (panel != "save_states" && panel != "rewind") return reply_error(r.id, "panel must be save_states or rewind");
    // The path is checked before the image is fetched, so a refused path costs no conversion or
    // encoding. The write at the end reports its own failure separately.
    if (const char* why = nullptr; !debug_server_output_path_check(path.c_str(), &why))
        return reply_error(r.id, (std::string("overlay PNG write failed: ") + why).c_str());
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // Only the function of the chosen panel is called. It hands back a pointer to the pixels and
    // their size, and this command only reads them.
    const bool shown =
        panel == "rewind" ? psx_rewind_overlay_image(&px, &w, &h) : psx_savestate_menu_overlay_image(&px, &w, &h);
    // A closed panel, a missing image and a size outside 1 to 2048 all get the same reply. The
    // limit also bounds the RGB buffer to 2048 x 2048 x 3, or 12,582,912 bytes.
    if (!shown || !px || w < 1 || w > 2048 || h < 1 || h > 2048) return reply_error(r.id, "overlay is not open");
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "overlay allocation failed"); }
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        // Each source pixel is a 32-bit word with red in bits 16 to 23, green in 8 to 15 and blue
        // in 0 to 7. The top byte is dropped: 0xFF336699 gives 33, 66, 99.
        rgb[3 * i] = uint8_t(px[i] >> 16);
        rgb[3 * i + 1] = uint8_t(px[i] >> 8);
        rgb[3 * i + 2] = uint8_t(px[i]);
    }
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), w, h);
    const char* why = nullptr;
    // An empty result is how a failed encoding shows up here, so it must be caught before anything
    // is written to the output folder.
    if (png.empty()) return reply_error(r.id, "overlay PNG encoding failed");
    if (!debug_server_output_write(path.c_str(), png.data(), png.size(), &why))
        return reply_error(r.id, (std::string("overlay PNG write failed: ") + (why ? why : "unknown")).c_str());
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", r.id, w, h);
    debug_server_send_line(out);
}

// No call-edge profile is collected: the object keeps its empty shape.
void cmd_ce_profile(const Request& r) {
    reply_fixed(r.id,
                "\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
}

void cmd_direct_memory_stats(const Request& r) {
    // The names in the reply depend on position alone: 0 to 5 are loads and 6 to 11 are stores, in
    // the same order of inline RAM, inline scratch, helper RAM, helper scratch, MMIO and other.
    // Index 8, for example, is store_helper_ram.
    uint64_t c[12] = {};
    psx_direct_memory_get_stats(c);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"scope\":\"generated-native-span-accesses\",\"widths\":\"byte-half-word\","
               "\"load_inline_ram\":%llu,\"load_inline_scratch\":%llu,\"load_helper_ram\":%llu,"
               "\"load_helper_scratch\":%llu,\"load_helper_mmio\":%llu,\"load_helper_other\":%llu,"
               "\"store_inline_ram\":%llu,\"store_inline_scratch\":%llu,\"store_helper_ram\":%llu,"
               "\"store_helper_scratch\":%llu,\"store_helper_mmio\":%llu,\"store_helper_other\":%llu}",
               r.id, ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]), ull(c[7]), ull(c[8]),
               ull(c[9]), ull(c[10]), ull(c[11]));
    debug_server_send_line(out);
}

void cmd_kernel_bless(const Request& r) {
    // Eight counters matched to their names by index, as in the memory statistics, so a change in
    // the order psx_kernel_bless_stats fills them must be repeated in the format below.
    uint64_t c[8] = {};
    psx_kernel_bless_stats(c);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
               "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
               r.id, ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]), ull(c[7]));
    debug_server_send_line(out);
}

// Entries while the text stays within 16,127 characters; count is the full
// number, so a client sees when the list was cut.
void cmd_func_override(const Request& r) {
    const int count = func_override_count();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", r.id, count);
    // Tracks whether an entry has been written, because testing i == 0 would leave a stray leading
    // comma when entry 0 is skipped.
    bool first = true;
    for (int i = 0; i < count; ++i) {
        char name[64] = {};
        uint32_t addr = 0, guards = 0;
        uint64_t calls = 0, misses = 0;
        int32_t credit = 0;
        // An index that cannot be read is skipped, not reported, so the list can be shorter than
        // count even when the size limit was not reached.
        if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guards, &credit)) continue;
        std::string entry;
        // The name goes through the JSON library so that quotes and control characters are escaped
        // and invalid UTF-8 is replaced. The number of guards is reduced to 0 or 1.
        append_fmt(entry, "%s{\"id\":%s,\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,",
                   first ? "" : ",", Json(name).dump(-1, ' ', false, Json::error_handler_t::replace).c_str(), addr,
                   ull(calls), ull(misses), guards > 0 ? 1 : 0);
        // A negative credit is sent as the string "self" and any other as a number, so clients
        // must accept both types in this field.
        entry += credit >= 0 ? "\"credit\":" + std::to_string(credit) + "}" : "\"credit\":\"self\"}";
        // Tested before appending, so an entry is either whole or absent and the closing brackets
        // always follow valid JSON.
        if (out.size() + entry.size() > 16127) break;
        out += entry;
        first = false;
    }
    out += "]}";
    debug_server_send_line(out);
}

}  // namespace

// The null pair closes the table, so new commands belong above it.
const Command kExecutionCommands[] = {
    {"idle_skip", cmd_idle_skip},
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"xprobe", cmd_xprobe},
    {"stack_profile", cmd_stack_profile},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {"ce_profile", cmd_ce_profile},
    {"dispatch_check", cmd_dispatch_check},
    {"overlay_static_entries", cmd_overlay_static_entries},
    {"overlay_status", cmd_overlay_status},
    {"overlay_image", cmd_overlay_image},
    {"direct_memory_stats", cmd_direct_memory_stats},
    {"kernel_bless", cmd_kernel_bless},
    {"func_override", cmd_func_override},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
