# Removes what cmake --install installed: every file listed in the manifest
# COUNTDOWN_MANIFEST but those a Debian package holds, then each of
# countdown's own folders (named countdown) that this leaves empty. Files
# already gone are passed over. A file that dpkg counts as a package's (an
# install made over the package's own files, with --prefix /usr) is the
# package's to remove: taking it away behind dpkg's back would break the
# package, so it stays, and a line says so.
if(NOT EXISTS "${COUNTDOWN_MANIFEST}")
  message(FATAL_ERROR "uninstall: ${COUNTDOWN_MANIFEST} not found; run cmake --install first")
endif()
file(STRINGS "${COUNTDOWN_MANIFEST}" countdown_files)
set(countdown_present)
foreach(file IN LISTS countdown_files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    list(APPEND countdown_present "${file}")
  endif()
endforeach()

# The packages' files among them: dpkg-query -S prints "PACKAGE[, ...]: PATH"
# for each path a package holds (an absolute path is matched literally).
set(countdown_packaged)
set(countdown_owners)
find_program(countdown_dpkg_query dpkg-query)
if(countdown_dpkg_query AND countdown_present)
  execute_process(COMMAND "${countdown_dpkg_query}" -S ${countdown_present}
    OUTPUT_VARIABLE countdown_found ERROR_QUIET)
  string(REPLACE "\n" ";" countdown_found "${countdown_found}")
  foreach(line IN LISTS countdown_found)
    if(NOT line MATCHES "^diversion " AND line MATCHES "^(.+): (/.*)$")
      list(APPEND countdown_packaged "${CMAKE_MATCH_2}")
      list(APPEND countdown_owners "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

set(countdown_dirs)
foreach(file IN LISTS countdown_files)
  list(FIND countdown_packaged "${file}" packaged)
  if(packaged GREATER -1)
    list(GET countdown_owners ${packaged} owner)
    message(STATUS "Keeping: ${file} (a file of the Debian package ${owner})")
    continue()
  endif()
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(name "${dir}" NAME)
  if(name STREQUAL "countdown")
    list(APPEND countdown_dirs "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES countdown_dirs)
foreach(dir IN LISTS countdown_dirs)
  file(GLOB left "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    message(STATUS "Removing: ${dir}/")
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
