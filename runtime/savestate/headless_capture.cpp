// Headless capture: frames, WAV and scripted input (see psx_capture.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "capture_frame_writer.h"
#include "capture_internal.h"
#include "psx_capture.h"
#include "psx_host_paths.h"
#include "psx_host_open.h"
#include "psx_le.h"
#include "psx_host_atomic_file.h"
#include "psx_png.h"
#include "psx_savestate.h"

using namespace capture_detail;

namespace capture_detail {
// Runs a capture from its first vblank to its closing report. psx_capture_start begins at once or
// stages a saved state, in which case psx_capture_frame begins the capture when the load
// completes. From then on each psx_capture_frame call counts a vblank, queues the finished frame
// if it is wanted and hands back the scripted pad words. The store functions keep just the newest
// image, under image_lock, for write_frame to pass to the worker; audio goes straight to the WAV.
// psx_capture_finish must come before psx_capture_reset, which discards an open WAV file.
Capture& state() {
    static Capture s;
    return s;
}
}  // namespace capture_detail

namespace {

const char* or_none(const char* s) { return s && s[0] ? s : "(none)"; }

struct Button {
    const char* name;
    uint16_t bit;
};
// Several names may share a bit: "SQUARE", "SQ" and "S" all give 0x8000. The names are upper case
// because load_script raises its input before the exact comparison.
constexpr Button kButtons[] = {
    {"SELECT", 0x0001},   {"L3", 0x0002},     {"R3", 0x0004}, {"START", 0x0008},  {"UP", 0x0010}, {"RIGHT", 0x0020},
    {"DOWN", 0x0040},     {"LEFT", 0x0080},   {"L2", 0x0100}, {"R2", 0x0200},     {"L1", 0x0400}, {"R1", 0x0800},
    {"TRIANGLE", 0x1000}, {"TRI", 0x1000},    {"T", 0x1000},  {"CIRCLE", 0x2000}, {"O", 0x2000},  {"CROSS", 0x4000},
    {"X", 0x4000},        {"SQUARE", 0x8000}, {"SQ", 0x8000}, {"S", 0x8000},
};

// Returns the bit a name clears, 0 for "-" / "NONE", -1 when unknown.
int button_bit(const char* upper) {
    // Zero clears no bit, so a line "120 -" leaves the word at 0xFFFF: everything released from
    // frame 120.
    if (std::strcmp(upper, "-") == 0 || std::strcmp(upper, "NONE") == 0) return 0;
    for (const Button& b : kButtons)
        if (std::strcmp(upper, b.name) == 0) return b.bit;
    return -1;
}

// Each line gives a frame, an optional port and the full set of buttons held from then on, not a
// change to the previous set. "120 2:UP+X" adds frame 120 to the second list with 0xFFFF less
// 0x0010 and 0x4000, which is 0xBFEF. On a bad line the events already read stay in the lists, but
// script_loaded is false and psx_capture_input ignores them.
bool load_script(const char* path) {
    Capture& c = state();
    std::string why;
    FILE* f = PSXMorvekV4::host_fopen_regular(path, &why);
    if (!f) {
        if (!why.empty())
            std::fprintf(stderr, "psxmorvek capture: cannot open --input-script %s: %s\n", path, why.c_str());
        else std::fprintf(stderr, "psxmorvek capture: cannot open --input-script %s\n", path);
        return false;
    }
    c.events[0].clear();
    c.events[1].clear();
    char line[512];
    int number = 0;
    bool ok = true;
    try {
        c.events[0].reserve(256);
        c.events[1].reserve(256);
        while (ok && std::fgets(line, sizeof line, f)) {
            ++number;
            // A longer line would go on as a line of its own: its tail read as another event.
            if (!std::strchr(line, '\n') && !std::feof(f)) {
                // A last line of exactly 511 characters fills the buffer before end of file is
                // noticed; one more read tells it from a line that goes on.
                const int next = std::fgetc(f);
                if (next != EOF) {
                    std::fprintf(stderr, "psxmorvek capture: %s:%d: line longer than %zu characters\n", path, number,
                                 sizeof line - 1);
                    ok = false;
                    break;
                }
            }
            if (char* hash = std::strchr(line, '#')) *hash = 0;
            char* p = line;
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
            // Blank lines and lines with nothing but a comment are skipped, though they still
            // count in the line numbers of messages.
            if (!*p) continue;
            if (*p < '0' || *p > '9') {
                std::fprintf(stderr, "psxmorvek capture: %s:%d: expected frame number\n", path, number);
                ok = false;
                break;
            }
            uint64_t frame = 0;
            bool overflow = false;
            while (*p >= '0' && *p <= '9') {
                const uint64_t d = uint64_t(*p++ - '0');
                // Tested before multiplying, as the product would wrap unnoticed. With frame at
                // 1844674407370955161 a further digit 5 just fits and a 6 does not. The loop still
                // eats the remaining digits.
                if (frame > (~uint64_t(0) - d) / 10) overflow = true;
                frame = frame * 10 + d;
            }
            if (overflow) {
                std::fprintf(stderr, "psxmorvek capture: %s:%d: frame number out of range\n", path, number);
                ok = false;
                break;
            }
            while (*p == ' ' || *p == '\t') ++p;
            int port = 0;
            // The colon is what tells a port from a button name; a line without a prefix goes to
            // the first port.
            if (*p >= '0' && *p <= '9' && p[1] == ':') {
                port = *p == '2' ? 1 : 0;
                p += 2;
            }
            uint16_t word = 0xFFFF;
            while (ok && *p) {
                while (*p == ' ' || *p == '\t' || *p == '+' || *p == ',' || *p == '\r' || *p == '\n') ++p;
                if (!*p) break;
                char name[16];
                size_t n = 0;
                bool too_long = false;
                while (*p && *p != ' ' && *p != '\t' && *p != '+' && *p != ',' && *p != '\r' && *p != '\n') {
                    // Fifteen characters are kept; a longer name is read to its end and then
                    // refused as unknown, with the kept part shown in the message.
                    if (n < sizeof name - 1) name[n++] = char(std::toupper(static_cast<unsigned char>(*p)));
                    else too_long = true;
                    ++p;
                }
                name[n] = 0;
                const int bit = too_long ? -1 : button_bit(name);
                if (bit < 0) {
                    std::fprintf(stderr, "psxmorvek capture: %s:%d: unknown button '%s'\n", path, number, name);
                    ok = false;
                    break;
                }
                word = uint16_t(word & ~bit);
            }
            if (!ok) break;
            std::vector<ScriptEvent>& list = c.events[port];
            // Later lines may not go back in time on their port.
            if (!list.empty() && frame < list.back().frame) {
                std::fprintf(stderr, "psxmorvek capture: %s:%d: frame %llu comes before the port's previous line\n",
                             path, number, static_cast<unsigned long long>(frame));
                ok = false;
                break;
            }
            list.push_back({frame, word});
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "psxmorvek capture: out of memory\n");
        std::exit(2);
    }
    std::fclose(f);
    // The cursors index the lists just rebuilt, so they start over with them, and both pads start
    // released.
    c.applied[0] = c.applied[1] = 0;
    c.held[0] = c.held[1] = 0xFFFF;
    c.script_loaded = ok;
    return ok;
}

bool wav_write(Capture& c, const void* data, size_t len) {
    // One of the two outputs is open at a time: wav_file for a regular file, wav for a device.
    // Either way a short write counts as a failure.
    return c.wav_file ? morvek_atomic_file_write(c.wav_file, data, len) == 1 : std::fwrite(data, 1, len, c.wav) == len;
}

// The header at the start; its sizes are set again at the end.
bool write_wav_header(Capture& c, uint64_t frames, bool first) {
    uint8_t h[44];
    // A frame here is a stereo pair of 16-bit samples, four bytes. 1000 frames give a data size of
    // 4000 and a RIFF size of 4036.
    const uint32_t data = uint32_t(frames * 4);
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 is 36.
    psx_put_le32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    psx_put_le32(h + 16, 16);
    psx_put_le16(h + 20, 1);  // PCM
    psx_put_le16(h + 22, 2);
    psx_put_le32(h + 24, 44100);
    // Bytes per second: 44100 frames of 4 bytes.
    psx_put_le32(h + 28, 176400);
    psx_put_le16(h + 32, 4);
    psx_put_le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    psx_put_le32(h + 40, data);
    // The first header is appended, so the samples follow at byte 44; the later one overwrites
    // those same bytes. A device is rewound both times, so one that cannot seek already fails at
    // the start.
    if (c.wav_file)
        return first ? wav_write(c, h, sizeof h) : morvek_atomic_file_rewrite(c.wav_file, 0, h, sizeof h) == 1;
    return std::fseek(c.wav, 0, SEEK_SET) == 0 && wav_write(c, h, sizeof h);
}

// The WAV's name opened for writing without waiting on it: a FIFO without a
// reader would hold a plain open for good (and cannot take the header written
// again at the end). A file or a device (/dev/null) is written; anything else
// is refused with its kind in `why`. A file's WAV goes beside its name, so a
// run killed meanwhile leaves the file that was there; its temporary goes at
// the next capture into the folder.
bool open_wav(Capture& c, const char** why) {
    const char* path = c.opt.wav;
    struct stat st;
    const bool taken = ::stat(path, &st) == 0;
    if (taken && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        *why = S_ISFIFO(st.st_mode)  ? "a FIFO, not a regular file"
               : S_ISDIR(st.st_mode) ? "a folder, not a regular file"
                                     : "not a regular file";
        return false;
    }
    if (!taken || S_ISREG(st.st_mode)) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        morvek_atomic_file_sweep_leftovers(folder.empty() ? "." : folder.c_str());
        // The size passed is the 44 header bytes plus the most sample data psx_capture_audio will
        // write.
        c.wav_file = morvek_atomic_file_begin(path, 44 + c.wav_limit);
        return c.wav_file != nullptr;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    // `why` stays null here, so the caller reports errno instead.
    if (fd < 0) return false;  // a FIFO put there meanwhile gives ENXIO
    // The name may have come to mean something else since the stat above, so the kind is checked
    // again on the open descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        *why = "not a regular file";
        ::close(fd);
        return false;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was needed just for the open; left on, a busy device could fail a write
    // with EAGAIN instead of making it wait.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    c.wav = ::fdopen(fd, "wb");
    // After a successful fdopen the stream owns the descriptor and fclose closes it; on failure it
    // is still ours to close.
    if (!c.wav) ::close(fd);
    return c.wav != nullptr;
}

// The frame is copied into the writer's queue here; the worker encodes and
// writes it, in order.
void write_frame(uint64_t f) {
    Capture& c = state();
    char name[1200];
    // Frame 42 becomes frame_000042.png. The buffer holds a folder of 1023 characters, a 20-digit
    // number and the fixed parts.
    std::snprintf(name, sizeof name, "%s/frame_%06llu.%s", c.opt.out_dir, static_cast<unsigned long long>(f),
                  c.opt.ppm ? "ppm" : "png");
    // The lock is held through the push, because the queue copies from c.image. When the queue is
    // full, a presenter storing its next image waits as well.
    std::lock_guard<std::mutex> lock(c.image_lock);
    if (c.have_image) {
        frame_writer_push(name, c.image.data(), c.image_w, c.image_h, c.opt.ppm);
        return;
    }
    // Nothing has been presented yet, so a black frame stands in, at the requested size or
    // 640x480, and the numbering has no gap.
    const int w = c.opt.width > 0 ? c.opt.width : 640;
    const int h = c.opt.height > 0 ? c.opt.height : 480;
    try {
        c.write_buf.assign(size_t(w) * size_t(h) * 3, 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "psxmorvek capture: cannot allocate first frame\n");
        c.failed = true;
        return;
    }
    frame_writer_push(name, c.write_buf.data(), w, h, c.opt.ppm);
}

}  // namespace

