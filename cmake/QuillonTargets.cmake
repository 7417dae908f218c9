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
