// FMV HD replacement: movie indexes of luminance signatures, the match of a
// shown frame to an indexed frame, and a ring of HD frames decoded ahead by
// six workers under one byte budget.
#include "psx_fmv_hd.h"
#include "psx_host_options.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_le.h"
#include "psx_texture_image.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMovies = 16;
constexpr uint64_t kFileLimit = 67108864;
// Bound on the signatures and timelines of all loaded movies together; kFileLimit bounds one file.
constexpr uint64_t kDataLimit = 67108864;
constexpr size_t kFmvSlots = 32;
// Bytes of decoded pixels, at 4 per pixel. Thirty-two frames of 1920x1080 need 265420800 and just
// fit; larger frames can fill the budget before the slots run out.
constexpr uint64_t kPixelBudget = 268435456;
constexpr int kWorkers = 6;
// A lookup asks for the wanted frame and 27 more, 28 of the 32 slots, which leaves four for frames
// just passed that may still stand in for a late one.
constexpr int kReadAhead = 27;
// The PlayStation CPU clock, used to turn guest cycles into seconds.
constexpr double kCyclesPerSecond = 33868800.0;

// Crop values are in pixels of the reference picture. A ref size of 0 means the size of the shown
// picture, and a crop_x or crop_y of -1 means centred.
struct Header {
    uint32_t frame_count, grid_cols, grid_rows, hd_per_frame, rate_num, rate_den;
    uint32_t crop_w, crop_h, ref_w, ref_h;
    int32_t crop_x, crop_y, lba_first, lba_last;
};

// signatures holds one luminance byte per grid cell, frame after frame. timeline holds the first
// sector of each indexed frame in rising order. dy is the vertical shift of the last accepted
// match, which later searches try first.
struct Movie {
    std::string folder;
    Header h{};
    std::vector<uint8_t> signatures;
    std::vector<uint32_t> timeline;
    int32_t dy = 0;
    bool has_timeline = false;
};

// read_ahead moves a slot to kRequested, a worker takes it to kLoading and then to kReady or
// kFailed. A failed slot keeps its movie and frame, so the same frame is not tried again until the
// slot is reused.
enum SlotState : int { kEmpty = 0, kRequested = 1, kReady = 2, kFailed = 3, kLoading = 4 };

// bytes is the slot's share of budget_used; it is nonzero only once a worker has stored pixels,
// and is given back when the slot is reused.
struct Slot {
    int movie = -1, frame = -1;
    int state = kEmpty;
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    uint64_t last_use = 0, bytes = 0;
};

struct FmvHdState {
    bool initialised = false, enabled = false;
    std::vector<Movie> movies;
    // Guards the slots, clock, budget_used and stop, which the workers share. The match and shown
    // state is used by the lookup side alone. movies is filled before the workers start and
    // cleared after they are joined.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::thread> workers;
    bool stop = false;
    Slot slots[kFmvSlots];
    uint64_t clock = 0, budget_used = 0;
    int cur_movie = -1, cur_frame = -1;
    uint64_t match_start = 0;
    FmvHdSource last{};
    bool seen = false;
    int shown_movie = -1, shown_frame = -1;
    // A private copy of the frame on show, so the pointer handed out survives the reuse of its
    // slot.
    std::vector<uint8_t> shown;
    uint64_t shown_serial = 0;
    int shown_w = 0, shown_h = 0;
    uint64_t queries = 0, hd_frames = 0, misses = 0;
    int last_w = 0, last_h = 0;
    uint32_t last_best_dist = 0;
    int last_best_frame = -1;
    // Joins the workers; destroying a std::thread that is still joinable ends the program.
    ~FmvHdState() { gpu_fmv_hd_shutdown(); }
};
FmvHdState s_fmv;

// A regular file of 1 byte to `limit`, whole (a larger one is never read).
bool read_file(const fs::path& p, uint64_t limit, std::vector<uint8_t>* out) {
    try {
        return PSXMorvekV4::host_read_regular_bytes(p.string().c_str(), limit, out);
    } catch (...) {
        out->clear();
        return false;
    }
}