int psx_capture_active() { return state().active ? 1 : 0; }
// The worker's own flag is asked too, so a failed write shows before the next vblank copies it
// into c.failed.
int psx_capture_failed() { return state().failed || frame_writer_failed() ? 1 : 0; }
uint64_t psx_capture_frame_index() { return state().frame_index; }
void psx_capture_size(int* width_out, int* height_out) {
    if (width_out) *width_out = state().opt.width;
    if (height_out) *height_out = state().opt.height;
}
const char* psx_capture_load_state_path() { return state().opt.load_state[0] ? state().opt.load_state : nullptr; }

void psx_capture_begin() {
    Capture& c = state();
    if (!c.requested || c.active || c.failed) return;
    // The script is read before any output is created, so a bad one leaves no new folder or WAV
    // behind. A failure also blocks later calls until psx_capture_reset.
    if (c.opt.script[0] && !load_script(c.opt.script)) {
        c.failed = true;
        return;
    }
    if (c.opt.out_dir[0]) PSXMorvekV4::host_make_dirs(c.opt.out_dir);
    if (c.opt.wav[0]) {
        const char* why = nullptr;
        // The header goes out with zero sizes to hold its place; psx_capture_finish fills in the
        // real ones.
        if (!open_wav(c, &why) || !write_wav_header(c, 0, true)) {
            std::fprintf(stderr, "psxmorvek capture: cannot start WAV '%s': %s\n", c.opt.wav,
                         why ? why : std::strerror(errno));
            morvek_atomic_file_abort(c.wav_file);
            if (c.wav) std::fclose(c.wav);
            c.wav_file = nullptr;
            c.wav = nullptr;
            c.failed = true;
            return;
        }
    }
    c.active = true;
    // An end that was not set prints as to=0.
    std::printf("psxmorvek capture: out=%s size=%dx%d from=%llu to=%llu every=%llu wav=%s script=%s\n",
                or_none(c.opt.out_dir), c.opt.width, c.opt.height, static_cast<unsigned long long>(c.opt.from),
                static_cast<unsigned long long>(c.opt.to == kUnset ? 0 : c.opt.to),
                static_cast<unsigned long long>(c.opt.every), or_none(c.opt.wav), or_none(c.opt.script));
}

