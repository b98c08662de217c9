// kv-mktexpack: makes a Hashes.ini texture pack from an image and the key it
// replaces, scaled by a whole factor and optionally recoloured so that the
// replacement is plain to see in a captured frame.
//
//   kv-mktexpack --image FILE --key KEY [--scale N] [--recolour RRGGBB]
//                [--game NAME] [--alias NAME]... OUT
//   kv-mktexpack --dumps DIR [--vram FILE] [--game NAME] [--scale N]
//                [--recolour RRGGBB] OUT
//   kv-mktexpack --fmv-frames DIR --movie NAME [--grid N] [--legacy]
//                [--lba FIRST:STEP] [--scale N] [--recolour RRGGBB] OUT
//
// KEY is the file name the pack gives the replacement. A Hashes.ini key,
// "<texel CRC>-<CLUT CRC>" or "<texel CRC>-index" (eight hex digits each),
// makes a Hashes.ini pack: OUT/Hashes.ini (kept if present) and
// OUT/<NAME>-texture-replacements/<KEY>.png. A config.yaml-format name
// ("texupload-..." or "texpage-...") makes that layout: the image under
// its canonical name in OUT/replacements, and with --alias a config.yaml
// whose Aliases block serves that image under each further name.
//
// With --dumps, every PNG the program dumped into DIR (named by its
// config.yaml-format key) becomes a replacement under the same name. With
// --vram FILE as well (the 1024x512 VRAM words, low byte first, as the
// debug server's vram_peek reads them while the dumped textures are in
// VRAM) the dumps make a Hashes.ini pack instead (hashes_from_dumps).
// With --fmv-frames, the frames make an FMV HD set (fmv_set.cpp).
// --format png|jpg|webp picks the file type of config.yaml-layout and FMV
// images (a Hashes.ini pack takes PNG only).
// --game-id ID (config.yaml layout) declares the title the pack is for in
// OUT/texture-pack.toml, as the install check requires.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <zlib.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#undef STB_IMAGE_WRITE_IMPLEMENTATION
#undef STB_IMAGE_WRITE_STATIC

#include "fmv_set.h"
#include "psx_host_atomic_file.h"
#include "psx_texture_image.h"
#include "psx_texture_png.h"
#include "psx_yaml_texture_key.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kv-mktexpack --image FILE --key KEY [--scale N] [--recolour RRGGBB] [--game NAME] "
                 "[--alias NAME]... OUT\n"
                 "       kv-mktexpack --dumps DIR [--vram FILE] [--game NAME] [--scale N] [--recolour RRGGBB] OUT\n"
                 "       kv-mktexpack --fmv-frames DIR --movie NAME [--grid N] [--legacy] [--lba FIRST:STEP] "
                 "[--scale N] [--recolour RRGGBB] OUT\n");
    return 2;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "kv-mktexpack: %s\n", text.c_str());
    return 1;
}

bool hex_run(const std::string& s, size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool valid_key(const std::string& key) {
    if (!hex_run(key, 0, 8) || key.size() < 9 || key[8] != '-') return false;
    return (key.size() == 17 && hex_run(key, 9, 8)) || key.substr(9) == "index";
}

bool parse_colour(const std::string& s, uint8_t rgb[3]) {
    if (s.size() != 6 || !hex_run(s, 0, 6)) return false;
    const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
    rgb[0] = uint8_t(v >> 16);
    rgb[1] = uint8_t(v >> 8);
    rgb[2] = uint8_t(v);
    return true;
}

struct Look {
    long scale = 1;
    bool recolour = false;
    uint8_t colour[3] = {};
    std::string format = "png";  // or "jpg" (stb_image_write), "webp" (libwebp, lossless)
};

void append(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// The JPEG or WebP file of an RGBA image; empty when the encoder failed.
std::vector<uint8_t> encode(const std::string& format, const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out;
    if (format == "jpg") {
        stbi_write_jpg_to_func(append, &out, w, h, 4, rgba.data(), 95);
    } else {
        uint8_t* data = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &data);
        if (data) out.assign(data, data + size);
        WebPFree(data);
    }
    return out;
}

// Reads an image, scales it by a whole factor, recolours it and publishes
// it as `png` (its extension the chosen format's); 0, or 1 with the failure
// printed. An existing file is never replaced.
int publish(const DecodedTextureImage& src, fs::path png, const Look& look);

int write_replacement(const std::string& image_path, const fs::path& png, const Look& look) {
    std::ifstream in(image_path, std::ios::binary);
    if (!in) return fail("cannot read " + image_path);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedTextureImage src;
    std::string message;
    if (!texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxBytes, &src, &message))
        return fail(image_path + ": " + message);
    return publish(src, png, look);
}

