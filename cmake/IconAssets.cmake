# The Material Icons font and its codepoints (Debian's fonts-material-design-icons-iconfont),
# copied into the build and compiled into a Qt resource at ":/kit/". Both are stored as they
# are: the first screen reads them in place instead of unpacking a copy of each.
set(QUILLON_ICON_FONT_ROOT "/usr/share" CACHE PATH "where the Material Icons font package installed its files")

function(quillon_icon_font target)
  set(_font "${QUILLON_ICON_FONT_ROOT}/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")
  set(_points "${QUILLON_ICON_FONT_ROOT}/fonts-material-design-icons-iconfont/scss/_variables.scss")
  foreach(_file IN ITEMS "${_font}" "${_points}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "${_file} is missing (package fonts-material-design-icons-iconfont)")
    endif()
  endforeach()
  set(_dst "${CMAKE_BINARY_DIR}/assets/kit")
  configure_file("${_font}" "${_dst}/MaterialIcons-Regular.ttf" COPYONLY)
  configure_file("${_points}" "${_dst}/codepoints.scss" COPYONLY)
  file(CONFIGURE OUTPUT "${_dst}/kit_icons.qrc" CONTENT "<!DOCTYPE RCC>
<RCC version=\"1.0\">
  <qresource prefix=\"/kit\">
    <file compression-algorithm=\"none\">MaterialIcons-Regular.ttf</file>
    <file compression-algorithm=\"none\">codepoints.scss</file>
  </qresource>
</RCC>
")
  target_sources(${target} PRIVATE "${_dst}/kit_icons.qrc")

  # A name the font lacks draws a blank square and no compiler notices: every icon name the
  # sources hand to the kit is checked against the codepoints before the target is built.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.h")
  set(_script "${PROJECT_SOURCE_DIR}/cmake/check_icon_names.py")
  set(_stamp "${_dst}/icon_names.checked")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND Python3::Interpreter "${_script}" "${_points}" "${PROJECT_SOURCE_DIR}/src" "${_stamp}"
    DEPENDS "${_script}" "${_points}" ${_sources}
    COMMENT "Checking the icon names of the sources against the icon font" VERBATIM)
  add_custom_target(${target}_icon_names DEPENDS "${_stamp}")
  add_dependencies(${target} ${target}_icon_names)
endfunction()

# The application icon: one SVG, rendered by rsvg-convert (librsvg2-bin) into the PNG sizes the
# window, the about page, the sidebar tile and the desktop use, at ":/assets/icons/". The
# .desktop file and the hicolor PNGs are installed with the app.
function(quillon_app_icon target)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(_svg "${PROJECT_SOURCE_DIR}/assets/icons/quillon.svg")
  set(_dst "${CMAKE_BINARY_DIR}/assets/appicon")
  set(_qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/assets/icons\">\n")
  set(_pngs "")
  foreach(_size IN ITEMS 16 32 48 64 128 256 512)
    set(_png "${_dst}/Icon-mac-${_size}.png")
    add_custom_command(OUTPUT "${_png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_dst}"
      COMMAND "${RSVG_CONVERT}" -w ${_size} -h ${_size} -o "${_png}" "${_svg}"
      DEPENDS "${_svg}" VERBATIM)
    list(APPEND _pngs "${_png}")
    string(APPEND _qrc "    <file>Icon-mac-${_size}.png</file>\n")
    install(FILES "${_png}" DESTINATION share/icons/hicolor/${_size}x${_size}/apps RENAME quillon.png)
  endforeach()
  string(APPEND _qrc "  </qresource>\n</RCC>\n")
  file(CONFIGURE OUTPUT "${_dst}/app_icon.qrc.in" CONTENT "${_qrc}")
  # rcc reads the PNGs, so they are made before the resource is compiled.
  add_custom_target(quillon_app_icon_pngs DEPENDS ${_pngs})
  set(_rcc_cpp "${_dst}/qrc_app_icon.cpp")
  add_custom_command(OUTPUT "${_rcc_cpp}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_dst}/app_icon.qrc.in" "${_dst}/app_icon.qrc"
    COMMAND Qt6::rcc --name app_icon --output "${_rcc_cpp}" "${_dst}/app_icon.qrc"
    DEPENDS ${_pngs} "${_dst}/app_icon.qrc.in" WORKING_DIRECTORY "${_dst}" VERBATIM)
  set_source_files_properties("${_rcc_cpp}" PROPERTIES SKIP_AUTOGEN ON GENERATED ON)
  target_sources(${target} PRIVATE "${_rcc_cpp}")
  add_dependencies(${target} quillon_app_icon_pngs)

  set(_desktop "${PROJECT_SOURCE_DIR}/assets/quillon.desktop")
  install(FILES "${_desktop}" DESTINATION share/applications)
endfunction()
