/* The bundled demo disc's program: a freestanding MIPS I program that drives
   the console's devices directly (no BIOS calls) and runs until the host ends
   the session.

   Every frame it waits for vertical blank by polling I_STAT, shows the frame
   it drew last and draws the next one: a 2D backdrop, a GTE-transformed
   rotating cube of textured Gouraud triangles sorted through an ordering
   table (cleared by OTC DMA, sent by linked-list DMA), an MDEC-decoded
   picture and text in the demo's own font. At start it keys an SPU voice on
   a looping sine sample, starts the CD audio track, and saves a small record
   to the memory card in slot 1 and reads it back. The pad in port 1 is read
   by polling SIO0 once a frame:
     Cross    untextured cube        Circle   reverses the spin
     Square   another backdrop       Triangle hides the picture
     D-pad    moves the cube
   Every wait on a device is bounded, so a missing card, pad or disc track
   never hangs it. */
#include "kv_cdrom_poll.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef short s16;
typedef int s32;

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define GPUSTAT REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define MADR(c) REG32(0x1F801080 + 16 * (c))
#define BCR(c) REG32(0x1F801084 + 16 * (c))
#define CHCR(c) REG32(0x1F801088 + 16 * (c))
#define MDEC0 REG32(0x1F801820)
#define MDEC1 REG32(0x1F801824)
#define SPU(off) REG16(0x1F801C00 + (off))
#define CD_STAT REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)
#define SIO_DATA REG8(0x1F801040)
#define SIO_STAT REG16(0x1F801044)
#define SIO_MODE REG16(0x1F801048)
#define SIO_CTRL REG16(0x1F80104A)
#define SIO_BAUD REG16(0x1F80104E)

/* What the host tests read back. */
struct DemoStatus {
    u32 magic; /* 'KVDM' once set up */
    u32 frame; /* frames drawn */
    u32 buttons; /* last pad word (active low), 0xFFFF with no pad */
    u32 card; /* 0 not tried, 1 saved and read back, 2 no card, 3 error, 4 block taken */
    u32 runs; /* the run count stored in the card record */
    u32 cd_play; /* answer type of the Play command */
    u32 cd_loops; /* times the track ended and was started again */
};
#define STATUS ((volatile struct DemoStatus*)0x80000F00)

extern const unsigned char kv_font[64][7];

/* ---- Screen layout --------------------------------------------------------- */
enum {
    kScreenW = 320,
    kScreenH = 240,
    kBufferY1 = 256, /* the second draw buffer */
    kTexX = 640, /* 4-bit texture page: font at rows 0..15, checker at 32..63 */
    kTexY = 256,
    kClutY = 480,
    kPicX = 384, /* the decoded picture, 64x48, 15-bit */
    kPicY = 0,
    kPicW = 64,
    kPicH = 48,
    kOtLen = 512,
};
#define TPAGE_4BIT ((kTexX / 64) | (kTexY / 256) << 4)
#define CLUT_FONT ((kTexX / 16) | kClutY << 6)
#define CLUT_CHECKER ((kTexX / 16 + 1) | kClutY << 6)

static void gpu_wait_ready(void) {
    for (u32 i = 0; i < 100000u && !(GPUSTAT & (1u << 26)); ++i) {}
}

static void gp0_upload(u32 x, u32 y, u32 w, u32 h, const u16* data) {
    gpu_wait_ready();
    GP0 = 0xA0000000u;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
    const u32 n = (w * h + 1) / 2;
    for (u32 i = 0; i < n; ++i) GP0 = data[2 * i] | (u32)data[2 * i + 1] << 16;
}

static void dma_wait(int ch) {
    for (u32 i = 0; i < 1000000u && (CHCR(ch) & (1u << 24)); ++i) {}
}

/* ---- Texture: the font and a checker --------------------------------------- */
static u16 s_tex[64 * 64]; /* 256x64 texels at four a halfword */

static void tex_set(u32 x, u32 y, u32 v) {
    u16* h = &s_tex[y * 64 + x / 4];
    const u32 sh = (x & 3) * 4;
    *h = (u16)((*h & ~(0xFu << sh)) | v << sh);
}

