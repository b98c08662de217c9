// GPU call recorder: swaps the active backend table for a wrapper that writes
// one record per call into a "PSXGRR1" capture, framed by the software
// rasteriser's state blob at the start and at the end.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "gr_backend.h"
#include "psx_gpu.h"
#include "sw_renderer.h"

namespace {

// Records the calls made to the software renderer into a capture file while still carrying them
// out. Starting creates the file, writes a header and a state blob, then installs a copy of the
// backend table whose filled slots point at wrappers. Each wrapper writes an operation code, for
// most calls followed by the arguments, and forwards to the real table. Stopping puts the real
// table back and writes the end code 0 and a second blob. One global state serves it all, so a
// single capture can run at a time, and an open file is what marks it as running.
constexpr int kOps = 36;
constexpr size_t kStreamBuffer = 1 << 20;

// The capture in progress: its file, the table being recorded and the one
// that stands in for it, the per-operation counts.
struct RecorderState {
    std::FILE* file = nullptr;
    // Sticky: a short write sets it and the next start clears it, so wrappers need not check their
    // writes and gr_record_stop reports the outcome.
    int failed = 0;
    // The wrappers forward through this pointer, so it has to be set before the recording table is
    // installed.
    const GrBackend* real = nullptr;
    GrBackend recording{};
    // Indexed by operation code, 0 to 35. The counts stay readable after a stop, until the next
    // start clears them.
    uint64_t counts[kOps] = {};
    // Lent to the stream through setvbuf, so it must outlive the open file. It is allocated once
    // and kept for later captures.
    char* stream_buf = nullptr;
    std::string path;
};
RecorderState s_rec;

void bytes(const void* p, size_t n) {
    if (!s_rec.file) return;
    if (std::fwrite(p, 1, n, s_rec.file) != n) s_rec.failed = 1;
}
void u8(uint8_t v) { bytes(&v, 1); }
// Stored low byte first on every host: 0x12345678 becomes 78 56 34 12.
void u32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    bytes(b, 4);
}
// Stores the float's bit pattern, not a rounded number: 1.0f is 0x3F800000 and is written as 00 00
// 80 3F.
void f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    u32(u);
}
// Appends n 32-bit integers.
template <class... T>
void ints(T... v) {
    (u32(static_cast<uint32_t>(static_cast<int32_t>(v))), ...);
}
// Starts a record. The code indexes the counts without a check, so a new operation needs a code
// below kOps.
void op(int code) {
    ++s_rec.counts[code];
    u8(static_cast<uint8_t>(code));
}
void pixels(const uint16_t* p, int w, int h) {
    // A null pointer or an empty size adds no pixel bytes to the record.
    if (w <= 0 || h <= 0 || !p) return;
    // Widened before the multiplication so that the product is not computed in int. The pixels are
    // taken as w x h in a row, with no gap between lines.
    const size_t n = static_cast<size_t>(w) * h;
    // Little-endian on disk whatever the host.
    for (size_t i = 0; i < n; ++i) {
        uint8_t b[2] = {static_cast<uint8_t>(p[i]), static_cast<uint8_t>(p[i] >> 8)};
        bytes(b, 2);
    }
}

// Writes the size and the rasteriser's state blob; false when it cannot be saved.
bool write_blob() {
    gr_render_thread_sync("capture_mark");  // the rasteriser's state is the render thread's while it runs
    const size_t n = sw_state_size();
    void* buf = std::malloc(n);
    if (!buf) return false;
    // The state is saved to memory before anything is written, so a failed save leaves no size
    // field or partial blob in the file.
    if (!sw_state_save(buf, n)) {
        std::free(buf);
        return false;
    }
    u32(static_cast<uint32_t>(n));
    bytes(buf, n);
    std::free(buf);
    return true;
}

