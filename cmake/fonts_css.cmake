# Writes the page's fonts.css from the fontsource variable-weight style sheets: one
# @font-face per Unicode-range file, under the family name the page uses and the file
# name the asset table gives it.
#
#   cmake -DOUT=fonts.css -DFACES="family|css|subset=name,subset=name^family|..." -P fonts_css.cmake
cmake_minimum_required(VERSION 3.25)

set(css "/* Generated at build time from the fontsource packages; one file per Unicode range serves every weight. */\n")
string(REPLACE "^" ";" FACES "${FACES}")
foreach(face IN LISTS FACES)
  string(REPLACE "|" ";" parts "${face}")
  list(GET parts 0 family)
  list(GET parts 1 source_css)
  list(GET parts 2 mapping)
  file(READ "${source_css}" text)
  string(REPLACE "," ";" mapping "${mapping}")
  foreach(pair IN LISTS mapping)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 subset)
    list(GET pair 1 name)
    # The rule for a subset names its file "...-<subset>-wght-normal.woff2".
    string(REGEX MATCH "font-weight: *([^;]+);[^}]*-${subset}-wght-normal\\.woff2\\)[^}]*unicode-range: *([^;]+);"
      found "${text}")
    if(NOT found)
      message(FATAL_ERROR "no unicode-range for subset ${subset} in ${source_css}")
    endif()
    string(APPEND css "\n/* ${family}, ${subset} */\n@font-face {\n"
      "  font-family: '${family}';\n  font-style: normal;\n  font-display: swap;\n"
      "  font-weight: ${CMAKE_MATCH_1};\n  src: url(./files/${name}.woff2) format('woff2');\n"
      "  unicode-range: ${CMAKE_MATCH_2};\n}\n")
  endforeach()
endforeach()
file(WRITE "${OUT}.tmp" "${css}")
file(RENAME "${OUT}.tmp" "${OUT}")
