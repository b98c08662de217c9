// Performance commands over the host profiler: the binned sampler profile
// and its binary dump, host spans and frame stamps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_debug.h"
#include "psx_frame_trace.h"
#include "psx_gpu_timeline.h"
#include "psx_guest_cycle_profile.h"
#include "psx_headroom.h"
#include "psx_host_paths.h"
#include "psx_host_profiler.h"
#include "psx_latency_ring.h"
#include "psx_le.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// -1 when the key is absent (the filters it feeds are then off).
int64_t opt_i64(const Request& r, const char* key) { return r.body.contains(key) ? req_i64(r.body, key, -1) : -1; }

// A ring's readable window: its oldest held sequence, and where a listing
// starts (`key`, raised to the oldest; the oldest when absent).
struct RingWindow {
    uint64_t oldest, from;
};
RingWindow ring_window(const Request& r, const char* key, uint64_t total, uint64_t capacity) {
    // With 10 entries written to a ring of 4, the oldest held is 6 and the readable range is 6 to
    // 9. Until the ring has filled once, the oldest is 0.
    const uint64_t oldest = total > capacity ? total - capacity : 0;
    const int64_t want = opt_i64(r, key);
    // The sign is tested before the cast, so a negative or absent key selects the oldest entry
    // instead of becoming a huge number. There is no upper limit here: a start at or past `total`
    // simply makes the callers' loops list nothing.
    return {oldest, want < 0 || uint64_t(want) < oldest ? oldest : uint64_t(want)};
}

// Samples from `since` (the oldest held when absent or older) that pass the
// frame and render-pass filters.
template <typename Visit>
void each_sample(const Request& r, Visit visit) {
    // The end of the walk is fixed here, so samples recorded while the loop runs are left for a
    // later request and the loop is sure to end.
    const uint64_t total = host_sampler_seq();
    const uint64_t from = ring_window(r, "since", total, HOST_SAMPLE_RING).from;
    const int64_t frames = req_i64(r.body, "frames", 0), lo = opt_i64(r, "frame_lo"), hi = opt_i64(r, "frame_hi");
    const int64_t pass = opt_i64(r, "pass");
    const uint32_t now_frame = uint32_t(s_frame_count);
    for (uint64_t s = from; s < total; ++s) {
        HostSampleEntry e;
        // A sequence inside the window can still fail to read. It is skipped, and `e` is looked at
        // only after a successful read.
        if (!host_sampler_get(s, &e)) continue;
        // The signed difference keeps the test right when the start of the window wraps below
        // zero. At frame 100 with `frames` 10 the start is 90: frame 89 gives -1 and is dropped,
        // 90 is kept. At frame 5 the start wraps to 0xFFFFFFFB, and frame 2 minus that is 7, so it
        // is kept.
        if (frames > 0 && int32_t(e.frame - (now_frame - uint32_t(frames))) < 0) continue;
        // Both bounds are inclusive. A negative bound turns its filter off, and that check must
        // come before the cast to unsigned.
        if (lo >= 0 && e.frame < uint64_t(lo)) continue;
        if (hi >= 0 && e.frame > uint64_t(hi)) continue;
        // Only 0 and 1 filter. Another value, like an absent key, lets samples of both kinds
        // through.
        if ((pass == 0 || pass == 1) && e.render_pass != uint32_t(pass)) continue;
        visit(e);
    }
}

