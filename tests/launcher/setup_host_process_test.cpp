// The first run in a project folder, as a player meets it: kestravo started
// inside a folder holding game.toml and the SDK's script (a stand-in under
// tests/toolchain/fixtures) opens the setup wizard; Generate runs the script
// over the chosen disc and BIOS with the toolchain pack from the shared
// cache first on PATH, the rebuild writes the helper and the program exits;
// the helper waits for it, rebuilds (the stand-in copies the binary) and
// starts the product, which boots the carried disc and BIOS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "launcher_case.h"
#include "psx_host_hash.h"
#include "test_files.h"
#include "toolchain_pack_fixture.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;
using startup_test::read_text;

namespace {

struct Project {
    InstallTree tree;
    fs::path proj, exe, bios, home, cache, calls, cwd;
    Project() {
        proj = cwd = tree.root / "my game";  // a space the helper must keep whole
        exe = tree.install(tree.root / "app");
        bios = startup_test::write_bios(tree.root, "bios.rom");
        home = tree.root / "home";
        cache = home / ".local" / "share" / "quorvin" / "toolchains" / "cmake-clang-v1";
        calls = tree.root / "tool_calls.txt";
        kvtest::put_text(proj / "game.toml", read_text(demo_cue().parent_path() / "kestravo_demo.game.toml"));
        fs::create_directories(proj / "psxmorvek");
        fs::copy_file(fs::path(KV_SOURCE_DIR) / "tests" / "toolchain" / "fixtures" / "psxmorvek_cli.py",
                      proj / "psxmorvek" / "psxmorvek_cli.py");
    }
    void pack_in_cache() {
        kvtest::make_toolchain_pack(cache / "1.0.14", "1.0.14", calls.string());
        fs::create_symlink("1.0.14", cache / "latest");
    }
    startup_test::RunResult run(const std::string& script, std::map<std::string, std::string> extra = {}) const {
        const std::vector<std::string> args = {"-a",
                                               "-s",
                                               "-screen 0 1280x1024x24",
                                               exe.string(),
                                               "--launcher",
                                               "--headless",
                                               "--bios",
                                               bios.string(),
                                               "--game",
                                               (proj / "game.toml").string(),
                                               "--exit-at-frame",
                                               "90"};
        std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                  {"SDL_AUDIODRIVER", "dummy"},
                                                  {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"MORVEK_DISC_HINT", demo_cue().string()},
                                                  {"SDK_PRODUCT", KV_KESTRAVO_BIN},
                                                  {"LQV_SCRIPT", script}};
        for (const auto& [k, v] : extra) env[k] = v;
        return startup_test::run_program("/usr/bin/xvfb-run", args, env, cwd);
    }
    // The helper's log once the product it started has ended (or "").
    std::string helper_log_when_done() const {
        const fs::path log = proj / "build-release" / "morvek_deferred_rebuild.log";
        for (int i = 0; i < 600; ++i) {
            const std::string t = fs::exists(log) ? read_text(log) : "";
            if (t.find("psxmorvek capture: done") != std::string::npos || t.find("Build failed") != std::string::npos ||
                t.find("is missing") != std::string::npos)
                return t;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return fs::exists(log) ? read_text(log) : "";
    }
};

// The disc is picked in the wizard's browser (the hint's folder opens with
// the demo cue chosen); Generate starts the job, the rebuild follows it and
// the launcher ends by itself once the helper is written.
std::string generate_script() {
    return "wait:3;" + click_at("wizard_browse_disc") + ";wait:3;" + click_at("picker_confirm") + ";wait:3;" +
           click_at("wizard_generate") + ";wait:3;wait-ready;wait:3;wait-ready;wait:200";
}

}  // namespace

