// config.yaml of config.yaml-format packs: options, clamps, notes, aliases
// that stay inside the replacements folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "psx_yaml_texture_config.h"

namespace fs = std::filesystem;

namespace {

// Gives configuration text to the reader and compares the parsed values, the accepted aliases and
// the notes on what was turned down. A bad line costs a note and not the whole file, so most rows
// check that the rest still holds its value. This name is a well-formed alias key for the alias
// rows; it is accepted with or without ".png" and stored without it.
const std::string kName = "texupload-C16-00000000000000AA-8x8-0-0-8x8";

// Joins the notes in the order they were made, so one comparison covers their wording, number and
// order. No notes give an empty string.
std::string joined(const std::vector<std::string>& notes) {
    std::string s;
    for (const std::string& n : notes) s += (s.empty() ? "" : "; ") + n;
    return s;
}

}  // namespace

TEST(YamlTextureConfig, OptionsAndNotes) {
    struct Case {
        const char* name;
        // A std::string because the last row builds its 4,103-character line at run time.
        std::string text;
        std::function<bool(const YamlTextureConfigFile&)> check;
        const char* notes;
    } cases[] = {
        {"defaults", "",
         [](const YamlTextureConfigFile& f) {
             // These defaults are what later rows fall back to when a value is rejected.
             return f.config.dump_texture_width_threshold == 16 && f.config.reduce_palette_range == 1 &&
                    f.hash_cache_entries == 256 && f.decode_budget == 64u << 20;
         },
         ""},
        {"booleans, any case", "DumpC16Textures: Yes\nReducePaletteRange: OFF\nDumpTexturePages: enabled\n",
         [](const YamlTextureConfigFile& f) {
             // "enabled" is not among the accepted words: the option keeps its default 0 and a
             // note names it.
             return f.config.dump_c16_textures == 1 && f.config.reduce_palette_range == 0 &&
                    f.config.dump_texture_pages == 0;
         },
         "invalid config.yaml boolean: DumpTexturePages"},
        {"clamps", "MaxHashCacheEntries: 100000\nMaxHashCacheVRAMUsageMB: 0\nMaxReplacementCacheVRAMUsage: 1000\n",
         [](const YamlTextureConfigFile& f) {
             // Values too large are lowered without a note: 100000 entries become 4096 and 1000
             // becomes 64 MiB, while 0 is kept as 0. A negative count, in the next row, is instead
             // rejected with a note and leaves the default 256.
             return f.hash_cache_entries == 4096 && f.hash_cache_budget == 0 && f.decode_budget == 64u << 20;
         },
         ""},
        {"a negative cache limit", "MaxHashCacheEntries: -1\n",
         [](const YamlTextureConfigFile& f) { return f.hash_cache_entries == 256; },
         "invalid config.yaml cache limit: MaxHashCacheEntries"},
        {"integer overflow, comment, last valid wins",
         "DumpTextureWidthThreshold: 70000\nDumpTextureHeightThreshold: 8 # small\nDumpTextureHeightThreshold: x\n",
         [](const YamlTextureConfigFile& f) {
             // 70000 is rejected, not clamped, so the width stays at 16. The height takes 8 once
             // the comment is cut off, and the invalid x after it does not undo that.
             return f.config.dump_texture_width_threshold == 16 && f.config.dump_texture_height_threshold == 8;
         },
         "invalid config.yaml integer: DumpTextureWidthThreshold; invalid config.yaml integer: "
         "DumpTextureHeightThreshold"},
        {"quoted values keep a comment inside", "DumpC16Textures: 'on'\nX: \"a # b\"\n",
         [](const YamlTextureConfigFile& f) { return f.config.dump_c16_textures == 1; },
         "unsupported config.yaml option: X"},
        {"a BOM stays part of the first key",
         "\xEF\xBB\xBF"
         "DumpC16Textures: on\n",
         [](const YamlTextureConfigFile& f) { return f.config.dump_c16_textures == 0; },
         "unsupported config.yaml option: \xEF\xBB\xBF"
         "DumpC16Textures"},
        {"control bytes in a name are escaped", "\x1b[2J\x07: 1\n", [](const YamlTextureConfigFile&) { return true; },
         "unsupported config.yaml option: \\x1b[2J\\x07"},
        {"syntax, nesting, long lines",
         "no colon here\nOther:\n  Nested: 1\n" + std::string("A: ") + std::string(4100, 'x') + "\n",
         [](const YamlTextureConfigFile&) { return true; },
         "unsupported config.yaml syntax; unsupported config.yaml option: Other; unsupported nested config.yaml "
         "option: Nested; oversized config.yaml line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, so no option or note carries over.
        YamlTextureConfigFile f;
        yaml_texture_read_config_text(c.text, fs::current_path(), &f);
        EXPECT_TRUE(c.check(f));
        EXPECT_EQ(joined(f.notes), c.notes);
    }
}

// Alias paths are taken relative to the replacements folder. Malformed or escaping paths are
// refused by their text, while links are reported as if the target were missing.
TEST(YamlTextureConfig, AliasesStayInsideTheReplacementsFolder) {
    const fs::path root = fs::current_path() / "alias_pack";
    const fs::path rep = root / "replacements";
    fs::create_directories(rep / "sub");
    fs::create_directories(root / "outside");
    std::ofstream(rep / "sub" / "a.png") << "x";
    std::ofstream(root / "outside" / "b.png") << "x";
    // A real file one level above the folder, so "../b.png" is refused for its path and not
    // because nothing is there.
    std::ofstream(root / "b.png") << "x";
    // Both links lead to an image that exists; "alias target missing" in their rows is therefore
    // due to the link itself.
    fs::create_symlink(root / "outside" / "b.png", rep / "link.png");
    fs::create_directory_symlink(root / "outside", rep / "linkdir");
    struct Case {
        const char* name;
        // The block scalar rows turn on indentation. The key sits at column 2, so a path at column
        // 6 belongs to it, while one at column 2 does not. After a bad key the indented path is
        // not consumed and draws a syntax note of its own.
        std::string text;
        size_t aliases;
        std::string notes;
    } cases[] = {
        {"an image in a subfolder", "Aliases:\n  " + kName + ".png: sub/a.png\n", 1, ""},
        {"block scalar indented 4", "Aliases:\n  " + kName + ": |\n      sub/a.png\n", 1, ""},
        {"block scalar indented 2", "Aliases:\n  " + kName + ": >-\n  sub/a.png\n", 0, "unsupported alias block"},
        {"block scalar at the end", "Aliases:\n  " + kName + ": |\n", 0, "unsupported alias block"},
        {"climbing out", "Aliases:\n  " + kName + ": ../b.png\n", 0, "unsupported alias path"},
        {"rooted", "Aliases:\n  " + kName + ": /etc/b.png\n", 0, "unsupported alias path"},
        {"a drive", "Aliases:\n  " + kName + ": C:b.png\n", 0, "unsupported alias path"},
        {"not an image", "Aliases:\n  " + kName + ": sub/a.txt\n", 0, "unsupported alias path"},
        {"missing", "Aliases:\n  " + kName + ": sub/none.png\n", 0, "alias target missing"},
        {"a file link", "Aliases:\n  " + kName + ": link.png\n", 0, "alias target missing"},
        {"a folder link", "Aliases:\n  " + kName + ": linkdir/b.png\n", 0, "alias target missing"},
        {"a bad key leaves the next line its own", "Aliases:\n  nope: |\n      sub/a.png\n", 0,
         "invalid alias key; unsupported config.yaml syntax"},
        {"column 0 ends the block", "Aliases:\nDumpC16Textures: on\n  " + kName + ": sub/a.png\n", 0,
         "unsupported nested config.yaml option: " + kName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YamlTextureConfigFile f;
        // The replacements folder is passed in directly, so the reader gets the text without any
        // config.yaml on disk.
        yaml_texture_read_config_text(c.text, rep, &f);
        EXPECT_EQ(f.aliases.size(), c.aliases);
        EXPECT_EQ(joined(f.notes), c.notes);
        if (c.aliases) { EXPECT_EQ(f.aliases[0].name, kName); }
    }
}

// The limit is inclusive: 1,048,576 bytes are read and one more is refused.
TEST(YamlTextureConfig, FileSizeLimit) {
    const fs::path root = fs::current_path() / "size_pack";
    fs::create_directories(root);
    struct Case {
        const char* name;
        size_t size;
        std::string notes;
    } cases[] = {{"exactly 1 MiB", 1048576, ""},
                 {"one byte more", 1048577,
                  "refused " + (root / "config.yaml").string() +
                      ": 1048577 bytes, more than the 1048576-byte limit for a texture pack's config.yaml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "DumpC16Textures: on\n";
        // The option line is 20 bytes and the final newline one, so the first row gets 1,048,555
        // '#' characters. They form a single comment line, which draws no note despite its length.
        text += std::string(c.size - text.size() - 1, '#');
        text += "\n";
        // Binary mode keeps the byte count exact, and the temporary stream closes at the end of
        // the statement, before the reader opens the file.
        std::ofstream(root / "config.yaml", std::ios::binary | std::ios::trunc) << text;
        YamlTextureConfigFile f;
        yaml_texture_read_config_file(root, root / "replacements", &f);
        EXPECT_EQ(joined(f.notes), c.notes);
        // A refused file is not read in part: its valid first line has no effect and the option
        // stays 0.
        EXPECT_EQ(f.config.dump_c16_textures, c.notes.empty() ? 1 : 0);
    }
}
