// What plug-ins reach through the plain-function interface, on a plan made
// here: option and resource queries, live option changes, commands and
// counters, the host setters' ranges, the built-ins' option texts and the
// hook tables activation arms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "psx_cpu.h"
#include "psx_func_override.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "psx_mod_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_render_pass.h"
#include "psx_resident.h"
#include "runtime/mod_builtin_plugins.h"
#include "runtime/mod_hook_registries.h"
#include "runtime/mod_runtime_state.h"

using namespace PSXMorvekV4;

namespace {

// Makes a choice option whose text is `def` for as long as the plan records no value for it. Tests
// of recorded values pass an empty default, so any text that comes back must have come from the
// plan.
ModOption option(const std::string& feature, const std::string& id, const std::string& def) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.default_value = def;
    o.type = ModOptionType::choice;
    return o;
}

// One package "p" with feature "f" and the options given, its plug-ins in
// plan order, `values` the plan's recorded choices.
ModResolution plan_of(std::vector<ModOption> options, std::vector<ModResolution::Plugin> plugins,
                      std::map<std::string, std::string> values = {}, const std::string& package_id = "p",
                      const std::string& feature_id = "f") {
    auto p = std::make_shared<ModPackage>();
    p->id = package_id;
    p->version = "1.0.0";
    ModFeature f;
    f.id = feature_id;
    // Only this one feature is declared in the package. A plug-in entry may still name another, as
    // "g" does in the resource test, but a test that needs a second feature's manifest fields has
    // to push it onto the package itself before the commit.
    p->feature = {f};
    p->option = std::move(options);
    ModResolution r;
    r.ok = true;
    r.packages = {p};
    r.plugins = std::move(plugins);
    ModSelection sel;
    sel.enabled = true;
    // The feature counts as switched on by an explicit choice, and the package above it is enabled
    // too, so no test depends on how defaults are settled.
    sel.features[feature_id].enabled = sel.features[feature_id].explicit_choice = true;
    sel.features[feature_id].values = std::move(values);
    r.selections[package_id] = sel;
    return r;
}

// Ties a committed plan to a block. The destructor forgets it even when a fatal assertion returns
// early or a callback throws, so no plan leaks into the next block. Committing alone arms nothing:
// tests that need hooks, overrides or built-ins call mod_runtime_activate_plugins() inside the
// scope.
struct PlanScope {
    explicit PlanScope(const ModResolution& plan) { mod_runtime_commit_plan(plan); }
    ~PlanScope() { mod_runtime_forget_plan(); }
};

// 2 MiB of RAM from memory_init over a blank BIOS image.
void blank_memory() {
    // The process id in the name keeps test processes running side by side from sharing, or
    // deleting, each other's image.
    const std::string rom =
        (std::filesystem::temp_directory_path() / ("kv_mod_svc_rom_" + std::to_string(long(getpid())) + ".bin"))
            .string();
    {
        // The inner block closes the stream, and so flushes all 512 KiB to disk, before
        // memory_init_checked opens the file by name.
        std::ofstream f(rom, std::ios::binary);
        const std::vector<char> zero(512 * 1024, 0);
        f.write(zero.data(), std::streamsize(zero.size()));
    }
    char err[256] = {};
    // A fatal assertion returns from this helper alone, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE so as not to go on without guest RAM.
    ASSERT_EQ(memory_init_checked(rom.c_str(), err, sizeof err), 0) << err;
    std::remove(rom.c_str());
}

// The mod runtime's hook entries as start-up attaches them.
const PsxModHookOps kRuntimeHookOps = {.guest_function = mod_run_guest_function,
                                       .function_entry = mod_run_function_entry,
                                       .function_replacement = mod_run_function_replacement,
                                       .instruction = mod_run_instruction,
                                       .memory_address = mod_run_memory_address,
                                       .has_hook = mod_has_function_entry,
                                       .on_dispatch = [](uint32_t) {}};

// Folds the result and the buffer into one string. The buffer starts as "junk", so a failure that
// clears it reads "(0:)", while one that left it alone would read "(0:junk)". `capacity` goes
// through unchecked and must not exceed the 256 bytes of `out`.
std::string option_text(const char* option, unsigned capacity = 64) {
    char out[256] = "junk";
    const int ok = psx_mod_option_value("p", "f", option, out, capacity);
    return ok ? std::string(out) : "(0:" + std::string(out) + ")";
}

}  // namespace

// Checks that a query gives the whole text or none, and that a failing one empties the caller's
// buffer instead of leaving old text in it. This covers the time before any plan, buffers one byte
// apart in size, and the calls that need a running plug-in.
TEST(ModPluginServices, OptionQueriesFitWholeOrNotAtAll) {
    char out[8] = "junk";
    EXPECT_EQ(psx_mod_option_value("p", "f", "level", out, sizeof out), 0) << "before any commit";
    EXPECT_STREQ(out, "");
    PlanScope scope(plan_of({option("f", "level", "12345"), option("f", "empty", "")}, {{"x.a", "p", "f"}}));
    struct Case {
        const char* option;
        unsigned capacity;
        std::string want;
    } cases[] = {
        {"level", 5, "(0:)"},  // the length: no room for the NUL
        {"level", 6, "12345"},
        {"empty", 64, "(0:)"},  // an empty value reads as failure
        {"missing", 64, "(0:)"},
    };
    for (const Case& c : cases) EXPECT_EQ(option_text(c.option, c.capacity), c.want) << c.option << " " << c.capacity;
    // The psx_mod_current_* calls take package and feature from the plug-in being run. The plan
    // does hold "level", but no plug-in is running here, so there is no feature to look it up in.
    EXPECT_EQ(psx_mod_current_option_value("level", out, sizeof out), 0) << "outside a plug-in call";
    char path[64] = "junk";
    EXPECT_EQ(psx_mod_current_resource_path("", path, sizeof path), 0);
    EXPECT_STREQ(path, "");
}

// Runs the same lookups as two plug-ins of one package but of different features. Both resources
// belong to "f", so the plug-in of "g" must not find "art" although it names the id correctly.
TEST(ModPluginServices, ResourcesAnswerTheCallingFeatureOnly) {
    ModResolution plan = plan_of({}, {{"x.a", "p", "f"}, {"x.b", "p", "g"}});
    // The null last member means that only the path is known. The blob below carries its three
    // bytes in memory, which is what lets the bytes query answer for it and not for this one.
    ModResolution::Resource file{"p", "f", "art", "/tmp/art.png", "file", "", nullptr};
    ModResolution::Resource blob{
        "p", "f", "blob", "/tmp/blob.bin", "file", "", std::make_shared<const ModBytes>(ModBytes{1, 2, 3})};
    plan.resources = {file, blob};
    PlanScope scope(plan);
    // The calls below need plug-in entries of the committed plan, so they are taken from here and
    // not from the local `plan`.
    const ModResolution& committed = mod_runtime_plan();
    auto path_of = [](const char* id) {
        char out[64] = {};
        return psx_mod_current_resource_path(id, out, sizeof out) ? std::string(out) : std::string("(0)");
    };
    std::string as_f, as_g, art_small;
    const uint8_t* data = nullptr;
    // Starts at a value that is not the blob's length, so the later check for 3 proves that the
    // query wrote it.
    uint64_t size = 9;
    int bytes_art = -1, bytes_blob = -1;
    mod_runtime_call_as(&committed.plugins[0], [&] {
        as_f = path_of("art");
        // "/tmp/art.png" is 12 characters and needs 13 bytes with its NUL, so 8 bytes must give a
        // refusal and not a shortened path.
        char small[8] = {};
        art_small = psx_mod_current_resource_path("art", small, sizeof small) ? small : "(0)";
        bytes_art = psx_mod_current_resource_bytes("art", &data, &size);
        // Asked after "art" because both calls share `data` and `size`: what is checked at the end
        // has to come from the call that succeeds.
        bytes_blob = psx_mod_current_resource_bytes("blob", &data, &size);
    });
    mod_runtime_call_as(&committed.plugins[1], [&] { as_g = path_of("art"); });
    EXPECT_EQ(as_f, "/tmp/art.png");
    EXPECT_EQ(art_small, "(0)") << "a path that does not fit is not cut";
    EXPECT_EQ(as_g, "(0)") << "another feature's resource";
    EXPECT_EQ(bytes_art, 0) << "a file not loaded into memory";
    EXPECT_EQ(bytes_blob, 1);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(mod_runtime_current_plugin(), nullptr) << "the call put the context back";
}

