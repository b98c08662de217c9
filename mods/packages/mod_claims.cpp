// Whether a plan's claims can be applied together. Claims that agree may
// overlap and the same claim made twice counts once; one that disagrees
// with a claim accepted before it is dropped and reported, as text and as
// a diagnostic naming both package/feature pairs (the launcher marks the
// features it lists by them).
#include <algorithm>
#include <cstdio>

#include "psx_mod_plan.h"

namespace PSXMorvekV4 {

namespace {
using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

const char* target_name(ModPatchTarget t) {
    switch (t) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        default: return "disc_user";
    }
}

// Names a single byte as a half-open range: 0x800 in the executable gives "main_exe:0x800-0x801".
// Two 16-digit numbers with their punctuation need 39 bytes with the terminator, so the buffer
// cannot cut them.
std::string location(ModPatchTarget t, uint64_t at) {
    char b[64];
    std::snprintf(b, sizeof b, ":0x%llx-0x%llx", static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(at + 1));
    return target_name(t) + std::string(b);
}

// The first package/feature pair is the claim being dropped, the second the one accepted earlier.
void report(ModResolution& plan, const std::string& message, const std::string& key, const std::string& package,
            const std::string& feature, const std::string& other_package, const std::string& other_feature) {
    plan.errors.push_back(message);
    plan.diagnostics.push_back({message, key, package, feature, other_package, other_feature});
}

// A range of owned bytes: [start, start + size) with its new bytes.
struct Owned {
    uint64_t start;
    // Borrowed from the Write it came from, so an Owned must not outlive that Write or be used
    // after it has moved.
    const ModBytes* bytes;
    uint64_t end() const { return start + bytes->size(); }
    // `a` is an address in the target, not an index, and must lie in [start, end()).
    uint8_t at(uint64_t a) const { return (*bytes)[a - start]; }
};

// Without fields the whole replacement is owned. With fields only their bytes are, and the rest of
// `expected` merely guards: offset 0x100, 8 guard bytes and one 3-byte field at 2 own 0x102 to
// 0x104.
std::vector<Owned> owned(const Write& w) {
    std::vector<Owned> out;
    if (w.fields.empty()) out.push_back({w.offset, &w.replace});
    for (const Write::Field& f : w.fields) out.push_back({w.offset + f.offset, &f.bytes});
    return out;
}

// The later byte loops index `expected` and the owned bytes without checks and rely on this. A
// write has either a replacement as long as its guard or a list of fields, never both; fields are
// not empty, lie inside the guard, ascend and do not overlap.
bool well_formed(const Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replace.size() == w.expected.size();
    if (!w.replace.empty()) return false;
    uint64_t end = 0;
    for (const Write::Field& f : w.fields) {
        // The offset is tested alone first, so a huge one cannot wrap in the sum and pass.
        // Touching fields are fine: 4 bytes at 0 and 4 at 4 pass, while 2 bytes at 3 after the
        // first are refused because 3 < 4.
        if (f.bytes.empty() || f.offset > w.expected.size() || f.offset + f.bytes.size() > w.expected.size() ||
            f.offset < end)
            return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// Comparing by position is enough, since well-formed fields are in ascending order.
bool same_fields(const Write& a, const Write& b) {
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// The first address inside the two guards whose guard bytes differ.
bool guard_clash(const Write& a, const Write& b, uint64_t* at) {
    // Guards of 8 bytes at 0x10 and 0x14 share 0x14 to 0x17, and only those are compared. Without
    // a common part `lo` is not below `hi` and the loop does not run.
    const uint64_t lo = std::max(a.offset, b.offset);
    const uint64_t hi = std::min(a.offset + a.expected.size(), b.offset + b.expected.size());
    for (uint64_t x = lo; x < hi; ++x)
        if (a.expected[x - a.offset] != b.expected[x - b.offset]) {
            *at = x;
            return true;
        }
    return false;
}

uint8_t guard_byte(const Write& w, uint64_t x) { return w.expected[x - w.offset]; }

// Run once guard_clash() has found no difference, so the new bytes decide. A byte that one write
// owns and the other only guards is no clash.
bool owned_clash(const Write& accepted, const Write& fresh, uint64_t* at) {
    for (const Owned& a : owned(accepted))
        for (const Owned& b : owned(fresh)) {
            const uint64_t lo = std::max(a.start, b.start), hi = std::min(a.end(), b.end());
            for (uint64_t x = lo; x < hi; ++x)
                if (guard_byte(accepted, x) != guard_byte(fresh, x) || a.at(x) != b.at(x)) {
                    *at = x;
                    return true;
                }
        }
    return false;
}
}  // namespace

// The first claim accepted wins, so the order of each list in the plan is its priority. Each list
// but the derived discs is rebuilt from the claims that were kept, and writes are settled before
// overlays are compared with them.
void check_mod_claims(ModResolution& plan) {
    // These are only reported, as text without a diagnostic, and all of them stay in the plan.
    if (plan.derived_discs.size() > 1) {
        std::string m = "more than one derived-disc provider is active: ";
        for (size_t i = 0; i < plan.derived_discs.size(); ++i) m += (i ? ", " : "") + plan.derived_discs[i].package;
        plan.errors.push_back(m);
    }

    std::vector<ModResolution::Plugin> plugins;
    for (ModResolution::Plugin& p : plan.plugins) {
        // Points into `plugins`, which grows only when nothing was found, so the pointer stays
        // valid while it is used.
        const ModResolution::Plugin* held = nullptr;
        for (const ModResolution::Plugin& a : plugins)
            if (a.id == p.id) {
                held = &a;
                break;
            }
        // A second claim on the same id by the same package and feature is dropped without a
        // report.
        if (!held) {
            plugins.push_back(std::move(p));
        } else if (held->package != p.package || held->feature != p.feature) {
            report(plan,
                   p.package + "/" + p.feature + " collides at plugin:" + p.id + " with " + held->package + "/" +
                       held->feature,
                   "plugin:" + p.id, p.package, p.feature, held->package, held->feature);
        }
    }
    plan.plugins = std::move(plugins);

    std::vector<Write> writes;
    for (Write& w : plan.writes) {
        if (!well_formed(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        for (const Write& a : writes) {
            // Owned bytes lie inside the guard, so writes whose guards do
            // not meet cannot clash.
            if (a.target != w.target || a.offset >= w.offset + w.expected.size() ||
                w.offset >= a.offset + a.expected.size())
                continue;
            // The claimants are not compared: an identical write from another package is dropped
            // silently and the first one's name stays.
            if (a.offset == w.offset && a.expected == w.expected && a.replace == w.replace && same_fields(a, w)) {
                keep = false;
                break;
            }
            uint64_t at = 0;
            const std::string who = w.package + "/" + w.feature;
            // Two writes that expect different original bytes at one address can never both match
            // the target, whatever they would write.
            if (guard_clash(a, w, &at)) {
                const std::string key = location(w.target, at);
                report(plan, who + " has an incompatible guard at " + key + " with " + a.package + "/" + a.feature, key,
                       w.package, w.feature, a.package, a.feature);
                keep = false;
                break;
            }
            // Both owning 0x20, one with 0xAA and the other with 0xBB, is a clash; both with 0xAA
            // is not.
            if (owned_clash(a, w, &at)) {
                const std::string key = location(w.target, at);
                report(plan, who + " collides at " + key + " with " + a.package + "/" + a.feature, key, w.package,
                       w.feature, a.package, a.feature);
                keep = false;
                break;
            }
        }
        // Writes that overlap and agree without being identical are both kept.
        if (keep) writes.push_back(std::move(w));
    }
    // Replaced before the overlays are looked at, so a dropped write cannot push out an overlay.
    plan.writes = std::move(writes);

    std::vector<Overlay> overlays;
    for (Overlay& o : plan.overlays) {
        const uint64_t o_end = o.offset + o.bytes.size();
        const std::string who = o.package + "/" + o.feature;
        bool keep = true;
        for (const Write& w : plan.writes) {
            if (w.target != o.target || w.offset >= o_end || o.offset >= w.offset + w.expected.size()) continue;
            // The overlay is held against owned bytes only; bytes the write merely guards are not
            // compared with it.
            for (const Owned& r : owned(w)) {
                const uint64_t lo = std::max(r.start, o.offset), hi = std::min(r.end(), o_end);
                for (uint64_t x = lo; x < hi && keep; ++x)
                    if (o.bytes[x - o.offset] != r.at(x)) {
                        const std::string key = location(o.target, x);
                        report(plan, who + " collides at " + key + " with " + w.package + "/" + w.feature, key,
                               o.package, o.feature, w.package, w.feature);
                        keep = false;
                    }
                if (!keep) break;
            }
            if (!keep) break;
        }
        for (const Overlay& a : overlays) {
            // Already dropped, by a write above or by an earlier overlay.
            if (!keep) break;
            if (a.target != o.target) continue;
            const uint64_t lo = std::max(a.offset, o.offset), hi = std::min(a.offset + a.bytes.size(), o_end);
            if (lo >= hi) continue;
            // The hash has to agree too. With equal bytes but different hashes the loop below
            // finds no difference and both overlays stay.
            if (a.offset == o.offset && a.bytes == o.bytes && a.expected_sha256 == o.expected_sha256) {
                keep = false;
                break;
            }
            for (uint64_t x = lo; x < hi; ++x)
                if (a.bytes[x - a.offset] != o.bytes[x - o.offset]) {
                    const std::string key = location(o.target, x);
                    report(plan, who + " collides at " + key + " with " + a.package + "/" + a.feature, key, o.package,
                           o.feature, a.package, a.feature);
                    keep = false;
                    break;
                }
        }
        if (keep) overlays.push_back(std::move(o));
    }
    plan.overlays = std::move(overlays);
}

}  // namespace PSXMorvekV4
