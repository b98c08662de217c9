// The host qualification records: validity, offers, the PCAP wire form and
// the profile every seat must pick the same way.
#include "psx_host_profile.h"

#include <cstring>

#include "psx_host_hash.h"

namespace {

bool profile_all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// v & (v - 1) clears the lowest set bit: 2 gives 0 and passes, 6 gives 4 and fails. Zero has no
// bit and is refused separately.
bool one_bit(uint32_t v) { return v && !(v & (v - 1)); }

void profile_put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t profile_get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(profile_get32(p)) | uint64_t(profile_get32(p + 4)) << 32; }

// A target of `rule` for `backend` that this CPU fits.
bool rule_fits(const PsxHostProfileRule& rule, uint32_t backend, const PsxHostCpu& cpu) {
    for (int32_t i = 0; i < rule.target_count && i < 4; ++i) {
        const PsxHostProfileTarget& t = rule.targets[i];
        // psx_host_rule_ok lets a rule name a backend only once, so the first target that matches
        // here decides. The callers have checked that arch is at most 7, which keeps the shift
        // within the 8-bit mask.
        if (uint32_t(t.backend) != backend || !(t.arch_mask & (1u << cpu.arch))) continue;
        // A target that needs no features fits even a CPU whose features are unknown. Otherwise
        // every bit must be there: 0x3 wanted with only 0x1 present is no fit.
        return t.features == 0 || (cpu.features_known && (cpu.features & t.features) == t.features);
    }
    return false;
}

// Names must be unique because find_rule looks a rule up by name alone and the selection breaks
// ties by name.
bool catalog_ok(const PsxHostCatalog* catalog) {
    if (!catalog || !catalog->rules || catalog->count < 1 || catalog->count > 8) return false;
    for (uint32_t i = 0; i < catalog->count; ++i) {
        if (!psx_host_rule_ok(&catalog->rules[i])) return false;
        for (uint32_t j = 0; j < i; ++j)
            if (!std::memcmp(catalog->rules[i].name, catalog->rules[j].name, 32)) return false;
    }
    return true;
}

const PsxHostProfileRule* find_rule(const PsxHostCatalog& catalog, const char name[32]) {
    for (uint32_t i = 0; i < catalog.count; ++i)
        if (!std::memcmp(catalog.rules[i].name, name, 32)) return &catalog.rules[i];
    return nullptr;
}

// The first offer of `rule`'s name in `caps` backs the rule on this record.
bool rule_backed_by(const PsxHostProfileRule& rule, const PsxHostCaps& caps) {
    for (uint32_t i = 0; i < caps.count; ++i) {
        const PsxHostCapsOffer& o = caps.offers[i];
        if (std::memcmp(o.name, rule.name, 32)) continue;
        // The first offer with the name settles the answer, since a valid record cannot hold the
        // same name twice.
        return o.revision == rule.revision && !std::memcmp(o.digest, rule.digest, 32) &&
               (o.backend & uint32_t(caps.usable_backends)) && rule_fits(rule, o.backend, caps.cpu);
    }
    return false;
}

}  // namespace

// Accepts 1 to 31 characters from a small lower-case set, with zeros in all the bytes after them.
// The zero tail matters because names are compared and hashed as whole 32-byte blocks: leftover
// bytes would make equal names differ.
bool psx_host_profile_name_ok(const char name[32]) {
    if (!name) return false;
    size_t n = 0;
    while (n < 32 && name[n]) {
        const char c = name[n];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
        ++n;
    }
    if (n == 0 || n > 31) return false;
    for (size_t i = n; i < 32; ++i)
        if (name[i]) return false;
    return true;
}

// The feature bits each architecture may claim; psx_host_caps_base_ok refuses the rest. For arch
// 3, features of 0x81 leave 0x01 outside the mask 0x80, so that record fails. An architecture
// without a case may claim none.
uint64_t psx_host_arch_feature_mask(uint32_t arch) {
    switch (arch) {
        case 1:
        case 2: return 0x7F;
        case 3:
        case 4: return 0x80;
        case 5: return 0x100;
        case 6: return 0x600;
        default: return 0;
    }
}

uint32_t psx_host_compiled_backend() { return 2; }

