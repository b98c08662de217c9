// The "all keys" title: tests/config/fixtures/all_keys.toml with its site
// tokens filled from the config_sites program, written as game.toml of a
// scratch project.
#pragma once

#include "config_test_util.h"
#include "guest_sites.h"
#include "psx_game_config.h"

inline std::filesystem::path fixture_path(const std::string& name) {
    return std::filesystem::path(KV_SOURCE_DIR) / "tests/config/fixtures" / name;
}

inline std::filesystem::path write_all_keys(const TempTree& t) {
    t.write("CMakeLists.txt", "");
    return t.write("game.toml", GuestSites::get().fill(read_text(fixture_path("all_keys.toml"))));
}

// The identity and recompiler tables alone: every other block at its defaults.
inline std::filesystem::path write_minimal(const TempTree& t, const std::string& extra = "") {
    t.write("CMakeLists.txt", "");
    return t.write("game.toml",
                   "[game]\nname = \"K\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                   "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n" +
                       extra + "[recompiler]\nseeds = \"seeds.txt\"\n");
}
