# The two texts that the version option prints: "<os>/<arch>", and
# "<revision>.<YYYYMMDD>.<HHMMSS>" with the source revision and the UTC time
# of the build. The revision and time are taken anew at every build, so the
# line always tells which sources a binary came from.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" parcelo_os)
set(parcelo_arch "${CMAKE_SYSTEM_PROCESSOR}")
if(parcelo_arch MATCHES "^(x86_64|AMD64|amd64)$")
  set(parcelo_arch amd64)
elseif(parcelo_arch MATCHES "^(aarch64|arm64|ARM64)$")
  set(parcelo_arch arm64)
elseif(parcelo_arch MATCHES "^(i[3-6]86|x86)$")
  set(parcelo_arch 386)
elseif(parcelo_arch MATCHES "^arm")
  set(parcelo_arch arm)
elseif(parcelo_arch MATCHES "^(ppc64le|powerpc64le)$")
  set(parcelo_arch ppc64le)
endif()

find_package(Git QUIET)
set(PARCELO_BUILD_INFO_CC "${PROJECT_BINARY_DIR}/generated/build_info.cc")
add_custom_target(parcelo_build_info_source
  COMMAND ${CMAKE_COMMAND}
          -DOSARCH=${parcelo_os}/${parcelo_arch}
          -DGIT=${GIT_EXECUTABLE}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/src/app/build_info.cc.in
          -DOUTPUT=${PARCELO_BUILD_INFO_CC}
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${PARCELO_BUILD_INFO_CC}
  COMMENT "Stamping the version"
  VERBATIM)