// Returns 0 to go on and 2 when the run cannot start. With a state to load, 0 means only that the
// load is staged: script and outputs are opened later, from psx_capture_frame.
int psx_capture_start(int replay_given) {
    Capture& c = state();
    if (!c.requested) return 0;
    if (c.opt.load_state[0]) {
        if (replay_given) {
            std::fprintf(stderr, "psxmorvek capture: the replay supplies its own initial state\n");
            return 2;
        }
        if (!savestate_request_load_file_quiet(c.opt.load_state)) {
            std::fprintf(stderr, "psxmorvek capture: cannot stage --load-state '%s'\n", c.opt.load_state);
            return 2;
        }
        c.load_pending = true;
        return 0;
    }
    psx_capture_begin();
    return c.failed ? 2 : 0;
}

// Brings each port up to frame_index and reports what it holds; returns 0 without a script. A
// port's word stays until its next event. With events at frames 10 and 12 and the index at 15, the
// loop passes both and the second one holds. Port 2 reports -1 when the script has no line for it.
int psx_capture_input(int* port1_out, int* port2_out) {
    Capture& c = state();
    if (!c.script_loaded) return 0;
    for (int port = 0; port < 2; ++port) {
        const std::vector<ScriptEvent>& list = c.events[port];
        while (c.applied[port] < list.size() && list[c.applied[port]].frame <= c.frame_index)
            c.held[port] = list[c.applied[port]++].word;
    }
    if (port1_out) *port1_out = c.held[0];
    if (port2_out) *port2_out = c.events[1].empty() ? -1 : c.held[1];
    return 1;
}

