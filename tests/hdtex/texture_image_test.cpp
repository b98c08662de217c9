// Replacement image probing and decoding: signatures, limits and payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <webp/encode.h>
#include <webp/mux.h>

#include "psx_texture_image.h"
#include "texture_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds whole image files held in memory to the probe and the decoder, and checks the verdict, the
// exact message and what is left in the output record. The files come from the helpers, from
// hand-written bytes, or from this encoder, which makes a 4x4 lossless WebP of two frames starting
// at 0 and 100 ms. The probe table calls it through a function object, so it runs inside the test.
Bytes animated_webp() {
    WebPAnimEncoderOptions opts;
    WebPAnimEncoderOptionsInit(&opts);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(4, 4, &opts);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    Bytes rgba(4 * 4 * 4, 0xFF);
    for (int frame = 0; frame < 2; ++frame) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // Lossless coding works on ARGB samples, so the import below must fill that plane and not
        // YUV.
        pic.use_argb = 1;
        pic.width = pic.height = 4;
        // Only the first red byte differs, 0 and then 200; identical frames could be merged by the
        // encoder, and the result would no longer be an animation.
        rgba[0] = static_cast<uint8_t>(frame * 200);
        WebPPictureImportRGBA(&pic, rgba.data(), 16);
        WebPAnimEncoderAdd(enc, &pic, frame * 100, &config);
        WebPPictureFree(&pic);
    }
    // A null picture ends the sequence: 200 ms is when the second frame stops showing.
    WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(enc, &data);
    // Copied out before the clear below, which frees the assembled buffer.
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

// One file for the probe and the answer expected. The file is a builder, not bytes, so that
// nothing is encoded while the static table is being initialised.
struct ProbeCase {
    const char* name;
    std::function<Bytes()> file;
    size_t limit;
    const char* message;  // empty: accepted
};

// The size rows step around two separate limits. 8193x1 needs only 32,772 bytes but breaks the
// side limit; 8192x8192 keeps to the side limit but needs 256 MiB; 4096x4096x4 is 67,108,864
// bytes, exactly 64 MiB, and passes. With a 32 MiB limit the same image fails, and the message
// still says 64 MiB because its text does not follow the argument.
const ProbeCase kProbe[] = {
    {"7-byte PNG prefix is no container", [] { return Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}; },
     kTextureImageMaxBytes, "texture image must be PNG, JPEG, or WebP"},
    {"bare FF D8 is a JPEG without a header",
     [] {
         // Two bytes are enough to be taken for a JPEG, so the complaint is about the header and
         // not the container.
         return Bytes{0xFF, 0xD8};
     },
     kTextureImageMaxBytes, "malformed JPEG texture image header"},
    {"empty", [] { return Bytes{}; }, kTextureImageMaxBytes, "texture image is empty"},
    {"8193x1 fails the side limit", [] { return texfiles::png_header(8193, 1); }, kTextureImageMaxBytes,
     "texture image dimensions exceed 8192 pixels per side"},
    {"8192x8192 fails the budget, not the side", [] { return texfiles::png_header(8192, 8192); }, kTextureImageMaxBytes,
     "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
    {"4096x4096 fits 64 MiB", [] { return texfiles::png_header(4096, 4096); }, kTextureImageMaxBytes, ""},
    {"4096x4096 over a 32 MiB limit", [] { return texfiles::png_header(4096, 4096); }, 32u << 20,
     "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
    {"animated WebP", animated_webp, kTextureImageMaxBytes, "animated WebP texture images are unsupported"},
    {"RIFF without a WebP header", [] { return Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}; },
     kTextureImageMaxBytes, "malformed WebP texture image header"},
    {"a Huffman table of more than 256 codes, cut short",
     [] {
         // A table segment declaring 418 bytes. The sixteen counts that follow give 18 codes of
         // length 2 and 255 of length 16, 273 in all, and the file ends right after them.
         Bytes b{0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0xA2, 0x00};
         for (int i = 0; i < 15; ++i) b.push_back(i == 1 ? 18 : 0);
         b.push_back(0xFF);
         return b;
     },
     kTextureImageMaxBytes, "malformed JPEG texture image header"},
    {"a JPEG made by stb", [] { return texfiles::jpeg(texfiles::solid(8, 8, 200, 10, 10, 255), 8, 8); },
     kTextureImageMaxBytes, ""},
    {"a scan decoding with an AC table no segment defined",
     [] {
         Bytes b = texfiles::jpeg(texfiles::solid(8, 8, 200, 10, 10, 255), 8, 8);
         // Finds the first start-of-scan marker. From there the bytes are marker (2), length (2),
         // component count (1), component id (1) and then the table selector, hence offset 6; the
         // loop bound keeps that write inside the file.
         for (size_t i = 0; i + 6 < b.size(); ++i)
             if (b[i] == 0xFF && b[i + 1] == 0xDA) {
                 b[i + 6] = 0x03;  // the first component's DC table 0, AC table 3
                 break;
             }
         return b;
     },
     kTextureImageMaxBytes, "malformed JPEG texture image header"},
};

TEST(TextureImage, ProbeCases) {
    for (const ProbeCase& c : kProbe) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.file();
        TextureImageProbe probe{};
        // Filled beforehand so that accepted rows also prove the probe clears the message.
        std::string message = "stale";
        const bool ok = texture_image_probe(file.data(), file.size(), c.limit, &probe, &message);
        // The expected verdict is not stored separately: an empty message in the row means the
        // file must be accepted.
        EXPECT_EQ(ok, c.message[0] == 0);
        EXPECT_EQ(message, c.message);
    }
}

