// The census: one entry for every drawing command, with the title's camera
// halfwords and the widescreen verdict, kept in a ring and written as CSV on
// request. The ring is about 48 MiB, so it is only ever made while the debug
// server runs (the only reader).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psx_host_atomic_file.h"
#include "psx_memory.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "ws_internal.h"

namespace {

constexpr uint32_t kRingEntries = 2097152;  // a power of two: the index is a mask
constexpr uint64_t kDumpLimit = uint64_t(256) << 20;  // a full ring is about 130 MiB of text
constexpr uint32_t kCamXWord = 0x1F800174, kCamYWord = 0x1F800184;  // halfwords at +2

struct CensusEntry {
    uint32_t frame, source;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};

struct WsCensus {
    int on = 1;
    int allowed = 0;
    CensusEntry* ring = nullptr;
    uint64_t seq = 0;
};
WsCensus s_census;

int16_t cam_half(uint32_t word_addr) {
    uint32_t w = 0;
    return psx_peek_word(word_addr, &w) ? int16_t(w >> 16) : 0;
}

}  // namespace

void gpu_ws_census_allow(int allowed) { s_census.allowed = allowed != 0; }
int gpu_ws_census_set(int on) { return s_census.on = on != 0; }
uint64_t gpu_ws_census_seq() { return s_census.seq; }
int ws_census_recording() { return s_census.on && s_census.allowed; }

void psx_ws_census_note(uint32_t opcode, uint32_t source, const int* xs, const int* ys, int n, int base_x) {
    if (!ws_census_recording() || n < 1) return;
    if (!s_census.ring) {
        s_census.ring = static_cast<CensusEntry*>(std::calloc(kRingEntries, sizeof(CensusEntry)));
        if (!s_census.ring) {
            std::fprintf(stderr, "[widescreen] census: cannot allocate its ring; census off\n");
            s_census.on = 0;
            return;
        }
    }
    int lo = xs[0], hi = xs[0];
    for (int i = 1; i < n; ++i) {
        lo = xs[i] < lo ? xs[i] : lo;
        hi = xs[i] > hi ? xs[i] : hi;
    }
    s_census.ring[s_census.seq & (kRingEntries - 1)] = {ws_frame(),
                                                        source,
                                                        cam_half(kCamXWord),
                                                        cam_half(kCamYWord),
                                                        int16_t(xs[0]),
                                                        int16_t(ys[0]),
                                                        int16_t(lo),
                                                        int16_t(hi),
                                                        int16_t(base_x),
                                                        uint8_t(opcode),
                                                        uint8_t(psx_ws_prim_is_tagged())};
    ++s_census.seq;
}

int64_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
    if (!s_census.ring) return 0;
    morvek_atomic_file* f = morvek_atomic_file_begin(path, kDumpLimit);
    if (!f) return -1;
    std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    const uint64_t n = s_census.seq < kRingEntries ? s_census.seq : kRingEntries;
    int64_t rows = 0;
    bool ok = true;
    for (uint64_t i = s_census.seq - n; i < s_census.seq && ok; ++i) {
        const CensusEntry& e = s_census.ring[i & (kRingEntries - 1)];
        if (e.frame < first_frame || e.frame > last_frame) continue;
        char line[128];
        const int len =
            std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame, e.source, e.cam_x,
                          e.cam_y, e.x, e.y, e.xmin, e.xmax, e.base_x, e.opcode, unsigned(e.tagged));
        text.append(line, size_t(len));
        ++rows;
        if (text.size() >= 1 << 20) {
            ok = morvek_atomic_file_write(f, text.data(), text.size()) == 1;
            text.clear();
        }
    }
    if (ok) ok = morvek_atomic_file_write(f, text.data(), text.size()) == 1;
    if (!ok) {
        morvek_atomic_file_abort(f);
        return -1;
    }
    return morvek_atomic_file_commit(f) == 1 ? rows : -1;
}
