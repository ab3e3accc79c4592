# Writes the launcher (LAUNCHER) from its template (TEMPLATE) with the
# program's options, read from the one table that defines them: the rows of
# kLongOptions in the program's source (SOURCE), from which the program makes
# getopt_long's short options too. A row ends in its letter ('h'), or in a
# constant (kVersionOption) for an option that has only its long name.
#   cmake -DSOURCE=src/main.cpp -DTEMPLATE=dist/countdown.sh.in -DLAUNCHER=OUT -P dist/launcher.cmake

file(READ ${SOURCE} source)
string(REGEX MATCH "kLongOptions\\[\\] = {[^;]*};" table "${source}")
set(row_pattern "{\"([^\"]+)\", ([a-z]+)_argument, nullptr, ('.'|k[A-Za-z]+)}")
string(REGEX MATCHALL "${row_pattern}" rows "${table}")
if(NOT rows)
  message(FATAL_ERROR "${SOURCE}: no rows found in kLongOptions")
endif()

set(colons_no "")
set(colons_required ":")
set(colons_optional "::")
set(COUNTDOWN_SHORT_OPTIONS "")
set(long "")
foreach(row ${rows})
  string(REGEX MATCH "${row_pattern}" row "${row}")
  set(name "${CMAKE_MATCH_1}")
  set(colons "${colons_${CMAKE_MATCH_2}}")
  list(APPEND long "${name}${colons}")
  if(CMAKE_MATCH_3 MATCHES "^'(.)'$")
    string(APPEND COUNTDOWN_SHORT_OPTIONS "${CMAKE_MATCH_1}${colons}")
  endif()
endforeach()
string(REPLACE ";" "," COUNTDOWN_LONG_OPTIONS "${long}")
configure_file(${TEMPLATE} ${LAUNCHER} @ONLY)
