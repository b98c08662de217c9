# The decoder tests make their WebP files, animated ones too, with libwebp's
# encoders.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_TEST_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux)
target_link_libraries(${KV_TEST_TARGET} PRIVATE PkgConfig::KV_TEST_WEBP)