namespace {
int s_accept_calls = 0, s_refuse_calls = 0;
std::string s_seen_by_refuser;
int accept_all(const char*, const char*) { return ++s_accept_calls, 1; }
// Reads the option back while the change is still being offered. That works only if the new value
// is already stored and the runtime has made this plug-in the current one; otherwise `v` stays
// empty and the test sees "" instead of "fast".
int refuse_all(const char* option, const char*) {
    ++s_refuse_calls;
    char v[32] = {};
    psx_mod_current_option_value(option, v, sizeof v);
    s_seen_by_refuser = v;
    return 0;
}
int throwing(const char*, const char*) { throw std::runtime_error("plug-in failed"); }
}  // namespace

// A live change is stored first, offered to the feature's callbacks, and then kept or undone by
// their answers. Each block commits its own plan over the same registered callbacks, so the
// plug-ins listed in the plan decide which of them are asked.
TEST(ModPluginServices, LiveOptionsStayOnlyWhenAPlugInTookThem) {
    // An empty plug-in id is refused at registration, since no plan entry could be matched to it.
    ASSERT_EQ(psx_mod_register_option_changed_plugin("", accept_all), 0);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("t.accept", accept_all), 1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("t.refuse", refuse_all), 1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("t.throw", throwing), 1);
    {
        // One accepting and one refusing plug-in of the feature: taken, and
        // the refuser already saw the new value.
        PlanScope scope(plan_of({option("f", "mode", "slow")}, {{"t.refuse", "p", "f"}, {"t.accept", "p", "f"}}));
        // The refuser stands first in the plan on purpose: its 0 must neither end the round nor
        // undo the value before the accepter behind it has been asked. One acceptance is enough to
        // keep the change.
        EXPECT_EQ(psx_mod_option_live_capable("p", "f"), 1);
        EXPECT_EQ(psx_mod_set_option_live("p", "f", "mode", "fast"), 1);
        EXPECT_EQ(s_seen_by_refuser, "fast");
        EXPECT_EQ(option_text("mode"), "fast") << "the live value wins over the plan's";
    }
    {
        PlanScope scope(plan_of({option("f", "mode", "slow")}, {{"t.refuse", "p", "f"}}));
        EXPECT_EQ(option_text("mode"), "slow") << "live values end with their plan";
        EXPECT_EQ(psx_mod_set_option_live("p", "f", "mode", "fast"), 0);
        EXPECT_EQ(option_text("mode"), "slow") << "every callback refused: undone";
        EXPECT_EQ(psx_mod_option_live_host_only("p", "f"), 0);
    }
    {
        PlanScope scope(plan_of({option("f", "mode", "slow")}, {{"t.throw", "p", "f"}}));
        // The exception reaches the caller, yet on its way out the old value and the empty plug-in
        // context must both be restored, as the next two checks show.
        EXPECT_THROW(psx_mod_set_option_live("p", "f", "mode", "fast"), std::runtime_error);
        EXPECT_EQ(option_text("mode"), "slow") << "a throwing callback is undone too";
        EXPECT_EQ(mod_runtime_current_plugin(), nullptr);
    }
    {
        // "x.none" has no option callback registered. A feature with nobody to take a change is
        // not live capable, and trying to set the option leaves the plan's "slow" in place.
        PlanScope scope(plan_of({option("f", "mode", "slow")}, {{"x.none", "p", "f"}}));
        EXPECT_EQ(psx_mod_option_live_capable("p", "f"), 0);
        EXPECT_EQ(psx_mod_set_option_live("p", "f", "mode", "fast"), 0) << "no callback: nothing stored";
        EXPECT_EQ(option_text("mode"), "slow");
    }
}

namespace {
// Returns 7 where `other` returns 8, so the result of a run tells which handler is held under a
// name. The text is bounded by `capacity`, which psx_mod_run_command has already checked: it
// answers -1 for a capacity of 0 without getting here.
int echo(const char* args, char* reply, int capacity) {
    std::snprintf(reply, size_t(capacity), "echo:%s", args);
    return 7;
}
int other(const char*, char* reply, int capacity) {
    std::snprintf(reply, size_t(capacity), "other");
    return 8;
}
}  // namespace

