// Main RAM's and SPU RAM's written pages from the kernel (see psx_ram_write_watch.h).
#include "psx_ram_write_watch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "psx_host_options.h"
#include "psx_memory.h"
#include "psx_spu.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Older kernel headers lack the asynchronous write protection and the scan;
// the values are the kernel's ABI.
#ifndef UFFD_FEATURE_WP_ASYNC
#define UFFD_FEATURE_WP_UNPOPULATED (1 << 13)
#define UFFD_FEATURE_WP_ASYNC (1 << 15)
#endif
#ifndef UFFD_USER_MODE_ONLY
#define UFFD_USER_MODE_ONLY 1
#endif
#ifndef PAGEMAP_SCAN
struct page_region {
    __u64 start, end, categories;
};
struct pm_scan_arg {
    __u64 size, flags, start, end, walk_end, vec, vec_len, max_pages, category_inverted, category_mask,
        category_anyof_mask, return_mask;
};
#define PAGEMAP_SCAN _IOWR('f', 16, struct pm_scan_arg)
#define PM_SCAN_WP_MATCHING (1 << 0)
#define PM_SCAN_CHECK_WPASYNC (1 << 1)
#define PAGE_IS_WRITTEN (1 << 1)
#endif
#define KV_RAM_WATCH_KERNEL 1
#endif