// One movie's index, checked whole; false leaves the movie out.
bool load_index(const std::vector<uint8_t>& b, Movie* m, uint64_t* data_total) {
    if (b.size() < 56 || b.size() > kFileLimit) return false;
    const bool current = b.size() >= 64 && std::memcmp(b.data(), "FMVHD003", 8) == 0;
    const char* legacy_env = psx_host_option("PSX_FMV_HD_LEGACY");
    const bool legacy =
        !current && std::memcmp(b.data(), "FMVHD002", 8) == 0 && legacy_env && std::strcmp(legacy_env, "1") == 0;
    if (!current && !legacy) return false;
    Header& h = m->h;
    const uint8_t* p = b.data();
    h.frame_count = psx_le32(p + 8);
    h.grid_cols = psx_le32(p + 12);
    h.grid_rows = psx_le32(p + 16);
    h.hd_per_frame = psx_le32(p + 20);
    h.rate_num = psx_le32(p + 24);
    h.rate_den = psx_le32(p + 28);
    h.crop_w = psx_le32(p + 32);
    h.crop_h = psx_le32(p + 36);
    h.ref_w = psx_le32(p + 40);
    h.ref_h = psx_le32(p + 44);
    h.crop_x = int32_t(psx_le32(p + 48));
    h.crop_y = int32_t(psx_le32(p + 52));
    h.lba_first = current ? int32_t(psx_le32(p + 56)) : 0;
    h.lba_last = current ? int32_t(psx_le32(p + 60)) : 0;
    // The limit on total HD frames keeps a frame number plus the read-ahead inside an int. The
    // grid limits bound a signature at 4096 cells, and -1 is let through for the crop origin as
    // the centring mark.
    if (h.frame_count < 1 || h.grid_cols < 1 || h.grid_cols > 64 || h.grid_rows < 1 || h.grid_rows > 64 ||
        h.hd_per_frame < 1 || h.hd_per_frame > 1073741823u ||
        uint64_t(h.frame_count) * h.hd_per_frame > 2147483615ull || h.crop_w > 8192 || h.crop_h > 8192 ||
        h.ref_w > 8192 || h.ref_h > 8192 || h.crop_x < -1 || h.crop_x > 8192 || h.crop_y < -1 || h.crop_y > 8192 ||
        h.lba_first < 0 || h.lba_last < h.lba_first)
        return false;
    const uint64_t head = current ? 64 : 56;
    const uint64_t sig = uint64_t(h.frame_count) * h.grid_cols * h.grid_rows;
    const uint64_t line = current ? uint64_t(h.frame_count) * 4 : 0;
    // The sizes are computed in 64 bits and checked against the real file length before anything
    // is copied, so a wrong frame count cannot cause a read past the buffer.
    if (sig > (current ? 67108800ull : 67108808ull) || head + sig + line > b.size() || head + sig + line > kFileLimit)
        return false;
    if (*data_total + sig + line > kDataLimit) return false;
    m->signatures.assign(b.begin() + std::ptrdiff_t(head), b.begin() + std::ptrdiff_t(head + sig));
    m->has_timeline = current;
    if (current) {
        m->timeline.resize(h.frame_count);
        for (uint32_t i = 0; i < h.frame_count; ++i) {
            const uint32_t v = psx_le32(p + head + sig + uint64_t(i) * 4);
            // Sectors must rise strictly, so each frame owns a non-empty range that overlaps no
            // other. search_movie relies on this to find at most one frame for a sector.
            if (v > 1073741824u || (i > 0 && v <= m->timeline[i - 1])) return false;
            m->timeline[i] = v;
        }
    }
    *data_total += sig + line;
    return true;
}

