// The resident packs' status and event reports (see psx_resident.h).
#include "psx_resident.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kEventCapacity = 8192;

// Copies the report when it fits with its NUL.
int put(const std::string& report, char* buffer, uint32_t capacity) {
    if (!buffer || report.size() >= capacity) return 0;
    std::memcpy(buffer, report.c_str(), report.size() + 1);
    return 1;
}

}  // namespace

int psx_resident_status_json(char* buffer, uint32_t capacity) { return put("[]", buffer, capacity); }

int psx_resident_events_json(char* buffer, uint32_t capacity, uint64_t, uint64_t, uint32_t) {
    char head[96];
    std::snprintf(head, sizeof head, "{\"total\":0,\"capacity\":%u,\"entries\":[]}", kEventCapacity);
    return put(head, buffer, capacity);
}
