// Plug-in state in save states: providers registered under their package id
// give bytes that travel in one "MSNP" blob beside the machine's sections,
// with a layout cookie naming which providers a blob may hold. Only the
// packages of the committed plan take part.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx_le.h"
#include "psx_mod_services.h"
#include "psx_mod_snapshots.h"

namespace {

constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kFormat = 1;
constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxLegacy = 8;
constexpr uint64_t kMaxBlob = 16u << 20;
// The header holds magic, format, record count and a zero word; a record head holds version, id
// length and payload length, four bytes each.
constexpr size_t kHeader = 16, kRecordHead = 12;

// A provider has a non-zero version and its callbacks in fns. A guard has guard_only set, and a
// non-zero version only together with legacy_validate, for records that are checked but never read
// back.
struct Entry {
    std::string id;
    uint32_t version = 0;
    PsxModSnapshotProvider fns{};
    int (*ready)() = nullptr;
    int (*legacy_validate)(const uint8_t*, uint32_t) = nullptr;
    bool guard_only = false;
};

struct Observer {
    std::string id;
    void (*fn)(const uint8_t*, size_t) = nullptr;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> table;
    return table;
}
std::vector<Observer>& observers() {
    static std::vector<Observer> table;
    return table;
}

bool valid_snapshot_id(const char* id) {
    if (!id) return false;
    const size_t n = std::strlen(id);
    // parse repeats the limit of 96, so the two must change together; otherwise a registered id
    // could be written into a blob that parse refuses.
    if (n == 0 || n > 96 || id[0] == '.' || id[n - 1] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    }
    return true;
}

bool taken(const std::string& id) {
    for (const Entry& e : entries())
        if (e.id == id) return true;
    return false;
}

// Keeps the table in ascending id order whatever order registrations come in. The cookie and the
// record order of a blob rest on this, and parse refuses ids that do not ascend. An insertion can
// move entries, so Entry pointers hold only while nothing registers.
void insert_sorted(Entry e) {
    auto& t = entries();
    t.insert(std::upper_bound(t.begin(), t.end(), e, [](const Entry& a, const Entry& b) { return a.id < b.id; }),
             std::move(e));
}

bool active(const std::string& id) {
    if (!PSXMorvekV4::mod_runtime_plan_ready()) return false;
    for (const auto& p : PSXMorvekV4::mod_runtime_plan().packages)
        if (p->id == id) return true;
    return false;
}

void fnv(uint32_t& h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
}

uint32_t cookie_over(const std::vector<const Entry*>& included) {
    if (included.empty()) return 0;
    uint32_t h = 0x811C9DC5u;
    for (const Entry* e : included) {
        fnv(h, reinterpret_cast<const uint8_t*>(e->id.c_str()), e->id.size() + 1);
        uint8_t v[4];
        psx_put_le32(v, e->version);
        fnv(h, v, 4);
    }
    // 0 is kept for "no providers", so a hash that happens to come out as 0 is turned into 1.
    return h ? h : 1;
}

size_t active_provider_count() {
    size_t n = 0;
    for (const Entry& e : entries()) n += !e.guard_only && active(e.id);
    return n;
}

// Walks the blob; `read` hands provider payloads to their readers.
bool parse(const uint8_t* blob, size_t size, bool validate, bool read) {
    if (!blob || size < kHeader || size > kMaxBlob) return false;
    const uint32_t count = psx_le32(blob + 8);
    if (psx_le32(blob) != kMagic || psx_le32(blob + 4) != kFormat || psx_le32(blob + 12) != 0 || count < 1 ||
        count > kMaxEntries)
        return false;
    const size_t expected = active_provider_count();
    // Records of legacy guards may come on top of the active providers but cannot replace them:
    // with two active, a count of 3 can still pass while 1 fails here.
    if (count < expected) return false;
    uint64_t at = kHeader;
    size_t providers = 0;
    std::string previous;
    for (uint32_t i = 0; i < count; ++i) {
        // Lengths are compared with the bytes left. at never passes size, so the subtraction
        // cannot wrap.
        if (uint64_t(size) - at < kRecordHead) return false;
        const uint32_t version = psx_le32(blob + at), id_len = psx_le32(blob + at + 4),
                       payload = psx_le32(blob + at + 8);
        at += kRecordHead;
        if (id_len < 1 || id_len > 96 || uint64_t(size) - at < id_len) return false;
        const std::string id(reinterpret_cast<const char*>(blob + at), id_len);
        at += id_len;
        const Entry* e = nullptr;
        for (const Entry& x : entries())
            if (x.id == id) e = &x;
        // A guard without a legacy version has version 0, so records under its id are refused.
        // This also ensures that legacy_validate is set when it is called below.
        if (!e || e->version == 0 || e->version != version) return false;
        // Strictly ascending ids rule out duplicates, which lets the provider count at the end
        // prove that every active provider is present.
        if (i > 0 && !(previous < id)) return false;
        previous = id;
        if (uint64_t(size) - at < payload) return false;
        if (!e->guard_only) {
            if (!active(e->id)) return false;
            ++providers;
        }
        const uint8_t* p = blob + at;
        if (validate) {
            const int ok = e->guard_only ? e->legacy_validate(p, payload) : e->fns.validate(p, payload);
            if (!ok) return false;
        }
        if (read && !e->guard_only) e->fns.read(p, payload);
        at += payload;
    }
    return providers == expected && at == size;
}

}  // namespace

