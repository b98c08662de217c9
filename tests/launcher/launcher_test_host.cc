// A stand-in game for the launcher's process tests: it runs the launcher's
// window (morvek_launcher_run_window) over game info read from a JSON
// fixture, with an in-memory mod provider whose packages, features, options
// and files the fixture names, and whose refusals it scripts. On exit it
// prints the run's result and the provider's state as one JSON line.
// (A .cc file, so that the folder's glob does not take it into the tests.)
//
//   kestravo-launcher-host FIXTURE.json
//
// Fixture: {"title", "image", "packages": [{"id", "name", "version",
//     "options": as a feature's}],
//   "features": [{"package", "id", "name", "group", "channel", "enabled",
//     "camera": the feature drives the 3D camera, "vsync_off": it turns
//     VSync off,
//     "refuse": text the provider gives when asked to switch it,
//     "options": [{"id", "label", "kind", "value", "default", "min", "max",
//                  "step", "allow_wheel", "choices": [[value, label]]}],
//     "resources": [{"id", "label", "required", "patterns", "description",
//                    "kind"}]}],
//   "host_fields": [{"label", "value"}], "host_image": a file name,
//   "system_name", "system_id": another console's profile (the PS1's when
//     absent), "host_input": {"kind", "guid", "name"}: player 1's input as
//     the host keeps it, "cards": [card file 1, card file 2] for the memory
//     card manager (the game's own card service over them),
//   "cover_template": the cover source handed to the launcher, "serials":
//     {file name: serial} for the disc-verify hook (else HOST_000.01),
//     "discs": the roster's files, "disc_number": the chosen one (1-based),
//     "config": the game's configuration path (its folder is the user folder),
//   "native_save": the native save's path, "native_save_size": its bytes,
//     "password_record": a password record file, "rom_patch_cache": a ROM
//     patch cache folder (ROM patching offered with it),
//   "loading": {"polls": N} runs the loading screen instead of the window,
//     its callback answering 0 N times and then 1, or {"until_cancel": R}
//     answering 0 until it sees the cancel flag and then R,
//   "rom_crc32": the cartridge the game expects, "msu1_patch": the IPS
//     patch the game offers for MSU-1 music,
//   "pak_port_count", "tpak_check_files", "offer_gyro": the game info's
//     words; with pak ports the game's Transfer Pak hook names a cartridge
//     by its file and refuses one called "bad.gb",
//   "display_offers": {"rewind", "hdpack", "run_ahead", "integer_scale",
//     "scanlines", "skip_fmv", "window_size", "vsync", "aspect",
//     "sharp_fractional", "resolutions": [[label, code]...]}: the Display
//     card's offers,
//   "bios": a BIOS file the game prepares when it is named "*.needs",
//   "close_at_frame": N: the host's frame hook asks the window to close on
//     the Nth frame it is called before the UI is built}
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "card_drafts.h"
#include "launcher_cover.h"
#include "psx_host_system_leaks.h"
#include "morvek_launcher.h"
#include "psx_host_launcher_window.h"
#include "psx_host_options.h"

extern char** environ;