namespace {
// A frame the worker could not write fails the run here, on this thread.
void take_writer_failure(Capture& c) {
    if (frame_writer_failed()) c.failed = true;
}
}  // namespace

// Affects one vblank: the next one that an active capture would count clears the flag and leaves
// the counters as they are.
void psx_capture_uncount_frame() { state().uncounted = true; }

// Returns true when the run should end. Vblank n comes after frame n - 1 and before frame n, so it
// writes out the former and sets frame_index to the latter for the input that follows.
bool psx_capture_vblank() {
    Capture& c = state();
    take_writer_failure(c);
    if (c.failed) {
        // Frames already queued are dealt with before the caller is told to stop.
        frame_writer_drain();
        return true;
    }
    if (!c.active) return false;
    if (c.uncounted) {
        c.uncounted = false;
        return false;
    }
    const uint64_t n = c.vblanks;
    c.frame_index = n;
    c.vblanks = n + 1;
    // kUnset is the largest value, so the smaller of the two is right even when one or both are
    // unset. With an end of 10, vblank 11 writes frame 10 and then ends the run.
    const uint64_t last = c.opt.to < c.opt.exit_at ? c.opt.to : c.opt.exit_at;
    // No frame has finished yet at the first vblank; at most the audio starts.
    if (n == 0) {
        if (c.opt.from == 0) c.wav_started = true;
        return false;
    }
    const uint64_t f = n - 1;
    // The f >= from test comes before the subtraction, which would wrap otherwise. From 100 with
    // every 3, frames 100, 103 and 106 are written.
    if (c.opt.out_dir[0] && f >= c.opt.from && f <= c.opt.to && (f - c.opt.from) % c.opt.every == 0) write_frame(f);
    // Audio covers the same frames as the images: it opens when frame `from` is about to run and
    // closes once frame `to` is done.
    if (f >= c.opt.to) c.wav_stopped = true;
    if (n >= c.opt.from) c.wav_started = true;
    // write_frame may just have set c.failed, so it is tested again here.
    if (c.failed || n > last) {
        // The run ends once its frames are on disk.
        frame_writer_drain();
        take_writer_failure(c);
        return true;
    }
    return false;
}

