// A plan's parts as case tables: the canonical text line by line, the value
// encodings and the write conversion, and the claim checks with their texts
// and diagnostics.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "packages/mod_package_rules.h"
#include "psx_mod_plan.h"

using namespace PSXMorvekV4;

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value; a
// bad literal fails the test but lets it run on. Empty text has to parse as well, since `sparse`
// passes it for the replacement.
ModBytes plan_hex(const std::string& text) {
    ModBytes b;
    EXPECT_TRUE(parse_hex_bytes(text, &b)) << text;
    return b;
}

// The object is created non-const and only shared as const, so the conversion test may cast the
// const away to pass it on.
std::shared_ptr<const ModPackage> package(const std::string& id, std::vector<ModFeature> features,
                                          std::vector<ModOption> options = {}) {
    auto p = std::make_shared<ModPackage>();
    p->id = id;
    p->version = "1.0.0";
    p->feature = std::move(features);
    p->option = std::move(options);
    return p;
}

ModFeature plan_feature(const std::string& id, bool on, bool host_only = false) {
    ModFeature f;
    f.id = id;
    f.default_enabled = on;
    f.host_only = host_only;
    return f;
}

// Most tests need only the default value. The range matters where an option is checked against an
// encoding, and those tests set it themselves.
ModOption option(const std::string& feature, const std::string& id, const std::string& def,
                 ModOptionType type = ModOptionType::integer, int64_t min = 0, int64_t max = 1000) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.default_value = def;
    o.type = type;
    o.min = min;
    o.max = max;
    return o;
}

// Takes guard and replacement as hex and does not compare their lengths, so that a test can also
// build a malformed write.
Write plan_write(ModPatchTarget t, uint64_t at, const std::string& expected, const std::string& replace,
                 const std::string& p = "p", const std::string& f = "f") {
    Write w;
    w.target = t;
    w.offset = at;
    w.expected = plan_hex(expected);
    w.replace = plan_hex(replace);
    w.package = p;
    w.feature = f;
    return w;
}

// A write with an empty replacement and a list of owned fields. Field offsets count from the start
// of the write, not from the start of the target.
Write sparse(ModPatchTarget t, uint64_t at, const std::string& expected,
             std::vector<std::pair<uint64_t, std::string>> fields, const std::string& p = "p",
             const std::string& f = "f") {
    Write w = plan_write(t, at, expected, "", p, f);
    for (auto& [o, b] : fields) w.fields.push_back({o, plan_hex(b)});
    return w;
}

// Copied into the source_disc line as it stands; 64 hex digits is the length of a SHA-256.
const std::string kD = std::string(64, 'd');

}  // namespace

