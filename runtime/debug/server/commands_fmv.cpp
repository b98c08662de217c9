// FMV and MDEC: the title's FMV-skip configuration with live MDEC, CD-ROM
// and pad counters, the MDEC's registers and event trace, and the FMV-quiet
// switch that stops the per-access tracing while a movie plays. Chroma
// smoothing and HD replacement belong to renderers this build does not run
// for movies: they answer their off and zero forms.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "debug_server_internal.h"
#include "frame_history.h"
#include "psx_cdrom.h"
#include "psx_fmv_hd.h"
#include "psx_host_options.h"
#include "psx_mdec.h"
#include "psx_sio.h"
#include "write_trace.h"

namespace debug_server_detail {

namespace {

// Holds the cached FMV-quiet switch and the last configuration handed in. The integer members have
// no initialisers and start at zero only because s_fmv has static storage; a local FmvState would
// hold indeterminate values.
struct FmvState {
    int switch_decided;
    int switch_on;
    int auto_skip, no_xa_hold;
    uint32_t total_table, movie_id;
    std::string config_path = "(null)";
};
FmvState s_fmv;

// Joins three sources in one reply: the configuration stored by debug_server_set_fmv_config, the
// MDEC's debug state, and live CD-ROM and pad values read while the text is formatted.
void cmd_fmv_state(const Request& r) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // Dumping through the JSON library adds the quotes and escapes the path, so a backslash takes
    // two characters. Bytes that are not valid UTF-8 are replaced instead of throwing.
    std::string path = Json(s_fmv.config_path).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The limit applies to the escaped text with its quotes, and a longer path is reported as an
    // empty string.
    if (path.size() > 1024) path = "\"\"";  // never cut an escape in half
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"config_path\":%s,\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
               "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
               "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
               "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
               r.id, path.c_str(), s_fmv.auto_skip, s_fmv.no_xa_hold, s_fmv.total_table, s_fmv.movie_id,
               mdec_get_decode_count(), m.decode_macroblocks, m.dma_out_words, cdrom_xa_stream_active(),
               (unsigned long long)cdrom_get_dataready_fires(), (unsigned long long)cdrom_get_counters().int1_pended,
               sio_get_pad_buttons());
    debug_server_send_line(out);
}

// Shows the registers at the moment of the request. trace_total is the same event total that
// cmd_mdec_trace uses for its range, so a client can note it and later ask for what came after.
void cmd_mdec_state(const Request& r) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
               "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
               "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
               "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
               "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
               "\"trace_total\":%llu}",
               r.id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
               m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
               m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
               m.dma_in_words, m.dma_out_words, m.dma_read_underflows,
               (unsigned long long)mdec_debug_get_event_total());
    debug_server_send_line(out);
}

