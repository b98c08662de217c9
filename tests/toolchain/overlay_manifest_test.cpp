// The shard manifest's rules and the shard file names the cache lists.
#include <gtest/gtest.h>

#include "psx_overlay_manifest.h"

namespace {

TEST(OverlayManifest, RecordsAndPoisonedForms) {
    const std::string long_line = "# " + std::string(127, 'x');  // 129 characters
    const std::string at_limit = "# " + std::string(126, 'x') + "\r";  // 128 plus CR
    struct Row {
        const char* name;
        std::string text;
        bool ok;
        size_t entries;
    };
    const Row kRows[] = {
        {"one entry", "F 80100000 1234ABCD\nR 80100000 C\n", true, 1},
        {"comments only", "# nothing\n\n  # more\n", false, 0},
        {"F without R", "F 80100000 0\n", false, 0},
        {"R of length 0", "F 80100000 0\nR 80100000 0\n", false, 0},
        {"R before F is ignored", "R 80100000 4\nF 80100000 0\nR 80100000 4\n", true, 1},
        {"S after F", "F 80100000 0\nR 80100000 4\nS 80000000\n", false, 0},
        {"S twice", "S 80000000\nS 80000000\nF 80100000 0\nR 80100000 4\n", false, 0},
        {"S naming no segment", "S 1F000000\nF 1F000000 0\nR 1F000000 4\n", false, 0},
        {"F outside the segment", "S 0\nF 80010000 0\nR 00010000 4\n", false, 0},
        {"kuseg entry", "S 0\nF 00010000 0\nR 00010000 4\n", true, 1},
        {"129 characters", long_line + "\nF 80100000 0\nR 80100000 4\n", false, 0},
        {"128 plus CR LF", at_limit + "\nF 80100000 0\nR 80100000 4\r\n", true, 1},
        {"high byte", "# \xC3\xA9\nF 80100000 0\nR 80100000 4\n", false, 0},
        {"P twice", "P 1\nP 2\nF 80100000 0\nR 80100000 4\n", false, 0},
        {"letters that start no record", "Fx 1\nFOO\nF 80100000 0\nR 80100000 4\n", true, 1},
        {"one F of two without R", "F 80100000 0\nR 80100000 4\nF 80100010 0\n", false, 0},
        {"one address in two segments", "F 80010000 0\nR 80010000 4\nF A0010000 0\nR 80010000 4\n", false, 0},
        {"the same entry twice", "F 80010000 0\nR 80010000 4\nF 80010000 0\nR 80010000 4\n", false, 0},
        {"a range to 0x800000", "F 807FFFFC 0\nR 807FFFFC 4\n", true, 1},
        {"a range to 0x800004", "F 807FFFFC 0\nR 807FFFFC 8\n", false, 0},
        {"a range in scratchpad", "F 80100000 0\nR 80100000 4\nR 1F800000 4\n", false, 0},
        {"an entry outside its ranges", "F 80100000 0\nR 80100004 8\n", false, 0},
        {"an entry with no whole word after it", "F 80100008 0\nR 80100000 8\n", false, 0},
        {"a misaligned entry", "F 80100002 0\nR 80100000 8\n", false, 0},
        {"a misaligned range", "F 80100000 0\nR 80100000 6\n", false, 0},
        {"overlapping ranges", "F 80100000 0\nR 80100000 8\nR 80100004 8\n", false, 0},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        PsxOverlayManifest m;
        std::string why;
        EXPECT_EQ(overlay_manifest_parse(row.text, &m, &why), row.ok) << why;
        if (row.ok) { EXPECT_EQ(m.entries.size(), row.entries); }
    }
    PsxOverlayManifest m;
    ASSERT_TRUE(
        overlay_manifest_parse("P 0123456789abcdef\nF 80100000 1234ABCD\nR 80100000 C\nR 80100100 8\n", &m, nullptr));
    EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].crc, 0x1234ABCDu);
    ASSERT_EQ(m.entries[0].ranges.size(), 2u);
    EXPECT_EQ(m.entries[0].ranges[1], std::make_pair(0x80100100u, 8u));
}

TEST(OverlayManifest, ProvenanceLines) {
    const std::string body = "F 80100000 0\nR 80100000 4\n";
    const std::string head = "# psxmorvek overlay provenance ";
    const struct {
        const char* name;
        std::string text;
        int provenance;
    } kRows[] = {
        {"none", body, 0},
        {"hosted", head + "hosted-v1\n" + body, 1},
        {"orphan with CR LF", head + "orphan-v1\r\n" + body, 2},
        {"after the records", body + head + "hosted-v1\n", 1},
        {"trailing spaces", head + "hosted-v1  \n" + body, -1},
        {"unknown kind", head + "hosted-v2\n" + body, -1},
        {"twice", head + "hosted-v1\n" + head + "hosted-v1\n" + body, -1},
        {"the prefix alone", head + "\n" + body, -1},
        {"30 characters are a comment", head.substr(0, 30) + "\n" + body, 0},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        PsxOverlayManifest m;
        std::string why;
        ASSERT_TRUE(overlay_manifest_parse(row.text, &m, &why)) << why;
        EXPECT_EQ(m.provenance, row.provenance);
    }
}

TEST(OverlayManifest, ShardNames) {
    const struct {
        const char* name;
        bool ok;
    } kRows[] = {
        {"80100000_1234ABCD.so", true},          {"80100000_1234abcd_DEADBEEF.so", true},
        {"80100000_1234ABCD.SO", false},         {"80100000_1234ABCD.dll", false},
        {"8010000_01234ABCD.so", false},         {"80100000_1234ABCG.so", false},
        {"80100000_1234ABCD_DEADBEE.so", false}, {"80100000-1234ABCD.so", false},
    };
    for (const auto& row : kRows) EXPECT_EQ(overlay_shard_name_ok(row.name), row.ok) << row.name;
}

}  // namespace
