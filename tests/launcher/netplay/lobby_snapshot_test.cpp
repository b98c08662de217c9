// The lobby's pieces against a fake table: the snapshot a frame draws from,
// the files a room's mods need, the seat rows' drop rules and texts, the
// page's BIOS line and chat mark, the script's netplay commands and the mod
// popups' texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "mnet_moderation.h"
#include "launcher_np_lobby.h"
#include "np_fake_table.h"

namespace {

// The fake with the lobby's slots: what they answer and what they were asked.
struct LobbyFake : np_test::Fake {
    // By default the local player is a guest in a room that reports no size and no spectators, so
    // a test sets only the fields it is about. The answers of 0 below mean the table accepted the
    // request; the refusal checks use -1.
    bool in_lobby = true, host = false, can_spectate = false;
    int max_slots = 0, spectators = 0, first_spectator = 0;
    int move_answer = 0, self_answer = 0, swap_answer = 0;
    // Log of the seat requests in call order, as a verb and seat numbers, for example "move 1 2".
    // An empty log proves that a drop never reached the table.
    std::vector<std::string> asked;
    std::vector<MorvekLauncherCNetplayLobbyMod> mods;
};
// The downcast holds only because Bench passes its LobbyFake as the table's context. A table built
// on a plain np_test::Fake must not use the callbacks that go through here.
LobbyFake& L(void* c) { return static_cast<LobbyFake&>(np_test::F(c)); }

// Taking the array by reference lets N be deduced, so a long text is cut and still terminated. A
// plain char pointer does not compile here, which rules out passing the wrong size.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

// Everything not named here is zero, so the member has reported no content, BIOS or card. It
// starts out ready, and tests switch off or add just what they check.
MorvekLauncherCNetplayMember member(int seat, const char* name, bool local = false) {
    MorvekLauncherCNetplayMember m{};
    m.seat = seat;
    put(m.name, name);
    m.is_local = local;
    m.ready = 1;
    return m;
}

// A provider whose resources are keyed "package/feature".
struct Resources {
    std::map<std::string, std::vector<MorvekLauncherCModResource>> by_key;
};
// The provider callbacks below ignore their context argument and, being captureless, find the
// resources through this pointer. It follows the Bench built last, so two Benches alive at once
// would share the later one's resources.
Resources* g_resources = nullptr;

// A resource is not ready unless asked for, so a required one counts as a missing file by default.
MorvekLauncherCModResource resource(const char* id, const char* label, bool required, bool ready = false) {
    MorvekLauncherCModResource r{};
    put(r.id, id);
    put(r.label, label);
    r.required = required, r.ready = ready;
    return r;
}

// A model wired to a fake table and a fake mod provider. The declaration order matters: np is
// built from the address of fake, so fake has to come first. The model and the table keep pointers
// to members of this object, so a copied Bench would still point into the one it was copied from.
struct Bench {
    LobbyFake fake;
    MorvekLauncherCNetplayCallbacks np = np_test::table(&fake);
    Resources resources;
    MorvekLauncherCModProvider provider{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    Bench() {
        m->netplay = &np;
        m->netplay_available = true;
        // These lambdas capture nothing, since only then do they convert to the C function
        // pointers of the table. What they need reaches them through the context pointer, so a
        // test can change b.fake at any time and the next call sees it.
        np.in_lobby = [](void* c) -> int32_t { return L(c).in_lobby; };
        np.is_host = [](void* c) -> int32_t { return L(c).host; };
        np.lobby_max_slots = [](void* c) -> int32_t { return L(c).max_slots; };
        // Derived from the spectator count, so a test turns spectators on by setting one number.
        np.lobby_allow_spectators = [](void* c) -> int32_t { return L(c).spectators > 0; };
        np.lobby_max_spectators = [](void* c) -> int32_t { return L(c).spectators; };
        // Maps a spectator row to its seat number: with first_spectator 4, rows 0 and 1 are seats
        // 4 and 5.
        np.spectator_slot = [](void* c, int32_t i) -> int32_t { return L(c).first_spectator + i; };
        np.host_can_spectate = [](void* c) -> int32_t { return L(c).can_spectate; };
        // The request is logged before the answer is given, so a refused move still shows up in
        // asked.
        np.move_member = [](void* c, int32_t from, int32_t to) -> int32_t {
            L(c).asked.push_back("move " + std::to_string(from) + " " + std::to_string(to));
            return L(c).move_answer;
        };
        np.seat_move_self = [](void* c, int32_t seat) -> int32_t {
            L(c).asked.push_back("self " + std::to_string(seat));
            return L(c).self_answer;
        };
        np.seat_swap_request = [](void* c, int32_t seat) -> int32_t {
            L(c).asked.push_back("swap " + std::to_string(seat));
            return L(c).swap_answer;
        };
        np.lobby_mods_count = [](void* c) -> int32_t { return int32_t(L(c).mods.size()); };
        // An index out of range answers 0 and leaves out untouched, so the count and the getter
        // agree on where the list ends.
        np.lobby_mods_get = [](void* c, int32_t i, MorvekLauncherCNetplayLobbyMod* out) -> int32_t {
            if (i < 0 || size_t(i) >= L(c).mods.size()) return 0;
            *out = L(c).mods[size_t(i)];
            return 1;
        };
        g_resources = &resources;
        // Looks the key up with find rather than operator[], so asking about an unknown feature
        // answers 0 and adds no empty entry to the map.
        provider.feature_resource_count = [](void*, const char* p, const char* f) -> int32_t {
            auto it = g_resources->by_key.find(std::string(p) + "/" + f);
            return it == g_resources->by_key.end() ? 0 : int32_t(it->second.size());
        };
        provider.feature_resource_get = [](void*, const char* p, const char* f, int32_t i,
                                           MorvekLauncherCModResource* out) -> int32_t {
            auto it = g_resources->by_key.find(std::string(p) + "/" + f);
            if (it == g_resources->by_key.end() || i < 0 || size_t(i) >= it->second.size()) return 0;
            *out = it->second[size_t(i)];
            return 1;
        };
        m->mod_provider = &provider;
    }
    // Takes a new snapshot from the fake's present state, so calls before and after a change can
    // differ. It also writes to the model: the room size the table reports ends up in
    // m->np.room_max_players.
    LobbySnapshot snap() {
        LobbySnapshot s;
        np_lobby_snapshot(m.get(), &np, &s);
        return s;
    }
};

// The features are one comma-separated string, and tests pass empty entries in it on purpose. The
// fixed version is the "1.0" that the row texts further down begin with.
MorvekLauncherCNetplayLobbyMod lobby_mod(const char* id, const char* name, bool usable, const char* features) {
    MorvekLauncherCNetplayLobbyMod mod{};
    put(mod.package_id, id);
    put(mod.name, name);
    put(mod.version, "1.0");
    mod.usable = usable;
    put(mod.features, features);
    return mod;
}

}  // namespace

TEST(LobbySnapshot, SeatsAndSpectatorsComeFromTheTableAsItReportsThem) {
    {
        Bench b;  // no member_get: every seat open
        // Ann is in the fake's list, but without this callback the snapshot has no way to read
        // her, so the seats stay open instead of the call going through a null pointer.
        b.np.member_get = nullptr;
        b.fake.members = {member(0, "Ann")};
        const LobbySnapshot s = b.snap();
        EXPECT_EQ(s.occupied_count, 0);
        EXPECT_STREQ(s.not_ready_names, "");
        EXPECT_STREQ(s.lacking_files_text, "");
        // The fake reports a size of 0 here, so the two seats do not come from lobby_max_slots.
        EXPECT_EQ(s.seat_count, 2);
        EXPECT_TRUE(s.media_missing) << "no disc chosen";
    }
    {
        Bench b;  // two members on one seat: the later stays
        b.fake.members = {member(1, "Bo"), member(1, "Cy")};
        const LobbySnapshot s = b.snap();
        EXPECT_STREQ(s.seats[1].name, "Cy");
        // Counts filled seats, not members read: two members on seat 1 make one.
        EXPECT_EQ(s.occupied_count, 1);
    }
    {
        Bench b;  // spectators inside the window only
        // Two rows from seat 4 make a window of seats 4 and 5, so the spectators on 3 and 6 fall
        // just outside it on either side.
        b.fake.spectators = 2, b.fake.first_spectator = 4;
        auto spec = [](int seat, const char* name) {
            MorvekLauncherCNetplayMember m = member(seat, name);
            m.spectator = 1;
            return m;
        };
        b.fake.members = {spec(3, "Low"), spec(4, "In"), spec(5, "Too"), spec(6, "High")};
        const LobbySnapshot s = b.snap();
        EXPECT_EQ(s.spectator_capacity, 2);
        EXPECT_TRUE(s.spectator_occupied[0]);
        EXPECT_STREQ(s.spectators[0].name, "In");
        EXPECT_STREQ(s.spectators[1].name, "Too");
        EXPECT_EQ(s.occupied_count, 0) << "spectators are not seated";
    }
    {
        Bench b;  // a room of 12: the model keeps 12, the page shows 8 seats
        b.fake.max_slots = 12;
        // Only the drawn seats are capped. The full size has to survive in the model, which the
        // next line checks after this snapshot has stored it.
        EXPECT_EQ(b.snap().seat_count, 8);
        EXPECT_EQ(b.m->np.room_max_players, 12);
    }
    {
        Bench b;  // spectator_slot(0) 0: no spectator rows
        // A first spectator seat of 0 gives no rows even though the room allows three spectators,
        // so the count alone does not decide the capacity.
        b.fake.spectators = 3, b.fake.first_spectator = 0;
        EXPECT_EQ(b.snap().spectator_capacity, 0);
        b.fake.spectators = 9, b.fake.first_spectator = 2;
        EXPECT_EQ(b.snap().spectator_capacity, 4) << "capped at four rows";
    }
}

TEST(LobbySnapshot, ReadinessAndMissingFilesNameTheGuestsThatHoldTheStart) {
    Bench b;
    // Only the required resource may be named in the text; the optional one is here to prove that
    // it is left out.
    b.resources.by_key["pack/hd"] = {resource("rom", "Other game ROM", true), resource("opt", "Optional", false)};
    MorvekLauncherCNetplayMember host = member(0, "Ann", true), mods = member(1, "Bo"), files = member(2, "Cy"),
                                 idle = member(3, "Dee");
    host.is_host = 1, host.ready = 0;  // the host never counts
    // Bo keeps ready = 1 from member(), so the missing mod alone puts him among those not ready.
    // Cy lacks only files and is counted in the separate lacking list, which is why the two counts
    // are 2 and 1.
    mods.content_reported = 1, mods.mods_missing = 1;  // ready but missing mods
    files.content_reported = 1, files.files_missing = 1;
    // A guest reports files as "package/feature" keys. The snapshot turns them into labels with
    // the local provider's resources, here "Other game ROM".
    put(files.files_text, "pack/hd");
    idle.ready = 0;
    b.fake.members = {host, mods, files, idle};
    // Dee sits on seat 3, so the room needs four slots for her seat to exist in the snapshot.
    b.fake.max_slots = 4;
    const LobbySnapshot s = b.snap();
    EXPECT_EQ(s.occupied_count, 4);
    EXPECT_EQ(s.not_ready_count, 2);
    EXPECT_STREQ(s.not_ready_names, "Bo, Dee");
    EXPECT_EQ(s.lacking_files_count, 1);
    EXPECT_STREQ(s.lacking_files_text, "Cy (Other game ROM)");
    // Appends stop at the field's size, whole or cut.
    char field[12] = "";
    // "Alpha, Beta" is 11 bytes and with the terminator fills the 12 exactly. "Gamma" then has no
    // room, and its separator must not be left behind either.
    for (const char* n : {"Alpha", "Beta", "Gamma"}) lobby_append(field, sizeof field, n);
    EXPECT_STREQ(field, "Alpha, Beta");
    // "Ab, " takes 4 bytes and each accented letter 2, so one letter ends at 6 and the terminator
    // makes 7. The second would need 9 of the 8 bytes; the spare byte stays unused rather than
    // holding half a character.
    char narrow[8] = "";
    lobby_append(narrow, sizeof narrow, "Ab");
    lobby_append(narrow, sizeof narrow, "\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(narrow, "Ab, \xC3\xA9") << "cut after a whole character";
}

TEST(LobbySnapshot, FileLabelsAreTheRequiredResourcesOnceAndFallBackToTheFeature) {
    Bench b;
    // Resources a and c have different ids but the same label, so the single "Other game ROM"
    // expected below shows that duplicates are judged by label.
    b.resources.by_key["pack/hd"] = {resource("a", "Other game ROM", true), resource("b", "Skip me", false),
                                     resource("c", "Other game ROM", true)};
    b.resources.by_key["pack/none"] = {resource("x", "Not required", false)};
    // Keys are separated by semicolons. In the second row the empty entry, the repeated key and
    // the entry without a slash add nothing. A key with no required resource, whether unknown to
    // the provider or holding only optional ones, gives the part after the slash: "pack/unknown"
    // becomes "unknown".
    struct Case {
        const char* keys;
        const char* labels;
    } cases[] = {
        {"", ""},
        {"pack/hd;;pack/hd;noslash", "Other game ROM"},
        {"pack/hd;pack/unknown", "Other game ROM, unknown"},
        {"pack/none", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(lobby_files_labels(b.m.get(), c.keys), c.labels) << c.keys;
    EXPECT_EQ(lobby_files_labels(nullptr, "pack/hd"), "hd") << "no provider: the feature id";
}

TEST(LobbySnapshot, TheLocalPlayersMissingFilesAreListedOnceByLabel) {
    Bench b;
    // "Have it" is required but already ready, so it is not missing.
    b.resources.by_key["one/a"] = {resource("r1", "Shared BIOS", true), resource("r2", "Have it", true, true)};
    // "Shared BIOS" is needed by both mods under different ids. It is listed once and credited to
    // the mod that comes first, which is why the package name expected below is "One".
    b.resources.by_key["two/b"] = {resource("r3", "Shared BIOS", true), resource("r4", "Track", true)};
    b.resources.by_key["off/c"] = {resource("r5", "Not installed", true)};
    // The empty entries in "a,," are skipped. The unusable mod contributes nothing, although its
    // resource is required and not ready.
    b.fake.mods = {lobby_mod("one", "One", true, "a,,"), lobby_mod("two", "Two", true, "b"),
                   lobby_mod("off", "Off", false, "c")};
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(b.m.get(), &b.np);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_STREQ(files[0].resource.label, "Shared BIOS");
    EXPECT_EQ(files[0].package_name, "One");
    EXPECT_STREQ(files[1].resource.label, "Track");
    EXPECT_EQ(b.snap().local_missing_count, 2);
    EXPECT_STREQ(b.snap().local_missing_names, "Shared BIOS, Track");
    // Without a provider nothing can be looked up and the list is empty, unlike
    // lobby_files_labels, which still falls back to feature ids.
    b.m->mod_provider = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(b.m.get(), &b.np).empty());
}

TEST(LobbySeatRows, DropsMoveAskOrRefuseByWhoDragsWhereAndSayWhy) {
    // Each row is one drag. A guest may move only themselves: to a free seat through
    // seat_move_self, to a taken one through seat_swap_request. The host moves others through
    // move_member. Drags that would leave the host among the spectators depend on can_spectate,
    // and that includes a watching guest swapping with the host.
    struct Case {
        const char* what;
        bool src_local, src_spectator, host, target_spectator, target_taken, target_host, can_spectate;
        // False here sets that callback to null, as for a table that does not offer the request.
        // The drop must then end in a status line, not in a call.
        bool self_slot, swap_slot;
        // Seat numbers here are absolute: P3 is seat 2, S1 is seat 4 and S2 is seat 5. Allowed to
        // spectate, the host dropped from P2 on S1 therefore logs "move 1 4".
        const char* asked;  // "" nothing
        const char* status;
    } cases[] = {
        {"guest drags another", false, false, false, false, false, false, false, true, true, "", ""},
        {"host drags another", false, false, true, false, false, false, false, true, true, "move 1 2", ""},
        {"guest to a free seat", true, false, false, false, false, false, false, true, true, "self 2", ""},
        {"guest to a free seat, no slot", true, false, false, false, false, false, false, false, true, "",
         "Could not move to P3 (seat refused by the host)."},
        {"guest to a taken seat", true, false, false, false, true, false, false, true, true, "swap 2", ""},
        {"guest to a taken seat, no slot", true, false, false, false, true, false, false, true, false, "",
         "P3 is taken."},
        {"host to its own table", true, false, true, false, false, false, false, true, true, "self 2", ""},
        {"host into the spectators", true, false, true, true, false, false, false, true, true, "",
         "This room cannot run the match with the host in the spectator table."},
        {"host into the spectators, allowed", true, false, true, true, false, false, true, true, true, "move 1 4", ""},
        {"spectating host to a seat", true, true, true, false, false, false, false, true, true, "self 2", ""},
        {"spectating host within spectators", true, true, true, true, false, false, false, true, true, "",
         "This room cannot run the match with the host in the spectator table."},
        {"spectating host, allowed", true, true, true, false, false, false, true, true, true, "move 5 2", ""},
        {"watching guest to a free seat", true, true, false, false, false, false, false, true, true, "self 2", ""},
        {"watching guest onto the host", true, true, false, false, true, true, false, true, true, "",
         "This room cannot run the match with the host in the spectator table."},
        {"watching guest onto the host, allowed", true, true, false, false, true, true, true, true, true, "swap 2", ""},
        {"watching guest onto a guest", true, true, false, false, true, false, false, true, true, "swap 2", ""},
    };
    for (const Case& c : cases) {
        // A new Bench for each row keeps the log and the status line of one drag out of the next.
        Bench b;
        b.fake.can_spectate = c.can_spectate;
        if (!c.self_slot) b.np.seat_move_self = nullptr;
        if (!c.swap_slot) b.np.seat_swap_request = nullptr;
        MorvekLauncherCNetplayMember seats[4] = {}, specs[2] = {};
        bool seat_taken[4] = {}, spec_taken[2] = {};
        // A view points at its arrays and does not copy them, so the members written below are
        // seen through it. Its seat numbers are first_seat plus the row: the second view starts at
        // 4, so its row 1 is seat 5.
        const LobbySeatView views[2] = {{seats, seat_taken, 4, 0, false, "P"}, {specs, spec_taken, 2, 4, true, "S"}};
        // The dragged member sits in P2 (seat 1) or S2 (seat 5).
        const int src = c.src_spectator ? 5 : 1;
        // A reference into the array, so the assignment fills the row that the view shows.
        MorvekLauncherCNetplayMember& mover = c.src_spectator ? specs[1] : seats[1];
        mover = member(src, "Mover", c.src_local);
        (c.src_spectator ? spec_taken[1] : seat_taken[1]) = true;
        // The target is P3 (seat 2) or S1 (seat 4).
        const LobbySeatView& view = views[c.target_spectator ? 1 : 0];
        // Row 0 of the spectator view is seat 4 and row 2 of the player view is seat 2.
        const int index = c.target_spectator ? 0 : 2;
        if (c.target_taken) {
            MorvekLauncherCNetplayMember& held = c.target_spectator ? specs[0] : seats[2];
            // Built from first_seat plus the row, so the member's own seat number agrees with the
            // row it is placed in.
            held = member(view.first_seat + index, "Held");
            held.is_host = c.target_host;
            (c.target_spectator ? spec_taken[0] : seat_taken[2]) = true;
        }
        // The target is passed as a view and a row, the source as an absolute seat number. All
        // views are handed over too, since the dragged member may sit in a different one from the
        // target.
        lobby_drop_on_row(b.m.get(), &b.np, view, index, views, 2, c.host, src);
        const std::string asked = b.fake.asked.empty() ? "" : b.fake.asked[0];
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_STREQ(b.m->np.status, c.status) << c.what;
        // A row dropped on itself does nothing.
        b.fake.asked.clear();
        // Row 1 is the source in both views: 0 + 1 is seat 1 and 4 + 1 is seat 5.
        lobby_drop_on_row(b.m.get(), &b.np, views[c.src_spectator ? 1 : 0], 1, views, 2, c.host, src);
        EXPECT_TRUE(b.fake.asked.empty()) << c.what;
    }
    // Refusals from the table are status lines too.
    Bench b;
    // Negative answers stand for a table that has the callbacks but turns the request down.
    b.fake.move_answer = -1, b.fake.swap_answer = -1;
    MorvekLauncherCNetplayMember seats[2] = {member(0, "Ann", true), member(1, "Bo")};
    bool taken[2] = {true, true};
    const LobbySeatView view{seats, taken, 2, 0, false, "P"};
    // Ann drags herself onto Bo's taken seat, so this is a swap request and the text names the
    // member asked.
    lobby_drop_on_row(b.m.get(), &b.np, view, 1, &view, 1, false, 0);
    EXPECT_STREQ(b.m->np.status, "Could not ask Bo to swap seats.");
    // Now the host drags Bo to P1. Ann holds that seat, yet the request is a move and not a swap,
    // because the dragged member is not the local one.
    lobby_drop_on_row(b.m.get(), &b.np, view, 0, &view, 1, true, 1);
    EXPECT_STREQ(b.m->np.status, "Could not move Bo to P1.");
}

TEST(LobbySeatRows, StatusKickAndCardTextsFollowTheMember) {
    MorvekLauncherCNetplayMember m = member(1, "Bo");
    bool warn = false;
    EXPECT_STREQ(lobby_status_text(m, false, false, &warn), "Waiting");
    EXPECT_STREQ(lobby_status_text(m, true, true, &warn), "Watching");
    EXPECT_STREQ(lobby_status_text(m, true, false, &warn), "Connected");
    EXPECT_FALSE(warn);
    // Files and, below, mods are both missing by the end. Mods are named first, so "Needs mods"
    // replaces "Needs files" while the missing files stay set.
    m.content_reported = 1, m.files_missing = 2;
    EXPECT_STREQ(lobby_status_text(m, true, false, &warn), "Needs files");
    EXPECT_TRUE(warn);
    m.mods_missing = 1;
    EXPECT_STREQ(lobby_status_text(m, true, false, &warn), "Needs mods");
    m = member(1, "Bo");
    m.ready = 0;
    // The model may be null for these tooltips; they are built from the member alone.
    EXPECT_EQ(lobby_status_tooltip(nullptr, m, false), "Has not selected their copy of the game yet.");
    m.ready = 1, m.bios_reported = 1, m.prefers_openbios = 0;
    EXPECT_EQ(lobby_status_tooltip(nullptr, m, false), "BIOS: SCPH-1001 (no SCPH dump)");
    // Being the host outranks the rest: not being ready changes nothing, and the same flags that
    // gave "Watching" above now give "Host".
    m.is_host = 1, m.ready = 0;
    EXPECT_STREQ(lobby_status_text(m, true, true, &warn), "Host");

    // The checks run in a fixed order: the viewer must be the host, then the row must be occupied,
    // then its member must not be the host. The last flag only chooses between "Open slot" and
    // "Open seat".
    EXPECT_STREQ(lobby_kick_tooltip(false, true, false, false), "Only the host can kick");
    EXPECT_STREQ(lobby_kick_tooltip(true, false, false, false), "Open slot");
    EXPECT_STREQ(lobby_kick_tooltip(true, false, false, true), "Open seat");
    EXPECT_STREQ(lobby_kick_tooltip(true, true, true, false), "Cannot kick the host");
    EXPECT_STREQ(lobby_kick_tooltip(true, true, false, false), "Kick unavailable");

    // has_card needs both capable and present, and card_in also needs the offer and guest_on.
    // Players can click their own chip once they have a card. The local host can click while guest
    // cards are off, even for a guest whose launcher cannot bring one, as the last row shows.
    struct Chip {
        bool local, capable, present, offered, local_host, guest_on;
        bool has_card, card_in, clickable;
        const char* tip_start;
    } chips[] = {
        {false, true, true, true, false, true, true, true, false, "P2's memory card is in: Bo"},
        {true, true, true, true, false, true, true, true, true, "P2's memory card is in: Bo"},
        {true, true, true, false, false, true, true, false, true, "Bring your memory card"},
        {false, true, true, false, true, true, true, false, false, "Bo has a memory card but has not offered it"},
        {false, false, false, false, false, true, false, false, false, "Bo's launcher cannot bring a memory card"},
        {true, true, false, false, false, true, false, false, false, "No memory card enabled in your slot 1"},
        {false, true, false, false, false, true, false, false, false, "Bo has no slot-1 memory card to bring."},
        {false, true, true, true, true, false, true, false, true, "Guest memory cards are turned off by the host"},
        {false, false, false, false, true, false, false, false, true, "Bo's launcher cannot bring a memory card"},
    };
    for (const Chip& c : chips) {
        MorvekLauncherCNetplayMember p2 = member(1, "Bo", c.local);
        p2.memcard_capable = c.capable, p2.memcard_present = c.present, p2.memcard_offered = c.offered;
        const LobbyCardChip chip = lobby_card_chip(p2, c.local_host, c.guest_on);
        EXPECT_EQ(chip.has_card, c.has_card) << c.tip_start;
        EXPECT_EQ(chip.card_in, c.card_in) << c.tip_start;
        EXPECT_EQ(chip.clickable, c.clickable) << c.tip_start;
        // rfind with position 0 matches only at the very start, so this tests a prefix and leaves
        // the rest of the tooltip free.
        EXPECT_EQ(chip.tooltip.rfind(c.tip_start, 0), 0u) << chip.tooltip;
    }
    // Built by a lambda called on the spot so that the member can be const. The card is present
    // but not offered, and only the viewer differs between the two checks below.
    const MorvekLauncherCNetplayMember off = [] {
        MorvekLauncherCNetplayMember p = member(1, "Bo");
        p.memcard_capable = p.memcard_present = 1;
        return p;
    }();
    EXPECT_NE(lobby_card_chip(off, true, false).tooltip.find("Click to allow P2's card."), std::string::npos);
    EXPECT_EQ(lobby_card_chip(off, false, false).tooltip.find("Click to allow"), std::string::npos);
}

TEST(LobbyPage, TheBiosLineTheLayoutAndTheTypedFrames) {
    struct Case {
        const char* what;
        std::vector<MorvekLauncherCNetplayMember> members;
        int line;
    };
    // Gives a member a boot image of their own, known by file name and CRC. It changes the line
    // only when the member is the host.
    auto booting = [](MorvekLauncherCNetplayMember m) {
        std::snprintf(m.bios_file, sizeof m.bios_file, "bootrom.rom");
        m.bios_file_crc = 0x2a5afb6f;
        return m;
    };
    auto with = [](MorvekLauncherCNetplayMember m, bool host, int bios, bool scph, bool openbios) {
        m.is_host = host, m.bios_reported = bios, m.has_scph_dump = scph, m.prefers_openbios = openbios;
        return m;
    };
    const Case cases[] = {
        {"only the host, no report", {with(member(0, "Ann"), true, 0, false, false)}, 1},
        {"no host seated", {with(member(1, "Bo"), false, 1, true, false)}, 0},
        {"host prefers OpenBIOS",
         {with(member(0, "Ann"), true, 1, true, true), with(member(1, "Bo"), false, 1, true, false)},
         1},
        {"all have SCPH",
         {with(member(0, "Ann"), true, 1, true, false), with(member(1, "Bo"), false, 1, true, false)},
         2},
        {"a guest lacks it",
         {with(member(0, "Ann"), true, 1, true, false), with(member(1, "Bo"), false, 1, false, false)},
         3},
        {"a guest never said",
         {with(member(0, "Ann"), true, 1, true, false), with(member(1, "Bo"), false, 0, false, false)},
         3},
        {"the host boots its own image", {with(booting(member(0, "Ann")), true, 1, false, true)}, 4},
        {"a guest's image is not the session's",
         {with(member(0, "Ann"), true, 1, false, true), with(booting(member(1, "Bo")), false, 1, false, true)},
         1},
    };
    for (const Case& c : cases) {
        // Filled by hand, without a table or model. The seat must be marked occupied as well as
        // written, because occupancy is a separate array.
        LobbySnapshot s{};
        s.seat_count = 2;
        for (const MorvekLauncherCNetplayMember& m : c.members) {
            s.seats[m.seat] = m;
            s.seat_occupied[m.seat] = true;
        }
        EXPECT_EQ(lobby_bios_line(s), c.line) << c.what;
        if (c.line == 4) {
            // The checksum is printed as upper-case hexadecimal, so 0x2a5afb6f reads 2A5AFB6F.
            EXPECT_EQ(lobby_bios_line_text(s), "Host has selected bootrom.rom (CRC32 2A5AFB6F) for this session.");
        }
    }
    EXPECT_EQ(std::string(lobby_bios_text(3)).rfind("1 or more users lacks proprietary BIOS", 0), 0u);
    EXPECT_TRUE(lobby_is_wide(920));
    // The limit itself counts as wide: 920 passes and half a unit less does not.
    EXPECT_FALSE(lobby_is_wide(919.5f));
    // Delay is held between 2 and 20. Prediction is capped at 16, and a value within its range,
    // such as 9, passes unchanged.
    for (int v : {-5, 0, 1}) EXPECT_EQ(lobby_clamp_delay(v), 2);
    EXPECT_EQ(lobby_clamp_delay(99), 20);
    EXPECT_EQ(lobby_clamp_prediction(17), 16);
    EXPECT_EQ(lobby_clamp_prediction(9), 9);
    // PLAY waits for the first thing that holds the start, in order.
    LobbySnapshot s{};
    // Two blockers are set at once, and readiness is reported before files. Adding the missing
    // disc below moves that to the front, although the other two still hold.
    s.occupied_count = 2, s.not_ready_count = 1, s.lacking_files_count = 1;
    EXPECT_STREQ(np_lobby_play_blocker(s),
                 "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
    s.media_missing = true;
    EXPECT_STREQ(np_lobby_play_blocker(s), "Select your copy of the game first");
    s = LobbySnapshot{};
    s.occupied_count = 2;
    // Null means that nothing holds the start, so callers must test for it before using the text.
    EXPECT_EQ(np_lobby_play_blocker(s), nullptr);
}

TEST(LobbyPage, TheChatMarkCountsOtherPlayersLinesAfterTheLastSeen) {
    Bench b;
    b.np.chat_send = [](void*, const char*) -> int32_t { return 0; };
    b.np.chat_count = [](void* c) -> int32_t { return int32_t(np_test::F(c).chat.size()); };
    b.np.chat_get = [](void* c, int32_t i, MorvekLauncherCNetplayChatMessage* out) -> int32_t {
        if (i < 0 || size_t(i) >= np_test::F(c).chat.size()) return 0;
        *out = np_test::F(c).chat[size_t(i)];
        return 1;
    };
    auto line = [](int seq, const char* account, bool own, bool system) {
        MorvekLauncherCNetplayChatMessage msg{};
        msg.sequence = seq, msg.own = own, msg.system = system;
        put(msg.account_id, account);
        return msg;
    };
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/lobby_chat_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The moderation calls take no handle, so their state is shared by the whole process. Loading
    // from an empty temporary folder keeps this test apart from real settings.
    morvek_moderation_load(dir);
    morvek_moderation_set("a-troll", "Troll", 1);
    LauncherNetplayUi& u = b.m->np;
    b.fake.chat = {line(1, "a-me", true, false), line(2, "", false, true), line(3, "a-troll", false, false)};
    EXPECT_FALSE(lobby_chat_unread(b.m.get(), &b.np)) << "own, system and ignored lines";
    b.fake.chat.push_back(line(4, "a-bo", false, false));
    EXPECT_TRUE(lobby_chat_unread(b.m.get(), &b.np));
    u.lobby_chat_seen = 4;
    EXPECT_FALSE(lobby_chat_unread(b.m.get(), &b.np)) << "seen";
    // The check also records the newest sequence number it met. That record is what lets a later
    // call notice that the numbering went back.
    EXPECT_EQ(u.lobby_chat_last, 4);
    // The room's chat started over: the seen number starts over too.
    b.fake.chat = {line(1, "a-bo", false, false)};
    EXPECT_TRUE(lobby_chat_unread(b.m.get(), &b.np));
    EXPECT_EQ(u.lobby_chat_seen, 0);
    // Lifts the ignore again, because the shared moderation state would otherwise carry over into
    // later tests in the same process.
    morvek_moderation_set("a-troll", "Troll", 0);
    std::filesystem::remove_all(dir);
}

TEST(LobbyCommands, TheScriptsNetplayCommandsAnswerDoneNotYetOrRefused) {
    EXPECT_EQ(np_debug_lan_command(nullptr, "leave"), -1);
    Bench b;
    std::snprintf(b.m->image_path, sizeof b.m->image_path, "/games/demo.cue");
    b.fake.members = {member(0, "Ann", true), member(1, "Bo"), member(2, "Cy")};
    // 1 means done, 0 means ask again on a later frame, -1 means refused for good. With three
    // members present, wait-players=3 is done, but 2 and 1 answer 0: the count has to match
    // exactly, not merely be reached. Counts of 0 and 5 and trailing characters, as in "3x", are
    // refused.
    struct Case {
        const char* command;
        int answer;
    } cases[] = {
        {"wait-players=3", 1},
        {"wait-players=2", 0},
        {"wait-players=5", -1},
        {"wait-players=1", 0},
        {"wait-players=0", -1},
        {"wait-players=3x", -1},
        {"wait-chat=0", -1},
        {"panel=chat", -1},
        // A lobby room has no codes: the address its page shows.
        {"room-code", 1},
        {"spectators", 1},
        {"wait-in-room", 1},
        // No address told to the server yet.
        {"wait-advertised", 0},
        {"wait-start", 0},
        {"bogus", -1},
        {"join=,x", -1},
        {"join-code=NOPE,0.0.0.0:1", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(np_debug_lan_command(b.m.get(), c.command), c.answer) << c.command;
    // The malformed join commands above must be refused before the table is asked to join
    // anything.
    EXPECT_TRUE(b.fake.joined.empty());
    // The part before the comma is the room's address. It reaches the table with a "lan:" prefix
    // and is kept in the model without it.
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "join=10.0.0.5:7000,0.0.0.0:7779"), 1);
    EXPECT_EQ(b.fake.joined, "lan:10.0.0.5:7000");
    EXPECT_STREQ(b.m->np.lan_address, "10.0.0.5:7000");
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "room-code"), 1) << "now in a LAN room";
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-advertised"), -1) << "a LAN room is not advertised";
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "play"), -1) << "a guest does not start";
    // Only fills in the code box and opens the direct panel; the answer 1 does not mean that a
    // room was joined. The box is a global, so its text outlives this Bench.
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "join-box=ACORN ALPHA"), 1);
    EXPECT_STREQ(g_np_room_code_input, "ACORN ALPHA");
    EXPECT_TRUE(b.m->np.direct_open);
    // Outside a room the waits go back to 0, as one may still come. "play" also answers 0 here,
    // though inside a room it was refused for a guest, while "leave" and "spectators" need a room
    // and are refused.
    b.fake.in_lobby = false;
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-in-room"), 0);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-advertised"), 0) << "the room is not made yet";
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "spectators"), -1);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "play"), 0);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "leave"), -1) << "not in a room";
}

