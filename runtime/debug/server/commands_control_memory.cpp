// Control, memory, register and state commands.
#include <cstdio>
#include <cstring>
#include <new>

#include "debug_server_internal.h"
#include "psx_attach.h"
#include "psx_cdrom.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_savestate.h"

namespace debug_server_detail {

namespace {

// The emulation thread's ping (a bare "ping" line; {"cmd":"ping"} is
// answered by the I/O thread): proof the emulation polls, with the miss
// counters a stall usually shows first.
void cmd_ping(const Request& r) {
    reply_ok(r.id, {{"frame", s_frame_count},
                    {"dispatch_miss_total", g_unknown_dispatch_seq},
                    {"dispatch_miss_unique", psx_unknown_dispatch_distinct()},
                    {"segment_miss_total", g_segment_miss_seq}});
}

void cmd_frame(const Request& r) { reply_ok(r.id, {{"frame", s_frame_count}}); }

void cmd_quit(const Request& r) {
    reply_ok(r.id, Json::object());
    g_server.quit_requested = true;  // the poll ends the process once the reply is out
}

// The program starts again once this reply is out (debug_server_poll).
void cmd_relaunch(const Request& r) {
    // The hook is tested before the flag is touched, so relaunch_requested keeps its value when no
    // relaunch hook is installed.
    if (!g_server.relaunch.request) return reply_error(r.id, "relaunch not available");
    const int cold = req_int(r.body, "cold", 0) != 0;
    reply_ok(r.id, {{"cold", cold != 0}});
    // One field carries both the request and its kind: 2 for a cold start, 1 otherwise. A body
    // with cold = 5 is first reduced to 1, so the reply says true and the field becomes 2.
    g_server.relaunch_requested = cold ? 2 : 1;
}

// Shared answer of the four commands below. They keep their rows in the table, so a client that
// still sends one gets an error text with the reason instead of a change of state.
void removed(const Request& r, const char* text) { reply_error(r.id, text); }
void cmd_pause(const Request& r) {
    removed(r,
            "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
            "synthesizing a snapshot");
}
void cmd_continue(const Request& r) { removed(r, "continue is removed (pause is removed; nothing to resume)"); }
void cmd_step(const Request& r) {
    removed(r,
            "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
            "synchronously");
}
void cmd_run_to_frame(const Request& r) {
    removed(r, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Serves both read_ram and dump_ram. The reply is put together as text in one reserved string,
// because a whole RAM image as a Json value would need a second copy when it is printed.
void cmd_read_ram(const Request& r) {
    uint32_t addr;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    // The mask plus one is the RAM size in bytes: 0x1FFFFF gives 0x200000. The sum is done in 64
    // bits so that it cannot wrap, and len is then held between 1 and that size.
    const int64_t ram = int64_t(g_psx_ram_mask) + 1;
    int64_t len = req_int(r.body, "len", 1);
    len = len < 1 ? 1 : len > ram ? ram : len;
    std::string text;
    try {
        // Two digits per byte, plus 128 for the head and the closing quote and brace: len 16
        // reserves 160. Reserving first turns a lack of memory into an error reply before a byte
        // is read.
        text.reserve(size_t(len) * 2 + 128);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "alloc failed"); }
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%lld,\"hex\":\"", r.id, addr,
                  (long long)len);
    text += head;
    for (int64_t i = 0; i < len; ++i) { append_hex(text, psx_read_byte(addr + uint32_t(i))); }
    text += "\"}";
    debug_server_send_line(text);
}

void cmd_write_ram(const Request& r) {
    uint32_t addr, val;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    // req_addr serves here as the reader for a plain 32-bit number. Just the low byte is stored,
    // so val 0x1234 writes 0x34.
    if (!req_addr(r.body, "val", &val)) return reply_error(r.id, "missing val");
    // A non-null result is the reason for the refusal and goes to the client as it stands; null
    // lets the store go ahead.
    if (const char* why = psx_host_byte_store_refusal(addr)) return reply_error(r.id, why);
    psx_host_write_byte(addr, uint8_t(val));
    reply_ok(r.id, Json::object());
}

// Works in two passes, decoding into a local buffer and then storing, so a malformed request
// leaves guest memory as it was.
void cmd_write_bulk(const Request& r) {
    uint32_t addr;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing or invalid addr");
    const auto it = r.body.find("hex");
    if (it == r.body.end() || !it->is_string()) return reply_error(r.id, "missing or invalid hex string");
    const std::string& hex = it->get_ref<const std::string&>();
    // 2048 digits fill bytes[1024] exactly, so this limit is what keeps the decoding loop inside
    // the buffer. An odd length would leave half a byte and is refused.
    if (hex.size() < 2 || hex.size() > 2048 || hex.size() % 2)
        return reply_error(r.id, "hex must contain 1 to 1024 complete bytes");
    const uint32_t n = uint32_t(hex.size() / 2);
    const uint32_t ram = g_psx_ram_mask + 1;
    // The first test leaves the low 8 MB of each 512 MB segment: 0x80010000 passes, the scratchpad
    // at 0x1F800000 does not. The second keeps the run from passing the end of RAM: with 2 MB,
    // 0x801FFFF0 has 16 bytes left, so n = 17 is refused. The masked offset is below the RAM size,
    // so the subtraction cannot go negative.
    if ((addr & 0x1F800000u) != 0 || ram - (addr & g_psx_ram_mask & 0x1FFFFFFFu) < n)
        return reply_error(r.id, "write outside contiguous main RAM");
    uint8_t bytes[1024];
    for (uint32_t i = 0; i < n; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = hex[i * 2 + k];
            const int d = hex_digit(c);
            if (d < 0) return reply_error(r.id, "bad hex");  // nothing written yet
            // The high digit comes first: "3F" gives 3, then 3 << 4 | 15 = 0x3F.
            v = v << 4 | d;
        }
        bytes[i] = uint8_t(v);
    }
    for (uint32_t i = 0; i < n; ++i) psx_host_write_byte(addr + i, bytes[i]);
    reply_ok(r.id, Json::object());
}

void cmd_mem_words(const Request& r) {
    uint32_t addr;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    int count = req_int(r.body, "count", 16);
    // An absent count means 16 words; values outside 1 to 256 are pulled to the nearer limit
    // rather than refused.
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    Json words = Json::array();
    for (int i = 0; i < count; ++i) words.push_back(hex32(psx_read_word(addr + uint32_t(i) * 4)));
    reply_ok(r.id, {{"addr", hex32(addr)}, {"words", std::move(words)}});
}

void cmd_get_registers(const Request& r) {
    // The server holds a pointer to the CPU state, which can be null, so both register commands
    // test it before use.
    const CPUState* c = g_server.cpu;
    if (!c) return reply_error(r.id, "no cpu");
    Json gpr = Json::array();
    for (int i = 0; i < 32; ++i) gpr.push_back(hex32(c->r[i]));
    reply_ok(r.id, {{"frame", s_frame_count},
                    {"gpr", std::move(gpr)},
                    {"hi", hex32(c->hi)},
                    {"lo", hex32(c->lo)},
                    {"cop0_sr", hex32(c->cop0[12])},
                    {"cop0_cause", hex32(c->cop0[13])},
                    {"cop0_epc", hex32(c->cop0[14])},
                    {"i_stat", hex32(psx_irq_stat())},
                    {"i_mask", hex32(psx_irq_mask())},
                    {"pc", hex32(c->pc)}});
}

// Writes one general register (1-31), "hi" or "lo". The guest sees the value
// from the instruction it resumes at.
void cmd_set_register(const Request& r) {
    CPUState* c = g_server.cpu;
    if (!c) return reply_error(r.id, "no cpu");
    uint32_t val;
    if (!req_addr(r.body, "val", &val)) return reply_error(r.id, "missing val");
    const std::string name = req_str(r.body, "reg", "", 8);
    uint32_t* slot = nullptr;
    if (name == "hi") slot = &c->hi;
    else if (name == "lo") slot = &c->lo;
    else {
        // The same key is read again as a number. A missing one gives -1, which leaves slot null.
        // Register 0 is left out because it is hardwired to zero on MIPS.
        const int n = req_int(r.body, "reg", -1);
        if (n >= 1 && n < 32) slot = &c->r[n];
    }
    if (!slot) return reply_error(r.id, "reg must be 1..31, hi or lo");
    *slot = val;
    reply_ok(r.id, {{"value", hex32(val)}});
}

void cmd_savestate(const Request& r) {
    const int slot = req_int(r.body, "slot", -1);
    // An absent slot reads as -1, so an explicit negative number gets the same answer. The range
    // text below is for numbers above 11.
    if (slot < 0) return reply_error(r.id, "missing slot");
    if (slot > 11) {
        char t[48];
        std::snprintf(t, sizeof t, "slot %d out of range (0..11)", slot);
        return reply_error(r.id, t);
    }
    const auto it = r.body.find("op");
    if (it == r.body.end() || !it->is_string()) return reply_error(r.id, "missing op");
    const std::string op = it->get<std::string>();
    if (op != "save" && op != "load") return reply_error(r.id, "op must be save|load");
    // Say what is missing rather than blame the run.
    if (!savestate_configured())
        return reply_error(r.id,
                           "savestate request refused (no title configuration with an entry_pc for this disc; start "
                           "with --game TITLE.game.toml)");
    // Both calls hand over a request, and the reply tells the client whether it was accepted, not
    // that the state has been written or loaded. savestate_status is the command that reports on
    // it.
    const bool accepted = op == "save" ? savestate_request_save(slot) : savestate_request_load(slot);
    if (!accepted)
        return reply_error(r.id,
                           "savestate request refused (LLE run cannot load states; check slot / configuration / "
                           "netplay host)");
    reply_ok(r.id, {{"op", op}, {"slot", slot}});
}

void cmd_savestate_status(const Request& r) {
    char buf[256] = {};
    savestate_status_json(buf, sizeof buf);
    // The status text is combined with the request id here; an empty result means that no reply
    // could be formed and becomes an error.
    const std::string out = savestate_status_reply(r.id, buf);
    if (out.empty()) return reply_error(r.id, "savestate status unavailable");
    debug_server_send_line(out.c_str());
}

void cmd_turbo(const Request& r) {
    int v = req_int(r.body, "enabled", -1);
    // "on" is a second name for the key, tried when "enabled" is absent or negative. Zero turns
    // turbo off, and a positive number turns it on.
    if (v < 0) v = req_int(r.body, "on", -1);
    if (v < 0) return reply_error(r.id, "missing enabled");
    g_server.turbo = v != 0;
    reply_ok(r.id, {{"enabled", g_server.turbo}});
}

void cmd_turbo_state(const Request& r) { reply_ok(r.id, {{"enabled", g_server.turbo}}); }

// Stays zeroed until debug_server_attach_menu fills it. cmd_runtime_menu takes a null open as the
// sign that no menu is attached; cmd_menu_host tests host_json by itself.
DebugMenuOps s_menu{};

// Drives the built-in menu, then reports it and the tray.
void cmd_runtime_menu(const Request& r) {
    if (!s_menu.open) return reply_error(r.id, "runtime menu not available");
    const std::string op = req_str(r.body, "op", "", 32);
    // An unknown op or a failed action sets ok to false, yet the state is still reported in full.
    // "close" and "input" give no result, so they leave ok true, as do "status" and an empty op.
    bool ok = true;
    if (op == "open") ok = s_menu.open() != 0;
    else if (op == "close") s_menu.close();
    else if (op == "select") ok = s_menu.select(req_int(r.body, "n", 0)) != 0;
    else if (op == "insert") ok = s_menu.insert() != 0;
    else if (op == "input") s_menu.input(req_int(r.body, "button", -1));
    else if (!op.empty() && op != "status") ok = false;
    const CdromTrayEvent* ring = nullptr;
    const uint64_t events = cdrom_tray_log(&ring);
    // events is a running count, so the newest entry is at (events - 1) modulo the ring size. The
    // test for zero keeps the unsigned subtraction from wrapping when nothing has been logged.
    const int last = events && ring ? ring[(events - 1) % CDROM_TRAY_LOG].result : 0;
    char out[256];
    std::snprintf(out, sizeof out,
                  "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                  "\"last_result\":%d}",
                  r.id, ok ? "true" : "false", s_menu.is_open() ? "true" : "false", s_menu.selected(),
                  cdrom_disc_selected(), static_cast<unsigned long long>(events), last);
    debug_server_send_line(out);
}

void cmd_menu_host(const Request& r) {
    char members[1024];
    if (!s_menu.host_json || !s_menu.host_json(members, sizeof members))
        return reply_error(r.id, "menu host not available");
    // The hook writes bare members without braces, which are wrapped here. The 64 bytes beyond
    // members[1024] hold the id, the ok flag and the braces, so a full buffer still fits.
    char out[1088];
    std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,%s}", r.id, members);
    debug_server_send_line(out);
}

}  // namespace

// Name and handler pairs, closed by a null pair that has to stay last. The handlers have internal
// linkage, so this table is how they are reached from outside.
const Command kCoreCommands[] = {
    {"ping", cmd_ping},
    {"runtime_menu", cmd_runtime_menu},
    {"menu_host", cmd_menu_host},
    {"frame", cmd_frame},
    {"quit", cmd_quit},
    {"relaunch", cmd_relaunch},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"write_ram", cmd_write_ram},
    {"write_bulk", cmd_write_bulk},
    {"mem_words", cmd_mem_words},
    {"get_registers", cmd_get_registers},
    {"set_register", cmd_set_register},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

// s_menu is in an unnamed namespace, so the attach function has to be defined in the same
// translation unit.
bool debug_server_attach_menu(const DebugMenuOps* ops) {
    return psx_ops_attach(debug_server_detail::s_menu, ops, "debug server: menu");
}