TEST(SetupHostProcess, GenerateRebuildsThroughTheHelperAndTheProductStartsWithTheCarriedDiscAndBios) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    const startup_test::RunResult r = p.run(generate_script());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("psxmorvek-codegen: project " + p.proj.string() + ": sources missing, build folder " +
                         (p.proj / "build-release").string() + ", toolchain " + (p.cache / "latest" / "bin").string()),
              std::string::npos)
        << r.err;
    const fs::path helper = p.proj / "build-release" / "morvek_deferred_rebuild.sh";
    EXPECT_NE(r.err.find("psxmorvek-codegen: starting deferred rebuild helper " + helper.string()), std::string::npos)
        << r.out << r.err;
    // The script's progress and output reached the setup log.
    EXPECT_NE(read_text(p.proj / "psxmorvek_setup.log").find("Verifying the disc"), std::string::npos);

    const std::string log = p.helper_log_when_done();
    EXPECT_NE(log.find("Waiting for Kestravo to exit..."), std::string::npos) << log;
    EXPECT_NE(log.find("Starting Kestravo..."), std::string::npos) << log;
    // The product boots the disc and BIOS the player chose, carried over.
    EXPECT_NE(log.find("disc mounted: " + demo_cue().string()), std::string::npos) << log;
    EXPECT_NE(log.find("BIOS " + p.bios.string()), std::string::npos) << log;
    EXPECT_EQ(read_text(p.proj / "build-release" / "disc.cfg"), demo_cue().string() + "\n");
    EXPECT_TRUE(fs::exists(p.proj / "build-release" / "KestravoMorvek"));

    // The script was called with argument vectors: the folder with a space whole.
    const std::string calls = read_text(p.proj / "sdk_calls.txt");
    for (const std::string& want :
         {"[\"generate\", \"--project-root\", \"" + p.proj.string() + "\", \"--config\", \"" +
              (p.proj / "game.toml").string() + "\", \"--disc\", \"" + demo_cue().string() + "\", \"--bios\", \"" +
              p.bios.string() + "\", \"--gen-marker\", \"KSTV_000.01_dispatch.c\", \"--json-progress\"]",
          "[\"ensure-toolchain\", \"--project-root\", \"" + p.proj.string() + "\"]",
          std::string("[\"rebuild\", \"--project-root\"")})
        EXPECT_NE(calls.find(want), std::string::npos) << want << "\n" << calls;
    EXPECT_TRUE(fs::exists(p.proj / "generated" / "KSTV_000.01_dispatch.c"));
    // The rebuild ran the pack's cmake, which activation put first on PATH.
    EXPECT_NE(read_text(p.calls).find("cmake --build " + (p.proj / "build-release").string()), std::string::npos);
}

