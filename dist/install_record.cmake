# Run at the end of every install but cpack's: adds the files this install put
# in place to the record COUNTDOWN_RECORD, which the uninstall target reads,
# and drops from it the files no longer there. cmake's own
# install_manifest.txt will not do: cpack installs into its staging folder
# for the package and rewrites that file with the package's paths (/usr/...),
# and it lists every path without DESTDIR. The record holds the paths as
# written, so it spans installs to several prefixes until they are removed.
get_property(countdown_role GLOBAL PROPERTY CMAKE_ROLE)
if(countdown_role STREQUAL "CPACK")
  return()
endif()
set(countdown_recorded)
if(EXISTS "${COUNTDOWN_RECORD}")
  file(STRINGS "${COUNTDOWN_RECORD}" countdown_recorded)
endif()
foreach(countdown_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  list(APPEND countdown_recorded "$ENV{DESTDIR}${countdown_file}")
endforeach()
set(countdown_present)
foreach(countdown_file IN LISTS countdown_recorded)
  if(EXISTS "${countdown_file}" OR IS_SYMLINK "${countdown_file}")
    list(APPEND countdown_present "${countdown_file}")
  endif()
endforeach()
list(REMOVE_DUPLICATES countdown_present)
string(REPLACE ";" "\n" countdown_lines "${countdown_present}")
# Written aside and renamed into place, so that installs running at once (the
# tests') never read half a record; and owned by the build folder's owner,
# whose own installs and cpack come after a sudo cmake --install.
string(RANDOM LENGTH 12 countdown_suffix)
set(countdown_written "${COUNTDOWN_RECORD}.${countdown_suffix}")
file(WRITE "${countdown_written}" "${countdown_lines}\n")
get_filename_component(countdown_record_dir "${COUNTDOWN_RECORD}" DIRECTORY)
execute_process(COMMAND chown "--reference=${countdown_record_dir}" "${countdown_written}"
  OUTPUT_QUIET ERROR_QUIET)
file(RENAME "${countdown_written}" "${COUNTDOWN_RECORD}")
