// kestravo's own netplay table in LAN mode, as a player meets it: Host Lobby
// on the mode page makes a LAN room, kept in netplay_lan_lobby.txt beside the
// program, that a guest on the network joins over UDP. The guest here is the
// test itself, on loopback.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "debug_client.h"
#include "launcher_case.h"
#include "launcher_netplay.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

struct TableGuest {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in host{};
    std::vector<std::string> got;
    explicit TableGuest(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        host = a;
        host.sin_port = htons(static_cast<uint16_t>(port));
    }
    ~TableGuest() { close(fd); }
    void send(const std::string& s) {
        sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
    }
    bool has(const std::string& prefix) {
        char b[9000];
        for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) >= 0;) got.emplace_back(b, static_cast<size_t>(n));
        for (const std::string& g : got) {
            if (g.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

std::string join_record(const char* version) {
    return std::string("TAVR3 JOIN\nguest-1\nBo\n\nopenbios\n1\n0\n0\n0\n\n") + version + "\nKestravo demo\n";
}

// Whether a seat row's name cell at (x, y) holds text: a pixel there stands
// out from the row's own colour further right, where nothing is drawn.
bool name_drawn(const startup_test::Picture& p, int x, int y) {
    if (p.width < 400 || p.height <= y + 6) return false;
    const uint8_t* row = p.at(300, y);
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = 0; dx < 24; ++dx) {
            const uint8_t* px = p.at(x + dx, y + dy);
            if (std::abs(px[0] - row[0]) + std::abs(px[1] - row[1]) + std::abs(px[2] - row[2]) > 120) return true;
        }
    return false;
}

// Host Lobby offers a room only on an address of this machine's network.
bool has_network_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool any = false;
    for (const ifaddrs* a = list; a; a = a->ifa_next)
        any = any || (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) &&
                      !(a->ifa_flags & IFF_LOOPBACK));
    freeifaddrs(list);
    return any;
}

// An install whose launcher hosts as Ann on `port`, beaconing to loopback.
void install_ann_hosting(InstallTree& tree, int port) {
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    startup_test::write_text(tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + std::to_string(port) + "\n");
    startup_test::write_text(tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n");
}

}  // namespace

