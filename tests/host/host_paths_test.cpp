/*
 * Checks two helpers of the host side: path rules and the record of launch steps. The path tests
 * work on names alone and cover classifying Windows paths, resolving against a base and refusing
 * names that could leave their folder. The timing tests open and close scopes, whose destructors
 * write entries into a ring of 256 slots, and then read the entries back. Unless given another
 * ring, a scope writes to one shared by the process, so the last test allows for entries already
 * there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "psx_host_paths.h"

using namespace PSXMorvekV4;

TEST(HostPaths, WindowsClassifier) {
    struct Case {
        const char* path;
        HostPathKind kind;
        bool absolute;
    };
    // Only a drive with a separator, or a share, counts as absolute. "C:x.bin" depends on the
    // current folder of drive C, and "\x.bin" on the current drive.
    const Case cases[] = {
        {"C:\\games\\x.bin", HostPathKind::DriveAbsolute, true},
        {"c:/games/x.bin", HostPathKind::DriveAbsolute, true},
        {"C:x.bin", HostPathKind::DriveRelative, false},
        {"C:", HostPathKind::DriveRelative, false},
        {"\\\\server\\share\\x", HostPathKind::Network, true},
        {"//server/share/x", HostPathKind::Network, true},
        {"\\x.bin", HostPathKind::Rooted, false},
        {"/x.bin", HostPathKind::PosixAbsolute, false},
        {"\\\\\\x", HostPathKind::Rooted, false},  // three separators: not a share
        {"x.bin", HostPathKind::Relative, false},
        {"sub\\x.bin", HostPathKind::Relative, false},
        {"", HostPathKind::Relative, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_path_classify_windows(c.path), c.kind) << c.path;
        EXPECT_EQ(host_path_is_absolute_windows(c.path), c.absolute) << c.path;
    }
}

TEST(HostPaths, PlatformRuleAndResolve) {
    EXPECT_TRUE(host_path_is_absolute("/usr/bin"));
    EXPECT_FALSE(host_path_is_absolute("usr/bin"));
    EXPECT_FALSE(host_path_is_absolute(""));
    EXPECT_EQ(host_resolve("/base", "/abs/x"), std::filesystem::path("/abs/x"));
    EXPECT_EQ(host_resolve("/base", "rel/x"), std::filesystem::path("/base/rel/x"));
    // A relative base is itself taken from the current folder, so the result is absolute either
    // way.
    auto rel = host_resolve("relbase", "x");
    EXPECT_TRUE(host_path_is_absolute(rel));
    EXPECT_EQ(rel, std::filesystem::current_path() / "relbase" / "x");
    // Starts out holding an error, to show that a successful call clears it.
    std::error_code ec = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(host_absolute("/a/../b", ec), std::filesystem::path("/a/../b"));  // untouched
    EXPECT_FALSE(ec);
    EXPECT_EQ(psx_path::utf8(std::filesystem::path(u8"dir/\u00e9.bin")), "dir/\xc3\xa9.bin");
}

TEST(HostPaths, ContainedNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Both separators count on any host, and a ".." component is refused wherever it stands:
    // "sub\..\x" would end up inside the folder and still fails. "..x" passes because it only
    // begins with dots.
    const Case cases[] = {
        {"track01.bin", true},
        {"sub/track.bin", true},
        {"sub\\track.bin", true},
        {"..x/ok.bin", true},
        {"../x.bin", false},
        {"sub/../../x", false},
        {"sub\\..\\x", false},
        {"/dev/zero", false},
        {"\\x", false},
        {"C:\\x.bin", false},
        {"C:x.bin", false},
        {"\\\\srv\\s\\x", false},
        {"//srv/s/x", false},
        {"", false},
        {"..", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(host_name_is_contained(c.name, &why), c.ok) << c.name;
        // A refusal must come with a reason for the caller to show.
        if (!c.ok) { EXPECT_FALSE(why.empty()) << c.name; }
    }
}

TEST(LaunchTiming, NestingThreadsRingAndLabels) {
    HostLaunchTimingRing& ring = host_launch_timing_ring();
    uint64_t outer_id, inner_id, other_parent = 99;
    {
        HostLaunchTimingScope outer(disc_hash, "pkg", "feat", ring);
        outer_id = outer.scope_id();
        {
            HostLaunchTimingScope inner(prepare_resources, nullptr, nullptr, ring);
            inner_id = inner.scope_id();
            inner.set_ok(true);
        }
        // The outer scope is still open here, but nesting is tracked per thread, so the scope on
        // the new thread has parent 0. Joining at once puts its entry before the outer one.
        std::thread([&] {
            HostLaunchTimingScope t(overlay_worker, nullptr, nullptr, ring);
            (void)t;
        }).join();
    }
    HostLaunchTimingEntry e[3];
    ASSERT_EQ(ring.snapshot(e, 3), 3u);
    // Entries land in finishing order: inner, thread, outer.
    EXPECT_EQ(e[0].scope_id, inner_id);
    EXPECT_EQ(e[0].parent_id, outer_id);
    EXPECT_EQ(e[0].ok, 1);
    other_parent = e[1].parent_id;
    EXPECT_EQ(other_parent, 0u);
    EXPECT_EQ(e[2].scope_id, outer_id);
    EXPECT_EQ(e[2].parent_id, 0u);
    EXPECT_STREQ(e[2].package, "pkg");
    // Sequence numbers rise by one per finished scope, and the outer scope finishes two after the
    // inner.
    EXPECT_EQ(e[2].seq, e[0].seq + 2);

    // A private ring: the 257th step overwrites slot 0; long labels are cut.
    static HostLaunchTimingRing mine{};
    std::string longlabel(70, 'x');
    // Each scope ends at once and writes its entry. Step n goes to slot (n - 1) % 256, so step 257
    // lands in slot 0; the label of 70 characters is cut to 63 and flagged.
    for (int i = 0; i < 257; ++i) HostLaunchTimingScope s(commit, longlabel.c_str(), nullptr, mine);
    EXPECT_EQ(mine.finished, 257u);
    EXPECT_EQ(mine.slots[0].seq, 257u);
    EXPECT_EQ(std::string(mine.slots[0].package), std::string(63, 'x'));
    EXPECT_EQ(mine.slots[0].labels_truncated, 1);
}

// The process ring's snapshot: the newest entries oldest first, with the
// finished and overwritten counts.
TEST(LaunchTiming, SnapshotOfTheProcessRing) {
    uint64_t before = 0, total = 0, over = 0;
    // Asks only for the count: no room for entries and no interest in the overwritten number.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    // Tops the ring up to 300 finished steps whatever ran before, so the numbers below hold as
    // long as no more than 300 were there already.
    for (uint64_t i = before; i < 300; ++i) { HostLaunchTimingScope s(save_state, nullptr, nullptr); }
    struct Case {
        uint32_t max;
        uint32_t n;
        uint64_t first_seq;
    };
    std::vector<HostLaunchTimingEntry> e(256);
    // Of 300 steps the newest 256 remain, so the oldest is 300 - 256 + 1 = 45 and 44 were
    // overwritten. Asking for 300 still gives 256, and asking for 10 gives 291 to 300.
    for (const Case& c : {Case{256, 256, 45}, Case{300, 256, 45}, Case{10, 10, 291}, Case{0, 0, 0}}) {
        ASSERT_EQ(host_launch_timing_snapshot(e.data(), c.max, &total, &over), c.n) << "max " << c.max;
        EXPECT_EQ(total, 300u);
        EXPECT_EQ(over, 44u);
        if (c.n) {
            EXPECT_EQ(e[0].seq, c.first_seq);
            EXPECT_EQ(e[c.n - 1].seq, 300u);
        }
    }
    EXPECT_STREQ(host_launch_timing_stage_name(disc_hash), "disc_hash");
    // 15 is the last stage with a name; the next number falls back to "unknown".
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}
