/*
 * Resolves the running executable through /proc/self/exe; a result that fills the whole buffer may
 * be cut short, so it yields an empty path.
 */
#include <unistd.h>

#include <vector>

#include "psx_host_paths.h"

namespace PSXMorvekV4 {

std::filesystem::path host_module_path(size_t limit) {
    std::vector<char> buf(limit ? limit : 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n >= 1 && size_t(n) <= buf.size() - 1) return std::filesystem::path(std::string(buf.data(), size_t(n)));
    return {};
}

}  // namespace PSXMorvekV4