// Reads liste.txt, one folder name per line, with # starting a comment. A movie whose index is
// refused is left out and the rest still load, up to 16. List order matters: on equal distance the
// earlier movie wins.
void load_movies(const fs::path& root) {
    std::vector<uint8_t> list;
    if (!read_file(root / "liste.txt", kFileLimit, &list)) return;
    const std::string text(list.begin(), list.end());
    uint64_t total = 0;
    size_t at = 0;
    while (at <= text.size() && s_fmv.movies.size() < kMaxMovies) {
        const size_t end = text.find_first_of("\r\n", at);
        const std::string name = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Stepping past the end of the text ends the loop after a last line without a line break.
        // A CR LF pair yields an empty name in between, which is skipped below.
        at = end == std::string::npos ? text.size() + 1 : end + 1;
        // A name must be a single folder directly under the root, so separators, colons and the
        // dot names are refused.
        if (name.empty() || name[0] == '#' || name.find_first_of("/\\:") != std::string::npos || name == "." ||
            name == "..")
            continue;
        const std::string folder = psx_path::utf8(root) + "/" + name;
        if (folder.size() > 1023) continue;
        // The movie's folder and its index are never reached through a link.
        std::error_code ec;
        const fs::path dir = fs::path(std::u8string(folder.begin(), folder.end()));
        if (fs::is_symlink(dir, ec) || fs::is_symlink(dir / "index.bin", ec)) continue;
        std::vector<uint8_t> bytes;
        Movie m;
        m.folder = folder;
        if (read_file(dir / "index.bin", kFileLimit, &bytes) && load_index(bytes, &m, &total))
            s_fmv.movies.push_back(std::move(m));
    }
}

// Each worker claims one requested slot and does the file reading and decoding with the mutex
// released, so lookups are not held up. The lock is taken again to reserve budget and to store the
// result.
void worker_loop() {
    pthread_setname_np(pthread_self(), "psx-fmv-hd");
    std::unique_lock<std::mutex> lock(s_fmv.mutex);
    for (;;) {
        Slot* slot = nullptr;
        s_fmv.wake.wait(lock, [&] {
            if (s_fmv.stop) return true;
            for (Slot& s : s_fmv.slots)
                if (s.state == kRequested) {
                    slot = &s;
                    return true;
                }
            return false;
        });
        if (s_fmv.stop) return;
        // Claims the slot: other workers look only for kRequested, and read_ahead does not recycle
        // a loading slot.
        slot->state = kLoading;
        const int movie = slot->movie, frame = slot->frame;
        const std::string folder = s_fmv.movies[size_t(movie)].folder;
        lock.unlock();
        char name[64];
        std::vector<uint8_t> bytes;
        // Frame 42 is looked for as /frames/000042.jpg first and then as .png.
        std::snprintf(name, sizeof name, "/frames/%06d.jpg", frame);
        std::string path = folder + name;
        bool ok = read_file(fs::path(std::u8string(path.begin(), path.end())), kFileLimit, &bytes);
        if (!ok) {
            std::snprintf(name, sizeof name, "/frames/%06d.png", frame);
            path = folder + name;
            ok = read_file(fs::path(std::u8string(path.begin(), path.end())), kFileLimit, &bytes);
        }
        TextureImageProbe probe{};
        std::string why;
        // Reads only the dimensions, so the budget can be checked before memory is spent on
        // decoding.
        ok = ok && texture_image_probe(bytes.data(), bytes.size(), kTextureImageMaxBytes, &probe, &why);
        const uint64_t need = ok ? uint64_t(probe.width) * probe.height * 4 : 0;
        lock.lock();
        // Tells whether the slot still holds this very request, which has to be asked again each
        // time the lock has been released.
        auto same = [&] { return slot->movie == movie && slot->frame == frame && slot->state == kLoading; };
        if (s_fmv.stop) return;
        if (!ok || s_fmv.budget_used + need > kPixelBudget) {
            if (same()) slot->state = kFailed;
            continue;
        }
        // Reserved before unlocking so that several workers decoding at once cannot together
        // exceed the budget. Each later path must either hand the reservation to the slot as bytes
        // or subtract it again.
        s_fmv.budget_used += need;
        lock.unlock();
        DecodedTextureImage image;
        ok = texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxBytes, &image, &why) &&
             image.pixels.size() == need;
        lock.lock();
        if (!s_fmv.stop && ok && same()) {
            slot->pixels = std::move(image.pixels);
            slot->width = image.width;
            slot->height = int(image.height);
            slot->bytes = need;
            slot->state = kReady;
        } else {
            s_fmv.budget_used -= need;
            if (same()) slot->state = kFailed;
        }
    }
}

