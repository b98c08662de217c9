// Feature resources: where a resource points now (through a source several
// packages share, a generated default or the player's choice), a feature's
// status line, and the media preparers that turn a package's input
// resources into the verified files its features use.
#include <cassert>
#include <cstdio>
#include <stdexcept>

#include <unistd.h>

#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

// An alternate may be empty, since registration checks just the main preparer. prepare_resources
// picks one of the two by its alternate flag, and an empty pick counts as a failed step.
struct Preparer {
    ModMediaPreparer preparer, alternate;
};
// Constant-initialised, so a constructor running before this file's own
// dynamic initialisation still sees it.
bool s_preparers_sealed = false;
// The map is built on the first call, so a static constructor in another source file can register
// before this file's own statics have run.
std::map<std::string, Preparer>& media_preparers() {
    static std::map<std::string, Preparer> map;
    return map;
}
}  // namespace

// An empty path means no default was recorded. The entries are absolute paths put in by
// set_generated_feature_resource_default.
fs::path ModPackageManager::generated_resource_default(const std::string& package, const std::string& feature,
                                                       const std::string& resource) const {
    auto it = generated_resource_defaults.find({package, feature, resource});
    return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

// Gives an empty path when the package, its selected version or a usable path is missing. A
// resource with a shared source takes the player's binding in sources first, then the first
// non-empty path found among the selected packages that name the same source. Any other resource
// is worked out from its own package's selection and generated default.
fs::path ModPackageManager::feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource) const {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    if (!p) return {};
    const ModResource* r = find_resource(*p, feature, resource);
    if (r && !r->shared_source.empty()) {
        if (auto s = sources.find(r->shared_source); s != sources.end()) return s->second;
        for (const auto& [id, versions] : packages) {
            auto sel = selections.find(id);
            const std::shared_ptr<const ModPackage> q = selected_package(id);
            // A package with no stored selection does not lend its path to others, even when one
            // of its versions would be picked.
            if (!q || sel == selections.end()) continue;
            for (const ModResource& other : q->resource) {
                if (other.shared_source != r->shared_source) continue;
                const fs::path path = effective_resource_path(*q, sel->second, other.feature, other.id,
                                                              generated_resource_default(id, other.feature, other.id));
                if (!path.empty()) return path;
            }
        }
        return {};
    }
    return effective_resource_path(*p, mod_selection_of(selections, package), feature, resource,
                                   generated_resource_default(package, feature, resource));
}

