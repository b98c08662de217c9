// The overlay loader's commands: its status, native runs on and off, an
// entry refused, and a rescan of the shard cache.
#include "debug_server_internal.h"
#include "psx_attach.h"
#include "psx_overlay_loader_debug.h"

namespace {
PsxOverlayLoaderDebugOps s_loader = {};
PsxOverlayCompileDebugOps s_compile = {};
}  // namespace

bool psx_overlay_compile_attach_debug(const PsxOverlayCompileDebugOps* ops) {
    return psx_ops_attach(s_compile, ops, "overlay compile debug");
}

bool psx_overlay_loader_attach_debug(const PsxOverlayLoaderDebugOps* ops) {
    return psx_ops_attach(s_loader, ops, "overlay loader debug");
}

namespace debug_server_detail {

namespace {

bool loader_present(const Request& r) {
    if (s_loader.status) return true;
    reply_error(r.id, "overlay loader not initialised");
    return false;
}

void cmd_overlay_loader_status(const Request& r) {
    if (!loader_present(r)) return;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    s_loader.status(out);
    out += "}";
    debug_server_send_line(out);
}

void set_native(const Request& r, int on) {
    if (!loader_present(r)) return;
    s_loader.set_native(on);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"native\":%d}", r.id, on);
    debug_server_send_line(out);
}

void cmd_overlay_native_on(const Request& r) { set_native(r, 1); }
void cmd_overlay_native_off(const Request& r) { set_native(r, 0); }

void cmd_overlay_native_block(const Request& r) {
    if (!loader_present(r)) return;
    if (!r.body.contains("addr")) return reply_error(r.id, "addr required");
    const uint32_t addr = req_addr_or(r.body, "addr", 0);
    if (!s_loader.block(addr)) return reply_error(r.id, "block list full");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"blocked\":\"0x%08X\"}", r.id, addr);
    debug_server_send_line(out);
}

void cmd_overlay_rescan(const Request& r) {
    if (!loader_present(r)) return;
    const int added = s_loader.rescan();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"added\":%d}", r.id, added);
    debug_server_send_line(out);
}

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
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"accepted\":%d}", r.id, s_compile.run());
    debug_server_send_line(out);
}

void cmd_overlay_capture_dump(const Request& r) {
    if (!compile_present(r)) return;
    uint32_t entries = 0;
    std::string path;
    const uint64_t sig = s_compile.capture_dump(&entries, &path);
    if (!sig) return reply_error(r.id, "capture write failed");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"capture_entries\":%u,\"fnv64\":\"%016llX\",\"path\":", r.id, entries,
               (unsigned long long)sig);
    out += nlohmann::json(path).dump();
    out += "}";
    debug_server_send_line(out);
}

}  // namespace

const Command kOverlayCommands[] = {
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_rescan", cmd_overlay_rescan},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