// Fills both fixed-size tables to their last slot and one step beyond. The counts work only from
// an empty start, hence the reset at the top; the one at the end frees the slots again for
// whatever test runs next.
TEST(ModPluginServices, CommandsAndCountersKeepTheirLimits) {
    mod_commands_counters_reset_for_tests();
    // 63 characters is the longest command name taken, and 64 is the first length refused.
    const std::string n63(63, 'a'), n64(64, 'a');
    EXPECT_EQ(psx_mod_register_command(n63.c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command(n64.c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command("", echo), 0);
    EXPECT_EQ(psx_mod_register_command("x", nullptr), 0);
    // These 15 names and the 63-character one make 16, which fills the table. The refused
    // registrations above must not have used up a slot, or c15 would fail here.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(psx_mod_register_command(("c" + std::to_string(i)).c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command("c17", echo), 0) << "a 17th name";
    // Replacing a handler has to work even with the table full, because it needs no new slot.
    EXPECT_EQ(psx_mod_register_command("c3", other), 1) << "a name held gets the new handler";

    char reply[32] = "junk";
    // Null arguments do not stop a command from running. `other` is the handler used here since it
    // never looks at them.
    EXPECT_EQ(psx_mod_run_command("c3", nullptr, reply, sizeof reply), 8);
    EXPECT_STREQ(reply, "other");
    EXPECT_EQ(psx_mod_run_command("c1", "hi", reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:hi");
    // The handler's own 7 still comes back although its text was cut down to the NUL: a short
    // buffer shortens the reply and does not make the run fail.
    EXPECT_EQ(psx_mod_run_command("c1", "hi", reply, 1), 7);
    EXPECT_STREQ(reply, "") << "capacity 1 leaves an empty reply";
    // Fills the buffer again so that the empty string after the unknown name can only be the work
    // of the failing call.
    std::strcpy(reply, "junk");
    EXPECT_EQ(psx_mod_run_command("nope", "hi", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(psx_mod_run_command(nullptr, "hi", reply, sizeof reply), -1);
    EXPECT_EQ(psx_mod_run_command("c1", "hi", nullptr, 4), -1);
    EXPECT_EQ(psx_mod_run_command("c1", "hi", reply, 0), -1);

    // Two strings of one text are one counter, even when the first is gone.
    {
        std::string first = "hits";
        psx_mod_counter_add(first.c_str(), 2);
        // Overwrites the text the first pointer was given. A table that kept the pointer instead
        // of the characters would now read "gone" or worse, and the second "hits" would start a
        // counter of its own.
        first.assign("gone");
    }
    const std::string second = "hits";
    psx_mod_counter_add(second.c_str(), 3);
    // n1 to n127 join "hits" for exactly 128 names. Slots are handed out in order of first use, so
    // "hits" stays at index 0 and n127 lands at 127.
    for (int i = 1; i < 128; ++i) psx_mod_counter_add(("n" + std::to_string(i)).c_str(), 1);
    psx_mod_counter_add("n129", 5);
    psx_mod_counter_add("n130", 6);
    // A nameless count is dropped altogether. The overflow below is 5 + 6 = 11; had this been
    // added to it, it would be 20.
    psx_mod_counter_add("", 9);
    const char* names[200] = {};
    uint64_t counts[200] = {}, stamps[200] = {}, overflow = 0;
    EXPECT_EQ(psx_mod_counters_snapshot(names, counts, stamps, 200, &overflow), 128);
    EXPECT_STREQ(names[0], "hits");
    EXPECT_EQ(counts[0], 5u);
    EXPECT_STREQ(names[127], "n127");
    EXPECT_EQ(overflow, 11u) << "names past the 128th add to the overflow only";
    // The arrays take two entries here, but the answer is still the 128 names held, so a caller
    // can see that its arrays were too small. The overflow pointer may be null.
    EXPECT_EQ(psx_mod_counters_snapshot(names, counts, stamps, 2, nullptr), 128) << "the total, whatever fits";
    mod_commands_counters_reset_for_tests();
}

// Tries the setters at and just past their limits and checks that a refused call leaves the
// earlier value standing. The tables run in order on shared settings, so a row's expected state
// can come from an earlier row; moving rows changes what they prove.
TEST(ModPluginServices, HostSettersKeepTheirRanges) {
    mod_host_settings_reset();
    // A reference and not a copy: the checks after each setter, and after the second reset, read
    // the settings as they are at that moment.
    const ModHostSettings& h = mod_host_settings();
    struct Aspect {
        uint32_t num, den;
        bool adaptive;
        // 4:3 is accepted, while the narrower 5:4 and the extreme 100:1 are not. In the adaptive
        // calls 0:0 is a valid request, but a zero on one side alone, as in 0:9, is refused.
        int want;
    } aspects[] = {{4, 3, false, 1}, {5, 4, false, 0}, {100, 1, false, 0}, {16, 9, false, 1},
                   {0, 0, true, 1},  {0, 9, true, 0},  {21, 9, true, 1}};
    for (const Aspect& a : aspects) {
        const int got = a.adaptive ? psx_mod_set_adaptive_display_aspect(a.num, a.den)
                                   : psx_mod_set_fixed_display_aspect(a.num, a.den);
        EXPECT_EQ(got, a.want) << a.num << ":" << a.den << (a.adaptive ? " adaptive" : "");
    }
    // The 21:9 went to the adaptive maximum only, and the base aspect still holds the 16 of the
    // last accepted fixed call.
    EXPECT_EQ(h.aspect_num, 16u);
    EXPECT_TRUE(h.adaptive_aspect);
    EXPECT_EQ(h.adaptive_max_num, 21u);

    struct Rate {
        uint32_t fps;
        int want;
        // 60 leaves vsync on, and 61 turns it off. 59 and 1001 are refused, so their `true` is
        // what 61 left behind. 0 is accepted and has vsync off as well.
        bool vsync_off;
    } rates[] = {{60, 1, false}, {61, 1, true}, {59, 0, true}, {1001, 0, true}, {0, 1, true}};
    for (const Rate& r : rates) {
        EXPECT_EQ(psx_mod_set_native_vblank_rate(r.fps), r.want) << r.fps;
        EXPECT_EQ(h.vsync_off, r.vsync_off) << r.fps << " (a refusal keeps the last)";
    }

    struct Disc {
        uint32_t divisor, budget;
        // -1 stands for not set. The budget counts only when the divisor is 0: {4, 99} stores the
        // divisor and ignores the 99, while {0, 32} stores 32 as the instant rate. Divisor 0 with
        // budget 0 asks for nothing and is refused, as are budget 257 and divisor 1025.
        int want, divisor_after, instant_after;
    } discs[] = {{0, 0, 0, -1, -1}, {0, 257, 0, -1, -1}, {1025, 0, 0, -1, -1}, {4, 99, 1, 4, -1}, {0, 32, 1, 0, 32}};
    for (const Disc& d : discs) {
        EXPECT_EQ(psx_mod_set_disc_speed(d.divisor, d.budget), d.want) << d.divisor << "," << d.budget;
        EXPECT_EQ(h.disc_speed_divisor, d.divisor_after) << d.divisor << "," << d.budget;
        EXPECT_EQ(h.disc_instant_rate, d.instant_after) << d.divisor << "," << d.budget;
    }

    EXPECT_EQ(psx_mod_set_load_acceleration(1025, 0), 0);
    // Still -1, so the refused 1025 was not stored, not even clamped to the 1024 that the next
    // call shows to be allowed.
    EXPECT_EQ(h.load_wall_multiplier, -1);
    EXPECT_EQ(psx_mod_set_load_acceleration(1024, 60), 1);
    EXPECT_EQ(h.load_release_frames, 60);
    EXPECT_EQ(psx_mod_set_load_acceleration(0, 0), 1);
    EXPECT_EQ(h.load_wall_multiplier, 0) << "uncapped";

    // The first argument is the index into controller_mode_override, where 2 is already out of
    // range; the second is the mode, where 3 is. The accepted pair fills entry 1, the one checked
    // for -1 after the reset.
    EXPECT_EQ(psx_mod_set_controller_mode_override(2, 1), 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(1, 3), 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(1, 2), 1);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(2), 1);
    EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
    EXPECT_EQ(psx_mod_set_bezel_artwork(nullptr), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(720), 1);
    EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 720u) << "a refusal keeps the last request";

    // The next session starts from the session's values.
    mod_host_settings_reset();
    EXPECT_EQ(h.aspect_num, 0u);
    EXPECT_FALSE(h.adaptive_aspect);
    EXPECT_EQ(h.controller_mode_override[1], -1);
    EXPECT_EQ(h.direct_shortcuts, 0u);
    EXPECT_EQ(h.load_wall_multiplier, -1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

// The built-ins read their options as the plan gives them; a bad number is
// the default.
TEST(ModPluginServices, BuiltInsReadTheirOptionTexts) {
    const ModHostSettings& h = mod_host_settings();
    // Runs one built-in under a plan of its own, from freshly reset settings so that no earlier
    // case shows through. The plan is gone when the lambda returns, but the host settings it
    // caused stay, and those are what the caller checks.
    auto activate = [](const std::string& package, const std::string& feature, const std::string& plugin,
                       std::map<std::string, std::string> values) {
        mod_host_settings_reset();
        std::vector<ModOption> options;
        // Declares each recorded key as an option with an empty default, so an option a case
        // leaves out is missing altogether and the built-in has to fall back on its own default.
        for (const auto& [k, v] : values) options.push_back(option(feature, k, ""));
        PlanScope scope(plan_of(options, {{plugin, package, feature}}, values, package, feature));
        mod_runtime_activate_plugins();
    };
    struct Fast {
        std::map<std::string, std::string> values;
        // "8x", "0" and "-2" are bad numbers and give 4. "2000" is a good number but above the
        // setter's limit of 1024, so the setting stays at its reset value of -1. The switch must
        // be exactly "true": "TRUE" leaves the 8 in force, and "true" overrides it with 0,
        // uncapped.
        int multiplier;
    } fast[] = {{{{"multiplier", "8x"}}, 4},
                {{{"multiplier", "0"}}, 4},
                {{{"multiplier", "-2"}}, 4},
                {{{"multiplier", "16"}}, 16},
                {{{"multiplier", "2000"}}, -1},  // the setter refuses it
                {{{"uncapped", "TRUE"}, {"multiplier", "8"}}, 8},
                {{{"uncapped", "true"}, {"multiplier", "8"}}, 0}};
    for (const Fast& c : fast) {
        activate("psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading", c.values);
        // The map is sorted by key, so the first value is the multiplier whenever a case has one,
        // and the label names it.
        EXPECT_EQ(h.load_wall_multiplier, c.multiplier) << c.values.begin()->second;
    }
    activate("psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed", {{"instant", "true"}});
    EXPECT_EQ(h.disc_instant_rate, 32);
    // The switch is matched by case here too: "True" does not count as instant, so the multiplier
    // 2 becomes the divisor.
    activate("psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed", {{"instant", "True"}, {"multiplier", "2"}});
    EXPECT_EQ(h.disc_speed_divisor, 2);
    mod_host_settings_reset();
}

// Guest memory on 2 MiB of RAM from memory_init: a block written as the host
// up to the last byte, the ranges refused whole, and the arenas' addresses.
TEST(ModPluginServices, HostRamWritesStayInsideMainRam) {
    ASSERT_NO_FATAL_FAILURE(blank_memory());
    ASSERT_EQ(memory_get_ram_bytes(), 0x200000u);

    const uint8_t block[7] = {1, 2, 3, 4, 5, 6, 7};
    // From offset 1, three bytes lead up to the word boundary at 0x80100004 and the other four
    // fill that word. Reading back byte by byte shows that the word went in with its bytes in
    // order.
    EXPECT_EQ(psx_mod_host_write_ram(0x80100001, block, 7), 1) << "bytes, a word, bytes";
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(psx_mod_read_byte(0x80100001 + i), block[i]) << i;
    struct Case {
        uint32_t address, length;
        // 0x801FFFFF is the last byte of the 2 MiB: one byte fits and two are refused whole. One
        // past the end and 0xC0000000 are outside RAM, and a length of 0 succeeds without writing.
        // The third row goes through KSEG1 and overwrites the last byte, which is why the read
        // below finds 2 there and not the first row's 1.
        int want;
    } cases[] = {{0x801FFFFF, 1, 1}, {0x801FFFFF, 2, 0}, {0xA01FFFFE, 2, 1},
                 {0xC0000000, 1, 0}, {0x80200000, 1, 0}, {0x80000000, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(psx_mod_host_write_ram(c.address, block, c.length), c.want)
            << std::hex << c.address << "+" << c.length;
    EXPECT_EQ(psx_mod_host_write_ram(0x80100000, nullptr, 1), 0);
    EXPECT_EQ(psx_mod_read_byte(0x801FFFFE), 1) << "through the KSEG1 alias";
    EXPECT_EQ(psx_mod_read_byte(0x801FFFFF), 2);

    // Both blocks come from one arena, which hands out rising addresses, so the 4096-byte
    // alignment is met by moving forward past `a`.
    const uint32_t a = psx_mod_alloc_guest_memory(16, 16), b = psx_mod_alloc_guest_memory(16, 4096);
    EXPECT_EQ(a & 0xFFF00000u, 0x9F000000u) << std::hex << a;
    EXPECT_EQ(b % 4096, 0u);
    EXPECT_GT(b, a);
    EXPECT_EQ(psx_mod_alloc_guest_memory(0, 4), 0u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(4, 3), 0u) << "not a power of two";
    // Memory for GPU DMA comes from a range of its own, 0x80800000 up to but not including
    // 0x81000000, well away from the 0x9F0xxxxx addresses above.
    const uint32_t g = psx_mod_alloc_gpu_dma_memory(64, 4);
    EXPECT_GE(g, 0x80800000u);
    EXPECT_LT(g, 0x81000000u);
}

// A plug-in that paces the guest off 60 FPS is noted once a feature, unless
// its manifest says the feature turns vsync off; 60 FPS notes nothing.
TEST(ModPluginServices, TheVsyncNoteNamesAFeatureOnce) {
    ModResolution plan =
        plan_of({}, {{"x.a", "kv.pace", "fast"}, {"x.b", "kv.pace", "declared"}}, {}, "kv.pace", "fast");
    ModFeature declared;
    declared.id = "declared";
    declared.vsync_off = true;
    // plan_of declares only "fast", and the plan holds its packages as const. The cast adds the
    // second feature, with its vsync_off flag, before the commit makes the plan current.
    std::const_pointer_cast<ModPackage>(plan.packages[0])->feature.push_back(declared);
    PlanScope scope(plan);
    EXPECT_EQ(psx_mod_feature_active("kv.pace", "fast"), 1);
    EXPECT_EQ(psx_mod_feature_active("kv.pace", "slow"), 0);
    const ModResolution& committed = mod_runtime_plan();
    // Sets the rate as one of the plan's plug-ins, since the note is made out to the feature of
    // the plug-in that is running, and answers whether the note was printed during that call.
    auto pace = [&](size_t plugin, uint32_t fps) {
        testing::internal::CaptureStdout();
        mod_runtime_call_as(&committed.plugins[plugin], [&] { psx_mod_set_native_vblank_rate(fps); });
        const std::string out = testing::internal::GetCapturedStdout();
        return out.find("forces vsync off") != std::string::npos;
    };
    // Comes first to show that 60 prints nothing and also does not use up the feature's single
    // note, which must still appear for the 75 that follows.
    EXPECT_FALSE(pace(0, 60));
    EXPECT_TRUE(pace(0, 75));
    // A rate of 0 turns vsync off as well and would earn a note of its own, had the feature not
    // been named already.
    EXPECT_FALSE(pace(0, 0)) << "once a feature";
    EXPECT_FALSE(pace(1, 75)) << "the manifest declares it";
    mod_host_settings_reset();
}

// Activation builds the hook tables from the plan's plug-ins: at one
// address the entry hooks and filters run in plan order until a filter
// answers, a guest function answers its address, and a plan without the
// plug-ins leaves no hook armed.
TEST(ModPluginServices, ActivationArmsThePlansHooksInPlanOrder) {
    // Static because the hooks are lambdas without captures, passed as plain functions; such a
    // lambda can still reach static variables and constants.
    static std::string s_order;
    constexpr uint32_t kAt = 0x80123400u, kGuest = 0x8F000100u;
    ASSERT_TRUE(
        mod_register_function_entry_plugin("t.hooks.first", kAt, [](CPUState*, uint32_t) { s_order += "first;"; }));
    // Registered under the KSEG1 alias 0xA0123400, yet it has to run in one chain with the two
    // hooks at 0x80123400, so hook addresses are matched with the segment taken out.
    ASSERT_TRUE(mod_register_function_filter_plugin("t.hooks.second", kAt | 0x20000000u, [](CPUState* c, uint32_t) {
        s_order += "second;";
        c->r[2] = 5;
        return 1;
    }));
    ASSERT_TRUE(
        mod_register_function_entry_plugin("t.hooks.third", kAt, [](CPUState*, uint32_t) { s_order += "third;"; }));
    ASSERT_TRUE(mod_register_guest_function_plugin("t.hooks.first", kGuest,
                                                   [](CPUState* c, uint32_t) { c->r[2] = c->r[4] + 1; }));
    // The length is given in frames of two samples, hence 2 * n. Adding and doubling do not
    // commute, so the mixed result shows which callback ran first.
    ASSERT_TRUE(mod_register_pcm_plugin("t.hooks.first", [](int16_t* f, uint32_t n) {
        for (uint32_t i = 0; i < 2 * n; ++i) f[i] = int16_t(f[i] + 10);
    }));
    ASSERT_TRUE(mod_register_pcm_plugin("t.hooks.third", [](int16_t* f, uint32_t n) {
        for (uint32_t i = 0; i < 2 * n; ++i) f[i] = int16_t(f[i] * 2);
    }));
    // The test registers no instruction or memory-address hooks, so those two entries are stubs:
    // one does nothing and the other hands the address back unchanged.
    static const PsxModHookOps kOps = {.guest_function = mod_run_guest_function,
                                       .function_entry = mod_run_function_entry,
                                       .function_replacement = mod_run_function_replacement,
                                       .instruction = [](CPUState*, uint32_t, uint32_t) {},
                                       .memory_address = [](CPUState*, uint32_t, uint32_t, uint32_t a) { return a; },
                                       .has_hook = mod_has_function_entry,
                                       .on_dispatch = [](uint32_t) {}};
    ASSERT_TRUE(psx_mod_attach_hooks(&kOps));
    CPUState cpu{};
    // r31 is the return address. A hook or guest function that answers for a call must leave pc
    // here, as though the function had run and returned.
    cpu.r[31] = 0x80010010u;
    cpu.r[4] = 41;
    {
        // The plan's order differs from the order of registration above, so the log can show that
        // the plan decides it.
        PlanScope scope(
            plan_of({}, {{"t.hooks.third", "p", "f"}, {"t.hooks.first", "p", "f"}, {"t.hooks.second", "p", "f"}}));
        mod_runtime_activate_plugins();
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 3u);
        EXPECT_EQ(g_psx_mod_guest_functions, 1u);
        EXPECT_EQ(psx_mod_function_entry_has_hook(kAt | 0xA0000000u), 1);
        EXPECT_EQ(psx_mod_function_entry_has_hook(kAt + 4), 0);
        // 1 means a filter answered, so the guest's own function is to be skipped. An entry hook
        // alone gives 0, and the function runs.
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 1);
        EXPECT_EQ(s_order, "third;first;second;") << "plan order, up to the filter that answered";
        EXPECT_EQ(cpu.pc, 0x80010010u);
        EXPECT_EQ(cpu.r[2], 5u);
        // pc already holds the return address from the filter. Clearing it makes the next pc check
        // prove that the guest function returned by itself.
        cpu.pc = 0;
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuest), 1);
        EXPECT_EQ(cpu.r[2], 42u);
        EXPECT_EQ(cpu.pc, 0x80010010u);
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuest + 4), 0);
        // The two aliases are 0x0F000100 and 0xAF000100. r2 is cleared before each call so that an
        // old 42 cannot pass for a new one.
        for (const uint32_t alias : {kGuest & 0x1FFFFFFFu, kGuest | 0xA0000000u}) {
            cpu.r[2] = 0;
            EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, alias), 1) << std::hex << alias;
            EXPECT_EQ(cpu.r[2], 42u) << "KUSEG and KSEG1 reach the KSEG0 guest function";
        }
        // PCM callbacks mix in plan order.
        int16_t frames[2] = {1, 1};
        mix_plugin_pcm(frames, 1);
        // 1 * 2 + 10 = 12 in plan order; the other way round it would be (1 + 10) * 2 = 22.
        EXPECT_EQ(frames[0], 12) << "third's x2, then first's +10";
    }
    {
        PlanScope scope(plan_of({}, {}));
        // Activation rebuilds the tables for the plan in force, so running it on an empty plan is
        // what takes the earlier hooks out. The registrations themselves remain.
        mod_runtime_activate_plugins();
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 0u);
        EXPECT_EQ(g_psx_mod_guest_functions, 0u);
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 0);
        int16_t frames[2] = {1, 1};
        mix_plugin_pcm(frames, 1);
        EXPECT_EQ(frames[0], 1) << "no plug-in, nothing mixed";
    }
    // The attached table is shared by the whole process, so it is detached here before other tests
    // run.
    psx_mod_attach_hooks(nullptr);
}