// Returns the first line of the status file without its line end, looking at no more than 256
// bytes. Each failure, from a bad name to a read error, gives an empty text, so a caller cannot
// tell it from an empty file.
std::string mod_feature_status_text(const fs::path& base, const std::string& status_file) {
    const fs::path relative = relative_status_file(status_file);
    if (relative.empty()) return {};
    const fs::path file = canonical_contained_path(base, base / relative);
    if (file.empty()) return {};
    // Opened only as a regular file: a FIFO there reads as nothing, never
    // as a wait.
    std::string why;
    const int fd = host_open_regular_fd(psx_path::utf8(file).c_str(), &why);
    if (fd < 0) return {};
    char buf[256];
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full
    // or the file ends. An interrupted read is tried again.
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    std::string text(buf, got);
    if (const size_t lf = text.find('\n'); lf != std::string::npos) {
        text.resize(lf);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    // A buffer that is not full means the end of the file was reached, so a last line without a
    // newline is whole and can be returned as it is.
    if (got < sizeof buf) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    // The line may go on past the buffer, so it is cut before the last byte that starts a UTF-8
    // character. With a three-byte character starting at 254, bytes 254 and 255 are dropped and
    // 254 bytes remain; plain ASCII gives 255.
    for (size_t i = 255; i >= 1; --i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80) return text.substr(0, i);
    return {};
}

// The first registration of an id stays; a second one returns false and changes nothing. A call
// after the seal stops a build with asserts and returns false in one without.
bool mod_register_media_preparer(const std::string& id, ModMediaPreparer preparer, ModMediaPreparer alternate) {
    assert(!s_preparers_sealed && "media preparers register from static constructors, before main");
    if (s_preparers_sealed || !valid_id(id) || !preparer) return false;
    return media_preparers().emplace(id, Preparer{std::move(preparer), std::move(alternate)}).second;
}

void mod_media_preparers_seal() { s_preparers_sealed = true; }
void mod_clear_media_preparers_for_tests() {
    media_preparers().clear();
    s_preparers_sealed = false;
}

// Runs the preparer of each enabled feature whose package targets the game. Results gather in a
// copy of the selections that replaces the stored ones at the very end, so a failure or a cancel
// leaves the choices as they were. Nothing is written to state.toml here; that takes a save_state
// call.
bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& source, const fs::path& output,
                                          std::string* error, bool alternate, const ModPrepareProgress& progress) {
    try {
        // The effective selections decide which features run, while the copy starts from the
        // stored ones, so the resolver's view is not written back as the player's own choice.
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> working = selections;
        auto raise = [](const std::string& text) { throw std::runtime_error(text); };
        for (const auto& [id, versions] : packages) {
            const std::shared_ptr<const ModPackage> p = selected_package(id);
            if (!p || p->prepare.empty()) continue;
            bool targets = false;
            for (const ModTarget& t : p->target) targets = targets || t.game_id == game_id || t.game_id == "*";
            if (!targets) continue;
            const ModSelection& sel = mod_selection_of(effective, id);
            for (const ModFeature& f : p->feature) {
                if (!is_feature_enabled(*p, sel, f)) continue;
                // Looked up inside the feature loop, so a package with no enabled feature does not
                // fail for want of its preparer.
                auto entry = media_preparers().find(p->prepare);
                if (entry == media_preparers().end()) raise(p->name + ": media preparer is not installed");
                if (progress && !progress(-1.0f, "Preparing " + f.name)) raise("Preparation canceled.");
                ModPrepareContext ctx;
                ctx.package = p.get();
                ctx.feature = f.id;
                ctx.source = source;
                ctx.output = output;
                ctx.game_folder = root.parent_path();
                ctx.progress = progress;
                for (const ModResource& r : p->resource) {
                    if (r.feature != f.id || !r.input_only || !conditions_match(*p, sel, f.id, r.when)) continue;
                    // This reads the stored selections, not the working copy, so an output of an
                    // earlier feature in the same run is not seen as an input here.
                    const fs::path path = feature_resource_path(id, f.id, r.id);
                    if (path.empty() && r.required) raise(p->name + ": select " + r.label);
                    // An optional input without a path is still handed over, as an empty path; the
                    // preparer has to test for that.
                    ctx.inputs[r.id] = path;
                }
                std::map<std::string, fs::path> outputs;
                std::string why;
                bool ok = false;
                {
                    HostLaunchTimingScope step(HostLaunchStage::media_provider, id.c_str(), f.id.c_str());
                    const ModMediaPreparer& fn = alternate ? entry->second.alternate : entry->second.preparer;
                    ok = fn && fn(ctx, outputs, why);
                    step.set_ok(ok);
                }
                if (!ok) raise(p->name + ": " + why);
                // An output is accepted if it is a resource of this feature, is not an input,
                // carries a sha256 and has each of its conditions met by the current option
                // values. One that fails this ends the whole run.
                for (const auto& [rid, path] : outputs) {
                    const ModResource* r = find_resource(*p, f.id, rid);
                    bool declared = r && !r->input_only && !r->sha256.empty();
                    if (declared)
                        for (const auto& [option, value] : r->when)
                            declared = declared && effective_option_value(*p, sel, f.id, option) == value;
                    if (!declared) raise("preparer returned an undeclared or unverified output");
                    working[id].features[f.id].resources[rid] = psx_path::utf8(path);
                }
                for (const ModResource& r : p->resource)
                    if (r.feature == f.id && !r.input_only && r.required && conditions_match(*p, sel, f.id, r.when) &&
                        !outputs.count(r.id))
                        raise(p->name + ": preparer omitted " + r.label);
            }
        }
        // The last point where the player can cancel. After it the copy is moved into place.
        if (progress && !progress(-1.0f, "Verifying prepared content")) raise("Preparation canceled.");
        selections = std::move(working);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace PSXMorvekV4
