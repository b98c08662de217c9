// The program's own ZIP reader and DEFLATE decoder against zlib and
// python3's zipfile as oracles, the hostile and edge archives refused with
// their messages, and installing through a staging folder and one rename.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "psx_host_staging.h"
#include "test_files.h"
#include "packages/mod_zip.h"
#include "psx_mod_state.h"
#include "deflate_build.h"
#include "zip_build.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

// The tree is read from the sources: sample_archive packs it and diff later compares the installed
// copy with it, so the tests must leave it as it is.
const fs::path kSample = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / "mods" / "archive" / "kv.sample";

// Copies by iterators, so NUL bytes inside an image or a stream survive; ZIP and DEFLATE data are
// full of them.
ModBytes bytes(const std::string& s) { return ModBytes(s.begin(), s.end()); }

// The size of the expected text is handed to the decoder as the output size, so a case can ask for
// more or fewer bytes than its stream produces and see the call fail. Both the return value and
// the bytes must agree for true.
bool inflates(const std::string& stream, const std::string& expected) {
    ModBytes out;
    const ModBytes in = bytes(stream);
    return inflate_deflate(in.data(), in.size(), expected.size(), &out) &&
           std::string(out.begin(), out.end()) == expected;
}

}  // namespace

// The seed is fixed and the standard specifies mt19937 exactly, so the same inputs come up on each
// run and a failure can be repeated. Adding or removing one rng() call shifts the data of the
// rounds after it.
TEST(ModInflate, MatchesZlibOnTenThousandRandomStreams) {
    std::mt19937 rng(95);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    int mismatches = 0;
    for (int i = 0; i < 10000; ++i) {
        // Rounds 0, 100, 200 and so on may reach 69,999 bytes, more than the 65,535 a single
        // stored block can hold; the others stay below 3,000. A length of 0 can occur too. The
        // long rounds also have level 0 and the first strategy, because both are derived from i
        // below.
        const size_t n = rng() % (i % 100 == 0 ? 70000 : 3000);
        std::string data(n, '\0');
        const int kind = int(rng() % 4), alphabet = 2 + int(rng() % 60);
        for (size_t k = 0; k < n; ++k) {
            // Kind 0 is plain noise and kind 1 draws from 2 to 61 values. Kind 2 copies a byte
            // from 1 to 7 places back about seven times out of eight; the k >= 7 test keeps the
            // index in range, as k = 7 with the largest step reads data[0]. Kind 3 divides the
            // position by a random 1 to 40.
            if (kind == 0) data[k] = char(rng());
            else if (kind == 1) data[k] = char('a' + rng() % alphabet);
            else if (kind == 2) data[k] = k >= 7 && rng() % 8 ? data[k - 1 - rng() % 7] : char(rng());
            else data[k] = char((k / (1 + rng() % 40)) & 0xFF);
        }
        // The last digit of i is the level and the tens digit picks the strategy, so 50 rounds in
        // a row cover the 50 pairs and the whole loop meets each pair 200 times. Round 37, for
        // one, takes level 7 and Z_RLE.
        const int level = i % 10;
        const std::string z = ziptest::deflate_raw(data, level, strategies[(i / 10) % 5]);
        // Counted instead of asserted per round, so a broken decoder gives one failed line and not
        // thousands.
        mismatches += !inflates(z, data);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ModInflate, RefusesBrokenStreams) {
    struct Case {
        const char* what;
        std::string stream;
        // For a refused stream too, the length of this text is the output size the decoder is
        // asked for.
        std::string expected;
        bool ok;
    };
    std::vector<Case> cases;
    // 0x01 sets the final bit with block type 0. LEN 3 and its complement 0xFFFC follow, low byte
    // first, then three bytes of data: 8 in total. The length is passed because the stream holds a
    // NUL, and the literal is split because \xFF followed by abc would be read as one longer hex
    // escape.
    cases.push_back({"stored",
                     std::string("\x01\x03\x00\xFC\xFF"
                                 "abc",
                                 8),
                     "abc", true});
    // NLEN reads 0xFEFC here, where the complement of 3 is 0xFFFC: one bit off.
    cases.push_back({"NLEN not the complement",
                     std::string("\x01\x03\x00\xFC\xFE"
                                 "abc",
                                 8),
                     "abc", false});
    // 0x07 has its three low bits set: the final bit, then type 3, which DEFLATE reserves.
    cases.push_back({"block type 3", std::string("\x07\x00", 2), "", false});
    // The stream is the good one; what differs is the size asked for, 4 here and 2 in the next
    // case. The decoder has to meet the size exactly, neither stopping short nor cutting off the
    // surplus.
    cases.push_back({"one byte short",
                     std::string("\x01\x03\x00\xFC\xFF"
                                 "abc",
                                 8),
                     "abcd", false});
    cases.push_back({"one byte long",
                     std::string("\x01\x03\x00\xFC\xFF"
                                 "abc",
                                 8),
                     "ab", false});
    // LEN still announces 3 bytes, but the 7-byte stream carries 2.
    cases.push_back({"input ends",
                     std::string("\x01\x03\x00\xFC\xFF"
                                 "ab",
                                 7),
                     "abc", false});
    // Writes one final block with the fixed codes. A symbol above 256 takes the next pair from
    // dists: the distance code in five bits, then as many zero extra bits as the pair's second
    // number says. Extra bits for the length are not written, so a new case should use length
    // symbols that have none, such as 257 to 264. With no pair left, nothing follows the symbol.
    auto fixed = [](std::initializer_list<int> syms, std::initializer_list<std::pair<int, int>> dists = {}) {
        Bits b;
        b.put(1, 1), b.put(1, 2);
        auto d = dists.begin();
        for (int s : syms) {
            fixed_symbol(b, s);
            if (s > 256 && d != dists.end()) b.code(uint32_t(d->first), 5), b.put(0, d->second), ++d;
        }
        return b.done();
    };
    // Symbol 258 copies 4 bytes and distance code 0 means 1 back, so the copy reads bytes it has
    // just written and one a becomes five. A block move that takes its source up front would fail
    // here.
    cases.push_back({"fixed copy", fixed({'a', 258, 256}, {{0, 0}}), "aaaaa", true});
    // Distance code 1 reaches 2 back while the output holds one byte.
    cases.push_back({"distance beyond the output", fixed({'a', 257, 256}, {{1, 0}}), "aaaa", false});
    // The fixed code has bit patterns for 286 and 287, and five bits can spell distance codes 30
    // and 31, but DEFLATE gives these four no meaning in data. The decoder must refuse them before
    // it looks up a length or distance.
    cases.push_back({"literal symbol 286", fixed({286, 256}), "", false});
    cases.push_back({"literal symbol 287", fixed({287, 256}), "", false});
    cases.push_back({"distance symbol 30", fixed({'a', 257, 256}, {{30, 0}}), "aaaa", false});
    cases.push_back({"distance symbol 31", fixed({'a', 257, 256}, {{31, 0}}), "aaaa", false});
    // Dynamic blocks with a lone zero-length distance code.
    std::vector<int> lit(257, 0);
    lit['A'] = 1, lit[256] = 1;
    {
        Bits b = dynamic_header(lit, {0});
        // Canonical order gives A the code 0 and the end symbol the code 1. DEFLATE allows a
        // single distance code of zero bits in a block of literals alone, so this stream must
        // decode.
        const auto codes = canonical(lit);
        b.code(codes['A'], 1), b.code(codes['A'], 1), b.code(codes[256], 1);
        cases.push_back({"literals without distances", b.done(), "AA", true});
    }
    std::vector<int> lit2(258, 0);
    // One code of one bit and two of two bits fill the code space exactly, 1/2 + 1/4 + 1/4, so the
    // refusal has to come from the block's body and not from these lengths.
    lit2['A'] = 2, lit2[256] = 2, lit2[257] = 1;
    {
        Bits b = dynamic_header(lit2, {0});
        const auto codes = canonical(lit2);
        // A literal, a length of 3, then one bit where a distance would stand. There is no
        // distance code to read it with, so the decoder must stop; guessing a distance of 1 would
        // give just the AAAA asked for.
        b.code(codes['A'], 2), b.code(codes[257], 1), b.code(0, 1), b.code(codes[256], 2);
        cases.push_back({"a length symbol without distances", b.done(), "AAAA", false});
    }
    // Code length symbol 16 repeats the previous length, and at the start of the list there is
    // none.
    cases.push_back({"a repeat first", dynamic_header(lit, {0}, {}, 16).done(), "AA", false});
    // Nineteen codes of one bit each, where one bit can tell two apart.
    cases.push_back({"over-subscribed code", dynamic_header(lit, {0}, std::vector<int>(19, 1)).done(), "AA", false});
    for (const Case& c : cases) EXPECT_EQ(inflates(c.stream, c.expected), c.ok) << c.what;
}

TEST(ModZip, EdgesOfTheDirectory) {
    struct Case {
        const char* what;
        std::string image;
        std::string error;  // empty: parses
    };
    std::vector<ziptest::Entry> many(4096);
    // The names are distinct because a repeated one is refused for its own reason.
    for (size_t i = 0; i < many.size(); ++i) many[i] = {"f" + std::to_string(i), "", 0};
    std::vector<ziptest::Entry> too_many = many;
    too_many.push_back({"extra", "", 0});
    // An end record takes 22 bytes, so 21 fail on length and 22 zeros on the missing record. The
    // longest comment puts the record 65,557 bytes from the end, and the search must reach that
    // far. The two declared sizes add up to 0x100000000, 4 GiB, which passes; one byte more does
    // not. A 32-bit total would wrap to 0 and to 1, so the sum needs a wider type. The entry with
    // flag 1 and method 12 breaks two rules and settles which message comes first.
    const Case cases[] = {
        {"21 bytes", std::string(21, '\0'), "not a ZIP archive"},
        {"no end record", std::string(22, '\0'), "ZIP end record is missing"},
        {"longest comment", ziptest::build({{"manifest.toml", "x"}}, std::string(65535, 'c')), ""},
        {"4,096 entries", ziptest::build(many), ""},
        {"4,097 entries", ziptest::build(too_many), "ZIP central directory is invalid: 4097 entries, at most 4096"},
        {"sizes at the limit",
         ziptest::build({{"a", "", 0, 0, {}, 0x8000000u, ""}, {"b", "", 0, 0, {}, 0x8000000u, ""}}), ""},
        {"one byte more", ziptest::build({{"a", "", 0, 0, {}, 0x8000000u, ""}, {"b", "", 0, 0, {}, 0x8000001u, ""}}),
         "expanded archive exceeds the size limit"},
        {"encrypted before the method", ziptest::build({{"a", "x", 12, 1}}), "encrypted ZIP entries are not supported"},
        {"method", ziptest::build({{"a", "x", 12}}), "ZIP compression method is not supported"},
        {"dir/", ziptest::build({{"dir/", "", 0}}), ""},
        {"dir//", ziptest::build({{"dir//", "", 0}}), "unsafe ZIP path: dir//"},
        {"sub\\file", ziptest::build({{"sub\\file", "x", 0}}), ""},
        {"normalised", ziptest::build({{"b//c", "x", 0}, {"d//e/", "", 0}}), ""},
        {"a dot part", ziptest::build({{"d/./e", "x", 0}}), "unsafe ZIP path: d/./e"},
    };
    for (const Case& c : cases) {
        std::vector<ZipEntry> entries;
        std::string error;
        const bool ok = parse_package_zip(bytes(c.image), &entries, &error);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
        if (!c.error.empty()) { EXPECT_EQ(error, c.error) << c.what; }
    }
    std::vector<ZipEntry> entries;
    // The result keeps the order of the archive, one slash per separator and the closing slash of
    // a folder.
    ASSERT_TRUE(parse_package_zip(bytes(ziptest::build({{"d//e/", "", 0}, {"b//c", "x", 0}, {"sub\\file", "x", 0}})),
                                  &entries, nullptr));
    EXPECT_EQ(entries[0].name + " " + entries[1].name + " " + entries[2].name, "d/e/ b/c sub/file");
}

TEST(ModZip, HostileNamesAreRefused) {
    // The name with a NUL needs its explicit length; from a plain literal the string would end
    // after the a.
    const std::string unsafe[] = {"../x",  "/x",     "C:x",   "a/..", "",     std::string("a\0b", 3),
                                  "a\x01", "a\x7f",  "a\xff", "a:b",  "a.",   "a ",
                                  "a./b",  "b/c /d", "\\x",   "./a",  "a/./b"};
    for (const std::string& name : unsafe) {
        std::string error;
        std::vector<ZipEntry> entries;
        EXPECT_FALSE(parse_package_zip(bytes(ziptest::build({{name, "x", 0}})), &entries, &error)) << name;
        // Shown with slashes for backslashes, and a control byte, DEL or a
        // byte of broken UTF-8 as \xNN.
        std::string shown;
        for (const char c : name) {
            // Where char is signed, 0xFF would be negative and %02X would print it as FFFFFFFF.
            const unsigned char u = static_cast<unsigned char>(c);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            shown += c == '\\' ? std::string("/") : u < 0x20 || u >= 0x7F ? std::string(hex) : std::string(1, c);
        }
        EXPECT_EQ(error, "unsafe ZIP path: " + shown) << name;
    }
    // Names are compared without regard to case and after double slashes collapse, and a file
    // collides with a folder, as a/b does with A/B/.
    const std::vector<std::vector<ziptest::Entry>> twins = {
        {{"manifest.toml", "a", 0}, {"Manifest.toml", "b", 0}},
        {{"a/b", "x", 0}, {"A/B/", "", 0}},
        {{"b/c", "x", 0}, {"b//c", "y", 0}},
        {{"d/", "", 0}, {"D/", "", 0}},
    };
    for (const auto& t : twins) {
        std::string error;
        std::vector<ZipEntry> entries;
        EXPECT_FALSE(parse_package_zip(bytes(ziptest::build(t)), &entries, &error)) << t[1].name;
        // The message quotes the second entry as the archive spells it: b//c, not the normalised
        // b/c.
        EXPECT_EQ(error, "ZIP archive holds two entries named " + t[1].name);
    }
}

// --- Install ---

namespace {

void write(const fs::path& p, const std::string& text) { kvtest::put_text(p, text); }
std::string read(const fs::path& p) { return kvtest::text_of(p); }
fs::path fresh_root(const std::string& name) { return kvtest::fresh_dir(name); }

// The sample package as a .psxmod: folders as entries, files deflated.
std::string sample_archive() {
    std::vector<ziptest::Entry> entries;
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(kSample)) paths.push_back(e.path());
    // Directory iteration has no set order; sorting makes the entry order repeatable and puts a
    // folder ahead of what it contains.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        const std::string rel = p.lexically_relative(kSample).generic_string();
        if (fs::is_directory(p)) entries.push_back({rel + "/", "", 0});
        else entries.push_back({rel, read(p), 8});
    }
    return ziptest::build(entries);
}

