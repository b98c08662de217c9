// The last-run report's writer, shared by the orderly paths and the fault
// handlers: every appender is async-signal-safe (no allocation, no stdio).
#pragma once

#include <cstddef>
#include <cstdint>

namespace report_detail {

// Appends into a fixed buffer; a piece that does not fit is dropped whole.
struct Writer {
    char* buf;
    size_t cap;
    size_t len = 0;
    bool full = false;
    void raw(const char* s, size_t n);
    void str(const char* s);
    void u64(unsigned long long v);
    void i64(long long v);
    // "0x" and upper-case digits, at least `digits` of them.
    void hex(unsigned long long v, int digits);
    void hex32q(uint32_t v);  // "0x%08X" in quotes
    // The prefix (a key and its punctuation), then the value.
    void field_hex(const char* prefix, uint32_t v);
    void field_u64(const char* prefix, unsigned long long v);
    // `"` and `\` escaped, a line feed as \n, other control bytes dropped;
    // stops once max_out bytes were written (an escape pair is never split).
    void escaped(const char* s, size_t max_out);
};

// Writes `path`.tmp and renames it over `path`; false when that failed.
bool write_file(const char* path, const char* data, size_t n);
uint32_t crash_peek_guest(uint32_t addr, uint8_t* dst, uint32_t n);
// The guest-side rows (cycle to ce_profile), each line ending ",\n".
void guest_rows(Writer& w);

}  // namespace report_detail
