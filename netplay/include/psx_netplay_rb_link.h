// The rollback engine bound to the lockstep match (PSX_NET_MODE=rb): the
// match still admits each tick on both machines' pads, and around it the
// engine agrees tick 0 with the peer, snapshots finished ticks, keeps the
// agreement watermark from the frame commits, and the admission scheduler
// decides each tick: where it would invent the peer's input the tick runs on
// a guess, and a late input that differs from it rewinds this side alone
// (PSX_RB_PREDICT=0: every tick waits for real input). Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_net_pad.h"
#include "psx_netplay_digest.h"

struct NetplayMatch;

// After the match started: binds and starts the engine. False: the engine
// did not start (its line said why); the match goes on without it.
bool netplay_rb_link_start(NetplayMatch* m);
void netplay_rb_link_shutdown();
// Before a try at the next tick: 1 holds it (the boot gate, pacing); the
// match may have ended (m->active 0).
int netplay_rb_link_hold(NetplayMatch* m, uint64_t now_ms);
// While bound, a divergence past tick 0 opens an episode instead of ending
// the match at once.
int netplay_rb_link_takes_divergence(const NetplayMatch* m);
// After a try: admitted (1) or not yet (0).
void netplay_rb_link_after_try(NetplayMatch* m, int admitted);
// After a try that waited for the peer's input where the scheduler would
// predict: 1 the tick was admitted on the peer's previous pad (`ports` hold
// the tick's pads); its commit waits for the real input, and one that
// differs rewinds this side.
int netplay_rb_link_predict(NetplayMatch* m, PsxNetPad ports[2]);
// Bound, and the peer's real input for the match's next tick is here: a
// peer that left sends no confirm of a tick it ran on a guess of ours, and
// the tick runs on the input alone (netplay_rb_link_predict).
int netplay_rb_link_peer_input_came(const NetplayMatch* m);
// Bound: the frame commits are the engine's (they wait for real inputs).
int netplay_rb_link_active();
// A replay or rewind runs: the next try admits its row at once.
int netplay_rb_link_replaying();
// Whether `tick` ran before: a replay's ticks below where this side stood
// when it began (its tail past them is new).
int netplay_rb_link_reruns(uint32_t tick);
// Before the hold, while an episode replays: 1 a replayed tick was admitted
// (`ports` hold its pads), 2 holds (the proof at the verify tick is out;
// the match may have ended), 0 no replay (live admission goes on).
int netplay_rb_link_replay_admit(NetplayMatch* m, PsxNetPad ports[2], uint64_t now_ms);
// After the ports took a replay's first pads: the loaded guest resumes
// through the scheduler (does not return); the match ends when it cannot.
void netplay_rb_link_flush_resume(NetplayMatch* m);
// The frame of `tick` finished with core digest `core`.
void netplay_rb_link_frame_end(NetplayMatch* m, uint32_t tick, uint32_t core);
// Before the frame end: the parts `core` folds, kept with the tick's digests
// for the divergence line.
void netplay_rb_link_note_parts(uint32_t tick, const NetplayCoreDigestParts& parts);
// The first divergence of a rollback match, said in rollback's form (with
// this side's parts of the tick while they are kept): 1 said, 0 not bound.
int netplay_rb_link_say_diverge(uint32_t tick, uint32_t local, uint32_t peer);
// A peer's frame commit of `tick`, a tick an episode's replay or an abort's
// realign runs again, that may be of the peer's run before the episode or
// the abort (the peer has not said it committed the episode yet, or the
// realign is recent): 1, and the match neither keeps nor compares it.
int netplay_rb_link_peer_commit_predates_replay(uint32_t tick);
