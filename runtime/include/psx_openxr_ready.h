// The XR ready receipt: with PSX_OPENXR_READY_FILE naming a file (inside the
// output folder, not there yet), a launcher learns once per session whether
// the started game presents in the headset, or why its requested state load
// failed. The layer is compiled out, so only failure receipts are written.
#pragma once

#include <cstdint>

// One more at the start of every game-session execution (never 0).
extern uint64_t g_openxr_ready_execution_generation;
void openxr_ready_new_execution();
// A state load request for the receipt: the slot (-1 invalid) and its error
// text (null when the load was staged).
void openxr_ready_record_load_request(int slot, const char* error);
// Once a frame, from the frame pass, with the diagnostics frame counter.
void openxr_ready_report_tick(uint64_t frame);
