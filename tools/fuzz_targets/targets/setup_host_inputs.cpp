// What the setup host reads from outside before it trusts anything: a line
// of an archive's listing (an entry it takes must be relative, inside the
// folder and, for a link, point inside), a release record (a version and an
// allowed or refused address), and an environment file's capture keys (a
// value it takes holds no quote or control character).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "psx_overlay_toolchain.h"
#include "psx_setup_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SetupArchiveEntry e;
    if (setup_parse_tar_line(text, &e) && setup_archive_entry_problem(e, ~0ull).empty()) {
        if (e.path.empty() || e.path[0] == '/' || e.path.find("../") == 0 || e.path == "..") __builtin_trap();
        if (e.type == 'l' && (e.link.empty() || e.link[0] == '/')) __builtin_trap();
    }
    SetupRelease r;
    if (setup_parse_release(text, "cmake-clang-v1-linux-x64.tar", &r) && (r.version.empty() || r.url.empty()))
        __builtin_trap();
    const std::string file = kv_fuzz::put_file("env", data, size);
    std::string a, b;
    std::vector<std::string> refused;
    overlay_env_file_read(file, &a, &b, &refused);
    for (const std::string& v : {a, b})
        for (unsigned char c : v)
            if (c < 0x20 || c == '"' || c == '\'' || c == 0x7F) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const auto add = [&out](const char* name, const char* text) {
        out.push_back({name, std::vector<uint8_t>(text, text + std::strlen(text))});
    };
    add("file entry", "-rwxr-xr-x u/g 120 2026-01-01 00:00 pack/bin/cmake");
    add("link entry", "lrwxrwxrwx u/g 0 2026-01-01 00:00 pack/bin/lld -> ../bin/ld.lld");
    add("escaping link", "lrwxrwxrwx u/g 0 2026-01-01 00:00 pack/x -> ../../../etc");
    add("release",
        "{\"tag_name\":\"1.0.14\",\"assets\":[{\"name\":\"cmake-clang-v1-linux-x64.tar\","
        "\"browser_download_url\":\"https://h/p.tar\",\"digest\":\"sha256:00\"}]}");
    add("env file", "# captures\nPSX_OVERLAY_CAPTURE_ROOT = 'caps'\nPSX_OVERLAY_CAPTURES=\"a\\\"b\"\n");
}