// Checks a record on its own, without a catalog. The other functions call it before they index
// offers, shift by arch or narrow fields to bytes, so its limits must stay in step with theirs.
bool psx_host_caps_base_ok(const PsxHostCaps* caps) {
    if (!caps) return false;
    const PsxHostCpu& cpu = caps->cpu;
    if (cpu.arch > 7 || cpu.features_known > 1 || cpu.features >= 2048) return false;
    if (!cpu.features_known && cpu.features) return false;
    if (caps->backends < 1 || caps->backends > 3) return false;
    // The usable backends must be a subset: usable 2 with backends 1 leaves bit 2 over and fails.
    // Usable 0 passes, but such a record can hold no offers.
    if (caps->usable_backends & ~caps->backends) return false;
    if (caps->count > 8) return false;
    if (profile_all_zero(caps->artifact, 32)) return false;
    if (cpu.features & ~psx_host_arch_feature_mask(cpu.arch)) return false;
    for (uint32_t i = 0; i < caps->count; ++i) {
        const PsxHostCapsOffer& o = caps->offers[i];
        if (!psx_host_profile_name_ok(o.name) || !o.revision || profile_all_zero(o.digest, 32)) return false;
        if (!one_bit(o.backend) || !(o.backend & uint32_t(caps->usable_backends))) return false;
        for (uint32_t j = 0; j < i; ++j)
            if (!std::memcmp(o.name, caps->offers[j].name, 32)) return false;
    }
    return true;
}

// Each backend may have one target at most, and a rule flagged as independent of features may not
// ask for any in its targets.
bool psx_host_rule_ok(const PsxHostProfileRule* rule) {
    if (!rule || !psx_host_profile_name_ok(rule->name) || !rule->revision || profile_all_zero(rule->digest, 32))
        return false;
    if (rule->flags > 7 || rule->target_count < 1 || rule->target_count > 4) return false;
    for (int32_t i = 0; i < rule->target_count; ++i) {
        const PsxHostProfileTarget& t = rule->targets[i];
        if (t.backend != 1 && t.backend != 2) return false;
        if (t.arch_mask < 1 || t.arch_mask > 255 || t.features >= 2048) return false;
        if ((rule->flags & PSX_HOST_RULE_FEATURE_INDEPENDENT) && t.features) return false;
        for (int32_t j = 0; j < i; ++j)
            if (rule->targets[j].backend == t.backend) return false;
    }
    return true;
}

// All or nothing: a record that fails the base checks is cleared again, so the caller is not left
// with a half-filled one.
int psx_host_caps_init(PsxHostCaps* caps, const PsxHostCpu* cpu, int32_t backends, int32_t usable_backends,
                       const uint8_t artifact[32]) {
    if (!caps) return 0;
    *caps = PsxHostCaps{};
    if (!cpu || !artifact) return 0;
    caps->cpu = *cpu;
    caps->backends = backends;
    caps->usable_backends = usable_backends;
    std::memcpy(caps->artifact, artifact, 32);
    if (psx_host_caps_base_ok(caps)) return 1;
    *caps = PsxHostCaps{};
    return 0;
}

// Adds an offer only after every check has passed, so a refusal leaves the record as it was. A
// ninth offer, a name already offered or a rule this CPU does not fit returns 0.
int psx_host_caps_offer(PsxHostCaps* caps, const PsxHostProfileRule* rule, uint32_t backend) {
    if (!psx_host_caps_base_ok(caps) || !psx_host_rule_ok(rule)) return 0;
    if (!one_bit(backend) || !(backend & uint32_t(caps->usable_backends))) return 0;
    if (!rule_fits(*rule, backend, caps->cpu)) return 0;
    if (caps->count >= 8) return 0;
    for (uint32_t i = 0; i < caps->count; ++i)
        if (!std::memcmp(caps->offers[i].name, rule->name, 32)) return 0;
    PsxHostCapsOffer& o = caps->offers[caps->count++];
    std::memcpy(o.name, rule->name, 32);
    o.revision = rule->revision;
    o.backend = backend;
    std::memcpy(o.digest, rule->digest, 32);
    return 1;
}

// Goes further than the base checks: every offer must be a catalog rule with the same revision and
// digest that this CPU fits. The gate runs it on its own record; a peer's record gets the base
// checks in decode and is matched against the rules at selection.
int psx_host_caps_validate(const PsxHostCaps* caps, const PsxHostCatalog* catalog) {
    if (!psx_host_caps_base_ok(caps) || !catalog_ok(catalog)) return 0;
    for (uint32_t i = 0; i < caps->count; ++i) {
        const PsxHostCapsOffer& o = caps->offers[i];
        const PsxHostProfileRule* rule = find_rule(*catalog, o.name);
        if (!rule || rule->revision != o.revision || std::memcmp(rule->digest, o.digest, 32)) return 0;
        if (!(o.backend & uint32_t(caps->usable_backends)) || !rule_fits(*rule, o.backend, caps->cpu)) return 0;
    }
    return 1;
}

