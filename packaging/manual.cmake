# Writes the manual page korvane-host.1 from the program's own help, with
# help2man: the page's synopsis and options from --help and --version, and a
# COMMANDS section from each subcommand's --help, so the page never tells
# anything the program does not. Run as
#   cmake -DHOST=korvane-host -DHELP2MAN=help2man -DOUTPUT=korvane-host.1 -DBOARD=/var/lib/korvane
#     -DSETTINGS=/etc/korvane/korvane.toml -P manual.cmake
set(commands serve script dump compile notices keys default-settings "user add" "user set" "user list"
  "user show" "user lock" "user unlock" "user delete" "user passwd" "storage copy")
get_filename_component(folder ${OUTPUT} DIRECTORY)
set(include_file ${folder}/korvane-host.h2m)
set(text "[NAME]\nkorvane-host \\- bulletin-board host for the KORVANE notices module\n\n[COMMANDS]\n")
foreach(command ${commands})
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND ${HOST} ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${HOST} ${command} --help failed")
  endif()
  # The first line of a subcommand's help is its own description.
  string(REGEX REPLACE "\\\\" "\\\\\\\\" help "${help}")
  # The page is the package's: its board is the system's, not the build
  # tree's ./board.
  string(REPLACE "TEXT=board " "TEXT=${BOARD} " help "${help}")
  set(text "${text}.TP\n.B korvane-host ${command}\n.nf\n${help}.fi\n")
endforeach()
set(text "${text}\n[FILES]\n.TP\n.I korvane.toml\nThe board's settings: in the data directory, or for the system's board (${BOARD}) in ${SETTINGS}.\nkorvane-host default-settings prints every setting with its default and what it does.\n")
file(WRITE ${include_file} "${text}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${include_file} --output=${OUTPUT} ${HOST}
  RESULT_VARIABLE failed)
if(NOT failed)
  file(READ ${OUTPUT} page)
  string(REPLACE "The data directory is board unless \\fB\\-\\-data\\fR names another; its settings are in board/korvane.toml."
    "The data directory is ${BOARD} unless \\fB\\-\\-data\\fR names another; its settings are in ${SETTINGS}." page "${page}")
  file(WRITE ${OUTPUT} "${page}")
endif()
if(failed)
  message(FATAL_ERROR "help2man could not make ${OUTPUT}")
endif()