namespace {

constexpr uint32_t kPage = 4096;

// Pages the guest writes between nearly every two scans are "hot": their
// write protection is lifted and every scan counts them written, so a store
// to one no longer faults into the kernel once a tick. Each window of
// kWindowScans scans counts how often every cold page was written; at its
// end the pages written in at least kHotHits of them turn hot, and every
// kRelearnWindows-th window end protects the hot pages again, so a page the
// guest left alone turns cold in the window after. Counting a page written
// that was not only costs its copy and its CRC again, never a missed write.
constexpr uint32_t kWindowScans = 32, kHotHits = 8, kRelearnWindows = 8;

struct Area {
    uint8_t* mem = nullptr;
    uint32_t bytes = 0, pages = 0;
    uintptr_t lo = 0, hi = 0;  // the host pages registered
    std::vector<uint64_t> ver;
    std::vector<uint8_t> hits, hot;  // by host page from `lo`
    uint32_t scans = 0, windows = 0, hot_count = 0;
};

struct Watch {
    bool on = false;
    int uffd = -1, pagemap = -1;
    Area area[2];
};
Watch s_w;
uint64_t s_next = 1;  // versions are never reused, across starts too

uint8_t* area_mem(int a) { return a == RAM_WATCH_MAIN ? memory_get_ram_ptr() : spu_get_ram_ptr(); }
uint32_t area_bytes(int a) { return a == RAM_WATCH_MAIN ? memory_get_ram_bytes() : spu_get_ram_bytes(); }

#if KV_RAM_WATCH_KERNEL
// The host pages in [lo, hi) written since their last scan, by index from
// the area's first host page, write-protected again as they are read.
bool scan_range(const Area& ar, uintptr_t lo, uintptr_t hi, std::vector<uint32_t>* host) {
    page_region regs[64];
    uintptr_t at = lo;
    while (at < hi) {
        pm_scan_arg a{};
        a.size = sizeof a;
        a.flags = PM_SCAN_WP_MATCHING | PM_SCAN_CHECK_WPASYNC;
        a.start = at;
        a.end = hi;
        a.vec = uintptr_t(regs);
        a.vec_len = 64;
        a.category_mask = PAGE_IS_WRITTEN;
        a.return_mask = PAGE_IS_WRITTEN;
        const long n = ioctl(s_w.pagemap, PAGEMAP_SCAN, &a);
        if (n < 0) return false;
        for (long i = 0; i < n; ++i)
            for (uintptr_t h = uintptr_t(regs[i].start); h < uintptr_t(regs[i].end); h += kPage)
                host->push_back(uint32_t((h - ar.lo) / kPage));
        if (a.walk_end <= at) return false;
        at = uintptr_t(a.walk_end);
    }
    return true;
}

uint32_t host_pages(const Area& ar) { return uint32_t((ar.hi - ar.lo) / kPage); }

// Lifts (wp = false) or sets the write protection of host pages [h, h + n).
bool protect(const Area& ar, uint32_t h, uint32_t n, bool wp) {
    uffdio_writeprotect w{};
    w.range.start = ar.lo + uintptr_t(h) * kPage;
    w.range.len = uint64_t(n) * kPage;
    w.mode = wp ? UFFDIO_WRITEPROTECT_MODE_WP : 0;
    return ioctl(s_w.uffd, UFFDIO_WRITEPROTECT, &w) == 0;
}

// Runs of host pages whose hot flag is `flag`, each handed to fn(first,
// count) until one fails.
template <typename Fn>
bool each_run(const Area& ar, uint8_t flag, Fn fn) {
    const uint32_t n = host_pages(ar);
    for (uint32_t h = 0; h < n;) {
        if (ar.hot[h] != flag) {
            ++h;
            continue;
        }
        uint32_t e = h;
        while (e < n && ar.hot[e] == flag) ++e;
        if (!fn(h, e - h)) return false;
        h = e;
    }
    return true;
}

// A window's end: the host pages written often turn hot, or, every
// kRelearnWindows-th time, the hot ones are protected again (their writes
// since are in this scan's list already). A host page the area shares with
// other memory never turns hot: it counts as written at every look anyway.
bool window_end(Area& ar) {
    const bool relearn = ++ar.windows % kRelearnWindows == 0;
    const uint32_t n = host_pages(ar);
    const bool shared = uintptr_t(ar.mem) % kPage != 0;
    if (relearn && ar.hot_count) {
        if (!each_run(ar, 1, [&](uint32_t h, uint32_t k) { return protect(ar, h, k, true); })) return false;
        std::fill(ar.hot.begin(), ar.hot.end(), 0);
        ar.hot_count = 0;
    } else if (!relearn) {
        for (uint32_t h = shared ? 1 : 0; h < (shared ? n - 1 : n); ++h) {
            if (ar.hot[h] || ar.hits[h] < kHotHits) continue;
            if (!protect(ar, h, 1, false)) return false;
            ar.hot[h] = 1;
            ++ar.hot_count;
        }
    }
    std::fill(ar.hits.begin(), ar.hits.end(), 0);
    return true;
}

// The area's pages written since its last scan: those overlapping a host
// page the kernel saw written or a hot one.
bool scan(Area& ar, std::vector<uint32_t>* written) {
    static std::vector<uint32_t> host;
    host.clear();
    if (!ar.hot_count) {
        if (!scan_range(ar, ar.lo, ar.hi, &host)) return false;
    } else if (!each_run(ar, 0, [&](uint32_t h, uint32_t k) {
                   return scan_range(ar, ar.lo + uintptr_t(h) * kPage, ar.lo + uintptr_t(h + k) * kPage, &host);
               })) {
        return false;
    }
    for (const uint32_t h : host)
        if (ar.hits[h] < 255) ++ar.hits[h];
    if (ar.hot_count)
        for (uint32_t h = 0; h < host_pages(ar); ++h)
            if (ar.hot[h]) host.push_back(h);
    const uintptr_t base = uintptr_t(ar.mem);
    for (const uint32_t h : host) {
        uintptr_t s = ar.lo + uintptr_t(h) * kPage, e = s + kPage;
        if (s < base) s = base;
        if (e > base + ar.bytes) e = base + ar.bytes;
        if (s >= e) continue;
        for (uint32_t p = uint32_t((s - base) / kPage); p <= uint32_t((e - 1 - base) / kPage); ++p)
            written->push_back(p);
    }
    if (++ar.scans % kWindowScans == 0 && !window_end(ar)) return false;
    // An area that does not start on a host page shares its first and last
    // host pages with other memory, perhaps the other area, whose scan may
    // have taken their written bits: those two pages count as written.
    if (uintptr_t(ar.mem) % kPage) {
        written->push_back(0);
        written->push_back(ar.pages - 1);
    }
    return true;
}

bool watch_area(int which, const char** fail) {
    Area& ar = s_w.area[which];
    ar.mem = area_mem(which);
    ar.bytes = area_bytes(which);
    if (!ar.mem || ar.bytes == 0 || ar.bytes % kPage) {
        *fail = which == RAM_WATCH_MAIN ? "no main RAM" : "no SPU RAM";
        return false;
    }
    ar.pages = ar.bytes / kPage;
    ar.lo = uintptr_t(ar.mem) & ~uintptr_t(kPage - 1);
    ar.hi = (uintptr_t(ar.mem) + ar.bytes + kPage - 1) & ~uintptr_t(kPage - 1);
    uffdio_register reg{};
    reg.range.start = ar.lo;
    reg.range.len = ar.hi - ar.lo;
    reg.mode = UFFDIO_REGISTER_MODE_WP;
    if (ioctl(s_w.uffd, UFFDIO_REGISTER, &reg) != 0) {
        *fail = "RAM cannot be registered";
        return false;
    }
    uffdio_writeprotect wp{};
    wp.range = reg.range;
    wp.mode = UFFDIO_WRITEPROTECT_MODE_WP;
    if (ioctl(s_w.uffd, UFFDIO_WRITEPROTECT, &wp) != 0) {
        *fail = "RAM cannot be write-protected";
        return false;
    }
    ar.ver.assign(ar.pages, 0);
    for (uint64_t& v : ar.ver) v = s_next++;
    ar.hits.assign(host_pages(ar), 0);
    ar.hot.assign(host_pages(ar), 0);
    return true;
}
#endif

void shut() {
#if KV_RAM_WATCH_KERNEL
    if (s_w.uffd >= 0) close(s_w.uffd);
    if (s_w.pagemap >= 0) close(s_w.pagemap);
#endif
    s_w = Watch{};
}

}  // namespace

