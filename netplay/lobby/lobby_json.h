// Reading server messages by path: a member of the object at hand, cut to
// its field; a missing or mistyped member reads as its default.
#pragma once

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "lobby_client.h"

namespace lobby {

using nlohmann::json;

inline std::string str(const json& j, const char* key, size_t max) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return cut_utf8(it->get<std::string>(), max);
}

inline bool has(const json& j, const char* key) { return j.is_object() && j.find(key) != j.end(); }

inline long long num(const json& j, const char* key, long long def) {
    if (!j.is_object()) return def;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return def;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        return d > -1e15 && d < 1e15 ? (long long)d : def;
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<unsigned long long>();
        return u > (1ull << 62) ? def : (long long)u;
    }
    return it->get<long long>();
}

inline int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }
inline int int_of(const json& j, const char* key, long long def) {
    return clamp_int(num(j, key, def), -2147483647 - 1, 2147483647);
}

// true only for a literal true, unless `def` names another default for a
// member that is missing or not a boolean
inline bool flag(const json& j, const char* key, bool def = false) {
    if (!j.is_object()) return def;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return def;
    return it->get<bool>();
}

inline const json* object_member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it != j.end() && it->is_object() ? &*it : nullptr;
}

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    const std::string t = cut_utf8(s, N - 1);
    std::memcpy(dst, t.c_str(), t.size() + 1);
}

inline const char* tf(bool b) { return b ? "true" : "false"; }

// The port of an address:port text; 0 when there is none or it does not read.
inline int endpoint_port(const char* ep) {
    const char* c = std::strrchr(ep, ':');
    if (!c || !c[1]) return 0;
    long v = 0;
    for (const char* p = c + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || v > 65535) return 0;
        v = v * 10 + (*p - '0');
    }
    return v <= 65535 ? int(v) : 0;
}

}  // namespace lobby