// Bins by exact image offset (a hash map: a long profile stays linear),
// then the top bins and a row per module.
void cmd_host_profile(const Request& r) {
    const int top = std::clamp(req_int(r.body, "top", 60), 1, 400);
    struct Bin {
        uint64_t offset;
        uint64_t count;
        size_t order;
    };
    // Maps an image offset to its position in `bins`. The positions hold only while `bins` is
    // appended to; the sort further down moves the rows, so the map must not be used after it.
    std::unordered_map<uint64_t, size_t> index;
    std::vector<Bin> bins;
    uint64_t samples = 0, unbinned = 0;
    each_sample(r, [&](const HostSampleEntry& e) {
        ++samples;
        auto it = index.find(e.image_offset);
        if (it != index.end()) {
            // Once 65,536 offsets are known, samples at those offsets still count here; only
            // samples at new offsets go to `unbinned`. The counts of all bins plus `unbinned`
            // therefore add up to `samples`.
            ++bins[it->second].count;
        } else if (bins.size() < 65536) {
            // The map entry is made first because `bins.size()` is the index the new row is about
            // to take. After the push it would point one too far.
            index.emplace(e.image_offset, bins.size());
            bins.push_back({e.image_offset, 1, bins.size()});
        } else {
            ++unbinned;
        }
    });
    // Modules in first-seen order, at most 24 (later ones fold into the last).
    std::vector<std::pair<std::string, uint64_t>> modules;
    const uint64_t base = host_sampler_image_base();
    // Modules are totalled from the bins, not the samples, so a name is looked up once per
    // distinct offset. This has to run before the sort, since first-seen order decides which
    // modules get their own row. Unbinned samples appear in no module.
    for (const Bin& b : bins) {
        char buf[256];
        const std::string name =
            b.offset == 0 ? "(non-image pc)" : host_sampler_module_name(base + b.offset, buf, sizeof buf);
        auto m = std::find_if(modules.begin(), modules.end(), [&](const auto& row) { return row.first == name; });
        if (m != modules.end()) m->second += b.count;
        else if (modules.size() < 24) modules.emplace_back(name, b.count);
        else modules.back().second += b.count;
    }
    // The sort is stable, so bins with equal counts stay in the order they were first sampled.
    std::stable_sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.count > b.count; });
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
               "\"unbinned\":%llu,\"top\":[",
               r.id, host_sampler_supported(), ull(host_sampler_seq()), ull(base), ull(samples), ull(unbinned));
    for (size_t i = 0; i < bins.size() && i < size_t(top); ++i)
        append_fmt(out, "%s[\"0x%llX\",%llu]", i ? "," : "", ull(bins[i].offset), ull(bins[i].count));
    out += "],\"modules\":[";
    // Module names go through the JSON writer for quoting and escaping. The `replace` handler
    // substitutes bytes that are not valid UTF-8; the default handler would throw on them.
    for (size_t i = 0; i < modules.size(); ++i)
        append_fmt(out, "%s[%s,%llu]", i ? "," : "",
                   Json(modules[i].first).dump(-1, ' ', false, Json::error_handler_t::replace).c_str(),
                   ull(modules[i].second));
    out += "]}";
    debug_server_send_line(out);
}

// 24-byte little-endian records, no header; written through the output
// folder like every file a request names.
void cmd_hr_profile_dump(const Request& r) {
    if (!r.body.contains("path")) return reply_error(r.id, "missing path");
    const std::string path = req_str(r.body, "path", "", 511);
    const int64_t lo = opt_i64(r, "frame_lo"), hi = opt_i64(r, "frame_hi");
    std::vector<uint8_t> bytes;
    const uint64_t total = host_sampler_seq();
    // The dump walks everything the ring holds and filters by frame range only; `since`, `frames`
    // and `pass` have no effect on it.
    for (uint64_t s = total > HOST_SAMPLE_RING ? total - HOST_SAMPLE_RING : 0; s < total; ++s) {
        HostSampleEntry e;
        if (!host_sampler_get(s, &e)) continue;
        if ((lo >= 0 && e.frame < uint64_t(lo)) || (hi >= 0 && e.frame > uint64_t(hi))) continue;
        uint8_t rec[24];
        // The 64-bit offset is written low half first, so bytes 0 to 7 also read as one
        // little-endian 64-bit number. Offset 0x123456789 is stored as 0x23456789 followed by 0x1.
        // A change to this layout also affects the `schema` and `record_bytes` values in the
        // reply.
        psx_put_le32(rec, uint32_t(e.image_offset));
        psx_put_le32(rec + 4, uint32_t(e.image_offset >> 32));
        psx_put_le32(rec + 8, e.frame);
        psx_put_le32(rec + 12, e.render_pass);
        psx_put_le32(rec + 16, e.guest_func);
        psx_put_le32(rec + 20, e.in_exception);
        bytes.insert(bytes.end(), rec, rec + 24);
    }
    const char* why = nullptr;
    // A `path` that is present but empty gets past the first check and is refused here, before a
    // write is tried. The file is written in one call from memory, so nothing is written until all
    // records are gathered.
    if (path.empty() || !debug_server_output_write(path.c_str(), bytes.data(), bytes.size(), &why))
        return reply_error(r.id, "open failed");
    std::string out;
    // `written` counts records, not bytes, and can be lower than the number held because of the
    // frame filter and failed reads. `seq` is the total taken before the walk.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"supported\":%d,\"schema\":2,\"record_bytes\":24,"
               "\"guest_pc_kind\":\"last_entered_function\",\"image_base\":\"0x%llX\",\"seq\":%llu,\"written\":%llu}",
               r.id, host_sampler_supported(), ull(host_sampler_image_base()), ull(total), ull(bytes.size() / 24));
    debug_server_send_line(out);
}