void initialise() {
    // Set before anything can fail, so a missing folder or an empty list is not searched for again
    // on each lookup.
    s_fmv.initialised = true;
    // The option names the movie folder, and the value 0 turns the feature off. Without it, fmv_hd
    // beside the executable is used.
    const char* env = psx_host_option("PSX_FMV_HD_DIR");
    std::string root = env && env[0] ? env : "";
    if (root.empty()) {
        const fs::path exe = PSXMorvekV4::host_module_path(4096);
        if (exe.empty()) return;
        root = psx_path::utf8(exe.parent_path()) + "/fmv_hd";
    }
    if (root == "0" || root.size() > 1023) return;
    load_movies(fs::path(std::u8string(root.begin(), root.end())));
    if (s_fmv.movies.empty()) return;
    try {
        s_fmv.stop = false;
        for (int i = 0; i < kWorkers; ++i) s_fmv.workers.emplace_back(worker_loop);
        // If a thread cannot be started, the handler's shutdown joins those already running and
        // drops the movies.
        s_fmv.enabled = true;
    } catch (...) { gpu_fmv_hd_shutdown(); }
}

struct Best {
    uint32_t dist = UINT32_MAX;
    int frame = -1;
    int32_t shift = 0;
};

// The movie's best frame among [first, last] for the given shifts.
Best search_movie(const Movie& m, const uint32_t* px, int width, int height, int active, const FmvHdSource& src,
                  int first, int last, const int32_t* shifts, int shift_count) {
    Best best;
    const Header& h = m.h;
    // An indexed sector range rules out a whole movie before any pixels are read.
    if (m.has_timeline && (src.stream_lba < h.lba_first || src.stream_lba > h.lba_last)) return best;
    const int64_t ref_w = h.ref_w ? h.ref_w : active, ref_h = h.ref_h ? h.ref_h : height;
    // Scales the crop from reference to shown pixels: crop_w 320 of ref_w 640 on an active width
    // of 320 gives 160. A crop that comes out as zero or too large becomes the full extent.
    int64_t aw = active * int64_t(h.crop_w) / ref_w, ah = height * int64_t(h.crop_h) / ref_h;
    if (aw < 1 || aw > active) aw = active;
    if (ah < 1 || ah > height) ah = height;
    int64_t ax = h.crop_x >= 0 ? active * int64_t(h.crop_x) / ref_w : (active - aw) / 2;
    ax = std::min(ax, active - aw);
    const int64_t base_y = h.crop_y >= 0 ? h.crop_y : (ref_h - h.crop_h) / 2;
    const uint32_t cells = h.grid_cols * h.grid_rows;
    std::vector<uint8_t> sig(cells);
    for (int si = 0; si < shift_count; ++si) {
        const int64_t ay = height * (shifts[si] + base_y) / ref_h;
        if (ay < 0 || ay + ah > height) continue;
        for (uint32_t r = 0; r < h.grid_rows; ++r)
            for (uint32_t c = 0; c < h.grid_cols; ++c) {
                // Neighbouring cells compute their common edge by the same formula, so rounding
                // leaves no gap or overlap: 160 pixels in 9 columns give 0 to 17, then 17 to 35. A
                // crop smaller than the grid produces empty cells, which count as 0.
                const int64_t x0 = ax + c * aw / h.grid_cols, x1 = ax + (c + 1) * aw / h.grid_cols;
                const int64_t y0 = ay + r * ah / h.grid_rows, y1 = ay + (r + 1) * ah / h.grid_rows;
                uint64_t sum = 0, n = 0;
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x) {
                        const uint32_t p = px[size_t(y) * size_t(width) + size_t(x)];
                        // The weights add up to 256, so white gives 255 and the result fits a
                        // byte.
                        sum += (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255)) >> 8;
                        ++n;
                    }
                sig[r * h.grid_cols + c] = uint8_t(n ? sum / n : 0);
            }
        for (int f = first; f <= last; ++f) {
            if (m.has_timeline) {
                // The frame must be the one whose sectors are being delivered; the last frame's
                // range is open-ended. With sectors 100, 110 and 120, a delivered sector of 115
                // leaves only frame 1 to compare.
                const bool in = int64_t(m.timeline[size_t(f)]) <= src.delivered_lba &&
                                (f + 1 >= int(h.frame_count) || src.delivered_lba < int64_t(m.timeline[size_t(f) + 1]));
                if (!in) continue;
            }
            const uint8_t* stored = &m.signatures[size_t(f) * cells];
            uint64_t d = 0;
            for (uint32_t i = 0; i < cells; ++i) d += uint32_t(std::abs(int(sig[i]) - int(stored[i])));
            // The mean difference per cell, so the distance limits mean the same for each grid
            // size.
            const uint32_t dist = uint32_t(d / cells);
            // On a tie the earlier shift and the earlier frame stay.
            if (dist < best.dist) best = Best{dist, f, shifts[si]};
        }
        // A distance of 4 or less is good enough to skip the other shifts. If the first shift is
        // worse than 27, they are not tried at all, which keeps a search over unrelated movies
        // cheap.
        if (best.dist <= 4) break;
        if (si == 0 && best.dist > 27) break;
    }
    return best;
}

