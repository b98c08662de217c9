// The game.toml reader (every block, the site validators and the overlay
// configuration hash) over arbitrary bytes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "psx_game_config.h"
#include "psx_overlay_config_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kv_fuzz::put_file("game.toml", data, size);
    try {
        const PSXMorvekV4::GameConfig config = PSXMorvekV4::load_game_config(path);
        volatile uint32_t hash = PSXMorvekV4::overlay_codegen_config_hash(config);
        (void)hash;
    } catch (const std::exception&) {
        // A refusal is the reader's answer to a bad file.
    }
    return 0;
}

namespace {

constexpr const char* kMinimal =
    "[game]\nname = \"K\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
    "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n";

void add(std::vector<KvFuzzSeed>& out, const std::string& name, const std::string& text) {
    out.push_back({name, {text.begin(), text.end()}});
}

}  // namespace

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    add(out, "game_minimal", kMinimal);
    // The configuration tests' "all keys" title, its site tokens given one
    // address; whole, and one table at a time after the minimal title so
    // that each table's reader is reached.
    // Ninja names sources relative to the build folder when that lies inside the tree.
    std::filesystem::path source = __FILE__;
    if (source.is_relative()) source = std::filesystem::path(KV_BINARY_DIR) / source;
    const std::filesystem::path fixture =
        source.parent_path().parent_path().parent_path().parent_path() / "tests/config/fixtures/all_keys.toml";
    std::ifstream in(fixture, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (raw.empty()) return;
    const std::string text = std::regex_replace(raw, std::regex(R"(\{[a-z0-9]+:[A-Za-z0-9_]+\})"), "80010000");
    add(out, "game_all_keys", text);
    const std::regex header(R"(\n(?=\[))");
    std::sregex_token_iterator it(text.begin(), text.end(), header, -1), end;
    for (; it != end; ++it) {
        const std::string table = it->str();
        if (table.rfind("[game]", 0) == 0 || table.rfind("[recompiler]", 0) == 0 || table[0] != '[') continue;
        add(out, "game_table_" + std::to_string(out.size()), std::string(kMinimal) + table + "\n");
    }
}
