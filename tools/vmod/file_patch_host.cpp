// kv-vmod's file-backed patch host and the JSON plans it applies.
#include "file_patch_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "psx_host_open.h"

namespace {

// A plan names a few thousand extents at most.
constexpr PSXMorvekV4::HostFileKind kPlanFile{"a kv-vmod plan", 64u << 20};

// Opening needs no preparation here, so this reports success; write_bytes keeps no undo copy, and
// putting old bytes back takes further write calls.
int begin(void*) { return 1; }

int read_bytes(void* c, const char* region, uint64_t address, uint8_t* out, uint64_t length) {
    auto* h = static_cast<FilePatchHost*>(c);
    // The length is compared with what remains after address, so a huge address or length can't
    // wrap round. With size 16, address 12 takes length 4 and refuses 5.
    if (std::strcmp(region, "ram") != 0 || address > h->size || length > h->size - address) return 0;
    // A short read counts as failure, just as an error does.
    return ::pread(h->fd, out, size_t(length), off_t(address)) == ssize_t(length);
}

int write_bytes(void* c, const char* region, uint64_t address, const uint8_t* bytes, uint64_t length) {
    auto* h = static_cast<FilePatchHost*>(c);
    // Counted before the checks, so a call refused for its region or range also uses up a number.
    ++h->write_calls;
    if (std::strcmp(region, "ram") != 0 || address > h->size || length > h->size - address) return 0;
    // Equality fails one call alone: with fail_write_call 2, the third call goes through again,
    // which lets later restoring writes succeed. A limit of 0x110 admits 0x10 bytes at 0x100, and
    // 0x10f refuses them. The sum can't overflow, since the range check has already kept it within
    // size.
    if (h->write_calls == h->fail_write_call || address + length > h->write_limit) return 0;
    return ::pwrite(h->fd, bytes, size_t(length), off_t(address)) == ssize_t(length);
}

void end(void* c, int committed) {
    auto* h = static_cast<FilePatchHost*>(c);
    h->committed = committed;
    ::fsync(h->fd);
}

// Turns pairs of digits into bytes, so "0aff" gives 0x0a, 0xff. Empty text succeeds with no bytes,
// and an odd length is refused before out is cleared.
bool hex_bytes(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

}  // namespace

bool FilePatchHost::open(const std::string& path, std::string* why) {
    // This first descriptor only vets the path and is closed again straight away.
    fd = PSXMorvekV4::host_open_regular_fd(path.c_str(), why);
    if (fd < 0) return false;
    ::close(fd);
    // Opened again for writing; the look above refused a FIFO or a device.
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // The path is looked up a second time, so the file type is checked again on the descriptor
    // that will be written. On failure fd may stay open, and the destructor closes it.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = std::strerror(errno ? errno : EINVAL);
        return false;
    }
    // Taken once; the range checks rely on it, and they keep writes from growing the file.
    size = uint64_t(st.st_size);
    return true;
}

FilePatchHost::~FilePatchHost() {
    if (fd >= 0) ::close(fd);
}

VmodHostCallbacks FilePatchHost::callbacks(const char* game_id, const char* target_digest) {
    // The callbacks cast their first argument back to a FilePatchHost, so this object must outlive
    // the table.
    return {this, game_id, target_digest, begin, read_bytes, write_bytes, nullptr, end};
}

namespace {

int apply_plan(const std::string& ram_path, const std::string& plan_path) {
    std::string text, why;
    if (!PSXMorvekV4::host_read_bounded(plan_path, kPlanFile, &text, &why)) {
        std::fprintf(stderr, "kv-vmod: cannot read %s%s%s\n", plan_path.c_str(), why.empty() ? "" : ": ", why.c_str());
        return 1;
    }
    // With exceptions turned off, bad JSON yields a discarded value, which the is_object test
    // below refuses.
    const nlohmann::json plan = nlohmann::json::parse(text, nullptr, false);
    if (!plan.is_object() || !plan.value("extents", nlohmann::json::array()).is_array()) {
        std::fprintf(stderr, "kv-vmod: %s is not a plan\n", plan_path.c_str());
        return 1;
    }
    const std::string game = plan.value("game_id", ""), digest = plan.value("target_digest", "");
    // Four parallel vectors own the data: index i in each belongs to the same extent.
    std::vector<std::string> regions;
    std::vector<std::vector<uint8_t>> expected, replacement;
    std::vector<uint64_t> addresses;
    for (const auto& e : plan.value("extents", nlohmann::json::array())) {
        std::vector<uint8_t> a, b;
        // A missing, negative or fractional address is refused. Both byte strings must match in
        // size because the extent carries a single length; a missing one counts as empty, so "00"
        // against nothing fails as 1 against 0.
        if (!e.is_object() || !e.value("address", nlohmann::json()).is_number_unsigned() ||
            !hex_bytes(e.value("expected", ""), &a) || !hex_bytes(e.value("replacement", ""), &b) ||
            a.size() != b.size()) {
            std::fprintf(stderr, "kv-vmod: %s has a bad extent\n", plan_path.c_str());
            return 1;
        }
        regions.push_back(e.value("region", "ram"));
        addresses.push_back(e["address"].get<uint64_t>());
        expected.push_back(std::move(a));
        replacement.push_back(std::move(b));
    }
    // Built only once the vectors are full, as a growing vector may move its strings and leave
    // earlier pointers dangling.
    std::vector<VmodPatchExtent> extents;
    for (size_t i = 0; i < regions.size(); ++i)
        extents.push_back({regions[i].c_str(), addresses[i], expected[i].data(), replacement[i].data(),
                           uint64_t(expected[i].size())});
    FilePatchHost host;
    // By default no failure is injected: write_calls is at least 1 when compared, so 0 never
    // matches.
    host.fail_write_call = plan.value("fail_write_call", uint64_t(0));
    host.write_limit = plan.value("write_limit", UINT64_MAX);
    if (!host.open(ram_path, &why)) {
        std::fprintf(stderr, "kv-vmod: cannot open %s%s%s\n", ram_path.c_str(), why.empty() ? "" : ": ", why.c_str());
        return 1;
    }
    // Declared after host, so it is destroyed first, while the file is still open.
    std::unique_ptr<VmodContext, void (*)(VmodContext*)> context(vmod_create(), vmod_destroy);
    if (!vmod_bind_plan(context.get(), game.c_str(), digest.c_str(), plan.value("plan", "").c_str())) {
        std::fprintf(stderr, "kv-vmod: %s\n", vmod_error(context.get()));
        return 1;
    }
    const VmodHostCallbacks table = host.callbacks(game.c_str(), digest.c_str());
    uint8_t identity[32];
    const int r = vmod_apply(context.get(), extents.data(), extents.size(), nullptr, 0, &table, identity);
    // A negative result becomes status 2, bytes not restored; other failures become 1.
    if (r != 1) {
        std::fprintf(stderr, "kv-vmod: %s\n", vmod_error(context.get()));
        return r < 0 ? 2 : 1;
    }
    std::printf("applied %zu extents, transaction ", extents.size());
    for (uint8_t b : identity) std::printf("%02x", b);
    std::printf("\n");
    return 0;
}

}  // namespace

int apply_plan_file(const std::string& ram_path, const std::string& plan_path) {
    // The typed reads in apply_plan throw on a mismatch, such as a number for game_id. Unwinding
    // closes the file and frees the context.
    try {
        return apply_plan(ram_path, plan_path);
    } catch (const std::exception& e) {
        // A value of the wrong type in the plan.
        std::fprintf(stderr, "kv-vmod: %s is not a plan: %s\n", plan_path.c_str(), e.what());
        return 1;
    }
}