// Instruction and memory-address hooks on 2 MiB of RAM: they fire only while
// the word in RAM is theirs, chain in plan order, and an address that would
// change the access's alignment is dropped and counted.
TEST(ModPluginServices, InstructionHooksFireOnTheirOwnCode) {
    ASSERT_NO_FATAL_FAILURE(blank_memory());
    constexpr uint32_t kAt = 0x80150000u, kWord = 0x8C820010u;  // lw v0, 16(a0)
    static int s_fired = 0;
    ASSERT_TRUE(mod_register_instruction_plugin("t.insn.a", kAt, kWord, [](CPUState* c, uint32_t) {
        ++s_fired;
        c->r[0] = 7;  // set back to 0 after the hook
    }));
    ASSERT_TRUE(mod_register_memory_address_plugin(
        "t.insn.a", kAt, kWord, [](const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 8; }));
    ASSERT_TRUE(mod_register_memory_address_plugin(
        "t.insn.b", kAt | 0x20000000u, kWord, [](const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 1; }));
    // A second instruction hook of the same plug-in at this address is refused, although its
    // memory-address hook there was accepted: the two kinds are kept apart.
    EXPECT_FALSE(mod_register_instruction_plugin("t.insn.a", kAt, kWord, [](CPUState*, uint32_t) {}))
        << "one hook of a plug-in an address";
    ASSERT_TRUE(psx_mod_attach_hooks(&kRuntimeHookOps));
    // Activation does not put the code there. The hooks compare the word in RAM with the one they
    // were registered for, so without this write none of them would fire.
    psx_host_write_word(kAt, kWord);
    CPUState cpu{};
    {
        PlanScope scope(plan_of({}, {{"t.insn.a", "p", "f"}, {"t.insn.b", "p", "f"}}));
        mod_runtime_activate_plugins();
        // One instruction hook and two memory-address hooks share this counter.
        EXPECT_EQ(g_psx_mod_instruction_hooks, 3u);
        EXPECT_NE(g_interp_site_hooks & PSX_INTERP_SITES_MOD, 0u);
        EXPECT_EQ(interp_sites_on_page(kAt), 1);
        psx_mod_instruction(&cpu, kAt | 0x20000000u, kWord);  // KSEG1 of the same code
        EXPECT_EQ(s_fired, 1);
        EXPECT_EQ(cpu.r[0], 0u);
        // RAM still holds the right word here, but the caller passes a different one, and that
        // alone keeps the hook from firing.
        psx_mod_instruction(&cpu, kAt, kWord + 4);
        EXPECT_EQ(s_fired, 1) << "another word at the address";
        // a's +8 keeps the alignment and b sees it; b's +1 would not, so it is dropped.
        EXPECT_EQ(psx_mod_memory_address(&cpu, kAt, kWord, 0x80001000u), 0x80001008u);
        // The reverse case: the caller goes on passing kWord, as stale decoded code might, while
        // RAM has changed. Neither kind of hook may act now, and the address comes back without
        // the +8.
        psx_host_write_word(kAt, 0x8C820014u);  // other code loaded there
        psx_mod_instruction(&cpu, kAt, kWord);
        EXPECT_EQ(s_fired, 1) << "the hook's code is gone";
        EXPECT_EQ(psx_mod_memory_address(&cpu, kAt, kWord, 0x80001000u), 0x80001000u);
        const struct {
            uint32_t first, end;
            // The end is exclusive. A range that is empty, or that reaches past 0xC0000000, is
            // answered 1, the cautious answer, though no hook lies there. The query goes by
            // address alone: the first row gives 1 even though the hook's word has just been
            // overwritten.
            int want;
        } ranges[] = {{kAt, kAt + 4, 1},
                      {kAt + 4, kAt + 64, 0},
                      {0xBFFFFFF0u, 0xC0000000u, 0},
                      {0xBFFFFFF0u, 0xC0000004u, 1},
                      {kAt + 8, kAt + 8, 1},
                      {0xC0000000u, 0xC0000010u, 1}};
        for (const auto& r : ranges)
            EXPECT_EQ(psx_mod_instruction_range_has_hook(r.first, r.end), r.want)
                << std::hex << r.first << "-" << r.end;
    }
    {
        PlanScope scope(plan_of({}, {}));
        mod_runtime_activate_plugins();
        EXPECT_EQ(g_psx_mod_instruction_hooks, 0u);
        EXPECT_EQ(g_interp_site_hooks & PSX_INTERP_SITES_MOD, 0u);
        // With no hook armed the range query answers 0.
        EXPECT_EQ(psx_mod_instruction_range_has_hook(kAt, kAt + 4), 0);
    }
    psx_mod_attach_hooks(nullptr);
}

