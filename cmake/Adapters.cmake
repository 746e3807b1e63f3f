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

# ---- WMF and EMF (codecs/metafile): the player draws through cairo
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(lumora_codecs PUBLIC PkgConfig::CAIRO)
