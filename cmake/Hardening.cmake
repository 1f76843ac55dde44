# The distribution's hardening flags for an optimised build: what dpkg-buildflags gives with
# hardening=+all (fortified string and memory calls, the strong stack protector, PIE, full
# RELRO with immediate binding), taken from dpkg-buildflags itself where it is installed, so
# that the program is built as the distribution builds its own packages.
#
# Only the hardening part is taken: the optimisation, debugging and file-prefix flags are the
# build type's business. Sanitizer, fuzzer and Debug builds stay unhardened: _FORTIFY_SOURCE
# needs optimisation, and the sanitizers instrument the same calls themselves.

option(SCRIVORA_HARDENING "Build optimised builds with the distribution's hardening flags" ON)

set(SCRIVORA_HARDENED OFF)
if(SCRIVORA_HARDENING AND NOT SCRIVORA_SANITIZE AND NOT SCRIVORA_FUZZ
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(SCRIVORA_HARDENED ON)
endif()

if(SCRIVORA_HARDENED)
  find_program(SCRIVORA_DPKG_BUILDFLAGS dpkg-buildflags)
  set(hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  set(hardening_link -Wl,-z,relro -Wl,-z,now)
  if(SCRIVORA_DPKG_BUILDFLAGS)
    set(hardening_compile)
    set(hardening_link)
    foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${SCRIVORA_DPKG_BUILDFLAGS} --get ${variable}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      foreach(flag ${flags})
        if(flag MATCHES "^-(g|O)" OR flag MATCHES "^-f(file|debug|macro)-prefix-map")
          continue()
        endif()
        if(variable STREQUAL "LDFLAGS")
          list(APPEND hardening_link ${flag})
        else()
          list(APPEND hardening_compile ${flag})
        endif()
      endforeach()
    endforeach()
  endif()
  # A compiler that defines _FORTIFY_SOURCE itself would warn about the second definition.
  if("-D_FORTIFY_SOURCE=2" IN_LIST hardening_compile)
    list(PREPEND hardening_compile -U_FORTIFY_SOURCE)
  endif()
  # Position-independent executables, whether or not the compiler makes them by default.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(${hardening_compile})
  add_link_options(${hardening_link})
  message(STATUS "Hardening: ${hardening_compile} ${hardening_link} PIE")
endif()