void cmd_mdec_trace(const Request& r) {
    const uint64_t total = mdec_debug_get_event_total();
    // Only the last MDEC_TRACE_SLOTS events can still be held, so anything before this number has
    // been overwritten.
    const uint64_t oldest = total < MDEC_TRACE_SLOTS ? 0 : total - MDEC_TRACE_SLOTS;
    const int64_t lo = req_i64(r.body, "seq_lo", -1), hi = req_i64(r.body, "seq_hi", -1);
    // The range is half open, from seq_lo up to but not including seq_hi. Without bounds it covers
    // the last 256 events: a total of 1000 gives 744 to 1000 if the trace holds that many. A lower
    // bound that is too old is raised to the oldest event.
    const uint64_t seq_lo = std::max<uint64_t>(lo < 0 ? (total < 256 ? 0 : total - 256) : uint64_t(lo), oldest);
    const uint64_t seq_hi = hi < 0 ? total : std::min<uint64_t>(uint64_t(hi), total);
    // Sizes the event buffer below, so it is clamped to between 1 and the trace's capacity before
    // any memory is requested.
    const uint32_t count = uint32_t(std::clamp(req_int(r.body, "count", 256), 1, int(MDEC_TRACE_SLOTS)));
    std::vector<MdecTraceEvent> ev;
    std::string out;
    try {
        ev.resize(count);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "oom"); }
    // The bounds can cross, for example when seq_lo lies beyond the total. The reply then has an
    // empty list instead of an error, and the copy is not attempted.
    const uint32_t n = seq_lo < seq_hi ? mdec_debug_copy_events(seq_lo, seq_hi, ev.data(), count) : 0;
    try {
        // Reserves 384 characters for each event plus room for the header, so a shortage of memory
        // surfaces here as an "oom" reply before any text is built.
        out.reserve(size_t(n) * 384 + 256);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "oom"); }
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
               r.id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)seq_lo,
               (unsigned long long)seq_hi);
    // Marks where the entries begin, so that the header does not count against their budget.
    const size_t start = out.size();
    // Stops once fewer than 128 characters of the budget remain. For 256 events the budget is
    // 98,304, so no new entry starts at 98,176 or beyond. The first entry always passes, even when
    // n is 1.
    for (uint32_t i = 0; i < n && out.size() - start + 128 < size_t(n) * 384; ++i) {
        const MdecTraceEvent& e = ev[i];
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                   "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                   "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                   i ? "," : "", (unsigned long long)e.seq, e.frame, mdec_trace_kind_name(e.kind), e.value, e.command,
                   e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                   e.stop_reason, e.underruns);
    }
    append_fmt(out, "],\"emitted\":%u}", n);
    debug_server_send_line(out);
}

void cmd_mdec_trace_clear(const Request& r) {
    mdec_debug_clear();
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true}");
}

// Movies are shown by the software path here: no smoothing to switch.
void cmd_fmv_chroma(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"on\":0,\"frames\":0}", r.id);
    debug_server_send_line(out);
}

void cmd_fmv_hd(const Request& r) {
    // Receives bare members without outer braces. They are spliced in after a comma, so the reply
    // is valid JSON only if the fragment holds at least one member.
    char fragment[1024];
    gpu_fmv_hd_debug_json(fragment, sizeof fragment);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,%s}", r.id, fragment);
    debug_server_send_line(out);
}

}  // namespace

// The null pair marks the end of the table and must stay last.
const Command kFmvCommands[] = {
    {"fmv_state", cmd_fmv_state},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"fmv_chroma", cmd_fmv_chroma},
    {"fmv_hd", cmd_fmv_hd},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

using namespace debug_server_detail;

int debug_server_set_fmv_quiet(int active) {
    FmvState& f = s_fmv;
    // The option is read on the first call and the decision kept, so changing it later in the run
    // has no effect.
    if (!f.switch_decided) {
        f.switch_decided = 1;
        const char* v = psx_host_option("PSX_DEBUG_FMV_QUIET");
        // The switch is on unless the option's value begins with the character 0. An option that
        // is not set therefore leaves it on.
        f.switch_on = !(v && v[0] == '0');
    }
    // Any nonzero active counts as 1, so the comparison below sees real changes only: 1 followed
    // by 5 is no change. With the switch off the result is 0 whatever the caller passes.
    const int quiet = (f.switch_on && active) ? 1 : 0;
    // Repeated calls with the same state do nothing further. On a change, the flag is stored
    // before write_hook_mode_changed runs, so that call finds the new value in g_history.
    if (quiet != g_history.fmv_quiet) {
        g_history.fmv_quiet = quiet;
        write_hook_mode_changed();
    }
    // Returns the state in effect, which is 0 for an active movie when the option has turned the
    // switch off.
    return quiet;
}

void debug_server_set_fmv_config(int auto_skip, uint32_t total_table, uint32_t movie_id, int no_xa_hold,
                                 const char* config_path) {
    FmvState& f = s_fmv;
    f.auto_skip = auto_skip;
    f.total_table = total_table;
    f.movie_id = movie_id;
    f.no_xa_hold = no_xa_hold;
    // The text is copied, so the caller's buffer need not outlive the call. Null must not reach
    // the std::string assignment, and both null and an empty path are stored as "(null)".
    f.config_path = config_path && *config_path ? config_path : "(null)";
}