// The override registry's rules on names and guards, and the arming of the
// plan's own at activation.
TEST(ModPluginServices, FunctionOverridesArmForThePlansPlugIns) {
    static const uint32_t guard[1] = {0x27BDFFE8u};
    auto handled = [](CPUState*) { return 1; };
    const struct {
        const char* name;
        uint32_t address;
        uint32_t count;
        int32_t cycles;
        // A name is an owner and a label around a colon, and neither may be empty when the colon
        // is there. The pair of name and address must be new, so "t.ovr:a" may appear at two
        // addresses. 0x80000000 and the unaligned 0x80160002 are refused, and so are five guard
        // words and a cycle count of -2, while -1 is allowed.
        int want;
    } cases[] = {
        {"t.ovr:a", 0x80160000u, 1, 0, 1}, {"t.ovr:a", 0x80160000u, 1, 0, 0},  // the same name and address twice
        {"t.ovr:a", 0x80160010u, 1, 0, 1}, {":a", 0x80160020u, 0, 0, 0},       {"t.ovr:", 0x80160020u, 0, 0, 0},
        {"t.ovr2", 0x80160030u, 0, -1, 1}, {"t.ovr:b", 0x80000000u, 0, 0, 0},  {"t.ovr:b", 0x80160002u, 0, 0, 0},
        {"t.ovr:b", 0x80160040u, 5, 0, 0}, {"t.ovr:b", 0x80160040u, 0, -2, 0}, {"", 0x80160040u, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, handled, guard, c.count, c.cycles), c.want)
            << c.name << " " << std::hex << c.address;
    EXPECT_TRUE(mod_plugin_registered("t.ovr")) << "the owner counts as registered";
    EXPECT_TRUE(mod_plugin_registered("t.ovr2")) << "a name without a colon is its own owner";
    // Armed overrides are counted for the whole process, so the blocks compare with this starting
    // number and not with zero.
    const int before = func_override_count();
    {
        PlanScope scope(plan_of({}, {{"t.ovr", "p", "f"}}));
        mod_runtime_activate_plugins();
        EXPECT_EQ(mod_runtime_activation_error(), "");
        // The first and third rows of the table are the two that t.ovr got through.
        EXPECT_EQ(func_override_count(), before + 2) << "t.ovr's two; t.ovr2 is outside the plan";
    }
    {
        PlanScope scope(plan_of({}, {}));
        mod_runtime_activate_plugins();
        EXPECT_EQ(func_override_count(), before);
    }
    {
        // An own-view match plan takes no override: its peer runs the code.
        PlanScope scope(plan_of({}, {{"t.ovr", "p", "f"}}));
        // Raised just around the activation, so that neither the commit nor the checks run as an
        // own-view match. The error names the first override, and the unchanged count shows that
        // the second was not armed either.
        mod_runtime_state().netplay_own_view = true;
        mod_runtime_activate_plugins();
        mod_runtime_state().netplay_own_view = false;
        EXPECT_EQ(mod_runtime_activation_error(), "Cannot arm function override t.ovr:a (registration error 2)");
        EXPECT_EQ(func_override_count(), before);
    }
    mod_clear_function_overrides_for_tests();
    // The same name and address were refused as a repeat in the table above, so being accepted now
    // proves that the registry was emptied.
    EXPECT_FALSE(psx_mod_register_function_override("t.ovr:a", 0x80160000u, handled, guard, 1, 0) == 0)
        << "the registry starts afresh";
    mod_clear_function_overrides_for_tests();
}

