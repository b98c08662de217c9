// Plug-in state in save states. A plug-in with state outside guest RAM
// registers a provider under its package id; saving packs every provider of
// the committed plan's packages into one blob (magic "MSNP", records in id
// order) and a layout cookie, loading validates every record before any is
// read. Guards veto a save or load (ready() 0) and may accept a record the
// package no longer writes (a legacy version). Emulation thread only;
// registration normally from static constructors.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxModSnapshotProvider {
    uint32_t version;  // non-zero
    uint32_t (*bytes)();  // the payload's size now
    int (*write)(uint8_t* dest, uint32_t size);  // exactly `size` bytes, non-zero on success
    int (*validate)(const uint8_t* payload, uint32_t size);
    void (*read)(const uint8_t* payload, uint32_t size);
    int (*ready)();  // may be null
};

// 1 registered, 0 refused (ids: 1-96 of a-z 0-9 - . _, not starting or
// ending with '.'; 64 entries; 8 legacy guards).
int psx_mod_register_snapshot_provider(const char* id, const PsxModSnapshotProvider* provider);
int psx_mod_register_snapshot_guard(const char* id, int (*ready)(), uint32_t legacy_version,
                                    int (*legacy_validate)(const uint8_t*, uint32_t));
int psx_mod_register_snapshot_loaded_observer(const char* id, void (*fn)(const uint8_t* state, size_t length));

int psx_mod_snapshot_ready();
// Over the active providers; 0 with none.
uint32_t psx_mod_snapshot_layout_cookie();
// The active providers with any subset of the legacy guards.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// 1 with a new blob (the caller frees it with free()), 1 with none when
// there is nothing to capture, 0 refused.
int psx_mod_snapshot_capture(uint8_t** blob, size_t* size);
int psx_mod_snapshot_validate(const uint8_t* blob, size_t size);
void psx_mod_snapshot_read(const uint8_t* blob, size_t size);
// The loaded-observers of active ids, each function once.
void psx_mod_snapshot_notify_loaded(const uint8_t* state, size_t length);

void psx_mod_snapshots_reset_for_tests();