static void upload_textures(void) {
    for (u32 g = 0; g < 64; ++g)
        for (u32 r = 0; r < 7; ++r)
            for (u32 c = 0; c < 5; ++c)
                if (kv_font[g][r] & (0x10u >> c)) tex_set((g % 32) * 8 + c, (g / 32) * 8 + r, 1);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x) tex_set(x, 32 + y, 1 + (((x >> 3) ^ (y >> 3)) & 1) * 2 + ((x ^ y) >> 2 & 1));
    gp0_upload(kTexX, kTexY, 64, 64, s_tex);
    static const u16 cluts[32] = {
        0x0000, 0x7FFF, 0x7FFF, 0x7FFF, 0,      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* font: white */
        0x0000, 0x7FFF, 0x6318, 0x03FF, 0x1CE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* checker */
    };
    gp0_upload(kTexX, kClutY, 32, 1, cluts);
}

/* ---- MDEC: a picture of DC-only blocks -------------------------------------- */
/* The IDCT's scale table: the 8x8 cosine basis, 65,536 times, two halfwords a
   word. */
static const u32 kScale[32] = {
    0x5A825A82, 0x5A825A82, 0x5A825A82, 0x5A825A82, 0x6A6E7D8A, 0x18F9471D, 0xB8E3E707, 0x82769592,
    0x30FC7642, 0x89BECF04, 0xCF0489BE, 0x764230FC, 0xE7076A6E, 0xB8E38276, 0x7D8A471D, 0x959218F9,
    0xA57E5A82, 0x5A82A57E, 0xA57E5A82, 0x5A82A57E, 0x8276471D, 0x6A6E18F9, 0xE7079592, 0xB8E37D8A,
    0x89BE30FC, 0xCF047642, 0x7642CF04, 0x30FC89BE, 0xB8E318F9, 0x82766A6E, 0x95927D8A, 0xE707471D,
};
enum { kMbCols = kPicW / 16, kMbRows = kPicH / 16, kMbCount = kMbCols * kMbRows, kMdecInWords = 96 };
static u32 s_mdec_in[kMdecInWords];
static u32 s_mdec_out[kMbCount * 128];

/* A block's DC code (quantiser scale 1): times the table's step 2 and the
   IDCT's 1/8, the block's pixels move by v from mid grey. */
static u32 dc(s32 v) { return (1u << 10) | ((u32)(v * 4) & 0x3FF); }

/* Each macroblock gets its own colour (Cr, Cb from its place) and a
   brightness ramp over its four luma blocks. */
static void build_mdec_stream(void) {
    u16* h = (u16*)s_mdec_in;
    u32 n = 0;
    for (u32 m = 0; m < kMbCount; ++m) {
        const s32 mx = (s32)(m % kMbCols), my = (s32)(m / kMbCols);
        const s32 cr = (mx - 1) * 30 - my * 10, cb = (my - 1) * 40 + mx * 8;
        h[n++] = (u16)dc(cr);
        h[n++] = 0xFE00;
        h[n++] = (u16)dc(cb);
        h[n++] = 0xFE00;
        for (s32 b = 0; b < 4; ++b) {
            h[n++] = (u16)dc(-40 + (mx * 2 + (b & 1)) * 12 + (b >> 1) * 20);
            h[n++] = 0xFE00;
        }
    }
    while (n < kMdecInWords * 2) h[n++] = 0xFE00;
}

static u32 phys(const volatile void* p) { return (u32)p & 0x00FFFFFFu; }

static void decode_picture(void) {
    MDEC1 = 0x80000000u; /* reset */
    MDEC1 = 0x60000000u; /* DMA in and out */
    MDEC0 = 0x40000001u; /* quant tables: step 2 for every coefficient */
    for (u32 i = 0; i < 32; ++i) MDEC0 = 0x02020202u;
    MDEC0 = 0x60000000u; /* scale table */
    for (u32 i = 0; i < 32; ++i) MDEC0 = kScale[i];
    build_mdec_stream();
    MDEC0 = 0x38000000u | kMdecInWords; /* decode at 15 bits */
    MADR(1) = phys(s_mdec_out);
    BCR(1) = (kMbCount * 4u) << 16 | 0x20;
    CHCR(1) = 0x01000200u;
    MADR(0) = phys(s_mdec_in);
    BCR(0) = (kMdecInWords / 32u) << 16 | 0x20;
    CHCR(0) = 0x01000201u;
    dma_wait(0);
    dma_wait(1);
    for (u32 m = 0; m < kMbCount; ++m)
        gp0_upload(kPicX + (m % kMbCols) * 16, kPicY + (m / kMbCols) * 16, 16, 16, (const u16*)&s_mdec_out[m * 128]);
}

