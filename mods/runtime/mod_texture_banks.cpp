// Texture banks: plug-ins' own 16-bit images, numbered 1-65535, that the
// OpenGL renderer draws in place of VRAM for the packets plug-ins build in
// their texture-packet arenas (blocks of the GPU-DMA arena). The spare top
// bytes of such a triangle's second and third colour words name the bank; a
// precision record may follow with the corners' exact positions and
// perspective weights. The GPU asks for packets only while an arena exists.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gl_renderer.h"
#include "psx_gpu.h"
#include "psx_mod_memory.h"
#include "psx_mod_netplay.h"
#include "psx_mod_services.h"

namespace {

constexpr uint64_t kBudget = 0x10000000;  // every bank's pixels together
constexpr uint32_t kPrecisionTag = 0x48545031;
constexpr int kArenas = 16;

// Null pixels mean the number is undefined; width and height are then 0 as well.
struct Bank {
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0, height = 0;
};

struct Arena {
    uint32_t address = 0, length = 0;  // physical
};

// Slot 0 stays empty because bank number 0 means "no bank". The field bytes equals the summed
// pixel sizes of the filled slots, so it changes wherever a slot is filled or emptied. While
// resolving is set, forgetting banks and resetting the session are refused.
struct Banks {
    Bank slot[65536];
    uint64_t bytes = 0;
    PsxModTextureBankResolver resolver = nullptr;
    bool resolving = false, batching = false;
    uint64_t live_clut[65536 / 64] = {};
    Arena arena[kArenas];
    int arenas = 0;
};
Banks& banks() {
    static Banks* b = new Banks;  // outlives every static destructor that may ask
    return *b;
}

// A match's pictures may differ only where its profile asks for banks.
int match_needs_banks() { return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks() ? 1 : 0; }

const GlTextureBankOps kGlOps = {mod_texture_bank_pixels, mod_texture_bank_batchable, match_needs_banks};

const GpuTexturePacketOps kPacketOps = {mod_texture_packet_bank, mod_texture_packet_precision};

// The arena the packet at `address` starts in with at least `need` bytes
// left, or null.
const Arena* arena_of(uint32_t address, uint32_t need) {
    // Dropping the top three bits lets the cached and uncached mirrors match: 0x80100000 and
    // 0xA0100000 both become 0x00100000.
    const uint32_t at = address & 0x1FFFFFFF;
    const Banks& b = banks();
    for (int i = 0; i < b.arenas; ++i) {
        const Arena& a = b.arena[i];
        // The sums are 64-bit so that an address near the top plus need cannot wrap round and seem
        // to fit.
        if (at >= a.address && uint64_t(at) + need <= uint64_t(a.address) + a.length) return &a;
    }
    return nullptr;
}

// Callers check that first + count stays within 65536; the loop itself does not.
void free_range(uint32_t first, uint32_t count) {
    Banks& b = banks();
    for (uint32_t i = first; i < first + count; ++i) {
        Bank& s = b.slot[i];
        if (!s.pixels) continue;
        b.bytes -= uint64_t(s.width) * s.height * 2;
        s = Bank{};
    }
}

}  // namespace

// Returns 1 when the bank holds exactly these pixels afterwards. The pixels are copied, so the
// caller keeps its buffer.
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
    bank &= 0xFFFF;
    if (!bank || !pixels || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    Banks& b = banks();
    Bank& s = b.slot[bank];
    const uint64_t bytes = uint64_t(width) * height * 2;
    // A filled bank is never overwritten: the same size and content succeeds without work,
    // anything else fails until the bank is forgotten.
    if (s.pixels) return s.width == width && s.height == height && std::memcmp(s.pixels.get(), pixels, bytes) == 0;
    // The largest bank, 1024 by 512, takes 1 MiB, so 256 of them fill the budget exactly.
    if (b.bytes + bytes > kBudget) return 0;
    s.pixels.reset(new uint16_t[size_t(width) * height]);
    std::memcpy(s.pixels.get(), pixels, bytes);
    s.width = width, s.height = height;
    b.bytes += bytes;
    gl_renderer_set_texture_bank_ops(&kGlOps);
    return 1;
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
    first &= 0xFFFF;
    if (!first || !count || uint64_t(first) + count > 65536 || banks().resolving) return 0;
    // The renderer is told before the pixels go, since it obtains raw pointers to them through
    // mod_texture_bank_pixels.
    gl_renderer_forget_texture_bank_range(first, count);
    free_range(first, count);
    return 1;
}

void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver fn) {
    banks().resolver = fn;
    if (fn) gl_renderer_set_texture_bank_ops(&kGlOps);
}

