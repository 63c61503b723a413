# System libraries behind the platform seams (WAV files, audio devices, HTTP and URLs,
# protected storage, the default browser).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(vb_platform PUBLIC PkgConfig::SNDFILE PkgConfig::PULSE PkgConfig::LIBCURL PkgConfig::LIBSECRET PkgConfig::GIO)
