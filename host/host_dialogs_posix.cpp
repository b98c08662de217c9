/*
 * Shows message boxes through SDL and picks files by running an external chooser, zenity first and
 * kdialog when zenity cannot be started. Box text is wrapped to a column count taken from the
 * desktop width before SDL gets it. Both paths return early, with no window, when the headless or
 * the hidden-window flag is set. Filters arrive as one block of label and pattern strings, and the
 * same split feeds the choosers and the flat pattern list.
 */
#include "psx_host_dialogs.h"

#include "psx_host_process.h"

#include <SDL.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

int g_headless;
int g_headless_opengl;
int g_hidden_window;

// g_headless_opengl plays no part in this test.
int psx_host_quiet() { return (g_headless | g_hidden_window) != 0; }

// Greedy wrap that counts UTF-8 characters, not bytes. A full line breaks at its last space, or
// right where it is when it has none: "aa bbbb" at 5 columns becomes "aa" and "bbbb".
std::string psx_host_wrap_lines(const std::string& text, int max_columns) {
    if (max_columns < 1) return text;
    std::string out;
    out.reserve(text.size() + text.size() / size_t(max_columns) + 1);
    size_t line_start = 0;  // in out
    size_t last_space = std::string::npos;  // in out, on the current line
    int columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            out += c;
            line_start = out.size(), last_space = std::string::npos, columns = 0;
            continue;
        }
        // Bytes of the form 10xxxxxx continue a character. They take no column and are never split
        // from their lead byte.
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation && columns == max_columns) {
            if (c == ' ') {  // the break falls on a space: it becomes the break
                out += '\n';
                line_start = out.size(), last_space = std::string::npos, columns = 0;
                continue;
            }
            if (last_space != std::string::npos) {
                out[last_space] = '\n';
                line_start = last_space + 1;
            } else {
                out += '\n';
                line_start = out.size();
            }
            last_space = std::string::npos;
            columns = 0;
            // The characters after the broken space have moved to the new line, so they count
            // towards its columns.
            for (size_t j = line_start; j < out.size(); ++j)
                if ((static_cast<unsigned char>(out[j]) & 0xC0) != 0x80) ++columns;
        }
        if (c == ' ') last_space = out.size();
        out += c;
        if (!continuation) ++columns;
    }
    return out;
}

namespace {

// How many characters of the box's font fit in 80 % of the display's width
// (its lines are not broken by the box itself); 0 when the display is unknown.
int message_box_columns() {
    const bool was_up = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!was_up && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
    SDL_DisplayMode mode{};
    const int width = SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.w : 0;
    if (!was_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The box's font is about 8 pixels a character, its frame some 40.
    constexpr int kCharPixels = 8, kFramePixels = 40;
    const int usable = width * 8 / 10 - kFramePixels;
    // A display 1920 wide gives 1536 - 40 = 1496 usable pixels and 187 columns. At 160 usable
    // pixels or less the result is 0, and the text goes out unwrapped.
    return usable > kCharPixels * 20 ? usable / kCharPixels : 0;
}

}  // namespace

int psx_host_message_box(PsxHostMessageKind kind, const char* title, const char* text) {
    if (psx_host_quiet()) return 0;
    Uint32 flags = kind == PSX_HOST_MESSAGE_ERROR     ? SDL_MESSAGEBOX_ERROR
                   : kind == PSX_HOST_MESSAGE_WARNING ? SDL_MESSAGEBOX_WARNING
                                                      : SDL_MESSAGEBOX_INFORMATION;
    const int columns = message_box_columns();
    const std::string body = columns > 0 ? psx_host_wrap_lines(text ? text : "", columns) : (text ? text : "");
    // The title bar is the window manager's; a long one is cut there.
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", body.c_str(), nullptr) == 0 ? 1 : 0;
}

namespace {

struct FilterPair {
    std::string label, patterns;  // patterns space-separated
};

// Reads label, patterns, label, patterns, each ended by a zero byte, up to an empty string. A
// label with no patterns after it is dropped. Semicolons become spaces, so "*.bin;*.cue" is stored
// as "*.bin *.cue".
std::vector<FilterPair> split_filters(const char* filters) {
    std::vector<FilterPair> out;
    if (!filters) return out;
    for (const char* p = filters; *p;) {
        FilterPair f;
        f.label = p;
        p += f.label.size() + 1;
        if (!*p) break;
        f.patterns = p;
        p += f.patterns.size() + 1;
        for (char& c : f.patterns)
            if (c == ';') c = ' ';
        out.push_back(std::move(f));
    }
    return out;
}

// Runs argv (argv[0] looked up on PATH) with stdout captured. Returns the
// exit status (255 for a chooser that died), or -1 when the program could
// not be started.
int run_capture(const std::vector<std::string>& args, std::string* out) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 onto stdout makes the one copy
    // it keeps.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go before the read loop, or read would never report end of
    // file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out->append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // The wait comes after the pipe is drained, so a child with much output cannot stall on a full
    // pipe. It also reaps the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace

int psx_host_file_chooser_present() {
    return psx_host_find_program("zenity").empty() && psx_host_find_program("kdialog").empty() ? 0 : 1;
}

std::vector<std::string> psx_host_filter_patterns(const char* filters) {
    std::vector<std::string> out;
    for (const FilterPair& f : split_filters(filters)) {
        size_t at = 0;
        while (at < f.patterns.size()) {
            size_t end = f.patterns.find(' ', at);
            if (end == std::string::npos) end = f.patterns.size();
            if (end > at) out.push_back(f.patterns.substr(at, end - at));
            at = end + 1;
        }
    }
    return out;
}

// Returns 1 with the path in *out, 0 when quiet, cancelled or not given an existing regular file,
// and -1 when neither chooser could be started. *out changes only when the result is 1.
int psx_host_pick_file(const char* title, const char* filters, std::string* out) {
    if (psx_host_quiet() || !out) return 0;
    const std::vector<FilterPair> pairs = split_filters(filters);
    std::vector<std::string> zenity = {"zenity", "--file-selection", std::string("--title=") + (title ? title : "")};
    for (const FilterPair& f : pairs) zenity.push_back("--file-filter=" + f.label + " | " + f.patterns);
    std::string chosen;
    int rc = run_capture(zenity, &chosen);
    if (rc < 0) {
        std::vector<std::string> kdialog = {"kdialog", "--title", title ? title : "", "--getopenfilename", "."};
        std::string list;
        // kdialog takes the patterns before the label, one filter to a line; zenity takes the
        // label first.
        for (const FilterPair& f : pairs) list += (list.empty() ? "" : "\n") + f.patterns + "|" + f.label;
        if (!list.empty()) kdialog.push_back(list);
        chosen.clear();
        rc = run_capture(kdialog, &chosen);
        if (rc < 0) return -1;
    }
    if (rc != 0) return 0;  // cancelled
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    std::error_code ec;
    if (chosen.empty() || !std::filesystem::is_regular_file(chosen, ec)) return 0;
    *out = chosen;
    return 1;
}
