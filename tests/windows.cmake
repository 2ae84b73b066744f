# The Windows build's tests, run under wine.
#
# In the cross build (WIN32): the launcher through which the end-to-end tests start the
# .exe files, and the wine prefix in which CTest runs them, made once by the build.
#
# In a Linux build given MERVA_WINDOWS_BUILD (the cross build's directory): the
# end-to-end tests once more, against that build's .exe files under wine; their tests
# are named windows.<suite>.<test>.
if(WIN32)
  add_executable(launch launch_windows.cpp)
  target_link_options(launch PRIVATE -municode)

  if(CMAKE_CROSSCOMPILING AND MERVA_WINEPREFIX)
    # A crash hands the process to the debugger named in AeDebug; with none that can
    # start, it ends with its exception code as on Windows with error reporting off.
    set(wine_env env "WINEPREFIX=${MERVA_WINEPREFIX}" WINEDEBUG=-all)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/wineprefix.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${wine_env} wineboot -i
      COMMAND ${wine_env} wine reg add
              "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"
              /v Debugger /d merva-no-debugger /f
      COMMAND ${wine_env} wineserver -w
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      COMMENT "Making the wine prefix ${MERVA_WINEPREFIX}"
      VERBATIM)
    add_custom_target(wine_prefix ALL DEPENDS ${stamp})
    # Test discovery runs the test programs under wine as soon as they are built.
    foreach(target textio_tests terrain_tests)
      if(TARGET ${target})
        add_dependencies(${target} wine_prefix)
      endif()
    endforeach()
  endif()
elseif(MERVA_WINDOWS_BUILD)
  gtest_discover_tests(e2e_tests
    TEST_PREFIX windows.
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "MERVA_WINDOWS_BUILD=${MERVA_WINDOWS_BUILD}")
endif()
