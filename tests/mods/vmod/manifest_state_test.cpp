// The manifest subset as one table of texts with their exact results, the
// value parsers, and a state.toml round trip through commit and init.
#include <gtest/gtest.h>

#include <fstream>

#include "vmod/vmod_internal.h"

using namespace MorvekMod;

namespace {

// Has the form of a SHA-256 digest in hex, and doubles as a marker that the state test finds and
// replaces with the digest of a real file.
const std::string kStateDigest(64, 'b');

// A package head that passes the package checks.
std::string head(const std::string& extra = "") {
    return "format_version = 1\nid = \"pack\"\nversion = \"1.0\"\nname = \"Pack\"\n" + extra +
           "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kStateDigest +
           "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
}

// The same with `tail` from line 11 on.
std::string body(const std::string& tail) { return head() + tail; }

}  // namespace

TEST(VmodManifest, EachTextAndItsResult) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"the smallest package", head(), ""},
        {"a number sign inside quotes", head("description = \"a # b\" # gone\n"), ""},
        {"an escaped quote", head("description = \"say \\\"hi\\\"\"\n"), ""},
        {"a backslash x", head("description = \"a\\x\"\n"),
         "invalid or unsupported manifest field 'description' on line 5"},
        {"a backslash before the closing quote", head("author = \"a\\\"\n"),
         "invalid or unsupported manifest field 'author' on line 5"},
        {"a string without quotes", head("author = me\n"), "invalid or unsupported manifest field 'author' on line 5"},
        {"a single-quoted string", head("author = 'me'\n"), "invalid or unsupported manifest field 'author' on line 5"},
        {"format_version quoted", "format_version = \"1\"\n",
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"format_version 2", "format_version = 2\n",
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"format_version +1", "format_version = +1\n" + head().substr(head().find('\n') + 1), ""},
        {"a float", body("[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\nmin = 1.5\n"),
         "invalid or unsupported manifest field 'min' on line 15"},
        {"an array", body("[[feature]]\nid = \"x\"\nname = \"X\"\nplugins = [\"a\"]\n"),
         "invalid or unsupported manifest field 'plugins' on line 14"},
        {"a single-bracket header after blank and comment lines", "# c\n\n[package]\n", "invalid manifest line 3"},
        {"a feature header with spaces", body("[[ feature ]]\nid = \"two\"\nname = \"Two\"\n"), ""},
        {"a capitalised header", body("[[Feature]]\n"), "unsupported manifest section [[Feature]]"},
        {"option.choice before option", "[[option.choice]]\n", "option.choice appears before option"},
        {"a plug-in of a later feature",
         body("[[plugin]]\nfeature = \"late\"\nid = \"p\"\n[[feature]]\nid = \"late\"\nname = \"L\"\n"),
         "plugin has an invalid feature or id"},
        {"two requirements", body("[[feature]]\nid = \"r\"\nname = \"R\"\nrequires = \"a/b, c/d\"\n"), ""},
        {"a trailing comma", body("[[feature]]\nid = \"r\"\nname = \"R\"\nrequires = \"a/b,\"\n"),
         "invalid or unsupported manifest field 'requires' on line 14"},
        {"two slashes", body("[[feature]]\nid = \"r\"\nname = \"R\"\nrequires = \"a/b/c\"\n"),
         "invalid or unsupported manifest field 'requires' on line 14"},
        {"an integer option without a default",
         body("[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"Count\"\ntype = \"integer\"\nmax = 10\n"),
         "Count is outside its allowed range"},
        {"a boolean option without a default", body("[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\n"), ""},
        {"an integer default off its step",
         body("[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmax = 10\nstep = "
              "5\ndefault = 7\n"),
         "N is outside its allowed range"},
        {"an integer default on its step",
         body("[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmax = 10\nstep = "
              "5\ndefault = 10\n"),
         ""},
        {"a choice default that is no choice",
         body("[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n"),
         "C has an unknown choice"},
        {"a folder resource with a hash",
         body("[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\nsha256 = \"" +
              kStateDigest + "\"\n"),
         "directory resources cannot declare a file hash"},
        {"an external_rom header", body("[[external_rom]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n"), ""},
        {"no target",
         "format_version = 1\nid = \"p\"\nversion = \"1\"\nname = \"P\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n",
         "manifest is missing required package fields"},
        {"a byte-order mark", "\xEF\xBB\xBF" + head(),
         "invalid or unsupported manifest field '\xEF\xBB\xBF"
         "format_version' on line 1"},
    };
    for (const Case& c : cases) {
        // A new Package and error for each case, so fields or text from one manifest cannot leak
        // into the next result.
        Package p;
        std::string error;
        // An empty expected error turns into true here: the text must be accepted, and the next
        // check then also demands that error was left empty.
        EXPECT_EQ(read_manifest_text(c.text, &p, &error), !*c.error) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    Package p;
    // Checks the parsed values, where the table checks just acceptance. It passes a null error
    // pointer, which the parser has to tolerate, and it is an ASSERT because the lines below index
    // into the resources and options.
    ASSERT_TRUE(
        read_manifest_text(head("description = \"say \\\"hi\\\" # x\" # c\n") +
                               "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"
                               "[[resource]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\nformat = \"directory\"\n"
                               "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                               "max = 9\ndefault = +05\n",
                           &p, nullptr));
    // The escaped quotes are decoded and the number sign inside the string is kept, while the
    // comment after the closing quote is gone.
    EXPECT_EQ(p.description, "say \"hi\" # x");
    // The first resource names no format and gets the file defaults; the second is a directory,
    // for which a file pattern has no use and stays empty.
    EXPECT_EQ(p.resources[0].file_patterns, "*");
    EXPECT_EQ(p.resources[0].file_description, "Owner resource");
    EXPECT_EQ(p.resources[1].file_patterns, "");
    // Integers are stored in normal form, so +05 becomes 5, without sign or leading zero.
    EXPECT_EQ(p.options[0].default_value, "5");
    EXPECT_EQ(trim("\t  a b \r\n"), "a b");
    EXPECT_EQ(trim("   "), "");
}

