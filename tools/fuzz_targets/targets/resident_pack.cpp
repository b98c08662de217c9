// Resident pack cache files: whatever the bytes, the reader gives a pack only
// when every table entry lies inside the file and every blob matches its
// digest, and such a pack written again reads back the same.
#include <cstdlib>
#include <cstring>

#include "../../../mods/runtime/resident_pack.h"
#include "fuzz_support.h"

using namespace PSXMorvekV4;

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A pack whose records must all be usable as the queries use them.
void check(const PSXResidentPack& p) {
    const uint64_t payload = p.payload.size();
    for (const PSXResidentBlob& b : p.blobs)
        if (b.offset > payload || b.size > payload - b.offset) std::abort();
    for (const PSXResidentFile& f : p.files)
        if (f.blob >= p.blobs.size() || p.blobs[f.blob].size != f.bytes || f.size > f.bytes) std::abort();
    for (const PSXResidentDerived& d : p.derived)
        if (d.blob >= p.blobs.size() || d.file >= p.files.size()) std::abort();
    if (p.lba_order.size() != p.files.size()) std::abort();
    for (uint32_t i = 0; i < p.files.size(); ++i) {
        uint32_t file = 0;
        const uint8_t* at = psx_resident_find_lba(&p, p.files[i].lba, 0, &file);
        if (!at || file >= p.files.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 64) return 0;
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::put_file("in.pack", data, size);
    ResidentDigest key;
    std::memcpy(key.data(), data + 24, 32);
    const std::unique_ptr<PSXResidentPack> pack = resident_read(path, key, le32(data + 12));
    if (!pack) return 0;
    check(*pack);
    const std::string again = kv_fuzz::scratch_dir() + "/again.pack";
    resident_publish(again, *pack, key);
    const std::unique_ptr<PSXResidentPack> back = resident_read(again, key, uint32_t(pack->files.size()));
    if (!back || back->payload != pack->payload || back->blobs.size() != pack->blobs.size()) std::abort();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // Two files sharing one blob, one derived asset, made by the writer.
    PSXResidentPack pack;
    pack.separate_blobs = true;
    PSXResidentSink sink;
    sink.pack = &pack;
    std::vector<uint8_t> sectors(4096, 0x21), asset(5, 0x42);
    const uint32_t blob = resident_add_blob(sink, sectors.data(), uint32_t(sectors.size()));
    pack.files.push_back({24, 3000, 4096, 1, blob});
    pack.files.push_back({30, 4096, 4096, 0, blob});
    PSXResidentDerived d;
    d.file = 1;
    d.kind = 7;
    d.blob = resident_add_blob(sink, asset.data(), uint32_t(asset.size()));
    pack.derived.push_back(d);
    resident_index_lba(pack);
    ResidentDigest key{};
    key[0] = 0x5a;
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::scratch_dir() + "/seed.pack";
    resident_publish(path, pack, key);
    const std::string bytes = [&] {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::string s;
        if (!f) return s;
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
        std::fclose(f);
        return s;
    }();
    out.push_back({"two_files_one_blob", std::vector<uint8_t>(bytes.begin(), bytes.end())});
}
