# The hardening that Debian builds its packages with, for every build type but
# Debug: fortified functions, stack protector, format checks, PIE, read-only
# relocations with immediate binding, and control-flow and stack-clash
# protection where the compiler has them. The flags come from dpkg-buildflags
# where it exists, so each release gets its own set; elsewhere from the list
# below. The sanitizer and fuzz builds keep their own flags.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(COUNTDOWN_HARDENING_FALLBACK_CPPFLAGS -D_FORTIFY_SOURCE=2)
set(COUNTDOWN_HARDENING_FALLBACK_CFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
set(COUNTDOWN_HARDENING_FALLBACK_LDFLAGS -Wl,-z,relro -Wl,-z,now)
set(COUNTDOWN_HARDENING_EXTRA_FLAGS -fstack-clash-protection -fcf-protection)

# One dpkg-buildflags variable as a list, without what the build type decides
# (optimisation, debug information) and without the source path maps; in a
# cross build, the flags of the architecture built for.
function(countdown_dpkg_buildflags program name out)
  set(host_arch "")
  if(COUNTDOWN_DEBIAN_ARCH)
    set(host_arch DEB_HOST_ARCH=${COUNTDOWN_DEBIAN_ARCH})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${host_arch}
            ${program} --get ${name}
    OUTPUT_VARIABLE value
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  separate_arguments(value UNIX_COMMAND "${value}")
  list(FILTER value EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(countdown_enable_hardening)
  find_program(COUNTDOWN_DPKG_BUILDFLAGS dpkg-buildflags)
  set(cxxflags "")
  if(COUNTDOWN_DPKG_BUILDFLAGS)
    countdown_dpkg_buildflags(${COUNTDOWN_DPKG_BUILDFLAGS} CPPFLAGS cppflags)
    countdown_dpkg_buildflags(${COUNTDOWN_DPKG_BUILDFLAGS} CFLAGS cflags)
    countdown_dpkg_buildflags(${COUNTDOWN_DPKG_BUILDFLAGS} CXXFLAGS cxxflags)
    countdown_dpkg_buildflags(${COUNTDOWN_DPKG_BUILDFLAGS} LDFLAGS ldflags)
    set(origin "dpkg-buildflags")
  endif()
  if(NOT cxxflags)
    set(cppflags ${COUNTDOWN_HARDENING_FALLBACK_CPPFLAGS})
    set(cflags ${COUNTDOWN_HARDENING_FALLBACK_CFLAGS})
    set(cxxflags ${COUNTDOWN_HARDENING_FALLBACK_CFLAGS})
    set(ldflags ${COUNTDOWN_HARDENING_FALLBACK_LDFLAGS})
    set(origin "the built-in list")
  endif()

  # Flags the release's dpkg does not give yet, where its compiler takes them.
  foreach(flag ${COUNTDOWN_HARDENING_EXTRA_FLAGS})
    string(MAKE_C_IDENTIFIER "COUNTDOWN_HAS${flag}" var)
    check_c_compiler_flag(${flag} ${var}_C)
    check_cxx_compiler_flag(${flag} ${var}_CXX)
    if(${var}_C AND NOT flag IN_LIST cflags)
      list(APPEND cflags ${flag})
    endif()
    if(${var}_CXX AND NOT flag IN_LIST cxxflags)
      list(APPEND cxxflags ${flag})
    endif()
  endforeach()

  # Fortification needs optimisation, which Debug builds go without.
  set(release "$<NOT:$<CONFIG:Debug>>")
  foreach(flag ${cppflags})
    add_compile_options("$<${release}:${flag}>")
  endforeach()
  foreach(flag ${cflags})
    add_compile_options("$<$<AND:${release},$<COMPILE_LANGUAGE:C>>:${flag}>")
  endforeach()
  foreach(flag ${cxxflags})
    add_compile_options("$<$<AND:${release},$<COMPILE_LANGUAGE:CXX>>:${flag}>")
  endforeach()
  foreach(flag ${ldflags})
    string(REPLACE "," "$<COMMA>" flag "${flag}")
    add_link_options("$<${release}:${flag}>")
  endforeach()

  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)
  message(STATUS "Hardening flags from ${origin}")
endfunction()
