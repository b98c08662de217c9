// A machine whose kernel keeps a short receive buffer (a small
// net.core.rmem_max, stood in for by a preloaded shim on one side) says so
// once, and its match plays on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "kestravo_process.h"
#include "netplay_sides.h"

namespace fs = std::filesystem;
using namespace npsides;

TEST(NetplayRecvBufferProcess, AShortReceiveBufferIsSaidOnceAndTheMatchPlays) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (!fs::exists(KV_RCVBUF_SHIM)) GTEST_SKIP() << "the receive buffer shim is not built";
    const fs::path root = test_root("np_recvbuf");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    const int pa = dbgtest::free_port(), pb = dbgtest::free_port();
    Side a{root / "a", {}}, b{root / "b", {}};
    for (int slot = 0; slot < 2; ++slot) {
        Side& s = slot ? b : a;
        std::vector<std::string> v =
            side_args(KV_KESTRAVO_BIN, s.dir, s.proc.port(), slot, 300, endpoint(slot ? pb : pa));
        if (slot) v.insert(v.end(), {"--net-peer", endpoint(pa)});
        std::vector<std::string> e = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                      "PSX_NET_LIVENESS_MS=5000"};
        if (slot) e.push_back(std::string("LD_PRELOAD=") + KV_RCVBUF_SHIM);
#if defined(__SANITIZE_ADDRESS__)
        // The shim comes before the sanitizer's runtime in the load order,
        // which the runtime refuses unless told that it is meant.
        if (slot) e.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
        s.proc.start(v, e, s.dir, s.dir / "run.log");
    }
    const int ea = exit_of(a), eb = exit_of(b);
    const std::string la = a.log(), lb = b.log();
    EXPECT_EQ(ea, 0) << la;
    EXPECT_EQ(eb, 0) << lb;
    const std::string line =
        "mnet: the kernel gave a 32768-byte receive buffer for the 262144 asked (net.core.rmem_max caps it); "
        "bursts of state chunks may be lost between pumps\n";
    size_t n = 0;
    for (size_t at = lb.find(line); at != std::string::npos; at = lb.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << lb;
    EXPECT_EQ(la.find("receive buffer for the"), std::string::npos) << la;
    const auto da = digests(la), db = digests(lb);
    EXPECT_GE(da.size(), 9u);
    EXPECT_EQ(da, db);
}
