#include "mips1_check.h"

namespace kv_fixture {

bool mips1_has_instruction(uint32_t w) {
    const uint32_t op = w >> 26;
    const uint32_t rs = (w >> 21) & 31;
    const uint32_t rt = (w >> 16) & 31;
    const uint32_t funct = w & 63;
    switch (op) {
        case 0x00:  // SPECIAL
            switch (funct) {
                case 0x00:
                case 0x02:
                case 0x03:
                case 0x04:
                case 0x06:
                case 0x07:  // shifts
                case 0x08:
                case 0x09:  // JR JALR
                case 0x0C:
                case 0x0D:  // SYSCALL BREAK
                case 0x10:
                case 0x11:
                case 0x12:
                case 0x13:  // MFHI..MTLO
                case 0x18:
                case 0x19:
                case 0x1A:
                case 0x1B:  // MULT..DIVU
                case 0x20:
                case 0x21:
                case 0x22:
                case 0x23:
                case 0x24:
                case 0x25:
                case 0x26:
                case 0x27:
                case 0x2A:
                case 0x2B: return true;
                default: return false;  // MOVZ/MOVN, SYNC, traps, 64-bit ops
            }
        case 0x01:  // REGIMM: only BLTZ BGEZ BLTZAL BGEZAL
            return rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11;
        case 0x02:
        case 0x03:  // J JAL
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:  // BEQ BNE BLEZ BGTZ
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:  // ADDI.. SLTIU
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:  // ANDI ORI XORI LUI
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:  // LB LH LWL LW
        case 0x24:
        case 0x25:
        case 0x26:  // LBU LHU LWR
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:
        case 0x2E:  // SB SH SWL SW SWR
        case 0x32:
        case 0x3A:  // LWC2 SWC2
            return true;
        case 0x10:  // COP0: MFC0 MTC0, and RFE
            if (rs == 0x00 || rs == 0x04) return (w & 0x7FF) == 0;
            return rs == 0x10 && funct == 0x10;
        case 0x12:  // COP2: MFC2 CFC2 MTC2 CTC2, GTE commands
            if (rs == 0x00 || rs == 0x02 || rs == 0x04 || rs == 0x06) return (w & 0x7FF) == 0;
            return (rs & 0x10) != 0;
        default: return false;  // COP1/COP3, branch-likely, LL/SC, SPECIAL2 (MUL, CLZ), ...
    }
}

}  // namespace kv_fixture
