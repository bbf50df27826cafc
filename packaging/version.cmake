# Writes OUTPUT, a header with the version --version prints: VERSION, and
# git's description of SOURCE_DIR when it is a checkout. The file is written
# only when its text changes, so a build that changed nothing compiles nothing.
set(description "")
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty --tags
    OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(description "")
  endif()
endif()
set(text "// Made by packaging/version.cmake at build time.\n#pragma once\n#define KORVANE_VERSION \"${VERSION}\"\n#define KORVANE_GIT_DESCRIPTION \"${description}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