// ---- Wrapper slots ----------------------------------------------------------------
void w_init(uint16_t* vram) {
    // Code 29 carries no arguments. Three of the wide wrappers use it too, so its count is the sum
    // over all four calls.
    op(29);
    s_rec.real->init(vram);
}
void w_set_scale(int s) {
    op(1);
    ints(s);
    s_rec.real->set_scale(s);
}
void w_set_texture_filter(int on) {
    op(2);
    ints(on);
    s_rec.real->set_texture_filter(on);
}
void w_set_semi(int e, int m) {
    op(3);
    ints(e, m);
    s_rec.real->set_semi_transparency(e, m);
}
void w_set_mask(int s, int c) {
    op(4);
    ints(s, c);
    s_rec.real->set_mask_bits(s, c);
}
void w_set_tw(uint32_t w) {
    op(5);
    u32(w);
    s_rec.real->set_texture_window(w);
}
void w_set_mod(int r, int g, int b, int raw) {
    op(6);
    ints(r, g, b, raw);
    s_rec.real->set_color_modulation(r, g, b, raw);
}
void w_set_precise(int e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    op(7);
    ints(e, x0, y0, x1, y1, x2, y2);
    s_rec.real->set_precise_triangle(e, x0, y0, x1, y1, x2, y2);
}
void w_set_persp(int e, float a, float b, float c) {
    op(8);
    ints(e);
    f32(a);
    f32(b);
    f32(c);
    s_rec.real->set_perspective_triangle(e, a, b, c);
}
void w_fill(int x, int y, int w, int h, uint16_t c) {
    op(9);
    // Each value takes four bytes, the 16-bit colour included, so this record is 1 + 5 x 4 = 21
    // bytes long.
    ints(x, y, w, h, c);
    s_rec.real->fill_rect(x, y, w, h, c);
}
void w_copy(int sx, int sy, int dx, int dy, int w, int h) {
    op(10);
    ints(sx, sy, dx, dy, w, h);
    s_rec.real->copy_rect(sx, sy, dx, dy, w, h);
}
void w_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    op(11);
    ints(x0, y0, x1, y1, x2, y2, c);
    s_rec.real->draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void w_gouraud_tri(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    op(12);
    ints(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    s_rec.real->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void w_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
               uint16_t cx, uint16_t cy, uint16_t tp) {
    op(13);
    ints(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    s_rec.real->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void w_stex_tri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1, int x2,
                int y2, int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
    op(14);
    // The 32-bit colours pass through a signed conversion inside ints and come out with the same
    // bits.
    ints(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
    s_rec.real->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
                                              raw);
}
void w_flat_rect(int x, int y, int w, int h, uint16_t c) {
    op(15);
    ints(x, y, w, h, c);
    s_rec.real->draw_flat_rect(x, y, w, h, c);
}
void w_tex_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
    op(16);
    ints(x, y, w, h, u, v, cx, cy, tp);
    s_rec.real->draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
void w_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                       uint16_t tp) {
    op(17);
    ints(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    s_rec.real->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void w_line(int x0, int y0, int x1, int y1, uint16_t c) {
    op(18);
    ints(x0, y0, x1, y1, c);
    s_rec.real->draw_line(x0, y0, x1, y1, c);
}
void w_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    op(19);
    ints(x0, y0, c0, x1, y1, c1);
    s_rec.real->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int w_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    // The backend runs first because its result is the last value of the record. The picture
    // written to out is not recorded.
    const int r = s_rec.real->render_display(out, stride, x, y, w, h);
    op(20);
    ints(stride, x, y, w, h, r);
    return r;
}
int w_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    const int r = s_rec.real->render_display_hires(out, stride, x, y, w, h);
    op(21);
    ints(stride, x, y, w, h, r);
    return r;
}
void w_vram_write(int x, int y, uint16_t v) {
    op(22);
    ints(x, y, v);
    s_rec.real->vram_write(x, y, v);
}
uint16_t w_vram_read(int x, int y) {
    // Read before the record is begun, since the value returned is part of it.
    const uint16_t r = s_rec.real->vram_read(x, y);
    op(23);
    ints(x, y, r);
    return r;
}
void w_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    op(24);
    ints(x, y, w, h);
    // The pixels follow the four integers directly, and their length follows from w and h: a 16 x
    // 2 upload makes a record of 1 + 16 + 64 = 81 bytes.
    pixels(src, w, h);
    s_rec.real->vram_transfer_in(x, y, w, h, src);
}
void w_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    // Must run before the record is written: dst holds the pixels to store only after the backend
    // has filled it.
    s_rec.real->vram_transfer_out(x, y, w, h, dst);
    op(25);
    ints(x, y, w, h);
    pixels(dst, w, h);
}
void w_set_draw_area(int l, int t, int r, int b) {
    op(26);
    ints(l, t, r, b);
    s_rec.real->set_draw_area(l, t, r, b);
}
void w_get_draw_area(int* l, int* t, int* r, int* b) {
    // The backend gets four real pointers whatever the caller passed, so a caller may leave out
    // edges it does not want and the record still holds all four.
    int a[4] = {0, 0, 0, 0};
    s_rec.real->get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    if (l) *l = a[0];
    if (t) *t = a[1];
    if (r) *r = a[2];
    if (b) *b = a[3];
    op(27);
    ints(a[0], a[1], a[2], a[3]);
}
void w_set_draw_offset(int x, int y) {
    op(28);
    ints(x, y);
    s_rec.real->set_draw_offset(x, y);
}
void w_wide_configure(int w, int m) {
    op(30);
    ints(w, m);
    s_rec.real->wide_configure(w, m);
}
void w_wide_set_view(int e, int s, int l, int r) {
    op(31);
    ints(e, s, l, r);
    s_rec.real->wide_set_view(e, s, l, r);
}
uint16_t* w_wide_set_target(int base) {
    op(32);
    ints(base);
    // The pointer returned is an address in this process and is not recorded; the base identifies
    // the target.
    return s_rec.real->wide_set_target(base);
}
void w_wide_disable_target() {
    op(33);
    s_rec.real->wide_disable_target();
}
void w_wide_clear(int base, int y, int h, uint16_t c) {
    op(29);
    s_rec.real->wide_clear(base, y, h, c);
}
void w_wide_clear_margins(int base, int y, int h, uint16_t c, int sides) {
    op(29);
    s_rec.real->wide_clear_margins(base, y, h, c, sides);
}
void w_wide_feedback(int sb, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw, int sm) {
    op(29);
    s_rec.real->wide_feedback_rect(sb, sx, sy, dx, dy, w, h, r, g, b, raw, sm);
}