// Lists host spans by sequence from `from`. A client can page by asking next for the last listed
// sequence plus one; an `oldest` above that number shows that the ring has moved past entries it
// had not fetched.
void cmd_host_span_ring(const Request& r) {
    const uint64_t total = host_span_total();
    const auto [oldest, from] = ring_window(r, "from", total, HOST_SPAN_RING);
    const int n = std::clamp(req_int(r.body, "n", 4096), 1, int(HOST_SPAN_RING));
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", r.id,
               ull(total), ull(oldest), ull(host_clock_us()));
    // Counts rows written, not sequences tried. An unreadable entry thus uses up none of `n`, and
    // the comma is right even when the first entry is skipped.
    int listed = 0;
    for (uint64_t s = from; s < total && listed < n; ++s) {
        HostSpanEntry e;
        if (!host_span_get(s, &e)) continue;
        append_fmt(out, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", ull(s), host_span_kind_name(e.kind),
                   ull(e.start_us), e.duration_us, e.frame, unsigned(e.on_emu_thread), e.argument);
        ++listed;
    }
    out += "]}";
    debug_server_send_line(out);
}

// Lists frame stamps as one flat array of numbers, six to a stamp, which spares the brackets of a
// long listing. Row i starts at `f[6 * i]`, and its first value is the frame number. The `stride`
// in the reply must match the number of values written per row.
void cmd_frame_wall_ring(const Request& r) {
    const uint64_t total = host_frame_stamp_total();
    const auto [oldest, from] = ring_window(r, "from", total, HOST_STAMP_RING);
    const int n = std::clamp(req_int(r.body, "n", 20000), 1, int(HOST_STAMP_RING));
    std::string out;
    append_fmt(
        out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
        r.id, ull(total), ull(oldest), ull(from), ull(host_clock_us()));
    int listed = 0;
    // As in the span listing, `n` limits the rows written, and an unreadable stamp leaves no empty
    // row behind.
    for (uint64_t s = from; s < total && listed < n; ++s) {
        HostFrameStamp e;
        if (!host_frame_stamp_get(s, &e)) continue;
        append_fmt(out, "%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", e.frame, ull(e.time_us), e.instructions, e.extra,
                   e.page_faults, e.read_kib);
        ++listed;
    }
    out += "]}";
    debug_server_send_line(out);
}

// Events of frames from..to (default: the newest event's frame and the seven
// before it), at most 4,096 of them.
void cmd_gpu_timeline(const Request& r) {
    const uint64_t total = gpu_timeline_total();
    const uint64_t oldest = total > GPU_TIMELINE_RING ? total - GPU_TIMELINE_RING : 0;
    GpuTimelineEntry first = {}, last = {};
    // Testing `total` first keeps `total - 1` from wrapping on an empty ring. If either end cannot
    // be read, the reply gives frames 0 and 0 and the default range starts from frame 0.
    const bool any = total && gpu_timeline_get(oldest, &first) && gpu_timeline_get(total - 1, &last);
    const int64_t to = req_i64(r.body, "to", any ? int64_t(last.frame) : 0);
    // Below 7 the default is frame 0 (and `to - 7` could pass the lowest number).
    const int64_t from = std::max<int64_t>(req_i64(r.body, "from", to < 7 ? 0 : to - 7), 0);
    // With a newest frame of 100 the default range is 93 to 100. A negative `to` is also refused
    // here, because `from` is never below 0. Past this line both bounds are non-negative, which
    // the unsigned casts in the loop rely on.
    if (to < from) return reply_error(r.id, "to < from");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", r.id, ull(total),
               any ? first.frame : 0u, any ? last.frame : 0u);
    int listed = 0;
    for (uint64_t s = oldest; s < total && listed < 4096 && out.size() <= 327807; ++s) {
        GpuTimelineEntry e;
        // Each held event is tested against the range by itself, so the loop does not depend on
        // frame numbers rising with the sequence.
        if (!gpu_timeline_get(s, &e) || e.frame < uint64_t(from) || e.frame > uint64_t(to)) continue;
        append_fmt(out, "%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", ull(s), ull(e.cycle), e.frame,
                   gpu_timeline_kind_name(e.kind), e.first, e.second);
        ++listed;
    }
    append_fmt(out, "],\"truncated\":%s}", listed == 4096 ? "true" : "false");
    debug_server_send_line(out);
}

// Nothing records host starvation in this build.
void cmd_starv_ring(const Request& r) {
    (void)req_int(r.body, "count", 128);
    debug_server_send_line("{\"id\":" + std::to_string(r.id) +
                           ",\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}");
}

// No Vulkan renderer in this build.
void cmd_vk_perf(const Request& r) {
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true,\"vk_perf\":[]}");
}