// The public lobby's waits: the sign-in checked, the server reached, and the
// rooms listed (the list asked for again every 30 frames until then).
TEST(LobbyCommands, TheOnlineWaitsAnswerOnceTheSignInTheServerAndTheRoomsAreThere) {
    Bench b;
    // State 1 is not yet enough for wait-signed-in; state 2 is.
    b.fake.account_state = 1;
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-signed-in"), 0);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-connected"), 0);
    b.fake.account_state = 2;
    b.fake.connected = true;
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-signed-in"), 1);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-connected"), 1);
    // The count must lie between 1 and 64. These two refused calls must not count as frames
    // either: with them, the loop below would reach a second list request.
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-rooms=0"), -1);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-rooms=65"), -1);
    // Stops one call short of the second request: lists are asked for on waiting frames 30 and 60,
    // so 59 calls make exactly one.
    for (int frame = 1; frame <= 59; ++frame) ASSERT_EQ(np_debug_lan_command(b.m.get(), "wait-rooms=1"), 0);
    EXPECT_EQ(b.fake.lists, 1) << "asked again on frame 30";
    b.fake.rooms.resize(1);
    // This is the 60th waiting call, so it asks again even though the wanted number changed: the
    // frame count carries over between commands. One room is still too few for two.
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-rooms=2"), 0);
    EXPECT_EQ(b.fake.lists, 2);
    EXPECT_EQ(np_debug_lan_command(b.m.get(), "wait-rooms=1"), 1);
    EXPECT_EQ(b.fake.connects, 0) << "connected: only the list is asked for";
}

