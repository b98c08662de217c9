// A direct match's seat goes to its guest only: a stranger that replays a
// HELLO (recorded from another match, or carrying this match's session)
// neither takes the seat nor keeps the guest out, and a guest with another
// session id never seats.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "kestravo_process.h"
#include "netplay_sides.h"
#include "psx_mnet.h"

namespace fs = std::filesystem;
using namespace npsides;

namespace {

// The 22-byte HELLO a guest of slot 1 sends, of session `session`, from the
// stranger's socket to the host.
void stranger_hello(const UdpPort& from, int to_port, uint32_t session) {
    uint8_t b[64];
    const int n = mnet_proto_encode_hello_caps(b, sizeof b, kMNetMagic, session, 1, 2, 2, kMNetCapInputTail);
    ASSERT_EQ(n, 22);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(to_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(from.fd, b, size_t(n), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), n);
}

int times_in(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(NetplaySeatsProcess, AStrangerNeverTakesOrDeniesADirectMatchsSeat) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_seats");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    struct Case {
        const char* name;
        bool host_names_peer;
        const char* host_id;  // "" draws one; else PSX_NET_SESSION_ID on the host
        const char* guest_id;  // "" the drawn one; else --net-session-id on the guest
        int frames;
        bool plays;
    } const cases[] = {
        {"host_names_its_peer", true, nullptr, nullptr, 600, true},
        {"host_draws_an_id", false, "", "", 3000, true},
        {"host_is_given_an_id", false, "4242", "4242", 600, true},
        {"guest_with_a_wrong_id", false, "4242", "4243", 600, false},
    };
    const std::string build = KV_BINARY_DIR;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPort pa, pb, stranger;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        // The sides as a player starts them: no session id unless the case
        // names one.
        auto args = [&](Side& s, int slot, int own) {
            return side_args(KV_KESTRAVO_BIN, s.dir, s.proc.port(), slot, c.frames, endpoint(own), false);
        };
        std::vector<std::string> env = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                        "PSX_NET_LIVENESS_MS=5000",
                                        c.plays ? "PSX_NET_LINK_MS=20000" : "PSX_NET_LINK_MS=4000"};
        std::vector<std::string> va = args(a, 0, pa.port), ea = env;
        if (c.host_names_peer) va.insert(va.end(), {"--net-peer", endpoint(pb.port)});
        if (c.host_id && *c.host_id) ea.push_back(std::string("PSX_NET_SESSION_ID=") + c.host_id);
        a.proc.start(va, ea, a.dir, a.dir / "run.log");
        ASSERT_TRUE(says(a, "psx_netplay: started transport=lan")) << a.log();
        // The match's id: the one the host said it drew, or the one it was given.
        uint32_t id = 1;
        const std::string drawn_prefix = "psx_netplay: this match's session id is ";
        std::smatch mt;
        const std::string la0 = a.log();
        const bool drew = std::regex_search(
            la0, mt, std::regex("this match's session id is (\\d+); the guest passes --net-session-id (\\d+)\n"));
        if (c.host_id && !*c.host_id) {
            ASSERT_TRUE(drew) << la0;
            EXPECT_EQ(mt[1].str(), mt[2].str());
            id = uint32_t(std::stoul(mt[1].str()));
            EXPECT_NE(id, 0u);
            EXPECT_EQ(times_in(la0, drawn_prefix), 1);
        } else {
            EXPECT_FALSE(drew) << la0;
            if (c.host_id) id = uint32_t(std::stoul(c.host_id));
        }
        // Before the guest: a HELLO recorded from another match (session 1)
        // and one of this match's session, each sent once.
        stranger_hello(stranger, pa.port, 1);
        stranger_hello(stranger, pa.port, id);
        usleep(300000);
        std::vector<std::string> vb = args(b, 1, pb.port);
        vb.insert(vb.end(), {"--net-peer", endpoint(pa.port)});
        if (c.guest_id) vb.insert(vb.end(), {"--net-session-id", *c.guest_id ? c.guest_id : std::to_string(id)});
        b.proc.start(vb, env, b.dir, b.dir / "run.log");
        if (c.plays) {
            ASSERT_TRUE(says(b, "rb live dig local tick=64 ")) << b.log();
            // After the guest: the same two again.
            stranger_hello(stranger, pa.port, 1);
            stranger_hello(stranger, pa.port, id);
        }
        // The longest case's 3000 frames take a sanitized build under load
        // more than the release build's two minutes.
        const int xa = exit_of(a, 12000 * kSlowBuild), xb = exit_of(b, 12000 * kSlowBuild);
        const std::string la = a.log(), lb = b.log();
        const std::string stranger_line = "morvek-net: not answering " + endpoint(stranger.port) + " (";
        const std::string guest_line = "morvek-net: not answering " + endpoint(pb.port) + " (";
        if (c.plays) {
            EXPECT_EQ(xa, 0) << la;
            EXPECT_EQ(xb, 0) << lb;
            const auto da = digests(la), db = digests(lb);
            EXPECT_EQ(da.size(), db.size());
            EXPECT_GE(da.size(), size_t(c.frames / 32)) << la;
            EXPECT_EQ(da, db);
            EXPECT_EQ(la.find("could not connect"), std::string::npos) << la;
            EXPECT_EQ(la.find(guest_line), std::string::npos) << la;
            // A host that learns its peer says once that it does not answer
            // the stranger; one that named its peer never hears it.
            EXPECT_EQ(times_in(la, stranger_line), c.host_names_peer ? 0 : 1) << la;
        } else {
            const std::string ended = "The match ended: could not connect to the other player in time.";
            EXPECT_NE(la.find(ended), std::string::npos) << la;
            EXPECT_NE(lb.find(ended), std::string::npos) << lb;
            EXPECT_EQ(times_in(la, guest_line + "another session's datagram)"), 1) << la;
            EXPECT_EQ(la.find("rb live dig local tick=0 "), std::string::npos) << la;
        }
    }
}
