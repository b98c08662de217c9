// The installer's decisions that a process test cannot reach cheaply: the
// loopback route, a spectator's offers, and a start that is no match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psx_host_profile_install.h"

namespace {

// Runs the installer and the loopback check on hand-built configs against a catalog of two rules.
// The provider callback hands out g_rules and g_count, so a test fills these globals and registers
// the provider before it installs. Results come back through the config's installed flag, the
// error string and the registered caps. Provider and caps are not tied to one config, so the steps
// of a test build on each other and their order matters.
PsxHostProfileRule g_rules[2];
uint32_t g_count = 0;

// The catalog points at g_rules instead of copying it, so the array has to outlive the catalog.
int provider(const PsxHostProfileQuery*, PsxHostCatalog* out) {
    *out = {g_rules, g_count};
    return 1;
}

PsxHostProfileRule install_rule(const char* name, uint32_t flags) {
    PsxHostProfileRule r{};
    std::strncpy(r.name, name, 31);
    r.revision = 1;
    r.flags = flags;
    r.target_count = 1;
    std::memset(r.digest, 0x44, 32);
    r.targets[0] = {2, 1u << 2, 0};
    return r;
}

PsxNetplayConfig config(const char* bind, const char* peer = "") {
    PsxNetplayConfig c{};
    c.enabled = 1;
    c.slot_count = 2;
    psx_netplay_copy_addr(c.bind, bind);
    psx_netplay_copy_addr(c.peer, peer);
    return c;
}

TEST(HostProfileInstall, DirectLoopbackScope) {
    const struct {
        const char* bind;
        const char* peer;
        int scope;
    } cases[] = {
        {"127.0.0.1:7777", "", 1},
        {"127.0.0.1:0", "", 0},
        {"127.0.0.1:65535", "", 1},
        {"127.0.0.1:065535", "", 0},
        {"127.0.0.1:65536", "", 0},
        {"0.0.0.0:7777", "", 0},
        {"127.0.0.1:7777", "127.0.0.1:7778", 1},
        {"127.0.0.1:7777", "10.0.0.2:7777", 0},
        {"127.0.0.1:", "", 0},
    };
    // The port is judged by spelling as well as value: 65535 passes, 65536 and 0 do not, and
    // 065535 fails although its value is in range.
    for (const auto& c : cases) {
        const PsxNetplayConfig cfg = config(c.bind, c.peer);
        EXPECT_EQ(psx_netplay_direct_loopback_scope(&cfg), c.scope) << c.bind << " " << c.peer;
    }
    EXPECT_EQ(psx_netplay_direct_loopback_scope(nullptr), 0);
}

TEST(HostProfileInstall, WhoGetsWhichOffers) {
    g_rules[0] = install_rule("any.host", 1);
    g_rules[1] = install_rule("loopback.only", 3);
    g_count = 2;
    psx_netplay_set_host_profile_provider(provider);
    std::string error = "stale";

    PsxNetplayConfig off{};
    // A config that is not enabled succeeds without installing, and the old error text is cleared.
    EXPECT_TRUE(psx_install_required_host_profile(&off, 2, 0, 0, 0, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(off.host_profile_installed, 0);

    PsxNetplayConfig lan = config("0.0.0.0:7777");
    ASSERT_TRUE(psx_install_required_host_profile(&lan, 2, 0, 0, 0, &error)) << error;
    EXPECT_EQ(lan.host_profile_installed, 1);
    ASSERT_NE(psx_netplay_host_profile_caps(), nullptr);
    EXPECT_EQ(psx_netplay_host_profile_caps()->count, 1u);

    PsxNetplayConfig local = config("127.0.0.1:7777");
    ASSERT_TRUE(psx_install_required_host_profile(&local, 2, 0, 0, 0, &error)) << error;
    EXPECT_EQ(psx_netplay_host_profile_caps()->count, 2u);

    // A spectator needs a rule usable by spectators.
    PsxNetplayConfig watcher = config("127.0.0.1:7777");
    watcher.spectator = 1;
    EXPECT_FALSE(psx_install_required_host_profile(&watcher, 2, 0, 0, 0, &error));
    EXPECT_EQ(error, "No qualified simulation profile matches this CPU, backend and session route.");
    // The loopback install above had registered two offers, so null here means the refusal also
    // dropped those.
    EXPECT_EQ(psx_netplay_host_profile_caps(), nullptr) << "a refusal leaves nothing registered";

    const struct {
        uint32_t backends;
        int bios;
        const char* error;
    } refusals[] = {
        {1, 0, "The simulation backend has not initialized."},
        {2, 1, "Native BIOS modules are not qualified for this host profile."},
    };
    for (const auto& r : refusals) {
        PsxNetplayConfig c = config("127.0.0.1:7777");
        EXPECT_FALSE(psx_install_required_host_profile(&c, r.backends, r.bios, 0, 0, &error));
        EXPECT_EQ(error, r.error);
    }

    psx_netplay_set_host_profile_provider(nullptr);
    PsxNetplayConfig none = config("127.0.0.1:7777");
    EXPECT_FALSE(psx_install_required_host_profile(&none, 2, 0, 0, 0, &error));
    EXPECT_EQ(error, "This title has no qualified host simulation catalog.");
}

}  // namespace
