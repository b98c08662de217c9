// The program's entry; returns the process exit code.
#pragma once

int psx_startup_main(int argc, char** argv);