// The movies' dy values stay, so the next full search still begins with the last known shift.
void forget_match() {
    s_fmv.cur_movie = s_fmv.cur_frame = -1;
    s_fmv.shown_movie = s_fmv.shown_frame = -1;
}

// Requests the HD frames ahead; the caller holds the mutex.
void read_ahead(int movie, int frame) {
    const Movie& m = s_fmv.movies[size_t(movie)];
    const int64_t total = int64_t(m.h.frame_count) * m.h.hd_per_frame;
    // Starts with the wanted frame, so it gets a slot before those ahead of it, and stops at the
    // movie's end.
    for (int64_t f = frame; f <= frame + kReadAhead && f < total; ++f) {
        Slot* hit = nullptr;
        for (Slot& s : s_fmv.slots)
            if (s.movie == movie && s.frame == f) hit = &s;
        if (hit) {
            // Refreshing the use count keeps frames still needed from being chosen as the oldest
            // slot further along in this loop. A failed slot also counts as a hit.
            hit->last_use = ++s_fmv.clock;
            continue;
        }
        Slot* take = nullptr;
        // The least recently used slot, leaving out those queued or in a worker's hands.
        // Never-used slots have last_use 0 and go first. If none is free the remaining requests
        // wait for a later lookup.
        for (Slot& s : s_fmv.slots)
            if (s.state != kRequested && s.state != kLoading && (!take || s.last_use < take->last_use)) take = &s;
        if (!take) return;
        s_fmv.budget_used -= take->bytes;
        take->pixels.clear();
        take->pixels.shrink_to_fit();
        take->bytes = 0;
        take->movie = movie;
        take->frame = int(f);
        take->state = kRequested;
        take->last_use = ++s_fmv.clock;
        s_fmv.wake.notify_one();
    }
}

}  // namespace

