# The country-name table of CountryUtil is generated at build time: names from Debian's
# iso-codes (package iso-codes), pinyin from the npm package pinyin-pro, pinned in
# cmake/country_table/package-lock.json and installed by scripts/setup. Only the generator
# is kept in the repository; the table is written into the build tree.
set(QUILLON_ISO_3166_JSON "/usr/share/iso-codes/json/iso_3166-1.json" CACHE FILEPATH
  "ISO 3166-1 country list of the iso-codes package")
set(QUILLON_ISO_3166_ZH_MO "/usr/share/locale/zh_CN/LC_MESSAGES/iso_3166-1.mo" CACHE FILEPATH
  "simplified-Chinese catalogue of the iso-codes country names")

function(quillon_country_table target)
  set(_tool "${PROJECT_SOURCE_DIR}/cmake/country_table")
  find_program(QUILLON_NODE node REQUIRED)
  foreach(_file "${QUILLON_ISO_3166_JSON}" "${QUILLON_ISO_3166_ZH_MO}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "${_file} is missing (package iso-codes)")
    endif()
  endforeach()
  if(NOT EXISTS "${_tool}/node_modules/pinyin-pro/package.json")
    message(FATAL_ERROR "pinyin-pro is missing below ${_tool}: run scripts/setup --packages-only")
  endif()
  set(_out "${CMAKE_BINARY_DIR}/generated/country_table.cpp")
  add_custom_command(OUTPUT "${_out}"
    COMMAND "${QUILLON_NODE}" "${_tool}/generate.js" "${QUILLON_ISO_3166_JSON}" "${QUILLON_ISO_3166_ZH_MO}" "${_out}"
    DEPENDS "${_tool}/generate.js" "${_tool}/package-lock.json" "${_tool}/node_modules/pinyin-pro/package.json"
            "${QUILLON_ISO_3166_JSON}" "${QUILLON_ISO_3166_ZH_MO}"
    COMMENT "Generating the country-name table"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
