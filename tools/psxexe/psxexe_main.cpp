// psxexe: pack a linked MIPS ELF into a PS-X EXE or a 512 KiB ROM image.
//   psxexe [--rom] [--sp ADDR] input.elf output
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "psxexe_pack.h"

int main(int argc, char** argv) {
    kv_fixture::PackOptions opt;
    const char* in = nullptr;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rom") == 0) {
            opt.rom = true;
        } else if (std::strcmp(argv[i], "--sp") == 0 && i + 1 < argc) {
            // Base 0 lets strtoul take 0x-prefixed hex, a leading 0 for octal, or plain decimal;
            // text with no number in it yields 0.
            opt.sp = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        } else if (!in) {
            in = argv[i];
        } else if (!out) {
            out = argv[i];
        } else {
            in = nullptr;
            // A third positional argument clears `in`, so the check after the loop prints the
            // usage text instead of packing with a wrong pair of names.
            break;
        }
    }
    // Exit status 2 means a bad command line, while the failures below return 1, so a calling
    // script can tell them apart.
    if (!in || !out) {
        std::fprintf(stderr, "usage: psxexe [--rom] [--sp ADDR] input.elf output\n");
        return 2;
    }
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "psxexe: cannot open %s\n", in);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    kv_fixture::PackResult r;
    std::string err;
    // The output file is opened only after packing succeeds, so a rejected ELF leaves an existing
    // output untouched.
    if (!kv_fixture::pack_elf(elf, opt, r, err)) {
        std::fprintf(stderr, "psxexe: %s: %s\n", in, err.c_str());
        return 1;
    }
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(r.image.data()), std::streamsize(r.image.size()));
    if (!o) {
        std::fprintf(stderr, "psxexe: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
