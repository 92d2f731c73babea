# The LZMA SDK (Debian source package 7zip, unpacked by scripts/install-deps.sh),
# compiled here with each build's own compiler and flags.
set(ZTRX_LZMA_SDK_DIR "/opt/ztrx/lzma-sdk" CACHE PATH "The LZMA SDK's sources, from Debian's 7zip source package")
if(NOT EXISTS "${ZTRX_LZMA_SDK_DIR}/C/LzmaDec.c")
  message(FATAL_ERROR "No LZMA SDK sources in ${ZTRX_LZMA_SDK_DIR}: run scripts/install-deps.sh")
endif()

# The decoder, which the installer carries. Z7_LZMA_SIZE_OPT: the SDK's smaller
# form of the decoder loop (doc/performance.md, "The LZMA decoder's choice", has its cost).
option(ZTRX_LZMA_SMALL_DECODER "Build the LZMA decoder in its smaller, slower form" ON)
add_library(lzma_decoder STATIC "${ZTRX_LZMA_SDK_DIR}/C/LzmaDec.c")
target_include_directories(lzma_decoder SYSTEM PUBLIC "${ZTRX_LZMA_SDK_DIR}/C")
if(ZTRX_LZMA_SMALL_DECODER)
  target_compile_definitions(lzma_decoder PRIVATE Z7_LZMA_SIZE_OPT)
endif()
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

# The SDK reads and writes unaligned words on x86 on purpose (CpuArch.h,
# MY_CPU_LE_UNALIGN): the sanitizer build checks everything else in it.
if(ZTRX_SANITIZE)
  foreach(target lzma_decoder lzma_encoder)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -fno-sanitize=alignment)
    endif()
  endforeach()
endif()