// The headroom counters: live totals, then up to 128 records of history.
void cmd_hr_counters(const Request& r) {
    // This is a format string with a single `%s`, filled in when it is appended, so a literal
    // percent sign added to the text would have to be doubled. It ends inside the open `fields`
    // array, which the code after it fills and closes.
    static const char kCoverage[] =
        "\"memory_supported\":%s,\"canonical_memory_supported\":true,\"coverage\":{\"memory\":\"legacy12 gene"
        "rated-site totals; canonical/inline widths are disjoint value paths; callback dispatch widths are se"
        "parate work\",\"memory_widths\":\"native inline RAM/scratch, canonical psx_read/write helper entries"
        ", legacy runtime fast RAM; u8/u16/u32\",\"callback_widths\":\"maintained CPU store macros and native"
        "-span/overlay fallback dispatches share host history; u8/u16/u32, backing region opaque; forwarding "
        "dispatch and canonical helper work are separate, not additive accesses\",\"helper_sources\":\"CPU, B"
        "IOS, interpreter, host and device callers of canonical helpers; observer/replay entries count even i"
        "f substituted/refused\",\"callers\":\"schema2 host samples carry last-entered guest function and exc"
        "eption; group helper time by guest operation\",\"gpu_hold\":\"explicit drains and implicit catch-up "
        "inside synchronous GPU hold; implicit count is a subset\",\"deadline\":\"earliest advertised at serv"
        "ice entry; ties keep scheduler priority\",\"block_edges\":\"logical IRQ observations; native exclude"
        "s frozen/replay\"},\"excluded\":[\"untraced raw peeks\",\"direct host/device buffer access\"],\"miss"
        "ing\":[\"private callback calls outside maintained CPU bus helpers\"],\"fields\":[";
    const uint64_t seq = psx_headroom_sequence(), oldest = seq > HEADROOM_RING ? seq - HEADROOM_RING : 0;
    // `n` defaults to 0, so a plain request returns the live totals and an empty history.
    int64_t n = req_i64(r.body, "n", 0);
    const int64_t frames = req_i64(r.body, "frames", 0), from = req_i64(r.body, "from", -1);
    uint64_t start = oldest;
    // `frames` asks for the newest records and overrides both `n` and `from`. With `seq` 500 and
    // `frames` 60 the start is 440. The first comparison guards the subtraction against wrapping;
    // a request reaching further back than the ring holds starts at `oldest`.
    if (frames > 0) {
        if (uint64_t(frames) < seq && seq - uint64_t(frames) >= oldest) start = seq - uint64_t(frames);
        n = frames;
    } else if (from >= 0 && uint64_t(from) > oldest) {
        start = uint64_t(from);
    }
    // A `from` beyond the newest record is pulled back to `seq`. That gives an empty history and
    // keeps `seq - history_from` from wrapping below.
    const uint64_t history_from = std::min(start, seq);
    // The smaller of the clamped request and what is available. With `seq` 500, `frames` 200 and a
    // ring that still holds record 300, the history covers 300 to 427 and `history_next` is 428,
    // which a client can pass as `from` along with `n` to read on.
    const uint64_t listed = uint64_t(std::clamp<int64_t>(n, 0, 128)) < seq - history_from
                                ? uint64_t(std::clamp<int64_t>(n, 0, 128))
                                : seq - history_from;
    // A record is an array of words: sequence, frame, cycles, two reset masks, then the counters
    // from word 5. Both the live totals and the history rows below rely on this layout.
    HeadroomRecord live;
    psx_headroom_totals(&live);
    std::string out;
    out.reserve(listed * 3072 + 16384);
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"schema\":1,\"enabled\":%s,\"frame\":%llu,\"cycles\":%llu,\"seq\":%llu,"
               "\"oldest\":%llu,\"capacity\":%u,\"history_from\":%llu,\"history_next\":%llu,\"history_limit\":128,",
               r.id, psx_headroom_enabled() ? "true" : "false", ull(live.w[1]), ull(live.w[2]), ull(seq), ull(oldest),
               unsigned(HEADROOM_RING), ull(history_from), ull(history_from + listed));
    for (uint32_t i = 0; i < HEADROOM_COUNTERS; ++i)
        append_fmt(out, "\"%s\":%llu,", psx_headroom_field_names[i], ull(live.w[5 + i]));
    append_fmt(out, kCoverage, "true");
    // The names are listed in counter order, so a history row can give bare numbers: position i in
    // its `counts` belongs to position i in `fields`.
    for (uint32_t i = 0; i < HEADROOM_COUNTERS; ++i)
        append_fmt(out, "%s\"%s\"", i ? "," : "", psx_headroom_field_names[i]);
    out += "],\"history\":[";
    for (uint64_t k = 0; k < listed; ++k) {
        HeadroomRecord h;
        // Stops at the first record that cannot be read instead of skipping it, so the listed rows
        // stay consecutive.
        if (!psx_headroom_get(history_from + k, &h)) break;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame\":%llu,\"cycles\":%llu,\"resets\":[\"0x%llX\",\"0x%llX\"],\"counts\":[",
                   k ? "," : "", ull(h.w[0]), ull(h.w[1]), ull(h.w[2]), ull(h.w[3]), ull(h.w[4]));
        for (uint32_t i = 0; i < HEADROOM_COUNTERS; ++i) append_fmt(out, "%s%llu", i ? "," : "", ull(h.w[5 + i]));
        out += "]}";
    }
    out += "]}";
    debug_server_send_line(out);
}

