// The one table of named points on the launcher window, at its logical
// layout of 1100 x 880 and scale 1: each holds a theme colour (within a
// tolerance) or, for text, differs from the background somewhere in its box.
// A script's click:name means click:x,y at the point's centre.
#pragma once

#include <cstdlib>
#include <string>

#include "launcher_theme.h"

namespace launcher_test {

enum class ProbeKind { Colour, NotBackground };

struct Probe {
    const char* name;
    int x, y, w, h;  // the box, logical units
    ProbeKind kind;
    const float* (*colour)(const LauncherTheme& th);  // Colour probes
    int tolerance;  // per channel, 0..255
};

inline const float* background_of(const LauncherTheme& th) { return th.background; }
inline const float* accent_of(const LauncherTheme& th) { return th.accent; }

inline const Probe kProbes[] = {
    {"window_corner", 4, 4, 1, 1, ProbeKind::Colour, background_of, 2},
    {"header_title", 80, 20, 140, 16, ProbeKind::NotBackground, nullptr, 24},
    // PLAY's face left of its label, the footer's row at the bottom right.
    {"play_button", 876, 814, 30, 6, ProbeKind::Colour, accent_of, 6},
    // The blockers tooltip, its right end just above PLAY.
    {"play_tooltip", 1040, 790, 20, 4, ProbeKind::NotBackground, nullptr, 12},
};

inline const Probe& probe(const std::string& name) {
    for (const Probe& p : kProbes)
        if (name == p.name) return p;
    std::abort();
}

// "click:name" as "click:x,y" at the probe's centre, at `scale`.
inline std::string click_at(const std::string& name, int scale = 1) {
    const Probe& p = probe(name);
    return "click:" + std::to_string((p.x + p.w / 2) * scale) + "," + std::to_string((p.y + p.h / 2) * scale);
}

// "hover:name" likewise.
inline std::string hover_at(const std::string& name, int scale = 1) {
    return "hover:" + click_at(name, scale).substr(6);
}

}  // namespace launcher_test