// An RGBA image scaled, recoloured and published as `png` (its extension
// the chosen format's).
int publish(const DecodedTextureImage& src, fs::path png, const Look& look) {
    if (look.format != "png") png.replace_extension("." + look.format);
    std::string message;
    const uint64_t scale = uint64_t(look.scale);
    const uint64_t w = uint64_t(src.width) * scale, h = uint64_t(src.height) * scale;
    if (w > uint64_t(kTextureImageMaxSide) || h > uint64_t(kTextureImageMaxSide) || w * h * 4 > kTextureImageMaxBytes)
        return fail("the scaled image exceeds the replacement limits (8192 a side, 64 MiB)");
    std::vector<uint8_t> dst(size_t(w * h * 4));
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const uint8_t* s = &src.pixels[size_t(((y / scale) * uint64_t(src.width) + x / scale) * 4)];
            uint8_t* d = &dst[size_t((y * w + x) * 4)];
            std::memcpy(d, s, 4);
            if (look.recolour) std::memcpy(d, look.colour, 3);
        }
    if (look.format != "png") {
        const std::vector<uint8_t> file = encode(look.format, dst, int(w), int(h));
        std::error_code ec;
        fs::create_directories(png.parent_path(), ec);
        if (fs::exists(png, ec)) return fail(png.string() + " exists already");
        if (file.empty() || morvek_atomic_file_create(png.c_str(), file.data(), file.size()) != 1)
            return fail("cannot write " + png.string());
    } else if (!texture_png_publish(png.string(), dst.data(), uint32_t(w), uint32_t(h), &message)) {
        return fail(png.string() + ": " + message);
    }
    std::printf("%s (%llux%llu)\n", png.string().c_str(), static_cast<unsigned long long>(w),
                static_cast<unsigned long long>(h));
    return 0;
}

// The dumps in the folder (links skipped), in name order, with their keys.
std::vector<std::pair<fs::path, YamlTextureKey>> dumped(const fs::path& dumps, std::error_code& ec) {
    std::vector<std::pair<fs::path, YamlTextureKey>> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dumps, ec)) {
        YamlTextureKey key{};
        const std::string name = e.path().filename().string();
        if (!e.is_symlink() && e.is_regular_file() && yaml_texture_parse_name(name.c_str(), &key))
            files.emplace_back(e.path(), key);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return files;
}

// Every dump in the folder (links skipped) under its canonical name.
int from_dumps(const fs::path& dumps, const fs::path& root, const Look& look) {
    std::error_code ec;
    const auto files = dumped(dumps, ec);
    if (ec) return fail("cannot read " + dumps.string() + ": " + ec.message());
    if (files.empty()) return fail(dumps.string() + " holds no dumped texture");
    for (const auto& [f, key] : files) {
        const fs::path png = root / "replacements" / (stem(key) + ".png");
        if (fs::exists(png, ec)) return fail(png.string() + " exists already");
        if (write_replacement(f.string(), png, look)) return 1;
    }
    return 0;
}

