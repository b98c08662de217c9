// Resident packs: files of the title's disc kept in host memory so its loads
// can be answered at once. This build prepares no pack (the pack builder is
// not part of it), so the preparation records and the serve-event ring stay
// empty; the reports below still follow their format, so a client reads the
// same shape either way.
#pragma once

#include <cstdint>

// "[...]": one object per preparation record. 1 when the report and its NUL
// fit in `capacity` (and were copied), else 0 with the buffer untouched.
int psx_resident_status_json(char* buffer, uint32_t capacity);
// {"total":..,"capacity":8192,"entries":[..]}: the newest serve events whose
// frame lies in [lo, hi], at most `max` of them, oldest first. Same result
// rule as the status report.
int psx_resident_events_json(char* buffer, uint32_t capacity, uint64_t lo, uint64_t hi, uint32_t max);
