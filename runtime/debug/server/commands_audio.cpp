// The sound path: SPU registers, voices, sound RAM and events, the audio
// trace's taps, events and statistics, the host output, WAV dumps of a tap
// and the turbo audio sink. This family reports failures under "err".
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "debug_server_internal.h"
#include "psx_attach.h"
#include "psx_audio_trace.h"
#include "psx_host_audio.h"
#include "psx_irq_events.h"
#include "psx_spu.h"

namespace debug_server_detail {

namespace {

DebugAudioSinkOps s_sink = {};  // the frame pass attaches its switch

void reply_err(int id, const char* text) {
    debug_server_send_line("{\"id\":" + std::to_string(id) + ",\"ok\":false,\"err\":" +
                           Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) + "}");
}

// A listing's own buffer, or "alloc" answered.
template <typename T>
bool alloc_or_fail(std::vector<T>& v, size_t n, int id) {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        reply_err(id, "alloc");
        return false;
    }
}

const char* spu_event_kind(uint8_t kind) {
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind < 6 ? kNames[kind] : "?";
}

const char* audio_event_kind(uint16_t kind) {
    static const char* const kNames[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind < 11 ? kNames[kind] : "?";
}

void cmd_spu_status(const Request& r) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
               "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
               "\"render_blocks\":%llu,\"sample_queries\":%llu,\"sample_checks\":%llu,\"sample_pumps\":%llu,",
               r.id, d.ctrl, d.active_mask, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
               (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames,
               (unsigned long long)spu_render_blocks(), (unsigned long long)g_spu_sample_deadline_queries,
               (unsigned long long)g_spu_sample_service_checks, (unsigned long long)g_spu_sample_pumps);
    append_fmt(out,
               "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
               "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
               "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,"
               "\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
               "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
               d.last_peak, d.peak, d.cd_frames, (unsigned long long)d.cd_push_frames,
               (unsigned long long)d.cd_overflow_frames, (unsigned long long)d.cd_underflow_frames, g.pmon, g.non,
               g.eon, g.endx, g.irq_flag, g.irq_addr, g.reverb_on, g.reverb_mbase, g.reverb_cur, g.capture_pos,
               g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask, g.sweep_main);
    debug_server_send_line(out);
}

void cmd_spu_voices(const Request& r) {
    std::string out;
    try {
        out.reserve(16384);
    } catch (const std::bad_alloc&) { return reply_err(r.id, "alloc"); }
    SpuGlobalState g{};
    spu_get_global_state(&g);
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
               "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
               "\"noise_lfsr\":\"0x%04X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
               r.id, g.ctrl, g.main_l, g.main_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.noise_lfsr, g.endx,
               g.active_mask);
    for (uint32_t v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        append_fmt(out,
                   "%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                   "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                   "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                   "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                   v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, s.start, s.loop, s.adsr_lo, s.adsr_hi,
                   s.cur_addr, s.repeat_addr, s.flags, s.sample_idx, s.phase, uint16_t(s.env), s.env_phase, s.vol_cur_l,
                   s.vol_cur_r);
    }
    out += "]}";
    debug_server_send_line(out);
}

// Cut at the end of sound RAM: nothing past 0x7FFFF is read.
void cmd_spu_ram(const Request& r) {
    uint32_t addr = 0;
    if (!req_addr(r.body, "addr", &addr)) addr = uint32_t(std::max(req_int(r.body, "addr", 0), 0));
    const int len = std::clamp(req_int(r.body, "len", 16), 1, 4096);
    uint8_t bytes[4096];
    const size_t got = addr < 0x80000u ? spu_ram_peek(addr, bytes, size_t(len)) : 0;
    std::string hex;
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < got; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", r.id, addr, unsigned(got),
               hex.c_str());
    debug_server_send_line(out);
}