// ---- owners this build does not have --------------------------------------------
// No stereo pair renderer exists
// here: these commands
// answer their empty forms (the frame trace reports its environment's
// switch and capacity, with no records).

void cmd_latency(const Request& r) {
    char summary[2048];
    latency_ring_summary_json(summary, sizeof summary, req_int(r.body, "window", 240));
    std::string out;
    // The summary is inserted as it is, without quotes or escaping, so the helper has to produce a
    // complete JSON value that fits its buffer. The same holds for the raw frames below.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"summary\":%s", r.id, summary);
    // The per-frame dump is added only when `raw` is not zero, and only then is its larger buffer
    // allocated.
    if (req_int(r.body, "raw", 0)) {
        std::vector<char> frames(16384);
        latency_ring_dump_json(frames.data(), frames.size(), req_int(r.body, "count", 120));
        out += ",\"frames\":";
        out += frames.data();
    }
    out += "}";
    debug_server_send_line(out);
}

// The OpenGL renderer's per-frame timing (its timer queries, read back four
// presents late; with the render thread measuring, each of its frames, its
// GPU time as the scene's) over every frame its ring holds, all and by
// aspect, with the primitives and batches it drew on the GPU in each and
// its native-wide work: the batches drawn again into wide surfaces (their
// GPU time from timestamp pairs), wide targets set and surfaces made (none
// counted for the render thread's frames). The CPU flush and wide times and
// the nine batch counters are not kept by this renderer: they read 0.
// Times are given to the nanosecond the timer queries count in: a software
// rasteriser times a small frame at a few tens of nanoseconds, which three
// places would report as no GPU time at all.
void cmd_frame_perf(const Request& r) {
    // Collects sums and maxima for one group of frames; the averages are worked out only when the
    // reply is written. All fields start at zero, so an empty group reports zeros.
    struct Agg {
        int n = 0;
        double total = 0, total_max = 0, emu = 0, wall = 0, scene = 0, scene_max = 0, present = 0, present_max = 0;
        double prims = 0, tex_prims = 0, batches = 0;
        double mirror = 0, mirror_max = 0, mirror_passes = 0, wide_sets = 0, fbo_creates = 0;
        void add(const GlFrameTiming& t) {
            ++n;
            mirror += t.mirror_gpu_ms;
            mirror_max = std::max(mirror_max, t.mirror_gpu_ms);
            mirror_passes += t.mirror_passes;
            wide_sets += t.wide_sets;
            fbo_creates += t.fbo_creates;
            prims += t.prims;
            tex_prims += t.tex_prims;
            batches += t.batches;
            total += t.interval_ms;
            total_max = std::max(total_max, t.interval_ms);
            // The part of the frame interval not spent in the present call: an interval of 16.7 ms
            // with 4.2 ms of wall time adds 12.5 ms. It is floored at 0 so that a wall time longer
            // than the interval cannot lower the sum.
            emu += std::max(0.0, t.interval_ms - t.wall_ms);
            wall += t.wall_ms;
            scene += t.scene_gpu_ms;
            scene_max = std::max(scene_max, t.scene_gpu_ms);
            present += t.present_gpu_ms;
            present_max = std::max(present_max, t.present_gpu_ms);
        }
        // The zero test matters for the two aspect groups: either can be empty while `all` has
        // frames.
        double avg(double v) const { return n ? v / n : 0.0; }
        // Divides the summed time by the summed primitives, so frames that draw more weigh more
        // than in a mean of per-frame ratios. A scene total of 8 ms over 4,000 primitives gives 2
        // microseconds each.
        double per_prim_us() const { return prims > 0 ? 1000.0 * scene / prims : 0.0; }
        double mirror_pass_us() const { return mirror_passes > 0 ? 1000.0 * mirror / mirror_passes : 0.0; }
    } all, wide, narrow;
    const uint64_t total = gl_renderer_frame_timing_total();
    for (uint64_t s = total > 4096 ? total - 4096 : 0; s < total; ++s) {
        GlFrameTiming t;
        if (!gl_renderer_frame_timing_get(s, &t)) continue;
        // Each readable frame is added to `all` and to exactly one aspect group, so `wide_frames`
        // and `frames_4_3` add up to `samples`.
        all.add(t);
        (t.wide ? wide : narrow).add(t);
    }
    // From here on `all.n` is at least 1, so the reply is sent only when there is a timed frame to
    // report.
    if (!all.n) return reply_error(r.id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    std::string out;
    append_fmt(
        out,
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
        "\"ws_ablate\":%d,\"batch_diag\":[0,0,0,0,0,0,0,0,0],\"all\":{\"total_ms_avg\":%.6f,\"total_ms_max\":%.6f,"
        "\"emu_cpu_ms_avg\":%.6f,\"present_wall_ms_avg\":%.6f,\"scene_gpu_ms_avg\":%.6f,\"scene_gpu_ms_max\":%.6f,"
        "\"present_gpu_ms_avg\":%.6f,\"present_gpu_ms_max\":%.6f,\"prims_avg\":%.0f}",
        r.id, all.n, wide.n, narrow.n, all.prims > 0 ? all.tex_prims / all.prims : 0.0, gl_renderer_get_ws_ablate(),
        all.avg(all.total), all.total_max, all.avg(all.emu), all.avg(all.wall), all.avg(all.scene), all.scene_max,
        all.avg(all.present), all.present_max, all.avg(all.prims));
    // `canon_gpu_ms_avg` is the scene average less the mirror average: 5.0 ms and 1.5 ms give 3.5
    // ms. It is floored at 0, as the two are measured separately and noise could make the
    // difference negative.
    append_fmt(
        out,
        ",\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.6f,\"emu_cpu_ms_avg\":%.6f,\"scene_gpu_ms_avg\":%.6f,"
        "\"scene_gpu_ms_max\":%.6f,\"present_gpu_ms_avg\":%.6f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"mirror_gpu_ms_avg\":%.6f,\"mirror_gpu_ms_max\":%.6f,\"canon_gpu_ms_avg\":%.6f,"
        "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":0.000,\"cpu_wide_ms_avg\":0.000,"
        "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
        wide.n, wide.avg(wide.total), wide.avg(wide.emu), wide.avg(wide.scene), wide.scene_max, wide.avg(wide.present),
        wide.avg(wide.prims), wide.per_prim_us(), wide.avg(wide.mirror), wide.mirror_max,
        std::max(0.0, wide.avg(wide.scene) - wide.avg(wide.mirror)), wide.avg(wide.mirror_passes),
        wide.mirror_pass_us(), wide.avg(wide.batches), wide.avg(wide.wide_sets), wide.avg(wide.fbo_creates));
    append_fmt(out,
               ",\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.6f,\"emu_cpu_ms_avg\":%.6f,\"scene_gpu_ms_avg\":%.6f,"
               "\"scene_gpu_ms_max\":%.6f,\"present_gpu_ms_avg\":%.6f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
               "\"cpu_flush_ms_avg\":0.000,\"batches_avg\":%.1f}}",
               narrow.n, narrow.avg(narrow.total), narrow.avg(narrow.emu), narrow.avg(narrow.scene), narrow.scene_max,
               narrow.avg(narrow.present), narrow.avg(narrow.prims), narrow.per_prim_us(), narrow.avg(narrow.batches));
    debug_server_send_line(out);
}

// The start-up's timed steps, oldest first.
void cmd_host_launch_timings(const Request& r) {
    using namespace PSXMorvekV4;
    const uint32_t count = uint32_t(std::clamp(req_int(r.body, "count", 256), 1, 256));
    // The vector gets its full size first because the snapshot writes straight into it. It is then
    // cut to the number of entries returned, so the loop below sees only filled ones.
    std::vector<HostLaunchTimingEntry> entries(count);
    uint64_t total = 0, overwritten = 0;
    entries.resize(host_launch_timing_snapshot(entries.data(), count, &total, &overwritten));
    std::string out;
    out.reserve(entries.size() * 1536 + 512);
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
               "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
               r.id, 256u, ull(total), ull(overwritten));
    // Package and feature labels are escaped as JSON strings, with invalid UTF-8 replaced. The
    // result already carries its quotes, which is why the format uses a bare `%s` for them.
    auto text = [](const char* s) { return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace); };
    for (size_t i = 0; i < entries.size(); ++i) {
        const HostLaunchTimingEntry& e = entries[i];
        append_fmt(out,
                   "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                   "\"duration_us\":%llu,\"ok\":%u,\"package\":%s,\"feature\":%s,\"labels_truncated\":%u}",
                   i ? "," : "", ull(e.seq), ull(e.scope_id), ull(e.parent_id),
                   host_launch_timing_stage_name(uint32_t(e.stage)), ull(e.start_us), ull(e.duration_us),
                   unsigned(e.ok), text(e.package).c_str(), text(e.feature).c_str(), unsigned(e.labels_truncated));
    }
    out += "]}";
    debug_server_send_line(out);
}