TEST(LobbyMods, TheGuestsRowsAndTheFilesPopupsSignature) {
    MorvekLauncherCNetplayLobbyMod mod = lobby_mod("p", "P", true, "");
    mod.builtin = 1;
    // The second argument is the download state: -1 adds nothing and -2 adds the failure text.
    EXPECT_EQ(lobby_mod_detail(mod, -1), "1.0  [built-in]");
    EXPECT_EQ(lobby_mod_detail(mod, -2), "1.0  \xE2\x80\x94 download failed  [built-in]");
    mod.builtin = 0, mod.usable = 0;
    // The mod is unusable and has no status text, so "not installed" is shown and the progress of
    // 5 is not. Once local_status is set, that text takes its place.
    EXPECT_EQ(lobby_mod_detail(mod, 5), "1.0  \xE2\x80\x94 not installed");
    put(mod.local_status, "version mismatch");
    EXPECT_EQ(lobby_mod_detail(mod, -1), "1.0  \xE2\x80\x94 version mismatch");
    EXPECT_FALSE(lobby_mods_other_dump(&mod, 1));
    put(mod.local_status, "does not match your game image");
    // The warning hangs on this status text: "version mismatch" above also marks an unusable mod
    // but does not raise it.
    EXPECT_TRUE(lobby_mods_other_dump(&mod, 1));
    mod.usable = 1;
    EXPECT_FALSE(lobby_mods_other_dump(&mod, 1)) << "a usable mod never warns";

    // Package and feature stay the same, so the signatures differ only by resource and by how many
    // files there are.
    auto file = [](const char* res) { return LobbyMissingFile{"pkg", "feat", "Pkg", resource(res, res, true)}; };
    std::string seen;
    EXPECT_TRUE(lobby_files_reopen(&seen, lobby_files_signature({file("a")}))) << "the first missing file";
    EXPECT_FALSE(lobby_files_reopen(&seen, lobby_files_signature({file("a")}))) << "unchanged";
    // Swapping one missing file for another must not reopen the popup; only a longer list does.
    // The remembered signature is still replaced on each call, so a list that shrinks to nothing
    // lets the next missing file open it again.
    EXPECT_FALSE(lobby_files_reopen(&seen, lobby_files_signature({file("b")}))) << "another of the same length";
    EXPECT_TRUE(lobby_files_reopen(&seen, lobby_files_signature({file("b"), file("c")}))) << "one more";
    EXPECT_FALSE(lobby_files_reopen(&seen, lobby_files_signature({}))) << "fewer";
    EXPECT_EQ(seen, "");
}

