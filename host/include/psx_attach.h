// Attaching an operations table: the one way a device or neighbour plugs its
// operations into a module (the other way is the PsxService registry of
// psx_services.h, for the services above the console). It sits in the host
// area, the lowest, so every area attaches its tables the same way.
//
// An operations table is a struct of function pointers only, filled with
// designated initialisers:
//
//     static const PsxFooOps kOps = {.read = foo_read, .write = foo_write};
//     bool ok = bar_attach_foo(&kOps);
//
// The receiving module keeps a copy. A table with an empty slot is refused
// whole (the module keeps what it had and logs once), so a half-wired
// neighbour never looks attached; a null table detaches.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// Every slot of `ops` is filled.
template <typename T>
bool psx_ops_complete(const T& ops) {
    using Slot = void (*)();
    static_assert(sizeof(T) % sizeof(Slot) == 0, "an operations table holds function pointers only");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&ops);
    for (std::size_t at = 0; at < sizeof(T); at += sizeof(Slot)) {
        Slot s;
        std::memcpy(&s, p + at, sizeof s);
        if (!s) return false;
    }
    return true;
}

// Copies *ops into `slot` when every slot of it is filled; null clears
// `slot`. A table with an empty slot is refused: `slot` is left as it was,
// one line names the table, and the call answers false.
template <typename T>
bool psx_ops_attach(T& slot, const T* ops, const char* table) {
    if (!ops) {
        slot = T{};
        return true;
    }
    if (!psx_ops_complete(*ops)) {
        std::fprintf(stderr, "psxmorvek: %s: table refused (a slot is empty)\n", table);
        return false;
    }
    slot = *ops;
    return true;
}
