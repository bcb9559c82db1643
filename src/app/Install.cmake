# Installation of the programs and the Debian package. Included from the
# root once every program target exists.
include(GNUInstallDirs)

foreach(_program stbupgrade stbupgrade-cli stbupgrade-boxsim stbupgrade-image stbupgrade-records)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# A manual page per program, made from its --help when it is built.
set(_man_summary_stbupgrade "upgrade a set-top box's firmware over a serial line, in a window")
set(_man_summary_stbupgrade-cli "upgrade a set-top box's firmware over a serial line, headless")
set(_man_summary_stbupgrade-boxsim "play a set-top box boot-loader on a pseudo-terminal")
set(_man_summary_stbupgrade-image "show and write the tool's firmware image files")
set(_man_summary_stbupgrade-records "list, show, export and sum up the tool's job records")
set(STB_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(_man_pages)
# A cross-build cannot run its programs to read their --help.
foreach(_program stbupgrade stbupgrade-cli stbupgrade-boxsim stbupgrade-image stbupgrade-records)
  if(TARGET ${_program} AND NOT CMAKE_CROSSCOMPILING)
    set(_page ${STB_MAN_DIR}/${_program}.1)
    add_custom_command(
      OUTPUT ${_page} ${_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${STB_MAN_DIR}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${_program}> -DNAME=${_program}
              "-DSUMMARY=${_man_summary_${_program}}" -DVERSION=${PROJECT_VERSION}
              -DOUTPUT=${_page} -P ${PROJECT_SOURCE_DIR}/src/app/ManPage.cmake
      DEPENDS ${_program} ${PROJECT_SOURCE_DIR}/src/app/ManPage.cmake
      COMMENT "Manual page of ${_program} from its --help"
      VERBATIM)
    list(APPEND _man_pages ${_page}.gz)
    install(FILES ${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(stb_man_pages ALL DEPENDS ${_man_pages})

# /usr/share/doc/stbupgrade: copyright and the compressed changelog.
configure_file(${PROJECT_SOURCE_DIR}/src/app/package/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog
               @ONLY)
file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz PATHS ${CMAKE_BINARY_DIR}/doc/changelog
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES ${PROJECT_SOURCE_DIR}/src/app/package/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET stb_demo_image)
  install(FILES ${CMAKE_BINARY_DIR}/share/stbupgrade/demo.bin
          DESTINATION ${CMAKE_INSTALL_DATADIR}/stbupgrade)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "stbupgrade")
set(CPACK_PACKAGE_VENDOR "stbupgrade")
set(CPACK_PACKAGE_CONTACT "stbupgrade maintainers <stbupgrade@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Set-top box firmware service tool over a serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "Upgrades a set-top box's firmware through its boot-loader over RS-232, reads the box's database into a file and writes a database file into it. Includes the desktop program, a headless program, a simulated box, an image tool and the job records program.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "stbupgrade")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
# The libraries the programs link (Qt 6, the C++ runtime) become Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
