/*
 * Stands in for the five bus devices by writing each access down as a line of text.
 * attach_device_doubles puts the functions below into device tables, has complete_device fill the
 * other slots and hands the tables to the bus. From then on a bus access ends in note or note2,
 * which append to the log that device_log returns. Reads answer with the log's answer field, which
 * a test can set beforehand, except those of the SPU. The log is shared and is not emptied by
 * attaching or detaching.
 */
#include <cstdio>

#include "bus_fixture.h"
#include "device_tables.h"

namespace {
DeviceLog s_log;

void note(const char* what, uint32_t a) {
    char b[64];
    std::snprintf(b, sizeof b, "%s %08X", what, a);
    s_log.calls.push_back(b);
}
// The address is padded to eight digits and the value is not: a GP1 write of 5 gives "gp1
// 00000000=5". Tests that compare lines must spell them this way.
void note2(const char* what, uint32_t a, uint32_t v) {
    char b[64];
    std::snprintf(b, sizeof b, "%s %08X=%X", what, a, v);
    s_log.calls.push_back(b);
}

uint32_t gpustat() {
    note("gpustat", 0);
    return s_log.answer;
}
uint32_t gpuread() {
    note("gpuread", 0);
    return s_log.answer;
}
void gp0src(uint32_t a) { note("gp0src", a); }
void gp0(uint32_t v) { note2("gp0", 0, v); }
void gp1(uint32_t v) { note2("gp1", 0, v); }
uint32_t mdec_r(uint32_t a) {
    note("mdec.r", a);
    return s_log.answer;
}
void mdec_w(uint32_t a, uint32_t v) { note2("mdec.w", a, v); }
uint32_t cd_r(uint32_t a) {
    note("cd.r", a);
    // Just the low byte is returned: an answer of 0x1234 reads as 0x34.
    return s_log.answer & 0xFF;
}
void cd_w(uint32_t a, uint32_t v) { note2("cd.w", a, v); }
uint16_t spu_r(uint32_t a) {
    note("spu.r", a);
    // The result comes from the address, so the two halves of a word read can be told apart:
    // 0x1F801C02 gives 0x1C02.
    return (uint16_t)(a & 0xFFFF);
}
void spu_w(uint32_t a, uint32_t v) { note2("spu.w", a, v); }
uint32_t sio_r(uint32_t a) {
    note("sio.r", a);
    return s_log.answer;
}
void sio_w(uint32_t a, uint32_t v) { note2("sio.w", a, v); }
void sio_t(int s) { note("sio.tick", (uint32_t)s); }
// The old mask is printed in the address position and the new one as the value.
void sio_h(uint32_t o, uint32_t n) { note2("sio.imask", o, n); }
}  // namespace

DeviceLog& device_log() { return s_log; }

void attach_device_doubles() {
    static PsxGpuDevice gpu{};
    gpu.read_gpustat = gpustat;
    gpu.read_gpuread = gpuread;
    gpu.set_gp0_source = gp0src;
    gpu.write_gp0 = gp0;
    gpu.write_gp1 = gp1;
    static PsxMdecDevice mdec{};
    mdec.read = mdec_r;
    mdec.write = mdec_w;
    static PsxCdromDevice cd{};
    cd.read = cd_r;
    cd.write = cd_w;
    static PsxSpuDevice spu{};
    spu.read = spu_r;
    spu.write = spu_w;
    static PsxSioDevice sio{};
    sio.read = sio_r;
    sio.write = sio_w;
    sio.tick = sio_t;
    sio.card_handoff_on_imask = sio_h;
    // This has to come before attaching, because a table with an empty slot is refused.
    gpu = complete_device(gpu);
    mdec = complete_device(mdec);
    cd = complete_device(cd);
    spu = complete_device(spu);
    sio = complete_device(sio);
    psx_io_attach_gpu(&gpu);
    psx_io_attach_mdec(&mdec);
    psx_io_attach_cdrom(&cd);
    psx_io_attach_spu(&spu);
    psx_io_attach_sio(&sio);
}

void detach_device_doubles() {
    psx_io_attach_gpu(nullptr);
    psx_io_attach_mdec(nullptr);
    psx_io_attach_cdrom(nullptr);
    psx_io_attach_spu(nullptr);
    psx_io_attach_sio(nullptr);
}
