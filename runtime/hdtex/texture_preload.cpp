// The shared preload pool.
#include "texture_preload.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "psx_host_open.h"
#include "psx_texture_image.h"

namespace psx_texpreload {

// Reads, probes and decodes replacement images into shared pixel buffers, one at a time or as a
// batch. In a batch the calling thread and its helpers draw item numbers from one atomic counter
// and reserve decoded bytes against a common allowance before decoding. Each item is left with its
// image or with a status, from which name_failures later makes text. On Linux the helpers run one
// step lower in priority.
void lower_priority() {
#ifdef __linux__
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 1);
#endif
}

namespace {

// A replacement file whole, when it is a regular file (the folder was
// listed earlier: a FIFO put there since would hold the open) of 1 byte to
// the encoded limit; its size is known before anything is read.
bool read_replacement(const std::string& path, std::vector<uint8_t>* out, std::string* why = nullptr) {
    if (!why) return PSXMorvekV4::host_read_regular_bytes(path.c_str(), kTextureImageMaxBytes, out);
    static constexpr PSXMorvekV4::HostFileKind kReplacement{"a replacement image", kTextureImageMaxBytes};
    if (!PSXMorvekV4::host_read_bounded(path, kReplacement, out, why)) {
        if (why->empty()) *why = std::strerror(errno);
        return false;
    }
    if (out->empty()) {
        *why = "an empty file";
        return false;
    }
    return true;
}

}  // namespace

// Reads and decodes one replacement file, probed first so no oversized image
// reaches the decoder. Null on any failure.
std::shared_ptr<const hdpack::DecodedImage> decode_file(const std::string& path, uint64_t budget) {
    // Whatever is thrown on the way, a failed allocation included, becomes the same null as an
    // unreadable file.
    try {
        std::vector<uint8_t> bytes;
        if (!read_replacement(path, &bytes)) return nullptr;
        DecodedTextureImage decoded;
        std::string message;
        const size_t limit = budget < kTextureImageMaxBytes ? static_cast<size_t>(budget) : kTextureImageMaxBytes;
        if (!texture_image_decode(bytes.data(), bytes.size(), limit, &decoded, &message)) return nullptr;
        auto image = std::make_shared<hdpack::DecodedImage>();
        image->width = static_cast<uint32_t>(decoded.width);
        image->height = decoded.height;
        image->pixels = std::move(decoded.pixels);
        return image;
    } catch (...) { return nullptr; }
}

void name_failures(const std::vector<Item>& items, std::vector<std::string>* out) {
    for (const Item& w : items) {
        // Counts what `out` already held on entry, so a list partly filled by an earlier call
        // takes fewer new names.
        if (out->size() >= kNamedFailures) return;
        if (w.status == kFailed) out->push_back(w.path + ": " + (w.why.empty() ? "it could not be read" : w.why));
    }
}

int run(std::vector<Item>& items, uint64_t allowance, uint64_t decode_limit, uint32_t threads) {
    std::atomic<uint64_t> reserved{0};
    std::atomic<size_t> next{0};
    std::atomic<int> errors{0};
    const size_t limit =
        decode_limit < kTextureImageMaxBytes ? static_cast<size_t>(decode_limit) : kTextureImageMaxBytes;
    auto run_item = [&](Item& w) {
        // Set before any work, so an item that throws is left marked as failed.
        w.status = kFailed;
        std::vector<uint8_t> bytes;
        if (!read_replacement(w.path, &bytes, &w.why)) return;
        TextureImageProbe probe{};
        std::string message;
        if (!texture_image_probe(bytes.data(), bytes.size(), limit, &probe, &message)) {
            w.why = message.empty() ? "not an image this program reads" : message;
            return;
        }
        const uint64_t need = uint64_t(probe.width) * probe.height * 4;
        uint64_t have = reserved.load();
        // A lost race reloads `have`, and the allowance is tested again with the new total. With
        // an allowance of 100 and two images of 60, the first reserves 60 and the second sees 120
        // and becomes kOverCap.
        do {
            if (have + need > allowance) {
                w.status = kOverCap;
                return;
            }
        } while (!reserved.compare_exchange_weak(have, have + need));
        DecodedTextureImage decoded;
        if (!texture_image_decode(bytes.data(), bytes.size(), limit, &decoded, &message) ||
            decoded.pixels.size() != need) {
            w.why = message.empty() ? "it does not decode" : message;
            // Gives the bytes back so that items still waiting can use them.
            reserved -= need;
            return;
        }
        auto image = std::make_shared<hdpack::DecodedImage>();
        image->width = static_cast<uint32_t>(decoded.width);
        image->height = decoded.height;
        image->pixels = std::move(decoded.pixels);
        w.image = std::move(image);
        w.status = kLoaded;
    };
    auto loop = [&] {
        // fetch_add hands each index to one thread, so the items need no lock.
        for (size_t i; (i = next.fetch_add(1)) < items.size();) {
            try {
                run_item(items[i]);
            } catch (...) { ++errors; }
        }
    };
    const unsigned hw = std::thread::hardware_concurrency();
    // The calling thread is one of the n: 8 hardware threads and a request for 4 start at most 3
    // helpers. An unknown hardware count means no helpers.
    const size_t n = hw == 0 ? 1 : std::min<size_t>(hw, std::max<uint32_t>(threads, 1));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < n && t < items.size(); ++t) {
        try {
            pool.emplace_back([&] {
                lower_priority();
                // Should a helper fail to start, the batch goes on with those already running,
                // since the caller works through the same loop.
                loop();
            });
        } catch (...) { break; }
    }
    loop();
    // The helpers use this function's locals by reference, so they must end before it returns.
    for (std::thread& t : pool) t.join();
    return errors.load();
}

}  // namespace psx_texpreload
