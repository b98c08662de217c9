// Performance commands over the host profiler: the binned sampler profile
// and its binary dump, host spans and frame stamps.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug_server_internal.h"
#include "psx_debug.h"
#include "psx_gpu_timeline.h"
#include "psx_host_profiler.h"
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
    const uint64_t oldest = total > capacity ? total - capacity : 0;
    const int64_t want = opt_i64(r, key);
    return {oldest, want < 0 || uint64_t(want) < oldest ? oldest : uint64_t(want)};
}

// Samples from `since` (the oldest held when absent or older) that pass the
// frame and render-pass filters.
template <typename Visit>
void each_sample(const Request& r, Visit visit) {
    const uint64_t total = host_sampler_seq();
    const uint64_t from = ring_window(r, "since", total, HOST_SAMPLE_RING).from;
    const int64_t frames = req_i64(r.body, "frames", 0), lo = opt_i64(r, "frame_lo"), hi = opt_i64(r, "frame_hi");
    const int64_t pass = opt_i64(r, "pass");
    const uint32_t now_frame = uint32_t(s_frame_count);
    for (uint64_t s = from; s < total; ++s) {
        HostSampleEntry e;
        if (!host_sampler_get(s, &e)) continue;
        if (frames > 0 && int32_t(e.frame - (now_frame - uint32_t(frames))) < 0) continue;
        if (lo >= 0 && e.frame < uint64_t(lo)) continue;
        if (hi >= 0 && e.frame > uint64_t(hi)) continue;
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
    std::unordered_map<uint64_t, size_t> index;
    std::vector<Bin> bins;
    uint64_t samples = 0, unbinned = 0;
    each_sample(r, [&](const HostSampleEntry& e) {
        ++samples;
        auto it = index.find(e.image_offset);
        if (it != index.end()) {
            ++bins[it->second].count;
        } else if (bins.size() < 65536) {
            index.emplace(e.image_offset, bins.size());
            bins.push_back({e.image_offset, 1, bins.size()});
        } else {
            ++unbinned;
        }
    });
    // Modules in first-seen order, at most 24 (later ones fold into the last).
    std::vector<std::pair<std::string, uint64_t>> modules;
    const uint64_t base = host_sampler_image_base();
    for (const Bin& b : bins) {
        char buf[256];
        const std::string name =
            b.offset == 0 ? "(non-image pc)" : host_sampler_module_name(base + b.offset, buf, sizeof buf);
        auto m = std::find_if(modules.begin(), modules.end(), [&](const auto& row) { return row.first == name; });
        if (m != modules.end()) m->second += b.count;
        else if (modules.size() < 24) modules.emplace_back(name, b.count);
        else modules.back().second += b.count;
    }
    std::stable_sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.count > b.count; });
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
               "\"unbinned\":%llu,\"top\":[",
               r.id, host_sampler_supported(), ull(host_sampler_seq()), ull(base), ull(samples), ull(unbinned));
    for (size_t i = 0; i < bins.size() && i < size_t(top); ++i)
        append_fmt(out, "%s[\"0x%llX\",%llu]", i ? "," : "", ull(bins[i].offset), ull(bins[i].count));
    out += "],\"modules\":[";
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
    for (uint64_t s = total > HOST_SAMPLE_RING ? total - HOST_SAMPLE_RING : 0; s < total; ++s) {
        HostSampleEntry e;
        if (!host_sampler_get(s, &e)) continue;
        if ((lo >= 0 && e.frame < uint64_t(lo)) || (hi >= 0 && e.frame > uint64_t(hi))) continue;
        uint8_t rec[24];
        psx_put_le32(rec, uint32_t(e.image_offset));
        psx_put_le32(rec + 4, uint32_t(e.image_offset >> 32));
        psx_put_le32(rec + 8, e.frame);
        psx_put_le32(rec + 12, e.render_pass);
        psx_put_le32(rec + 16, e.guest_func);
        psx_put_le32(rec + 20, e.in_exception);
        bytes.insert(bytes.end(), rec, rec + 24);
    }
    const char* why = nullptr;
    if (path.empty() || !debug_server_output_write(path.c_str(), bytes.data(), bytes.size(), &why))
        return reply_error(r.id, "open failed");
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"supported\":%d,\"schema\":2,\"record_bytes\":24,"
               "\"guest_pc_kind\":\"last_entered_function\",\"image_base\":\"0x%llX\",\"seq\":%llu,\"written\":%llu}",
               r.id, host_sampler_supported(), ull(host_sampler_image_base()), ull(total), ull(bytes.size() / 24));
    debug_server_send_line(out);
}

void cmd_host_span_ring(const Request& r) {
    const uint64_t total = host_span_total();
    const auto [oldest, from] = ring_window(r, "from", total, HOST_SPAN_RING);
    const int n = std::clamp(req_int(r.body, "n", 4096), 1, int(HOST_SPAN_RING));
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", r.id,
               ull(total), ull(oldest), ull(host_clock_us()));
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

void cmd_frame_wall_ring(const Request& r) {
    const uint64_t total = host_frame_stamp_total();
    const auto [oldest, from] = ring_window(r, "from", total, HOST_STAMP_RING);
    const int n = std::clamp(req_int(r.body, "n", 20000), 1, int(HOST_STAMP_RING));
    std::string out;
    append_fmt(
        out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
        r.id, ull(total), ull(oldest), ull(from), ull(host_clock_us()));
    int listed = 0;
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
    const bool any = total && gpu_timeline_get(oldest, &first) && gpu_timeline_get(total - 1, &last);
    const int64_t to = req_i64(r.body, "to", any ? int64_t(last.frame) : 0);
    const int64_t from = std::max<int64_t>(req_i64(r.body, "from", to - 7), 0);
    if (to < from) return reply_error(r.id, "to < from");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", r.id, ull(total),
               any ? first.frame : 0u, any ? last.frame : 0u);
    int listed = 0;
    for (uint64_t s = oldest; s < total && listed < 4096 && out.size() <= 327807; ++s) {
        GpuTimelineEntry e;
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

}  // namespace

const Command kPerfCommands[] = {
    {"host_profile", cmd_host_profile},
    {"hr_profile_dump", cmd_hr_profile_dump},
    {"host_span_ring", cmd_host_span_ring},
    {"frame_wall_ring", cmd_frame_wall_ring},
    {"gpu_timeline", cmd_gpu_timeline},
    {"starv_ring", cmd_starv_ring},
    {"vk_perf", cmd_vk_perf},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
