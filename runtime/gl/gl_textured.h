// Textured primitives on the GPU copy of VRAM, sampled from the raw 16-bit copy.
#pragma once

// The sprite program's sources (built with the others).
extern const char* const kGlSpriteVs;
extern const char* const kGlSpriteFs;
