# Fails when a C++ file of the project includes through "..": such an include
# is looked up next to the including file and so escapes the include roots.
#
#   cmake -DSOURCE_DIR=<source> -P check_no_parent_includes.cmake

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_no_parent_includes.cmake needs -DSOURCE_DIR=...")
endif()

# Every folder of the source tree except build trees (which hold moc's output,
# whose includes do climb) and hidden ones.
file(GLOB _folders LIST_DIRECTORIES true ${SOURCE_DIR}/*)
set(_files "")
foreach(_folder IN LISTS _folders)
  get_filename_component(_name ${_folder} NAME)
  if(NOT IS_DIRECTORY ${_folder} OR _name MATCHES "^\\." OR EXISTS ${_folder}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE _found ${_folder}/*.cpp ${_folder}/*.hpp ${_folder}/*.h)
  list(APPEND _files ${_found})
endforeach()

set(_escapes "")
foreach(_file IN LISTS _files)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?\\.\\./")
  foreach(_line IN LISTS _lines)
    file(RELATIVE_PATH _relative ${SOURCE_DIR} ${_file})
    list(APPEND _escapes "${_relative}: ${_line}")
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "no C++ file found under ${SOURCE_DIR}")
endif()
if(_escapes)
  list(JOIN _escapes "\n" _text)
  message(FATAL_ERROR "includes that climb out of their include root:\n${_text}")
endif()
message(STATUS "${_count} files, no include climbs out of its include root")
