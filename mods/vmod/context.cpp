// Contexts: one Runtime each, reached through the thread's active one.
#include <cctype>
#include <new>

#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {
// Null on a new thread until an ActiveContext is constructed there.
thread_local Runtime* active_runtime = nullptr;
}

Runtime* active_context() { return active_runtime; }

Runtime& state() {
    if (!active_runtime) throw std::logic_error("no active mod context");
    return *active_runtime;
}

// The previous context is saved, so scopes can nest; they must end in reverse order on the same
// thread.
ActiveContext::ActiveContext(Runtime* context) : saved_(active_runtime) { active_runtime = context; }
ActiveContext::~ActiveContext() { active_runtime = saved_; }

// The result points into package.features and dangles once that vector grows.
const Feature* find_feature(const Package& package, const std::string& id) {
    for (const Feature& f : package.features)
        if (f.id == id) return &f;
    return nullptr;
}

std::string trim(std::string_view text) {
    // isspace is undefined for negative values, which UTF-8 bytes above 0x7F become where char is
    // signed.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    return std::string(text.substr(a, b - a));
}

// Paths are UTF-8 byte strings on this host.
fs::path path_from_utf8(const std::string& text) { return fs::path(text); }
std::string utf8_of(const fs::path& path) { return path.string(); }

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

// Returns null when memory runs out.
VmodContext* vmod_create(void) { return new (std::nothrow) Runtime; }

void vmod_destroy(VmodContext* context) { delete context; }

// The text belongs to the context and lasts until last_error changes or the context is destroyed.
const char* vmod_error(VmodContext* context) { return context ? context->last_error.c_str() : "Null mod context"; }

}  // extern "C"
