// The preload pool both pack formats share: replacement files read, probed
// and decoded on several threads, each image's bytes reserved against one
// allowance before it is decoded so the pool never holds more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hashes_pack_internal.h"

namespace psx_texpreload {

enum ItemStatus : int { kPending = 0, kLoaded = 1, kFailed = 2, kOverCap = 3 };

struct Item {
    std::string path;
    std::shared_ptr<const hdpack::DecodedImage> image;
    int status = kPending;
    std::string why;  // with kFailed
};

// The most failed images a preload names; the rest are only counted.
constexpr size_t kNamedFailures = 8;
// "PATH: why" of the first kNamedFailures failed items, appended to `out`.
void name_failures(const std::vector<Item>& items, std::vector<std::string>* out);

// Decodes the items on up to `threads` threads (joined before it returns),
// each probed with `decode_limit` as the decoded-size limit; returns how
// many items threw.
int run(std::vector<Item>& items, uint64_t allowance, uint64_t decode_limit, uint32_t threads);

// Reads, probes and decodes one replacement file within budget decoded
// bytes; null on any failure.
std::shared_ptr<const hdpack::DecodedImage> decode_file(const std::string& path, uint64_t budget);

// Lowers the calling thread's priority one step.
void lower_priority();

}  // namespace psx_texpreload
