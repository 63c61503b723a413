# ICU: locale-independent lower-casing and Unicode white space for the hallucination check.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
get_target_property(_vb_whisper_type vb_whisper TYPE)
if(_vb_whisper_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(vb_whisper INTERFACE PkgConfig::ICU)
else()
  target_link_libraries(vb_whisper PUBLIC PkgConfig::ICU)
endif()
