# UCL: Debian's libucl-dev natively, our cross-built static library for Windows.
if(WIN32)
  set(ZTRX_UCL_MINGW_PREFIX "/opt/ztrx/ucl-i686-w64-mingw32" CACHE PATH "UCL built for i686-w64-mingw32")
  add_library(ucl STATIC IMPORTED GLOBAL)
  set_target_properties(ucl PROPERTIES
    IMPORTED_LOCATION "${ZTRX_UCL_MINGW_PREFIX}/lib/libucl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${ZTRX_UCL_MINGW_PREFIX}/include")
else()
  find_path(UCL_INCLUDE_DIR ucl/ucl.h REQUIRED)
  find_library(UCL_LIBRARY ucl REQUIRED)
  add_library(ucl UNKNOWN IMPORTED GLOBAL)
  set_target_properties(ucl PROPERTIES
    IMPORTED_LOCATION "${UCL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${UCL_INCLUDE_DIR}")
endif()
