// The cover download (serials, the URL template, curl through the host's
// spawn service with a deadline, the checks on what came back, the job) and
// the artwork folder scan.
#include "launcher_cover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "launcher_platform.h"
#include "psx_host_options.h"
#include "psx_host_process.h"

namespace fs = std::filesystem;

namespace {

// An exclusive limit: the longest template accepted has 399 characters, which with its terminator
// exactly fills CoverJob::url_template.
constexpr size_t kTemplateMax = 400;
constexpr size_t kDestMax = 1024;
// The first is the default wait passed to the host's spawn call. It outlasts curl's own 20 second
// limit, so curl normally ends by itself and reports why.
constexpr int kDeadlineMs = 30000, kGraceMs = 5000;

// PSX_COVER_DEADLINE_MS may only shorten the wait (a test of the deadline
// need not sit through it).
int deadline_ms() {
    const char* v = psx_host_option("PSX_COVER_DEADLINE_MS");
    // Text that is no number parses as 0 and falls back to the default, as does a value under 100
    // or from 30000 up: "5000" gives 5000, "50" gives 30000.
    const long ms = v && *v ? std::strtol(v, nullptr, 10) : 0;
    return ms >= 100 && ms < kDeadlineMs ? int(ms) : kDeadlineMs;
}

bool url_char(char c) { return std::isalnum(uint8_t(c)) || c == '-' || c == '.' || c == '/' || c == '_'; }

bool executable_file(const std::string& path) {
    struct stat st {};
    // stat() follows links, so a link to a program passes, while a folder, which often has its
    // execute bit set, is kept out by S_ISREG.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Gives -1 for null, a missing path or anything but a regular file, so an empty file (0) stays
// distinct from no file.
long file_size(const char* path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return long(st.st_size);
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
bool side_ok(uint32_t v) { return v >= 64 && v <= 4096; }

// The JPEG's first frame header: true with its size for SOF0..SOF2.
bool jpeg_size(const std::vector<uint8_t>& b, uint32_t* w, uint32_t* h) {
    // Starts past the two-byte start marker, which the caller has already matched. The step cap
    // bounds the walk through long runs of fill bytes or tiny segments.
    size_t pos = 2;
    for (int step = 0; step < 4096 && pos + 1 < b.size(); ++step) {
        if (b[pos] != 0xFF) return false;
        const uint8_t m = b[pos + 1];
        // Any number of 0xFF fill bytes may precede a marker, so only one byte is skipped and the
        // next is looked at again.
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the following
        // marker for a length.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        // A stuffed zero, a second start, the end or the scan data before a frame header means
        // there is no size to be had.
        if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return false;
        if (pos + 4 > b.size()) return false;
        // The length counts its own two bytes but not the marker's two. With the marker at 2 and a
        // length of 17, the segment ends at 21 and the file must reach that far.
        const uint32_t len = be16(&b[pos + 2]);
        if (len < 2 || pos + 2 + len > b.size()) return false;
        if (m >= 0xC0 && m <= 0xC2) {
            // Eight bytes cover the fixed part of the frame header, so f[5] below stays inside the
            // segment already checked against the file's end.
            if (len < 8) return false;
            const uint8_t* f = &b[pos + 4];
            const uint32_t comps = f[5];
            // The length must match the component count: 8 fixed bytes and 3 for each component,
            // so 17 for three components and 11 for one. Height is stored before width.
            if (comps < 1 || comps > 4 || len != 3 * comps + 8) return false;
            *h = be16(f + 1);
            *w = be16(f + 3);
            return true;
        }
        // The remaining frame types are refused. 0xC4, 0xC8 and 0xCC lie in the same range but are
        // no frame headers, so they are stepped over like other segments.
        if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF)) return false;
        pos += 2 + len;
    }
    return false;
}

// One download at a time. The inputs are written before the worker starts and left alone while
// phase is 1, so the worker reads them without the lock. The lock covers phase, finished and the
// results. It does not cover the thread object, so starting and joining belong on one thread.
struct CoverJob {
    std::mutex lock;
    std::thread worker;
    char url_template[kTemplateMax] = {};
    char serials[4][16] = {};
    int32_t serial_count = 0;
    char destination[kDestMax + 4] = {};
    LauncherCoverFetch fetch = nullptr;
    void* user = nullptr;
    char result_serial[16] = {};
    int32_t state = 0;
    int32_t phase = 0;  // 0 idle, 1 running, 2 done
    // Raised once at the end of a run and cleared by whoever takes it, while phase stays 2 until
    // the next start.
    int32_t finished = 0;
};
// Destroying a std::thread that is still joinable terminates the process, so
// launcher_cover_job_join() has to run before exit once a job was started.
CoverJob s_job;

std::string s_template;

}  // namespace

