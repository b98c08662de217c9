// The regional front: a package may hold one build per regional edition of
// the disc, listed in "regional-launch.toml" at its root. Whichever build
// starts, the one made for the chosen disc is the one that runs; the choice
// is remembered in "europe-selection.toml" beside the catalogue. Without a
// catalogue within four folders of the program nothing here does anything.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4::regional {

struct Profile {
    std::string id;  // the disc's serial as its identification gives it
    std::string sha256;  // 64 lower-case hex digits of the image file
    uint64_t size = 0;
    std::filesystem::path backend;  // canonical, inside the package
};

extern std::vector<Profile> profiles;
extern std::filesystem::path self, root;
extern bool disc_selection_locked;
extern std::vector<std::string> launch_flags;
extern std::string selected_disc;

// At the top of main: -1 goes on starting here, anything else is the exit
// code (a hand-over to another build, a probe, a failure).
int startup(int argc, char** argv);
// The catalogue's text for a package rooted at `package` (canonical): its
// profiles in order, backends made canonical inside the package, and
// whether the disc choice is locked. Throws (a std::exception) on a bad one;
// whether this build is declared is the caller's check.
std::vector<Profile> parse_catalogue(const std::string& text, const std::filesystem::path& package, bool* locked);
// Reads the catalogue near `argv0` (bounded, a regular file only) through
// parse_catalogue; throws std::runtime_error on a bad one.
void load(const char* argv0);
// The remembered choice's text as it is stored, and the disc read back from
// such a text (throws a std::exception on a bad one).
std::string selection_record_text(const std::string& profile, const std::string& disc);
std::string selection_record_disc(const std::string& text);
// The launcher's pick: 0 no catalogue or this build's disc, 1 another build
// takes it (armed for handoff), -1 not identified.
int picked(const std::string& disc);
// Starts the armed build: 0 started, 1 nothing armed or the start failed.
int handoff();

// The spawn vector's arguments as a Windows command-line splitter would need
// them quoted (every argument quoted, backslashes before a quote doubled).
std::string win_cmdline_quote(const std::string& arg);
// The arguments passed on to another build: the front's own options, --disc
// and --game with their values left out.
std::vector<std::string> passed_on(int argc, char** argv);

}  // namespace PSXMorvekV4::regional