namespace {

using Json = nlohmann::json;

template <size_t N>
void put(char (&out)[N], const std::string& s) {
    std::snprintf(out, N, "%s", s.c_str());
}

struct Option {
    MorvekLauncherCModOption o{};
    std::vector<MorvekLauncherCModChoice> choices;
};
struct Resource {
    MorvekLauncherCModResource r{};
};
struct Feature {
    MorvekLauncherCModFeature f{};
    std::vector<Option> options;
    std::vector<Resource> resources;
    std::string refuse;
};

std::vector<MorvekLauncherCModPackage> g_packages;
std::vector<std::vector<Option>> g_package_options;  // beside g_packages
std::vector<Feature> g_features;
std::string g_error;

Feature* find(const char* package, const char* feature) {
    for (Feature& f : g_features)
        if (!std::strcmp(f.f.package_id, package) && !std::strcmp(f.f.id, feature)) return &f;
    return nullptr;
}

// A file is ready once its path names something on disk.
void restate(Resource& r) {
    std::error_code ec;
    r.r.ready = r.r.path[0] && std::filesystem::exists(r.r.path, ec);
    put(r.r.status, r.r.ready ? "Ready" : r.r.required ? "Missing (required)" : "Not selected");
}

int32_t package_count(void*) { return int32_t(g_packages.size()); }
int32_t package_get(void*, int32_t i, MorvekLauncherCModPackage* out) {
    if (i < 0 || size_t(i) >= g_packages.size()) return 0;
    *out = g_packages[size_t(i)];
    return 1;
}
std::vector<Option>* package_options(const char* pkg) {
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (!std::strcmp(g_packages[i].id, pkg)) return &g_package_options[i];
    return nullptr;
}
int32_t option_get(void*, const char* pkg, int32_t i, MorvekLauncherCModOption* out) {
    const std::vector<Option>* all = package_options(pkg);
    if (!all || i < 0 || size_t(i) >= all->size()) return 0;
    *out = (*all)[size_t(i)].o;
    return 1;
}
int32_t choice_get(void*, const char* pkg, const char* option, int32_t i, MorvekLauncherCModChoice* out) {
    const std::vector<Option>* all = package_options(pkg);
    for (size_t k = 0; all && k < all->size(); ++k)
        if (!std::strcmp((*all)[k].o.id, option) && i >= 0 && size_t(i) < (*all)[k].choices.size()) {
            *out = (*all)[k].choices[size_t(i)];
            return 1;
        }
    return 0;
}
int32_t set_option(void*, const char* pkg, const char* option, const char* value) {
    std::vector<Option>* all = package_options(pkg);
    for (size_t k = 0; all && k < all->size(); ++k)
        if (!std::strcmp((*all)[k].o.id, option)) {
            put((*all)[k].o.value, value ? value : "");
            std::fprintf(stderr, "[host] package option %s.%s = %s\n", pkg, option, (*all)[k].o.value);
            return 1;
        }
    g_error = "No such option.";
    return 0;
}
int32_t feature_count(void*) { return int32_t(g_features.size()); }
int32_t feature_get(void*, int32_t i, MorvekLauncherCModFeature* out) {
    if (i < 0 || size_t(i) >= g_features.size()) return 0;
    *out = g_features[size_t(i)].f;
    return 1;
}
int32_t feature_option_get(void*, const char* pkg, const char* feat, int32_t i, MorvekLauncherCModOption* out) {
    const Feature* f = find(pkg, feat);
    if (!f || i < 0 || size_t(i) >= f->options.size()) return 0;
    *out = f->options[size_t(i)].o;
    return 1;
}
int32_t feature_choice_get(void*, const char* pkg, const char* feat, const char* option, int32_t i,
                           MorvekLauncherCModChoice* out) {
    const Feature* f = find(pkg, feat);
    if (!f) return 0;
    for (const Option& o : f->options)
        if (!std::strcmp(o.o.id, option) && i >= 0 && size_t(i) < o.choices.size()) {
            *out = o.choices[size_t(i)];
            return 1;
        }
    return 0;
}
int32_t feature_enable(void*, const char* pkg, const char* feat, int32_t on) {
    Feature* f = find(pkg, feat);
    if (!f) return 0;
    if (!f->refuse.empty()) {
        g_error = f->refuse;
        return 0;
    }
    f->f.enabled = on != 0;
    std::fprintf(stderr, "[host] feature %s = %s\n", feat, on ? "on" : "off");
    return 1;
}
int32_t feature_set_option(void*, const char* pkg, const char* feat, const char* option, const char* value) {
    Feature* f = find(pkg, feat);
    if (!f) return 0;
    for (Option& o : f->options)
        if (!std::strcmp(o.o.id, option)) {
            put(o.o.value, value ? value : "");
            std::fprintf(stderr, "[host] option %s.%s = %s\n", feat, option, o.o.value);
            return 1;
        }
    g_error = "No such option.";
    return 0;
}
int32_t resource_count(void*, const char* pkg, const char* feat) {
    const Feature* f = find(pkg, feat);
    return f ? int32_t(f->resources.size()) : 0;
}
int32_t resource_get(void*, const char* pkg, const char* feat, int32_t i, MorvekLauncherCModResource* out) {
    const Feature* f = find(pkg, feat);
    if (!f || i < 0 || size_t(i) >= f->resources.size()) return 0;
    *out = f->resources[size_t(i)].r;
    return 1;
}
int32_t resource_set_path(void*, const char* pkg, const char* feat, const char* id, const char* path) {
    Feature* f = find(pkg, feat);
    if (!f) return 0;
    for (Resource& r : f->resources)
        if (!std::strcmp(r.r.id, id)) {
            put(r.r.path, path ? path : "");
            restate(r);
            std::fprintf(stderr, "[host] resource %s.%s = %s\n", feat, id, r.r.path);
            return 1;
        }
    return 0;
}
const char* last_error(void*) { return g_error.c_str(); }

Json g_serials = Json::object();
// A BIOS file named "*.needs" needs preparing until the game prepared it
// (a "<file>.ready" beside it); one named "broken.needs" never prepares.
int32_t host_bios_verify(const char* path, MorvekLauncherCBiosVerify* out) {
    std::error_code ec;
    const std::string p = path;
    const bool needs = std::filesystem::path(p).extension() == ".needs" && !std::filesystem::exists(p + ".ready", ec);
    out->usable = !needs;
    out->needs_prepare = needs;
    return 1;
}
int32_t host_bios_prepare(const char* path, char* message, size_t size, MorvekLauncherCProgress, void*) {
    if (std::filesystem::path(path).filename() == "broken.needs") {
        std::snprintf(message, size, "That BIOS does not compile.");
        return 0;
    }
    std::ofstream(std::string(path) + ".ready") << "ready\n";
    std::fprintf(stderr, "[host] bios prepared %s\n", path);
    return 1;
}

int32_t inspect_tpak(const char* rom, const char* save, MorvekLauncherCTpakInfo* out) {
    const std::filesystem::path r = rom;
    out->rom_refused = r.filename() == "bad.gb";
    if (out->rom_refused) put(out->reason, "Not a Game Boy cartridge.");
    out->identified = !out->rom_refused;
    put(out->name, r.stem().string().c_str());
    std::fprintf(stderr, "[host] tpak %s save %s\n", rom, save ? save : "(none)");
    return 1;
}

int32_t verify_disc(const char* path, MorvekLauncherCDiscVerify* out) {
    if (!path || !*path || !out) return 0;
    *out = MorvekLauncherCDiscVerify{};
    put(out->serial, g_serials.value(std::filesystem::path(path).filename().string(), std::string("HOST_000.01")));
    put(out->region, "NTSC-U");
    out->iso_header = 1;
    out->verdict = 1;
    out->disc_ok = 1;
    return 1;
}

Option option_of(const Json& o) {
    Option opt;
    put(opt.o.id, o.value("id", ""));
    put(opt.o.label, o.value("label", ""));
    put(opt.o.value, o.value("value", ""));
    put(opt.o.default_value, o.value("default", ""));
    opt.o.kind = o.value("kind", 0);
    opt.o.min = o.value("min", 0);
    opt.o.max = o.value("max", 0);
    opt.o.step = o.value("step", 1);
    opt.o.allow_wheel = o.value("allow_wheel", false);
    for (const Json& c : o.value("choices", Json::array())) {
        MorvekLauncherCModChoice ch{};
        put(ch.value, c.at(0).get<std::string>());
        put(ch.label, c.at(1).get<std::string>());
        opt.choices.push_back(ch);
    }
    opt.o.choice_count = int32_t(opt.choices.size());
    return opt;
}

void read_fixture(const Json& j) {
    for (const Json& p : j.value("packages", Json::array())) {
        MorvekLauncherCModPackage k{};
        put(k.id, p.value("id", ""));
        put(k.name, p.value("name", ""));
        put(k.version, p.value("version", "1.0.0"));
        k.enabled = 1;
        std::vector<Option> options;
        for (const Json& o : p.value("options", Json::array())) options.push_back(option_of(o));
        k.option_count = int32_t(options.size());
        g_packages.push_back(k);
        g_package_options.push_back(options);
    }
    for (const Json& x : j.value("features", Json::array())) {
        Feature f;
        put(f.f.package_id, x.value("package", ""));
        put(f.f.id, x.value("id", ""));
        put(f.f.name, x.value("name", ""));
        put(f.f.group, x.value("group", ""));
        f.f.channel = x.value("channel", 0);
        f.f.enabled = x.value("enabled", false);
        f.f.camera = x.value("camera", false);
        f.f.vsync_off = x.value("vsync_off", false);
        f.refuse = x.value("refuse", "");
        for (const Json& o : x.value("options", Json::array())) f.options.push_back(option_of(o));
        for (const Json& r : x.value("resources", Json::array())) {
            Resource res;
            put(res.r.id, r.value("id", ""));
            put(res.r.label, r.value("label", ""));
            put(res.r.file_patterns, r.value("patterns", "*"));
            put(res.r.file_description, r.value("description", ""));
            put(res.r.format, r.value("kind", ""));
            res.r.required = r.value("required", true);
            restate(res);
            f.resources.push_back(res);
        }
        f.f.option_count = int32_t(f.options.size());
        g_features.push_back(f);
    }
}

// The host's frame hook: counts both phases and, when asked, pushes a close
// request the way the window's close button would.
struct HostFrames {
    int before = 0, after = 0, close_at = 0;
    bool close_pushed = false;
} g_frames;

void host_frame(void* context, LauncherModel*, LauncherPlatform*, int32_t phase) {
    auto* f = static_cast<HostFrames*>(context);
    if (phase == 1) {
        ++f->after;
        return;
    }
    ++f->before;
    if (f->close_at > 0 && f->before == f->close_at && !f->close_pushed) {
        f->close_pushed = psx_host_lwin_push_close();
        std::fprintf(stderr, "[host] close requested at frame %d: %s\n", f->before, f->close_pushed ? "yes" : "no");
    }
}

const MorvekLauncherCSettings* g_settings = nullptr;

Json state(int32_t result, const char* image) {
    Json features = Json::array();
    for (const Feature& f : g_features) {
        Json options = Json::object(), files = Json::object();
        for (const Option& o : f.options) options[o.o.id] = o.o.value;
        for (const Resource& r : f.resources) files[r.r.id] = r.r.path;
        features.push_back({{"id", f.f.id}, {"enabled", f.f.enabled != 0}, {"options", options}, {"files", files}});
    }
    Json paks = Json::array();
    for (int i = 0; i < 4; ++i)
        paks.push_back({{"rom", g_settings->tpak_rom[i]},
                        {"save", g_settings->tpak_save[i]},
                        {"state", g_settings->tpak_state[i]}});
    return {{"result", result},
            {"paks", paks},
            {"rewind_enabled", g_settings->rewind_enabled},
            {"internal_resolution", g_settings->internal_resolution},
            {"linear_filter", g_settings->linear_filter},
            {"sharp_fractional", g_settings->sharp_fractional},
            {"vsync", g_settings->vsync},
            {"image", image},
            {"features", features},
            {"host_frames", {{"before", g_frames.before}, {"after", g_frames.after}}}};
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The launcher's window opens the desktop bus and the GL driver as the
// program's does: their leaks are the system's, as for kestravo.
extern "C" const char* __lsan_default_suppressions() { return PSX_HOST_SYSTEM_LEAKS; }
extern "C" const char* __asan_default_options() { return PSX_HOST_SANITIZER_TLS_OPTION; }
// A library the window unloads at its end would leave its leaks under no
// library's name (its addresses are gone by the report): under the
// sanitizer the host keeps every library it loaded mapped until it exits.
extern "C" int dlclose(void*) { return 0; }
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FIXTURE.json\n", argv[0]);
        return 2;
    }
    // The launcher reads its switches (LQV_SCRIPT...) from the host's table,
    // which the game's start-up fills from the environment.
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) psx_host_option_set(kv.substr(0, eq).c_str(), kv.c_str() + eq + 1);
    }
    Json fixture;
    try {
        std::ifstream in(argv[1]);
        fixture = Json::parse(in);
        read_fixture(fixture);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[host] bad fixture %s: %s\n", argv[1], e.what());
        return 2;
    }
    static MorvekLauncherCModProvider provider{};
    provider.package_count = package_count;
    provider.package_get = package_get;
    provider.option_get = option_get;
    provider.choice_get = choice_get;
    provider.set_option = set_option;
    provider.feature_count = feature_count;
    provider.feature_get = feature_get;
    provider.feature_option_get = feature_option_get;
    provider.feature_choice_get = feature_choice_get;
    provider.feature_enable = feature_enable;
    provider.feature_set_option = feature_set_option;
    provider.feature_resource_count = resource_count;
    provider.feature_resource_get = resource_get;
    provider.feature_resource_set_path = resource_set_path;
    provider.error = last_error;
    static const std::string title = fixture.value("title", "Host Title");
    static const std::string image = fixture.value("image", "");
    MorvekLauncherCGameInfo info{};
    info.title = title.c_str();
    static const std::string system_name = fixture.value("system_name", "PLAYSTATION");
    static const std::string system_id = fixture.value("system_id", "psx");
    info.system_name = system_name.c_str();
    info.system_id = system_id.c_str();
    info.media_noun = "Disc";
    info.player_count = 1;
    info.disc_verify = verify_disc;
    info.pak_port_count = fixture.value("pak_port_count", 0);
    info.tpak_check_files = fixture.value("tpak_check_files", 0);
    info.offer_gyro = fixture.value("offer_gyro", 0);
    if (fixture.contains("rom_crc32"))
        info.rom_crc32_present = 1, info.rom_crc32 = fixture["rom_crc32"].get<uint32_t>();
    static const std::string msu1_patch = fixture.value("msu1_patch", "");
    if (!msu1_patch.empty()) info.offer_msu1 = 1, info.msu1_patch_path = msu1_patch.c_str();
    // The Display card's offers this title never makes.
    const Json offers = fixture.value("display_offers", Json::object());
    info.offer_rewind = offers.value("rewind", 0);
    info.offer_hdpack = offers.value("hdpack", 0);
    info.offer_run_ahead = offers.value("run_ahead", 0);
    info.offer_integer_scale = offers.value("integer_scale", 0);
    info.offer_scanlines = offers.value("scanlines", 0);
    info.offer_skip_fmv = offers.value("skip_fmv", 0);
    info.offer_window_size = offers.value("window_size", 0);
    info.offer_vsync = offers.value("vsync", 0);
    info.offer_sharp_fractional = offers.value("sharp_fractional", 0);
    // "resolutions": [[label, code], ...] offers the internal-resolution list.
    static std::vector<std::string> res_labels;
    static std::vector<const char*> res_label_ptrs;
    static std::vector<int32_t> res_values;
    for (const Json& r : offers.value("resolutions", Json::array())) {
        res_labels.push_back(r.at(0).get<std::string>());
        res_values.push_back(r.at(1).get<int32_t>());
    }
    for (const std::string& l : res_labels) res_label_ptrs.push_back(l.c_str());
    if (!res_values.empty()) {
        info.offer_supersampling = 1;
        info.internal_resolution_labels = res_label_ptrs.data();
        info.internal_resolution_values = res_values.data();
        info.internal_resolution_count = int32_t(res_values.size());
    }
    static const char* const kAspects[2] = {"4:3", "16:9"};
    if (offers.value("aspect", 0)) info.aspect_labels = kAspects, info.aspect_count = 2;
    if (info.pak_port_count > 0) info.tpak_inspect = inspect_tpak;
    info.mod_provider = &provider;
    // Folder fields of the host's own System controls; a change is logged.
    static std::vector<std::array<char, 512>> buffers;
    static std::vector<std::string> labels;
    static std::vector<MorvekLauncherCHostField> fields;
    for (const Json& h : fixture.value("host_fields", Json::array())) {
        labels.push_back(h.value("label", ""));
        buffers.emplace_back();
        std::snprintf(buffers.back().data(), buffers.back().size(), "%s", h.value("value", "").c_str());
    }
    for (size_t i = 0; i < labels.size(); ++i)
        fields.push_back(MorvekLauncherCHostField{labels[i].c_str(), nullptr, buffers[i].data(), 512, 0});
    static MorvekLauncherCHostControls controls{};
    controls.heading = "HOST SYSTEM";
    controls.fields = fields.data();
    controls.field_count = int32_t(fields.size());
    // A folder holding the fixture's "host_image" file gives that file back.
    static const std::string image_name = fixture.value("host_image", "");
    controls.on_field_changed = [](void*, int32_t i) -> const char* {
        static std::string answer;
        const char* v = buffers[size_t(i)].data();
        std::fprintf(stderr, "[host] field %d = %s\n", i, v);
        std::error_code ec;
        answer = (std::filesystem::path(v) / image_name).string();
        return !image_name.empty() && std::filesystem::is_regular_file(answer, ec) ? answer.c_str() : nullptr;
    };
    // Player 1's input kept by the host: what it reads, and each write logged.
    static MorvekLauncherCHostInput host_input{};
    if (fixture.contains("host_input")) {
        const Json& h = fixture.at("host_input");
        host_input.kind = h.value("kind", 0);
        std::snprintf(host_input.guid, sizeof host_input.guid, "%s", h.value("guid", "").c_str());
        std::snprintf(host_input.name, sizeof host_input.name, "%s", h.value("name", "").c_str());
        controls.read_input = [](void*, MorvekLauncherCHostInput* out) -> int32_t {
            *out = host_input;
            return 1;
        };
        controls.write_input = [](void*, const MorvekLauncherCHostInput* in) -> int32_t {
            host_input = *in;
            std::fprintf(stderr, "[host] input kind=%d guid=%s name=%s\n", in->kind, in->guid, in->name);
            return 1;
        };
    }
    if (!fields.empty() || controls.read_input) morvek_launcher_set_host_controls(&controls);
    static MorvekLauncherCSettings settings{};
    g_settings = &settings;
    // With "cards", the memory card manager over those two card files.
    const Json cards = fixture.value("cards", Json::array());
    if (cards.size() == 2) {
        info.card_manager_api = card_service_table();
        for (size_t i = 0; i < 2; ++i)
            std::snprintf(settings.memcard_path[i], sizeof settings.memcard_path[i], "%s",
                          cards[i].get<std::string>().c_str());
    }
    static const std::string config = fixture.value("config", "");
    if (!config.empty()) info.config_path = config.c_str();
    g_serials = fixture.value("serials", Json::object());
    static std::vector<std::string> disc_files;
    static std::vector<MorvekLauncherCDisc> discs;
    for (const Json& d : fixture.value("discs", Json::array())) disc_files.push_back(d.get<std::string>());
    for (const std::string& d : disc_files) discs.push_back(MorvekLauncherCDisc{0, nullptr, d.c_str()});
    if (!discs.empty()) {
        info.discs = discs.data();
        info.disc_count = int32_t(discs.size());
        settings.disc_number = fixture.value("disc_number", 1);
    }
    static const std::string native_save = fixture.value("native_save", "");
    if (!native_save.empty()) info.native_save_path = native_save.c_str();
    info.native_save_size = fixture.value("native_save_size", size_t(0));
    static const std::string password = fixture.value("password_record", "");
    if (!password.empty()) info.password_record_path = password.c_str();
    static const std::string patch_cache = fixture.value("rom_patch_cache", "");
    if (!patch_cache.empty()) {
        info.offer_rom_patch = 1;
        info.rom_patch_cache_dir = patch_cache.c_str();
    }
    static const std::string cover = fixture.value("cover_template", "");
    morvek_launcher_set_cover_url_template(cover.c_str());
    if (fixture.contains("loading")) {
        // The loading screen over a callback the fixture scripts.
        static const Json loading = fixture.at("loading");
        struct Poll {
            int calls = 0;
            bool cancel_seen = false;
        };
        static Poll poll;
        const int32_t result = morvek_launcher_run_loading(
            nullptr, &info, nullptr,
            [](void*, int32_t cancel, char* text, size_t size) -> int32_t {
                ++poll.calls;
                std::snprintf(text, size, "Preparing %d", poll.calls);
                if (cancel) poll.cancel_seen = true;
                if (loading.contains("until_cancel")) return cancel ? loading.value("until_cancel", 1) : 0;
                return poll.calls > loading.value("polls", 0) ? 1 : 0;
            },
            nullptr);
        std::printf("{\"loading\":%d,\"calls\":%d,\"cancel_seen\":%s}\n", result, poll.calls,
                    poll.cancel_seen ? "true" : "false");
        return 0;
    }
    // A game that prepares BIOS images, with the BIOS the fixture names.
    if (fixture.contains("bios")) {
        info.bios_selectable = 1;
        info.setup_flow = 1;
        info.bios_verify = host_bios_verify;
        info.bios_prepare = host_bios_prepare;
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s",
                      fixture.at("bios").get<std::string>().c_str());
    }
    g_frames.close_at = fixture.value("close_at_frame", 0);
    morvek_launcher_set_host_frame_hook(host_frame, &g_frames);
    char out[1024] = {};
    const int32_t rc = morvek_launcher_run_window((title + " - Launcher").c_str(), &settings, &info, nullptr,
                                                  image.c_str(), out, sizeof out);
    std::printf("%s\n", state(rc, out).dump().c_str());
    return 0;
}