// The hook context while plug-in code runs and after it: an entry hook sees
// itself running on its CPU, a replacement that throws leaves the context
// and both depths as they were, and the scheduler's reset empties it.
TEST(ModPluginServices, TheHookContextComesBackWhole) {
    constexpr uint32_t kAt = 0x80124000u;
    // -1 means the hook has not run, which keeps that apart from a hook that ran and saw 0.
    static int s_active = -1, s_depth = -1;
    static CPUState* s_seen = nullptr;
    ASSERT_TRUE(mod_register_function_entry_plugin("t.ctx", kAt, [](CPUState* c, uint32_t) {
        s_active = psx_mod_function_entry_active();
        s_depth = g_psx_mod_hook_context.entry_depth;
        s_seen = g_psx_mod_hook_context.cpu;
        (void)c;
    }));
    ASSERT_TRUE(psx_mod_attach_hooks(&kRuntimeHookOps));
    CPUState cpu{};
    {
        PlanScope scope(plan_of({}, {{"t.ctx", "p", "f"}}));
        mod_runtime_activate_plugins();
        EXPECT_EQ(psx_mod_function_entry_active(), 0);
        // The hook only looks and does not finish the function, so the answer is 0 and the guest's
        // code would run.
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 0);
        EXPECT_EQ(s_active, 1);
        EXPECT_EQ(s_depth, 1);
        EXPECT_EQ(s_seen, &cpu);
        EXPECT_EQ(g_psx_mod_hook_context.entry_depth, 0);
        EXPECT_EQ(g_psx_mod_hook_context.cpu, nullptr);
        EXPECT_EQ(mod_runtime_current_plugin(), nullptr);

        // Set directly on an address and not through the plan, so no activation is needed before
        // it is tried, and it has to be cleared by hand at the end.
        ASSERT_EQ(psx_mod_set_function_replacement(kAt + 0x40,
                                                   [](CPUState*, uint32_t) -> int {
                                                       EXPECT_EQ(psx_mod_function_replacement_depth(), 1u);
                                                       // The throw leaves the runtime halfway through the
                                                       // call. The checks below hold only if the depths are
                                                       // restored as the stack unwinds and not just on a
                                                       // normal return.
                                                       throw std::runtime_error("plug-in fault");
                                                   }),
                  1);
        EXPECT_THROW(psx_mod_try_function_replacement(&cpu, kAt + 0x40), std::runtime_error);
        EXPECT_EQ(psx_mod_function_replacement_depth(), 0u);
        EXPECT_EQ(g_psx_mod_hook_context.entry_depth, 0);
        EXPECT_EQ(psx_mod_function_entry_active(), 0);

        // An entry hook that finishes the function on its own context skips
        // it; one that names another context does not.
        static CPUState other{};
        // Registered while the plan is already active. It takes the second activation below to put
        // the new hook into the tables.
        ASSERT_TRUE(mod_register_function_entry_plugin("t.ctx", kAt + 0x80, [](CPUState* c, uint32_t) {
            EXPECT_EQ(psx_mod_finish_function(&other), 0);
            c->r[2] = psx_mod_finish_function(c) ? 0x99 : 0;
        }));
        mod_runtime_activate_plugins();
        cpu.r[31] = 0x80010020u;
        // 1 because the hook finished the function on its own CPU. The refused attempt on `other`
        // just before must not have spoiled that.
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt + 0x80), 1);
        EXPECT_EQ(cpu.r[2], 0x99u);
        EXPECT_EQ(cpu.pc, 0x80010020u);
        EXPECT_EQ(psx_mod_finish_function(&cpu), 0) << "outside plug-in code";
        // The flag must not outlive the call, or the next entry hook would seem to have finished
        // its function without asking.
        EXPECT_FALSE(g_psx_mod_hook_context.finished);

        g_psx_mod_hook_context.entry_depth = 3;  // as an abandoned host stack leaves it
        mod_runtime_function_entry_context_reset();
        EXPECT_EQ(psx_mod_function_entry_active(), 0);
    }
    psx_mod_clear_function_replacements();
    psx_mod_attach_hooks(nullptr);
}