int psx_mod_register_snapshot_provider(const char* id, const PsxModSnapshotProvider* provider) {
    if (!valid_snapshot_id(id) || !provider || !provider->version || !provider->bytes || !provider->write ||
        !provider->validate || !provider->read || entries().size() >= kMaxEntries || taken(id))
        return 0;
    Entry e;
    e.id = id;
    e.version = provider->version;
    e.fns = *provider;
    e.ready = provider->ready;
    insert_sorted(std::move(e));
    return 1;
}

int psx_mod_register_snapshot_guard(const char* id, int (*ready)(), uint32_t legacy_version,
                                    int (*legacy_validate)(const uint8_t*, uint32_t)) {
    if (!valid_snapshot_id(id) || (legacy_version == 0) != (legacy_validate == nullptr) ||
        entries().size() >= kMaxEntries || taken(id))
        return 0;
    if (legacy_version) {
        size_t legacy = 0;
        for (const Entry& e : entries()) legacy += e.guard_only && e.version != 0;
        // Each legacy guard doubles the combinations psx_mod_snapshot_layout_cookie_matches tries;
        // eight of them keep that at 256.
        if (legacy >= kMaxLegacy) return 0;
    }
    Entry e;
    e.id = id;
    e.version = legacy_version;
    e.ready = ready;
    e.legacy_validate = legacy_validate;
    e.guard_only = true;
    insert_sorted(std::move(e));
    return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* id, void (*fn)(const uint8_t*, size_t)) {
    if (!valid_snapshot_id(id) || !fn || observers().size() >= kMaxEntries) return 0;
    for (const Observer& o : observers())
        if (o.id == id) return 0;
    observers().push_back({id, fn});
    return 1;
}

int psx_mod_snapshot_ready() {
    // Entries without a ready callback, or whose package is not in the plan, do not hold up a
    // snapshot. Guards are asked too, although they write nothing.
    for (const Entry& e : entries())
        if (e.ready && active(e.id) && !e.ready()) return 0;
    return 1;
}

uint32_t psx_mod_snapshot_layout_cookie() {
    std::vector<const Entry*> included;
    for (const Entry& e : entries())
        if (!e.guard_only && active(e.id)) included.push_back(&e);
    return cookie_over(included);
}

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
    std::vector<const Entry*> legacy;
    for (const Entry& e : entries())
        if (e.guard_only && e.version != 0) legacy.push_back(&e);
    // Each mask bit stands for one legacy guard: two guards give masks 0 to 3, and mask 0 is the
    // current layout without them. Legacy guards take part whether active or not. The inner loop
    // follows the table so that ids are hashed in sorted order.
    for (uint32_t mask = 0; mask < (1u << legacy.size()); ++mask) {
        std::vector<const Entry*> included;
        for (const Entry& e : entries()) {
            if (!e.guard_only && active(e.id)) included.push_back(&e);
            for (size_t i = 0; i < legacy.size(); ++i)
                if ((mask >> i & 1) && legacy[i] == &e) included.push_back(&e);
        }
        if (cookie_over(included) == cookie) return 1;
    }
    return 0;
}

