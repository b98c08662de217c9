// kv-mkdisc: writes a PS1 disc image from a folder, as a 2,048-byte .iso and
// as a raw .bin/.cue with an optional CD audio track.
//
//   kv-mkdisc [--volume NAME] [--audio-seconds N] [--data-end MM:SS:FF] [--demo] [--raw-2448] <folder|-> <out-dir>
//             <base>
//
// --data-end makes the data track run to that absolute time, a full-length
// disc whose sectors past the files read as zeros (the cue sheet's POSTGAP;
// nothing more is written).
//
// --demo adds a SYSTEM.CNF and a tiny PS-X EXE (SLUS_000.01) so a fixture
// can be made without any files; "-" as folder means no folder.
//
// --raw-2448 also writes <base>.raw, the whole disc as a raw reader dumps it:
// 2,448-byte sectors, each the 2,352-byte sector and 96 subchannel bytes.
#include "disc_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static int usage() {
    std::fprintf(stderr,
                 "usage: kv-mkdisc [--volume NAME] [--audio-seconds N] [--data-end MM:SS:FF] [--demo] [--raw-2448] "
                 "<folder|-> <out-dir> <base>\n");
    return 2;
}

int main(int argc, char** argv) {
    std::string volume = "KESTRAVO_FIXTURE";
    double audio_seconds = 4.0;
    bool demo = false, raw_2448 = false;
    long data_end = -1;  // the data track's last sector, absolute
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--volume" && i + 1 < argc) volume = argv[++i];
        else if (a == "--audio-seconds" && i + 1 < argc) audio_seconds = std::atof(argv[++i]);
        else if (a == "--demo") demo = true;
        else if (a == "--raw-2448") raw_2448 = true;
        else if (a == "--data-end" && i + 1 < argc) {
            unsigned m = 0, s = 0, f = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || m > 99 || s > 59 || f > 74)
                return usage();
            data_end = long(m) * 4500 + long(s) * 75 + long(f);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") return usage();
        else pos.push_back(a);
    }
    if (pos.size() != 3 || !(audio_seconds >= 0 && audio_seconds <= 600)) return usage();  // NaN fails too

    std::vector<disc_fixture::FileSpec> files;
    std::string err;
    if (pos[0] != "-" && !disc_fixture::load_folder(pos[0], &files, &err)) {
        std::fprintf(stderr, "kv-mkdisc: %s\n", err.c_str());
        return 1;
    }
    if (demo) {
        std::string cnf = disc_fixture::make_system_cnf("SLUS_000.01");
        files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        files.push_back({"SLUS_000.01", disc_fixture::make_demo_exe()});
    }
    disc_fixture::IsoImage iso;
    if (!disc_fixture::build_iso(volume, files, &iso, &err)) {
        std::fprintf(stderr, "kv-mkdisc: %s\n", err.c_str());
        return 1;
    }
    std::vector<uint8_t> audio;
    if (audio_seconds > 0) audio = disc_fixture::make_tone_pcm(uint32_t(audio_seconds * 75), 441.0);
    uint32_t postgap = 0;
    if (data_end >= 0) {
        const long files_end = long(iso.sector_count()) + 150;  // first absolute sector past the files
        if (data_end + 1 < files_end) {
            std::fprintf(stderr, "kv-mkdisc: the files run past --data-end\n");
            return 1;
        }
        postgap = uint32_t(data_end + 1 - files_end);
    }
    disc_fixture::DiscSet set;
    if (!disc_fixture::write_disc_set(pos[1], pos[2], iso, audio, &set, &err, postgap)) {
        std::fprintf(stderr, "kv-mkdisc: %s\n", err.c_str());
        return 1;
    }
    std::printf("wrote %s (%u sectors)\nwrote %s\n", set.iso_path.c_str(), iso.sector_count(),
                set.data_bin_path.c_str());
    if (!set.audio_bin_path.empty()) std::printf("wrote %s\n", set.audio_bin_path.c_str());
    std::printf("wrote %s\n", set.cue_path.c_str());
    if (raw_2448) {
        const std::string path = pos[1] + "/" + pos[2] + ".raw";
        uint32_t sectors = 0;
        if (!disc_fixture::write_raw_2448_dump(set, path, &sectors, &err)) {
            std::fprintf(stderr, "kv-mkdisc: %s\n", err.c_str());
            return 1;
        }
        std::printf("wrote %s (%u sectors of 2448 bytes)\n", path.c_str(), sectors);
    }
    return 0;
}