// The host sampler's phase counts over the last complete seconds.
void cmd_phase_profile(const Request& r) {
    const int window = std::clamp(req_int(r.body, "window", 10), 1, 62);
    PhaseWindow w;
    phase_profile_window(window, &w);
    // Samples in none of the four phases. The `min` keeps the unsigned subtraction from wrapping:
    // 100 samples with 90 in phases leave 10, while a phase sum of 103 leaves 0. Exception samples
    // are not subtracted, so `exc_share` overlaps the other shares and must not be added to them.
    const uint32_t other = w.samples - std::min(w.samples, w.interp + w.native + w.stat + w.gpu);
    // A window without samples gives shares of 0 instead of dividing by zero.
    auto share = [&](uint32_t n) { return w.samples ? double(n) / double(w.samples) : 0.0; };
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
               "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
               "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
               "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
               r.id, window, w.samples, w.interp, share(w.interp), w.native, share(w.native), w.stat, share(w.stat),
               w.gpu, share(w.gpu), other, share(other), w.exc, share(w.exc), ull(w.samples_total),
               ull(w.interp_total));
    debug_server_send_line(out);
}

// Lists the most sampled addresses of one of two sets. Only the first letter of `set` counts: `s`
// picks the static set, and anything else, an empty string included, picks the native one.
void cmd_phase_hot(const Request& r) {
    const std::string set = req_str(r.body, "set", "native", 15);
    const bool is_static = !set.empty() && set[0] == 's';
    // The upper limit equals the size of `hot`, so the two must be changed together.
    const int top = std::clamp(req_int(r.body, "top", 20), 1, 64);
    PhaseHotEntry hot[64];
    uint64_t total = 0, drops = 0;
    const int n = phase_hot_top(is_static, hot, top, &total, &drops);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
               r.id, is_static ? "static" : "native", ull(total), ull(drops));
    // The loop also stops once the reply has reached 4,000 bytes, so fewer rows than `top` may
    // come back. Shares are taken of the overall total, not of the listed rows, so they need not
    // add up to 1.
    for (int i = 0; i < n && out.size() < 4000; ++i)
        append_fmt(out, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", hot[i].addr,
                   ull(hot[i].samples), total ? double(hot[i].samples) / double(total) : 0.0);
    out += "]}";
    debug_server_send_line(out);
}

