// Headless capture's command-line hand-over. Until the capture layer lands
// no capture option is known: nothing is consumed and none is requested.
#pragma once

// Consumes the capture option at argv[*index] and its values, advancing
// *index to the last argument used; non-zero when it was one.
int psx_capture_parse_arg(int argc, char** argv, int* index);
// Non-zero when a headless capture was asked for on the command line.
int psx_capture_requested();
