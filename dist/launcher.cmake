# Writes the launcher (LAUNCHER) from its template (TEMPLATE) with the
# program's options, read from the one table that defines them: the rows of
# kLongOptions in the program's source (SOURCE). They give getopt(1)'s short
# and long options, and the short option string the program hands
# getopt_long must be the same letters in the same order.
#   cmake -DSOURCE=src/main.cpp -DTEMPLATE=dist/countdown.sh.in -DLAUNCHER=OUT -P dist/launcher.cmake

file(READ ${SOURCE} source)
string(REGEX MATCH "kLongOptions\\[\\] = {[^;]*};" table "${source}")
string(REGEX MATCHALL "{\"[^\"]+\", [a-z]+_argument, nullptr, '.'}" rows "${table}")
if(NOT rows)
  message(FATAL_ERROR "${SOURCE}: no rows found in kLongOptions")
endif()

set(colons_no "")
set(colons_required ":")
set(colons_optional "::")
set(COUNTDOWN_SHORT_OPTIONS "")
set(long "")
foreach(row ${rows})
  string(REGEX MATCH "{\"([^\"]+)\", ([a-z]+)_argument, nullptr, '(.)'}" row "${row}")
  set(colons "${colons_${CMAKE_MATCH_2}}")
  string(APPEND COUNTDOWN_SHORT_OPTIONS "${CMAKE_MATCH_3}${colons}")
  list(APPEND long "${CMAKE_MATCH_1}${colons}")
endforeach()
string(REPLACE ";" "," COUNTDOWN_LONG_OPTIONS "${long}")

string(REGEX MATCH "getopt_long\\(argc, argv, \"([^\"]*)\"" call "${source}")
if(NOT CMAKE_MATCH_1 STREQUAL COUNTDOWN_SHORT_OPTIONS)
  message(FATAL_ERROR "${SOURCE}: getopt_long's short options \"${CMAKE_MATCH_1}\" are not "
                      "kLongOptions' \"${COUNTDOWN_SHORT_OPTIONS}\", row for row")
endif()
configure_file(${TEMPLATE} ${LAUNCHER} @ONLY)