/* ---- SPU: a looping sine voice ---------------------------------------------- */
static const signed char kSine28[28] = {0, 2,  3,  4,  5,  6,  7,  7,  7,  6,  5,  4,  3,  2,
                                        0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
static u32 s_sample[8]; /* two ADPCM blocks, one sine period each */

static void start_tone(void) {
    u8* b = (u8*)s_sample;
    for (u32 k = 0; k < 2; ++k) {
        u8* blk = b + 16 * k;
        blk[0] = 0x00; /* shift 0, filter 0 */
        blk[1] = k == 0 ? 0x04 : 0x03; /* loop start; loop end and repeat */
        for (u32 i = 0; i < 14; ++i) blk[2 + i] = (u8)((kSine28[2 * i] & 0xF) | (kSine28[2 * i + 1] & 0xF) << 4);
    }
    SPU(0x1AA) = 0x8000; /* on, transfers stopped */
    SPU(0x1AC) = 0x0004; /* normal transfer type */
    SPU(0x1A6) = 0x1000 / 8; /* transfer address */
    SPU(0x1AA) = 0x8020; /* DMA write */
    MADR(4) = phys(s_sample);
    BCR(4) = 1u << 16 | 8u;
    CHCR(4) = 0x01000201u;
    dma_wait(4);
    SPU(0x1AA) = 0xC001; /* on, unmuted, CD audio in */
    SPU(0x180) = 0x3FFF; /* main volume */
    SPU(0x182) = 0x3FFF;
    SPU(0x1B0) = 0x4000; /* CD input volume */
    SPU(0x1B2) = 0x4000;
    SPU(0x000) = 0x1800; /* voice 0: 1,575 Hz (one period a block, 44.1 kHz) */
    SPU(0x002) = 0x1800;
    SPU(0x004) = 0x1000;
    SPU(0x006) = 0x1000 / 8;
    SPU(0x008) = 0x000F; /* fastest attack, full sustain */
    SPU(0x00A) = 0x0000;
    SPU(0x188) = 1; /* key on */
}

/* ---- CD-ROM: the audio track ------------------------------------------------ */
static void cd_ack(void) { kv_cd_ack(); }
static int cd_command(u8 cmd, const u8* params, int n) { return kv_cd_command_answer(cmd, params, n, 0, 2000000u); }

static void start_cd_audio(void) {
    CD_STAT = 2;
    CD_REG2 = 0x80; /* left to left */
    CD_REG3 = 0x00;
    CD_STAT = 3;
    CD_REG1 = 0x80; /* right to right */
    CD_REG2 = 0x00;
    CD_REG3 = 0x20; /* apply */
    CD_STAT = 0;
    const u8 mode = 0x03; /* CD-DA, pause (and say so) at the track end */
    cd_command(0x0E, &mode, 1);
    const u8 track = 0x02;
    STATUS->cd_play = (u32)cd_command(0x03, &track, 1);
}

/* Takes any late drive answer so the drive never waits on us, and starts
   the track again when it ends. */
static void cd_drain(void) {
    CD_STAT = 1;
    const int t = CD_REG3 & 7;
    if (!t) return;
    while (CD_STAT & 0x20) (void)CD_REG1;
    cd_ack();
    if (t == 4) { /* the track ended: from the top */
        const u8 track = 0x02;
        cd_command(0x03, &track, 1);
        ++STATUS->cd_loops;
    }
}

/* ---- SIO0: pad and memory card by polling ---------------------------------- */
/* Sends one byte and takes the reply; 1 when the device acknowledged. */
static int sio_xfer(u8 out, u8* in) {
    SIO_DATA = out;
    for (u32 i = 0; i < 20000u && !(SIO_STAT & 2); ++i) {}
    *in = SIO_DATA;
    for (u32 i = 0; i < 4000u; ++i)
        if (SIO_STAT & 0x200) {
            SIO_CTRL = SIO_CTRL | 0x10;
            I_STAT = ~0x80u;
            return 1;
        }
    return 0;
}

static void sio_select(u32 port) {
    SIO_CTRL = (u16)(0x1003 | (port ? 0x2000 : 0));
    for (volatile int i = 0; i < 40; ++i) {}
}

static void sio_deselect(void) {
    SIO_CTRL = 0;
    for (volatile int i = 0; i < 40; ++i) {}
}

static u32 read_pad(void) {
    u8 r[5];
    static const u8 cmd[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    u32 got = 0;
    sio_select(0);
    for (u32 i = 0; i < 5; ++i) {
        const int ack = sio_xfer(cmd[i], &r[i]);
        got = i + 1;
        if (!ack) break;
    }
    sio_deselect();
    if (got < 5 || r[2] != 0x5A) return 0xFFFF;
    return r[3] | (u32)r[4] << 8;
}

/* The record lives in the card's last block (15) as a save of its own: the
   block's directory frame names it, its title frame starts "SC", the record
   is its third frame. A block 15 that holds anything else is left alone. */
enum { kDirSector = 15, kTitleSector = 0x3C0, kRecordSector = 0x3C2 };
static u8 s_record[128];

/* A whole card command: `out` bytes sent (the rest zeros), replies into in.
   The count of bytes the card acknowledged, the last one included. */
static u32 card_exchange(const u8* out, u32 n, u8* in) {
    u32 acked = 0;
    sio_select(0);
    for (u32 i = 0; i < n; ++i) {
        ++acked;
        if (!sio_xfer(out[i], &in[i])) break; /* the last byte is never acknowledged */
    }
    sio_deselect();
    return acked;
}

static u8 s_card_out[140], s_card_in[140];

/* 1 read, 0 a bad answer, -1 nothing in the slot. */
static int card_read(u32 sector, u8* data) {
    for (u32 i = 0; i < 140; ++i) s_card_out[i] = 0;
    s_card_out[0] = 0x81;
    s_card_out[1] = 'R';
    s_card_out[4] = (u8)(sector >> 8);
    s_card_out[5] = (u8)sector;
    const u32 n = card_exchange(s_card_out, 140, s_card_in);
    if (n < 2) return -1;
    if (n < 140 || s_card_in[6] != 0x5C || s_card_in[7] != 0x5D || s_card_in[139] != 'G') return 0;
    u8 chk = s_card_in[8] ^ s_card_in[9];
    for (u32 i = 0; i < 128; ++i) chk ^= data[i] = s_card_in[10 + i];
    return chk == s_card_in[138];
}

/* 1 written, 0 refused, -1 nothing in the slot. */
static int card_write(u32 sector, const u8* data) {
    for (u32 i = 0; i < 140; ++i) s_card_out[i] = 0;
    s_card_out[0] = 0x81;
    s_card_out[1] = 'W';
    s_card_out[4] = (u8)(sector >> 8);
    s_card_out[5] = (u8)sector;
    u8 chk = s_card_out[4] ^ s_card_out[5];
    for (u32 i = 0; i < 128; ++i) chk ^= s_card_out[6 + i] = data[i];
    s_card_out[134] = chk;
    const u32 n = card_exchange(s_card_out, 138, s_card_in);
    if (n < 2) return -1;
    return n == 138 && s_card_in[137] == 'G';
}

static const char kRecordMagic[8] = {'K', 'V', 'D', 'E', 'M', 'O', '0', '1'};
static const char kSaveName[] = "BESLUS-00000KVDEMO";

static void make_dir_frame(u8* f) {
    for (u32 i = 0; i < 128; ++i) f[i] = 0;
    f[0] = 0x51; /* in use, first block of its file */
    f[5] = 0x20; /* 8,192 bytes */
    f[8] = f[9] = 0xFF; /* no next block */
    for (u32 i = 0; kSaveName[i]; ++i) f[10 + i] = (u8)kSaveName[i];
    u8 x = 0;
    for (u32 i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

/* Reads the record (a fresh card has none), counts this run, writes it back
   and reads it again to prove it landed. */
static void card_save_and_load(void) {
    u8 dir[128], ours[128], back[128];
    const int r = card_read(kDirSector, dir);
    if (r != 1) {
        STATUS->card = r < 0 ? 2 : 3;
        return;
    }
    make_dir_frame(ours);
    int known = 1;
    for (u32 i = 0; i < 128 && known; ++i) known = dir[i] == ours[i];
    if (!known && (dir[0] & 0xF0) != 0xA0) {
        STATUS->card = 4; /* another save has the block */
        return;
    }
    u32 runs = 0;
    if (known && card_read(kRecordSector, s_record) == 1) {
        int ok = 1;
        for (u32 i = 0; i < 8 && ok; ++i) ok = s_record[i] == (u8)kRecordMagic[i];
        if (ok) runs = s_record[8] | s_record[9] << 8 | s_record[10] << 16 | (u32)s_record[11] << 24;
    }
    ++runs;
    for (u32 i = 0; i < 128; ++i) s_record[i] = 0;
    for (u32 i = 0; i < 8; ++i) s_record[i] = (u8)kRecordMagic[i];
    for (u32 i = 0; i < 4; ++i) s_record[8 + i] = (u8)(runs >> (8 * i));
    const char* tag = "SAVED BY THE KESTRAVO DEMO DISC";
    for (u32 i = 0; tag[i]; ++i) s_record[16 + i] = (u8)tag[i];
    if (!known) {
        /* Title frame and data first: a write cut short leaves the block free. */
        for (u32 i = 0; i < 128; ++i) back[i] = 0;
        back[0] = 'S';
        back[1] = 'C';
        back[2] = 0x11; /* one icon frame */
        back[3] = 1; /* one block */
        if (card_write(kTitleSector, back) != 1 || card_write(kRecordSector, s_record) != 1 ||
            card_write(kDirSector, ours) != 1) {
            STATUS->card = 3;
            return;
        }
    } else if (card_write(kRecordSector, s_record) != 1) {
        STATUS->card = 3;
        return;
    }
    if (card_read(kRecordSector, back) != 1) {
        STATUS->card = 3;
        return;
    }
    for (u32 i = 0; i < 128; ++i)
        if (back[i] != s_record[i]) {
            STATUS->card = 3;
            return;
        }
    STATUS->card = 1;
    STATUS->runs = runs;
}

/* ---- GTE ------------------------------------------------------------------- */
#define GTE_CTC(r, v) __asm__ volatile("ctc2 %0, $" #r ::"r"(v))
#define GTE_MTC(r, v) __asm__ volatile("mtc2 %0, $" #r ::"r"(v))
#define GTE_MFC(r, out) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(out))
#define GTE_OP(word) __asm__ volatile("nop\n\tnop\n\t.word " #word "\n\tnop\n\tnop" ::: "memory")
#define GTE_RTPT() GTE_OP(0x4A280030)
#define GTE_NCLIP() GTE_OP(0x4B400006)
#define GTE_AVSZ3() GTE_OP(0x4B58002D)

static const s16 kSinQuarter[65] = {0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189,
                                    1285, 1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359,
                                    2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290,
                                    3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889,
                                    3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};

/* sin of a/256 turns, 4.12 fixed point. */
static s32 isin(u32 a) {
    a &= 255;
    if (a < 64) return kSinQuarter[a];
    if (a < 128) return kSinQuarter[128 - a];
    if (a < 192) return -kSinQuarter[a - 128];
    return -kSinQuarter[256 - a];
}
static s32 icos(u32 a) { return isin(a + 64); }

static u32 pair(s32 lo, s32 hi) { return ((u32)lo & 0xFFFF) | (u32)hi << 16; }

/* R = Ry(ay) * Rx(ax), translation (tx, ty, tz). */
static void gte_set_transform(u32 ay, u32 ax, s32 tx, s32 ty, s32 tz) {
    const s32 sy = isin(ay), cy = icos(ay), sx = isin(ax), cx = icos(ax);
    const s32 m11 = cy, m12 = (sy * sx) >> 12, m13 = (sy * cx) >> 12;
    const s32 m21 = 0, m22 = cx, m23 = -sx;
    const s32 m31 = -sy, m32 = (cy * sx) >> 12, m33 = (cy * cx) >> 12;
    GTE_CTC(0, pair(m11, m12));
    GTE_CTC(1, pair(m13, m21));
    GTE_CTC(2, pair(m22, m23));
    GTE_CTC(3, pair(m31, m32));
    GTE_CTC(4, (u32)m33 & 0xFFFF);
    GTE_CTC(5, (u32)tx);
    GTE_CTC(6, (u32)ty);
    GTE_CTC(7, (u32)tz);
}

static void gte_init(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
    GTE_CTC(24, (u32)(kScreenW / 2) << 16);
    GTE_CTC(25, (u32)(kScreenH / 2) << 16);
    GTE_CTC(26, 256u); /* projection distance */
    GTE_CTC(29, 0x155u); /* AVSZ3: a third of the sum, over four */
    GTE_CTC(30, 0x100u);
}

/* ---- Ordering table and packets -------------------------------------------- */
static u32 s_ot[2][kOtLen];
static u32 s_packets[2][8192];
static u32* s_ot_cur;
static u32* s_pk;
static u32* s_pk_end;

static u32* packet(u32 z, u32 words) {
    if (s_pk + words + 1 > s_pk_end) return 0;
    if (z >= kOtLen) z = kOtLen - 1;
    u32* p = s_pk;
    s_pk += words + 1;
    p[0] = words << 24 | (s_ot_cur[z] & 0x00FFFFFFu);
    s_ot_cur[z] = phys(p);
    return p + 1;
}

static void ot_clear(u32* ot) {
    MADR(6) = phys(&ot[kOtLen - 1]);
    BCR(6) = kOtLen;
    CHCR(6) = 0x11000002u;
    dma_wait(6);
}

static void ot_send(u32* ot) {
    gpu_wait_ready();
    GP1 = 0x04000002u; /* DMA to GP0 */
    MADR(2) = phys(&ot[kOtLen - 1]);
    BCR(2) = 0;
    CHCR(2) = 0x01000401u;
    dma_wait(2);
}

/* ---- Text -------------------------------------------------------------------- */
static void text(u32 x, u32 y, const char* s, u32 rgb) {
    for (; *s; ++s, x += 8) {
        u32 c = (u8)*s;
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 32 || c > 95 || c == ' ') continue;
        c -= 32;
        u32* p = packet(0, 3);
        if (!p) return;
        p[0] = 0x74000000u | rgb;
        p[1] = y << 16 | x;
        p[2] = (u32)CLUT_FONT << 16 | ((c / 32) * 8) << 8 | (c % 32) * 8;
    }
}

static char* put_dec(char* d, u32 v, int width) {
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v && n < 10);
    while (n < width) tmp[n++] = '0';
    while (n) *d++ = tmp[--n];
    return d;
}

static char* put_str(char* d, const char* s) {
    while (*s) *d++ = *s++;
    return d;
}

static char* put_hex(char* d, u32 v, int digits) {
    for (int i = digits - 1; i >= 0; --i) *d++ = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
    return d;
}

/* ---- The cube ---------------------------------------------------------------- */
enum { kHalf = 160 };
/* Faces as (top-left, top-right, bottom-left, bottom-right) seen from
   outside; vertex bits are x, y, z (set: +kHalf). */
static const u8 kFaces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7}};