bool ram_watch_start(const char** why) {
    if (why) *why = nullptr;
    if (s_w.on) return true;
    const char* opt = psx_host_option("PSX_RB_RAM_WATCH");
    auto refuse = [&](const char* text) {
        shut();
        if (why) *why = text;
        return false;
    };
    if (opt && opt[0] == '0') return refuse("PSX_RB_RAM_WATCH=0");
#if KV_RAM_WATCH_KERNEL
    if (sysconf(_SC_PAGESIZE) != long(kPage)) return refuse("the host's pages are not 4 KiB");
    s_w.uffd = int(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    if (s_w.uffd < 0) return refuse("userfaultfd refused");
    uffdio_api api{};
    api.api = UFFD_API;
    api.features = UFFD_FEATURE_WP_ASYNC | UFFD_FEATURE_WP_UNPOPULATED;
    if (ioctl(s_w.uffd, UFFDIO_API, &api) != 0) return refuse("no asynchronous write protection");
    s_w.pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (s_w.pagemap < 0) return refuse("no pagemap");
    const char* fail = nullptr;
    for (int a = 0; a < 2; ++a) {
        if (!watch_area(a, &fail)) return refuse(fail);
        std::vector<uint32_t> none;
        if (!scan(s_w.area[a], &none)) return refuse("the pagemap scan is refused");
    }
    s_w.on = true;
    return true;
#else
    return refuse("not on this host");
#endif
}

void ram_watch_stop() { shut(); }

const uint64_t* ram_watch_versions(RamWatchArea which, uint32_t* pages) {
    if (pages) *pages = 0;
    if (!s_w.on) return nullptr;
    Area& ar = s_w.area[which == RAM_WATCH_SPU ? 1 : 0];
#if KV_RAM_WATCH_KERNEL
    // The memory moved (a RAM size change): stop rather than watch the wrong bytes.
    if (area_mem(which) != ar.mem || area_bytes(which) != ar.bytes) {
        shut();
        return nullptr;
    }
    static std::vector<uint32_t> written;
    written.clear();
    if (!scan(ar, &written)) {
        shut();
        return nullptr;
    }
    for (const uint32_t p : written) ar.ver[p] = s_next++;
#endif
    if (pages) *pages = ar.pages;
    return ar.ver.data();
}

void ram_watch_adopt(RamWatchArea which, const uint8_t* image, const uint64_t* vers, uint32_t pages) {
    Area& ar = s_w.area[which == RAM_WATCH_SPU ? 1 : 0];
    if (!s_w.on || !image || !vers || pages != ar.pages) return;
#if KV_RAM_WATCH_KERNEL
    static std::vector<uint32_t> written;
    written.clear();
    if (!scan(ar, &written)) {
        shut();
        return;
    }
    for (const uint32_t p : written) {
        const size_t at = size_t(p) * kPage;
        if (vers[p] && std::memcmp(ar.mem + at, image + at, kPage) == 0) ar.ver[p] = vers[p];
        else ar.ver[p] = s_next++;
    }
#endif
}

#undef KV_RAM_WATCH_KERNEL