// Peers compare the hash of this text, so a changed separator, order or number base would change
// the fingerprint of an unchanged plan. The expected lines are therefore written out in full.
TEST(ModPlanText, LinesOfEachKind) {
    const std::string a(64, 'a'), b(64, 'b');
    // The digest is 64 times 'a' and not the hash of the 512 zero bytes, so its line shows that
    // the recorded digest is printed and not computed again.
    ModResolution::Resource loaded{
        "p", "f", "rom", "/x/rom.z64", "n64-rom", a, std::make_shared<const ModBytes>(512, 0)};
    // Without content there is no size or digest to print, and the line falls back on the path.
    ModResolution::Resource plain{"p", "f", "pack", "/x/pack dir", "folder", "", nullptr};
    // Offsets print in hex without a prefix, so 0x344 becomes "@344", while sizes such as 1234 and
    // 512 are decimal. In a sparse line each owned field ends with a comma, the last one included.
    const struct {
        const char* name;
        ModResolution plan;
        std::string lines;  // after the source_disc line
    } cases[] = {
        {"nothing", {}, ""},
        {"write",
         [] {
             ModResolution r;
             r.writes = {plan_write(ModPatchTarget::main_exe, 0x344, "00000000", "01000000")};
             return r;
         }(),
         "main_exe@344:00000000>01000000:p:f\n"},
        {"write at 0",
         [] {
             ModResolution r;
             r.writes = {plan_write(ModPatchTarget::disc_user, 0, "ab", "cd")};
             return r;
         }(),
         "disc_user@0:ab>cd:p:f\n"},
        {"sparse",
         [] {
             ModResolution r;
             r.writes = {sparse(ModPatchTarget::disc_raw, 0x930, "00000000", {{2, "01"}})};
             return r;
         }(),
         "sparse_disc_raw@930:guard=00000000:owned=2=01,:p:f\n"},
        {"sparse, two fields",
         [] {
             ModResolution r;
             r.writes = {sparse(ModPatchTarget::main_exe, 0x10, "0000000000000000", {{0, "0102"}, {6, "ff"}})};
             return r;
         }(),
         "sparse_main_exe@10:guard=0000000000000000:owned=0=0102,6=ff,:p:f\n"},
        {"overlays",
         [&] {
             ModResolution r;
             r.overlays = {{ModPatchTarget::disc_user, 0x8000, {1}, a, b, "p", "f"},
                           {ModPatchTarget::disc_raw, 0x930, {1}, a, "", "p", "g"}};
             return r;
         }(),
         "disc_user_overlay@8000:" + a + ":" + b + ":p:f\ndisc_raw_overlay@930:" + a + "::p:g\n"},
        {"derived disc",
         [&] {
             ModResolution r;
             r.derived_discs = {{"vcdiff", "x.vcdiff", a, 1234, b, "p"}};
             return r;
         }(),
         "derived_disc:vcdiff:" + a + ":1234:" + b + ":p\n"},
        {"plug-ins, the host-only one left out",
         [] {
             ModResolution r;
             r.plugins = {{"psx.hd-textures", "p", "f"}, {"x.host", "p", "f", false, false, false, true}};
             return r;
         }(),
         "plugin:psx.hd-textures:p:f\n"},
        {"resources with and without content",
         [&] {
             ModResolution r;
             r.resources = {loaded, plain};
             return r;
         }(),
         "resource:p:f:rom=n64-rom:512:" + a + "\nresource:p:f:pack=/x/pack dir\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = canonical_resolution(c.plan, kD);
        EXPECT_EQ(text, "source_disc=" + kD + "\n" + c.lines);
        // The fingerprint must be the plain hash of the whole text, source_disc line included.
        EXPECT_EQ(fingerprint_text(text), sha256_text(text.data(), text.size()));
    }
    // The well-known SHA-256 of "abc". The loop compares two functions of the program with each
    // other, so a fault common to both would show only here.
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Features and options: the recorded state (explicit choices only, the
// default otherwise), every option listed whatever the state, host-only
// features and their resources left out, a package of only host-only
// features absent.
TEST(ModPlanText, PackagesWithTheirFeaturesAndOptions) {
    // `net` is on by default but host-only, so its absence from the text cannot come from its
    // state.
    const auto p = package("p", {plan_feature("hud", true), plan_feature("net", true, true), plan_feature("fx", false)},
                           {option("hud", "scale", "2"), option("fx", "mode", "a:b=c", ModOptionType::choice)});
    const auto host = package("h", {plan_feature("only", true, true)});
    // A legacy feature takes its state and values from the package's own selection. It is off by
    // default, yet prints as enabled with v=7 from `sel["l"]`.
    const auto legacy = [] {
        ModFeature f = plan_feature("legacy", false);
        f.legacy = true;
        return package("l", {f}, {option("legacy", "v", "1")});
    }();
    std::map<std::string, ModSelection> sel;
    sel["l"].enabled = true;
    sel["l"].values["v"] = "7";
    sel["p"].features["fx"].enabled = true;  // no explicit choice: the default stands
    // Contains the separator '='. Values are printed without escaping, giving "mode=x=y", and they
    // are listed although the feature is disabled.
    sel["p"].features["fx"].values["mode"] = "x=y";
    // Belongs to the host-only feature `net`, so it has to vanish from the text along with it.
    ModResolution::Resource from_host{"p", "net", "r", "/net", "file", "", nullptr};
    const std::string text = canonical_resolution({p, host, legacy}, sel, {}, {}, {}, {}, {from_host}, "D");
    EXPECT_EQ(text,
              "source_disc=D\n"
              "p@1.0.0\nfeature:hud=enabled\nfeature:hud:scale=2\nfeature:fx=disabled\nfeature:fx:mode=x=y\n"
              "l@1.0.0\nfeature:legacy=enabled\nfeature:legacy:v=7\n");
    // The same `enabled` value that was ignored above counts as soon as it is marked as an
    // explicit choice.
    sel["p"].features["fx"].explicit_choice = true;
    EXPECT_NE(canonical_resolution({p}, sel, {}, {}, {}, {}, {}, "D").find("feature:fx=enabled\n"), std::string::npos);
}

TEST(ModPatchWrites, EncodingsAndTheirRanges) {
    // Bytes come out lowest first, so 0x1234 gives "3412". Each range is tried at or just past its
    // edge: 255 fits u8, while 256 and -1 do not. The LUI/ORI form yields eight bytes, the value
    // followed by four zeros.
    const struct {
        ModValueEncoding e;
        int64_t v;
        bool ok;
        const char* bytes;
    } cases[] = {
        {ModValueEncoding::u8, 255, true, "ff"},
        {ModValueEncoding::u8, 256, false, ""},
        {ModValueEncoding::u8, -1, false, ""},
        {ModValueEncoding::u16le, 0x1234, true, "3412"},
        {ModValueEncoding::u16le, 0x10000, false, ""},
        {ModValueEncoding::u32le, 0x12345678, true, "78563412"},
        {ModValueEncoding::u32le, 0x100000000, false, ""},
        {ModValueEncoding::mips_lui_ori_u32, 0x12345678, true, "7856341200000000"},
    };
    for (const auto& c : cases) {
        ModBytes out;
        EXPECT_EQ(encode_unsigned_value(c.e, c.v, out), c.ok) << c.v;
        // The bytes are compared only after success; a refused value makes no promise about `out`.
        if (c.ok) { EXPECT_EQ(hex_bytes(out), c.bytes) << c.v; }
    }
    // The range 0 to 255 just fills u8. An addend of 1 moves the top to 256 and one of -1 moves
    // the bottom to -1, so either end alone is enough to refuse.
    ModOption o = option("f", "n", "0", ModOptionType::integer, 0, 255);
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::u8, 0));
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u8, 1));
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u8, -1));
    // INT64_MAX plus 1 does not fit a signed 64-bit number, so the overflow must be caught before
    // the sum is compared with the encoding's limit.
    o.max = INT64_MAX;
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u32le, 1)) << "the sum leaves 64 bits";
}

