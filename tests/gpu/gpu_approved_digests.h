// Approved VRAM digests, one per primitive class, in test order. The two
// polylines' segment of slope 1/4 meets exact halves; their digests follow
// the line walk that keeps a half toward the segment's start.
#define APPROVED_DIGESTS                                                                                               \
    0x39e200d0cec96528ull, 0x8e5490ed65199947ull, 0x16ff29a3c7395393ull, 0x7f1515b6a8c0d439ull, 0xf2b81656d8d8a120ull, \
        0xe0a5afc41598af0bull, 0xb13624ba0fdfe815ull, 0x9d2dbe566eb4939dull, 0x1ca41409d0cb5e01ull,                    \
        0x2a4df941e1e1c387ull, 0xe27adeb1654bd8aaull, 0xb38bc803d3c5b110ull, 0x8daaa30da8e86cf3ull,                    \
        0x97fc39eb04cf394dull, 0x95bb3fa9900bfbc3ull, 0x1ddcbae3ebabeff3ull