// The display mode as the GP1 words that set it (a table's slot may be empty).
void w_display_mode_changed() {
    op(34);
    // The call has no arguments, so the new mode is asked for here, as four words, at the moment
    // of the change.
    uint32_t words[4];
    gpu_display_mode_words(words);
    for (uint32_t w : words) u32(w);
    if (s_rec.real->display_mode_changed) s_rec.real->display_mode_changed();
}

void w_texture_cache_clear() {
    op(35);
    s_rec.real->texture_cache_clear();
}

template <class F>
void wrap(F& slot, F wrapper) {
    // An empty slot stays empty, so code that tests a slot before calling it sees the same answer
    // as with the real table.
    if (slot) slot = wrapper;
}

void build_recording_table() {
    // Starts from a full copy, so a slot that gets no wrapper below goes straight to the real
    // backend and its calls are not recorded.
    s_rec.recording = *s_rec.real;
    GrBackend& t = s_rec.recording;
    wrap(t.init, &w_init);
    wrap(t.set_scale, &w_set_scale);
    wrap(t.set_texture_filter, &w_set_texture_filter);
    wrap(t.set_semi_transparency, &w_set_semi);
    wrap(t.set_mask_bits, &w_set_mask);
    wrap(t.set_texture_window, &w_set_tw);
    wrap(t.set_color_modulation, &w_set_mod);
    wrap(t.set_precise_triangle, &w_set_precise);
    wrap(t.set_perspective_triangle, &w_set_persp);
    wrap(t.fill_rect, &w_fill);
    wrap(t.copy_rect, &w_copy);
    wrap(t.draw_flat_triangle, &w_flat_tri);
    wrap(t.draw_gouraud_triangle, &w_gouraud_tri);
    wrap(t.draw_textured_triangle, &w_tex_tri);
    wrap(t.draw_shaded_textured_triangle, &w_stex_tri);
    wrap(t.draw_flat_rect, &w_flat_rect);
    wrap(t.draw_textured_rect, &w_tex_rect);
    wrap(t.draw_textured_rect_scaled, &w_tex_rect_scaled);
    wrap(t.draw_line, &w_line);
    wrap(t.draw_shaded_line, &w_shaded_line);
    wrap(t.render_display, &w_render_display);
    wrap(t.render_display_hires, &w_render_display_hires);
    wrap(t.vram_write, &w_vram_write);
    wrap(t.vram_read, &w_vram_read);
    wrap(t.vram_transfer_in, &w_transfer_in);
    wrap(t.vram_transfer_out, &w_transfer_out);
    wrap(t.set_draw_area, &w_set_draw_area);
    wrap(t.get_draw_area, &w_get_draw_area);
    wrap(t.set_draw_offset, &w_set_draw_offset);
    wrap(t.wide_configure, &w_wide_configure);
    wrap(t.wide_set_view, &w_wide_set_view);
    wrap(t.wide_set_target, &w_wide_set_target);
    wrap(t.wide_disable_target, &w_wide_disable_target);
    wrap(t.wide_clear, &w_wide_clear);
    wrap(t.wide_clear_margins, &w_wide_clear_margins);
    wrap(t.wide_feedback_rect, &w_wide_feedback);
    // Set without wrap, so mode changes are recorded even when the real slot is empty. The wrapper
    // tests the real slot itself before forwarding.
    t.display_mode_changed = &w_display_mode_changed;
    wrap(t.texture_cache_clear, &w_texture_cache_clear);
}

// Creates the file for writing only; fails when it already exists.
std::FILE* create_exclusive(const char* path) {
#ifdef _WIN32
    // Binary mode keeps the runtime from expanding each 0x0A byte of the records into two bytes.
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
#else
    // O_EXCL makes the existence test and the creation one step, and it also refuses a symbolic
    // link as the last part of the path.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only when it fails
    // must it be closed here.
    if (!f) ::close(fd);
#endif
    return f;
}

