# Builds every probe of layer_rows.txt (see CMakeLists.txt here) and checks
# the outcome: a "hidden" row must fail because its header is not found, a
# "visible" row must compile.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DROWS_FILE=<rows> -P check_layers.cmake

foreach(_var BUILD_DIR SOURCE_DIR ROWS_FILE)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_layers.cmake needs -D${_var}=...")
  endif()
endforeach()

file(STRINGS ${ROWS_FILE} _rows)
# Compiler output may hold semicolons: the failures are one string, not a list.
set(_failures "")
foreach(_row IN LISTS _rows)
  string(REPLACE " " ";" _fields "${_row}")
  list(GET _fields 0 _probe)
  list(GET _fields 1 _library)
  list(GET _fields 2 _header)
  list(GET _fields 3 _expected)
  set(_what "${_library} -> ${_header} (${_expected})")

  # A header that is gone would be "not found" for the wrong reason.
  if(NOT EXISTS ${SOURCE_DIR}/${_header})
    string(APPEND _failures "\n${_what}: ${_header} is not in the source tree; the row proves nothing")
    continue()
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${_probe}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)

  if(_expected STREQUAL "visible")
    if(_result EQUAL 0)
      message(STATUS "ok    ${_what}")
    else()
      string(APPEND _failures "\n${_what}: the probe did not compile:\n${_output}")
    endif()
    continue()
  endif()

  # GCC: "link/receiver.hpp: No such file or directory";
  # clang: "'link/receiver.hpp' file not found".
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" _header_re "${_header}")
  string(REGEX MATCH "${_header_re}'?:? (No such file or directory|file not found)" _not_found
               "${_output}")
  if(_result EQUAL 0)
    string(APPEND _failures "\n${_what}: the probe compiled, so ${_library} can see ${_header}")
  elseif(NOT _not_found)
    string(APPEND _failures "\n${_what}: the probe failed, but not for want of ${_header}:\n${_output}")
  else()
    message(STATUS "ok    ${_what}")
  endif()
endforeach()

if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
