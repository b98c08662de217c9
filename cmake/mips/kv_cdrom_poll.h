/* The CD-ROM drive driven by polling its interrupt flag, for guest programs
   that run with interrupts off (the boot ROM's disc boot, the demo disc).
   Every wait is bounded by a caller's budget of polls. */
#ifndef KV_CDROM_POLL_H
#define KV_CDROM_POLL_H

#define KV_CD_STAT (*(volatile unsigned char*)0x1F801800)
#define KV_CD_REG1 (*(volatile unsigned char*)0x1F801801)
#define KV_CD_REG2 (*(volatile unsigned char*)0x1F801802)
#define KV_CD_REG3 (*(volatile unsigned char*)0x1F801803)

/* The type of the next interrupt (1..5), 0 when none came within budget. */
static int kv_cd_wait(unsigned budget) {
    KV_CD_STAT = 1;
    for (unsigned i = 0; i < budget; ++i) {
        const int t = KV_CD_REG3 & 7;
        if (t) return t;
    }
    return 0;
}

static void kv_cd_ack(void) {
    KV_CD_STAT = 1;
    KV_CD_REG3 = 0x1F;
    KV_CD_STAT = 0;
}

/* Sends a command and takes its first answer; the answer type (3 acknowledge,
   5 error, 0 none in time) and, when `first` is given, its first byte. */
static int kv_cd_command_answer(unsigned char cmd, const unsigned char* params, int n, unsigned char* first,
                                unsigned budget) {
    KV_CD_STAT = 0;
    for (int i = 0; i < n; ++i) KV_CD_REG2 = params[i];
    KV_CD_REG1 = cmd;
    const int t = kv_cd_wait(budget);
    for (int k = 0; KV_CD_STAT & 0x20; ++k) {
        const unsigned char b = KV_CD_REG1;
        if (k == 0 && first) *first = b;
    }
    kv_cd_ack();
    return t;
}

/* Pause after a read: late data-ready answers may come before its
   acknowledge; the read is over with its second answer (INT2). Inline, so a
   program that never pauses carries none of it. */
static inline void kv_cd_pause(void) {
    KV_CD_STAT = 0;
    KV_CD_REG1 = 0x09;
    for (int k = 0; k < 16; ++k) {
        const int t = kv_cd_wait(8000000u);
        while (KV_CD_STAT & 0x20) (void)KV_CD_REG1;
        kv_cd_ack();
        if (t == 2 || t == 0 || t == 5) break;
    }
}

#endif
