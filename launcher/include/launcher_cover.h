// Box art: the pictures of a disc's artwork folder, and the cover download
// for a disc's serial through the system's curl (a worker thread, one job
// per process, joined when the launcher ends). Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fetcher answers 0 saved, 1 not found, 2 failed, 3 no download tool.
typedef int (*LauncherCoverFetch)(void* user, const char* url, const char* output_path);

// The job's states (launcher_cover_state_text gives their texts).
enum : int32_t {
    LAUNCHER_COVER_FETCHING = 1,
    LAUNCHER_COVER_SAVED = 2,
    LAUNCHER_COVER_NOT_FOUND = 3,
    LAUNCHER_COVER_FAILED = 4,
    LAUNCHER_COVER_NOT_PICTURE = 5,
    LAUNCHER_COVER_NO_SERIAL = 6,
    LAUNCHER_COVER_NO_TOOL = 7,
    LAUNCHER_COVER_NOT_SAVED = 8,
    LAUNCHER_COVER_NO_SOURCE = 9,
};

// The serial as ABCD-12345 into out[16]: 1, or 0 when it does not normalise.
int launcher_cover_serial(const char* text, char out[16]);
int launcher_cover_template_ok(const char* url_template);
// Offered only while no cover is shown.
int launcher_cover_fetch_offered(const char* url_template, int cover_present);
int launcher_cover_url(const char* url_template, const char* serial, char* out, size_t out_size);
// The download tool: PSX_COVER_CURL, else /usr/bin/curl, else the first curl
// on PATH ("" when none is an executable file).
std::string launcher_cover_tool_path();
int launcher_cover_tool_available();
int launcher_cover_fetch_curl(void* user, const char* url, const char* output_path);
// 1 with the size for a usable PNG or JPEG of 1 KiB..8 MiB and 64..4096 px.
int launcher_cover_check_file(const char* path, int32_t* width, int32_t* height);
int32_t launcher_cover_fetch_sync(const char* url_template, const char* const* serials, int32_t count,
                                  const char* destination, LauncherCoverFetch fetch, void* user,
                                  char result_serial[16]);
int launcher_cover_job_start(const char* url_template, const char* const* serials, int32_t count,
                             const char* destination, LauncherCoverFetch fetch, void* user);
// 0 no job ran, 1 running, else the final state (result_serial may be null).
int32_t launcher_cover_job_poll(char result_serial[16]);
int launcher_cover_job_take_finished();
// Waits for a running job's worker; the launcher calls it as it ends.
void launcher_cover_job_join();
const char* launcher_cover_state_text(int32_t code);

// The game's cover source; the launcher has no game-info field for one yet,
// so a host that has one hands it over here (empty: no download offered).
void morvek_launcher_set_cover_url_template(const char* url_template);
const char* launcher_cover_url_template();

namespace launcher_artwork {
// The pictures in folder/name, front first, then back, disc, others, by name.
std::vector<std::string> scan(const std::string& folder, const std::string& name);
int rank(const std::string& path);
std::string utf8_bytes(const std::string& path);
}  // namespace launcher_artwork
