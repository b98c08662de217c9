// The on-screen note drawn over the OpenGL window's picture
// (app/present/osd_image.cpp).
#pragma once

// Attaches (1) or detaches (0) the note's image to the GL composition.
void osd_image_attach(int on);