// Brings the spellings of a serial to one form: "ABCD-12345", "abcd_123.45" and "ABCD12345" all
// give "ABCD-12345". The output is emptied first and stays so on refusal. A short text ends the
// parse at its terminator, which is neither letter nor digit.
int launcher_cover_serial(const char* text, char out[16]) {
    if (out) out[0] = '\0';
    if (!text || !out) return 0;
    const char* p = text;
    char letters[4], digits[5];
    for (char& l : letters) {
        // The test for 0x80 keeps out accented letters that some locales count as alphabetic.
        if (!std::isalpha(uint8_t(*p)) || uint8_t(*p) >= 0x80) return 0;
        l = char(std::toupper(uint8_t(*p++)));
    }
    if (*p == '-' || *p == '_') ++p;
    for (int i = 0; i < 5; ++i) {
        // A dot is accepted only between the third and fourth digit, as in "123.45".
        if (i == 3 && *p == '.') ++p;
        if (*p < '0' || *p > '9') return 0;
        digits[i] = *p++;
    }
    if (*p) return 0;
    // The two arrays have no terminators, so the precisions are what stops snprintf at their ends.
    std::snprintf(out, 16, "%.4s-%.5s", letters, digits);
    return 1;
}

int launcher_cover_template_ok(const char* t) {
    if (!t || std::strncmp(t, "https://", 8) != 0) return 0;
    const size_t n = std::strlen(t);
    if (n >= kTemplateMax || !std::isalnum(uint8_t(t[8]))) return 0;
    bool marker = false;
    for (size_t i = 8; i < n;) {
        // The marker is tried first because its braces are refused as single characters; an
        // unknown or unclosed "{...}" therefore fails the template.
        if (!std::strncmp(t + i, "{serial}", 8)) {
            marker = true;
            i += 8;
        } else if (url_char(t[i])) {
            ++i;
        } else {
            return 0;
        }
    }
    return marker ? 1 : 0;
}

int launcher_cover_fetch_offered(const char* t, int cover_present) {
    return !cover_present && launcher_cover_template_ok(t) ? 1 : 0;
}

int launcher_cover_url(const char* t, const char* serial, char* out, size_t out_size) {
    if (!out || !out_size) return 0;
    out[0] = '\0';
    char norm[16];
    if (!launcher_cover_template_ok(t) || !launcher_cover_serial(serial, norm)) return 0;
    // The normalised serial holds only letters, digits and "-", so it needs
    // no percent-encoding; nothing else of the player's reaches the URL.
    std::string url;
    // Each marker grows by two characters, from the 8 of "{serial}" to the 10 of a serial, so a
    // template with many markers can outgrow the caller's buffer.
    for (const char* p = t; *p;) {
        if (!std::strncmp(p, "{serial}", 8)) {
            url += norm;
            p += 8;
        } else {
            url += *p++;
        }
    }
    // All or nothing: a URL that does not fit leaves the output empty, never cut to a different
    // address.
    if (url.size() + 1 > out_size) return 0;
    std::memcpy(out, url.c_str(), url.size() + 1);
    return 1;
}

// A path set by PSX_COVER_CURL replaces the search altogether. If it cannot be run the result is
// empty, with no fallback to the system's curl.
std::string launcher_cover_tool_path() {
    if (const char* forced = psx_host_option("PSX_COVER_CURL"); forced && *forced)
        return executable_file(forced) ? forced : std::string();
    if (executable_file("/usr/bin/curl")) return "/usr/bin/curl";
    return psx_host_find_program("curl");
}

int launcher_cover_tool_available() { return launcher_cover_tool_path().empty() ? 0 : 1; }

