# Every folder of src/ that holds code becomes one static library, quillon_<folder>.
# The order of this list is the layering: a library depends only on those before it.
set(QUILLON_LAYERS core native proxy widgets netaccel nettools aichat notes sharing shell)

# Sources are globbed so that adding a file to a folder needs no edit of a CMake file.
function(quillon_folder_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.qrc")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

function(quillon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# With globbed sources, a header added to an existing target is not seen by the Ninja
# automoc step of an incremental build (its stamp does not depend on the source list), and
# the link fails on a missing vtable. When the list differs from the one recorded at the
# last configure, drop the target's automoc stamp so that the step runs again.
function(quillon_autogen_tracks_sources target)
  get_target_property(_sources ${target} SOURCES)
  list(SORT _sources)
  string(REPLACE ";" "\n" _text "${_sources}")
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}.sources")
  set(_old "")
  if(EXISTS "${_list}")
    file(READ "${_list}" _old)
  endif()
  if(NOT _old STREQUAL "${_text}\n")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    file(WRITE "${_list}" "${_text}\n")
  endif()
endfunction()
