// The guarded patch transaction: every expected byte is checked before the
// first write, and every written byte is put back when a later write or a
// hook claim fails. Extents and claims are copied, checked and hashed before
// the host's transaction opens, so the host sees no allocation between
// begin_transaction and end_transaction and a refusal before it touches
// nothing.
#include <cstring>

#include "psx_host_hash.h"
#include "vmod_internal.h"

namespace MorvekMod {

namespace {

// The overlap scan compares each extent with all the earlier ones, so 4096 extents cost at most
// 4096 * 4095 / 2 = 8386560 comparisons; raise this cap with that in mind.
constexpr uint64_t kMaxExtents = 4096;
constexpr uint64_t kMaxClaims = 4096;
// Limits the sum of all extent lengths in one call to 256 MiB; the copies and the hash buffer hold
// several times that.
constexpr uint64_t kMaxPatchedBytes = 268435456;

struct Patch {
    // An index stays valid while the region list grows, where a pointer to a string would not, and
    // equal indexes mean equal texts.
    size_t region;  // index into the call's distinct region texts
    uint64_t address;
    uint64_t length;
    Bytes expected;
    Bytes replacement;
    // Sized during preparation, so read_bytes can fill it inside the transaction without
    // allocating.
    Bytes saved;
};

int refuse(Runtime& context, const char* why) {
    context.last_error = why;
    return 0;
}

// Compares contents, not pointers; a null text matches nothing, not even an empty string.
bool same_text(const char* a, const std::string& b) { return a && b == a; }

}  // namespace

// Accepts 1 to 96 characters from a-z, 0-9, '-', '.' and '_', with no dot at either end. Regions,
// hook claims, plug-in ids and exclusive names all pass through here.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    // Windows reserves these names whatever follows the dot.
    const std::string_view stem = id.substr(0, id.find('.'));
    // Without a dot the stem is the whole id. "con.tools" is refused for its stem "con", while
    // "console" passes.
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return false;
    // Only a digit 1 to 9 is reserved here: "lpt3.x" is refused, but "com0" and the five-character
    // "com10" pass.
    if (stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt") && stem[3] >= '1' &&
        stem[3] <= '9')
        return false;
    return true;
}

// Upper case is refused so that each digest has one spelling; digests are compared as plain text
// elsewhere, and hex_nibble knows only lower case.
bool valid_digest_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Writes the length as eight bytes, lowest first, then the text. The prefix marks where each text
// ends, so "ab" followed by "c" hashes differently from "a" followed by "bc".
void identity_text(Bytes& buffer, std::string_view text) {
    uint64_t n = text.size();
    for (int i = 0; i < 8; ++i) buffer.push_back(uint8_t(n >> (8 * i)));
    buffer.insert(buffer.end(), text.begin(), text.end());
}

std::string digest_text(const uint8_t digest[32]) {
    char hex[65];
    psx_sha256_hex(digest, hex);
    return std::string(hex, 64);
}