// The default LauncherCoverFetch. Its results steer launcher_cover_fetch_sync(): 0 downloaded, 1
// the server said 404, 2 any other failure, 3 no curl. On anything but 0 after the launch, no
// output file is left behind.
int launcher_cover_fetch_curl(void*, const char* url, const char* output_path) {
    const std::string tool = launcher_cover_tool_path();
    if (tool.empty()) return 3;
    if (!url || std::strncmp(url, "https://", 8) != 0) return 2;
    const size_t tail = std::strlen(url + 8);
    if (!tail || tail > 439) return 2;
    // The same character set as for templates. It also leaves out the braces and brackets that
    // curl would expand as a pattern.
    for (const char* p = url + 8; *p; ++p)
        if (!url_char(*p)) return 2;
    // The longest destination, 1024 bytes, is 1029 with ".part" and so stays under this bound.
    if (!output_path || !*output_path || std::strlen(output_path) >= 1040) return 2;
    const std::string out = output_path, code_path = out + ".code";
    // Without this a file left from an earlier run could pass for this download if curl wrote
    // nothing.
    remove_file(out);
    // Redirects are followed, but both protocol options hold the first request and each redirect
    // to https. The body goes to the output file and the status code to standard output, which is
    // captured in code_path. Without a fail option curl also exits with 0 on a 404, hence the need
    // for the code.
    const std::vector<std::string> argv = {
        tool,     "-s", "-S", "-L", "--max-time",   "20", "--proto", "=https", "--proto-redir",
        "=https", "-o", out,  "-w", "%{http_code}", url};
    const int rc = psx_host_run_to_file(argv, code_path.c_str(), deadline_ms(), kGraceMs);
    char code[9] = {};
    size_t got = 0;
    if (std::FILE* f = std::fopen(code_path.c_str(), "rb")) {
        got = std::fread(code, 1, 8, f);
        std::fclose(f);
    }
    remove_file(code_path);
    // Exactly three digits are wanted: an empty capture or "2000" is refused, while "200" followed
    // by a line end passes.
    if (got < 3 || (got > 3 && code[3] >= '0' && code[3] <= '9')) {
        remove_file(out);
        return 2;
    }
    int status = 0;
    if (std::isdigit(uint8_t(code[0])) && std::isdigit(uint8_t(code[1])) && std::isdigit(uint8_t(code[2])))
        status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    const bool ran = rc == 0;
    // Both are required: a transfer cut off midway can carry status 200 with a failing exit code.
    if (ran && status == 200) return 0;
    remove_file(out);
    return ran && status == 404 ? 1 : 2;
}

// Decides from the bytes, not the file's name, whether this is a PNG or JPEG with sides of 64 to
// 4096. The sizes are zeroed at the start and filled in only on success; either pointer may be
// null.
int launcher_cover_check_file(const char* path, int32_t* width, int32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    const long size = file_size(path);
    // The lower bound also keeps the fixed header reads below, up to byte 23, inside the buffer.
    if (size < 1024 || size > 8388608) return 0;
    std::vector<uint8_t> b(static_cast<size_t>(size));
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    const bool read = std::fread(b.data(), 1, b.size(), f) == b.size();
    std::fclose(f);
    if (!read) return 0;
    uint32_t w = 0, h = 0;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!std::memcmp(b.data(), kPng, 8)) {
        // A PNG's first chunk must be IHDR with 13 bytes of data: its length is at 8, its name at
        // 12, the width at 16 and the height at 20.
        if (be32(&b[8]) != 13 || std::memcmp(&b[12], "IHDR", 4)) return 0;
        w = be32(&b[16]);
        h = be32(&b[20]);
    } else if (b[0] == 0xFF && b[1] == 0xD8) {
        if (!jpeg_size(b, &w, &h)) return 0;
    } else {
        return 0;
    }
    if (!side_ok(w) || !side_ok(h)) return 0;
    // The decoder's own header read must agree before anything is decoded.
    int32_t iw = 0, ih = 0;
    if (!launcher_image_info(path, &iw, &ih) || iw > 4096 || ih > 4096 || iw <= 0 || ih <= 0) return 0;
    if (width) *width = int32_t(w);
    if (height) *height = int32_t(h);
    return 1;
}

