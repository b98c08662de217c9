// MIPS I to C for overlay shards. A function is followed from its entry
// through its branches and calls to its jumps through a register (the
// return at `jr ra` among them); targets inside it are labels. A
// register-only instruction becomes a call of the host's step slot (the
// fetch and cycle charge the interpreter would make) and its effect on the
// register file in C. A plain load (LB, LBU, LH, LHU, LW) goes through the
// callback table's fetch and timed load slots, its value written at once,
// where no delayed load is pending and the next word (a transfer too)
// names none of its registers; a plain store (SB, SH, SW) takes the step slot's charge and the
// table's bus store slot; a misaligned address goes the exec slot's way. Any
// other word that reaches memory, devices or coprocessors (the GTE's moves
// and commands among them), or may trap, goes to the host's exec slot whole,
// and an exception it raises ends the native run there. A branch or J whose
// delay slot only moves registers runs in line, each word charged through
// the step slot, and so does one whose slot is a plain store (through the
// table's bus store slot) or a plain load no delayed load can meet and whose
// register the first word on either way does not name (through the fetch
// and timed load slots); an address a register misaligns takes the branch
// to the exec slot. A jump through a register that does not link (the
// return among them) whose slot only moves registers runs in line as well,
// its target read before the slot. Any other transfer goes to the exec slot with its delay
// slot, so the slot runs under the interpreter's own rules (load delay,
// exceptions naming the branch, calls through its call bridge); after either
// the code checks interrupts through the callback table (overlay_init's)
// where the interpreter checks them, and goes on at a label or leaves (a transfer back only while the
// loader's answer to that check, slot 2's result, says the run may go on;
// the loader says it answers through the `overlay_check_answers` export).
// A loader that hands the `overlay_bind_grant` export its grant lets the
// register-only words straight after a step it found common count their
// cycle in line instead (as many as it grants); under any other each word
// goes to the step slot. A grant reaches a store, a load or a word of the
// multiply/divide unit last (the count goes in before its slot): a load it
// reaches has its tag present, so its fetch is left out. The word after a
// load run through the timed load slots asks the `overlay_bind_load_wait`
// export's entry instead, told the loaded register and which later word's
// step first ends its wait, so the loader takes those words' steps (the
// wait hiding some cycles) at once, up to the next load or store; under a
// loader without it that word asks the grant. So a native run spends the
// guest cycles an interpreted one does. A
// transfer in a delay slot is refused with the reason and stays interpreted.
// A jump to address 0 through a register other than the return (a
// program's end) leaves the run before it, and the jump is never a start:
// a native run's 0 reads as a plain return, so the interpreter takes it.
// A window's start that lies among the words of a function translated
// before it is no function of its own: it enters that function's code at
// its label, which the start switch names, so a routine entered at many
// places is compiled once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The translator's version: a function it failed on is tried again once
// this changes.
constexpr uint32_t kOverlayTranslatorVersion = 7;

struct OverlayTranslation {
    std::string c;  // the function's C definition, named func_XXXXXXXX
    // The bytes its code may run, through the last delay slot: from `first`
    // (the entry, or below it for a start inside another function's code).
    uint32_t first = 0;
    uint32_t length = 0;
    std::set<uint32_t> words;  // the words its code starts at (empty for a forward)
};

// `bytes` holds `size` bytes of guest code at guest address `base`.
// `entries`: other addresses where calls enter (a window's other starts);
// those among its words are labels too. `executed` (the words seen run) and
// `calls` (the addresses calls entered): a function that jumps through a
// register other than the return (a jump table) reaches too the words seen
// run from its entry up to the next address called that its walk did not
// reach, each stretch's first word a start; such a jump goes on at any of
// its starts natively. On failure out->words holds the words the walk read.
bool overlay_translate_function(const uint8_t* bytes, uint32_t base, uint32_t size, uint32_t entry,
                                OverlayTranslation* out, std::string* why,
                                const std::vector<uint32_t>* entries = nullptr,
                                const std::vector<uint32_t>* executed = nullptr,
                                const std::vector<uint32_t>* calls = nullptr);
// The shard's preamble: the host table type, overlay_abi, overlay_bind,
// overlay_bind_grant, overlay_bind_load_wait and overlay_init.
std::string overlay_translate_preamble();

// One window of a capture document: its kseg0 address, its bytes without
// the guard, and the addresses to translate from (dispatch entries, the
// first word of every run of executed words and the targets of the JALs
// among them that ran too, ascending).
struct OverlayCaptureWindow {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> entries;
    std::vector<uint32_t> executed;  // the words the capture saw run, ascending
    std::vector<uint32_t> calls;  // the dispatch entries alone, ascending
};
// Reads a capture document ("psxmorvek overlay capture v3" windows). False
// with the reason when it is no JSON array; a window whose schema, bytes or
// size do not hold is left out and counted in *bad.
bool overlay_capture_read_windows(const std::string& text, std::vector<OverlayCaptureWindow>* out, unsigned* bad,
                                  std::string* why);

// One entry of a window's shard, or the reason it has none.
struct OverlayWindowUnit {
    uint32_t entry = 0;
    bool ok = false;
    OverlayTranslation t;
    std::string why;
};
// Translates a window's entries (ascending). A start among the words of a
// function translated before it becomes a forward into that function's code,
// entered there through its start switch (the code it runs from there is
// that function's, compiled once): its range spans the words that code
// reaches from the start.
std::vector<OverlayWindowUnit> overlay_translate_window(const OverlayCaptureWindow& w);