// The folder test comes first because is_empty throws on a path that does not exist.
bool empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

}  // namespace

TEST(ModInstall, TheSampleInstallsThroughStagingAndOneRename) {
    const fs::path root = fresh_root("install");
    const fs::path archive = root.parent_path() / "sample.psxmod";
    write(archive, sample_archive());
    ModPackageManager m(root / "mods");
    std::string id, version, error;
    ASSERT_TRUE(m.install_archive(archive, &id, &version, &error)) << error;
    EXPECT_EQ(id + " " + version, "kv.sample 1.2.0");
    const fs::path dest = root / "mods" / "installed" / "kv.sample" / "1.2.0";
    // diff -r returns 0 when both trees match, empty folders included, so a lost or added file
    // fails as well as a changed one. The paths stand in single quotes and must not contain one.
    EXPECT_EQ(std::system(("diff -r '" + kSample.string() + "' '" + dest.string() + "'").c_str()), 0);
    EXPECT_TRUE(empty_folder(root / "mods" / ".staging"));
    struct stat st {};
    // lstat reports a link as a link, where stat would follow it. The mask 07777 takes in the
    // setuid, setgid and sticky bits, so the mode must be 0644 exactly.
    ASSERT_EQ(::lstat((dest / "data" / "table.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The new version is in the manager's catalog without a scan by the test. The count is
    // asserted first because the [] lookup below would insert a missing key.
    ASSERT_EQ(m.packages.count("kv.sample"), 1u);
    EXPECT_EQ(m.packages["kv.sample"]["1.2.0"]->directory, dest);
    EXPECT_TRUE(m.selections.empty()) << "installing changes no selection";
    EXPECT_FALSE(fs::exists(root / "mods" / "state.toml"));

    std::string again;
    EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &again));
    EXPECT_EQ(again, "kv.sample 1.2.0: package version is already installed");
    EXPECT_TRUE(empty_folder(root / "mods" / ".staging"));

    // python3's zipfile writes what the reader takes.
    const fs::path py = root.parent_path() / "python.psxmod";
    // os.walk feeds file names alone, so folders get no entries of their own and the diff below
    // leaves out empty_dir. zipfile strips the leading ./ from the names, which matters because
    // the reader refuses a dot part.
    const std::string cmd =
        "cd '" + kSample.string() +
        "' && python3 -c \"import zipfile,os,sys\nz=zipfile.ZipFile(sys.argv[1],'w',"
        "zipfile.ZIP_DEFLATED)\nfor d,_,fs in os.walk('.'):\n  for f in fs: z.write(os.path.join(d,f))"
        "\nz.close()\" '" +
        py.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ModPackageManager p(root / "py");
    ASSERT_TRUE(p.install_archive(py, nullptr, nullptr, &error)) << error;
    EXPECT_EQ(std::system(("diff -r -x empty_dir '" + kSample.string() + "' '" +
                           (root / "py" / "installed" / "kv.sample" / "1.2.0").string() + "'")
                              .c_str()),
              0);
}

TEST(ModInstall, EachBrokenArchiveLeavesNoStaging) {
    const std::string manifest = read(kSample / "manifest.toml");
    struct Case {
        const char* what;
        std::string image;
        std::string error;
    };
    // The sixth field declares the expanded size: 5 for a stored manifest of another length, or
    // one byte more than the deflated data gives. In the checksum case the manifest is good and
    // the second entry carries the wrong CRC, so the refusal comes with a good entry ahead of it.
    const Case cases[] = {
        {"empty", ziptest::build({}), "archive root does not contain manifest.toml"},
        {"manifest in a folder", ziptest::build({{"pkg/manifest.toml", manifest}}),
         "archive root does not contain manifest.toml"},
        {"stored sizes differ", ziptest::build({{"manifest.toml", manifest, 0, 0, {}, 5}}),
         "stored ZIP entry has inconsistent size"},
        {"one byte short", ziptest::build({{"manifest.toml", manifest, 8, 0, {}, uint32_t(manifest.size() + 1)}}),
         "cannot inflate ZIP entry: manifest.toml"},
        {"checksum", ziptest::build({{"manifest.toml", manifest}, {"data.bin", "abc", 8, 0, 1234u}}),
         "ZIP entry checksum failed: data.bin"},
        {"local header",
         [] {
             std::string z = ziptest::build({{"manifest.toml", "x", 0}});
             // Breaks the signature of the local header, which opens the file. The central
             // directory still lists the entry, so the damage shows when the entry itself is
             // looked up.
             z[0] = 'X';
             return z;
         }(),
         "ZIP local entry is invalid"},
    };
    for (const Case& c : cases) {
        const fs::path root = fresh_root("broken");
        const fs::path archive = root / "a.psxmod";
        write(archive, c.image);
        ModPackageManager m(root / "mods");
        std::string error;
        EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // An archive refused early may have no staging root made for it, so a missing one passes
        // too.
        EXPECT_TRUE(!fs::exists(root / "mods" / ".staging") || empty_folder(root / "mods" / ".staging")) << c.what;
        EXPECT_FALSE(fs::exists(root / "mods" / "installed" / "kv.sample")) << c.what;
        EXPECT_TRUE(m.packages.empty());
    }
}

// A staging folder an install in progress holds blocks only its archive; one
// an ended (killed) install left is removed by the next install of it, and
// by the next scan, with a line.
TEST(ModInstall, ALeftStagingFolderIsRemovedAndOneInUseBlocksOnlyItsArchive) {
    const fs::path root = fresh_root("staged");
    const fs::path archive = root / "sample.psxmod";
    const std::string image = sample_archive();
    write(archive, image);
    // The folder is named after the decimal CRC of the archive's bytes, so two installs of one
    // file meet in the same folder. This must match the manager's own naming, or the test would
    // prepare a folder the install does not look at.
    const fs::path left = root / "mods" / ".staging" / ("install-" + std::to_string(ziptest::crc(image)));
    fs::create_directories(left.parent_path());
    ModPackageManager m(root / "mods");
    std::string error;
    {
        // The scope of the claim stands in for a running install. Inside the braces both install
        // and scan must leave the folder alone; past them the claim is gone and the same name
        // counts as left over.
        PSXMorvekV4::HostStagingClaim live;
        ASSERT_TRUE(live.create(left, 0755));
        EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
        EXPECT_EQ(error, "install staging path already exists; remove " + left.string());
        EXPECT_TRUE(fs::is_directory(left));
        EXPECT_TRUE(m.scan(&error)) << error;
        EXPECT_TRUE(fs::is_directory(left)) << "a live install's folder stays";
    }
    write(left / "manifest.toml", "half");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.install_archive(archive, nullptr, nullptr, &error)) << error;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("kestravo: removed " + left.string() + ": staging folder of an install that did not finish\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(fs::is_regular_file(root / "mods" / "installed" / "kv.sample" / "1.2.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(left));
    // The name differs from this archive's folder, so it is the scan and not a repeated install
    // that has to remove it.
    const fs::path other = root / "mods" / ".staging" / "install-1";
    fs::create_directories(other);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m.scan(&error)) << error;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(other)) << "swept by the scan a start makes";
    // A link planted as installed/<id> is never published through.
    fs::remove_all(root / "mods" / "installed" / "kv.sample");
    const fs::path elsewhere = fresh_root("staged_elsewhere");
    fs::create_directories(root / "mods" / "installed");
    fs::create_directory_symlink(elsewhere, root / "mods" / "installed" / "kv.sample");
    // The manager still lists kv.sample from the scan above, yet the error wanted is about
    // creating the directory, so the check for an installed version must not rest on that list
    // alone.
    EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_EQ(error.rfind("cannot create package directory: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(ModInstall, TheFileSizeLimitHoldsOnSparseFiles) {
    const fs::path root = fresh_root("sparse");
    // 268,435,456 bytes, 256 MiB, is the largest size accepted; the second value is one byte over.
    for (const uint64_t size : {uint64_t(268435456), uint64_t(268435457)}) {
        const fs::path archive = root / ("s" + std::to_string(size));
        write(archive, "");
        // Extends the empty file with a hole that reads as zeros, so no such amount of data is
        // written to disk.
        ASSERT_EQ(::truncate(archive.c_str(), off_t(size)), 0);
        ModPackageManager m(root / "mods");
        std::string error;
        EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
        // The message about the end record shows that the first file got past the size check and
        // was searched.
        EXPECT_EQ(error, size == 268435456 ? "ZIP end record is missing" : "archive is too large");
        fs::remove(archive);
    }
}

// Archives aimed outside the mods folder: each refused with its message and
// nothing new anywhere in the test's folder but the mods folder's staging root.
TEST(ModInstall, HostileArchivesWriteNothingOutside) {
    const std::string manifest = read(kSample / "manifest.toml");
    const fs::path base = fresh_root("hostile");
    const fs::path stamp = base / "stamp";
    write(stamp, "");
    ::sleep(1);  // file times have a resolution; -newer compares them
    struct Case {
        std::vector<ziptest::Entry> entries;
        std::string error;
    };
    // The good manifest comes first in each case, so the second entry alone is at fault.
    const Case cases[] = {
        {{{"manifest.toml", manifest}, {"../../escape.txt", "x"}}, "unsafe ZIP path: ../../escape.txt"},
        {{{"manifest.toml", manifest}, {"/tmp/escape.txt", "x"}}, "unsafe ZIP path: /tmp/escape.txt"},
        {{{"manifest.toml", manifest}, {"..\\escape.txt", "x"}}, "unsafe ZIP path: ../escape.txt"},
        {{{"manifest.toml", manifest}, {"a/../../escape.txt", "x"}}, "unsafe ZIP path: a/../../escape.txt"},
        {{{"manifest.toml", manifest}, {"MANIFEST.TOML", "id = 1"}},
         "ZIP archive holds two entries named MANIFEST.TOML"},
        {{{"manifest.toml", manifest}, {"x:stream", "x"}}, "unsafe ZIP path: x:stream"},
    };
    for (const Case& c : cases) {
        const fs::path archive = base / "a.psxmod";
        write(archive, ziptest::build(c.entries));
        ModPackageManager m(base / "mods");
        std::string error;
        EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
        EXPECT_EQ(error, c.error);
    }
    // The list goes to the parent of base, because a redirect into base would create a file that
    // find then reports. Writing a.psxmod into base makes base itself newer than the stamp, so its
    // own path is the one line expected.
    const std::string cmd = "find '" + base.string() + "' -newer '" + stamp.string() + "' ! -name a.psxmod ! -path '" +
                            (base / "mods").string() + "*' > '" + (base.parent_path() / "newer.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read(base.parent_path() / "newer.txt"), base.string() + "\n") << "only the folder itself changed";
}