TEST(SetupHostProcess, AFailedGenerateSaysWhyAndKeepsTheProduct) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    const startup_test::RunResult r =
        p.run(generate_script().substr(0, generate_script().rfind(";wait-ready;wait:200")) + ";wait:5;quit",
              {{"SDK_STUB", "bad-disc"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("setup: Disc verification failed: the disc is not the expected dump"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("deferred rebuild helper"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(p.proj / "build-release" / "morvek_deferred_rebuild.sh"));
    EXPECT_FALSE(fs::exists(p.proj / ".psxmorvek_last_generate"));
}

// With no pack in the shared cache, the rebuild installs the one the release
// record names, served on loopback, once its SHA-256 matches the record's; an
// archive that does not match is refused before it is unpacked, and the
// rebuild says why and leaves everything as it was.
TEST(SetupHostProcess, AnEmptyCacheGetsThePackTheReleaseNamesBeforeTheRebuild) {
    NEED_XVFB();
    for (const bool damaged : {true, false}) {
        Project p;
        const fs::path served = p.tree.root / "served", src = p.tree.root / "src" / "pack";
        fs::create_directories(served);
        kvtest::make_toolchain_pack(src, "1.0.14", "", false);
        ASSERT_TRUE(kvtest::archive_toolchain_pack(served / "pack.tar", src));
        const kvtest::LoopbackHttp http(served);
        char hex[65];
        ASSERT_TRUE(source_stateio_file_sha256((served / "pack.tar").c_str(), hex));
        if (damaged) hex[0] = hex[0] == '0' ? '1' : '0';
        kvtest::put_text(
            served / "release.json",
            std::string("{\"tag_name\":\"1.0.14\",\"assets\":[{\"name\":\"cmake-clang-v1-linux-x64.tar\",") +
                "\"browser_download_url\":\"" + http.url("pack.tar") + "\",\"digest\":\"sha256:" + hex + "\"}]}");
        const std::string script =
            damaged ? generate_script().substr(0, generate_script().rfind(";wait:200")) + ";wait:5;quit"
                    : generate_script();
        const startup_test::RunResult r = p.run(script, {{"KESTRAVO_TOOLCHAIN_RELEASE_URL", http.url("release.json")}});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (damaged) {
            EXPECT_NE(r.err.find("psxmorvek-codegen: The downloaded toolchain pack could not be verified"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(p.cache)) << "nothing unpacked into the cache";
            EXPECT_FALSE(fs::exists(p.proj / "build-release" / "morvek_deferred_rebuild.sh"));
            EXPECT_EQ(r.err.find("deferred rebuild helper"), std::string::npos);
            continue;
        }
        EXPECT_NE(r.err.find("psxmorvek-codegen: toolchain ready: " + (p.cache / "1.0.14" / "bin").string()),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(fs::read_symlink(p.cache / "latest"), "1.0.14");
        EXPECT_EQ(fs::canonical(p.proj / "toolchain"), fs::canonical(p.cache / "1.0.14"));
        EXPECT_NE(p.helper_log_when_done().find("disc mounted: " + demo_cue().string()), std::string::npos);
    }
}

// A two-disc title: disc 1 is picked in the wizard and Find Other Discs adds
// disc 2 beside it; Generate records the set through the SDK's disc-set
// script first (both discs, as separate arguments), the helper carries both
// to the rebuilt product, which boots disc 1.
TEST(SetupHostProcess, ATwoDiscSetChosenInTheWizardIsRecordedAndCarriedToTheRebuiltProduct) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    std::string toml = read_text(p.proj / "game.toml");
    const std::string one_disc = "discs = [\"kestravo_demo.cue\"]";
    ASSERT_NE(toml.find(one_disc), std::string::npos);
    toml.replace(toml.find(one_disc), one_disc.size(), "discs = [\"Demo (Disc 1).cue\", \"Demo (Disc 2).cue\"]");
    kvtest::put_text(p.proj / "game.toml", toml);
    kvtest::put_text(p.proj / "psxmorvek" / "tools" / "new_project_layout" / "update_disc_set.py",
                     "import json, sys\nopen(sys.argv[2] + '.discs', 'w').write(json.dumps(sys.argv[1:]))\n");
    // Both discs are the demo's tracks under another sheet.
    const fs::path dumps = p.tree.root / "dumps";
    fs::create_directories(dumps);
    for (const auto& e : fs::directory_iterator(demo_cue().parent_path()))
        if (e.path().extension() == ".bin") fs::copy_file(e.path(), dumps / e.path().filename());
    const fs::path one = dumps / "Demo (Disc 1).cue", two = dumps / "Demo (Disc 2).cue";
    fs::copy_file(demo_cue(), one);
    fs::copy_file(demo_cue(), two);
    const std::string script = "wait:3;" + click_at("wizard_disc1_browse") + ";wait:3;" + click_at("picker_confirm") +
                               ";wait:3;" + click_at("wizard_find_discs") + ";wait:3;" +
                               click_at("wizard_set_generate") + ";wait:3;wait-ready;wait:3;wait-ready;wait:200";
    const startup_test::RunResult r = p.run(script, {{"MORVEK_DISC_HINT", one.string()}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("[launcher] setup: Located 1 more disc image(s)."), std::string::npos) << r.err;
    EXPECT_EQ(read_text(p.proj / "game.toml.discs"), "[\"--game-toml\", \"" + (p.proj / "game.toml").string() +
                                                         "\", \"" + one.string() + "\", \"" + two.string() + "\"]");
    const std::string calls = read_text(p.proj / "sdk_calls.txt");
    EXPECT_NE(calls.find("[\"generate\", \"--project-root\", \"" + p.proj.string() + "\", \"--config\", \"" +
                         (p.proj / "game.toml").string() + "\", \"--disc\", \"" + one.string() + "\""),
              std::string::npos)
        << calls;
    const std::string log = p.helper_log_when_done();
    EXPECT_NE(log.find("disc mounted: " + one.string()), std::string::npos) << log;
    EXPECT_EQ(read_text(p.proj / "build-release" / "disc.cfg"), one.string() + "\n" + two.string() + "\n");
}

// An install killed in the middle of its unpack (the program gone, the
// staging folder half full): the next start installs the pack whole over
// what was left and goes on to the rebuilt product.
TEST(SetupHostProcess, AnInstallKilledMidUnpackIsMadeWholeAtTheNextStart) {
    NEED_XVFB();
    Project p;
    const fs::path served = p.tree.root / "served", src = p.tree.root / "src" / "pack";
    fs::create_directories(served);
    kvtest::make_toolchain_pack(src, "1.0.14", "", false);
    ASSERT_TRUE(kvtest::archive_toolchain_pack(served / "pack.tar", src));
    const kvtest::LoopbackHttp http(served);
    char hex[65];
    ASSERT_TRUE(source_stateio_file_sha256((served / "pack.tar").c_str(), hex));
    kvtest::put_text(served / "release.json",
                     std::string("{\"tag_name\":\"1.0.14\",\"assets\":[{\"name\":\"cmake-clang-v1-linux-x64.tar\",") +
                         "\"browser_download_url\":\"" + http.url("pack.tar") + "\",\"digest\":\"sha256:" + hex +
                         "\"}]}");
    // A tar that unpacks, says so with the program's pid and its own, and
    // then takes its time: the test kills the program there.
    const fs::path stub = p.tree.root / "slow_tar", mark = p.tree.root / "unpacking";
    kvtest::put_text(stub / "tar", "#!/bin/sh\nif [ \"$1\" = -xf ]; then /usr/bin/tar \"$@\"; echo \"$PPID $$\" > '" +
                                       mark.string() + ".tmp'; mv '" + mark.string() + ".tmp' '" + mark.string() +
                                       "'; exec sleep 60; fi\nexec /usr/bin/tar \"$@\"\n");
    fs::permissions(stub / "tar", fs::perms::owner_all);
    const std::map<std::string, std::string> env = {{"KESTRAVO_TOOLCHAIN_RELEASE_URL", http.url("release.json")}};
    std::map<std::string, std::string> slow = env;
    slow["PATH"] = stub.string() + ":/usr/bin:/bin";
    startup_test::RunResult killed;
    std::thread first([&] { killed = p.run(generate_script(), slow); });
    long program = 0, tar = 0;
    for (int i = 0; i < 1200 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(mark)) std::istringstream(read_text(mark)) >> program >> tar;
    if (program > 0) ::kill(pid_t(program), SIGKILL);
    first.join();
    ASSERT_GT(program, 0) << "the unpack never started\n" << killed.out << killed.err;
    // The unpack ends with the program (gone, or a zombie not yet reaped).
    const auto gone = [](long pid) {
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 2, " Z") == 0);
    };
    for (int i = 0; i < 100 && !gone(tar); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone(tar)) << "the unpack outlived the program";
    EXPECT_TRUE(fs::is_regular_file(p.cache / ".staging-host" / "pack" / "bin" / "cmake")) << "half unpacked";
    EXPECT_FALSE(fs::exists(p.cache / "1.0.14"));
    EXPECT_FALSE(fs::exists(p.proj / "build-release" / "morvek_deferred_rebuild.sh"));

    // The title's code was generated before the install began: the setup is
    // offered again by the force switch, and its Generate installs the pack.
    std::map<std::string, std::string> again = env;
    again["KESTRAVO_FORCE_SETUP"] = "1";
    const startup_test::RunResult r = p.run(generate_script(), again);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("psxmorvek-codegen: toolchain ready: " + (p.cache / "1.0.14" / "bin").string()),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(p.cache / ".staging-host"));
    EXPECT_EQ(fs::read_symlink(p.cache / "latest"), "1.0.14");
    EXPECT_NE(p.helper_log_when_done().find("disc mounted: " + demo_cue().string()), std::string::npos);
}

// --setup-selfcheck reports what the host finds; a recent Generate that left
// the marker missing gets the note that stops the loop, and a start that
// finds the sources complete removes the stamp.
TEST(SetupHostProcess, TheSelfCheckAndTheLoopBreaker) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    const std::map<std::string, std::string> env = {{"HOME", p.home.string()}, {"PATH", "/usr/bin:/bin"}};
    startup_test::RunResult r = startup_test::run_program(p.exe, {"--setup-selfcheck"}, env, p.proj);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    for (const std::string& line :
         {std::string("  \"display_name\": \"Kestravo\","), "  \"project_root\": \"" + p.proj.string() + "\",",
          std::string("  \"game_dispatch\": \"generated/KSTV_000.01_dispatch.c\","),
          std::string("  \"game_dispatch_present\": false,"), std::string("  \"sources_missing\": true,"),
          std::string("  \"toolchain_ready\": true,")})
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;

    kvtest::put_text(p.proj / ".psxmorvek_last_generate",
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count() -
                                    60) +
                         "\n");
    r = p.run("wait:3;quit");
    EXPECT_NE(r.err.find("psxmorvek-codegen: A Generate completed here recently, yet the launcher still cannot find "
                         "generated/KSTV_000.01_dispatch.c and the BIOS backends under psxmorvek/generated/. "
                         "generated/ contains: no *_dispatch.c at all. Running Generate again will very likely loop — "
                         "please report this to the port maintainer: the project's boot-EXE names disagree."),
              std::string::npos)
        << r.err;

    kvtest::put_text(p.proj / "generated" / "KSTV_000.01_dispatch.c", "/* */\n");
    kvtest::put_text(p.proj / "psxmorvek" / "generated" / "OpenBIOS_full.c", "/* */\n");
    kvtest::put_text(p.proj / "psxmorvek" / "generated" / "OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
    r = startup_test::run_program(p.exe, {"--setup-selfcheck"}, env, p.proj);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("  \"sources_missing\": false,\n"), std::string::npos) << r.out;
    r = p.run("wait:3;quit");
    EXPECT_NE(r.err.find(": sources present,"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(p.proj / ".psxmorvek_last_generate"));
}

// A disc remembered from an earlier start is not enough while the title's
// code is still to be made: the wizard opens by itself with that disc, and
// its Generate goes straight through to the rebuilt product.
TEST(SetupHostProcess, TheWizardOpensByItselfWhenTheSourcesAreMissingThoughADiscIsChosen) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    kvtest::put_text(p.exe.parent_path() / "rom.cfg", demo_cue().string() + "\n");
    const startup_test::RunResult r =
        p.run("wait:3;" + click_at("wizard_generate") + ";wait:3;wait-ready;wait:3;wait-ready;wait:200");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("psxmorvek-codegen: starting deferred rebuild helper"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(p.proj / "generated" / "KSTV_000.01_dispatch.c"));
    EXPECT_NE(p.helper_log_when_done().find("disc mounted: " + demo_cue().string()), std::string::npos);
}