void cmd_spu_events(const Request& r) {
    const int count = std::clamp(req_int(r.body, "count", 256), 1, 4096);
    std::vector<SpuEvent> ev;
    if (!alloc_or_fail(ev, size_t(count), r.id)) return;
    const uint32_t n = spu_event_get(ev.data(), uint32_t(count));
    std::string out;
    try {
        out.reserve((size_t(n) + 1) * 256);
    } catch (const std::bad_alloc&) { return reply_err(r.id, "alloc"); }
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", r.id,
               (unsigned long long)spu_event_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = ev[i];
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                   "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                   i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.kind), e.v == 0xFF ? -1 : e.v,
                   e.pitch, e.addr, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_spu_events_reset(const Request& r) {
    spu_event_reset();
    reply_ok(r.id, Json::object());
}

void cmd_audio_events(const Request& r) {
    const int count = std::clamp(req_int(r.body, "count", 256), 1, 8192);
    std::vector<AudioTraceEvent> ev;
    if (!alloc_or_fail(ev, size_t(count), r.id)) return;
    const uint32_t n = audio_trace_events_get(ev.data(), uint32_t(count));
    std::string out;
    try {
        out.reserve(size_t(n) * 192 + 256);
    } catch (const std::bad_alloc&) { return reply_err(r.id, "alloc"); }
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", r.id,
               (unsigned long long)audio_trace_events_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = ev[i];
        append_fmt(out, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                   i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.smp, e.frame,
                   audio_event_kind(e.kind), e.a, e.b);
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_audio_stats(const Request& r) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    static const char* const kTaps[] = {"spu_out", "cd_in", "host"};
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"taps\":[", r.id);
    for (uint32_t k = 0; k < 3; ++k)
        append_fmt(out, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                   k ? "," : "", kTaps[k], (unsigned long long)s.total[k], (unsigned long long)s.nonsilent[k],
                   (unsigned long long)s.audible[k], s.peak[k], audio_trace_tap_rate(k));
    HostAudioCounters c{};
    host_audio_get_counters(&c);
    VapStats v{};
    host_audio_ring_stats(&v);
    append_fmt(out,
               "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
               "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
               "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
               "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},"
               "\"spu_out\":{\"queued\":%u,\"drops\":%llu},\"resim_suppressed_frames\":%llu}",
               (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips, (unsigned long long)s.underruns,
               s.queue_hiwater, s.queue_lowater, (unsigned long long)s.mute_events, (unsigned long long)s.unmute_events,
               (unsigned long long)s.events_total, c.device != 0 ? 1 : 0,
               audio_legacy_mode() ? "legacy-push" : "bridge-pull", int(audio_trace_tap_rate(AUDIO_TRACE_TAP_HOST)),
               host_audio_fill_ms(), double(psx_audio_sync_target(0)),
               (unsigned long long)(v.underruns + c.legacy_underruns), (unsigned long long)v.overflows,
               v.last_correction, spu_output_available(), (unsigned long long)spu_output_overflow_drops(),
               (unsigned long long)c.resim_suppressed_frames);
    debug_server_send_line(out);
}

// The file goes through the output-folder rule and is created whole, never
// over an existing one.
void cmd_audio_wav(const Request& r) {
    const auto it = r.body.find("path");
    if (it == r.body.end() || !it->is_string()) return reply_err(r.id, "missing path");
    const int tap = req_int(r.body, "tap", 0);
    const int64_t start = req_i64(r.body, "start", -1), count = req_i64(r.body, "count", 0);
    std::string full;
    const char* why = nullptr;
    int64_t frames = -1;
    if (tap >= 0 && debug_server_output_claim(it->get_ref<const std::string&>().c_str(), &full, &why))
        frames = audio_trace_dump_wav(uint32_t(tap), full.c_str(), start, count);
    if (frames < 0) return reply_err(r.id, "dump failed (bad tap/path or empty ring)");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", r.id, tap,
               (long long)frames, audio_trace_tap_rate(uint32_t(tap)),
               (unsigned long long)audio_trace_tap_total(uint32_t(tap)));
    debug_server_send_line(out);
}

// 0 or 1 sets the switch; any other value only reports.
void cmd_turbo_audio_sink(const Request& r) {
    const int n = req_int(r.body, "n", -1);
    if ((n == 0 || n == 1) && s_sink.set_enabled) s_sink.set_enabled(n);
    HostAudioCounters c{};
    host_audio_get_counters(&c);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", r.id,
               s_sink.enabled ? s_sink.enabled() : 0, host_audio_gate() == HOST_AUDIO_GATE_SINK ? 1 : 0,
               (unsigned long long)c.turbo_sink_frames);
    debug_server_send_line(out);
}

}  // namespace

const Command kAudioCommands[] = {
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_events", cmd_audio_events},
    {"audio_stats", cmd_audio_stats},
    {"audio_wav", cmd_audio_wav},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

bool debug_server_attach_audio_sink(const DebugAudioSinkOps* ops) {
    return psx_ops_attach(debug_server_detail::s_sink, ops, "debug server: turbo audio sink");
}