// Blocks until a serial yields a picture or all have been tried. Each download lands beside the
// destination as ".part" and is moved over it only after the file check, so a bad answer does not
// touch the old cover.
int32_t launcher_cover_fetch_sync(const char* url_template, const char* const* serials, int32_t count,
                                  const char* destination, LauncherCoverFetch fetch, void* user,
                                  char result_serial[16]) {
    if (result_serial) result_serial[0] = '\0';
    if (!destination || !*destination || std::strlen(destination) > kDestMax) return LAUNCHER_COVER_NOT_SAVED;
    if (!launcher_cover_template_ok(url_template)) return LAUNCHER_COVER_NO_SOURCE;
    if (!fetch) fetch = launcher_cover_fetch_curl;
    const std::string part = std::string(destination) + ".part";
    if (!serials || count <= 0) return LAUNCHER_COVER_NO_SERIAL;
    // What went wrong over all serials. At the end a wrong file outranks a failure and a failure
    // outranks "not found": a 404 followed by a network error reports FAILED.
    bool tried = false, not_picture = false, failed = false;
    std::vector<std::string> seen;
    for (int32_t i = 0; i < count; ++i) {
        char norm[16], url[448];
        if (!launcher_cover_serial(serials[i], norm)) continue;
        // Compared after normalising, so two spellings of one serial cost a single request.
        if (std::find(seen.begin(), seen.end(), norm) != seen.end()) continue;
        seen.emplace_back(norm);
        if (!launcher_cover_url(url_template, norm, url, sizeof url)) continue;
        tried = true;
        remove_file(part);
        const int r = fetch(user, url, part.c_str());
        // Without a tool the remaining serials would fare no better, so the loop ends here, but an
        // earlier serial's outcome still takes precedence in the report.
        if (r == 3) {
            remove_file(part);
            return not_picture ? LAUNCHER_COVER_NOT_PICTURE : failed ? LAUNCHER_COVER_FAILED : LAUNCHER_COVER_NO_TOOL;
        }
        if (r == 1 || r == 2) {
            failed = failed || r == 2;
            remove_file(part);
            continue;
        }
        if (r == 0 && launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
            // One rename over the old cover: never a moment without a file
            // unless the rename itself cannot be made.
            if (std::rename(part.c_str(), destination) != 0) {
                // Second attempt for a rename that will not replace an existing file. If this one
                // fails too, the old cover is already gone.
                remove_file(destination);
                if (std::rename(part.c_str(), destination) != 0) {
                    remove_file(part);
                    return LAUNCHER_COVER_NOT_SAVED;
                }
            }
            if (result_serial) std::snprintf(result_serial, 16, "%s", norm);
            return LAUNCHER_COVER_SAVED;
        }
        remove_file(part);
        not_picture = true;
    }
    if (!tried) return LAUNCHER_COVER_NO_SERIAL;
    if (not_picture) return LAUNCHER_COVER_NOT_PICTURE;
    return failed ? LAUNCHER_COVER_FAILED : LAUNCHER_COVER_NOT_FOUND;
}

// Returns 1 when a worker was started and 0 for an unusable destination, a job still running or a
// thread that could not be created. A bad template or a list without a serial is not refused here;
// the worker reports it as the job's state.
int launcher_cover_job_start(const char* url_template, const char* const* serials, int32_t count,
                             const char* destination, LauncherCoverFetch fetch, void* user) {
    if (!destination || !*destination || std::strlen(destination) > kDestMax) return 0;
    CoverJob& j = s_job;
    {
        std::lock_guard<std::mutex> g(j.lock);
        if (j.phase == 1) return 0;
    }
    // Needed even though the work is over, because assigning to a thread that is still joinable
    // terminates the process.
    if (j.worker.joinable()) j.worker.join();  // the last run's worker has ended
    std::lock_guard<std::mutex> g(j.lock);
    j.serial_count = 0;
    // Keeps the first four distinct serials in the caller's order, which is the order they are
    // tried in.
    for (int32_t i = 0; serials && i < count && j.serial_count < 4; ++i) {
        char norm[16];
        if (!launcher_cover_serial(serials[i], norm)) continue;
        bool dup = false;
        for (int32_t k = 0; k < j.serial_count; ++k) dup = dup || !std::strcmp(j.serials[k], norm);
        if (!dup) std::memcpy(j.serials[j.serial_count++], norm, 16);
    }
    const size_t tn = url_template ? std::strlen(url_template) : 0;
    // A template that is too long is dropped whole, since a cut one could still pass the check and
    // name another address.
    std::snprintf(j.url_template, sizeof j.url_template, "%s", tn && tn < kTemplateMax ? url_template : "");
    std::snprintf(j.destination, sizeof j.destination, "%s", destination);
    j.fetch = fetch ? fetch : launcher_cover_fetch_curl;
    j.user = user;
    j.result_serial[0] = '\0';
    j.finished = 0;
    j.state = LAUNCHER_COVER_FAILED;
    j.phase = 1;
    try {
        j.worker = std::thread([&j] {
            const char* list[4] = {j.serials[0], j.serials[1], j.serials[2], j.serials[3]};
            char result[16] = {};
            const int32_t state =
                launcher_cover_fetch_sync(j.url_template, list, j.serial_count, j.destination, j.fetch, j.user, result);
            // Taken only to publish the outcome. The transfer runs without it, so a poll from the
            // drawing code does not wait for the network.
            std::lock_guard<std::mutex> done(j.lock);
            std::memcpy(j.result_serial, result, sizeof result);
            j.state = state;
            j.phase = 2;
            j.finished = 1;
        });
    } catch (...) {
        // The thread could not be created; going back to idle lets a later start try again.
        j.phase = 0;
        return 0;
    }
    return 1;
}

