# The two texts that the version option prints, fixed when the build is
# configured: "<os>/<arch>" and "<revision>.<YYYYMMDD>.<HHMMSS>" (UTC).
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
set(PARCELO_OSARCH "${parcelo_os}/${parcelo_arch}")

set(parcelo_revision 0000000)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE parcelo_git_revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE parcelo_git_result)
  if(parcelo_git_result EQUAL 0 AND parcelo_git_revision MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${parcelo_git_revision}" 0 7 parcelo_revision)
  endif()
endif()
string(TIMESTAMP parcelo_build_stamp "%Y%m%d.%H%M%S" UTC)
set(PARCELO_VERSION "${parcelo_revision}.${parcelo_build_stamp}")

configure_file("${PROJECT_SOURCE_DIR}/src/app/build_info.cc.in"
               "${PROJECT_BINARY_DIR}/generated/build_info.cc" @ONLY)
