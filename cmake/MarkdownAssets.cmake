# KaTeX for the Markdown views' formulas comes from its npm package at the version locked in
# cmake/katex/package-lock.json (scripts/setup installs it there), highlight.js from the
# machine's Debian package (libjs-highlight.js). They are copied into the build tree and
# compiled into a Qt resource, so the views load them locally and nothing of them is kept in
# the repository.
set(QUILLON_JS_ROOT "/usr/share/javascript" CACHE PATH "where the Debian JavaScript packages are installed")
set(QUILLON_KATEX_ROOT "${CMAKE_SOURCE_DIR}/cmake/katex/node_modules/katex/dist" CACHE PATH
    "the dist folder of the locked KaTeX npm package")

function(quillon_markdown_assets target)
  set(_src "${QUILLON_JS_ROOT}")
  set(_katex "${QUILLON_KATEX_ROOT}")
  set(_dst "${CMAKE_BINARY_DIR}/assets/markdown")
  file(GLOB _katex_fonts "${_katex}/fonts/*.woff2")
  set(_pairs
    "katex/katex.min.css=${_katex}/katex.min.css"
    "katex/katex.min.js=${_katex}/katex.min.js"
    "highlight/highlight.min.js=${_src}/highlight.js/highlight.min.js"
    "highlight/light.css=${_src}/highlight.js/styles/github.css"
    "highlight/dark.css=${_src}/highlight.js/styles/vs2015.css"
    "highlight/a11y-light.css=${_src}/highlight.js/styles/a11y-light.css"
    "highlight/a11y-dark.css=${_src}/highlight.js/styles/a11y-dark.css")
  foreach(font IN LISTS _katex_fonts)
    get_filename_component(_name "${font}" NAME)
    list(APPEND _pairs "katex/fonts/${_name}=${font}")
  endforeach()
  if(NOT _katex_fonts)
    message(FATAL_ERROR "KaTeX fonts not found below ${_katex}/fonts (run scripts/setup: npm ci in cmake/katex)")
  endif()

  set(_qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/markdown/vendor\">\n")
  foreach(pair IN LISTS _pairs)
    string(FIND "${pair}" "=" _eq)
    string(SUBSTRING "${pair}" 0 ${_eq} _rel)
    math(EXPR _from "${_eq} + 1")
    string(SUBSTRING "${pair}" ${_from} -1 _file)
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "${_file} is missing (scripts/setup installs KaTeX in cmake/katex and the package libjs-highlight.js)")
    endif()
    # configure_file follows symbolic links (Debian's files often are) and copies again only
    # when the source changed; it also re-runs the configure step when it does.
    configure_file("${_file}" "${_dst}/${_rel}" COPYONLY)
    string(APPEND _qrc "    <file>${_rel}</file>\n")
  endforeach()
  string(APPEND _qrc "  </qresource>\n</RCC>\n")
  file(CONFIGURE OUTPUT "${_dst}/markdown_vendor.qrc" CONTENT "${_qrc}")
  target_sources(${target} PRIVATE "${_dst}/markdown_vendor.qrc")
endfunction()

# A page of the Markdown views (the Markdown view's, the conversation view's), made from their
# one page, src/widgets/markdown/view.html.in, into the build tree and compiled into the
# resource `name` of `target` as <PREFIX>/view.html. The page loads what every one of them
# uses and then its own: ROOT is the id of the element its script fills, SCRIPT its script
# and STYLESHEET (optional) a stylesheet of its own, both addresses relative to the page.
function(quillon_markdown_page target name)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "PREFIX;ROOT;SCRIPT;STYLESHEET" "")
  if(NOT _arg_PREFIX OR NOT _arg_ROOT OR NOT _arg_SCRIPT)
    message(FATAL_ERROR "quillon_markdown_page(${name}): PREFIX, ROOT and SCRIPT are needed")
  endif()
  set(_dst "${CMAKE_BINARY_DIR}/assets/pages/${name}")
  set(PAGE_ROOT "${_arg_ROOT}")
  set(PAGE_SCRIPT "${_arg_SCRIPT}")
  set(PAGE_STYLESHEET "")
  if(_arg_STYLESHEET)
    set(PAGE_STYLESHEET "<link rel=\"stylesheet\" href=\"${_arg_STYLESHEET}\">\n")
  endif()
  configure_file("${CMAKE_SOURCE_DIR}/src/widgets/markdown/view.html.in" "${_dst}/view.html" @ONLY)
  file(CONFIGURE OUTPUT "${_dst}/${name}.qrc" CONTENT
    "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"${_arg_PREFIX}\">\n    <file>view.html</file>\n  </qresource>\n</RCC>\n")
  target_sources(${target} PRIVATE "${_dst}/${name}.qrc")
endfunction()
