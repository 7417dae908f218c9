# GitHub's emoji short codes for the Markdown export come from Debian's node-emoji package
# (its lib/emoji.json, a maintained table of names to characters). The table is copied into
# the build tree and compiled into a Qt resource; nothing of it is kept in the repository.
set(QUILLON_EMOJI_JSON "/usr/share/nodejs/node-emoji/lib/emoji.json" CACHE FILEPATH
  "emoji short-code table (package node-emoji)")

function(quillon_emoji_assets target)
  if(NOT EXISTS "${QUILLON_EMOJI_JSON}")
    message(FATAL_ERROR "${QUILLON_EMOJI_JSON} is missing (package node-emoji)")
  endif()
  set(_dst "${CMAKE_BINARY_DIR}/assets/notes")
  configure_file("${QUILLON_EMOJI_JSON}" "${_dst}/emoji.json" COPYONLY)
  file(CONFIGURE OUTPUT "${_dst}/emoji_codes.qrc" CONTENT
    "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/notes\">\n    <file>emoji.json</file>\n  </qresource>\n</RCC>\n")
  target_sources(${target} PRIVATE "${_dst}/emoji_codes.qrc")
endfunction()