TEST(LobbySnapshot, TheRoomSizeIsTheTablesWhenItAnswersAboveOne) {
    Bench b;
    b.m->player_count = 4;
    // Static, because a captureless lambda can use static locals but no automatic ones. Starting
    // asked_lan at -1 lets the check below prove that the callback ran.
    static int answer = 0, asked_lan = -1;
    b.np.room_max_players = [](void*, int32_t lan, int32_t players) -> int32_t {
        asked_lan = lan;
        // Answers only when the model's own player count of 4 is passed in; with any other count
        // the 6 and 12 cases would fail.
        return players == 4 ? answer : -1;
    };
    // An answer above one is taken but capped at the eight seats, so 12 becomes 8. Answers of 1
    // and 0 are no usable size and fall back to the model's player count, 4.
    struct Case {
        int answer, want;
    } cases[] = {{6, 6}, {12, 8}, {1, 4}, {0, 4}};
    for (const Case& c : cases) {
        answer = c.answer;
        EXPECT_EQ(np_room_max_players_for(b.m.get(), true), c.want) << c.answer;
        EXPECT_EQ(asked_lan, 1);
    }
    answer = 6;
    // The fake's max_slots is 0 as well, so neither the room nor the model supplies a size and the
    // snapshot has to ask the table's room_max_players.
    b.m->np.room_max_players = 0;
    EXPECT_EQ(b.snap().seat_count, 6) << "a room without its own size takes the table's";
}
