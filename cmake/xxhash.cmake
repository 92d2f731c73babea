# xxHash (Debian's libxxhash-dev), used from its header alone: the header is
# portable C, so every build, the 32-bit installer's included, compiles the
# hash with its own compiler. Only the header is copied into the build tree,
# so that cross builds do not see the host's other headers.
set(ZTRX_XXHASH_HEADER "/usr/include/xxhash.h" CACHE FILEPATH "xxhash.h of Debian's libxxhash-dev")
if(NOT EXISTS "${ZTRX_XXHASH_HEADER}")
  message(FATAL_ERROR "No ${ZTRX_XXHASH_HEADER}: run scripts/install-deps.sh (libxxhash-dev)")
endif()
configure_file("${ZTRX_XXHASH_HEADER}" "${CMAKE_BINARY_DIR}/xxhash-header/xxhash.h" COPYONLY)
add_library(xxhash_header INTERFACE)
target_include_directories(xxhash_header SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/xxhash-header")
