// Virtual gamepads for input tests: SDL's virtual joystick driver under the
// dummy video driver, each pad with its own vendor and product (so its own
// GUID) and its buttons and axes set by the test.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "psx_host_input.h"

namespace kvtest {

struct VirtualPad {
    SDL_Joystick* joy = nullptr;
    int32_t id = -1;

    static VirtualPad attach(uint16_t vendor, uint16_t product, const char* name) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = vendor;
        d.product_id = product;
        d.name = name;
        VirtualPad p;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        if (index < 0) return p;
        p.id = SDL_JoystickGetDeviceInstanceID(index);
        p.joy = SDL_JoystickOpen(index);
        return p;
    }
    void button(int b, bool down) {
        SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
        psx_host_input_pump();
    }
    void axis(int a, int16_t v) {
        SDL_JoystickSetVirtualAxis(joy, a, v);
        psx_host_input_pump();
    }
    void detach() {
        if (!joy) return;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        SDL_JoystickClose(joy);
        joy = nullptr;
        psx_host_input_pump();
    }
};

// SDL with the dummy video driver and no real devices; 1 when it is up.
inline int virtual_pads_start() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    return psx_host_input_init();
}

// The same for one test.
class VirtualPadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(virtual_pads_start(), 1) << SDL_GetError(); }
    void TearDown() override { psx_host_input_quit(); }
};

}  // namespace kvtest
