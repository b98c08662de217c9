// The host frame's on-screen note.
#include <cstdio>

#include "psx_host_osd.h"
#include "psx_input_services.h"

namespace {
struct OsdNote {
    char text[128];
    uint32_t ms;
};
OsdNote s_osd;
}  // namespace

// The newest note goes on screen; the last one is kept for the tests.
void host_osd_show(const char* text, uint32_t ms) {
    std::snprintf(s_osd.text, sizeof s_osd.text, "%s", text ? text : "");
    s_osd.ms = ms;
    host_osd_push(text, int(ms));
}
const char* host_osd_last_text(void) { return s_osd.text; }
uint32_t host_osd_last_ms(void) { return s_osd.ms; }
