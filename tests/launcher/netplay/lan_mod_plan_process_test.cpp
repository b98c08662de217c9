// A LAN room of a title that negotiates content carries its host's mod plan:
// the launcher that hosts publishes it to its guests with the room and with
// the start, and the match it plays commits the room's plan. The room's
// guest is the test on loopback; the match's other side a headless kestravo.
// A title without a netplay profile takes the room's plan the same way. In
// the room, the host switches the room's mods in "Lobby Mods" and a guest
// sees there what of them it lacks.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_case.h"
#include "launcher_netplay.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

const char* kWide = "kestravo.enhancement.widescreen";

// The program at `dir` with the bundled packages and the title's widescreen on.
fs::path install_wide(const InstallTree& tree, const fs::path& dir) {
    fs::create_directories(dir / "mods");
    const fs::path exe = tree.install(dir);
    fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", dir / "mods" / "bundled",
             fs::copy_options::recursive);
    startup_test::write_text(dir / "mods" / "state.toml",
                             std::string("format_version = 2\n[[package]]\nid = \"") + kWide +
                                 "\"\nenabled = true\n[[feature]]\npackage_id = \"" + kWide +
                                 "\"\nid = \"widescreen\"\nenabled = true\n[feature.values]\n[feature.resources]\n");
    return exe;
}

// The demo's title configuration with content negotiation on.
fs::path negotiating_title(const fs::path& dir) {
    std::string toml = startup_test::read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t at = toml.find("[netplay]\n");
    if (at == std::string::npos) return {};
    toml.insert(at + 10, "content_negotiation = true\n");
    const fs::path p = dir / "negotiating.game.toml";
    startup_test::write_text(p, toml);
    return p;
}

struct Guest {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in host{};
    explicit Guest(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        host = a;
        host.sin_port = htons(static_cast<uint16_t>(port));
    }
    ~Guest() { close(fd); }
    void send(const std::string& s) {
        sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
    }
    std::vector<std::string> take() {
        std::vector<std::string> got;
        char b[9000];
        for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) >= 0;) got.emplace_back(b, static_cast<size_t>(n));
        return got;
    }
};

// Two launchers in the host's LAN room on loopback, each running its script
// once seated (the host's room made, the guest's joined), on the title with
// content negotiation on; `env` and `args` are added to both runs.
struct RoomPages {
    LauncherRun host, guest;
};
RoomPages sit_in_a_room(const InstallTree& host_tree, const InstallTree& guest_tree, const std::string& host_script,
                        const std::string& guest_script, const std::vector<std::string>& host_shots = {},
                        const std::vector<std::string>& guest_shots = {},
                        const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& args = {}) {
    RoomPages m;
    const fs::path host_title = negotiating_title(host_tree.root), guest_title = negotiating_title(guest_tree.root);
    const int port = dbgtest::free_port(), guest_port = dbgtest::free_port();
    if (host_title.empty() || port <= 0 || guest_port <= 0) {
        ADD_FAILURE() << "no title or no port";
        return m;
    }
    startup_test::write_text(host_tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n");
    startup_test::write_text(guest_tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Bo\"\nlan_broadcast = \"127.0.0.1\"\n");
    const fs::path room_file = host_tree.root / "app" / "netplay_lan_lobby.txt";
    auto side = [&](const InstallTree& tree, const fs::path& title) {
        std::map<std::string, std::string> e = env;
        e["XDG_CONFIG_HOME"] = (tree.root / "config").string();
        std::vector<std::string> a = {"--game", title.string()};
        a.insert(a.end(), args.begin(), args.end());
        return std::pair{e, a};
    };
    std::thread guest_thread([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(room_file) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto [e, a] = side(guest_tree, guest_title);
        m.guest = run_launcher(guest_tree, {.script = "wait:3;netplay:join=127.0.0.1:" + std::to_string(port) +
                                                      ",0.0.0.0:" + std::to_string(guest_port) + ";" + guest_script,
                                            .env = e,
                                            .args = a,
                                            .shots = guest_shots});
    });
    const auto [e, a] = side(host_tree, host_title);
    m.host = run_launcher(host_tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) + ";" + host_script,
                                      .env = e,
                                      .args = a,
                                      .shots = host_shots});
    guest_thread.join();
    return m;
}

