# Gives a Windows executable a version resource with the project's one version:
# Windows shows the product name and version in the file's properties. The
# resource holds only those (about 0.5 KiB), since the installer has little room.
function(ztrx_add_version_resource target)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