// The guest cycle profile: its window, its CSV, or the samples of a frame
// range grouped by one address.
void cmd_gcp_ring(const Request& r) {
    const uint64_t total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
    GuestCycleSample first = {}, last = {};
    // An empty profile skips both reads, since `total - 1` would wrap, and the header then shows
    // zeros for its frames and cycles.
    if (total) {
        guest_cycle_profile_get(oldest, &first);
        guest_cycle_profile_get(total - 1, &last);
    }
    // Kept without its outer braces so that each of the three reply forms can put it first and add
    // its own fields.
    char head[384];
    std::snprintf(head, sizeof head,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  r.id, guest_cycle_profile_period(), ull(total), guest_cycle_profile_capacity(), first.frame,
                  last.frame, ull(first.cycle), ull(last.cycle));
    // `frame_lo` is raised to at least 0, while a negative or absent `frame_hi` means no upper
    // bound.
    const int64_t lo = std::max<int64_t>(req_i64(r.body, "frame_lo", 0), 0), hi = req_i64(r.body, "frame_hi", -1);
    const std::string path = req_str(r.body, "path", "", 511), key = req_str(r.body, "key", "", 15);
    std::string out;
    // A path takes precedence: when both `path` and `key` are given, the CSV is written and no
    // grouping is done.
    if (!path.empty()) {
        std::string csv;
        uint64_t rows = 0, weight = 0;
        guest_cycle_profile_csv(csv, lo, hi, &rows, &weight);
        const char* why = nullptr;
        if (!debug_server_output_write(path.c_str(), csv.data(), csv.size(), &why))
            return reply_error(r.id, "cannot open path");
        append_fmt(out, "{%s,\"rows\":%llu,\"weight\":%llu}", head, ull(rows), ull(weight));
        return debug_server_send_line(out);
    }
    if (key.empty()) return debug_server_send_line(std::string("{") + head + "}");
    // 16,384 slots probed from a multiplicative hash over at most 64 slots.
    struct Group {
        uint32_t addr;
        uint64_t weight;
    };
    std::vector<Group> table(16384);
    // Marks the taken slots separately, because address 0 is a possible key and could not be told
    // from an empty slot.
    std::vector<uint8_t> used(16384);
    uint64_t rows = 0, weight = 0, drops = 0;
    // Only the first letter of the key selects the grouping address. A letter not listed below
    // groups by function.
    const char k = key[0];
    for (uint64_t s = oldest; s < total; ++s) {
        GuestCycleSample e;
        if (!guest_cycle_profile_get(s, &e) || e.frame < lo || (hi >= 0 && e.frame > hi)) continue;
        const uint32_t addr = k == 'b'   ? e.block
                              : k == 'r' ? e.ra
                              : k == 'n' ? e.native
                              : k == 'd' ? e.dispatch
                                         : e.function;
        ++rows;
        weight += e.weight;
        // The two low bits are dropped because aligned instruction addresses have them clear, and
        // the multiplication spreads neighbours apart. Address 4 gives slot 14769 after masking,
        // address 8 gives 13154.
        const uint32_t h = uint32_t((addr >> 2) * 0x9E3779B1u);
        bool placed = false;
        for (uint32_t i = 0; i < 64 && !placed; ++i) {
            // The mask wraps the probe from slot 16383 to slot 0. It works as a modulus only
            // because the table size is a power of two, so a new size needs a matching mask.
            const uint32_t at = (h + i) & 16383;
            // A free slot is claimed with weight 0 and then matches the test below, so new and
            // known addresses are added up by the same code. Slots are never freed, so a known
            // address is always found before a free slot.
            if (!used[at]) {
                used[at] = 1;
                table[at] = {addr, 0};
            }
            if (table[at].addr == addr) {
                table[at].weight += e.weight;
                placed = true;
            }
        }
        // Counts lost weight, not lost rows. That weight is also in `weight`, so the weights of
        // all groups plus `drops` equal `weight`, and the shares stay relative to the whole range.
        if (!placed) drops += e.weight;
    }
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < 16384; ++i)
        if (used[i]) order.push_back(i);
    // Sorts slot numbers and leaves the table in place. Groups of equal weight stay in slot order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return table[a].weight > table[b].weight; });
    const int top = std::clamp(req_int(r.body, "top", 32), 1, 256);
    append_fmt(out, "{%s,\"key\":%s,\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head,
               Json(key).dump(-1, ' ', false, Json::error_handler_t::replace).c_str(), ull(rows), ull(weight),
               ull(drops));
    for (size_t i = 0; i < order.size() && i < size_t(top); ++i) {
        const Group& g = table[order[i]];
        append_fmt(out, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "", g.addr, ull(g.weight),
                   weight ? double(g.weight) / double(weight) : 0.0);
    }
    out += "]}";
    debug_server_send_line(out);
}