// Gives 0 before any job, 1 while one runs, and then its final code on each call until the next
// start. The serial is filled in only once the job has ended, and only a saved cover has one.
int32_t launcher_cover_job_poll(char result_serial[16]) {
    std::lock_guard<std::mutex> g(s_job.lock);
    if (result_serial) result_serial[0] = '\0';
    if (s_job.phase == 0) return 0;
    if (s_job.phase == 1) return 1;
    if (result_serial) std::memcpy(result_serial, s_job.result_serial, 16);
    return s_job.state;
}

// Returns 1 once for each finished run, letting a caller that polls every frame react to the end a
// single time.
int launcher_cover_job_take_finished() {
    std::lock_guard<std::mutex> g(s_job.lock);
    const int f = s_job.finished;
    s_job.finished = 0;
    return f;
}

// Waits for the worker to end by itself; nothing here cancels a transfer. Does nothing when no
// worker was started.
void launcher_cover_job_join() {
    if (s_job.worker.joinable()) s_job.worker.join();
}

// The numbers have to stay in step with the LAUNCHER_COVER_ codes that callers pass in; 0 and
// unknown codes give no text.
const char* launcher_cover_state_text(int32_t code) {
    switch (code) {
        case 1: return "Fetching the cover...";
        case 2: return "Cover saved.";
        case 3: return "No cover for this disc at the source.";
        case 4: return "The cover could not be fetched (no network?).";
        case 5: return "The file that came back is not a picture.";
        case 6: return "This disc has no serial to look up.";
        case 7: return "This system has no curl to fetch the cover with.";
        case 8: return "The cover could not be saved in the game folder.";
        case 9: return "This game does not name a place to fetch covers from.";
        default: return "";
    }
}

void morvek_launcher_set_cover_url_template(const char* url_template) { s_template = url_template ? url_template : ""; }
// The pointer is into s_template and holds only until the template is set again.
const char* launcher_cover_url_template() { return s_template.c_str(); }

namespace launcher_artwork {

// Looks at the file name alone, so a folder called "front" has no effect. The tests run in order:
// "disc-front.png" is 0, not 2.
int rank(const std::string& path) {
    std::string name = fs::u8path(path).filename().string();
    for (char& c : name) c = char(std::tolower(uint8_t(c)));
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

std::string utf8_bytes(const std::string& path) { return fs::u8path(path).string(); }

std::vector<std::string> scan(const std::string& folder, const std::string& name) {
    std::vector<std::string> out;
    // The name must be a single folder name: with separators and a leading dot refused, neither
    // ".." nor a nested path can lead out of the artwork folder.
    if (name.empty() || name.size() > 64 || name[0] == '.') return out;
    for (char c : name)
        if (!std::isalnum(uint8_t(c)) && c != '-' && c != '.' && c != '_') return out;
    std::error_code ec;
    fs::path dir = fs::absolute(fs::u8path(folder) / fs::u8path(name), ec);
    if (ec) return out;
    dir = dir.lexically_normal();
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // A folder that is missing or cannot be opened sets ec, so the loop is skipped and the list is
    // empty. An error midway ends the scan with the pictures found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code fe;
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = char(std::tolower(uint8_t(c)));
        if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
        // A picture's name on a link, a FIFO or a folder is told, not followed.
        const bool link = e.is_symlink(fe);
        // The link test has to come first, because is_regular_file() follows links and would
        // accept one that points to a picture.
        if (link || fe || !e.is_regular_file(fe) || fe) {
            std::fprintf(stderr, "kestravo: refused %s: launcher picture, %s\n", e.path().string().c_str(),
                         link ? "a link, not a regular file" : "not a regular file");
            continue;
        }
        const uintmax_t size = e.file_size(fe);
        if (fe || size > 33554432u) {
            std::fprintf(stderr,
                         "kestravo: refused %s: launcher picture, %ju bytes, more than the 33554432-byte limit\n",
                         e.path().string().c_str(), size);
            continue;
        }
        out.push_back(e.path().string());
    }
    // Directory order is unspecified, so the path breaks ties within a rank: "b-front.png",
    // "a-back.png", "a.png" is a sorted result.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    return out;
}

}  // namespace launcher_artwork
