#include "startup_env.h"

#include <cstdlib>

bool startup_env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

int startup_env_on_or_clear(const char* name, int current) {
    const char* v = std::getenv(name);
    if (!v) return current;
    return (*v && *v != '0') ? 1 : 0;
}

uint32_t startup_env_u32(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return uint32_t(std::strtoul(v, nullptr, 0));
}