uint32_t crc_words(const uint16_t* words, size_t n) {
    uLong crc = crc32(0, Z_NULL, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b[2] = {uint8_t(words[i]), uint8_t(words[i] >> 8)};
        crc = crc32(crc, b, 2);
    }
    return uint32_t(crc);
}

uint8_t channel(uint16_t c, int shift) { return uint8_t((((c >> shift) & 31) * 255 + 15) / 31); }

// A Hashes.ini pack from dumps and the VRAM they were drawn from. A dump is
// named by the XXH3 of its upload and of the palette entries it uses and
// shows only the area drawn, while a Hashes.ini key is the CRC-32 of the
// whole upload and of its whole palette: the upload is found in the VRAM
// image by its XXH3 and size, the palette at every CLUT position whose
// first entries have the dump's palette hash, and the replacement is the
// whole upload through that palette with each dump of the pair drawn over
// it at its place.
int hashes_from_dumps(const fs::path& dumps, const std::string& vram_path, const fs::path& root,
                      const std::string& game, const Look& look) {
    if (look.format != "png") return fail("a Hashes.ini pack takes PNG replacements only");
    std::ifstream in(vram_path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != 1024 * 512 * 2) return fail(vram_path + " is not a 1024x512 VRAM image (1 MiB)");
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    std::error_code ec;
    const auto files = dumped(dumps, ec);
    if (ec) return fail("cannot read " + dumps.string() + ": " + ec.message());
    struct Replacement {
        DecodedTextureImage image;
    };
    std::map<std::string, Replacement> out;  // by Hashes.ini key
    for (const auto& [file, key] : files) {
        const std::string name = file.filename().string();
        if (key.kind != YAML_TEXTURE_UPLOAD) {
            std::fprintf(stderr, "kv-mktexpack: %s: a texture-page dump names no upload; skipped\n", name.c_str());
            continue;
        }
        const uint32_t sw = key.src_width, sh = key.src_height, k = 4u >> key.format;
        int ux = -1, uy = -1;
        for (uint32_t y = 0; y + sh <= 512 && ux < 0; ++y)
            for (uint32_t x = 0; x + sw <= 1024; ++x)
                if (yaml_texture_hash_rect(vram.data(), vram.size(), x, y, sw, sh) == key.hash) {
                    ux = int(x), uy = int(y);
                    break;
                }
        if (ux < 0) {
            std::fprintf(stderr, "kv-mktexpack: %s: its upload is not in the VRAM image; skipped\n", name.c_str());
            continue;
        }
        std::vector<uint16_t> upload;
        for (uint32_t r = 0; r < sh; ++r)
            upload.insert(upload.end(), &vram[size_t(uy + r) * 1024 + ux], &vram[size_t(uy + r) * 1024 + ux + sw]);
        const uint32_t tex_crc = crc_words(upload.data(), upload.size());
        // Every CLUT position the dump's palette may have come from.
        const uint32_t entries = key.format == YAML_TEXTURE_P4 ? 16 : key.format == YAML_TEXTURE_P8 ? 256 : 0;
        std::vector<std::pair<uint32_t, const uint16_t*>> palettes;  // CRC-32, entries
        if (!entries) palettes.emplace_back(0, nullptr);
        const uint32_t used = uint32_t(key.palette_max - key.palette_min + 1);
        for (uint32_t y = 0; entries && y < 512; ++y)
            for (uint32_t x = 0; x + entries <= 1024; x += 16) {
                const uint16_t* clut = &vram[size_t(y) * 1024 + x];
                if (yaml_texture_hash_words_le(clut, used) != key.palette_hash) continue;
                const uint32_t crc = crc_words(clut, entries);
                if (std::none_of(palettes.begin(), palettes.end(), [&](const auto& p) { return p.first == crc; }))
                    palettes.emplace_back(crc, clut);
            }
        if (palettes.empty()) {
            std::fprintf(stderr, "kv-mktexpack: %s: its palette is not in the VRAM image; skipped\n", name.c_str());
            continue;
        }
        std::ifstream d(file, std::ios::binary);
        const std::vector<uint8_t> png((std::istreambuf_iterator<char>(d)), std::istreambuf_iterator<char>());
        DecodedTextureImage dump;
        std::string message;
        if (!texture_image_decode(png.data(), png.size(), kTextureImageMaxBytes, &dump, &message))
            return fail(file.string() + ": " + message);
        for (const auto& [clut_crc, clut] : palettes) {
            char hashes_key[24];
            std::snprintf(hashes_key, sizeof hashes_key, "%08x-%08x", tex_crc, clut_crc);
            auto [it, fresh] = out.try_emplace(hashes_key);
            DecodedTextureImage& img = it->second.image;
            const uint32_t w = sw * k, h = sh;
            if (fresh) {
                // The upload as the title draws it through this palette.
                img.width = int(w);
                img.height = h;
                img.pixels.assign(size_t(w) * h * 4, 0);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint16_t word = upload[size_t(y) * sw + x / k];
                        const uint16_t c = k == 4   ? clut[(word >> (x % 4 * 4)) & 15]
                                           : k == 2 ? clut[(word >> (x % 2 * 8)) & 255]
                                                    : word;
                        uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
                        p[0] = channel(c, 0), p[1] = channel(c, 5), p[2] = channel(c, 10), p[3] = c ? 255 : 0;
                    }
            }
            for (uint32_t y = 0; y < dump.height && key.offset_y + y < h; ++y)
                for (uint32_t x = 0; x < uint32_t(dump.width) && key.offset_x + x < w; ++x)
                    std::memcpy(&img.pixels[(size_t(key.offset_y + y) * w + key.offset_x + x) * 4],
                                &dump.pixels[(size_t(y) * dump.width + x) * 4], 4);
        }
    }
    if (out.empty()) return fail(dumps.string() + " holds no dump whose upload is in the VRAM image");
    const fs::path folder = root / (game + "-texture-replacements");
    for (const auto& [hashes_key, r] : out) {
        const fs::path png = folder / (hashes_key + ".png");
        if (fs::exists(png, ec)) return fail(png.string() + " exists already");
        if (publish(r.image, png, look)) return 1;
    }
    const fs::path ini = root / "Hashes.ini";
    static const char kIni[] = "[hashes]\n";
    if (!fs::exists(ini, ec) && morvek_atomic_file_store(ini.c_str(), kIni, sizeof kIni - 1) != 1)
        return fail("cannot write " + ini.string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path, key, game = "kv", out, dumps, vram;
    std::vector<std::string> aliases;
    Look look;
    FmvSetRequest fmv;
    std::string game_id;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--image" && has_value) {
            image_path = argv[++i];
        } else if (a == "--fmv-frames" && has_value) {
            fmv.frames = argv[++i];
        } else if (a == "--movie" && has_value) {
            fmv.movie = argv[++i];
        } else if (a == "--grid" && has_value) {
            fmv.grid = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--legacy") {
            fmv.legacy = true;
        } else if (a == "--lba" && has_value) {
            if (std::sscanf(argv[++i], "%u:%u", &fmv.lba_first, &fmv.lba_step) != 2 || fmv.lba_step == 0)
                return fail("--lba takes FIRST:STEP sectors");
        } else if (a == "--game-id" && has_value) {
            game_id = argv[++i];
            for (char c : game_id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
                    return fail("--game-id takes letters, digits, '-', '_' and '.'");
        } else if (a == "--format" && has_value) {
            look.format = argv[++i];
            if (look.format != "png" && look.format != "jpg" && look.format != "webp")
                return fail("--format takes png, jpg or webp");
        } else if (a == "--dumps" && has_value) {
            dumps = argv[++i];
        } else if (a == "--vram" && has_value) {
            vram = argv[++i];
        } else if (a == "--key" && has_value) {
            key = argv[++i];
        } else if (a == "--alias" && has_value) {
            aliases.push_back(argv[++i]);
        } else if (a == "--game" && has_value) {
            game = argv[++i];
        } else if (a == "--scale" && has_value) {
            char* end = nullptr;
            look.scale = std::strtol(argv[++i], &end, 10);
            if (!end || *end || look.scale < 1 || look.scale > 16)
                return fail("--scale takes a whole factor from 1 to 16");
        } else if (a == "--recolour" && has_value) {
            if (!parse_colour(argv[++i], look.colour)) return fail("--recolour takes six hex digits (RRGGBB)");
            look.recolour = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (out.empty()) {
            out = a;
        } else {
            return usage();
        }
    }
    if (!fmv.frames.empty() && !out.empty() && image_path.empty() && key.empty() && dumps.empty()) {
        fmv.out = out;
        return make_fmv_set(
            fmv, [&](const std::string& src, const fs::path& png) { return write_replacement(src, png, look); });
    }
    if (!game_id.empty()) {
        const std::string toml = "game_ids = [\"" + game_id + "\"]\n";
        std::error_code ec;
        fs::create_directories(out, ec);
        const fs::path file = fs::path(out) / "texture-pack.toml";
        if (out.empty() || morvek_atomic_file_store(file.c_str(), toml.data(), toml.size()) != 1)
            return fail("cannot write " + file.string());
    }
    if (game.empty() || game.find_first_of("/\\") != std::string::npos || game == "." || game == "..")
        return fail("--game must be a plain folder name");
    if (!dumps.empty() && !vram.empty() && !out.empty() && image_path.empty() && key.empty() && aliases.empty())
        return hashes_from_dumps(dumps, vram, fs::path(out), game, look);
    if (!dumps.empty() && !out.empty() && image_path.empty() && key.empty() && aliases.empty() && vram.empty())
        return from_dumps(dumps, fs::path(out), look);
    if (image_path.empty() || key.empty() || out.empty() || !dumps.empty() || !vram.empty()) return usage();
    YamlTextureKey yaml_key{};
    const bool yaml = !valid_key(key) && yaml_texture_parse_name(key.c_str(), &yaml_key) == 1;
    if (!yaml && !valid_key(key))
        return fail(
            "key '" + key +
            "' is not <8 hex digits>-<8 hex digits>, <8 hex digits>-index nor a valid texupload-/texpage- name");
    if (!yaml && look.format != "png") return fail("a Hashes.ini pack takes PNG replacements only");
    std::string config = "# written by kv-mktexpack\nAliases:\n";
    for (const std::string& alias : aliases) {
        YamlTextureKey k{};
        if (!yaml || !yaml_texture_parse_name(alias.c_str(), &k))
            return fail("--alias takes a texupload-/texpage- name and needs such a --key");
        config += "  " + stem(k) + ": " + stem(yaml_key) + "." + look.format + "\n";
    }
    const fs::path root(out);
    const fs::path png = yaml ? root / "replacements" / (stem(yaml_key) + ".png")
                              : root / (game + "-texture-replacements") / (key + ".png");
    std::error_code ec;
    if (fs::exists(png, ec)) return fail(png.string() + " exists already");
    // The image first, so a refused one leaves nothing behind.
    if (write_replacement(image_path, png, look)) return 1;
    const fs::path ini = root / "Hashes.ini";
    if (!yaml && !fs::exists(ini, ec)) {
        static const char kIni[] = "[hashes]\n";
        if (morvek_atomic_file_store(ini.c_str(), kIni, sizeof kIni - 1) != 1)
            return fail("cannot write " + ini.string());
    }
    if (!aliases.empty()) {
        const fs::path yaml_config = root / "config.yaml";
        if (morvek_atomic_file_store(yaml_config.c_str(), config.data(), config.size()) != 1)
            return fail("cannot write " + yaml_config.string());
    }
    return 0;
}