// An own-view match plan outside a local-view pass: only host-output plug-ins'
// entry handlers run, on a sandbox whose reads are peeks (devices 0) and
// whose writes, through the context or the services, are lost; guest
// functions and the other plug-ins' hooks stay out. A handler that throws
// leaves the host-output scope and the hook context as they were.
TEST(ModPluginServices, AnOwnViewPlanRunsOnlyHostOutputHooksOnASandbox) {
    ASSERT_NO_FATAL_FAILURE(blank_memory());
    constexpr uint32_t kAt = 0x80125000u, kThrow = 0x80125100u, kGuest = 0x8F000200u, kData = 0x80100000u;
    static std::string s_log;
    static CPUState* s_real = nullptr;
    // Logs one word for each check, so a single string comparison in the match, and a few searches
    // offline, cover the whole run. The same hook serves both cases and must therefore not assert
    // a particular outcome itself.
    ASSERT_TRUE(mod_register_function_entry_plugin("t.own.out", kAt, [](CPUState* c, uint32_t) {
        s_log += c == s_real ? "real;" : "sandbox;";
        s_log += c->read_word(kData) == 0x11223344u ? "ram;" : "no-ram;";
        // The test stores 0x11223344 at kData, in memory as bytes 44 33 22 11. The half at +2 is
        // then 0x1122 and the byte at +1 is 0x33.
        s_log += c->read_half(kData + 2) == 0x1122u && c->read_byte(kData + 1) == 0x33u ? "parts;" : "no-parts;";
        // Takes 33 22 11 from the first word and the low byte 55 of the next, which gives
        // 0x55112233: an unaligned peek has to join two words.
        s_log += c->read_word(kData + 1) == 0x55112233u ? "unaligned;" : "no-unaligned;";
        s_log += c->read_word(0x1F801070u) == 0 && psx_mod_read_word(0x1F801070u) == 0 ? "device0;" : "device;";
        s_log += psx_mod_host_output_scope() ? "scope;" : "no-scope;";
        s_log += psx_mod_finish_function(c) ? "finished;" : "runs;";
        s_log += psx_mod_alloc_guest_memory(16, 4) ? "alloc;" : "no-alloc;";
        // These calls are made only where they must be refused. Offline they could run guest code
        // or overwrite kData with the zeros in `sector`, and so spoil the later checks.
        if (psx_mod_host_output_scope()) {
            const uint8_t sector[2048] = {};
            s_log += psx_mod_call_guest(c, 0x80010000u, 0x80010008u, 0, 0, 0, 0) == 0 &&
                             psx_mod_host_write_ram(kData, sector, 4) == 0 &&
                             psx_mod_dma_write_ram(kData, sector, 4, -1) == 0 &&
                             psx_mod_resident_cd_read(kData, sector, 16, 1) == 0 &&
                             psx_mod_alloc_texture_packet_memory(64, 4) == 0
                         ? "refused;"
                         : "changed;";
        }
        // One write through the context and two through the services, since both ways have to be
        // cut off on the sandbox. The test reads the three addresses back from real RAM
        // afterwards.
        c->write_word(kData, 0xDEADBEEFu);
        psx_mod_write_word(kData + 4, 0xDEADBEEFu);
        psx_mod_write_byte(kData + 8, 0xEE);
        c->r[2] = 0x77;
    }));
    ASSERT_TRUE(mod_register_function_filter_plugin("t.own.out", kAt + 0x40, [](CPUState*, uint32_t) {
        s_log += "out-filter;";
        return 1;
    }));
    ASSERT_TRUE(mod_register_function_entry_plugin(
        "t.own.out", kThrow, [](CPUState*, uint32_t) { throw std::runtime_error("plug-in fault"); }));
    ASSERT_TRUE(mod_register_function_entry_plugin("t.own.view", kAt, [](CPUState*, uint32_t) { s_log += "view;"; }));
    ASSERT_TRUE(
        mod_register_guest_function_plugin("t.own.view", kGuest, [](CPUState*, uint32_t) { s_log += "guest;"; }));
    ASSERT_TRUE(psx_mod_attach_hooks(&kRuntimeHookOps));
    psx_host_write_word(kData, 0x11223344u);
    psx_host_write_word(kData + 4, 0x00000055u);
    psx_host_write_word(kData + 8, 0);
    CPUState cpu{};
    // The real context gets working memory functions, so a handler given the wrong context would
    // really change guest RAM and be noticed.
    cpu.read_word = psx_read_word;
    cpu.read_half = psx_read_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_word = [](uint32_t a, uint32_t v) { psx_host_write_word(a, v); };
    cpu.write_half = [](uint32_t a, uint32_t v) { psx_host_write_half(a, uint16_t(v)); };
    cpu.write_byte = [](uint32_t a, uint32_t v) { psx_host_write_byte(a, uint8_t(v)); };
    cpu.r[31] = 0x80010030u;
    s_real = &cpu;
    RuntimeMods& rt = mod_runtime_state();
    {
        ModResolution plan = plan_of({}, {{"t.own.out", "p", "f"}, {"t.own.view", "p", "f"}});
        // One plug-in is marked for host output and the other for the local view. Only the first
        // mark lets an entry handler run outside a local-view pass.
        plan.plugins[0].netplay_host_output = true;
        plan.plugins[1].netplay_local_view = true;
        PlanScope scope(plan);
        mod_runtime_activate_plugins();
        // Raised after activation, so the tables are built as they are offline and the sandbox
        // rule is applied when a hook is about to run.
        rt.netplay_own_view = true;
        ASSERT_EQ(psx_mod_local_view_scope(), 0);
        // 0 although the handler tried to finish the function: in the match the guest's own code
        // must still run.
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 0);
        EXPECT_EQ(s_log, "sandbox;ram;parts;unaligned;device0;scope;runs;no-alloc;refused;");
        EXPECT_EQ(cpu.r[2], 0u) << "the real context is never touched";
        EXPECT_EQ(psx_read_word(kData), 0x11223344u);
        EXPECT_EQ(psx_read_word(kData + 4), 0x55u);
        EXPECT_EQ(psx_read_word(kData + 8), 0u);
        s_log.clear();
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt + 0x40), 0) << "filters never run on the sandbox";
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuest), 0);
        EXPECT_EQ(s_log, "");
        // The exception still reaches the caller, and the four checks after it show that the
        // scope, the plug-in, the CPU and the depth were all put back.
        EXPECT_THROW(psx_mod_function_entry(&cpu, kThrow), std::runtime_error);
        EXPECT_EQ(psx_mod_host_output_scope(), 0);
        EXPECT_EQ(g_psx_mod_hook_context.plugin, nullptr);
        EXPECT_EQ(g_psx_mod_hook_context.cpu, nullptr);
        EXPECT_EQ(g_psx_mod_hook_context.entry_depth, 0);
        // Outside a host-output call a host-output plug-in's writes are
        // dropped still; another plug-in's are not.
        mod_runtime_call_as(&mod_runtime_plan().plugins[0], [] { psx_mod_write_word(kData + 8, 1); });
        EXPECT_EQ(psx_read_word(kData + 8), 0u);
        mod_runtime_call_as(&mod_runtime_plan().plugins[1], [] { psx_mod_write_word(kData + 8, 2); });
        EXPECT_EQ(psx_read_word(kData + 8), 2u);

        // Offline the plan runs on the real context, where finishing the
        // function is honoured (so the next plug-in's hook is not called).
        rt.netplay_own_view = false;
        s_log.clear();
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 1);
        EXPECT_EQ(cpu.pc, 0x80010030u);
        EXPECT_EQ(s_log.rfind("real;ram;parts;", 0), 0u) << s_log;
        // finish_function now succeeds and there is no host-output scope, so the block of refused
        // calls was passed over and "alloc;" follows directly.
        EXPECT_NE(s_log.find(";no-scope;finished;alloc;"), std::string::npos) << s_log;
        EXPECT_EQ(s_log.find("view;"), std::string::npos) << s_log;
        EXPECT_EQ(cpu.r[2], 0x77u);
        EXPECT_EQ(psx_read_word(kData + 4), 0xDEADBEEFu);
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuest), 1);
    }
    rt.netplay_own_view = false;
    psx_mod_attach_hooks(nullptr);
}