namespace {

// Returns 1 when everything was applied, 0 when refused or rolled back, and -1 when the old bytes
// could not all be put back.
int apply(Runtime& context, const VmodPatchExtent* extents, uint64_t extent_count, const char* const* claims,
          uint64_t claim_count, const VmodHostCallbacks* host, uint8_t* identity_out) {
    // Null arrays are accepted only with a zero count, and claim_hook may be missing when there
    // are no claims. The host must name the same game and digest that vmod_bind_plan stored.
    if (!context.committed || !host || !same_text(host->game_id, context.game_id) ||
        !same_text(host->target_digest, context.target_digest) || !host->begin_transaction || !host->read_bytes ||
        !host->write_bytes || !host->end_transaction || (extent_count && !extents) ||
        (claim_count && (!claims || !host->claim_hook)) || extent_count > kMaxExtents || claim_count > kMaxClaims)
        return refuse(context, "Invalid or uncommitted activation plan");

    // The plan identity has a fixed width and needs no length prefix. Everything appended after it
    // is in call order, so the same extents in another order give another transaction identity.
    Bytes buffer(context.identity.begin(), context.identity.end());
    identity_text(buffer, context.game_id);
    identity_text(buffer, context.target_digest);

    std::vector<std::string> regions;
    std::vector<Patch> patches;
    patches.reserve(size_t(extent_count));
    uint64_t total = 0;
    for (uint64_t i = 0; i < extent_count; ++i) {
        const VmodPatchExtent& e = extents[i];
        // Total never exceeds the cap, so the subtraction cannot wrap. The address test keeps
        // address + length within 64 bits, which the overlap check below relies on.
        if (!e.region || !valid_id(e.region) || e.length == 0 || !e.expected || !e.replacement ||
            e.length > kMaxPatchedBytes - total || e.address > UINT64_MAX - e.length)
            return refuse(context, "Invalid patch extent");
        size_t region = 0;
        while (region < regions.size() && regions[region] != e.region) ++region;
        if (region == regions.size()) regions.emplace_back(e.region);
        // Ranges are half-open: 4 bytes at 0x100 and 4 at 0x104 only touch and are accepted, since
        // 0x104 < 0x104 is false. Moving the second to 0x103 makes both tests true and refuses the
        // call.
        for (const Patch& p : patches)
            if (p.region == region && p.address < e.address + e.length && e.address < p.address + p.length)
                return refuse(context, "Overlapping patch claims");
        Patch p{region,
                e.address,
                e.length,
                Bytes(e.expected, e.expected + e.length),
                Bytes(e.replacement, e.replacement + e.length),
                Bytes(size_t(e.length), 0)};
        total += e.length;
        identity_text(buffer, regions[region]);
        identity_text(buffer, std::to_string(e.address));
        identity_text(buffer, std::string_view(reinterpret_cast<const char*>(e.expected), size_t(e.length)));
        identity_text(buffer, std::string_view(reinterpret_cast<const char*>(e.replacement), size_t(e.length)));
        patches.push_back(std::move(p));
    }
    std::vector<std::string> granted;
    granted.reserve(size_t(claim_count));
    for (uint64_t i = 0; i < claim_count; ++i) {
        const char* c = claims[i];
        bool repeated = false;
        if (c)
            for (const std::string& g : granted) repeated = repeated || g == c;
        if (!c || !valid_id(c) || repeated) return refuse(context, "Invalid or duplicate hook claim");
        granted.emplace_back(c);
        identity_text(buffer, c);
    }
    // Computed before the host is involved, but handed out only on success; identity_out is left
    // alone otherwise.
    uint8_t transaction[32];
    vmod_sha256_compute(buffer.data(), buffer.size(), transaction);

    // The host's transaction: nothing below allocates.
    void* const h = host->context;
    // No transaction is open when this fails, so end_transaction is not called.
    if (!host->begin_transaction(h)) return refuse(context, "Engine transaction unavailable");
    // All extents are read and compared before any is written, so a mismatch in the last one still
    // leaves the first unchanged. The bytes read here are also what a rollback writes back.
    for (Patch& p : patches) {
        const char* region = regions[p.region].c_str();
        if (!host->read_bytes(h, region, p.address, p.saved.data(), p.length) ||
            std::memcmp(p.saved.data(), p.expected.data(), size_t(p.length)) != 0) {
            host->end_transaction(h, 0);
            return refuse(context, "Expected-byte guard failed");
        }
    }
    size_t attempted = 0;
    bool failed = false;
    for (Patch& p : patches) {
        ++attempted;  // a failed write may have written part of it
        if (!host->write_bytes(h, regions[p.region].c_str(), p.address, p.replacement.data(), p.length)) {
            failed = true;
            break;
        }
    }
    // Hooks are claimed after the bytes because a write can be undone and a claim cannot.
    if (!failed)
        for (const std::string& c : granted)
            if (!host->claim_hook(h, c.c_str())) {
                failed = true;  // claims granted so far stay: the host has no release
                break;
            }
    if (failed) {
        bool restored = true;
        // Runs backwards from the last attempted write. If the third of five writes fails,
        // attempted is 3 and patches 2, 1 and 0 are restored; the other two were never touched.
        for (size_t i = attempted; i-- > 0;) {
            const Patch& p = patches[i];
            // The write stands left of && so that it still runs after an earlier restore failed;
            // swapping the operands would skip the remaining patches.
            restored = host->write_bytes(h, regions[p.region].c_str(), p.address, p.saved.data(), p.length) && restored;
        }
        host->end_transaction(h, 0);
        if (!restored) {
            context.last_error = "Byte restoration failed; stop guest execution";
            return -1;
        }
        return refuse(context, "Activation rolled back");
    }
    host->end_transaction(h, 1);
    if (identity_out) std::memcpy(identity_out, transaction, 32);
    context.last_error.clear();
    return 1;
}

// Gives 0 to 15, for example 12 for 'c', and -1 for other characters. The caller validates its
// text first, so -1 never reaches its shift.
int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

int vmod_bind_plan(VmodContext* context, const char* game_id, const char* target_digest, const char* plan_identity) {
    return guarded(context, [&] {
        // All arguments are checked before a field changes, so a refused call keeps the earlier
        // binding.
        if (!game_id || !*game_id || !target_digest || !plan_identity || !valid_digest_text(target_digest) ||
            !valid_digest_text(plan_identity))
            return refuse(*context, "Invalid resolved-plan identity");
        context->game_id = game_id;
        context->target_digest = target_digest;
        context->committed = true;
        // Two digits make one byte, high half first: "3f" gives 3 << 4 | 15 = 63.
        for (int i = 0; i < 32; ++i)
            context->identity[i] =
                uint8_t(hex_nibble(plan_identity[2 * i]) << 4 | hex_nibble(plan_identity[2 * i + 1]));
        context->last_error.clear();
        return 1;
    });
}

int vmod_apply(VmodContext* context, const VmodPatchExtent* extents, uint64_t extent_count, const char* const* claims,
               uint64_t claim_count, const VmodHostCallbacks* host, uint8_t transaction_identity[32]) {
    // Only the preparation can throw: no host callback has run by then.
    return guarded(context, [&] {
        return apply(*context, extents, extent_count, claims, claim_count, host, transaction_identity);
    });
}

void vmod_identity(VmodContext* context, uint8_t out[32]) {
    if (context && out) std::memcpy(out, context->identity.data(), 32);
}

void internal_mod_runtime_identity_c(uint8_t out[32]) {
    Runtime& context = state();
    if (out) std::memcpy(out, context.identity.data(), 32);
}

// The pointer refers to the string inside the runtime and holds only until last_error next
// changes; copy the text to keep it.
const char* internal_mod_runtime_last_error_c(void) { return state().last_error.c_str(); }

}  // extern "C"
