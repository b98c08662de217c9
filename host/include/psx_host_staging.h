// Staging folders of installs: a folder an install unpacks into before it
// publishes it whole. The installing process holds a lock on the folder
// itself for as long as it lives, which a kill releases, so the next start
// or install can tell a folder left behind from one in use and remove it.
#pragma once

#include <filesystem>
#include <string>

namespace PSXMorvekV4 {

// A staging folder made and claimed by this process; the claim ends with
// the object (or the process).
class HostStagingClaim {
  public:
    HostStagingClaim() = default;
    HostStagingClaim(const HostStagingClaim&) = delete;
    HostStagingClaim& operator=(const HostStagingClaim&) = delete;
    ~HostStagingClaim();
    // Makes `dir` (a new folder of mode `mode` in an existing parent) and
    // claims it. False with errno set when it exists or cannot be made.
    bool create(const std::filesystem::path& dir, unsigned mode);

  private:
    int fd_ = -1;
};

// Removes the folders in `parent` whose names begin with `prefix` that no
// live process claims, each with the line
// "kestravo: removed PATH: staging folder of an install that did not finish".
// Links and other entries are left. The number removed.
int host_sweep_staging(const std::filesystem::path& parent, const std::string& prefix);

}  // namespace PSXMorvekV4