// The title's netplay hooks: after the plan's, only in a match (or offline
// with the probe switch exactly "1"), and a plan filter that answered
// leaves them out.
TEST(ModPluginServices, TitleNetplayHooksRunOnlyInAMatch) {
    constexpr uint32_t kAt = 0x80125000u;
    static int s_match = 0, s_title = 0;
    auto title_filter = [](CPUState* c, uint32_t) {
        ++s_title;
        c->r[2] = 0x55;
        return 1;
    };
    ASSERT_EQ(psx_game_register_netplay_function_filter(kAt, title_filter), 1);
    // A repeat at the same address reports success but adds nothing, which the drop of just two at
    // the end of the test confirms.
    ASSERT_EQ(psx_game_register_netplay_function_filter(kAt, title_filter), 1) << "the same hook twice is one";
    EXPECT_EQ(psx_game_register_netplay_function_filter(0, title_filter), 0);
    ASSERT_TRUE(mod_register_function_filter_plugin("t.np", kAt + 0x10, [](CPUState* c, uint32_t) {
        c->r[2] = 0x66;
        return 1;
    }));
    // This address has both a plan filter, setting 0x66, and the title's, setting 0x55, so r2
    // tells which one answered.
    ASSERT_EQ(psx_game_register_netplay_function_filter(kAt + 0x10, title_filter), 1);
    ASSERT_TRUE(psx_mod_attach_hooks(&kRuntimeHookOps));
    mod_runtime_set_netplay_query([] { return s_match; });
    CPUState cpu{};
    {
        PlanScope scope(plan_of({}, {{"t.np", "p", "f"}}));
        mod_runtime_activate_plugins();
        EXPECT_EQ(psx_mod_function_entry_has_hook(kAt), 0) << "offline";
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 0);
        // The query is asked at each call, so starting a match takes effect at once, without
        // another activation.
        s_match = 1;
        EXPECT_EQ(psx_mod_function_entry_has_hook(kAt), 1);
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt), 1);
        EXPECT_EQ(cpu.r[2], 0x55u);
        EXPECT_EQ(s_title, 1);
        EXPECT_EQ(psx_mod_function_entry(&cpu, kAt + 0x10), 1);
        EXPECT_EQ(cpu.r[2], 0x66u) << "the plan's filter answered first";
        EXPECT_EQ(s_title, 1) << "and the title's was not asked";
        s_match = 0;
    }
    mod_runtime_set_netplay_query(nullptr);
    psx_mod_attach_hooks(nullptr);
    const struct {
        const char* value;
        // The value must be "1" and nothing else; a text that merely starts with 1, such as "10",
        // does not turn the probe on, and neither does an unset one.
        bool on;
    } probes[] = {{"1", true}, {"10", false}, {"", false}, {nullptr, false}, {"0", false}};
    for (const auto& p : probes) EXPECT_EQ(mod_game_filter_probe_on(p.value), p.on) << (p.value ? p.value : "(unset)");
    // Taken after the plan has been forgotten and compared only as a difference, so it does not
    // matter what else is still counted. Clearing matters to other tests as well, since some of
    // them expect exact hook counts.
    const uint32_t with = g_psx_mod_function_entry_hooks;
    mod_clear_game_netplay_hooks_for_tests();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, with - 2) << "the title's two are gone";
}