// Matches the shown picture to an indexed frame, works out which HD frame is due, requests it and
// those after it, and returns the best one already decoded. A 0 means the caller gets no
// replacement this time; a match whose frames are still loading is kept, so a later call can
// succeed.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int active_width, const FmvHdSource* source,
                      FmvHdFrame* out) {
    if (!s_fmv.initialised) initialise();
    if (!s_fmv.enabled || !pixels || width < 1 || width > 16384 || height < 1 || height > 16384 || !out || !source)
        return 0;
    const int active = active_width < 1 || active_width >= width ? width : active_width;
    const FmvHdSource& src = *source;
    // A new epoch or stream, or a cycle count or position that went backwards, means playback
    // jumped, so the old match must not steer the search.
    const bool continues = s_fmv.seen && src.epoch == s_fmv.last.epoch &&
                           src.stream_generation == s_fmv.last.stream_generation &&
                           src.guest_cycle >= s_fmv.last.guest_cycle && src.position >= s_fmv.last.position;
    if (!continues) forget_match();
    // Taken before s_fmv.last is overwritten below; it is needed afterwards to see whether a new
    // source frame was decoded.
    const uint32_t previous_serial = s_fmv.last.decode_serial;
    const bool first_source = !s_fmv.seen;
    s_fmv.last = src;
    s_fmv.seen = true;
    ++s_fmv.queries;
    s_fmv.last_w = width;
    s_fmv.last_h = height;
    int movie = -1;
    Best accepted;
    if (s_fmv.cur_movie >= 0 && s_fmv.cur_frame >= 0) {
        const Movie& m = s_fmv.movies[size_t(s_fmv.cur_movie)];
        // Near the last match only 3 frames back to 16 ahead are compared, at the known shift. The
        // limit of 14 is looser than the 9 of the full search, because the position already
        // supports the match.
        const int first = std::max(0, s_fmv.cur_frame - 3);
        const int last = std::min(int(m.h.frame_count) - 1, s_fmv.cur_frame + 16);
        const Best b = search_movie(m, pixels, width, height, active, src, first, last, &m.dy, 1);
        if (b.frame >= 0 && b.dist <= 14) {
            movie = s_fmv.cur_movie;
            accepted = b;
        }
    }
    if (movie < 0) {
        for (size_t i = 0; i < s_fmv.movies.size(); ++i) {
            const Movie& m = s_fmv.movies[i];
            // The last shift comes first because search_movie gives up when the first one is far
            // off.
            const int32_t shifts[7] = {m.dy, m.dy - 8, m.dy + 8, m.dy - 16, m.dy + 16, m.dy - 4, m.dy + 4};
            const Best b = search_movie(m, pixels, width, height, active, src, 0, int(m.h.frame_count) - 1, shifts, 7);
            if (b.frame >= 0 && b.dist <= 9 && b.dist < accepted.dist) {
                movie = int(i);
                accepted = b;
            }
        }
    }
    s_fmv.last_best_dist = accepted.frame >= 0 ? accepted.dist : 0;
    s_fmv.last_best_frame = accepted.frame;
    if (movie < 0) {
        ++s_fmv.misses;
        forget_match();
        return 0;
    }
    Movie& m = s_fmv.movies[size_t(movie)];
    m.dy = accepted.shift;
    // The sub-frame clock restarts on a new match, and also when the same indexed frame is decoded
    // anew.
    if (movie != s_fmv.cur_movie || accepted.frame != s_fmv.cur_frame || first_source ||
        src.decode_serial != previous_serial) {
        s_fmv.cur_movie = movie;
        s_fmv.cur_frame = accepted.frame;
        s_fmv.match_start = src.guest_cycle;
        s_fmv.shown_movie = s_fmv.shown_frame = -1;
    }
    int sub = 0;
    if (m.h.hd_per_frame > 1 && m.h.rate_num != 0) {
        // Seconds since the match times the frame rate times the HD frames per indexed frame. At
        // rate 15/1 with 2 per frame, 1693440 cycles are 0.05 s and give 1.5, so sub is 1. The
        // clamp holds the last sub-frame instead of running into the next indexed frame.
        double v = double(src.guest_cycle - s_fmv.match_start) / kCyclesPerSecond * m.h.rate_num;
        if (m.h.rate_den) v /= m.h.rate_den;
        v *= m.h.hd_per_frame;
        sub = int(std::clamp(v, 0.0, double(m.h.hd_per_frame - 1)));
    }
    // Indexed frame 10 with 2 HD frames each and sub 1 gives 21; ready frames 18 to 21 may then be
    // shown.
    const int hd = int(int64_t(s_fmv.cur_frame) * m.h.hd_per_frame + sub);
    // Held to the end of the call: read_ahead expects it, and the workers must not change a slot
    // while its pixels are copied.
    std::lock_guard<std::mutex> lock(s_fmv.mutex);
    read_ahead(movie, hd);
    // The wanted frame, else the nearest earlier ready one less than two
    // indexed frames back: one pass over the ring, whatever hd_per_frame is.
    const Slot* use = nullptr;
    const int64_t oldest = int64_t(hd) - 2 * int64_t(m.h.hd_per_frame);
    for (const Slot& s : s_fmv.slots)
        if (s.movie == movie && s.state == kReady && s.frame <= hd && s.frame > oldest &&
            (!use || s.frame > use->frame))
            use = &s;
    if (!use) return 0;
    // The copy is made, and the serial raised, only when another frame is shown, so an unchanged
    // serial tells the caller that the pixels are the same. The pointer handed out holds until a
    // later lookup resizes the buffer or a shutdown frees it.
    if (s_fmv.shown_movie != movie || s_fmv.shown_frame != use->frame) {
        if (s_fmv.shown.size() < use->pixels.size()) s_fmv.shown.resize(use->pixels.size());
        std::memcpy(s_fmv.shown.data(), use->pixels.data(), use->pixels.size());
        s_fmv.shown_w = use->width;
        s_fmv.shown_h = use->height;
        s_fmv.shown_movie = movie;
        s_fmv.shown_frame = use->frame;
        ++s_fmv.shown_serial;
    }
    out->pixels = s_fmv.shown.data();
    out->width = s_fmv.shown_w;
    out->height = s_fmv.shown_h;
    out->serial = s_fmv.shown_serial;
    ++s_fmv.hd_frames;
    return 1;
}

