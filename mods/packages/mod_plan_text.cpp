// The plan's canonical text and its fingerprint. Peers compare fingerprints
// before a match, so two machines with the same packages, choices and disc
// must write these bytes alike: fixed number forms, no quoting, one line
// feed after every line. Host-only content is left out, so machines that
// differ only there still agree.
#include <cstdio>

#include "packages/mod_package_rules.h"
#include "psx_host_hash.h"
#include "psx_host_paths.h"
#include "psx_mod_plan.h"

namespace PSXMorvekV4 {

namespace {
// Lower case, without prefix or leading zeros: 0x1F80 gives "1f80" and zero gives "0". The longest
// 64-bit value takes 16 digits, so the buffer cannot be overrun.
std::string hex_number(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

const char* target_name(ModPatchTarget t) {
    switch (t) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        default: return "disc_user";
    }
}

// A package without features also returns true here, and then leaves no line in the text, not even
// its id and version.
bool all_host_only(const ModPackage& p) {
    for (const ModFeature& f : p.feature)
        if (!f.host_only) return false;
    return true;
}

// The feature's state as the selection records it, before anything other
// packages switch on.
bool recorded_state(const ModFeature& f, const ModSelection* entry) {
    if (!entry) return f.default_enabled;
    if (f.legacy) return entry->enabled;
    auto s = entry->features.find(f.id);
    // An entry can exist for a feature without a choice to enable or disable it; the feature's own
    // default then decides, as if there were no entry.
    if (s != entry->features.end() && s->second.explicit_choice) return s->second.enabled;
    return f.default_enabled;
}

// Legacy features keep their values in the selection itself, others under the feature's id. A
// stored value equal to the default gives the same text as no stored value, so the two cases share
// a fingerprint.
std::string stored_value(const ModFeature& f, const ModOption& o, const ModSelection* entry) {
    if (entry) {
        const std::map<std::string, std::string>* values = nullptr;
        if (f.legacy) values = &entry->values;
        else if (auto s = entry->features.find(f.id); s != entry->features.end()) values = &s->second.values;
        if (values)
            if (auto v = values->find(o.id); v != values->end()) return v->second;
    }
    return o.default_value;
}
}  // namespace

// Two digits a byte, high half first, so leading zeros survive: 0A 00 gives "0a00".
std::string hex_bytes(const ModBytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string fingerprint_text(const void* data, size_t size) { return sha256_text(data, size); }
std::string fingerprint_text(const std::string& text) { return sha256_text(text.data(), text.size()); }

// The lines follow the order of the lists passed in, with nothing sorted here, so the caller has
// to build those lists in a repeatable order. A change to any separator, number form or line order
// changes the fingerprint of a plan that has such a line.
std::string canonical_resolution(const std::vector<std::shared_ptr<const ModPackage>>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& disc_digest) {
    std::string t = "source_disc=" + disc_digest + "\n";
    for (const auto& p : packages) {
        if (all_host_only(*p)) continue;
        auto e = selections.find(p->id);
        const ModSelection* entry = e == selections.end() ? nullptr : &e->second;
        t += p->id + "@" + p->version + "\n";
        for (const ModFeature& f : p->feature) {
            if (f.host_only) continue;
            t += "feature:" + f.id + "=" + (recorded_state(f, entry) ? "enabled" : "disabled") + "\n";
            // Options are written at their defaults too, and also when the feature is disabled, so
            // a changed default shows in the text without any stored choice.
            for (const ModOption& o : p->option)
                if (o.feature == f.id) t += "feature:" + f.id + ":" + o.id + "=" + stored_value(f, o, entry) + "\n";
        }
    }
    for (const ModResolution::Write& w : writes) {
        // A plain write at 0x1f0 that turns 0A 00 into 14 00 reads "main_exe@1f0:0a00>1400" and
        // then the package and feature.
        if (w.fields.empty()) {
            t += std::string(target_name(w.target)) + "@" + hex_number(w.offset) + ":" + hex_bytes(w.expected) + ">" +
                 hex_bytes(w.replace);
        } else {
            // Field offsets count from the start of the guard. Owning only the first byte of the
            // same write gives "sparse_main_exe@1f0:guard=0a00:owned=0=14," with the comma kept
            // after the last field.
            t += std::string("sparse_") + target_name(w.target) + "@" + hex_number(w.offset) +
                 ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const ModResolution::Write::Field& f : w.fields)
                t += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        }
        t += ":" + w.package + ":" + w.feature + "\n";
    }
    for (const ModResolution::Overlay& o : overlays)
        t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
             hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
    // Sizes are written in decimal, unlike the offsets above, which are hexadecimal.
    for (const ModResolution::DerivedDisc& d : derived_discs)
        t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
             d.output_sha256 + ":" + d.package + "\n";
    for (const ModResolution::Plugin& p : plugins)
        if (!p.netplay_host_only) t += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
    // The resource record is not asked whether it is host-only; that is found through its package
    // and feature.
    for (const ModResolution::Resource& r : resources) {
        bool host_only = false;
        for (const auto& p : packages)
            if (p->id == r.package)
                if (const ModFeature* f = find_feature(*p, r.feature); f && f->host_only) host_only = true;
        if (host_only) continue;
        t += "resource:" + r.package + ":" + r.feature + ":" + r.resource + "=";
        // Loaded content is named by format, size and digest, so its folder may differ between
        // machines. Without loaded content the path itself goes into the text and has to match.
        if (r.data) t += r.format + ":" + std::to_string(r.data->size()) + ":" + r.sha256;
        else t += psx_path::utf8(r.path);
        t += "\n";
    }
    return t;
}

// An accepted plan carries the effective selections it was hashed with, so with the same disc
// digest this rebuilds the text behind its fingerprint.
std::string canonical_resolution(const ModResolution& plan, const std::string& disc_digest) {
    return canonical_resolution(plan.packages, plan.selections, plan.writes, plan.overlays, plan.derived_discs,
                                plan.plugins, plan.resources, disc_digest);
}

}  // namespace PSXMorvekV4