void psx_mod_set_texture_bank_batching(int on) { banks().batching = on != 0; }

int psx_mod_set_texture_bank_live_clut(uint32_t bank, int on) {
    bank &= 0xFFFF;
    if (!bank) return 0;
    // One bit a bank, 64 to a word: bank 130 is bit 2 of word 2.
    uint64_t& word = banks().live_clut[bank >> 6];
    const uint64_t bit = uint64_t(1) << (bank & 63);
    word = on ? word | bit : word & ~bit;
    return 1;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi) {
    return banks().batching && bank_selected && !mask_check && (semi == 0 || semi == 1 || semi == 3);
}

// The pointer stays owned by the slot and holds until the bank is forgotten or the session reset.
// An undefined bank gives null with both sizes 0.
const uint16_t* mod_texture_bank_pixels(uint32_t bank, uint32_t* width, uint32_t* height) {
    bank &= 0xFFFF;
    if (!width || !height || !bank) return nullptr;
    Banks& b = banks();
    // The resolver gets a chance to define a missing bank during this call. The flag stops a
    // lookup made inside it from calling it again.
    if (!b.slot[bank].pixels && b.resolver && !b.resolving) {
        b.resolving = true;
        int32_t scratch_a = 0, scratch_b = 0;
        b.resolver(bank, bank, &scratch_a, &scratch_b);
        b.resolving = false;
    }
    // Read only after the resolver has run, so a bank it just defined is returned at once.
    const Bank& s = b.slot[bank];
    *width = s.width, *height = s.height;
    return s.pixels.get();
}

int mod_texture_banks_begin_session(int reset) { return reset ? mod_texture_banks_reset_session() : 1; }

// Fails without changing anything while a resolver is running.
int mod_texture_banks_reset_session() {
    Banks& b = banks();
    if (b.resolving) return 0;
    gl_renderer_forget_texture_bank_range(1, 65535);
    free_range(1, 65535);
    for (uint64_t& w : b.live_clut) w = 0;
    for (Arena& a : b.arena) a = Arena{};
    b.arenas = 0;
    b.resolver = nullptr;
    b.batching = false;
    gpu_set_texture_packet_ops(nullptr);
    return 1;
}

// Later sessions lose the resolver and batching but keep their banks, live bits and arenas.
void mod_texture_banks_session_start(int first_session) {
    if (first_session) return;
    banks().resolver = nullptr;
    banks().batching = false;
}

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
    Banks& b = banks();
    // Checked before allocating, so a refused call takes nothing from the GPU-DMA arena.
    if (b.arenas == kArenas || length < 40 || psx_mod_host_output_scope()) return 0;
    const uint32_t at = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (!at) return 0;
    b.arena[b.arenas++] = Arena{at & 0x1FFFFFFF, length};
    gpu_set_texture_packet_ops(&kPacketOps);
    return at;
}

uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* packet, uint32_t word_count) {
    if (!packet || word_count != 9) return 0;
    const uint32_t op = packet[0] >> 24;
    if (op < 0x34 || op > 0x37 || !arena_of(address, 36)) return 0;
    // Third colour's top byte is the high half: 0x12 there and 0x34 in the second give bank
    // 0x1234.
    const uint32_t bank = (packet[6] >> 24) << 8 | packet[3] >> 24;
    if (!bank) return 0;
    const bool live = banks().live_clut[bank >> 6] >> (bank & 63) & 1;
    // Bit 16 lies above every bank number and carries the live flag.
    return live ? bank | 0x10000 : bank;
}

int mod_texture_packet_precision(uint32_t address, float weights[3], float positions[6]) {
    if (!weights || !positions) return 0;
    // 36 bytes of packet plus a 40-byte record: the tag, three weights and six coordinates.
    const Arena* a = arena_of(address, 76);
    if (!a || a->length < 80) return 0;
    const uint8_t* rec = psx_mod_gpu_dma_read_view(address + 36, 40);
    if (!rec) return 0;
    uint32_t tag = 0;
    std::memcpy(&tag, rec, 4);
    if (tag != kPrecisionTag) return 0;
    float v[9];
    std::memcpy(v, rec + 4, sizeof v);
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(v[i])) return 0;
        if (i < 3 ? !(v[i] > 0.0f && v[i] <= 1.0f) : !(v[i] >= -2048.0f && v[i] <= 2048.0f)) return 0;
    }
    // Copied only once all nine values pass, so a rejected record leaves the caller's arrays
    // untouched.
    std::memcpy(weights, v, 3 * sizeof(float));
    std::memcpy(positions, v + 3, 6 * sizeof(float));
    return 1;
}
