// Screenshots asked for by outside clients (the debug server, hotkeys). The
// name is a relative path inside the captures folder: absolute or rooted
// forms, ".." and any link on the way are refused; the PNG is written
// atomically, so a crash never leaves half a file under the name.
//
// Any thread may request; the present stage serves the request on the
// emulation thread with the picture it just staged.
#pragma once

#include <cstdint>
#include <string>

// The folder screenshots go to (start-up: "captures" beside the program).
void present_screenshot_set_folder(const char* folder);
// Queues a capture of the next presented frame. A second request before the
// first is served replaces it. False with `why` set when the name is refused.
bool present_screenshot_request(const char* name, std::string* why);
// Emulation thread: writes a pending request from w x h ARGB pixels.
void present_screenshot_serve(const uint32_t* argb, int w, int h);
// The same from R,G,B rows (the GL window's composition).
void present_screenshot_serve_rgb(const uint8_t* rgb, int w, int h);
// Frames a request takes (PSX_PRESENT_SHOT_BURST, 0..240; 0 one shot): a
// burst writes "<name>_NN_r_f0.png" for consecutive presented frames once
// it has them all, and counts as one attempt.
void present_screenshot_set_burst(int frames);
int present_screenshot_burst();
// PSX_PRESENT_SHOT_GENERATED: single shots are taken of generated frames
// only; this renderer generates none, so such a request stays pending.
void present_screenshot_set_generated_only(int on);
int present_screenshot_generated_only();
// A request waits for the next presented picture.
bool present_screenshot_wanted();
uint32_t present_screenshot_seq();  // incremented after every attempt
int present_screenshot_ok();  // 1 when the last attempt wrote its file
