# Writes the build's version texts into OUTPUT from TEMPLATE; run at every
# build by the parcelo_build_info_source target.
set(revision 0000000)
if(GIT)
  execute_process(
    COMMAND "${GIT}" rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE git_revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE git_result)
  if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${git_revision}" 0 7 revision)
  endif()
endif()
string(TIMESTAMP stamp "%Y%m%d.%H%M%S" UTC)
set(PARCELO_OSARCH "${OSARCH}")
set(PARCELO_VERSION "${revision}.${stamp}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
