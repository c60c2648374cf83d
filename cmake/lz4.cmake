# liblz4 (Debian's liblz4-dev, installed by scripts/setup.sh) as the target
# Lz4::Lz4: the host tool's compressor for a delta serial boot.
if(NOT TARGET Lz4::Lz4)
  find_path(LZ4_INCLUDE_DIR lz4.h)
  find_library(LZ4_LIBRARY lz4)
  if(NOT LZ4_INCLUDE_DIR OR NOT LZ4_LIBRARY)
    message(FATAL_ERROR "liblz4 not found: run scripts/setup.sh (it installs liblz4-dev)")
  endif()
  add_library(Lz4::Lz4 UNKNOWN IMPORTED)
  set_target_properties(Lz4::Lz4 PROPERTIES IMPORTED_LOCATION ${LZ4_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LZ4_INCLUDE_DIR})
endif()
