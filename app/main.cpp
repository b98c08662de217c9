#include "startup/startup_main.h"

int main(int argc, char** argv) { return psx_startup_main(argc, argv); }
