// The replay file reader: any bytes read or are refused with a message, and
// a file that reads gives steps that add up to its frame count.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "psx_replay_file.h"

// Puts the input in a temporary file, has replay_file_read turn it into steps, and checks the
// totals of a file that is accepted. The reader returns null on success and a message on refusal,
// and an empty message counts as a failure. For seeds, written() fills in the parts of a small
// recording, runs them through replay_file_write and takes the finished bytes back from another
// temporary file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (32u << 20)) return 0;
    std::FILE* f = std::tmpfile();
    if (!f) return 0;
    if (size && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return 0;
    }
    std::rewind(f);
    // Allocated once at full capacity and reused; entries past step_count may be left from an
    // earlier input, so the sum below stops there.
    static std::vector<ReplayStep> steps(REPLAY_STEP_CAPACITY);
    auto info = std::make_unique<ReplayFileInfo>();
    const char* m = replay_file_read(f, info.get(), steps.data(), uint32_t(steps.size()));
    std::fclose(f);
    if (!m) {
        // Summed in 64 bits so that large repeats do not wrap at 32 bits and match frame_count by
        // chance.
        uint64_t frames = 0;
        for (uint32_t i = 0; i < info->step_count; ++i) frames += steps[i].repeat;
        if (frames != info->frame_count) __builtin_trap();
        if (info->checkpoint.frame != info->frame_count) __builtin_trap();
    } else if (!*m) {
        __builtin_trap();
    }
    return 0;
}

namespace {

std::vector<uint8_t> written(uint32_t frames, bool anchored, const char* name) {
    ReplayIdentity id{};
    std::snprintf(id.build, sizeof id.build, "%s", std::string(40, 'c').c_str());
    std::snprintf(id.serial, sizeof id.serial, "KVDM-00001");
    std::snprintf(id.bios_stem, sizeof id.bios_stem, "bootrom");
    std::snprintf(id.boot_mode, sizeof id.boot_mode, "lle");
    id.disc_digest_kind = 1;
    std::vector<uint8_t> words;
    for (uint32_t i = 0; i < frames; ++i) {
        // Frames 0 to 2 give BFFF and 3 to 6 give FFFF, then the pattern repeats. Each frame takes
        // six bytes, the low byte of this value first, so 30 frames fill 180.
        const uint16_t b = i % 7 < 3 ? 0xBFFF : 0xFFFF;
        words.insert(words.end(), {uint8_t(b), uint8_t(b >> 8), 0x80, 0x7F, 0x80, 0x81});
    }
    auto end = std::make_unique<ReplayCheckpoint>();
    end->frame = frames;
    end->cycle = 1000;
    std::vector<uint8_t> card(REPLAY_CARD_BYTES, 0x33);
    const uint8_t anchor[16] = {1, 2, 3};
    const ReplayDigest digests[2] = {{0, 1, 2, 3, 4}, {frames, 5, 6, 7, 8}};
    const uint32_t thumb[4] = {1, 2, 3, 4};
    ReplayFileParts p{};
    p.identity = &id;
    p.frames = words.data();
    p.frame_count = frames;
    p.end_checkpoint = end.get();
    if (anchored) {
        p.anchor = anchor;
        p.anchor_len = sizeof anchor;
    } else {
        p.power_on = 1;
    }
    p.cards = card.data();
    p.card_mask = 2;
    p.settings = "cd_speed=2\nmods=none\n";
    p.product = "platform=linux-x64\n";
    p.code_set = "count=0\ndigest=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
    p.code_log = "0 A -\n0 K -\n";
    // Two lines of six characters each; the terminator is not counted.
    p.code_log_len = 12;
    p.name = name;
    p.digests = digests;
    p.digest_count = 2;
    p.thumbnail = thumb;
    p.thumb_width = 2;
    p.thumb_height = 2;
    std::FILE* f = std::tmpfile();
    std::vector<uint8_t> out;
    if (!f) return out;
    if (!replay_file_write(f, &p)) {
        // The length comes from the file position the writer leaves, so it must be taken before
        // the rewind.
        out.resize(size_t(std::ftell(f)));
        std::rewind(f);
        if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    }
    std::fclose(f);
    return out;
}

}  // namespace

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    out.push_back({"power_on", written(30, false, "")});
    out.push_back({"anchored_named", written(61, true, "a name")});
}
