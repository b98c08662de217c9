#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // The console is not brought up yet; report the version and stop rather
    // than pretend to run anything.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: kestravo [--version]\n");
            return 0;
        }
    }
    std::printf("kestravo %s\n", KESTRAVO_VERSION);
    return 0;
}