// Called once per frame; true means the run is over, with status 0 for a complete capture and 2
// for a failure.
bool psx_capture_frame(uint16_t* port1, uint16_t* port2, int* exit_status, const char** reason) {
    Capture& c = state();
    auto end = [&](int status, const char* why) {
        if (exit_status) *exit_status = status;
        if (reason) *reason = why;
        return true;
    };
    if (c.load_pending) {
        if (savestate_take_load_failed()) {
            c.load_pending = false;
            return end(2, "capture-state-load-failed");
        }
        // Beginning here and not at start makes the first frame after the load frame 0. The same
        // call goes on to count its first vblank, and if beginning failed, that vblank ends the
        // run with status 2.
        if (savestate_take_load_completed()) {
            c.load_pending = false;
            psx_capture_begin();
        }
    }
    if (psx_capture_vblank()) return c.failed ? end(2, "capture-output-failed") : end(0, "capture-complete");
    // Any requested run takes over both pads, even without a script or while the state is still
    // loading: they then read 0xFFFF, all released.
    if (c.requested) {
        int p1 = 0xFFFF, p2 = -1;
        if (!psx_capture_input(&p1, &p2)) p1 = 0xFFFF;
        if (port1) *port1 = uint16_t(p1);
        if (port2) *port2 = p2 < 0 ? 0xFFFF : uint16_t(p2);
    }
    return false;
}

bool psx_capture_wants_readback() {
    Capture& c = state();
    // Turns true one vblank ahead, so that an image is there when the first frame is due: for a
    // start at 100, from a vblank count of 99.
    if (!c.active || !c.opt.out_dir[0] || c.vblanks + 1 < c.opt.from) return false;
    // kUnset is tested first because adding 2 to it would wrap to 1 and end the readback almost at
    // once.
    return c.opt.to == kUnset || c.vblanks <= c.opt.to + 2;
}