TEST(VmodManifest, AStateValueWithAQuoteABackslashAndATabReadsBack) {
    // The process id keeps parallel runs apart, and a folder left by an earlier process with the
    // same id is removed before use.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vmod_state_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    // The package is laid out by hand instead of being installed, so the folder names must agree
    // with the id "pack" and version "1.0" that head() writes.
    const std::filesystem::path dir = root / "packages" / "pack" / "1.0";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the three bytes are written
    // before they are hashed below.
    std::ofstream(root / "rom.bin") << "rom";
    std::string digest;
    ASSERT_TRUE(sha256_file(root / "rom.bin", &digest, nullptr));
    // Two layers of escaping: the C++ literal yields a\"b\\c\td in the manifest, and the manifest
    // parser decodes that to the seven characters of odd, with a real tab before the d.
    std::string text = body(
        "[[option]]\nfeature = \"main\"\nid = \"t\"\nlabel = \"T\"\ntype = \"choice\"\n"
        "default = \"plain\"\n[[option.choice]]\nvalue = \"plain\"\nlabel = \"P\"\n"
        "[[option.choice]]\nvalue = \"a\\\"b\\\\c\\td\"\nlabel = \"Odd\"\n");
    // The manifest has to target the ROM written above, since the commit below is made against
    // that file. Both digests are 64 characters long, so the layout of the text is unchanged.
    text.replace(text.find(kStateDigest), 64, digest);
    std::ofstream(dir / "manifest.toml") << text;
    const std::string odd = "a\"b\\c\td";
    VmodContext* c = vmod_create();
    ASSERT_EQ(vmod_initialize(c, root.c_str(), "game", digest.c_str()), 1) << vmod_error(c);
    // odd equals the second choice after decoding and differs from the default "plain", so reading
    // the default back could not pass for success.
    ASSERT_EQ(vmod_option_set(c, "pack", "main", "t", odd.c_str()), 1) << vmod_error(c);
    ASSERT_EQ(vmod_commit(c, (root / "rom.bin").c_str()), 1) << vmod_error(c);
    std::ifstream in(root / "state.toml");
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // The file must hold the escaped spelling, with the tab written as a backslash and t and not
    // as a raw tab byte.
    EXPECT_NE(written.find("t = \"a\\\"b\\\\c\\td\""), std::string::npos) << written;
    // A second context on the same root, to which the option was never given: it has to take the
    // value from the committed state, not from the memory of the first.
    VmodContext* again = vmod_create();
    ASSERT_EQ(vmod_initialize(again, root.c_str(), "game", digest.c_str()), 1);
    // Compares with the decoded text, so a value escaped twice or left undecoded fails even though
    // the file looked right.
    EXPECT_EQ(again->selections["pack"].features["main"].values["t"], odd);
    vmod_destroy(c);
    vmod_destroy(again);
    // Both contexts are destroyed before the folder they were opened on is deleted.
    std::filesystem::remove_all(root);
}
