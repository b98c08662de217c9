// What the launcher's netplay pages read from outside: the saved network
// settings file, a flag sheet (assets/img/flags.png), peers' text, whose
// emoji sequences the scanner finds, a pasted room code, and the files a
// peer says it still has to select. The first byte picks the reader.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_np_lobby.h"
#include "morvek_emoji.h"
#include "texture_files.h"

// Takes the first byte modulo 5 as a choice and feeds the remaining bytes to one of five branches,
// through a scratch file for settings and flag sheets and from memory for the rest. A branch
// aborts if a result breaks its rule, such as text without a terminator in its array, a room code
// that does not round-trip or a range outside the input. Choice 2 has no test of its own and lands
// in the final else, so the seeds' leading bytes must keep to this numbering.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::Cursor in{data, size};
    const uint8_t pick = in.u8() % 5;
    if (pick == 0) {
        kv_fuzz::clear_scratch();
        // Points the config lookup at the scratch folder, and must come before the load so that
        // the settings file written below is the one found.
        setenv("XDG_CONFIG_HOME", kv_fuzz::scratch_dir().c_str(), 1);
        kv_fuzz::put_file("psxmorvek/netplay/network settings", in.p, in.n);
        auto m = std::make_unique<LauncherModel>();
        np_load_network_settings(m.get());
        if (!std::memchr(m->lobby_url, 0, sizeof m->lobby_url) || !std::memchr(m->host_port, 0, sizeof m->host_port))
            std::abort();
    } else if (pick == 1) {
        kv_fuzz::clear_scratch();
        const std::string path = kv_fuzz::put_file("flags.png", in.p, in.n);
        if (morvek_emoji_flags_load(path.c_str())) {
            MorvekEmojiBitmap bm{};
            if (morvek_emoji_flags_render('J', 'P', 20, &bm) && bm.height != 20) std::abort();
            morvek_emoji_free(&bm);
        }
    } else if (pick == 3) {
        const std::string text(reinterpret_cast<const char*>(in.p), in.n);
        char host[64], port[16], message[160];
        const int kind =
            np_resolve_room_code(text.c_str(), host, sizeof host, port, sizeof port, message, sizeof message);
        if (kind == 1) {
            // A code that decodes spells the same address and port again.
            char again[128];
            // The address and port are compared, not the code text, so a different spelling of the
            // same pair passes.
            if (!np_room_code_for(host, port, again, sizeof again)) std::abort();
            char host2[64], port2[16];
            if (np_resolve_room_code(again, host2, sizeof host2, port2, sizeof port2, message, sizeof message) != 1 ||
                std::strcmp(host, host2) || std::strcmp(port, port2))
                std::abort();
        }
    } else if (pick == 4) {
        // A peer's "package/feature;..." list: its labels are feature ids
        // without a provider, split where the list is.
        const std::string keys(reinterpret_cast<const char*>(in.p), in.n);
        const std::string labels = lobby_files_labels(nullptr, keys.c_str());
        if (labels.find(';') != std::string::npos) std::abort();
        char field[32] = "";
        lobby_append(field, sizeof field, keys.c_str(), labels.c_str());
        if (!std::memchr(field, 0, sizeof field)) std::abort();
    } else {
        const char* text = reinterpret_cast<const char*>(in.p);
        size_t from = 0, start, n;
        // Each find must start at or after from and have a length, so from grows every time and
        // the loop ends.
        while (morvek_emoji_scan(text, in.n, from, &start, &n)) {
            if (start < from || n == 0 || start + n > in.n) std::abort();
            from = start + n;
        }
        char out[128];
        // The scanner is given a length, but emoji_display takes the text as a bare pointer, so
        // the input needs this copy with a terminator.
        const std::string bounded(text, in.n);
        emoji_display(bounded.c_str(), out, sizeof out);
        if (!std::memchr(out, 0, sizeof out)) std::abort();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The selector is added as a one-character string because a literal starting with a zero byte
    // would convert to an empty string.
    const std::string settings =
        std::string(1, '\0') + "lobby_url=ws://127.0.0.1:9/\r\npreferred_ip=\npreferred_port=7790\n";
    out.push_back({"settings", std::vector<uint8_t>(settings.begin(), settings.end())});
    std::vector<uint8_t> sheet = texfiles::png(texfiles::solid(52, 52, 200, 10, 20, 255), 52, 52);
    sheet.insert(sheet.begin(), 1);
    out.push_back({"sheet", sheet});
    const std::string chat =
        std::string(1, '\2') + "hi \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 #\xE2\x83\xA3";
    out.push_back({"chat", std::vector<uint8_t>(chat.begin(), chat.end())});
    char code[128];
    np_room_code_with_salt(9, "192.168.1.20", "7790", code, sizeof code);
    const std::string room = std::string(1, '\3') + code;
    out.push_back({"room_code", std::vector<uint8_t>(room.begin(), room.end())});
    // Holds an empty item, a repeated key and an item without a slash.
    const std::string files = std::string(1, '\4') + "pack/hd;;pack/hd;noslash;other/rom";
    out.push_back({"files_text", std::vector<uint8_t>(files.begin(), files.end())});
}
