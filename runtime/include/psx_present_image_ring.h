// The presented-image ring: 120-line RGB565 thumbnails of the last 600
// staged pictures with their frame and present sequence numbers, for the
// debug server. Its memory (600 x 720 x 120 x 2 bytes) is taken only once
// the ring is wanted: PSX_PRESENT_IMAGE_RING set on, or a debug command
// asking for it; PSX_PRESENT_IMAGE_RING=0 keeps it off for good. Pushes
// and reads take one lock, so the pusher may be another thread.
#pragma once

#include <cstdint>

constexpr int kPresentImageRingSlots = 600;
constexpr int kPresentImageRingHeight = 120;
constexpr int kPresentImageRingMaxWidth = 720;

// A reader wants the ring from now on (nothing when it is switched off).
void present_image_ring_want();
// Not frozen, wanted and its memory there (taken now when it is wanted).
int present_image_ring_accepting();
int present_image_ring_allocated();
// The thumbnail width for a w x h picture, 1..720; 0 for an empty size.
int present_image_ring_thumb_w(int w, int h);
// An image already of thumbnail size: width 1..720, 120 rows of bytes
// R, G, B, unused, rows stride_bytes apart, bottom-up with flip.
void present_image_ring_push(uint32_t frame, const uint8_t* rgbx, int width, int stride_bytes, int flip);
// Any 0xAARRGGBB picture, scaled down by averaging.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen();
void present_image_ring_span(uint32_t* lo, uint32_t* hi, int* count);
void present_image_ring_sequence_span(uint32_t* lo, uint32_t* hi);
// A new RGB copy (3 bytes a pixel, freed by the caller with free()) of the
// first slot holding that frame (or sequence); 0 when none does.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* w, int* h);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* w, int* h, uint32_t* frame);
// Empties the ring, its switch read again (each session; keeps the memory).
void present_image_ring_reset();
