// The host frame's on-screen note.
#include <cstdio>

#include "psx_input_services.h"

namespace {
struct OsdNote {
    char text[128];
    uint32_t ms;
    uint32_t seq;  // one more for every note asked for
};
OsdNote s_osd;
}  // namespace

// The overlay draws the newest note; until it runs the note is only kept.
void host_osd_show(const char* text, uint32_t ms) {
    std::snprintf(s_osd.text, sizeof s_osd.text, "%s", text ? text : "");
    s_osd.ms = ms;
    ++s_osd.seq;
}
const char* host_osd_last_text(void) { return s_osd.text; }
uint32_t host_osd_last_ms(void) { return s_osd.ms; }
uint32_t host_osd_seq(void) { return s_osd.seq; }