static u32 vertex_colour(u32 v, u32 t) {
    const u32 r = 0x50 + ((v & 1) ? 0x60 : 0) + (t & 0x1F);
    const u32 g = 0x50 + ((v & 2) ? 0x60 : 0);
    const u32 b = 0x50 + ((v & 4) ? 0x60 : 0) + ((t >> 2) & 0x1F);
    return b << 16 | g << 8 | r;
}

static void draw_cube(u32 frame, u32 angle, s32 tx, s32 ty, int textured) {
    gte_set_transform(angle, angle / 2 + 20, tx, ty, 1100);
    for (u32 f = 0; f < 6; ++f) {
        for (u32 half = 0; half < 2; ++half) {
            static const u8 tri[2][3] = {{0, 1, 2}, {1, 3, 2}};
            u32 idx[3];
            for (u32 k = 0; k < 3; ++k) idx[k] = kFaces[f][tri[half][k]];
            s32 v[3][3];
            for (u32 k = 0; k < 3; ++k) {
                v[k][0] = (idx[k] & 1) ? kHalf : -kHalf;
                v[k][1] = (idx[k] & 2) ? kHalf : -kHalf;
                v[k][2] = (idx[k] & 4) ? kHalf : -kHalf;
            }
            GTE_MTC(0, pair(v[0][0], v[0][1]));
            GTE_MTC(1, (u32)v[0][2]);
            GTE_MTC(2, pair(v[1][0], v[1][1]));
            GTE_MTC(3, (u32)v[1][2]);
            GTE_MTC(4, pair(v[2][0], v[2][1]));
            GTE_MTC(5, (u32)v[2][2]);
            GTE_RTPT();
            GTE_NCLIP();
            s32 area;
            GTE_MFC(24, area);
            if (area <= 0) continue;
            GTE_AVSZ3();
            u32 otz, sxy[3];
            GTE_MFC(7, otz);
            GTE_MFC(12, sxy[0]);
            GTE_MFC(13, sxy[1]);
            GTE_MFC(14, sxy[2]);
            static const u8 uv[2][3][2] = {{{0, 32}, {31, 32}, {0, 63}}, {{31, 32}, {31, 63}, {0, 63}}};
            if (textured) {
                u32* p = packet(otz, 9);
                if (!p) return;
                for (u32 k = 0; k < 3; ++k) {
                    p[3 * k] = vertex_colour(idx[k], frame) | (k == 0 ? 0x34000000u : 0);
                    p[3 * k + 1] = sxy[k];
                    const u32 hi = k == 0 ? (u32)CLUT_CHECKER << 16 : (k == 1 ? (u32)TPAGE_4BIT << 16 : 0);
                    p[3 * k + 2] = hi | (u32)uv[half][k][1] << 8 | uv[half][k][0];
                }
            } else {
                u32* p = packet(otz, 6);
                if (!p) return;
                for (u32 k = 0; k < 3; ++k) {
                    p[2 * k] = vertex_colour(idx[k], frame) | (k == 0 ? 0x30000000u : 0);
                    p[2 * k + 1] = sxy[k];
                }
            }
        }
    }
}

