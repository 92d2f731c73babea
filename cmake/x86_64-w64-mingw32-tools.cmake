# Cross toolchain for ztrx.exe, the release tool on 64-bit Windows: static,
# with exceptions (the tools report misuse by exceptions at their boundary), and
# the POSIX thread model, whose C++ library has std::thread (the packer uses it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# UCL and libdivsufsort cross-built by scripts/install-deps.sh.
set(ZTRX_MINGW64_PREFIX /opt/ztrx/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ZTRX_MINGW64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
# GCC 12 reports a false -Wrestrict inside libstdc++'s std::string at -O2 and above.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