// Two launchers meet as two players in the host's LAN room and play its
// match: the host's run and the guest's.
using RoomMatch = RoomPages;
RoomMatch meet_in_a_room(const InstallTree& host_tree, const InstallTree& guest_tree) {
    return sit_in_a_room(host_tree, guest_tree, "netplay:wait-players=2;netplay:play;netplay:wait-start;quit",
                         "netplay:wait-start;quit", {}, {}, {{"PSX_NET_LIVENESS_MS", "3000"}},
                         {"--exit-at-frame", "150"});
}

}  // namespace

TEST(LanModPlanProcess, AHostsRoomCarriesItsModPlanToItsGuestAndIntoTheMatch) {
    NEED_XVFB();
    InstallTree tree;
    install_wide(tree, tree.root / "app");
    const fs::path title = negotiating_title(tree.root);
    ASSERT_FALSE(title.empty());
    const fs::path peer = install_wide(tree, tree.root / "peer");
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    startup_test::write_text(tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n");
    const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";
    std::atomic<bool> stop{false};
    std::string mods_record, start_record, room_text, peer_log;
    int peer_exit = -1;
    std::thread guest_thread([&] {
        Guest g(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto pulse = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        while (!stop && start_record.empty() && std::chrono::steady_clock::now() < end) {
            if (fs::exists(room_file) && std::chrono::steady_clock::now() - pulse > std::chrono::milliseconds(400)) {
                // The guest joins the room as it first reads it: the host
                // stands a while right after the room's first write
                // (PSX_LAN_ROOM_HOLD_MS), which must already hold the plan.
                const std::string text = startup_test::read_text(room_file);
                if (!text.empty()) {
                    if (room_text.empty()) room_text = text;
                    g.send(std::string("TAVR3 JOIN\nguest-1\nBo\n\nopenbios\n1\n0\n0\n0\n\n") + KESTRAVO_VERSION +
                           "\nKestravo demo\n");
                    pulse = std::chrono::steady_clock::now();
                }
            }
            for (const std::string& rec : g.take()) {
                if (rec.rfind("TAVR6 MODS\n", 0) == 0) mods_record = rec;
                if (rec.rfind("TAVR6 START\n", 0) == 0) start_record = rec;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (start_record.empty()) return;
        const std::string session = start_record.substr(12, start_record.find('\n', 12) - 12);
        fs::create_directories(tree.root / "peer" / "cards");
        const startup_test::RunResult r = startup_test::run_program(
            peer,
            {"--headless",
             "--bios",
             (tree.root / "bios.rom").string(),
             "--disc",
             demo_cue().string(),
             "--memcard-dir",
             (tree.root / "peer" / "cards").string(),
             "--exit-at-frame",
             "240",
             "--netplay",
             "--net-slot",
             "1",
             "--net-bind",
             "0.0.0.0:0",
             "--net-peer",
             "127.0.0.1:" + std::to_string(port),
             "--net-session-id",
             session,
             "--net-delay",
             "4"},
            {{"HOME", (tree.root / "peer").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_NET_LIVENESS_MS", "5000"}},
            tree.root / "peer");
        peer_log = r.out + r.err;
        peer_exit = r.exit_code;
    });
    const LauncherRun r =
        run_launcher(tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) +
                                      ";netplay:wait-players=2;netplay:play;netplay:wait-start;wait:5;quit",
                            .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()},
                                    {"PSX_NET_LIVENESS_MS", "5000"},
                                    {"PSX_LAN_ROOM_HOLD_MS", "500"}},
                            .args = {"--game", title.string()}});
    stop = true;
    guest_thread.join();
    const std::string log = r.run.out + r.run.err;
    // The plan: the title's settings package with its feature, and the
    // fingerprint both machines compute again.
    const std::string plan = std::string("\"id\":\"") + kWide + "\"";
    ASSERT_FALSE(mods_record.empty()) << "the room's guest heard no mod plan\n" << log;
    EXPECT_NE(mods_record.find(plan), std::string::npos) << mods_record;
    EXPECT_NE(mods_record.find("widescreen"), std::string::npos) << mods_record;
    EXPECT_NE(room_text.find(plan), std::string::npos) << "the room as first written holds its plan\n" << room_text;
    ASSERT_FALSE(start_record.empty()) << log;
    EXPECT_NE(start_record.find(plan), std::string::npos) << "the start carries the plan\n" << start_record;
    EXPECT_NE(
        log.find(std::string("psxmorvek: netplay mods: the room's plan holds 1 package(s): ") + kWide + " [widescreen"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("psxmorvek: netplay mods: the room's caps set the aspect 16:9"), std::string::npos) << log;
    EXPECT_NE(log.find("kestravo: widescreen 16:9 active"), std::string::npos) << log;
    EXPECT_EQ(log.find("different content"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_netplay: started transport=lan"), std::string::npos) << log;
    EXPECT_NE(peer_log.find("psx_netplay: started transport=lan"), std::string::npos) << peer_log;
    EXPECT_EQ(peer_log.find("different content"), std::string::npos) << peer_log;
    EXPECT_EQ(peer_exit, 0) << peer_log;
    EXPECT_EQ(r.run.exit_code, 0) << log;
}

// The guest's side, two launchers as two players meet: the host has the
// title's widescreen on, the guest has it off. The guest joins the host's
// room, takes its plan, and both machines commit the room's plan: the match
// plays 16:9 on both and in step, where without the room's plan the two
// would run different content.
TEST(LanModPlanProcess, AGuestsMatchRunsTheRoomsPlanOverItsOwnChoice) {
    NEED_XVFB();
    InstallTree host_tree, guest_tree;
    install_wide(host_tree, host_tree.root / "app");
    install_wide(guest_tree, guest_tree.root / "app");
    // The guest's own choice: widescreen off.
    startup_test::write_text(guest_tree.root / "app" / "mods" / "state.toml",
                             std::string("format_version = 2\n[[package]]\nid = \"") + kWide +
                                 "\"\nenabled = false\n[[feature]]\npackage_id = \"" + kWide +
                                 "\"\nid = \"widescreen\"\nenabled = false\n[feature.values]\n[feature.resources]\n");
    const RoomMatch room = meet_in_a_room(host_tree, guest_tree);
    const LauncherRun &host = room.host, &guest = room.guest;
    const std::string hl = host.run.out + host.run.err, gl = guest.run.out + guest.run.err;
    const std::string plan = std::string("psxmorvek: netplay mods: the room's plan holds 1 package(s): ") + kWide;
    for (const std::string* log : {&hl, &gl}) {
        EXPECT_NE(log->find(plan), std::string::npos) << *log;
        EXPECT_NE(log->find("psxmorvek: netplay mods: aspect mode 1"), std::string::npos) << *log;
        EXPECT_NE(log->find("kestravo: widescreen 16:9 active"), std::string::npos) << *log;
        EXPECT_NE(log->find("psx_netplay: started transport=lan"), std::string::npos) << *log;
        EXPECT_EQ(log->find("different content"), std::string::npos) << *log;
    }
    EXPECT_NE(gl.find("psxmorvek: launcher netplay slot=1"), std::string::npos) << gl;
}

#ifdef KV_PLUGTEST_BIN
namespace {

// The program without a title netplay profile (the test build) at `dir`
// with the red-font example (a RAM patch) switched on or off; `replace`,
// when given, is another build of the same version writing other bytes.
void install_plain(const InstallTree& tree, const fs::path& dir, bool red, const std::string& replace = "") {
    fs::create_directories(dir / "mods" / "installed" / "kv.redfont");
    fs::remove(tree.install(dir));
    fs::create_hard_link(KV_PLUGTEST_BIN, dir / "kestravo");
    fs::copy(fs::path(KV_SOURCE_DIR) / "examples" / "mods" / "kv.redfont",
             dir / "mods" / "installed" / "kv.redfont" / "1.0.0", fs::copy_options::recursive);
    if (!replace.empty()) {
        const fs::path manifest = dir / "mods" / "installed" / "kv.redfont" / "1.0.0" / "manifest.toml";
        std::string text = startup_test::read_text(manifest);
        const size_t at = text.find("replace = \"1f00 1f00 1f00\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 26, "replace = \"" + replace + "\"");
        startup_test::write_text(manifest, text);
    }
    startup_test::write_text(dir / "mods" / "state.toml",
                             std::string("format_version = 2\n[[package]]\nid = \"kv.redfont\"\nenabled = true\n"
                                         "[[feature]]\npackage_id = \"kv.redfont\"\nid = \"red\"\nenabled = ") +
                                 (red ? "true" : "false") + "\n");
}

}  // namespace

// Two launchers of a title without a profile meet in a LAN room: the host
// has the red font on, the guest off. The guest's match commits the room's
// plan (the host's packages and features), reproduces the host's
// fingerprint and plays in step; its own choice in state.toml is kept.
TEST(LanModPlanProcess, WithoutAProfileTheGuestTakesTheRoomsPlan) {
    NEED_XVFB();
    InstallTree host_tree, guest_tree;
    install_plain(host_tree, host_tree.root / "app", true);
    install_plain(guest_tree, guest_tree.root / "app", false);
    const std::string guest_state = startup_test::read_text(guest_tree.root / "app" / "mods" / "state.toml");
    const RoomMatch room = meet_in_a_room(host_tree, guest_tree);
    const LauncherRun &host = room.host, &guest = room.guest;
    const std::string hl = host.run.out + host.run.err, gl = guest.run.out + guest.run.err;
    const auto plan_of = [](const std::string& log) {
        const size_t at = log.find("psxmorvek: applied mod plan ");
        return at == std::string::npos ? std::string() : log.substr(at + 28, 64);
    };
    for (const std::string* log : {&hl, &gl}) {
        EXPECT_NE(log->find("psxmorvek: netplay mods: the room's plan holds 1 package(s): kv.redfont [red]"),
                  std::string::npos)
            << *log;
        EXPECT_EQ(log->find("title netplay profile"), std::string::npos) << *log;
        EXPECT_NE(log->find("psx_netplay: started transport=lan"), std::string::npos) << *log;
        EXPECT_EQ(log->find("different content"), std::string::npos) << *log;
        EXPECT_EQ(log->find("resolves the session's mods differently"), std::string::npos) << *log;
    }
    EXPECT_EQ(plan_of(hl).size(), 64u) << hl;
    EXPECT_EQ(plan_of(gl), plan_of(hl)) << gl;
    EXPECT_EQ(startup_test::read_text(guest_tree.root / "app" / "mods" / "state.toml"), guest_state);
}

// The guest has another build of the same package version (other bytes
// written): taking the room's plan it cannot reproduce the host's
// fingerprint, and its commit is refused naming both; its own choice stays.
TEST(LanModPlanProcess, WithoutAProfileAGuestThatResolvesTheRoomsPlanOtherwiseRefusesIt) {
    NEED_XVFB();
    InstallTree host_tree, guest_tree;
    install_plain(host_tree, host_tree.root / "app", true);
    install_plain(guest_tree, guest_tree.root / "app", false, "1f00 1f00 1f01");
    const std::string guest_state = startup_test::read_text(guest_tree.root / "app" / "mods" / "state.toml");
    const RoomMatch room = meet_in_a_room(host_tree, guest_tree);
    const std::string hl = room.host.run.out + room.host.run.err, gl = room.guest.run.out + room.guest.run.err;
    const std::string room_plan = "psxmorvek: netplay mods: the room's plan holds 1 package(s): kv.redfont [red] fp=";
    const size_t at = gl.find(room_plan);
    ASSERT_NE(at, std::string::npos) << gl;
    EXPECT_NE(gl.find("this machine resolves the session's mods differently from the host (host " +
                      gl.substr(at + room_plan.size(), 16) + ", here "),
              std::string::npos)
        << gl;
    EXPECT_EQ(gl.find("psxmorvek: applied mod plan "), std::string::npos) << gl;
    EXPECT_EQ(startup_test::read_text(guest_tree.root / "app" / "mods" / "state.toml"), guest_state);
}
#endif

namespace {

void widescreen_state(const fs::path& dir, bool on) {
    const char* v = on ? "true" : "false";
    startup_test::write_text(dir / "mods" / "state.toml",
                             std::string("format_version = 2\n[[package]]\nid = \"") + kWide + "\"\nenabled = " + v +
                                 "\n[[feature]]\npackage_id = \"" + kWide + "\"\nid = \"widescreen\"\nenabled = " + v +
                                 "\n[feature.values]\n[feature.resources]\n");
}

}  // namespace

// In its room the host opens "Lobby Mods" and switches Widescreen on; the
// switch is kept and goes to the room. A guest whose copy lacks the package
// sees it in "View Mods" as not installed, one mod it lacks; a guest with
// the package (switched off there) sees it usable.
TEST(LanModPlanProcess, TheHostSwitchesWidescreenOnInItsRoomAndAGuestWithoutItSeesWhatItLacks) {
    NEED_XVFB();
    const LauncherTheme th = psx_theme();
    for (const bool guest_has_it : {false, true}) {
        SCOPED_TRACE(guest_has_it ? "the guest has the package" : "the guest lacks the package");
        InstallTree host_tree, guest_tree;
        install_wide(host_tree, host_tree.root / "app");
        widescreen_state(host_tree.root / "app", false);
        install_wide(guest_tree, guest_tree.root / "app");
        widescreen_state(guest_tree.root / "app", false);
        if (!guest_has_it) {
            fs::remove_all(guest_tree.root / "app" / "mods" / "bundled" / kWide);
            fs::remove(guest_tree.root / "app" / "mods" / "state.toml");
        }
        const std::string open = ";wait:5;" + click_at("lobby_mods_button") + ";wait:5;";
        // 322,395 is Widescreen's switch in the host's list, 349,621 its Close;
        // the chat line tells the guest the switch is made.
        const RoomPages room =
            sit_in_a_room(host_tree, guest_tree,
                          "within:900:netplay:wait-players=2;wait:10" + open +
                              "click:322,395;wait:5;shot:host_on.png;click:349,621;wait:5;netplay:chat=on;"
                              "within:900:netplay:wait-players=1;quit",
                          "within:900:netplay:wait-players=2;within:900:netplay:wait-chat=1;"
                          "within:900:netplay:wait-room-mods=1" +
                              open + "shot:guest_mods.png;quit",
                          {"host_on.png"}, {"guest_mods.png"});
        const std::string hl = room.host.run.out + room.host.run.err, gl = room.guest.run.out + room.guest.run.err;
        EXPECT_EQ(room.host.run.exit_code, 0) << hl;
        EXPECT_EQ(room.guest.run.exit_code, 0) << gl;
        for (const std::string* log : {&hl, &gl})
            EXPECT_EQ(log->find("[dbg] script stopped"), std::string::npos) << *log;
        EXPECT_NE(startup_test::read_text(host_tree.root / "app" / "mods" / "state.toml")
                      .find("id = \"widescreen\"\nenabled = true\n"),
                  std::string::npos)
            << "the host's switch is kept";
        ASSERT_TRUE(room.host.shots.count("host_on.png"));
        EXPECT_GT(pixels_near(room.host.shots.at("host_on.png"), th.accent, 314, 387, 332, 405), 10) << "its tick";
        const std::string row = guest_has_it
                                    ? "[dbg] netplay-room-mod OK Widescreen 1.0.0  [built-in]\n"
                                    : "[dbg] netplay-room-mod -- Widescreen 1.0.0  \xE2\x80\x94 not installed  "
                                      "[built-in]\n";
        EXPECT_NE(gl.find(row), std::string::npos) << gl;
        EXPECT_NE(gl.find(std::string("[dbg] netplay-room-mods-missing ") + (guest_has_it ? "0" : "1") + " files: \n"),
                  std::string::npos)
            << gl;
        // In "View Mods" (centred, its height by its lines) the row's mark
        // and the line under the list: "--" and "1 mod(s) unavailable..." in
        // the warning colour, or "OK" and "You have every mod this lobby
        // needs." in the good one.
        ASSERT_TRUE(room.guest.shots.count("guest_mods.png"));
        const startup_test::Picture& shown = room.guest.shots.at("guest_mods.png");
        for (const std::array<int, 4>& box : {std::array<int, 4>{310, 300, 334, 345}, {290, 555, 540, 600}}) {
            EXPECT_GT(pixels_near(shown, guest_has_it ? th.good : th.warn, box[0], box[1], box[2], box[3]), 6);
            EXPECT_EQ(pixels_near(shown, guest_has_it ? th.warn : th.good, box[0], box[1], box[2], box[3]), 0);
        }
    }
}

#ifdef KV_PLUGTEST_BIN
namespace {

// The program without a title netplay profile at `dir` with a package whose
// feature needs two files, verified by their size and SHA-256 unless
// `unverified`; `files` (the host's) has the feature on and both chosen,
// else it is off with none.
void install_voices(const InstallTree& tree, const fs::path& dir, bool files, bool unverified = false) {
    install_plain(tree, dir, false);
    startup_test::write_text(dir / "mods" / "installed" / "kv.voice" / "1.0.0" / "manifest.toml",
                             "format_version = 8\nid = \"kv.voice\"\nversion = \"1.0.0\"\nname = \"Voices\"\n"
                             "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n"
                             "[[feature]]\nid = \"voice\"\nname = \"Voice bank\"\n"
                             "[[resource]]\nfeature = \"voice\"\nid = \"bank\"\nlabel = \"Bank A\"\n"
                             "file_patterns = \"*.bin\"\nrequired = true\nsize = 6\nsha256 = "
                             "\"d42e25be4dfe6e82a33aa464bc9606a9782e5d5e2a9862de482f704ac2ab7ba0\"\n"
                             "[[resource]]\nfeature = \"voice\"\nid = \"bank2\"\nlabel = \"Bank B\"\n"
                             "file_patterns = \"*.bin\"\nrequired = true\nsize = 6\nsha256 = "
                             "\"70eea60188d44a713547bf3d53fbb78b1bac5438942afed8a697da6d419f7f45\"\n");
    if (unverified) {
        const fs::path manifest = dir / "mods" / "installed" / "kv.voice" / "1.0.0" / "manifest.toml";
        std::string text = startup_test::read_text(manifest);
        for (size_t at; (at = text.find("size = 6\n")) != std::string::npos;)
            text.erase(at, text.find('\n', text.find("sha256", at)) + 1 - at);
        startup_test::write_text(manifest, text);
    }
    startup_test::write_text(dir / "voices" / "a.bin", "bank a");
    startup_test::write_text(dir / "voices" / "b.bin", "bank b");
    if (!files) return;
    startup_test::write_text(dir / "mods" / "state.toml",
                             "format_version = 2\n[[feature]]\npackage_id = \"kv.redfont\"\nid = \"red\"\n"
                             "enabled = false\n[[feature]]\npackage_id = \"kv.voice\"\nid = \"voice\"\n"
                             "enabled = true\n[feature.resources]\n\"bank\" = \"" +
                                 (dir / "voices" / "a.bin").string() + "\"\n\"bank2\" = \"" +
                                 (dir / "voices" / "b.bin").string() + "\"\n");
}

}  // namespace

// The host's room runs a feature that needs two files; the guest has the
// package but not the files. "Mod files needed" opens by itself on the
// guest's page; each "Select file" opens the launcher's own browser, the file
// chosen is kept in state.toml and leaves the list, and with none left the
// popup closes.
TEST(LanModPlanProcess, AGuestIsAskedForTheFilesOfTheRoomsModsAndPicksThemFromThePopup) {
    NEED_XVFB();
    InstallTree host_tree, guest_tree;
    install_voices(host_tree, host_tree.root / "app", true);
    install_voices(guest_tree, guest_tree.root / "app", false);
    const fs::path voices = guest_tree.root / "app" / "voices";
    // 343,435 is the first row's "Select file".
    const std::string pick = "click:343,435;wait:5;mods-pick:";
    const RoomPages room =
        sit_in_a_room(host_tree, guest_tree, "within:900:netplay:wait-players=2;within:900:netplay:wait-players=1;quit",
                      "within:900:netplay:wait-players=2;within:900:netplay:wait-room-mods=1;wait:10;shot:asked.png;" +
                          pick + (voices / "a.bin").string() + ";wait:5;shot:one.png;netplay:wait-room-mods=1;" + pick +
                          (voices / "b.bin").string() + ";wait:5;shot:done.png;netplay:wait-room-mods=1;quit",
                      {}, {"asked.png", "one.png", "done.png"});
    const std::string gl = room.guest.run.out + room.guest.run.err;
    EXPECT_EQ(room.guest.run.exit_code, 0) << gl;
    EXPECT_EQ(gl.find("[dbg] script stopped"), std::string::npos) << gl;
    EXPECT_NE(gl.find("[dbg] netplay-room-mod OK Voices 1.0.0"), std::string::npos) << gl;
    const size_t both = gl.find("[dbg] netplay-room-mods-missing 0 files: Bank A, Bank B\n"),
                 one = gl.find("[dbg] netplay-room-mods-missing 0 files: Bank B\n"),
                 none = gl.find("[dbg] netplay-room-mods-missing 0 files: \n");
    ASSERT_NE(both, std::string::npos) << gl;
    EXPECT_LT(both, one) << gl;
    EXPECT_LT(one, none) << gl;
    EXPECT_NE(none, std::string::npos) << gl;
    // The popup's title bar, over the page, until the last file is chosen.
    for (const auto& [shot, open] : {std::pair{"asked.png", true}, {"one.png", true}, {"done.png", false}}) {
        ASSERT_TRUE(room.guest.shots.count(shot));
        const int bar = pixels_near(room.guest.shots.at(shot), title_bar_of(psx_theme()), 300, 298, 800, 310);
        if (open) EXPECT_GT(bar, 2000) << shot;
        else EXPECT_EQ(bar, 0) << shot;
    }
    const std::string state = startup_test::read_text(guest_tree.root / "app" / "mods" / "state.toml");
    EXPECT_NE(state.find("\"bank\" = \"" + (voices / "a.bin").string() + "\"\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\"bank2\" = \"" + (voices / "b.bin").string() + "\"\n"), std::string::npos) << state;
}

// A host whose room would run a feature on files no peer can check (no
// size and SHA-256 in its package) makes no room, and says why.
TEST(LanModPlanProcess, AHostWhoseModsUseUnverifiedFilesMakesNoRoomAndSaysWhy) {
    NEED_XVFB();
    InstallTree tree;
    install_voices(tree, tree.root / "app", true, true);
    const fs::path title = negotiating_title(tree.root);
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    const LauncherRun r = run_launcher(tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) + ";quit",
                                              .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                                              .args = {"--game", title.string()}});
    const std::string log = r.run.out + r.run.err;
    EXPECT_NE(log.find("psxmorvek: LAN room not made: its mod plan cannot be published: kv.voice/voice: resource bank "
                       "is not verified content\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[dbg] netplay command refused: host="), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(tree.root / "app" / "netplay_lan_lobby.txt"));
}
#endif