// A null out asks for the size needed. Too little capacity returns 0 and writes nothing. Offers
// keep the order they have in the record, so a caller that needs equal bytes for equal records
// must sort them first.
size_t psx_host_caps_encode(const PsxHostCaps* caps, uint8_t* out, size_t capacity) {
    if (!psx_host_caps_base_ok(caps)) return 0;
    const size_t need = kPsxPcapHeaderBytes + kPsxPcapOfferBytes * caps->count;
    if (!out) return need;
    if (capacity < need) return 0;
    std::memset(out, 0, need);
    profile_put32(out, 0x50414350u);  // the bytes "PCAP"
    out[4] = 1;
    out[5] = uint8_t(caps->cpu.arch);
    out[6] = uint8_t(caps->cpu.features_known);
    out[7] = uint8_t(caps->count);
    put64(out + 8, caps->cpu.features);
    profile_put32(out + 16, uint32_t(caps->backends));
    profile_put32(out + 20, uint32_t(caps->usable_backends));
    std::memcpy(out + 24, caps->artifact, 32);
    for (uint32_t i = 0; i < caps->count; ++i) {
        uint8_t* p = out + kPsxPcapHeaderBytes + kPsxPcapOfferBytes * i;
        std::memcpy(p, caps->offers[i].name, 32);
        profile_put32(p + 32, caps->offers[i].revision);
        profile_put32(p + 36, caps->offers[i].backend);
        std::memcpy(p + 40, caps->offers[i].digest, 32);
    }
    return need;
}

// Fills a scratch record and copies it out only when it passes the base checks, so a refused input
// leaves caps empty. The length must match the offer count exactly, with no bytes left over.
int psx_host_caps_decode(PsxHostCaps* caps, const uint8_t* bytes, size_t length) {
    if (!caps) return 0;
    *caps = PsxHostCaps{};
    if (!bytes || length < kPsxPcapHeaderBytes || length > kPsxPcapMaxBytes) return 0;
    if (std::memcmp(bytes, "PCAP", 4) || bytes[4] != 1 || bytes[7] > 8) return 0;
    if (length != kPsxPcapHeaderBytes + kPsxPcapOfferBytes * bytes[7]) return 0;
    PsxHostCaps scratch{};
    scratch.cpu.arch = bytes[5];
    scratch.cpu.features_known = bytes[6];
    scratch.count = bytes[7];
    scratch.cpu.features = get64(bytes + 8);
    // A word with the top bit set turns negative here, and the base checks refuse it because
    // backends must lie between 1 and 3.
    scratch.backends = int32_t(profile_get32(bytes + 16));
    scratch.usable_backends = int32_t(profile_get32(bytes + 20));
    std::memcpy(scratch.artifact, bytes + 24, 32);
    for (uint32_t i = 0; i < scratch.count; ++i) {
        const uint8_t* p = bytes + kPsxPcapHeaderBytes + kPsxPcapOfferBytes * i;
        std::memcpy(scratch.offers[i].name, p, 32);
        scratch.offers[i].revision = profile_get32(p + 32);
        scratch.offers[i].backend = profile_get32(p + 36);
        std::memcpy(scratch.offers[i].digest, p + 40, 32);
    }
    if (!psx_host_caps_base_ok(&scratch)) return 0;
    *caps = scratch;
    return 1;
}

void psx_host_match_init(PsxHostMatch* match) {
    if (match) *match = PsxHostMatch{};
}