// Undoes a start that failed after the file was made. The file was created exclusively, so what is
// removed is this capture's own. Needs s_rec.path to be set already.
void close_and_remove() {
    std::fclose(s_rec.file);
    s_rec.file = nullptr;
    std::remove(s_rec.path.c_str());
}

}  // namespace

int gr_record_start(const char* path) {
    // A running capture is left alone, and another backend is refused because the blobs hold the
    // software rasteriser's state.
    if (s_rec.file || !path || !*path || !gr_backend_is_software()) return 0;
    std::FILE* f = create_exclusive(path);
    if (!f) return 0;
    if (!s_rec.stream_buf) s_rec.stream_buf = static_cast<char*>(std::malloc(kStreamBuffer));
    // setvbuf has to come before the first write to the stream. If the allocation failed, the
    // stream keeps its default buffer.
    if (s_rec.stream_buf) std::setvbuf(f, s_rec.stream_buf, _IOFBF, kStreamBuffer);
    s_rec.file = f;
    s_rec.path = path;
    s_rec.failed = 0;
    std::memset(s_rec.counts, 0, sizeof s_rec.counts);
    static const char magic[8] = {'P', 'S', 'X', 'G', 'R', 'R', '1', 0};
    // The file opens with 8 bytes of magic, the word 1, then the first blob as a size and its
    // data.
    bytes(magic, 8);
    u32(1);
    // The opening state is written before the table is swapped, so no call record can come ahead
    // of it.
    if (!write_blob() || s_rec.failed) {
        close_and_remove();
        return 0;
    }
    // The order matters: the copy is built from the real table, and only the finished copy is
    // installed.
    s_rec.real = gr_backend_table();
    build_recording_table();
    gr_backend_table_replace(&s_rec.recording);
    return 1;
}

int gr_record_stop() {
    if (!s_rec.file) return 0;
    // Recording ends here: calls made through the table from now on reach the real backend
    // directly, and the code 0 that follows closes the list of records.
    gr_backend_table_replace(s_rec.real);
    op(0);
    if (!write_blob()) {
        std::fclose(s_rec.file);
        s_rec.file = nullptr;
        return 0;
    }
    // fclose flushes what is still buffered, so a full disk may show up only here; its result
    // counts along with the failed flag.
    const bool closed = std::fclose(s_rec.file) == 0;
    s_rec.file = nullptr;
    return closed && !s_rec.failed ? 1 : 0;
}

int gr_record_active() { return s_rec.file != nullptr; }

// A code outside 0 to 35 gives 0 instead of reading past the counts.
uint64_t gr_record_count(int op_code) { return op_code >= 0 && op_code < kOps ? s_rec.counts[op_code] : 0; }

// Starts a capture at a path kept under root. The path is first checked as text, then its folder
// is resolved on disk and compared with the resolved root, and the file is created at the resolved
// place. Returns 1 with err emptied, or 0 with the reason in err; err may be null.
int gr_record_start_confined(const char* root, const char* path, char* err, int err_size) {
    namespace fs = std::filesystem;
    auto fail = [&](const char* msg) {
        if (err && err_size > 0) std::snprintf(err, static_cast<size_t>(err_size), "%s", msg);
        return 0;
    };
    if (!root || !*root) return fail("no output folder");
    if (!path || !*path) return fail("empty capture path");
    const fs::path rel = fs::u8path(path);
    // All three tests are needed on Windows, where "C:a" has a root name and "\a" a root directory
    // without being absolute. Joined to the base, either could replace part of it.
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return fail("capture path must be relative to the output folder");
    // Compares whole components: "a/../b" is refused, a file called "a..b" is not.
    for (const fs::path& part : rel)
        if (part == "..") return fail("capture path must stay inside the output folder");
    std::error_code ec;
    // canonical needs an existing folder, so the root is never created here.
    const fs::path base = fs::canonical(fs::u8path(root), ec);
    if (ec) return fail("output folder does not exist");
    // Resolve symbolic links in the existing part of the target's folder.
    const fs::path target = base / rel;
    const fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
    if (ec) return fail("capture folder cannot be resolved");
    // Compared part by part, not as strings: with the base /out, a parent of /out2 would pass a
    // plain prefix test but fails here because "out2" is not "out".
    auto b = base.begin(), p = parent.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == parent.end() || *p != *b) return fail("capture path must stay inside the output folder");
    // Uses the resolved parent, so the file is made in the folder that was just compared.
    const fs::path final_path = parent / target.filename();
    if (!gr_record_start(final_path.string().c_str())) return fail("capture could not be started");
    if (err && err_size > 0) err[0] = 0;
    return 1;
}