TEST(LanTableProcess, HostLobbyMakesALanRoomThatAGuestJoinsAndChatsIn) {
    NEED_XVFB();
    if (!has_network_address()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    InstallTree tree;
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    install_ann_hosting(tree, port);
    const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";

    std::atomic<bool> stop{false};
    std::string file_seen, failure;
    bool seated = false, chat = false, beacon = false, refused = false;
    std::thread guest_thread([&] {
        TableGuest g(port), browser(port), other(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!stop && std::chrono::steady_clock::now() < end) {
            if (file_seen.empty() && fs::exists(room_file)) file_seen = startup_test::read_text(room_file);
            if (!file_seen.empty()) {
                g.send(join_record(KESTRAVO_VERSION));
                seated = seated || g.has("TAVR3 UPDATE\n2\n0\n0\n");
                if (seated && !chat) g.send("TAVR5 CHATREQ\nguest-1\nhi\n");
                chat = chat || g.has("TAVR5 CHAT\nguest-1\nBo\nhi\n");
                browser.send("TAVR1 BROWSE\n");
                beacon = beacon || browser.has("TAVR1 BEACON\nAnn's Lobby\nKestravo demo\n");
                other.send(join_record("another"));
                refused = refused || other.has("TAVR1 ERR\nversion_mismatch\n");
                if (seated && chat && beacon && refused) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const LauncherRun r = run_launcher(
        tree, {.script = "wait:3;shot:home.png;view:netplay_mode;wait:3;" + click_at("np_mode_host") +
                         ";wait:4;shot:host.png;" + click_at("np_host_create") + ";wait:10;shot:made.png;wait:300;quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}},
               .shots = {"home.png", "host.png", "made.png"}});
    stop = true;
    guest_thread.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "netplay_button", th)) << "NETPLAY beside PLAY";
    EXPECT_TRUE(probe_holds(r.shots.at("host.png"), "np_room_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("made.png"), "np_room_modal", th)) << "created: the modal closed";
    ASSERT_FALSE(file_seen.empty()) << "no room file beside the program\n" << r.run.err;
    EXPECT_EQ(file_seen.rfind("Ann's Lobby\nKestravo demo\n0.0.0.0:" + std::to_string(port) + "\nAnn\n", 0), 0u)
        << file_seen;
    EXPECT_TRUE(seated) << "the guest got no update with its seat";
    EXPECT_TRUE(chat) << "the guest's chat line did not come back";
    EXPECT_TRUE(beacon) << "no beacon answered the browse";
    EXPECT_TRUE(refused) << "another build was not refused";
    EXPECT_NE(r.run.err.find("netplay: LAN join refused: guest build \"another\""), std::string::npos) << r.run.err;
    EXPECT_FALSE(fs::exists(room_file)) << "the host's room file outlived the program";
}

// An odd player name from settings.toml names the room, its file and every
// record as one whole line of text. A raw line feed shifted every line after
// it, so the room sent no beacon and refused each guest's empty password; a
// name longer than a seat's 63 bytes was cut inside a character.
TEST(LanTableProcess, AnOddPlayerNameStaysOneWholeFieldInTheRoomAndItsRecords) {
    NEED_XVFB();
    if (!has_network_address()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    const std::string grin = "\xF0\x9F\x98\x80";
    auto times = [&](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += grin;
        return t;
    };
    const std::string fifteen = times(15);
    // A chat line is cut to 255 bytes: 64 emoji are 256.
    const std::string long_line = times(64);
    const struct {
        const char* what;
        std::string toml, shown;
    } cases[] = {
        {"a line feed", "Ann\\nEve", "Ann Eve"},
        {"sixteen emoji, 64 bytes", fifteen + grin, fifteen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallTree tree;
        fs::create_directories(tree.root / "app");
        tree.install(tree.root / "app");
        const int port = dbgtest::free_port();
        ASSERT_GT(port, 0);
        startup_test::write_text(tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                                 "preferred_port=" + std::to_string(port) + "\n");
        startup_test::write_text(tree.root / "app" / "settings.toml",
                                 "[netplay]\nplayer_name = \"" + c.toml + "\"\nlan_broadcast = \"127.0.0.1\"\n");
        const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";
        std::atomic<bool> stop{false};
        std::string file_seen;
        std::vector<std::string> updates, beacons;
        std::thread guest_thread([&] {
            TableGuest g(port), browser(port);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            while (!stop && std::chrono::steady_clock::now() < end) {
                if (file_seen.empty() && fs::exists(room_file)) file_seen = startup_test::read_text(room_file);
                if (!file_seen.empty()) {
                    g.send(join_record(KESTRAVO_VERSION));
                    browser.send("TAVR1 BROWSE\n");
                    const bool seated = g.has("TAVR3 UPDATE\n");
                    if (seated) g.send("TAVR5 CHATREQ\nguest-1\n" + long_line + "\n");
                    if (seated && g.has("TAVR5 CHAT\nguest-1\n") && browser.has("TAVR1 BEACON\n")) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            updates = g.got;
            beacons = browser.got;
        });
        const LauncherRun r =
            run_launcher(tree, {.script = "wait:3;view:netplay_mode;wait:3;" + click_at("np_mode_host") + ";wait:4;" +
                                          click_at("np_host_create") + ";wait:300;quit",
                                .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
        stop = true;
        guest_thread.join();
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        ASSERT_FALSE(file_seen.empty()) << "no room file beside the program\n" << r.run.err;
        const std::string room = c.shown + "'s Lobby";
        EXPECT_EQ(file_seen.rfind(room + "\nKestravo demo\n0.0.0.0:" + std::to_string(port) + "\n" + c.shown + "\n", 0),
                  0u)
            << file_seen;
        auto any_starts = [](const std::vector<std::string>& got, const std::string& head, const std::string& then) {
            for (const std::string& g : got) {
                const size_t at = g.find('\n', head.size());
                if (g.rfind(head, 0) == 0 && at != std::string::npos && g.compare(at, then.size(), then) == 0)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(any_starts(beacons, "TAVR1 BEACON\n" + room + "\nKestravo demo\n0.0.0.0:", "\n"))
            << (beacons.empty() ? std::string("no beacon") : beacons.front());
        // The update: seat count, host seat, started, session; then the host's id and name.
        EXPECT_TRUE(any_starts(updates, "TAVR3 UPDATE\n2\n0\n0\n", "\n"));
        bool host_named = false;
        for (const std::string& u : updates)
            host_named = host_named || (u.rfind("TAVR3 UPDATE\n", 0) == 0 &&
                                        u.find("\n" + c.shown + "\nguest-1\nBo\n") != std::string::npos);
        EXPECT_TRUE(host_named) << (updates.empty() ? std::string("no update") : updates.front());
        // The name the launcher remembers is a whole one the next start reads.
        const PSXMorvekV4::UserSettings kept = PSXMorvekV4::load_user_settings(tree.root / "app" / "settings.toml");
        EXPECT_FALSE(kept.file_unreadable) << startup_test::read_text(tree.root / "app" / "settings.toml");
        const std::string chat = "TAVR5 CHAT\nguest-1\nBo\n" + times(63) + "\n";
        EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [&](const std::string& u) { return u == chat; }))
            << "the chat line was not cut before its last whole character: " << [&] {
                   for (const std::string& u : updates)
                       if (u.rfind("TAVR5 CHAT\nguest-1\n", 0) == 0) return u;
                   return std::string("no chat");
               }();
    }
}

namespace {

// A LAN room's host played by the test on `port`: it seats the guest whose
// JOIN it hears, sends START until the guest's pulses stop, then plays the
// match in a headless copy; `matches` times, the session raised by one each
// time.
struct LoopbackLanHost {
    std::vector<std::string> logs;
    std::vector<int> exits;
    std::atomic<bool> stop{false};
    std::thread thread;
    LoopbackLanHost(const InstallTree& tree, int port, uint32_t first, int matches) {
        thread = std::thread([this, &tree, port, first, matches] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (uint32_t session = first; session < first + uint32_t(matches) && !stop; ++session) {
                const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_ANY);
                a.sin_port = htons(static_cast<uint16_t>(port));
                if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    close(fd);
                    return;
                }
                bool seated = false, dialled = false;
                auto quiet_since = std::chrono::steady_clock::now();
                sockaddr_in guest{};
                while (!stop && std::chrono::steady_clock::now() < end) {
                    char b[4096];
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    const ssize_t n = recvfrom(fd, b, sizeof b - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                    if (n > 0) {
                        const std::string rec(b, static_cast<size_t>(n));
                        auto reply = [&](const std::string& t) {
                            sendto(fd, t.data(), t.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
                        };
                        if (rec.rfind("TAVR1 PING", 0) == 0) reply("TAVR1 PONG\n");
                        // Not a room record: the guest's match dialling the room's port.
                        if (seated && rec.rfind("TAVR", 0) != 0) dialled = true;
                        if (rec.rfind("TAVR3 JOIN\n", 0) == 0) {
                            quiet_since = std::chrono::steady_clock::now();
                            guest = from;
                            const size_t id_end = rec.find('\n', 11);
                            const std::string id = rec.substr(11, id_end - 11);
                            const size_t name_end = rec.find('\n', id_end + 1);
                            const std::string name = rec.substr(id_end + 1, name_end - id_end - 1);
                            reply("TAVR3 UPDATE\n2\n0\n0\n" + std::to_string(session) + "\nhost-1\nAnn\n" + id + "\n" +
                                  name + "\n");
                            seated = true;
                        }
                    }
                    const auto now = std::chrono::steady_clock::now();
                    if (seated) {
                        const std::string start =
                            "TAVR1 START\n" + std::to_string(session) + "\n4\n8\n0\nopenbios\n0\n\n";
                        sendto(fd, start.data(), start.size(), 0, reinterpret_cast<sockaddr*>(&guest), sizeof guest);
                        // The guest's launcher took the launch: its match dials
                        // this port, and its pulses stop.
                        if (dialled || now - quiet_since > std::chrono::milliseconds(1500)) break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                close(fd);
                if (!seated || stop) return;
                const fs::path home = tree.root / ("host" + std::to_string(session - first));
                fs::create_directories(home / "cards");
                const startup_test::RunResult r = startup_test::run_program(
                    KV_KESTRAVO_BIN,
                    {"--headless", "--bios", (tree.root / "bios.rom").string(), "--disc", demo_cue().string(),
                     "--memcard-dir", (home / "cards").string(), "--exit-at-frame", "120", "--netplay", "--net-slot",
                     "0", "--net-bind", "0.0.0.0:" + std::to_string(port), "--net-session-id", std::to_string(session),
                     "--net-delay", "4"},
                    {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_NET_LIVENESS_MS", "5000"}}, home);
                logs.push_back(r.out + r.err);
                exits.push_back(r.exit_code);
            }
        });
    }
    void join() {
        stop = true;
        thread.join();
    }
};

// The matches' games in the launcher's window draw in software: the room's
// road is what these cases are about, and OpenGL on llvmpipe at up to 4x
// makes a short match several times longer on a loaded host.
const std::string kSoftwareGames = "[video]\nrenderer = \"software\"\n";

// A guest's install with its player name, and the keys that type the
// room's code for `port` into Join Direct and join.
std::string lan_guest(InstallTree& tree, int port) {
    fs::create_directories(tree.root / "app" / "mods");
    tree.install(tree.root / "app");
    fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", tree.root / "app" / "mods" / "bundled",
             fs::copy_options::recursive);
    startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\"\n" + kSoftwareGames);
    char code[128];
    if (!np_room_code_with_salt(5, "127.0.0.1", std::to_string(port).c_str(), code, sizeof code)) return {};
    std::string typing;
    for (size_t at = 0; at < std::strlen(code); at += 20) typing += "text:" + std::string(code).substr(at, 20) + ";";
    return "view:netplay_mode;wait:3;" + click_at("np_mode_join") + ";wait:4;" + typing + "wait:2;key:Return;";
}

size_t count_in(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A LAN guest's match from its launcher: the guest joins a room by its code
// in Join Direct; when the room's host starts, the launcher takes the launch
// and the game plays it against the host. The room's host is the test (on
// loopback) until the start, then a second kestravo bound to the room's port.
TEST(LanTableProcess, AGuestsLauncherTakesTheStartAndPlaysTheHostsMatch) {
    NEED_XVFB();
    InstallTree tree;
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    const std::string join = lan_guest(tree, port);
    ASSERT_FALSE(join.empty());
    const uint32_t session = 4242;
    LoopbackLanHost host(tree, port, session, 1);
    const LauncherRun r = run_launcher(
        tree, {.script = join + "within:900:netplay:wait-start;quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}, {"PSX_NET_LIVENESS_MS", "5000"}},
               .shots = {}});
    host.join();
    const std::string guest_log = r.run.out + r.run.err;
    EXPECT_EQ(guest_log.find("[dbg] script stopped"), std::string::npos) << guest_log;
    ASSERT_EQ(host.logs.size(), 1u) << "the host never seated the guest\n" << guest_log;
    // The guest plays on the port its launcher joined with.
    EXPECT_TRUE(std::regex_search(
        guest_log, std::regex("psxmorvek: launcher netplay slot=1 bind=0\\.0\\.0\\.0:[1-9][0-9]* "
                              "peer=127\\.0\\.0\\.1:" +
                              std::to_string(port) + " session=" + std::to_string(session) + " delay=4")))
        << guest_log;
    EXPECT_NE(guest_log.find("psx_netplay: started transport=lan"), std::string::npos) << guest_log;
    EXPECT_NE(host.logs[0].find("psx_netplay: started transport=lan"), std::string::npos) << host.logs[0];
    EXPECT_EQ(host.exits[0], 0) << host.logs[0];
}

// The guest's side of a rematch: after the host's match the guest's launcher
// is back in the room, pulses its JOIN from a new socket, takes the host's
// next start (the session raised by one) and plays it as a rematch in the
// same process.
TEST(LanTableProcess, AGuestsLauncherComesBackToTheRoomAndPlaysTheHostsRematch) {
    NEED_XVFB();
    InstallTree tree;
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    const std::string join = lan_guest(tree, port);
    ASSERT_FALSE(join.empty());
    const uint32_t first = 4242;
    LoopbackLanHost host(tree, port, first, 2);
    const LauncherRun r = run_launcher(
        tree, {.script = join + "within:900:netplay:wait-start;within:900:netplay:wait-start;wait:5;quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}, {"PSX_NET_LIVENESS_MS", "5000"}},
               .shots = {}});
    host.join();
    const std::string guest_log = r.run.out + r.run.err;
    EXPECT_EQ(guest_log.find("[dbg] script stopped"), std::string::npos) << guest_log;
    ASSERT_EQ(host.logs.size(), 2u) << guest_log;
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::regex_search(
            guest_log, std::regex("psxmorvek: launcher netplay slot=1 bind=0\\.0\\.0\\.0:[1-9][0-9]* "
                                  "peer=127\\.0\\.0\\.1:" +
                                  std::to_string(port) + " session=" + std::to_string(first + i) + " delay=4")))
            << guest_log;
        EXPECT_NE(host.logs[i].find("psx_netplay: started transport=lan"), std::string::npos) << host.logs[i];
        EXPECT_EQ(host.exits[i], 0) << host.logs[i];
    }
    EXPECT_EQ(count_in(guest_log, "psx_netplay: started transport=lan"), 2u) << guest_log;
    EXPECT_NE(guest_log.find("(rematch)"), std::string::npos) << "the rematch loads its BIOS again\n" << guest_log;
    EXPECT_NE(guest_log.find("psxmorvek: rematch from lobby (netplay=1)"), std::string::npos) << guest_log;
    EXPECT_NE(guest_log.find("psxmorvek: launcher closed; exiting."), std::string::npos) << guest_log;
    EXPECT_EQ(r.run.exit_code, 0) << guest_log;
}

// The host's hands on its LAN room: dragging the guest's handle onto the
// host's own seat swaps the two seats, and the kick button sends the guest
// away. The guest is the test, on loopback, pulsing its JOIN as a launcher does.
TEST(LanTableProcess, TheHostSwapsSeatsWithItsGuestAndKicksIt) {
    NEED_XVFB();
    InstallTree tree;
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    startup_test::write_text(tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n");
    const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";
    std::atomic<bool> stop{false};
    bool seated = false, swapped = false, kicked = false;
    std::thread guest_thread([&] {
        TableGuest g(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        auto pulse = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        while (!stop && !kicked && std::chrono::steady_clock::now() < end) {
            if (fs::exists(room_file) && std::chrono::steady_clock::now() - pulse > std::chrono::milliseconds(400)) {
                g.send(join_record(KESTRAVO_VERSION));
                pulse = std::chrono::steady_clock::now();
            }
            seated = seated || g.has("TAVR3 UPDATE\n2\n0\n0\n");
            swapped = swapped || g.has("TAVR3 UPDATE\n2\n1\n0\n");
            kicked = kicked || g.has("TAVR1 KICK\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The room's seat rows, P1 at y 176 and 46 pixels a seat: the drag
    // handle at the left, the kick button at the right. After the swap the
    // guest sits in P1.
    const std::string drag_p2_onto_p1 = "drag:38,222,38,176";
    const std::string kick_p1 = "click:647,176";
    const LauncherRun r = run_launcher(
        tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) + ";netplay:wait-players=2;wait:10;" +
                         drag_p2_onto_p1 + ";wait:20;shot:swapped.png;" + kick_p1 + ";wait:20;shot:kicked.png;quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}},
               .shots = {"swapped.png", "kicked.png"}});
    stop = true;
    guest_thread.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.err.find("netplay command refused"), std::string::npos) << r.run.err;
    ASSERT_TRUE(seated) << r.run.err;
    EXPECT_TRUE(swapped) << "the guest heard of no host in seat 1\n" << r.run.err;
    EXPECT_TRUE(kicked) << "the guest was not kicked\n" << r.run.err;
}

// A room file that cannot be written (a folder holds its name) makes no room,
// and says so with the reason: it was told as the port being in use.
TEST(LanTableProcess, ARoomFileThatCannotBeWrittenIsSaidSoNotAsAPortInUse) {
    NEED_XVFB();
    if (!has_network_address()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    InstallTree tree;
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    install_ann_hosting(tree, port);
    const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";
    fs::create_directories(room_file / "kept");
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;view:netplay_mode;wait:3;" + click_at("np_mode_host") + ";wait:4;" +
                                      click_at("np_host_create") + ";wait:10;shot:refused.png;quit",
                            .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                            .shots = {"refused.png"}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("psxmorvek: LAN room not made: its room file " + room_file.string() +
                             " cannot be written: Is a directory"),
              std::string::npos)
        << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("refused.png"), "np_room_modal", psx_theme())) << "the modal stays to try again";
    EXPECT_TRUE(fs::is_directory(room_file / "kept")) << "the folder is left as it was";
}

// A guest whose player name holds a line feed joins under one name line: a
// raw one put half the name in the password's place and shifted the offers.
TEST(LanTableProcess, AGuestsNameWithALineFeedReachesTheHostAsOneLine) {
    NEED_XVFB();
    InstallTree tree;
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    const int guest_port = dbgtest::free_port();
    ASSERT_GT(guest_port, 0);
    startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\\nBee\"\n");
    std::atomic<bool> stop{false};
    std::string join;
    std::thread host_thread([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && join.empty() && std::chrono::steady_clock::now() < end) {
            char b[4096];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, b, sizeof b - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const std::string rec(b, static_cast<size_t>(n));
            if (rec.rfind("TAVR1 PING", 0) == 0)
                sendto(fd, "TAVR1 PONG\n", 11, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            if (rec.rfind("TAVR3 JOIN\n", 0) == 0) join = rec;
        }
        close(fd);
    });
    const LauncherRun r = run_launcher(tree, {.script = "netplay:join=127.0.0.1:" + std::to_string(port) +
                                                        ",0.0.0.0:" + std::to_string(guest_port) + ";wait:90;quit",
                                              .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    stop = true;
    host_thread.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_FALSE(join.empty()) << r.run.err;
    // Head, player id, name, an empty password, then the offers from the BIOS choice on.
    std::vector<std::string> lines;
    for (size_t at = 0, lf; (lf = join.find('\n', at)) != std::string::npos; at = lf + 1)
        lines.push_back(join.substr(at, lf - at));
    ASSERT_GE(lines.size(), 5u) << join;
    EXPECT_EQ(lines[2], "Bo Bee") << join;
    EXPECT_EQ(lines[3], "") << join;
    EXPECT_TRUE(lines[4] == "openbios" || lines[4] == "scph1001") << join;
}

// A LAN guest's own seat: dragging its row onto the host's asks the host
// for that seat (the seat is taken, so the host is asked, not told), and a
// kick from the host takes the guest out of the room. The host is the test,
// on loopback.
TEST(LanTableProcess, AGuestAsksTheHostForItsSeatAndLeavesTheRoomWhenKicked) {
    NEED_XVFB();
    InstallTree tree;
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    const int guest_port = dbgtest::free_port();
    ASSERT_GT(guest_port, 0);
    startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\"\n");
    std::atomic<bool> stop{false};
    bool seated = false, asked = false;
    std::thread host_thread([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < end) {
            char b[4096];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, b, sizeof b - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const std::string rec(b, static_cast<size_t>(n));
            auto reply = [&](const std::string& t) {
                sendto(fd, t.data(), t.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            };
            if (rec.rfind("TAVR1 PING", 0) == 0) reply("TAVR1 PONG\n");
            if (rec.rfind("TAVR3 JOIN\n", 0) == 0 && !asked) {
                const size_t id_end = rec.find('\n', 11);
                const std::string id = rec.substr(11, id_end - 11);
                reply("TAVR3 UPDATE\n2\n0\n0\n7\nhost-1\nAnn\n" + id + "\nBo\n");
                seated = true;
            }
            if (rec.rfind("TAVR5 SEATMOVE\n", 0) == 0 && rec.size() > 2 &&
                rec.compare(rec.size() - 3, 3, "\n0\n") == 0) {
                asked = true;
                reply("TAVR1 KICK\n");
            }
        }
        close(fd);
    });
    const LauncherRun r = run_launcher(
        tree, {.script = "netplay:join=127.0.0.1:" + std::to_string(port) + ",0.0.0.0:" + std::to_string(guest_port) +
                         ";netplay:wait-players=2;wait:10;drag:38,222,38,176;wait:60;netplay:leave;quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    stop = true;
    host_thread.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(seated) << r.run.err;
    EXPECT_TRUE(asked) << "the host was not asked for seat 0\n" << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] netplay command refused: leave"), std::string::npos)
        << "the kicked guest was still in the room\n"
        << r.run.err;
}

// A match started from the launcher's LAN room comes back to that room when
// the other side leaves, in the same process: the launcher opens again, its
// script goes on, and the next start is a rematch with the session raised by
// one. The room's guest is the test on loopback; each match's other side is
// a headless kestravo dialling the room's port with the START's session.
TEST(LanTableProcess, AMatchFromTheRoomComesBackToItAndTheNextStartIsARematch) {
    NEED_XVFB();
    InstallTree tree;
    fs::create_directories(tree.root / "app" / "mods");
    tree.install(tree.root / "app");
    fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", tree.root / "app" / "mods" / "bundled",
             fs::copy_options::recursive);
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    startup_test::write_text(tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n" + kSoftwareGames);
    const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";
    std::atomic<bool> stop{false};
    std::vector<uint32_t> sessions;
    std::vector<std::string> peer_logs;
    std::thread guest_thread([&] {
        TableGuest g(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        auto pulse = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        while (!stop && sessions.size() < 2 && std::chrono::steady_clock::now() < end) {
            if (fs::exists(room_file) && std::chrono::steady_clock::now() - pulse > std::chrono::milliseconds(400)) {
                g.send(join_record(KESTRAVO_VERSION));
                pulse = std::chrono::steady_clock::now();
            }
            g.has("");
            uint32_t session = 0;
            for (const std::string& rec : g.got) {
                if (rec.rfind("TAVR1 START\n", 0) == 0) session = uint32_t(std::stoul(rec.substr(12)));
            }
            g.got.clear();
            if (session == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // The match: the room's host binds its port, this side dials it.
            sessions.push_back(session);
            const fs::path home = tree.root / ("peer" + std::to_string(sessions.size()));
            fs::create_directories(home / "cards");
            const startup_test::RunResult r = startup_test::run_program(
                KV_KESTRAVO_BIN,
                {"--headless",
                 "--bios",
                 (tree.root / "bios.rom").string(),
                 "--disc",
                 demo_cue().string(),
                 "--memcard-dir",
                 (home / "cards").string(),
                 "--exit-at-frame",
                 "120",
                 "--netplay",
                 "--net-slot",
                 "1",
                 "--net-bind",
                 "0.0.0.0:0",
                 "--net-peer",
                 "127.0.0.1:" + std::to_string(port),
                 "--net-session-id",
                 std::to_string(session),
                 "--net-delay",
                 "4"},
                {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_NET_LIVENESS_MS", "5000"}}, home);
            peer_logs.push_back(r.out + r.err);
            pulse = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        }
    });
    const std::string match =
        "within:900:netplay:wait-players=2;within:900:netplay:play;within:900:netplay:wait-start;";
    const LauncherRun r = run_launcher(
        tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) + ";" + match + "wait:3;netplay:status;" +
                         match + "within:600:netplay:wait-players=1;wait:5;shot:back.png;quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}, {"PSX_NET_LIVENESS_MS", "5000"}},
               .shots = {"back.png"}});
    stop = true;
    guest_thread.join();
    const std::string log = r.run.out + r.run.err;
    EXPECT_EQ(log.find("[dbg] script stopped"), std::string::npos) << log;
    ASSERT_EQ(sessions.size(), 2u) << log;
    EXPECT_EQ(sessions[1], sessions[0] + 1) << "the rematch's session is the next one";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(log.find("psxmorvek: launcher netplay slot=0 bind=127.0.0.1:" + std::to_string(port) +
                           " peer=(learned) session=" + std::to_string(sessions[i])),
                  std::string::npos)
            << log;
        EXPECT_NE(peer_logs[i].find("psx_netplay: started transport=lan"), std::string::npos) << peer_logs[i];
    }
    EXPECT_NE(log.find("(rematch)"), std::string::npos) << "the rematch loads its BIOS again\n" << log;
    EXPECT_NE(log.find("psxmorvek: rematch from lobby (netplay=1)"), std::string::npos) << log;
    EXPECT_NE(log.find("psxmorvek: launcher closed; exiting."), std::string::npos) << log;
    EXPECT_EQ(r.run.exit_code, 0) << log;
    // The room says how the first match ended, under its seats.
    EXPECT_NE(log.find("[dbg] netplay-status The match ended: the other player left or stopped responding."),
              std::string::npos)
        << log;
    // Back in the room after a match the guest left, the guest's seat is
    // free again (the room waits for one player); the host's name is drawn
    // (P1 at y 176).
    const startup_test::Picture& back = r.shots.at("back.png");
    EXPECT_TRUE(name_drawn(back, 112, 176));
}

namespace {

// Two launchers meet in a loopback LAN room (Ann hosts, Bo joins), each
// with its own variables and arguments added, play one match and print the
// room's status once back in it.
struct RoomSide {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string script;  // once in the room; empty: wait for the start, print the status, quit
    std::vector<std::string> shots;  // names its script writes
    std::string log;
    std::map<std::string, startup_test::Picture> pictures;
    int exit = -1;
    int port = 0;  // the host's room port, the guest's join port
};
void play_from_a_room(RoomSide& host_side, RoomSide& guest_side) {
    InstallTree host_tree, guest_tree;
    for (InstallTree* t : {&host_tree, &guest_tree}) install_with_packages(*t);
    const int port = dbgtest::free_port();
    const int guest_port = dbgtest::free_port();
    if (port <= 0 || guest_port <= 0) return;
    startup_test::write_text(host_tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n" + kSoftwareGames);
    startup_test::write_text(guest_tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Bo\"\nlan_broadcast = \"127.0.0.1\"\n" + kSoftwareGames);
    host_side.port = port;
    guest_side.port = guest_port;
    const fs::path room_file = host_tree.root / "app" / "netplay_lan_lobby.txt";
    const std::string status = "within:900:netplay:wait-start;wait:5;netplay:status;quit";
    const std::string host_script = !host_side.script.empty()
                                        ? host_side.script
                                        : "within:900:netplay:wait-players=2;within:900:netplay:play;" + status;
    for (auto [side, tree] : {std::pair{&host_side, &host_tree}, std::pair{&guest_side, &guest_tree}}) {
        side->env["XDG_CONFIG_HOME"] = (tree->root / "config").string();
        side->env["PSX_NET_LIVENESS_MS"] = "5000";
        if (std::find(side->args.begin(), side->args.end(), "--exit-at-frame") == side->args.end())
            for (const char* a : {"--exit-at-frame", "1500"}) side->args.push_back(a);
    }
    LauncherRun guest;
    std::thread guest_thread([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(room_file) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        guest = run_launcher(guest_tree, {.script = "wait:3;netplay:join=127.0.0.1:" + std::to_string(port) +
                                                    ",0.0.0.0:" + std::to_string(guest_port) + ";" +
                                                    (guest_side.script.empty() ? status : guest_side.script),
                                          .env = guest_side.env,
                                          .args = guest_side.args,
                                          .shots = guest_side.shots});
    });
    const LauncherRun host =
        run_launcher(host_tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) + ";" + host_script,
                                 .env = host_side.env,
                                 .args = host_side.args,
                                 .shots = host_side.shots});
    guest_thread.join();
    host_side.log = host.run.out + host.run.err;
    host_side.exit = host.run.exit_code;
    host_side.pictures = host.shots;
    guest_side.log = guest.run.out + guest.run.err;
    guest_side.exit = guest.run.exit_code;
    guest_side.pictures = guest.shots;
}

// The demo's title configuration with `edit` applied to its text, in `dir`.
fs::path edited_title(const fs::path& dir, const std::function<void(std::string&)>& edit) {
    std::string title = startup_test::read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    edit(title);
    const fs::path p = dir / "edited.game.toml";
    startup_test::write_text(p, title);
    return p;
}

}  // namespace

// A LAN room's rollback match that ends for a divergence no episode can
// heal (the guest's machine forked, and it refuses every episode the host
// begins, with no snapshot to offer): the host ends it, its BYE tells the
// guest why, and both launchers are back in the room saying that the
// players' games no longer agree, not that the other player left.
TEST(LanTableProcess, AMatchEndedForADivergenceSaysSoInBothRooms) {
    NEED_XVFB();
    RoomSide host, guest;
    guest.env = {{"PSX_NET_FORCE_DESYNC_TICK", "320"},
                 {"PSX_NET_RB_FOLLOW_REFUSE", "1000"},
                 {"PSX_NET_RB_FOLLOW_NO_OFFER", "1"}};
#if defined(__SANITIZE_ADDRESS__)
    // Between its third and fourth episodes the host runs 104 ticks again and
    // plays 72 more. A sanitized build, several times slower than the paced
    // release build, takes about the guest's whole 20 s wait for a begin over
    // them, and the guest would end the match itself first: three times that
    // wait keeps the guest following, as in the release build.
    guest.env["PSX_NET_ADMIT_STALL_MS"] = "60000";
#endif
    play_from_a_room(host, guest);
    EXPECT_NE(host.log.find("psxmorvek: rb episode aborted; the match ends\n"), std::string::npos) << host.log;
    EXPECT_NE(guest.log.find("psxmorvek: netplay the host ended the match for a divergence at tick "),
              std::string::npos)
        << guest.log;
    for (const RoomSide* side : {&host, &guest}) {
        SCOPED_TRACE(side == &host ? "host" : "guest");
        const std::string& log = side->log;
        EXPECT_NE(log.find("psx_netplay: started transport=lan"), std::string::npos) << log;
        EXPECT_NE(log.find("[dbg] netplay-status The match ended: the players' games no longer agree (their "
                           "frames differ).\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("the other player left"), std::string::npos) << log;
        EXPECT_EQ(log.find("[dbg] script stopped"), std::string::npos) << log;
        EXPECT_EQ(side->exit, 0) << log;
    }
}

// A room's match whose machines qualify no common host profile (the guest's
// title names other qualification digests for the same rules) ends before
// its first tick; both launchers are back in the room saying which
// agreement failed, each with the refusal its side ended on.
TEST(LanTableProcess, AMatchWithoutACommonHostProfileSaysWhyInBothRooms) {
    NEED_XVFB();
    const InstallTree scratch;
    RoomSide host, guest;
    guest.args = {"--game", edited_title(scratch.root, [](std::string& title) {
                                for (size_t at = title.find("qualification_sha256 = \"6b"); at != std::string::npos;
                                     at = title.find("qualification_sha256 = \"6b", at + 1))
                                    title[at + 24] = '7';
                            }).string()};
    play_from_a_room(host, guest);
    const std::regex refused("psxmorvek: netplay refused: (host_profile_[a-z_]+); restart with a common qualified");
    for (const RoomSide* side : {&host, &guest}) {
        SCOPED_TRACE(side == &host ? "host" : "guest");
        const std::string& log = side->log;
        EXPECT_NE(log.find("psx_netplay: started transport=lan"), std::string::npos) << log;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, refused)) << log;
        EXPECT_NE(log.find("[dbg] netplay-status The match ended: the machines settled on no common host profile (" +
                           m[1].str() + ").\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("rb live dig local"), std::string::npos) << "no tick ran\n" << log;
        EXPECT_EQ(log.find("the other player left"), std::string::npos) << log;
        EXPECT_EQ(log.find("[dbg] script stopped"), std::string::npos) << log;
        EXPECT_EQ(side->exit, 0) << log;
    }
}

// A room's match whose start this host cannot qualify for (the guest's
// title offers its rules only for the other backend) never links: the
// guest's launcher comes back to its room saying why instead of the program
// ending, and the host, whom nobody joins, comes back saying that it could
// not connect.
TEST(LanTableProcess, AMatchThisHostCannotQualifyForGoesBackToTheRoomSayingWhy) {
    NEED_XVFB();
    const InstallTree scratch;
    RoomSide host, guest;
    host.env = {{"PSX_NET_LINK_MS", "3000"}};
    guest.args = {"--game", edited_title(scratch.root, [](std::string& title) {
                                for (size_t at = title.find("backend = 2,"); at != std::string::npos;
                                     at = title.find("backend = 2,", at + 1))
                                    title[at + 10] = '1';
                            }).string()};
    play_from_a_room(host, guest);
    const std::string why = "No qualified simulation profile matches this CPU, backend and session route.";
    EXPECT_NE(guest.log.find("psxmorvek: netplay refused: " + why + "\n"), std::string::npos) << guest.log;
    EXPECT_NE(guest.log.find("[dbg] netplay-status The match ended: the machines settled on no common host profile "
                             "(no qualified simulation profile matches this CPU, backend and session route).\n"),
              std::string::npos)
        << guest.log;
    EXPECT_EQ(guest.log.find("psx_netplay: started"), std::string::npos) << guest.log;
    EXPECT_NE(host.log.find("[dbg] netplay-status The match ended: could not connect to the other player in time.\n"),
              std::string::npos)
        << host.log;
    for (const RoomSide* side : {&host, &guest}) {
        SCOPED_TRACE(side == &host ? "host" : "guest");
        EXPECT_EQ(side->log.find("[dbg] script stopped"), std::string::npos) << side->log;
        EXPECT_EQ(side->exit, 0) << side->log;
    }
}

// A guest that goes silent (killed, or gone without its LEAVE) leaves its
// seat once the room has not heard it for five seconds; the host's room is
// then one player, and Play starts nothing.
TEST(LanTableProcess, ASilentGuestsSeatIsFreedAndPlayStartsNothingWithoutIt) {
    NEED_XVFB();
    InstallTree tree;
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    startup_test::write_text(tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n" + kSoftwareGames);
    const fs::path room_file = tree.root / "app" / "netplay_lan_lobby.txt";
    std::atomic<bool> stop{false};
    double freed_after_s = -1;
    std::thread guest_thread([&] {
        TableGuest g(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto pulse = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        auto seated = std::chrono::steady_clock::time_point{};
        // Bo pulses until seated and a second more, then is never heard again.
        while (!stop && std::chrono::steady_clock::now() < end) {
            const auto t = std::chrono::steady_clock::now();
            const bool bo = startup_test::read_text(room_file).find("\nBo\n") != std::string::npos;
            if (bo && seated == std::chrono::steady_clock::time_point{}) seated = t;
            const bool pulsing =
                seated == std::chrono::steady_clock::time_point{} || t - seated < std::chrono::seconds(1);
            if (pulsing && fs::exists(room_file) && t - pulse > std::chrono::milliseconds(400)) {
                g.send(join_record(KESTRAVO_VERSION));
                pulse = t;
            }
            if (!pulsing && !bo) {
                freed_after_s = std::chrono::duration<double>(t - pulse).count();
                return;
            }
            g.has("");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const LauncherRun r = run_launcher(
        tree, {.script = "netplay:host=127.0.0.1:" + std::to_string(port) +
                         ";within:900:netplay:wait-players=2;within:900:netplay:wait-players=1;within:60:netplay:play;"
                         "quit",
               .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    stop = true;
    guest_thread.join();
    const std::string log = r.run.out + r.run.err;
    EXPECT_EQ(r.run.exit_code, 0) << log;
    EXPECT_GT(freed_after_s, 4.5) << "the seat outlived no pulse it missed\n" << log;
    EXPECT_LT(freed_after_s, 6.0) << log;
    EXPECT_EQ(log.find("[dbg] script stopped: still waiting after 900 frames"), std::string::npos) << log;
    EXPECT_NE(log.find("[dbg] script stopped: still waiting after 60 frames: netplay:play"), std::string::npos) << log;
    EXPECT_EQ(log.find("[dbg] netplay-start"), std::string::npos) << log;
}

// A guest that ends its launcher during the match (its exit frame) left: the
// host, back in its room, frees that seat at once, so Play starts nothing.
// Each side played on the endpoint it was given: the host on its room's
// loopback address, the guest on the port it joined with.
TEST(LanTableProcess, AGuestThatQuitsMidMatchFreesItsSeatForTheRoomsNextPlay) {
    NEED_XVFB();
    RoomSide host, guest;
    guest.args = {"--exit-at-frame", "900"};
    host.script =
        "within:900:netplay:wait-players=2;within:900:netplay:play;within:900:netplay:wait-start;wait:5;"
        "netplay:status;within:60:netplay:play;quit";
    play_from_a_room(host, guest);
    ASSERT_GT(host.port, 0);
    EXPECT_NE(host.log.find("psxmorvek: launcher netplay slot=0 bind=127.0.0.1:" + std::to_string(host.port) + " "),
              std::string::npos)
        << host.log;
    EXPECT_NE(guest.log.find("psxmorvek: launcher netplay slot=1 bind=0.0.0.0:" + std::to_string(guest.port) + " "),
              std::string::npos)
        << guest.log;
    EXPECT_NE(guest.log.find("psx_netplay: started transport=lan"), std::string::npos) << guest.log;
    EXPECT_NE(host.log.find("[dbg] netplay-status The match ended: the other player left or stopped responding."),
              std::string::npos)
        << host.log;
    EXPECT_EQ(count_in(host.log, "[dbg] netplay-start"), 1u) << host.log;
    EXPECT_NE(host.log.find("[dbg] script stopped: still waiting after 60 frames: netplay:play"), std::string::npos)
        << host.log;
    EXPECT_EQ(host.exit, 0) << host.log;
}

// A host whose build has no OpenBIOS boots its own image; its LAN room says
// which: the guest's page names the file and its CRC32 as the host's own
// page does, not OpenBIOS. The start settles the session BIOS from the
// seats' offers, and both sides play the match on it.
TEST(LanTableProcess, AGuestsRoomPageNamesTheBiosFileTheHostsSessionBoots) {
    NEED_XVFB();
    RoomSide host, guest;
    host.script =
        "within:900:netplay:wait-players=2;wait:20;within:600:netplay:bios-line;within:900:netplay:play;"
        "within:900:netplay:wait-start;wait:5;netplay:status;quit";
    guest.script =
        "within:600:netplay:bios-line;wait:5;shot:room.png;within:900:netplay:wait-start;wait:5;netplay:status;quit";
    guest.shots = {"room.png"};
    play_from_a_room(host, guest);
    const std::regex line(
        R"(\[dbg\] netplay-bios-line (Host has selected bios\.rom \(CRC32 [0-9A-F]{8}\) for this session\.))");
    std::smatch on_host, on_guest;
    ASSERT_TRUE(std::regex_search(host.log, on_host, line)) << host.log;
    ASSERT_TRUE(std::regex_search(guest.log, on_guest, line)) << guest.log << host.log;
    EXPECT_EQ(on_guest[1].str(), on_host[1].str()) << "the guest reads the host's file and CRC32";
    EXPECT_EQ(on_host[1].str().find("(CRC32 00000000)"), std::string::npos);
    EXPECT_EQ(guest.log.find("Host has selected OpenBIOS"), std::string::npos) << guest.log;
    EXPECT_NE(host.log.find("psxmorvek: LAN settled session BIOS = openbios\n"), std::string::npos) << host.log;
    // The line is drawn under the seats, in the theme's good colour.
    ASSERT_TRUE(guest.pictures.count("room.png"));
    EXPECT_GT(pixels_near(guest.pictures.at("room.png"), psx_theme().good, 24, 260, 480, 278), 40);
    for (const RoomSide* side : {&host, &guest}) {
        EXPECT_NE(side->log.find("psx_netplay: started transport=lan"), std::string::npos) << side->log;
        EXPECT_EQ(side->log.find("[dbg] script stopped"), std::string::npos) << side->log;
        EXPECT_EQ(side->exit, 0) << side->log;
    }
}