// With the title's code in place, the System card's "Optimize FMV Playback"
// asks first; accepted, the program exits into the helper, which trains on
// the chosen disc while it rebuilds and then starts the product with it.
TEST(SetupHostProcess, TheOptimizeButtonRebuildsWithTrainingOnTheChosenDisc) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    kvtest::put_text(p.proj / "generated" / "KSTV_000.01_dispatch.c", "/* */\n");
    kvtest::put_text(p.proj / "psxmorvek" / "generated" / "OpenBIOS_full.c", "/* */\n");
    kvtest::put_text(p.proj / "psxmorvek" / "generated" / "OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
    kvtest::put_text(p.exe.parent_path() / "rom.cfg", demo_cue().string() + "\n");
    const startup_test::RunResult r = p.run("view:settings;wait:3;" + click_at("system_pgo_optimize") + ";wait:3;" +
                                            click_at("pgo_confirm_accept") + ";wait:3;wait-ready;wait:200");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("psxmorvek-codegen: starting deferred rebuild helper"), std::string::npos) << r.err;
    const std::string log = p.helper_log_when_done();
    EXPECT_NE(log.find("PGO optimize (instrument + train + rebuild)..."), std::string::npos) << log;
    EXPECT_NE(log.find("disc mounted: " + demo_cue().string()), std::string::npos) << log;
    const std::string calls = read_text(p.proj / "sdk_calls.txt");
    EXPECT_NE(calls.find("\"--disc\", \"" + demo_cue().string() + "\", \"--force-pgo\", \"--pgo-video\"]"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("\"generate\""), std::string::npos) << "the sources were there: no generate";
}

