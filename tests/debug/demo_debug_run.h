// The demo disc under `kestravo --headless --debug-port N` for the debug
// command families' process tests: one program in a folder of its own,
// asked over its port, and a table of requests with their checks.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kestravo_process.h"

namespace kvtest {

// One kestravo process with its debug server, in a folder of its own.
struct Kestravo {
    std::filesystem::path dir;
    KestravoProcess proc;

    // The program runs from a folder of its own, with `game_toml` as the
    // title configuration beside it when given; `env` adds variables ("NAME=value"),
    // `args` options after the usual ones ("--hidden-window" or
    // "--headless-opengl" among them takes the place of "--headless");
    // `settings_toml` is the player's settings.toml beside it when given;
    // `log` takes the output instead of run.log in the folder; `prepare`
    // fills the program's folder before it starts (a mods folder);
    // `program` is the build's kestravo unless given (kestravo-plugtest).
    explicit Kestravo(const std::string& name, const std::string& game_toml = "",
                      const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {},
                      const std::string& settings_toml = "", const std::filesystem::path& log = {},
                      const std::function<void(const std::filesystem::path&)>& prepare = {},
                      const std::string& program = KV_KESTRAVO_BIN) {
        namespace fs = std::filesystem;
        dir = fs::current_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        std::string bin = program;
        const std::string build = KV_BINARY_DIR;
        // Always a program of its own: what a run writes beside it
        // (settings.toml after a live video change) stays in its folder.
        fs::create_directories(dir / "install");
        std::error_code ec;
        fs::create_hard_link(bin, dir / "install" / "kestravo", ec);
        if (ec) fs::copy_file(bin, dir / "install" / "kestravo", ec);
        bin = (dir / "install" / "kestravo").string();
        if (!game_toml.empty()) std::ofstream(dir / "install" / "game.toml") << game_toml;
        if (!settings_toml.empty()) std::ofstream(dir / "install" / "settings.toml") << settings_toml;
        if (prepare) prepare(dir / "install");
        std::vector<std::string> vars = {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"};
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<std::string> line = {bin,
                                         "--headless",
                                         "--bios",
                                         build + "/fixtures/bootrom.rom",
                                         "--disc",
                                         build + "/demo_disc/kestravo_demo.cue",
                                         "--memcard-dir",
                                         (dir / "cards").string(),
                                         "--debug-port",
                                         std::to_string(proc.port())};
        for (const std::string& a : args)
            if (a == "--hidden-window" || a == "--headless-opengl") line[1] = a;
            else line.push_back(a);
        proc.start(line, vars, dir, log.empty() ? dir / "run.log" : log);
    }
    ~Kestravo() {
        proc.quit_and_reap();
        std::filesystem::remove_all(dir);
    }
    nlohmann::json ask(const nlohmann::json& req) const { return proc.ask(req); }
    // Waits (bounded by guest progress, not a clock of its own) until the
    // guest has run `frame` frames; false when the server never answers.
    bool run_to(uint64_t frame) const { return proc.reach_frame(frame); }
    uint64_t frame() const { return ask({{"cmd", "frame"}}).value("frame", uint64_t(0)); }
};

// Saves slot `slot` through the debug server and waits, on the guest's
// frames, until a file whose name ends with `name_part` is in the card
// folder.
inline bool save_slot_and_wait(const Kestravo& k, int slot, const std::string& name_part) {
    const nlohmann::json reply = k.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", slot}});
    if (!reply.value("ok", false)) {
        std::fprintf(stderr, "savestate save refused: %s\n", reply.dump().c_str());
        return false;
    }
    for (int i = 0; i < 3000; ++i) {
        k.run_to(k.frame() + 1);
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(k.dir / "cards", ec)) {
            // The name must end so: a state is written beside its name and
            // renamed into place ("<name>.tmp-kestravo-..." is not the saved
            // state), and the folder's ".pst_bios_isolated" marker is none.
            if (e.path().filename().string().ends_with(name_part)) return true;
        }
    }
    std::string seen;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(k.dir / "cards", ec))
        seen += " " + e.path().filename().string();
    std::fprintf(stderr, "no saved state named *%s* by frame %llu; the card folder holds:%s\n", name_part.c_str(),
                 static_cast<unsigned long long>(k.frame()), seen.c_str());
    return false;
}

