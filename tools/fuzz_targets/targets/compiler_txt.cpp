// The toolchain's compiler.txt: the compiler's path is its first line, with
// no line end, trailing blank or NUL left in it.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_bios_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    const std::string line = psx_bios_module_compiler_line(list);
    if (line.size() > list.size() || line.find_first_of(std::string("\n\0", 2)) != std::string::npos) __builtin_trap();
    if (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) __builtin_trap();
    if (list.compare(0, line.size(), line) != 0) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {"/usr/bin/cc \r\nsecond line\n", "C:\\tcc\\tcc.exe"};
    for (const char* t : texts) out.push_back({"list", std::vector<uint8_t>(t, t + std::strlen(t))});
}