// Started outside the project, the project and build folders come from the
// environment; the force switch offers the setup although the sources are
// there, and the read-only switch keeps a broken pack's pointer in place.
TEST(SetupHostProcess, TheProjectBuildForceAndReadOnlySwitchesAreHeard) {
    NEED_XVFB();
    Project p;
    p.pack_in_cache();
    kvtest::put_text(p.proj / "generated" / "KSTV_000.01_dispatch.c", "/* */\n");
    kvtest::put_text(p.proj / "psxmorvek" / "generated" / "OpenBIOS_full.c", "/* */\n");
    kvtest::put_text(p.proj / "psxmorvek" / "generated" / "OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
    p.cwd = p.tree.root;
    const fs::path out = p.tree.root / "out dir";
    const std::string head = "psxmorvek-codegen: project " + p.proj.string() + ": sources ";
    const std::string tail = ", build folder " + out.string() + ", toolchain " + (p.cache / "latest" / "bin").string();
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{{"KESTRAVO_PROJECT_ROOT", p.proj.string()}, {"KESTRAVO_BUILD_DIR", out.string()}}, head + "present" + tail},
        {{{"KESTRAVO_PROJECT_ROOT", p.proj.string()},
          {"KESTRAVO_BUILD_DIR", out.string()},
          {"KESTRAVO_FORCE_SETUP", "1"}},
         head + "missing" + tail},
    };
    for (const Case& c : cases) {
        const startup_test::RunResult r = p.run("wait:3;quit", c.env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (c.line.empty()) {
            EXPECT_EQ(r.err.find("psxmorvek-codegen: project"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << c.line << "\n" << r.err;
        }
    }
    // A latest pointer that points at nothing stays under the read-only switch
    // and goes without it.
    fs::remove(p.cache / "latest");
    fs::create_symlink("gone", p.cache / "latest");
    const std::map<std::string, std::string> env = {{"KESTRAVO_PROJECT_ROOT", p.proj.string()}};
    startup_test::RunResult r =
        p.run("wait:3;quit", {{"KESTRAVO_PROJECT_ROOT", p.proj.string()}, {"PSXMORVEK_TOOLCHAIN_READONLY", "1"}});
    EXPECT_NE(r.err.find("psxmorvek-codegen: toolchain read-only (PSXMORVEK_TOOLCHAIN_READONLY): not done: remove a "
                         "latest pointer that points at nothing"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(p.cache / "latest"));
    r = p.run("wait:3;quit", env);
    EXPECT_FALSE(fs::is_symlink(p.cache / "latest")) << r.err;
}
