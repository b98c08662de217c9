#include "psx_capture.h"

int psx_capture_parse_arg(int, char**, int*) { return 0; }

int psx_capture_requested() { return 0; }
