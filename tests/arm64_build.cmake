# Brings the arm64 build (the arm64 preset, build-arm64/) up to date, for the
# tests that compare it with the build they belong to.
#   cmake -DSOURCE_DIR=DIR -P arm64_build.cmake
function(countdown_arm64_step what)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${output}\nThe arm64 build did not ${what}; "
                        "scripts/setup --arm64 installs what it needs")
  endif()
endfunction()

countdown_arm64_step(configure --preset arm64)
countdown_arm64_step(build --build --preset arm64 -j4)
message(STATUS "build-arm64 is up to date")
