/*
 * Keeps named text options in one map behind a mutex, built on first use so that it is ready even
 * for calls made during static initialisation.
 */
#include "psx_host_options.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

struct Options {
    std::mutex lock;
    // Nodes do not move, so a value's text stays put until it is set again.
    std::map<std::string, std::string, std::less<>> values;
};

Options& options() {
    static Options o;
    return o;
}

}  // namespace

extern "C" void psx_host_option_set(const char* name, const char* value) {
    if (!name) return;
    Options& o = options();
    std::lock_guard<std::mutex> g(o.lock);
    // A null value removes the option; an empty one is stored and stays distinct from unset.
    if (!value) {
        if (const auto it = o.values.find(std::string_view(name)); it != o.values.end()) o.values.erase(it);
        return;
    }
    o.values.insert_or_assign(std::string(name), std::string(value));
}

// The text belongs to the map and is read after the lock is gone, so copy it if another thread may
// set or remove that name.
extern "C" const char* psx_host_option(const char* name) {
    if (!name) return nullptr;
    Options& o = options();
    std::lock_guard<std::mutex> g(o.lock);
    const auto it = o.values.find(std::string_view(name));
    return it == o.values.end() ? nullptr : it->second.c_str();
}