// One patch of each form with the option's value in the selection: the
// write it makes (its replace, or its fields), none, or the error text.
TEST(ModPatchWrites, PatchesBecomeWrites) {
    // `shape` is a std::function because the LUI/ORI rows capture `lui_guard`. `expect` holds any
    // of three kinds of answer, and the loop tells them apart by their text.
    struct Case {
        const char* name;
        std::string value;  // the option's stored value ("" leaves the default 0)
        std::function<void(ModPatch&)> shape;
        const char* expect;  // "replace" hex, "fields" as o=hex,..., "none" or an error text
    };
    // MIPS words stored lowest byte first, so each 16-bit immediate sits in the first two bytes of
    // its word. For 305419896, which is 0x12345678, 1234 goes into the LUI as "3412" and 5678 into
    // the ORI as "7856".
    const ModBytes lui_guard = plan_hex("0000043c00008434");  // lui a0,0 / ori a0,a0,0
    // Writes that change nothing are treated by form. A literal equal to its guard is kept. An
    // option's value that encodes to the guard is dropped, unless `omit_when_default` is set: then
    // only the default itself is dropped, so 5 with addend -5 still writes "00000000". Sparse
    // fields equal to the guard are dropped one by one, and the rest are sorted by offset.
    const Case cases[] = {
        {"literal", "", [](ModPatch& p) { p.replace = plan_hex("01020304"); }, "01020304"},
        {"literal equal to its guard", "", [](ModPatch& p) { p.replace = p.expected; }, "00000000"},
        {"u16le at offset 2 of 8", "4660",
         [](ModPatch& p) {
             p.expected = plan_hex("1111111111111111");
             p.replace_from_option = "n";
             p.replace_from_encoding = ModValueEncoding::u16le;
             p.replace_from_offset = 2;
         },
         "1111341211111111"},
        {"u8 with addend -1 under 0", "0",
         [](ModPatch& p) {
             p.replace_from_option = "n";
             p.replace_from_addend = -1;
         },
         "p/f: could not encode replace_from option n"},
        {"u8 of 256", "256", [](ModPatch& p) { p.replace_from_option = "n"; },
         "p/f: could not encode replace_from option n"},
        {"a value that does not parse", "x1", [](ModPatch& p) { p.replace_from_option = "n"; },
         "p/f: could not encode replace_from option n"},
        {"LUI/ORI", "305419896",
         [&](ModPatch& p) {
             p.expected = lui_guard;
             p.replace_from_option = "n";
             p.replace_from_encoding = ModValueEncoding::mips_lui_ori_u32;
         },
         "3412043c78568434"},
        {"LUI/ORI of 2^32", "4294967296",
         [&](ModPatch& p) {
             p.expected = lui_guard;
             p.replace_from_option = "n";
             p.replace_from_encoding = ModValueEncoding::mips_lui_ori_u32;
         },
         "p/f: could not encode replace_from option n"},
        {"omit_when_default at the default", "0",
         [](ModPatch& p) {
             p.replace_from_option = "n";
             p.omit_when_default = true;
         },
         "none"},
        {"encodes to the guard, omit clear", "0", [](ModPatch& p) { p.replace_from_option = "n"; }, "none"},
        {"encodes to the guard, omit set, not the default", "5",
         [](ModPatch& p) {
             p.replace_from_option = "n";
             p.omit_when_default = true;
             p.replace_from_addend = -5;
         },
         "00000000"},
        {"sparse fields given as 6 then 0", "",
         [](ModPatch& p) {
             p.expected = plan_hex("0000000000000000");
             p.fields = {{6, plan_hex("01"), "", {}, 0}, {0, plan_hex("02"), "", {}, 0}};
         },
         "0=02,6=01,"},
        {"sparse field equal to the guard is dropped", "",
         [](ModPatch& p) {
             p.expected = plan_hex("0000000000000000");
             p.fields = {{0, plan_hex("00"), "", {}, 0}, {4, plan_hex("07"), "", {}, 0}};
         },
         "4=07,"},
        {"sparse, every field the guard", "",
         [](ModPatch& p) {
             p.fields = {{0, plan_hex("00"), "", {}, 0}};
         },
         "none"},
        {"sparse LUI/ORI with the upper half the guard", "5",
         [&](ModPatch& p) {
             p.expected = lui_guard;
             p.fields = {{0, {}, "n", ModValueEncoding::mips_lui_ori_u32, 0}};
         },
         "4=0500,"},
        {"sparse dynamic field out of range", "300",
         [](ModPatch& p) {
             p.fields = {{1, {}, "n", ModValueEncoding::u8, 0}};
         },
         "p/f: could not encode sparse field option n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The range covers every number in the table, so 256 or 4294967296 is turned away by the
        // encoding and not by the option's own limits.
        auto pkg = std::const_pointer_cast<ModPackage>(
            package("p", {plan_feature("f", true)}, {option("f", "n", "0", ModOptionType::integer, -10, INT64_MAX)}));
        ModSelection sel;
        // An empty `value` stores nothing at all, so the lookup falls back on the default "0".
        if (!c.value.empty()) sel.features["f"].values["n"] = c.value;
        ModPatch patch;
        patch.feature = "f";
        patch.offset = 0x100;
        // A guard of four zero bytes for the rows that do not bring their own. `shape` runs after
        // this and may replace it.
        patch.expected = plan_hex("00000000");
        c.shape(patch);
        std::vector<Write> writes;
        std::vector<std::string> errors;
        convert_mod_patch(*pkg, sel, patch, writes, errors);
        const std::string expect = c.expect;
        // Every error text starts with "p/f:", which neither hex, a field list nor "none" can do.
        if (expect.rfind("p/f:", 0) == 0) {
            EXPECT_TRUE(writes.empty());
            // Fatal on purpose: the next line reads the first element.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], expect);
            continue;
        }
        EXPECT_TRUE(errors.empty());
        if (expect == "none") {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        // The write keeps the patch's offset and whole guard even if the option lands inside it.
        // In the u16le row 4660 (0x1234) goes in at offset 2, and the other six bytes are filled
        // from the guard.
        EXPECT_EQ(writes[0].offset, 0x100u);
        EXPECT_EQ(writes[0].expected, patch.expected);
        // Without fields this is a whole write and `replace` holds the result; otherwise `replace`
        // must be empty and only the fields count.
        if (writes[0].fields.empty()) {
            EXPECT_EQ(hex_bytes(writes[0].replace), expect);
        } else {
            std::string f;
            for (const auto& field : writes[0].fields)
                f += std::to_string(field.offset) + "=" + hex_bytes(field.bytes) + ",";
            EXPECT_TRUE(writes[0].replace.empty());
            EXPECT_EQ(f, expect);
        }
    }
}

// The claims of one plan checked together: what is kept, the texts in
// order, and each clash's diagnostic.
TEST(ModClaims, ClashesAreDroppedAndNamed) {
    const auto M = ModPatchTarget::main_exe;
    // The three counts are what is left after the check, not what went in. `errors` must match in
    // order and in full.
    struct Case {
        const char* name;
        std::function<void(ModResolution&)> make;
        size_t writes, overlays, plugins;
        std::vector<std::string> errors;
        std::string key;  // of the first diagnostic, "" none
    };
    const std::string s1(64, '1'), s2(64, '2');
    const Case cases[] = {
        {"the same write twice counts once",
         [&](ModResolution& r) {
             // Equal in target, offset, guard and bytes, so it does not matter that the packages
             // differ: one is dropped without an error.
             r.writes = {plan_write(M, 0x100, "01020304", "05060708", "a"),
                         plan_write(M, 0x100, "01020304", "05060708", "b")};
         },
         1,
         0,
         0,
         {},
         ""},
        {"same guard, another byte",
         [&](ModResolution& r) {
             // Only the second byte differs, 06 against ff. The reported range excludes its end,
             // so 0x101-0x102 is that one byte, and the earlier write stays.
             r.writes = {plan_write(M, 0x100, "01020304", "05060708", "a"),
                         plan_write(M, 0x100, "01020304", "05ff0708", "b")};
         },
         1,
         0,
         0,
         {"b/f collides at main_exe:0x101-0x102 with a/f"},
         "main_exe:0x101-0x102"},
        {"guards that disagree",
         [&](ModResolution& r) {
             // Neither write changes a byte, but they disagree on what is there: at 0x102 `a`
             // expects 03 and `b` expects 09. Both cannot hold for one disc, so this is a clash
             // too.
             r.writes = {plan_write(M, 0x100, "01020304", "01020304", "a"), plan_write(M, 0x102, "0904", "0904", "b")};
         },
         1,
         0,
         0,
         {"b/f has an incompatible guard at main_exe:0x102-0x103 with a/f"},
         "main_exe:0x102-0x103"},
        {"disjoint sparse fields over one guard",
         [&](ModResolution& r) {
             // Both guard the same eight bytes but own bytes 0-1 and 4-5. Only owned bytes can
             // collide, so both writes stay.
             r.writes = {sparse(M, 0, "0000000000000000", {{0, "0102"}}, "a"),
                         sparse(M, 0, "0000000000000000", {{4, "0304"}}, "b")};
         },
         2,
         0,
         0,
         {},
         ""},
        {"a sparse write and a whole one that agree",
         [&](ModResolution& r) {
             // The whole write puts the same 0102 where the sparse one does and leaves the rest as
             // the guard has it. The two agree but are not identical, so neither is dropped.
             r.writes = {sparse(M, 0, "0000000000000000", {{0, "0102"}}, "a"),
                         plan_write(M, 0, "0000000000000000", "0102000000000000", "b")};
         },
         2,
         0,
         0,
         {},
         ""},
        {"a sparse write and a whole one that do not",
         [&](ModResolution& r) {
             // The byte at 0 agrees; the one at 1 is 02 in the sparse write and 03 in the whole
             // one.
             r.writes = {sparse(M, 0, "0000000000000000", {{0, "0102"}}, "a"),
                         plan_write(M, 0, "0000000000000000", "0103000000000000", "b")};
         },
         1,
         0,
         0,
         {"b/f collides at main_exe:0x1-0x2 with a/f"},
         "main_exe:0x1-0x2"},
        {"different targets never meet",
         [&](ModResolution& r) {
             // Equal offsets in different targets are different places, so 01 and 02 do not clash
             // here.
             r.writes = {plan_write(ModPatchTarget::disc_raw, 8, "00", "01", "a"),
                         plan_write(ModPatchTarget::disc_user, 8, "00", "02", "b")};
         },
         2,
         0,
         0,
         {},
         ""},
        {"malformed writes",
         [&](ModResolution& r) {
             // The first has a guard of four bytes and a replacement of three. The second has
             // fields that overlap at offset 1. The field of the third ends at 3, past its
             // two-byte guard. Each is dropped with an error text but without a diagnostic.
             r.writes = {plan_write(M, 0, "01020304", "010203", "a"),
                         sparse(M, 0, "0000", {{0, "0102"}, {1, "03"}}, "b"), sparse(M, 0, "0000", {{1, "0102"}}, "c")};
         },
         0,
         0,
         0,
         {"a/f: resolver emitted invalid write", "b/f: resolver emitted invalid write",
          "c/f: resolver emitted invalid write"},
         ""},
        {"overlays with one payload and different expected digests",
         [&](ModResolution& r) {
             // The same bytes at the same place cannot clash, but the expected digests differ, so
             // neither stands for the other and both are kept.
             r.overlays = {{ModPatchTarget::disc_raw, 16, plan_hex("0102"), s1, s1, "a", "f"},
                           {ModPatchTarget::disc_raw, 16, plan_hex("0102"), s1, s2, "b", "f"}};
         },
         0,
         2,
         0,
         {},
         ""},
        {"the same overlay twice",
         [&](ModResolution& r) {
             // Now the expected digests match as well, and one of the two is enough.
             r.overlays = {{ModPatchTarget::disc_raw, 16, plan_hex("0102"), s1, s1, "a", "f"},
                           {ModPatchTarget::disc_raw, 16, plan_hex("0102"), s1, s1, "b", "f"}};
         },
         0,
         1,
         0,
         {},
         ""},
        {"overlapping overlays that differ",
         [&](ModResolution& r) {
             // They share only byte 17 (0x11), where `a` puts 02 and `b` puts 03.
             r.overlays = {{ModPatchTarget::disc_raw, 16, plan_hex("0102"), s1, s1, "a", "f"},
                           {ModPatchTarget::disc_raw, 17, plan_hex("0303"), s2, s2, "b", "f"}};
         },
         0,
         1,
         0,
         {"b/f collides at disc_raw:0x11-0x12 with a/f"},
         "disc_raw:0x11-0x12"},
        {"an overlay over a write's new bytes",
         [&](ModResolution& r) {
             r.writes = {plan_write(ModPatchTarget::disc_user, 0x20, "0000", "0102", "a")};
             // Overlays are compared with the bytes a write leaves, not with its guard. The first
             // covers 0x1f to 0x21 and has 01 02 where the write does, so it stays. The second has
             // 09 at 0x21 against 02 and is dropped; the text names the write's owner as the other
             // side.
             r.overlays = {{ModPatchTarget::disc_user, 0x1f, plan_hex("000102"), s1, "", "b", "f"},
                           {ModPatchTarget::disc_user, 0x20, plan_hex("0109"), s1, "", "c", "g"}};
         },
         1,
         1,
         0,
         {"c/g collides at disc_user:0x21-0x22 with a/f"},
         "disc_user:0x21-0x22"},
        {"three derived discs",
         [&](ModResolution& r) {
             // At most one derived disc may be active. The text lists the package of each entry,
             // so `a` appears twice, and there is no diagnostic.
             r.derived_discs = {
                 {"vcdiff", "", s1, 1, s1, "a"}, {"vcdiff", "", s1, 1, s1, "a"}, {"vcdiff", "", s1, 1, s1, "b"}};
         },
         0,
         0,
         0,
         {"more than one derived-disc provider is active: a, a, b"},
         ""},
        {"one plug-in from one feature twice, then from another",
         [&](ModResolution& r) {
             // A repeat from the same feature is folded silently. The same plug-in from another
             // feature is a clash, unlike equal writes, which two packages may share.
             r.plugins = {{"x.p", "a", "f"}, {"x.p", "a", "f"}, {"x.p", "b", "g"}};
         },
         0,
         0,
         1,
         {"b/g collides at plugin:x.p with a/f"},
         "plugin:x.p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModResolution r;
        c.make(r);
        // Works in place: it removes the losing claims from `r` and appends to its errors and
        // diagnostics.
        check_mod_claims(r);
        EXPECT_EQ(r.writes.size(), c.writes);
        EXPECT_EQ(r.overlays.size(), c.overlays);
        EXPECT_EQ(r.plugins.size(), c.plugins);
        EXPECT_EQ(r.errors, c.errors);
        if (c.key.empty()) {
            EXPECT_TRUE(r.diagnostics.empty());
        } else {
            ASSERT_EQ(r.diagnostics.size(), 1u);
            EXPECT_EQ(r.diagnostics[0].key, c.key);
            EXPECT_EQ(r.diagnostics[0].message, c.errors[0]);
            // The diagnostic points at the claim that was there first, which is package `a` in
            // every clash of this table.
            EXPECT_EQ(r.diagnostics[0].required_package, "a");
        }
    }
}
