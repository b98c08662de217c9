// The HD texture session's commands: its state and counters, switching
// replacement and dumping, reloading the pack, and the uploads it tracks at
// a VRAM position.
#include "debug_server_internal.h"
#include "gr_backend.h"
#include "psx_hd_texture_session.h"

namespace debug_server_detail {
namespace {

// Answers two debug requests about the HD texture session with one JSON line each. The first works
// as both query and control: it reads the session's diagnostics, applies the changes the request
// names, reads the diagnostics again and reports them. The second passes on the text the session
// gives for a VRAM position. The session state lives behind the gpu_hd_textures calls, and the
// command table at the end ties request names to handlers.
std::string json_text(const char* s) { return Json(std::string(s ? s : "")).dump(); }

void cmd_hd_textures(const Request& r) {
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    // -1 stands for "not given", so a request that names none of the three fields skips the change
    // block and just reports.
    const int replacements = req_int(r.body, "replacements", -1), dump = req_int(r.body, "dump", -1);
    const int reload = req_int(r.body, "reload", 0);
    if (replacements != -1 || dump != -1 || reload != 0) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return reply_error(r.id, "replacements and dump must be 0 or 1");
        if (!d.root || !d.root[0])
            return reply_error(r.id, "no texture pack is configured; enable the mod and click Play");
        char message[512] = {};
        if (replacements != -1) {
            // Own copy of the path, so the argument stays valid even if configuring replaces the
            // string that d.root points to.
            const std::string root = d.root;
            // A request without dump keeps the current dump setting: replacements=1 alone passes 1
            // and int(d.dump).
            if (!gpu_hd_textures_configure(root.c_str(), replacements, dump != -1 ? dump : int(d.dump), message,
                                           sizeof message))
                return reply_error(r.id, message);
        } else {
            // The dump switch is applied before the reload, so when the reload fails the error
            // reply goes out with the new dump setting already in force.
            if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
            if (reload && !gpu_hd_textures_reload(message, sizeof message)) return reply_error(r.id, message);
        }
        // Read again so that the reply shows the state after the change, not the one checked
        // above.
        gpu_hd_textures_get_diag(&d);
    }
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"root\":%s,\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
               "\"backend\":\"%s\",\"replacement_backend_supported\":true,\"replacement_count\":%llu,"
               "\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,"
               "\"dumped_textures\":%llu,\"pending_dump_sources\":%llu,\"composition_hits\":%llu,"
               "\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,"
               "\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"hash_cache_hits\":%llu,"
               "\"hash_cache_misses\":%llu,\"hash_cache_entries\":%llu,\"diagnostic\":%s}",
               r.id, json_text(d.root).c_str(), d.active ? "true" : "false", d.replacements ? "true" : "false",
               d.dump ? "true" : "false", int(d.format), gr_backend_is_software() ? "software" : "opengl",
               (unsigned long long)d.replacement_count, (unsigned long long)d.draw_queries,
               (unsigned long long)d.matched_draws, (unsigned long long)d.ready_draws,
               (unsigned long long)d.applied_draws, (unsigned long long)d.dumped_textures,
               (unsigned long long)d.pending_dump_sources, (unsigned long long)d.composition_hits,
               (unsigned long long)d.composition_builds, (unsigned long long)d.composition_pixels,
               (unsigned long long)d.gl_uploads, (unsigned long long)d.gl_evictions,
               (unsigned long long)d.decoded_images, (unsigned long long)d.decode_evictions,
               (unsigned long long)d.decoded_bytes, (unsigned long long)d.hash_cache_hits,
               (unsigned long long)d.hash_cache_misses, (unsigned long long)d.hash_cache_entries,
               json_text(d.diagnostic).c_str());
    debug_server_send_line(out);
}

void cmd_hd_uploads(const Request& r) {
    // Static storage keeps 16 KB off the stack; the next call overwrites it, so the text is copied
    // into the reply before returning. It goes between the brackets unescaped and has to be valid
    // JSON array content.
    static char text[16384];
    const uint32_t count = gpu_hd_textures_debug_uploads_at(uint32_t(req_int(r.body, "x", 0)),
                                                            uint32_t(req_int(r.body, "y", 0)), text, sizeof text);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[%s]}", r.id, count, text);
    debug_server_send_line(out);
}

}  // namespace

// The null pair marks the end of the table.
const Command kHdTextureCommands[] = {
    {"hd_textures", cmd_hd_textures},
    {"hd_uploads", cmd_hd_uploads},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