void psx_capture_store_frame(const uint8_t* rgb, int width, int height) {
    Capture& c = state();
    // A call without a usable picture leaves the previous image in place, and write_frame goes on
    // using that one.
    if (!rgb || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> lock(c.image_lock);
    const size_t bytes = size_t(width) * size_t(height) * 3;
    try {
        if (c.image.size() != bytes) c.image.resize(bytes);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "psxmorvek capture: cannot allocate frame buffer\n");
        // psx_capture_vblank sees this and ends the run; the previous image is left as it was.
        c.failed = true;
        return;
    }
    std::memcpy(c.image.data(), rgb, bytes);
    c.image_w = width;
    c.image_h = height;
    c.have_image = true;
}

void psx_capture_store_frame_argb(const uint32_t* argb, int width, int height) {
    Capture& c = state();
    if (!argb || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> lock(c.image_lock);
    const size_t pixels = size_t(width) * size_t(height);
    try {
        if (c.image.size() != pixels * 3) c.image.resize(pixels * 3);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "psxmorvek capture: cannot allocate frame buffer\n");
        c.failed = true;
        return;
    }
    // Straight into the kept image: one pass, no picture in between; four
    // pixels are three words (a pixel's bytes R, G, B are its word swapped).
    uint8_t* o = c.image.data();
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4, o += 12) {
        // 0xAARRGGBB swapped is 0xBBGGRRAA, and the shift drops alpha to leave 0x00BBGGRR, which
        // lies in memory as R, G, B on a little-endian host.
        const uint32_t q0 = __builtin_bswap32(argb[i]) >> 8, q1 = __builtin_bswap32(argb[i + 1]) >> 8;
        const uint32_t q2 = __builtin_bswap32(argb[i + 2]) >> 8, q3 = __builtin_bswap32(argb[i + 3]) >> 8;
        // In memory order the words hold R0 G0 B0 R1, then G1 B1 R2 G2, then B2 R3 G3 B3. This
        // packing relies on a little-endian host.
        const uint32_t words[3] = {q0 | q1 << 24, q1 >> 8 | q2 << 16, q2 >> 16 | q3 << 8};
        std::memcpy(o, words, 12);
    }
    // Up to three pixels are left over when the count is not a multiple of four: of 5 pixels, the
    // last one is done here.
    for (; i < pixels; ++i, o += 3) {
        const uint32_t p = argb[i];
        o[0] = uint8_t(p >> 16);
        o[1] = uint8_t(p >> 8);
        o[2] = uint8_t(p);
    }
    c.image_w = width;
    c.image_h = height;
    c.have_image = true;
}

// `count` is in stereo pairs, so twice as many int16_t values are read from `samples`.
void psx_capture_audio(const int16_t* samples, int count) {
    Capture& c = state();
    if (!c.active || c.failed || (!c.wav && !c.wav_file) || !c.wav_started || c.wav_stopped || !samples || count <= 0)
        return;
    // A WAV's sizes are 32-bit: stop at the limit and say the capture failed.
    const uint64_t room = (c.wav_limit - c.wav_frames * 4) / 4;
    // What still fits is written before the capture is failed. With a limit of 10 bytes there is
    // room for 2 pairs: of 5 offered, 2 are written and counted.
    const uint64_t n = uint64_t(count) < room ? uint64_t(count) : room;
    if (n && !wav_write(c, samples, size_t(n) * 4)) {
        std::fprintf(stderr, "psxmorvek capture: WAV sample write failed\n");
        c.failed = true;
        return;
    }
    c.wav_frames += n;
    if (n < uint64_t(count)) {
        std::fprintf(stderr, "psxmorvek capture: WAV reached its 4 GiB size limit; capture stopped\n");
        c.wav_stopped = true;
        c.failed = true;
    }
}