// Drops the match but not the decoded slots, so frames already loaded can be used again once a
// match is found.
void gpu_fmv_hd_reset_tracking() {
    forget_match();
    s_fmv.seen = false;
}

void gpu_fmv_hd_shutdown() {
    s_fmv.enabled = false;
    {
        // Set under the mutex so that a worker between testing the condition and going to sleep
        // cannot miss it. The lock is released before the joins, since the workers need it to
        // leave their loop.
        std::lock_guard<std::mutex> lock(s_fmv.mutex);
        s_fmv.stop = true;
    }
    s_fmv.wake.notify_all();
    for (std::thread& t : s_fmv.workers) t.join();
    s_fmv.workers.clear();
    // Slots and movies are cleared only after the joins, because workers hold slot pointers and
    // index into movies.
    for (Slot& s : s_fmv.slots) s = Slot{};
    s_fmv.movies.clear();
    s_fmv.shown.clear();
    s_fmv.shown.shrink_to_fit();
    s_fmv.budget_used = s_fmv.clock = 0;
    s_fmv.queries = s_fmv.hd_frames = s_fmv.misses = 0;
    s_fmv.seen = false;
    // Lets the next lookup load the movies and start the workers afresh. shown_serial is not
    // reset, so serials stay distinct across a restart.
    s_fmv.initialised = false;
    s_fmv.stop = false;
    forget_match();
}

void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
    if (hd_frames) *hd_frames = s_fmv.hd_frames;
    if (queries) *queries = s_fmv.queries;
    if (misses) *misses = s_fmv.misses;
}

// Writes bare members without the enclosing braces, which the caller has to add. As with snprintf,
// the result is the full length, so a value of size or more means the text was cut.
int gpu_fmv_hd_debug_json(char* buffer, size_t size) {
    const int dy = s_fmv.cur_movie >= 0 ? s_fmv.movies[size_t(s_fmv.cur_movie)].dy : 0;
    return std::snprintf(
        buffer, size,
        "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
        "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
        "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
        "\"decode_serial\":%u",
        s_fmv.initialised ? 1 : 0, s_fmv.enabled ? 1 : 0, int(s_fmv.movies.size()),
        static_cast<unsigned long long>(s_fmv.queries), static_cast<unsigned long long>(s_fmv.hd_frames),
        static_cast<unsigned long long>(s_fmv.misses), s_fmv.last_w, s_fmv.last_h, s_fmv.last_best_dist,
        s_fmv.last_best_frame, s_fmv.cur_movie, dy, static_cast<unsigned long long>(s_fmv.last.guest_cycle),
        static_cast<unsigned long long>(s_fmv.last.epoch),
        static_cast<unsigned long long>(s_fmv.last.stream_generation), s_fmv.last.stream_lba, s_fmv.last.delivered_lba,
        s_fmv.last.decode_serial);
}