// A result of 1 with a null blob and size 0 means there is nothing to save; 0 means failure. A
// returned blob comes from calloc, so the caller owns it and releases it with free.
int psx_mod_snapshot_capture(uint8_t** blob, size_t* size) {
    if (!blob || !size) return 0;
    *blob = nullptr;
    *size = 0;
    if (entries().empty()) return 1;
    if (!psx_mod_snapshot_ready()) return 0;
    struct Planned {
        const Entry* e;
        uint32_t bytes;
    };
    std::vector<Planned> plan;
    uint64_t total = kHeader;
    for (const Entry& e : entries()) {
        if (e.guard_only || !active(e.id)) continue;
        const uint32_t n = e.fns.bytes();
        // One provider with id "abc" and 10 bytes gives 16 + 12 + 3 + 10 = 41. The sum is 64-bit
        // and checked after each addition, before anything is allocated.
        total += kRecordHead + e.id.size() + n;
        if (total > kMaxBlob) return 0;
        plan.push_back({&e, n});
    }
    if (plan.empty()) return 1;
    uint8_t* out = static_cast<uint8_t*>(std::calloc(1, size_t(total)));
    if (!out) return 0;
    auto fail = [&] {
        std::free(out);
        return 0;
    };
    psx_put_le32(out, kMagic);
    psx_put_le32(out + 4, kFormat);
    psx_put_le32(out + 8, uint32_t(plan.size()) & 0xFF);
    size_t at = kHeader;
    for (const Planned& p : plan) {
        // The buffer was sized from the first answer, so a provider that now reports another size
        // would not fit its slot.
        if (p.e->fns.bytes() != p.bytes) return fail();
        psx_put_le32(out + at, p.e->version);
        psx_put_le32(out + at + 4, uint32_t(p.e->id.size()));
        psx_put_le32(out + at + 8, p.bytes);
        std::memcpy(out + at + kRecordHead, p.e->id.data(), p.e->id.size());
        at += kRecordHead + p.e->id.size();
        if (!p.e->fns.write(out + at, p.bytes)) return fail();
        at += p.bytes;
    }
    // The providers must still agree with what was written.
    size_t still = 0;
    for (const Entry& e : entries()) still += !e.guard_only && active(e.id);
    if (at != total || still != plan.size() || !psx_mod_snapshot_ready()) return fail();
    for (const Planned& p : plan)
        if (p.e->fns.bytes() != p.bytes) return fail();
    // The finished blob must pass the same structure checks as one being loaded, and each
    // provider's validate, before the caller gets it.
    if (!psx_mod_snapshot_validate(out, size_t(total))) return fail();
    *blob = out;
    *size = size_t(total);
    return 1;
}

int psx_mod_snapshot_validate(const uint8_t* blob, size_t size) { return parse(blob, size, true, false) ? 1 : 0; }

void psx_mod_snapshot_read(const uint8_t* blob, size_t size) {
    // The first pass checks the structure of the whole blob before any provider changes its state;
    // a single reading pass could hand over early records and then fail on a later one. The
    // validate callbacks are not run here.
    if (parse(blob, size, false, false)) parse(blob, size, false, true);
}

void psx_mod_snapshot_notify_loaded(const uint8_t* state, size_t length) {
    if (!state || !length) return;
    std::vector<void (*)(const uint8_t*, size_t)> called;
    for (const Observer& o : observers()) {
        // A function registered under several ids is called once per load, at its first active id.
        if (!active(o.id) || std::find(called.begin(), called.end(), o.fn) != called.end()) continue;
        called.push_back(o.fn);
        o.fn(state, length);
    }
}

void psx_mod_snapshots_reset_for_tests() {
    // A taken id is refused at registration, so emptying both tables lets the same ids register
    // again.
    entries().clear();
    observers().clear();
}
