// SDL3's names for what this build takes from SDL2, so host code is written
// as for SDL3. Button and axis numbers and the modifier bits are the same in
// both; only the spellings differ. Host layer only.
#pragma once

#include <SDL.h>

using SDL_GamepadButton = SDL_GameControllerButton;
using SDL_GamepadAxis = SDL_GameControllerAxis;
constexpr int SDL_GAMEPAD_BUTTON_COUNT = SDL_CONTROLLER_BUTTON_MAX;
constexpr int SDL_GAMEPAD_AXIS_COUNT = SDL_CONTROLLER_AXIS_MAX;

inline const char* SDL_GetGamepadStringForButton(SDL_GamepadButton b) {
    return SDL_GameControllerGetStringForButton(b);
}
inline const char* SDL_GetGamepadStringForAxis(SDL_GamepadAxis a) { return SDL_GameControllerGetStringForAxis(a); }
