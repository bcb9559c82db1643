# Installation of the programs and the Debian package. Included from the
# root once every program target exists.
include(GNUInstallDirs)

foreach(_program stbupgrade stbupgrade-cli stbupgrade-boxsim stbupgrade-image stbupgrade-records)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
include(CPack)
