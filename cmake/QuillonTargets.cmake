# Every folder of src/ that holds code becomes one static library, quillon_<folder>.
# The order of this list is the layering: a library depends only on those before it.
set(QUILLON_LAYERS core native proxy widgets netaccel nettools aichat notes sharing shell)

# Sources are globbed so that adding a file to a folder needs no edit of a CMake file.
function(quillon_folder_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.qrc")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# The paths that the #include "..." lines of `file` name, in order, into `out`.
function(quillon_quoted_includes out file)
  file(STRINGS "${file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  set(_includes "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "include[ \t]+\"([^\"]+)\"")
      list(APPEND _includes "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${_includes}" PARENT_SCOPE)
endfunction()

# Inside a layer with rooms the rooms depend one way too. `layer` is the layer's name, `dir`
# its folder; each RULES entry "<room>:<room>,<room>" names the rooms that the first may not
# include; FACADE names a header of the layer's own folder that no room includes; SOURCES are
# the layer's files, as quillon_folder_sources found them. The tests of a room
# (tests/<layer>/<room>/) are held to the same order. Only their #include lines are read, so
# the check costs a configure next to nothing.
function(quillon_rooms_rule layer dir)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "FACADE" "RULES;SOURCES")
  set(_wrong "")
  set(_said "")
  foreach(_rule IN LISTS _arg_RULES)
    string(REPLACE ":" ";" _parts "${_rule}")
    list(GET _parts 0 _room)
    list(GET _parts 1 _below)
    string(REPLACE "," " and " _what "${_below}")
    list(APPEND _said "${_room}/ includes nothing of ${_what}")
  endforeach()
  set(_tests_dir "${PROJECT_SOURCE_DIR}/tests/${layer}")
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS "${_tests_dir}/*.cpp" "${_tests_dir}/*.h")
  foreach(_file IN LISTS _arg_SOURCES _tests)
    if(_file IN_LIST _tests)
      file(RELATIVE_PATH _rel "${_tests_dir}" "${_file}")
      set(_shown "tests/${layer}/${_rel}")
    else()
      file(RELATIVE_PATH _rel "${dir}" "${_file}")
      set(_shown "src/${layer}/${_rel}")
    endif()
    if(NOT _rel MATCHES "^([^/]+)/")
      continue() # the layer's own files
    endif()
    set(_room "${CMAKE_MATCH_1}")
    quillon_quoted_includes(_includes "${_file}")
    foreach(_inc IN LISTS _includes)
      if(_arg_FACADE AND _inc STREQUAL "${layer}/${_arg_FACADE}")
        list(APPEND _wrong "${_shown} includes ${_inc}: only the layer's own folder does")
        continue()
      endif()
      foreach(_rule IN LISTS _arg_RULES)
        string(REPLACE ":" ";" _parts "${_rule}")
        list(GET _parts 0 _from)
        list(GET _parts 1 _forbidden)
        string(REPLACE "," "|" _forbidden "${_forbidden}")
        if(_room STREQUAL _from AND _inc MATCHES "^${layer}/(${_forbidden})/")
          list(APPEND _wrong "${_shown} includes ${_inc}: ${_from}/ may not include ${CMAKE_MATCH_1}/")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(_wrong)
    list(JOIN _said "; " _rules)
    if(_arg_FACADE)
      string(APPEND _rules "; no room includes ${_arg_FACADE}")
    endif()
    list(JOIN _wrong "\n  " _text)
    message(FATAL_ERROR "The rooms of ${layer} depend one way (${_rules}):\n  ${_text}")
  endif()
endfunction()

function(quillon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# The test programs' own code and the fakes are compiled with little or no optimisation in an
# optimised build: what they test is the layers' code, built as the app is, and a test source
# (QtTest's macros, coroutines, many lambdas) compiles a quarter to a third faster than at -O2.
# GCC gets -Og. clang (the sanitizer pass) gets -O0: there the optimiser and the instrumenting
# of optimised code are most of a test source's compile, and measured on one test with the
# compiler cache off -O0 took 11 s where -Og took 18 (with GCC, -O0 was no faster than -Og:
# 12 s against 14, 4 against 4, 13 against 12 on three tests). Both compilers take the last
# -O given, so this overrides the build type's level.
function(quillon_test_code target)
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:RelWithDebInfo,Release>:$<IF:$<CXX_COMPILER_ID:Clang>,-O0,-Og>>)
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