/* ---- The backdrop ---------------------------------------------------------- */
static void draw_backdrop(u32 frame, int alt) {
    u32* p = packet(kOtLen - 1, 8);
    if (!p) return;
    const u32 top = alt ? 0x402010 : 0x503010, bottom = alt ? 0x104040 : 0x100818;
    const u32 shift = frame & 0x3F;
    p[0] = 0x38000000u | top;
    p[1] = 0;
    p[2] = top + shift;
    p[3] = kScreenW;
    p[4] = bottom;
    p[5] = (u32)kScreenH << 16;
    p[6] = bottom + (shift << 8);
    p[7] = (u32)kScreenH << 16 | kScreenW;
    /* A row of blocks scrolling along the bottom. */
    for (u32 i = 0; i < 12; ++i) {
        p = packet(kOtLen - 2, 3);
        if (!p) return;
        const u32 x = (i * 32 + frame * 2) % (kScreenW + 32);
        p[0] = 0x60000000u | (alt ? 0x00A0A0 : 0xA06020) + (i & 1) * 0x202020;
        p[1] = (u32)(kScreenH - 18) << 16 | (x >= 32 ? x - 32 : 0);
        p[2] = 12u << 16 | 24u;
    }
}

static void draw_picture(u32 buffer_y) {
    u32* p = packet(1, 4); /* in front of the cube, behind the text */
    if (!p) return;
    p[0] = 0x80000000u;
    p[1] = (u32)kPicY << 16 | kPicX;
    p[2] = (buffer_y + 24) << 16 | (kScreenW - kPicW - 12);
    p[3] = (u32)kPicH << 16 | kPicW;
}

