# Outside libraries that the codec adapters under codecs/ drive. Included by
# the top-level CMakeLists.txt right after lumora_codecs is defined; each block
# finds one library and links it into lumora_codecs.

# ---- PNG (codecs/png): libpng 1.6
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::LIBPNG)

# ---- JPEG (codecs/jpeg): libjpeg, interface 62 (libjpeg-turbo)
find_package(JPEG REQUIRED)
target_link_libraries(lumora_codecs PUBLIC JPEG::JPEG)

# ---- JPEG 2000 (codecs/jpeg2000): OpenJPEG 2
pkg_check_modules(LIBOPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::LIBOPENJP2)

# ---- camera RAW (codecs/raw): LibRaw, the thread-safe build
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::LIBRAW)

# ---- DICOM (codecs/dicom): GDCM 3
find_package(GDCM REQUIRED NO_MODULE)
target_include_directories(lumora_codecs SYSTEM PUBLIC ${GDCM_INCLUDE_DIRS})
target_link_libraries(lumora_codecs PUBLIC gdcmMSFF gdcmDSED gdcmCommon)

# ---- HD Photo / JPEG XR (codecs/hdphoto): jxrlib
pkg_check_modules(LIBJXR REQUIRED IMPORTED_TARGET libjxr)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::LIBJXR)

# ---- WMF and EMF (codecs/metafile): the player draws through cairo
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::CAIRO)

# ---- TIFF strips (codecs/tiffcoders): ZSTD, LZMA and WebP decompression
pkg_check_modules(TIFFSTRIPLIBS REQUIRED IMPORTED_TARGET libzstd liblzma libwebp)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::TIFFSTRIPLIBS)