// The picture is 3x2 so that swapped width and height would show.
TEST(TextureImage, DecodesEachFormat) {
    const Bytes rgba = texfiles::solid(3, 2, 10, 20, 30, 255);
    struct Case {
        const char* name;
        Bytes file;
        // JPEG is lossy, so its colours may shift; that row checks just the dimensions and the
        // 24-byte RGBA size.
        bool exact;
    } cases[] = {{"png", texfiles::png(rgba, 3, 2), true},
                 {"webp lossless", texfiles::webp_lossless(rgba, 3, 2), true},
                 {"jpeg", texfiles::jpeg(rgba, 3, 2), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedTextureImage image;
        std::string message;
        ASSERT_TRUE(texture_image_decode(c.file.data(), c.file.size(), kTextureImageMaxBytes, &image, &message))
            << message;
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2u);
        ASSERT_EQ(image.pixels.size(), rgba.size());
        if (c.exact) { EXPECT_EQ(image.pixels, rgba); }
    }
}

// A baseline 8x8 grey JPEG whose one scan holds four bytes: its first block
// asks for a 15-bit coefficient when four bits are left, so the library's bit
// reader goes on past the end marker (where a plain build of it shifts a zero
// by 35 bits). It decodes still, as the library always decoded it.
TEST(TextureImage, AScanEndingInsideABlockDecodes) {
    // The quantizer segment's length 0x43 is 67: two length bytes, one table id and the 64 entries
    // inserted next.
    Bytes file = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    file.insert(file.end(), 64, 1);  // every quantizer 1
    // The scan bytes 7F F0 00 00 are 32 bits: 1 for the DC code, 11 for its value and 16 for the
    // AC code leave four where 15 are wanted.
    const Bytes rest = {
        0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,  // 8x8, one component
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0x0B,  // DC: "0" is size 11
        0xFF, 0xC4, 0x00, 0x14, 0x10, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    1,    0x0F,  // AC: 16 zeros, size 15
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x7F, 0xF0, 0x00, 0x00,  // DC code, 11 bits, the AC code, four bits
        0xFF, 0xD9};
    file.insert(file.end(), rest.begin(), rest.end());
    DecodedTextureImage image;
    std::string message;
    ASSERT_TRUE(texture_image_decode(file.data(), file.size(), kTextureImageMaxBytes, &image, &message)) << message;
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 8u);
    // One grey component still comes out as four bytes a pixel. Pixel values are not compared.
    EXPECT_EQ(image.pixels.size(), 8u * 8u * 4u);
}

// The same record takes a good decode first, so pixels or a width left over from it would be seen
// after the failure.
TEST(TextureImage, FailedDecodeEmptiesTheRecord) {
    const Bytes good = texfiles::png(texfiles::solid(2, 2, 1, 2, 3, 255), 2, 2);
    DecodedTextureImage image;
    std::string message;
    ASSERT_TRUE(texture_image_decode(good.data(), good.size(), kTextureImageMaxBytes, &image, &message));
    // A WebP whose header reads but whose payload is cut short.
    Bytes noise = texfiles::solid(64, 64, 9, 9, 9, 255);
    // Noise compresses badly, which keeps the encoded stream running well past byte 40; one flat
    // colour could shrink to almost nothing.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    Bytes webp = texfiles::webp_lossless(noise, 64, 64);
    for (size_t i = 40; i < webp.size(); ++i) webp[i] = 0xFF;
    TextureImageProbe probe{};
    // The probe must still accept the file, which shows that the failure below comes from the
    // payload and not from the header.
    EXPECT_TRUE(texture_image_probe(webp.data(), webp.size(), kTextureImageMaxBytes, &probe, &message));
    EXPECT_FALSE(texture_image_decode(webp.data(), webp.size(), kTextureImageMaxBytes, &image, &message));
    EXPECT_EQ(message, "malformed WebP texture image payload");
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0);
}

// The decoder inflates a PNG's data stream into a buffer that grows for as
// long as the stream lasts: a few hundred KiB of file would take gigabytes.
// What the image cannot use is bounded; past that the file is refused.
TEST(TextureImage, ADataStreamFarLargerThanTheImageIsRefused) {
    struct Case {
        const char* name;
        // Bytes the stream inflates to beyond what the 1x1 image needs.
        size_t extra;
        bool decodes;
    } cases[] = {{"a little left over", 4096, true}, {"64 MiB left over", size_t(64) << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = texfiles::inflating_png(1, 1, c.extra);
        // Confirms that the 64 MiB really come from a file of under 1 MiB, so its size on disk
        // gives no warning.
        ASSERT_LT(file.size(), size_t(1) << 20);
        DecodedTextureImage image;
        std::string message;
        EXPECT_EQ(texture_image_decode(file.data(), file.size(), kTextureImageMaxBytes, &image, &message), c.decodes)
            << message;
        if (c.decodes) {
            EXPECT_EQ(image.pixels, Bytes(4, 0xFF));
        } else {
            EXPECT_EQ(message, "malformed PNG/JPEG texture image payload");
            EXPECT_TRUE(image.pixels.empty());
        }
    }
}

}  // namespace