// Exports the frame trace in two passes, one to learn the length and one to fill a buffer of that
// size, then places the text unquoted in the reply, as it is JSON itself.
void cmd_frame_trace(const Request& r) {
    const int max = std::max(req_int(r.body, "max", 240), 0);
    const std::string format = req_str(r.body, "format", "json", 15);
    const bool chrome = format == "chrome";
    // Both passes go through this one function, so they use the same exporter and the same `max`.
    // Any format other than exactly `chrome` takes the plain JSON exporter.
    auto write = [&](char* out, int size) {
        return chrome ? psx_frame_trace_to_chrome_json(out, size, size_t(max))
                      : psx_frame_trace_to_json(out, size, size_t(max));
    };
    const int len = write(nullptr, 0);
    if (len <= 0) return reply_error(r.id, "frame trace export failed");
    std::string trace;
    try {
        // The extra byte is room for the terminator, which the resize after the second pass cuts
        // off again. A trace too large for memory is answered with an error instead of ending the
        // command with an exception.
        trace.resize(size_t(len) + 1);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "out of memory"); }
    write(trace.data(), len + 1);
    trace.resize(size_t(len));
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,"
               "\"missing\":%llu,\"format\":%s,\"max\":%d,\"trace\":",
               r.id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), ull(psx_frame_trace_committed()),
               ull(psx_frame_trace_dropped()), ull(psx_frame_trace_missing()),
               Json(format).dump(-1, ' ', false, Json::error_handler_t::replace).c_str(), max);
    out += trace;
    out += '}';
    debug_server_send_line(out);
}

}  // namespace

// Pairs each command name with its handler. The null row closes the table, so new commands belong
// above it.
const Command kPerfCommands[] = {
    {"host_profile", cmd_host_profile},
    {"hr_profile_dump", cmd_hr_profile_dump},
    {"host_span_ring", cmd_host_span_ring},
    {"frame_wall_ring", cmd_frame_wall_ring},
    {"gpu_timeline", cmd_gpu_timeline},
    {"starv_ring", cmd_starv_ring},
    {"vk_perf", cmd_vk_perf},
    {"latency", cmd_latency},
    {"hr_counters", cmd_hr_counters},
    {"frame_perf", cmd_frame_perf},
    {"host_launch_timings", cmd_host_launch_timings},
    {"phase_profile", cmd_phase_profile},
    {"phase_hot", cmd_phase_hot},
    {"gcp_ring", cmd_gcp_ring},
    {"frame_trace", cmd_frame_trace},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