# Precompiled headers. QUILLON_PCH (off): the Qt, QCoro and standard headers nearly every
# source of the layers includes, parsed once per build instead of once per unit; QUILLON_TEST_PCH
# (off): the test library and those headers for the fakes and test programs. The sanitizer pass
# (scripts/test-sanitize, clang) turns both on; the ordinary build (GCC) leaves them off.
# With GCC, measured on two cores with the compiler cache off, they did not pay: GCC loads the
# whole file into every compile (a set with Qt Widgets, Network, QCoro and nlohmann json in it
# is a quarter of a gigabyte with debug information), which cost as much as it saved, and its
# file holds the build folder's path, so one fetched from the cache for a checkout at another
# path fails to load ("PCH allocation failure"). clang reads a precompiled header lazily, only
# the declarations a unit uses, and instantiates the templates in it once
# (-fpch-instantiate-templates, which CMake passes), so there the larger sets below pay.
# Each set is made once by a target of its own with the flags of its users and reused by
# them (REUSE_FROM): quillon_layers_pch for every layer, quillon_fakes for the fakes and the
# tests. A user must be compiled with the same options and at least the same definitions;
# clang stops with an error where they differ, GCC warns (-Winvalid-pch) and reads the headers.
# The compiler cache hashes the precompiled file, which names the build folder: a build in
# another folder misses the cache for every unit that uses it (a rebuild in the same folder
# hits as without).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUILLON_PCH_HEADERS
    <memory> <functional> <optional> <chrono> <algorithm> <stdexcept>
    <QObject> <QString> <QStringList> <QList> <QHash> <QVariant> <QDebug> <QTimer> <QPointer>
    <QUrl> <QDir> <QFile> <QFileInfo> <QDateTime> <QJsonObject> <QJsonArray> <QJsonDocument>
    <QEvent> <QPainter> <QWidget> <QLabel> <QFrame> <QVBoxLayout> <QHBoxLayout> <QPushButton>
    <QToolButton> <QScrollArea> <QLineEdit>
    <QNetworkAccessManager> <QNetworkReply> <QNetworkProxy> <QHostAddress>
    <QCoro/QCoroTask> <QCoro/QCoroTimer>)
  set(QUILLON_TEST_PCH_HEADERS ${QUILLON_PCH_HEADERS}
    <QTest> <QSignalSpy> <QTemporaryDir> <QStandardPaths> <QApplication> <QProcess>
    <QRegularExpression> <QTcpServer> <QTcpSocket>)
else()
  set(QUILLON_PCH_HEADERS
    <memory> <functional> <optional>
    <QObject> <QString> <QList> <QHash> <QVariant> <QDebug> <QTimer>)
  set(QUILLON_TEST_PCH_HEADERS
    <memory> <functional> <optional>
    <QTest> <QSignalSpy> <QCoro/QCoroTask>)
endif()