/* ---- Frame loop ---------------------------------------------------------------- */
static void wait_vblank(void) {
    for (u32 i = 0; i < 4000000u && !(I_STAT & 1); ++i) {}
    I_STAT = ~1u;
}

static void set_draw_buffer(u32 y) {
    gpu_wait_ready();
    GP0 = 0xE3000000u | y << 10; /* area top-left */
    GP0 = 0xE4000000u | (y + kScreenH - 1) << 10 | (kScreenW - 1);
    GP0 = 0xE5000000u | y << 11; /* offset */
}

int main(void) {
    STATUS->magic = 0;
    STATUS->frame = 0;
    STATUS->buttons = 0xFFFF;
    STATUS->card = 0;
    STATUS->runs = 0;
    STATUS->cd_loops = 0;
    I_MASK = 0;
    DPCR = 0x0FFFFFFFu;
    GP1 = 0x00000000u;
    GP1 = 0x08000001u; /* 320x240 NTSC, 15-bit */
    GP1 = 0x06C60260u;
    GP1 = 0x07042018u;
    GP1 = 0x05000000u;
    GP0 = 0xE1000000u | 0x200u | TPAGE_4BIT; /* dither, the 4-bit page for sprites */
    GP0 = 0xE6000000u;
    upload_textures();
    decode_picture();
    gte_init();
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0x0040;
    start_tone();
    start_cd_audio();
    STATUS->magic = 0x4D44564Bu; /* 'KVDM' */

    u32 angle = 0, spin = 1, prev = 0xFFFF;
    s32 tx = 0, ty = 0;
    int textured = 1, alt = 0, picture = 1;
    for (u32 frame = 0;; ++frame) {
        const u32 buf = frame & 1;
        const u32 draw_y = buf ? kBufferY1 : 0;
        s_ot_cur = s_ot[buf];
        s_pk = s_packets[buf];
        s_pk_end = s_packets[buf] + 8192;
        ot_clear(s_ot_cur);

        const u32 buttons = read_pad();
        const u32 pressed = prev & ~buttons; /* active low: newly down */
        prev = buttons;
        STATUS->buttons = buttons;
        if (pressed & 0x4000) textured = !textured;
        if (pressed & 0x2000) spin = spin == 1 ? 255 : 1;
        if (pressed & 0x8000) alt = !alt;
        if (pressed & 0x1000) picture = !picture;
        if (!(buttons & 0x0010) && ty > -60) ty -= 4;
        if (!(buttons & 0x0040) && ty < 60) ty += 4;
        if (!(buttons & 0x0080) && tx > -100) tx -= 4;
        if (!(buttons & 0x0020) && tx < 100) tx += 4;
        if (frame == 4) card_save_and_load();
        cd_drain();

        draw_backdrop(frame, alt);
        draw_cube(frame, angle, tx, ty, textured);
        angle = (angle + spin) & 255;
        if (picture) draw_picture(draw_y);

        char line[48];
        char* d;
        text(8, 8, "KESTRAVO DEMO DISC", 0x808080);
        d = put_dec(put_str(line, "FRAME "), frame, 5);
        *d = 0;
        text(8, 20, line, 0x60A0A0);
        d = put_hex(put_str(line, "PAD "), buttons, 4);
        d = put_str(d, textured ? " TEXTURED" : " FLAT");
        *d = 0;
        text(8, 32, line, 0x80A060);
        const u32 card = STATUS->card;
        d = put_str(line, "CARD ");
        if (card == 1) d = put_dec(put_str(d, "SAVED AND READ, RUN "), STATUS->runs, 1);
        else if (card == 2) d = put_str(d, "NONE IN SLOT 1");
        else if (card == 4) d = put_str(d, "BLOCK 15 HOLDS ANOTHER SAVE");
        else d = put_str(d, card == 3 ? "ERROR" : "WAITING");
        *d = 0;
        text(8, 44, line, 0x6080A0);
        text(8, 196, "SPU TONE 1575 HZ + CD AUDIO TRACK 2", 0x808080);
        text(8, 208, "X TEX  O SPIN  [] BACK  /\\ PICTURE", 0x707070);

        set_draw_buffer(draw_y);
        ot_send(s_ot_cur);
        STATUS->frame = frame + 1;
        wait_vblank();
        gpu_wait_ready();
        GP1 = 0x05000000u | draw_y << 10; /* show what was just drawn */
        GP1 = 0x03000000u; /* display on */
    }
}