// Encodes and stores on the calling thread, outside the worker's queue, and as PNG whatever the
// capture format. A failure here returns 0 without failing the capture, and the picture is not in
// the frames_written count.
int psx_capture_write_held(const uint32_t* argb, int width, int height) {
    Capture& c = state();
    // Without a frames folder there is nowhere beside them: the name would
    // be a file at the file system's root.
    if (!c.active || !c.opt.out_dir[0] || !argb || width <= 0 || height <= 0) return 0;
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        rgb[i * 3] = uint8_t(argb[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(argb[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(argb[i]);
    }
    std::vector<uint8_t> png, rows;
    psx_png_encode_rgb_packed_into(png, rows, rgb.data(), width, height, kPsxPngCapture);
    char name[1200];
    // The number is that of the last finished frame, as in write_frame: held_000041 shows the same
    // moment as frame_000041. An index of 0 is kept from wrapping.
    std::snprintf(name, sizeof name, "%s/held_%06llu.png", c.opt.out_dir,
                  static_cast<unsigned long long>(c.frame_index ? c.frame_index - 1 : 0));
    if (png.empty() || !morvek_atomic_file_store(name, png.data(), png.size())) {
        std::fprintf(stderr, "psxmorvek capture: cannot write '%s'\n", name);
        return 0;
    }
    return 1;
}

void psx_capture_finish() {
    Capture& c = state();
    if (!c.active || c.finished) return;
    c.finished = true;
    // The worker must be done before its failure flag and its count of written frames can be taken
    // as final.
    frame_writer_drain();
    take_writer_failure(c);
    if (c.wav || c.wav_file) {
        bool ok = write_wav_header(c, c.wav_frames, false);
        if (c.wav_file) {
            // The file is either aborted or committed, not both; the commit is what puts it under
            // its name.
            if (!ok) morvek_atomic_file_abort(c.wav_file);
            ok = ok && morvek_atomic_file_commit(c.wav_file) == 1;
        } else {
            // fclose comes first in the expression so the stream is closed even when the header
            // could not be rewritten.
            ok = std::fclose(c.wav) == 0 && ok;
        }
        c.wav_file = nullptr;
        if (!ok) {
            std::fprintf(stderr, "psxmorvek capture: WAV finalization failed\n");
            c.failed = true;
        }
        c.wav = nullptr;
    }
    int w, h;
    {
        std::lock_guard<std::mutex> lock(c.image_lock);
        w = c.image_w;
        h = c.image_h;
    }
    std::printf("psxmorvek capture: done frames_written=%llu audio_samples=%llu present_size=%dx%d handlers=%llu\n",
                static_cast<unsigned long long>(frame_writer_written()), static_cast<unsigned long long>(c.wav_frames),
                w, h, static_cast<unsigned long long>(c.vblanks));
    std::fflush(stdout);
}

// The fields are put back one by one because the mutex makes Capture unassignable. Clearing
// `finished` along with `active` lets a new capture begin in the same process.
void psx_capture_reset() {
    Capture& c = state();
    frame_writer_reset();
    if (c.wav) std::fclose(c.wav);
    // A WAV still open here is thrown away; after psx_capture_finish both handles are already
    // null.
    morvek_atomic_file_abort(c.wav_file);
    c.wav_file = nullptr;
    std::lock_guard<std::mutex> lock(c.image_lock);
    c.opt = Options{};
    c.requested = c.unpaced = c.active = c.failed = c.finished = c.load_pending = false;
    c.vblanks = c.frame_index = c.wav_frames = 0;
    c.uncounted = false;
    c.image.clear();
    c.image_w = c.image_h = 0;
    c.have_image = false;
    c.wav = nullptr;
    c.wav_started = c.wav_stopped = false;
    c.wav_limit = 0xFFFFFFFFull - 36;
    c.events[0].clear();
    c.events[1].clear();
    c.applied[0] = c.applied[1] = 0;
    c.held[0] = c.held[1] = 0xFFFF;
    c.script_loaded = false;
}

void psx_capture_set_wav_limit(uint64_t data_bytes) {
    // The limit can be lowered but not raised past the point where 36 plus the data size still
    // fits 32 bits. Set it before the capture begins: open_wav passes it on, and psx_capture_audio
    // subtracts the bytes already written from it.
    state().wav_limit = data_bytes < 0xFFFFFFFFull - 36 ? data_bytes : 0xFFFFFFFFull - 36;
}