// Each seat runs this alone and must reach the same answer. Returns 1 when a rule is chosen, 0 for
// bad input, -1 when no rule suits all, -2 when artifacts differ and -3 when the match is already
// selected or failed. Nothing is written to the match before a rule has won, so an unsuccessful
// call leaves it unchanged.
int psx_host_match_select(PsxHostMatch* match, const PsxHostCaps* caps_array, uint32_t count,
                          const PsxHostCatalog* catalog, const uint8_t nonce_digest[32]) {
    if (!match) return 0;
    if (match->selected || match->failed) return -3;
    if (count < 2 || count > 9 || !caps_array || !nonce_digest || profile_all_zero(nonce_digest, 32)) return 0;
    if (!catalog_ok(catalog)) return 0;
    for (uint32_t s = 0; s < count; ++s)
        if (!psx_host_caps_base_ok(&caps_array[s])) return 0;
    for (uint32_t s = 1; s < count; ++s)
        if (std::memcmp(caps_array[s].artifact, caps_array[0].artifact, 32)) return -2;
    const PsxHostProfileRule* best = nullptr;
    for (uint32_t r = 0; r < catalog->count; ++r) {
        const PsxHostProfileRule& rule = catalog->rules[r];
        bool all = true;
        for (uint32_t s = 0; s < count && all; ++s) all = rule_backed_by(rule, caps_array[s]);
        if (!all) continue;
        // The highest priority wins and the lower name breaks a tie: of two rules at priority 5
        // named "a" and "b", "a" is taken. As names are unique, the order of the catalog does not
        // affect the choice.
        if (!best || rule.priority > best->priority ||
            (rule.priority == best->priority && std::strncmp(rule.name, best->name, 32) < 0))
            best = &rule;
    }
    if (!best) return -1;
    // The agreement binds the nonces, the artifact, the chosen rule and the number of seats into
    // one digest. Comparing these 32 bytes therefore shows whether two seats settled on the same
    // things, and fresh nonces give a new value.
    vmod_sha256_ctx h;
    psx_sha256_init(&h);
    psx_sha256_update(&h, "psx-qualified-host-profile-v1", 29);
    psx_sha256_update(&h, nonce_digest, 32);
    psx_sha256_update(&h, caps_array[0].artifact, 32);
    psx_sha256_update(&h, best->name, 32);
    uint8_t tail[12];
    profile_put32(tail, best->revision);
    profile_put32(tail + 4, best->flags);
    profile_put32(tail + 8, count);
    psx_sha256_update(&h, tail, sizeof tail);
    psx_sha256_update(&h, best->digest, 32);
    psx_sha256_final(&h, match->agreement);
    std::memcpy(match->name, best->name, 32);
    match->revision = best->revision;
    match->flags = best->flags;
    std::memcpy(match->digest, best->digest, 32);
    match->selected = 1;
    match->count = count;
    return 1;
}

// One wrong agreement fails the match for good: later confirmations and selections are refused.
// Confirming the same index twice is harmless, since it sets the same bit again.
int psx_host_match_confirm(PsxHostMatch* match, uint32_t index, const uint8_t agreement[32]) {
    if (!match || !agreement || !match->selected || match->failed) return 0;
    if (match->count < 2 || match->count > 9 || index >= match->count) return 0;
    if (std::memcmp(match->agreement, agreement, 32)) {
        match->failed = 1;
        return 0;
    }
    match->confirmed |= 1u << index;
    return 1;
}

// Every seat's bit must be set: three seats need 0b111, so 0b101 still waits. The limits on count
// also keep the shift in range.
bool psx_host_match_ready(const PsxHostMatch* match) {
    return match && match->selected && !match->failed && match->count >= 2 && match->count <= 9 &&
           match->confirmed == (1u << match->count) - 1;
}

// Turns a 64-digit hex identity and the artifact into a new identity. The text is emptied first,
// so each later failure leaves an empty string. Upper and lower case digits give the same result.
int psx_host_required_content_identity(const char* content_hex, const uint8_t artifact[32], char out_text[65]) {
    if (!out_text) return 0;
    out_text[0] = 0;
    if (!content_hex || !artifact || profile_all_zero(artifact, 32) || std::strlen(content_hex) != 64) return 0;
    uint8_t content[32];
    for (int i = 0; i < 64; ++i) {
        const char c = content_hex[i];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) return 0;
        // An even digit sets the high half of a byte and the odd one after it fills the low half:
        // "3f" gives 0x30, then 0x3f.
        content[i / 2] = uint8_t(i % 2 ? (content[i / 2] | v) : v << 4);
    }
    vmod_sha256_ctx h;
    psx_sha256_init(&h);
    psx_sha256_update(&h, "psx-required-hostgate-v1", 24);
    psx_sha256_update(&h, content, 32);
    psx_sha256_update(&h, artifact, 32);
    uint8_t d[32];
    psx_sha256_final(&h, d);
    psx_sha256_hex(d, out_text);
    return 1;
}