# `target` compiles with the precompiled headers: its own set with OWN (LAYERS or TESTS),
# else reusing the file `REUSE_FROM` made (quillon_layers_pch's or quillon_fakes').
function(quillon_precompiled target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "OWN;REUSE_FROM" "")
  if(_arg_OWN STREQUAL "TESTS" OR _arg_REUSE_FROM STREQUAL "quillon_fakes")
    if(NOT QUILLON_TEST_PCH)
      return()
    endif()
  elseif(NOT QUILLON_PCH)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a time stamp in the file, the compiler cache can store and match it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  if(_arg_OWN STREQUAL "LAYERS")
    target_precompile_headers(${target} PRIVATE ${QUILLON_PCH_HEADERS})
  elseif(_arg_OWN STREQUAL "TESTS")
    target_precompile_headers(${target} PRIVATE ${QUILLON_TEST_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM ${_arg_REUSE_FROM})
  endif()
endfunction()

# What the sources `ARGN` reach through their #include "..." lines, into `out_layers` (the
# layers of src/ whose headers they include, in layer order) and `out_fakes` (the files of
# tests/fakes/ with code, by name without extension, whose headers they include). Headers of
# the tests' own folders and of tests/fakes are followed, and a fake's source with its header,
# since linking the fake needs what that source uses. The layers' own headers are not
# followed: a layer library links the layers below it.
function(quillon_reached out_layers out_fakes)
  set(_tests "${PROJECT_SOURCE_DIR}/tests")
  set(_src "${PROJECT_SOURCE_DIR}/src")
  set(_todo ${ARGN})
  set(_seen "")
  set(_layers "")
  set(_fakes "")
  while(_todo)
    list(POP_FRONT _todo _file)
    if(_file IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_file}")
    get_filename_component(_here "${_file}" DIRECTORY)
    quillon_quoted_includes(_includes "${_file}")
    foreach(_inc IN LISTS _includes)
      set(_found "")
      foreach(_base IN ITEMS "${_here}" "${_tests}")
        if(NOT _found AND EXISTS "${_base}/${_inc}" AND NOT IS_DIRECTORY "${_base}/${_inc}")
          get_filename_component(_found "${_base}/${_inc}" ABSOLUTE)
        endif()
      endforeach()
      if(_found)
        list(APPEND _todo "${_found}")
        get_filename_component(_dir "${_found}" DIRECTORY)
        if(_dir STREQUAL "${_tests}/fakes")
          get_filename_component(_name "${_found}" NAME_WE)
          if(EXISTS "${_dir}/${_name}.cpp")
            list(APPEND _todo "${_dir}/${_name}.cpp")
            list(APPEND _fakes "${_name}")
          endif()
        endif()
      elseif(EXISTS "${_src}/${_inc}" AND _inc MATCHES "^([a-z_]+)/")
        list(APPEND _layers "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endwhile()
  set(_ordered "")
  foreach(_layer IN LISTS QUILLON_LAYERS)
    if(_layer IN_LIST _layers)
      list(APPEND _ordered "${_layer}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _fakes)
  set(${out_layers} "${_ordered}" PARENT_SCOPE)
  set(${out_fakes} "${_fakes}" PARENT_SCOPE)
endfunction()

# Unity sources. Every source of a layer parses the same Qt, QCoro and json headers again,
# and that is most of its compile; with QUILLON_UNITY (on) the layer's sources are compiled
# in batches of up to QUILLON_UNITY_BATCH_SIZE, one unit per batch, so those headers are
# parsed once a batch. The batch files are made here rather than by CMake's UNITY_BUILD,
# whose files include each source by its absolute path: that path is in what the compiler
# cache hashes in its direct mode, so a clone at another path would run the preprocessor
# over every batch (half a second or more each) before finding the object. These include
# each source relative to src/ (on every layer's include path), and so are found directly;
# they are written only when their text changes (a re-configure rebuilds nothing), and each
# layer's sources go into them in sorted order, so a file added to a layer moves sources
# between the batches of that layer only.
# The sources stay in the target as header-only files, which AUTOMOC still scans (the
# "x.moc" of a source's own Q_OBJECT classes). A source with compile definitions of its own
# is compiled on its own, as is one given the source property QUILLON_OWN_UNIT (for a
# source that cannot share a unit; say why where it is set).
# `target`'s sources are ARGN; `root` is the folder they are included relative to.
function(quillon_unity_batches target root)
  if(NOT QUILLON_UNITY)
    return()
  endif()
  set(_batched "")
  foreach(_file IN LISTS ARGN)
    if(NOT _file MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(_defs "${_file}" COMPILE_DEFINITIONS)
    get_source_file_property(_own "${_file}" QUILLON_OWN_UNIT)
    if(_defs OR _own)
      continue()
    endif()
    file(RELATIVE_PATH _rel "${root}" "${_file}")
    list(APPEND _batched "${_rel}")
  endforeach()
  list(SORT _batched)
  list(LENGTH _batched _count)
  if(_count LESS 2)
    return()
  endif()
  set(_size "${QUILLON_UNITY_BATCH_SIZE}")
  if(_size LESS 2)
    return()
  endif()
  # As few batches as the size allows, their sources shared out evenly (a batch of one
  # beside full ones would leave a core idle at the end of the layer).
  math(EXPR _batches "(${_count} + ${_size} - 1) / ${_size}")
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/unity")
  set(_units "")
  math(EXPR _last "${_batches} - 1")
  foreach(_number RANGE ${_last})
    math(EXPR _from "${_number} * ${_count} / ${_batches}")
    math(EXPR _to "(${_number} + 1) * ${_count} / ${_batches} - 1")
    set(_text "// Made by the build: sources of ${target} compiled as one unit.\n")
    foreach(_i RANGE ${_from} ${_to})
      list(GET _batched ${_i} _rel)
      string(APPEND _text "#include \"${_rel}\"\n")
    endforeach()
    set(_unit "${_dir}/${target}_${_number}.cpp")
    file(CONFIGURE OUTPUT "${_unit}" CONTENT "${_text}" @ONLY)
    list(APPEND _units "${_unit}")
  endforeach()
  # A layer that lost sources leaves no stale batch behind.
  file(GLOB _old "${_dir}/${target}_*.cpp")
  foreach(_unit IN LISTS _old)
    if(NOT _unit IN_LIST _units AND _unit MATCHES "/${target}_[0-9]+\\.cpp$")
      file(REMOVE "${_unit}")
    endif()
  endforeach()
  list(TRANSFORM _batched PREPEND "${root}/")
  set_source_files_properties(${_batched} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${_units})
  # GCC takes an included file for a header and warns of a type without linkage (a source's
  # file-local type) used in it; in a batch every source is an included file.
  set_source_files_properties(${_units} PROPERTIES
    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
endfunction()
