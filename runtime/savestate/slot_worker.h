// One background job at a time for slot files: compressing and writing a
// captured image, or reading and inflating one ahead of its load.
#pragma once

namespace savestate_detail {

// Starts `fn(arg)` on the worker; the caller has seen the last job finish.
void slot_worker_start(void (*fn)(void*), void* arg);
// True once the job started last has finished (its results are visible);
// takes no lock, so the emulation thread may ask at every check.
bool slot_worker_done();
// Waits for the job started last.
void slot_worker_wait();

}  // namespace savestate_detail
