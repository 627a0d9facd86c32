# Include roots: what a target may include is what it links.
#
# Every folder's headers are included as "folder/name.hpp". Were the project's
# root an include folder, any library could include any other's headers and the
# arrows of docs/architecture.md would hold only by habit. Instead each library
# publishes a folder of its own in the build tree that holds nothing but a
# symbolic link to its source folder:
#
#   <build>/include-roots/<target>/<folder> -> <source>/<folder>
#
# A target then finds the headers of its own folder and of the libraries it
# links (through their PUBLIC or INTERFACE links), and a missing arrow is a
# "No such file" from the compiler. tests/layers checks that it stays so.

# specscan_include_root(<target> [FOLDERS <folder>...])
#
# Makes <target>'s include root, with one link per folder (default: the folder
# named like the target). The root is PUBLIC for a static library, INTERFACE
# for a header-only (INTERFACE) library and PRIVATE for a program or module,
# whose headers no one else includes.
function(specscan_include_root target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "FOLDERS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "specscan_include_root: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS ${target})
  endif()

  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    set(_scope INTERFACE)
  elseif(_type STREQUAL "EXECUTABLE" OR _type STREQUAL "MODULE_LIBRARY")
    set(_scope PRIVATE)
  else()
    set(_scope PUBLIC)
  endif()

  set(_root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${_root})
  foreach(_folder IN LISTS ARG_FOLDERS)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${_folder})
      message(FATAL_ERROR "specscan_include_root(${target}): no folder ${_folder}/ in the source tree")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_folder} ${_root}/${_folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${_scope} ${_root})
endfunction()
