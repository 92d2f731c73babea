# The LZMA SDK (Debian source package 7zip, unpacked by scripts/install-deps.sh),
# compiled here with each build's own compiler and flags.
set(ZTRX_LZMA_SDK_DIR "/opt/ztrx/lzma-sdk" CACHE PATH "The LZMA SDK's sources, from Debian's 7zip source package")
if(NOT EXISTS "${ZTRX_LZMA_SDK_DIR}/C/LzmaDec.c")
  message(FATAL_ERROR "No LZMA SDK sources in ${ZTRX_LZMA_SDK_DIR}: run scripts/install-deps.sh")
endif()

# The decoder, which the installer carries. Z7_LZMA_SIZE_OPT: the SDK's smaller
# form of the decoder loop (see "The decoder" in README.md for its cost).
add_library(lzma_decoder STATIC "${ZTRX_LZMA_SDK_DIR}/C/LzmaDec.c")
target_include_directories(lzma_decoder SYSTEM PUBLIC "${ZTRX_LZMA_SDK_DIR}/C")
target_compile_definitions(lzma_decoder PRIVATE Z7_LZMA_SIZE_OPT)
target_compile_options(lzma_decoder PRIVATE -w)

# The encoder for the tools, single-threaded (Z7_ST): the same source and
# settings give the same bytes in ztrx and ztrx.exe.
if(NOT WIN32 OR ZTRX_WINDOWS_TOOLS)
  add_library(lzma_encoder STATIC
    "${ZTRX_LZMA_SDK_DIR}/C/LzmaEnc.c"
    "${ZTRX_LZMA_SDK_DIR}/C/LzFind.c"
    "${ZTRX_LZMA_SDK_DIR}/C/LzFindOpt.c"
    "${ZTRX_LZMA_SDK_DIR}/C/CpuArch.c")
  target_include_directories(lzma_encoder SYSTEM PUBLIC "${ZTRX_LZMA_SDK_DIR}/C")
  target_compile_definitions(lzma_encoder PUBLIC Z7_ST)
  target_compile_options(lzma_encoder PRIVATE -w)
endif()
