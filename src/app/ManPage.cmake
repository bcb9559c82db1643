# Writes a program's manual page from its own --help, so that the two cannot
# differ, and its gzip-compressed copy for installation.
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y.z -DOUTPUT=dir/name.1 -P ManPage.cmake
foreach(_var PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "ManPage.cmake needs -D${_var}=...")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help
                OUTPUT_VARIABLE _help
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0 OR _help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${_status})")
endif()

# roff: a backslash is written \e and a minus sign \- (a plain - may print
# as a hyphen, which a shell does not take); a line starting with a dot or an
# apostrophe would be a request, \& in front keeps it text.
string(REPLACE "\\" "\\e" _body "${_help}")
string(REPLACE "-" "\\-" _body "${_body}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" _body "${_body}")
string(TOUPPER "${NAME}" _title)

file(WRITE ${OUTPUT}
".TH ${_title} 1 \"\" \"stbupgrade ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
The text below is the program's own \\fB${NAME} \\-\\-help\\fR.
.PP
.nf
${_body}.fi
.SH SEE ALSO
/usr/share/doc/stbupgrade
")
file(ARCHIVE_CREATE OUTPUT ${OUTPUT}.gz PATHS ${OUTPUT} FORMAT raw COMPRESSION GZip
     COMPRESSION_LEVEL 9)
