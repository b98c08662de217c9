// The debug server's request line: JSON parsing, key reading and dispatch of
// every command that needs no running console (a line without a console
// answers from the dispatcher, the control and the state commands).
#include <string>
#include <vector>

#include "debug/server/debug_server_internal.h"
#include "fuzz_support.h"
#include "psx_debug_server.h"
#include "psx_owner_mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8191) return 0;
    // Files a request names (dumps, CSVs, stereo folders) land in the
    // process's scratch folder, emptied for each input, never in the folder
    // the fuzzer runs in (the repository's root).
    static const bool kScratchOutput = (debug_server_set_output_dir(kv_fuzz::scratch_dir().c_str()), true);
    (void)kScratchOutput;
    kv_fuzz::clear_scratch();
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str();  // the transport hands over a NUL-terminated line
    // Commands that touch guest memory, files or the process are left out:
    // they need a console, and quit ends the process.
    for (const char* skip :
         {"read_ram", "dump_ram", "write_ram", "write_bulk", "mem_words", "quit", "screenshot", "evcb_snapshot",
          "unknown_dispatch_log", "bios_info", "wide_", "dump_buffer", "present_shot", "host_osd_shot", "audio_wav",
          "_dump_file", "_ring_get", "_ring_aux", "gr_record"})
        if (line.find(skip) != std::string::npos) return 0;
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 1 << 20;
    execute_owner_request(nullptr, line.c_str(), &reply);
    // Exactly one reply line for every non-empty request (a few formats end
    // in their own line feed, which leaves an empty line after it).
    const std::string& t = reply.text;
    const size_t lf = t.find('\n');
    const bool one = lf != std::string::npos && lf > 0 && t.find_first_not_of('\n', lf) == std::string::npos;
    if (!line.empty() && !one) __builtin_trap();
    if (line.empty() && !t.empty()) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::string seeds[] = {
        "{\"id\":1,\"cmd\":\"frame\"}",
        "frame",
        "{\"id\":2,\"cmd\":\"turbo\",\"on\":\"0x5\"}",
        "{\"id\":3,\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}",
        "{\"id\":4,\"cmd\":\"guest_tty_dump\",\"tail\":-5}",
        "{\"id\":\"x\",\"cmd\":[1,{\"a\":null}]}",
        "{\"cmd\":\"get_registers\",\"id\":1e400}",
        "{\"id\":5,\"cmd\":\"\\u0000ping\"}",
        "{\"id\":6,\"cmd\":\"evcb_walk_dump\",\"count\":99999}",
        "{\"id\":7,\"cmd\":\"mod_cmd\",\"name\":\"x\",\"args\":[1]}",
        "{\"id\":8,\"cmd\":\"netplay_status\"}",
        "rewind_status",
        "{\"id\":9,\"cmd\":\"hle_dump\",\"tail\":99999,\"since\":\"0x10\",\"fn\":-7}",
        "{\"id\":10,\"cmd\":\"bioscall_dump\",\"tail\":1,\"table\":\"0xB0\",\"index\":63}",
        "{\"id\":11,\"cmd\":\"vsync_query_hle\",\"enable\":1,\"horizon\":\"x\"}",
        "{\"id\":12,\"cmd\":\"spu_ram\",\"addr\":\"0x7FFFF\",\"len\":-3}",
        "{\"id\":13,\"cmd\":\"dma_cdrom_history\",\"newest\":1,\"count\":99999,\"frame_lo\":\"x\"}",
        "{\"id\":14,\"cmd\":\"dma_trace_dump\",\"count\":0}",
        "{\"id\":15,\"cmd\":\"fntrace_dump\",\"seq_lo\":\"-5\",\"seq_hi\":\"0x10\",\"target_hi\":\"zz\"}",
        "{\"id\":16,\"cmd\":\"fntrace_arm\",\"target\":\"FFFFFFFF\"}",
        "{\"id\":17,\"cmd\":\"dirty_ram_stats\",\"lo\":\"0x80010000\",\"skip\":-1}",
        "{\"id\":18,\"cmd\":\"sp_ring\",\"count\":99999}",
        "{\"id\":19,\"cmd\":\"press\",\"buttons\":\"0xBFFF\",\"frames\":-1,\"lx\":999}",
        "{\"id\":20,\"cmd\":\"set_input\",\"buttons\":\"fffffffff\",\"layer\":\"host\"}",
        "{\"id\":21,\"cmd\":\"input_route_start\",\"at_frame\":5,\"after_load\":1}",
        "{\"id\":22,\"cmd\":\"frame_range\",\"start\":4294967295,\"end\":4294967400}",
        "{\"id\":23,\"cmd\":\"frame_fingerprint\",\"count\":0,\"frame_hi\":3}",
        "{\"id\":24,\"cmd\":\"wtrace_trans_dump\",\"seq_lo\":\"0xFFFFFFFFFFFF\",\"newest\":1}",
        "{\"id\":25,\"cmd\":\"call_focus_dump\",\"func\":\"0x80010000\",\"count\":-4}",
        "{\"id\":26,\"cmd\":\"vram_peek\",\"x\":-5,\"y\":2147483647,\"w\":500}",
        "{\"id\":27,\"cmd\":\"mdec_trace\",\"seq_lo\":\"x\",\"count\":99999}",
        "{\"id\":28,\"cmd\":\"watch\",\"addr\":\"0xFFFFFFFF\"}",
        "{\"id\":29,\"cmd\":\"synth_recurse\"}",
    };
    for (const std::string& s : seeds) out.push_back({"dbg_" + std::to_string(out.size()), {s.begin(), s.end()}});
    // Every command with every common key malformed alike: over-long, huge,
    // negative, the edges of the 64-bit integers, not a number, the wrong
    // type, escapes, a cut-off line. Keys
    // that name files get only the over-long value, which no file system
    // takes, so the seeds write nothing.
    static const char* const kKeys[] = {
        "slot",          "addr",     "lo",        "hi",     "count",  "frame", "n",        "on",
        "buttons",       "start",    "end",       "offset", "op",     "value", "len",      "size",
        "port",          "pad_type", "connected", "frames", "x",      "y",     "w",        "h",
        "mode",          "level",    "layer",     "bytes",  "data",   "seq",   "newest",   "frame_lo",
        "frame_hi",      "addr_lo",  "addr_hi",   "pc_lo",  "pc_hi",  "kind",  "target",   "enable",
        "index",         "disc",     "lx",        "ly",     "rx",     "ry",    "ms",       "key",
        "button",        "tail",     "since",     "seq_lo", "seq_hi", "func",  "at_frame", "after_load",
        "reset_on_load", "to",       "from"};
    const std::string over_long = "\"" + std::string(400, 'A') + "\"";
    const std::string values[] = {over_long,
                                  "-99999999999999999999",
                                  "99999999999999999999",
                                  "\"0xZZ\"",
                                  "-1",
                                  "1e309",
                                  "\"\\\"\\\\\\u0000\"",
                                  "\"\"",
                                  "[1,2]",
                                  "null",
                                  "2147483648",
                                  "-2147483649",
                                  "9223372036854775807",
                                  "-9223372036854775808",
                                  "18446744073709551615"};
    for (const debug_server_detail::Command* const* t = debug_server_detail::kCommandFamilies; *t; ++t)
        for (const debug_server_detail::Command* c = *t; c->name; ++c) {
            const std::string head = std::string("{\"id\":1,\"cmd\":\"") + c->name + "\"";
            std::vector<std::string> lines = {head + "}", head + ",\"count\":", head + ",\"addr\":{\"a\":[1,2"};
            for (const std::string& v : values) {
                std::string line = head;
                for (const char* k : kKeys) {
                    line += std::string(",\"") + k + "\":" + v;
                    if (line.size() > 7000) {  // the target's line limit
                        lines.push_back(line + "}");
                        line = head;
                    }
                }
                if (&v == &values[0])
                    for (const char* k : {"path", "name", "file", "dir"}) line += std::string(",\"") + k + "\":" + v;
                lines.push_back(line + "}");
            }
            for (const std::string& s : lines)
                out.push_back({"dbg_" + std::to_string(out.size()), {s.begin(), s.end()}});
        }
}