inline bool built() {
    return std::filesystem::exists(std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue") &&
           std::filesystem::exists(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
}

// Holds the guest (host_pause) and waits, on its own frame counter, until it
// stays held.
inline void hold(const Kestravo& k) {
    const nlohmann::json j = k.ask({{"cmd", "host_pause"}, {"on", 1}});
    ASSERT_EQ(j.value("ok", false), true) << j.dump();
    const uint64_t held = j.value("frame", uint64_t(0)) + 1;
    int polls = 0;
    while (k.frame() < held && ++polls < 3000) {}
    ASSERT_EQ(k.frame(), held);
}

// Asks for a present shot and waits until the presenter has served it (the
// shot sequence moved); the refusal when it was refused. A reply that does
// not come in time (a loaded host) is asked again: read as "no shot served
// yet", it would end the wait early or never.
inline nlohmann::json present_shot(const Kestravo& k, const std::string& name) {
    auto served = [&] {
        nlohmann::json j;
        for (int tries = 0; tries < 5 && !j.contains("seq"); ++tries) j = k.ask({{"cmd", "present_shot_seq"}});
        return j;
    };
    const nlohmann::json before = served();
    if (!before.contains("seq")) return before;
    const uint32_t seq = before.value("seq", 0u);
    const nlohmann::json shot = k.ask({{"cmd", "present_shot"}, {"path", name}});
    if (!shot.value("ok", false)) return shot;
    int polls = 0;
    nlohmann::json now;
    do now = served();
    while (now.contains("seq") && now.value("seq", 0u) == seq && ++polls < 3000);
    return now;
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// How often `what` occurs in `text` (overlapping counted).
inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The address of a symbol in the demo program's ELF (0 when not found), so
// a test can name the program's buffers without fixing their addresses.
inline uint32_t demo_symbol(const char* name) {
    const std::string e = file_bytes(std::string(KV_BINARY_DIR) + "/fixtures/demo_disc.elf");
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= e.size()) std::memcpy(&v, e.data() + at, 4);
        return v;
    };
    if (e.size() < 52 || e.compare(0, 4,
                                   "\x7f"
                                   "ELF") != 0)
        return 0;
    const uint32_t shoff = u32(32), shentsize = u32(46) & 0xFFFF, shnum = u32(48) & 0xFFFF;
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t(i) * shentsize;
        if (u32(sh + 4) != 2) continue;  // the symbol table
        const size_t off = u32(sh + 16), size = u32(sh + 20), link = u32(sh + 24);
        const size_t strtab = u32(shoff + link * shentsize + 16);
        for (size_t s = off; s + 16 <= off + size; s += 16)
            if (std::strcmp(e.c_str() + strtab + u32(s), name) == 0) return u32(s + 4);
    }
    return 0;
}

// A two-disc title: the demo disc and a copy of it in `copy` (made afresh);
// its game.toml text, with both cue sheets' paths in `one` and `two`.
inline std::string two_disc_title(const std::filesystem::path& copy, std::string* one, std::string* two) {
    namespace fs = std::filesystem;
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const char* f : {"kestravo_demo.cue", "kestravo_demo.bin", "kestravo_demo (Track 2).bin"})
        fs::copy_file(demo / f, copy / f);
    *one = (demo / "kestravo_demo.cue").string();
    *two = (copy / "kestravo_demo.cue").string();
    return "[game]\nname = \"Two\"\nexe = \"KSTV_000.01\"\nload_address = \"80010000\"\n"
           "entry_pc = \"80010000\"\ntext_size = \"3000\"\nstack_base = \"801FFFF0\"\n"
           "discs = [" +
           nlohmann::json(*one).dump() + ", " + nlohmann::json(*two).dump() +
           "]\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

struct Case {
    const char* name;
    nlohmann::json request;
    std::function<void(const nlohmann::json&)> check;
};

inline void run_cases(const Kestravo& k, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json reply = k.ask(c.request);
        EXPECT_EQ(reply.value("id", -1), c.request.value("id", 0)) << reply.dump();
        c.check(reply);
    }
}

}  // namespace kvtest
