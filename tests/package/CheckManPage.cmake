# Fails when a built manual page no longer shows its program's --help.
#   cmake -DPROGRAM=path -DPAGE=dir/name.1 -P CheckManPage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE _help RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${_status})")
endif()
if(NOT EXISTS ${PAGE} OR NOT EXISTS ${PAGE}.gz)
  message(FATAL_ERROR "no manual page ${PAGE} (and .gz): build the stb_man_pages target")
endif()
file(READ ${PAGE} _page)

# The text between .nf and .fi, read back as a reader sees it.
string(FIND "${_page}" "\n.nf\n" _begin)
string(FIND "${_page}" "\n.fi\n" _end REVERSE)
if(_begin LESS 0 OR _end LESS _begin)
  message(FATAL_ERROR "${PAGE}: no .nf/.fi block")
endif()
math(EXPR _begin "${_begin} + 5")
math(EXPR _length "${_end} + 1 - ${_begin}")
string(SUBSTRING "${_page}" ${_begin} ${_length} _shown)
string(REGEX REPLACE "(^|\n)\\\\&" "\\1" _shown "${_shown}")
string(REPLACE "\\-" "-" _shown "${_shown}")
string(REPLACE "\\e" "\\" _shown "${_shown}")

if(NOT _shown STREQUAL _help)
  file(WRITE ${PAGE}.shown "${_shown}")
  file(WRITE ${PAGE}.help "${_help}")
  message(FATAL_ERROR "${PAGE} differs from ${PROGRAM} --help: diff ${PAGE}.help ${PAGE}.shown")
endif()
