// Program-wide checksums: CRC-32 (slicing by 16), SHA-256 (incremental and
// one-call), SHA-1 (one call: identities and the WebSocket accept value), file and executable digests, and the run-configuration digest.
// Nothing here prints; failures are reported by results.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raw register form: start at 0xFFFFFFFF, feed pieces, invert at the end.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
// Standard CRC-32 (zlib/PNG) of one buffer.
uint32_t crc32_compute(const void* data, size_t len);

struct vmod_sha256_ctx {
    uint32_t h[8];
    uint64_t total;  // bytes fed so far
    uint64_t buffered;  // bytes waiting in block (0..63)
    uint8_t block[64];
};

void vmod_sha256_init(vmod_sha256_ctx* ctx);
void vmod_sha256_update(vmod_sha256_ctx* ctx, const void* data, size_t len);
void vmod_sha256_final(vmod_sha256_ctx* ctx, uint8_t out[32]);
void vmod_sha256_compute(const void* data, size_t len, uint8_t out[32]);

void psx_sha256_init(vmod_sha256_ctx* ctx);
void psx_sha256_update(vmod_sha256_ctx* ctx, const void* data, size_t len);
void psx_sha256_final(vmod_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// Testing and benchmarks: 1 keeps SHA-256 on the portable code even where
// the processor has SHA extensions (its BMI2 form where it has BMI2), 2 on
// the plain portable form; 0 gives back the fastest. Returns the previous
// setting.
int psx_sha256_portable_only(int level);

enum PsxFileHashResult : int {
    PSX_FILE_HASH_OK = 0,
    PSX_FILE_HASH_UNAVAILABLE = 1,  // not a regular file, or cannot be opened
    PSX_FILE_HASH_READ_ERROR = 2,
};

PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]);
// Digest of the running executable, computed once per process.
int psx_running_executable_sha256(uint8_t out[32]);

// Hex-text forms (65-byte outputs: 64 lower-case digits and a zero).
int source_stateio_file_sha256(const char* path, char out[65]);
int source_stateio_exe_sha256(char out[65]);
int source_stateio_route_sha256(char out[65]);
int source_stateio_config_digest_hex(char out[65]);
int source_stateio_config_digest_accepts(const char* text);

// Writes 64 lower-case hex digits and a terminating zero.
void psx_sha256_hex(const uint8_t digest[32], char out[65]);

void psx_sha1_compute(const void* data, size_t len, uint8_t out[20]);
// Writes 40 lower-case hex digits and a terminating zero.
void psx_sha1_hex(const uint8_t digest[20], char out[41]);

}  // extern "C"

namespace PSXMorvekV4 {

// The platform hash provider. On hosts without one `algorithm` is null and
// callers use the portable SHA-256.
struct HostSha256 {
    void* module = nullptr;
    void* algorithm = nullptr;
    void* open_algorithm = nullptr;
    void* close_algorithm = nullptr;
    void* create_hash = nullptr;
    void* hash_data = nullptr;
    void* finish_hash = nullptr;
    void* destroy_hash = nullptr;

    static const HostSha256& api();
};

}  // namespace PSXMorvekV4
