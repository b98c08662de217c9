// The start-up worker's choices: the shared compiler store it checks before
// trusting compiler.txt, and where captures go from the environment and its
// files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

// Builds throwaway compiler stores and settings files under a temporary folder and compares what
// the resolver and the capture lookup answer with the expected path or refusal. For the store, the
// list of hashes is made from the file contents, the pin from the list and the folder name from
// the pin, so a test can break one link of that chain and see which file is blamed. The capture
// test writes and removes settings files step by step in one folder, so its later expectations
// depend on the files left by earlier steps.
std::string hex_sha(const std::string& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    static const char* k = "0123456789abcdef";
    std::string h;
    for (uint8_t b : d) {
        h += k[b >> 4];
        h += k[b & 15];
    }
    return h;
}

// The stream is a temporary that closes at the end of the statement, so the whole content is on
// disk when this returns. An existing file is replaced.
void put_store_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct TempDir {
    fs::path dir;
    TempDir() {
        // A writable array, because mkdtemp puts the chosen name over the X characters in place.
        char tmpl[] = "/tmp/kv_ovl_start_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(dir); }
};

// A store of two files; `edit` may change the file list, the list text or
// the pin before they are written. Answers the error text ("" when the
// compiler path came back).
struct Store {
    // A map keeps its paths sorted, so the list built from it is in the order the resolver
    // demands.
    std::map<std::string, std::string> files = {{"bin/clang", "#!/bin/sh\n"}, {"lib/libc.a", "archive"}};
    // Despite its name, list_extra replaces the whole list when it is not empty. An empty line
    // stands for the store's own bin/clang.
    std::string list_extra, pin_text, store_name, line;
};
// The list is hashed before the edit runs, so an edit to a file's content leaves the list
// describing the old bytes. The temporary folder is gone on return, and named_root is good only
// for comparing text.
std::string check(const std::function<void(Store&, const std::string& list)>& edit, std::string* named_root = nullptr) {
    TempDir t;
    Store s;
    std::string list;
    for (const auto& [rel, bytes] : s.files) list += hex_sha(bytes) + "  " + rel + "\n";
    const std::string digest = hex_sha(list);
    // The pin is 64 lower-case hex digits and a newline, 65 bytes. The upper-case row and the row
    // with a carriage return put in, 66 bytes, must both be refused.
    s.pin_text = digest + "\n";
    s.store_name = "overlay-clang-" + digest;
    edit(s, list);
    std::string written = list;
    if (!s.list_extra.empty()) {
        written = s.list_extra;
        // A replaced list is pinned afresh, so its hash matches and only its form or order can be
        // at fault.
        s.pin_text = hex_sha(written) + "\n";
        // 14 is the length of the prefix and 64 that of the digest. A name of another shape was
        // set by the edit and stays as it is.
        if (s.store_name.rfind("overlay-clang-", 0) == 0 && s.store_name.size() == 14 + 64)
            s.store_name = "overlay-clang-" + hex_sha(written);
    }
    const fs::path store = t.dir / s.store_name;
    for (const auto& [rel, bytes] : s.files) put_store_file(store / rel, bytes);
    put_store_file(store / "SHA256SUMS.txt", written);
    // The pin lies in the toolchain folder T, and the store is a sibling of T, not inside it.
    put_store_file(t.dir / "T" / "compiler-store.sha256", s.pin_text);
    if (named_root) *named_root = t.dir.string();
    const std::string line = s.line.empty() ? (store / "bin" / "clang").string() : s.line;
    try {
        const std::string got = overlay_compiler_resolve((t.dir / "T").string(), line);
        return got == line ? "" : "returned " + got;
    } catch (const OverlayToolchainError& e) {
        // Cuts the message at its first semicolon and drops the 48 characters before the path, so
        // that the answer starts with the path at fault. Another wording ahead of the path would
        // break this.
        return std::string(e.what()).substr(0, std::string(e.what()).find(';')).substr(48);
    }
}

TEST(OverlayCompilerStore, EveryFaultStopsAndNamesWhatFailed) {
    const std::string hash_clang = hex_sha("#!/bin/sh\n"), hash_lib = hex_sha("archive");
    auto lines = [&](std::initializer_list<std::string> rels) {
        std::string out;
        // Any path other than exactly bin/clang gets the library's hash, "./bin/clang" included.
        // Those rows expect the list to be blamed, not a file.
        for (const std::string& r : rels) out += (r == "bin/clang" ? hash_clang : hash_lib) + "  " + r + "\n";
        return out;
    };
    struct Row {
        const char* what;
        std::function<void(Store&, const std::string&)> edit;
        const char* named;  // the failing path's tail ("" for success)
    };
    const Row kRows[] = {
        {"a matching store", [](Store&, const std::string&) {}, ""},
        {"upper-case pin",
         [](Store& s, const std::string&) {
             for (char& c : s.pin_text)
                 if (c >= 'a' && c <= 'f') c = char(c - 32);
         },
         "compiler-store.sha256"},
        {"66-byte pin", [](Store& s, const std::string&) { s.pin_text.insert(64, "\r"); }, "compiler-store.sha256"},
        {"a flipped byte", [](Store& s, const std::string&) { s.files["lib/libc.a"] = "archivf"; }, "lib/libc.a"},
        {"a .. part",
         [&](Store& s, const std::string&) {
             // This path would lead to the real file with the right hash, so it is the form of the
             // path that is refused.
             s.list_extra = lines({"bin/clang", "lib/../lib/libc.a"});
         },
         "SHA256SUMS.txt"},
        {"a . part",
         [&](Store& s, const std::string&) {
             s.list_extra = lines({"./bin/clang", "lib/libc.a"});
         },
         "SHA256SUMS.txt"},
        {"an empty part",
         [&](Store& s, const std::string&) {
             s.list_extra = lines({"bin/clang", "lib//libc.a"});
         },
         "SHA256SUMS.txt"},
        {"a backslash",
         [&](Store& s, const std::string&) {
             s.list_extra = lines({"bin/clang", "lib\\libc.a"});
         },
         "SHA256SUMS.txt"},
        {"an absolute path",
         [&](Store& s, const std::string&) {
             // A slash sorts before the letter b, so the lines are in order and the leading slash
             // is the only fault of form.
             s.list_extra = lines({"/bin/clang", "bin/clang"});
         },
         "SHA256SUMS.txt"},
        {"a duplicate line",
         [&](Store& s, const std::string&) {
             s.list_extra = lines({"bin/clang", "lib/libc.a", "lib/libc.a"});
         },
         "SHA256SUMS.txt"},
        {"lines out of order",
         [&](Store& s, const std::string&) {
             s.list_extra = lines({"lib/libc.a", "bin/clang"});
         },
         "SHA256SUMS.txt"},
        {"no bin/clang", [&](Store& s, const std::string&) { s.list_extra = lines({"lib/libc.a"}); }, "SHA256SUMS.txt"},
        {"the list changed after pinning",
         [](Store& s, const std::string&) {
             // Pin and folder name agree with each other here, so the mismatch shows only when the
             // list itself is hashed.
             s.pin_text = std::string(64, 'a') + "\n";
             s.store_name = "overlay-clang-" + std::string(64, 'a');
         },
         "SHA256SUMS.txt"},
        {"another store name", [](Store& s, const std::string&) { s.store_name = "overlay-clang-mine"; },
         "overlay-clang-mine"},
        {"a relative compiler line", [](Store& s, const std::string&) { s.line = "bin/clang"; }, "T/compiler.txt"},
        {"not clang", [](Store& s, const std::string&) { s.line = "/opt/bin/gcc"; }, "T/compiler.txt"},
    };
    for (const Row& r : kRows) {
        std::string root;
        const std::string got = check(r.edit, &root);
        if (!*r.named) {
            EXPECT_EQ(got, "") << r.what;
        } else {
            ASSERT_FALSE(got.empty()) << r.what;
            const std::string tail = r.named;
            // Compares only the end of the answer. The min keeps the start from going below zero
            // when the answer is shorter than the expected tail.
            EXPECT_EQ(got.substr(got.size() - std::min(got.size(), tail.size())), tail) << r.what << ": " << got;
            // An answer beginning with "returned" means nothing was thrown, so it need not begin
            // with the temporary folder.
            if (got.rfind("returned", 0) != 0) { EXPECT_EQ(got.rfind(root, 0), 0u) << r.what << ": " << got; }
        }
    }
}

TEST(OverlayCompilerStore, WithoutAPinTheLineIsAPathUnderTheToolchain) {
    TempDir t;
    // Written as an ordinary file with no execute permission, and still found below.
    put_store_file(t.dir / "T" / "cc" / "gcc", "x");
    const std::string tdir = (t.dir / "T").string();
    // A relative line is joined to the toolchain folder and its .. parts are folded away before it
    // is returned.
    EXPECT_EQ(overlay_compiler_resolve(tdir, "cc/../cc/gcc"), (t.dir / "T" / "cc" / "gcc").string());
    EXPECT_EQ(overlay_compiler_resolve(tdir, (t.dir / "T" / "cc" / "gcc").string()),
              (t.dir / "T" / "cc" / "gcc").string());
    // Without a pin, a line that leads to no file gives an empty string instead of an exception.
    EXPECT_EQ(overlay_compiler_resolve(tdir, "cc/missing"), "");
    EXPECT_EQ(overlay_compiler_resolve(tdir, "cc"), "");  // a folder
    EXPECT_EQ(overlay_compiler_resolve(tdir, ""), "");
}

TEST(OverlayCaptureLocation, EnvironmentFilesInOrderWithQuotesAndRefusals) {
    TempDir t;
    const fs::path r = t.dir / "proj", e = t.dir / "up" / "bin";
    fs::create_directories(r);
    fs::create_directories(e);
    const std::vector<std::string> order = overlay_env_search_list(r.string(), e.string());
    // Must stop the test on failure, since the next four lines index the list.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], (r / ".psxmorvek.env").string());
    EXPECT_EQ(order[1], (r / ".env").string());
    EXPECT_EQ(order[2], (e / ".psxmorvek.env").string());
    // After the program's folder comes its parent, searched for .psxmorvek.env without a .env in
    // between.
    EXPECT_EQ(order[3], (t.dir / "up" / ".psxmorvek.env").string());
    EXPECT_LE(order.size(), 10u);

    struct Row {
        const char* text;
        const char* captures;
        const char* root;
        size_t refused;
    };
    // Spaces around name and value go, a matching pair of quotes is taken off, and the last of two
    // lines for one name wins. A value with a stray quote or a control character is refused and
    // leaves its output empty. Other names and lines without an equals sign are passed over and
    // not counted.
    const Row kRows[] = {
        {"# only a comment\n\nPSX_OVERLAY_CAPTURE_ROOT = caps \n", "", "caps", 0},
        {"PSX_OVERLAY_CAPTURES=\"a b.json\"\n", "a b.json", "", 0},
        {"PSX_OVERLAY_CAPTURES='x'\nPSX_OVERLAY_CAPTURES=y\n", "y", "", 0},
        {"PSX_OVERLAY_CAPTURES=\"mixed'\n", "", "", 1},  // keeps its quotes, so it is refused
        {"PSX_OVERLAY_CAPTURES=a\"b\n", "", "", 1},
        {"PSX_OVERLAY_CAPTURE_ROOT=a\x01 b\nOTHER=\"x\"\nnot a line\n", "", "", 1},
    };
    for (const Row& row : kRows) {
        put_store_file(r / ".env", row.text);
        std::string a, b;
        std::vector<std::string> refused;
        // The answer is true even when a value was refused, so refusals show only in the list.
        EXPECT_TRUE(overlay_env_file_read((r / ".env").string(), &a, &b, &refused));
        EXPECT_EQ(a, row.captures) << row.text;
        EXPECT_EQ(b, row.root) << row.text;
        EXPECT_EQ(refused.size(), row.refused) << row.text;
        if (!refused.empty()) { EXPECT_EQ(refused[0].rfind((r / ".env").string() + ":", 0), 0u); }
    }

    // Where the file came from is the base of a relative folder.
    std::vector<std::string> refused;
    // With the last row's file gone no setting applies, and the captures fall back to the
    // program's folder, with no SLUS-1 folder in the path.
    fs::remove(r / ".env");
    EXPECT_EQ(overlay_capture_location(r.string(), e.string(), "SLUS-1", &refused),
              (e / "overlay_captures.json").string());
    put_store_file(t.dir / "up" / ".psxmorvek.env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n");
    EXPECT_EQ(overlay_capture_location(r.string(), e.string(), "SLUS-1", &refused),
              (t.dir / "up" / "caps" / "SLUS-1" / "overlay_captures.json").string());
    // The file in up is still there, but the project's .env comes earlier in the search, so its
    // folder is the base now.
    put_store_file(r / ".env", "PSX_OVERLAY_CAPTURE_ROOT=caps\n");
    EXPECT_EQ(overlay_capture_location(r.string(), e.string(), "SLUS-1", &refused),
              (r / "caps" / "SLUS-1" / "overlay_captures.json").string());
    // The environment goes over every file.
    psx_host_option_set("PSX_OVERLAY_CAPTURES", "/abs/c.json");
    // This setting names the file itself, so it is used as it stands, without the game's folder,
    // even though .env still sets a root.
    EXPECT_EQ(overlay_capture_location(r.string(), e.string(), "SLUS-1", &refused), "/abs/c.json");
    // Null takes the option away again, so that it does not reach later tests.
    psx_host_option_set("PSX_OVERLAY_CAPTURES", nullptr);
    EXPECT_TRUE(refused.empty());
}

}  // namespace
