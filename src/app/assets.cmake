# The embedded asset table: every file of page/ plus the vendor files the page loads, taken
# from node_modules. tools/asset_gen compresses them into one blob that an assembler file
# embeds, and writes the perfect-hash table as C++. The vendor files are also copied into
# <build>/vendor/, so a static server of page/ with that folder as /vendor serves the same tree.
set(TV_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)
set(TV_PAGE ${PROJECT_SOURCE_DIR}/page)
set(TV_VENDOR_COPY ${CMAKE_BINARY_DIR}/vendor CACHE INTERNAL "vendor files as the page loads them")
set(TV_ASSET_DIR ${CMAKE_BINARY_DIR}/generated/assets)
set(TV_ASSET_MANIFEST ${TV_ASSET_DIR}/asset_manifest.txt CACHE INTERNAL "asset key -> source file list")
file(MAKE_DIRECTORY ${TV_ASSET_DIR}/vendor/fonts ${TV_VENDOR_COPY})

set(tv_asset_keys)
set(tv_asset_sources)
macro(tv_asset key source)
  list(APPEND tv_asset_keys "${key}")
  list(APPEND tv_asset_sources "${source}")
endmacro()

# Vendor files at the versions package.json pins.
set(nm ${TV_NODE_MODULES})
tv_asset(/vendor/marked/marked.min.js ${nm}/marked/marked.min.js)
tv_asset(/vendor/katex/katex.min.js ${nm}/katex/dist/katex.min.js)
tv_asset(/vendor/katex/auto-render.min.js ${nm}/katex/dist/contrib/auto-render.min.js)
tv_asset(/vendor/katex/katex.min.css ${nm}/katex/dist/katex.min.css)
foreach(face AMS-Regular Caligraphic-Bold Caligraphic-Regular Fraktur-Bold Fraktur-Regular Main-Bold
        Main-BoldItalic Main-Italic Main-Regular Math-BoldItalic Math-Italic SansSerif-Bold SansSerif-Italic
        SansSerif-Regular Script-Regular Size1-Regular Size2-Regular Size3-Regular Size4-Regular
        Typewriter-Regular)
  # The TrueType files are the style sheet's last fallback, never loaded: left out.
  foreach(ext woff2 woff)
    tv_asset(/vendor/katex/fonts/KaTeX_${face}.${ext} ${nm}/katex/dist/fonts/KaTeX_${face}.${ext})
  endforeach()
endforeach()
tv_asset(/vendor/mermaid/mermaid.min.js ${nm}/mermaid/dist/mermaid.min.js)
tv_asset(/vendor/dompurify/purify.min.js ${nm}/dompurify/dist/purify.min.js)
tv_asset(/vendor/pdfjs/pdf.min.js ${nm}/pdfjs-dist/build/pdf.min.js)
tv_asset(/vendor/pdfjs/pdf.worker.min.js ${nm}/pdfjs-dist/build/pdf.worker.min.js)
tv_asset(/vendor/tesseract/tesseract.min.js ${nm}/tesseract.js/dist/tesseract.min.js)
tv_asset(/vendor/tesseract/worker.min.js ${nm}/tesseract.js/dist/worker.min.js)
tv_asset(/vendor/tesseract/tesseract-core-simd.wasm ${nm}/tesseract.js-core/tesseract-core-simd.wasm)
tv_asset(/vendor/tesseract/tesseract-core-simd.wasm.js ${nm}/tesseract.js-core/tesseract-core-simd.wasm.js)
tv_asset(/vendor/tesseract/lang-data/eng.traineddata.gz ${nm}/@tesseract.js-data/eng/4.0.0/eng.traineddata.gz)

# Web fonts: fontsource's variable-weight files, one per Unicode range, under the page's names.
set(tv_inter_files
  cyrillic-ext=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa2JL7SUc
  cyrillic=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa0ZL7SUc
  greek-ext=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa2ZL7SUc
  greek=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa1pL7SUc
  vietnamese=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa2pL7SUc
  latin-ext=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa25L7SUc
  latin=UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa1ZL7)
set(tv_serif_files
  cyrillic-ext=vEFI2_tTDB4M7-auWDN0ahZJW1gW8tenXg
  cyrillic=vEFI2_tTDB4M7-auWDN0ahZJW1gf8tenXg
  greek=vEFI2_tTDB4M7-auWDN0ahZJW1gY8tenXg
  vietnamese=vEFI2_tTDB4M7-auWDN0ahZJW1gU8tenXg
  latin-ext=vEFI2_tTDB4M7-auWDN0ahZJW1gV8tenXg
  latin=vEFI2_tTDB4M7-auWDN0ahZJW1gb8tc)
set(tv_font_css_sources
  ${nm}/@fontsource-variable/inter/wght.css ${nm}/@fontsource-variable/source-serif-4/wght.css)
foreach(pair IN LISTS tv_inter_files)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 subset)
  list(GET pair 1 name)
  tv_asset(/vendor/fonts/files/${name}.woff2 ${nm}/@fontsource-variable/inter/files/inter-${subset}-wght-normal.woff2)
endforeach()
foreach(pair IN LISTS tv_serif_files)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 subset)
  list(GET pair 1 name)
  tv_asset(/vendor/fonts/files/${name}.woff2
           ${nm}/@fontsource-variable/source-serif-4/files/source-serif-4-${subset}-wght-normal.woff2)
endforeach()

foreach(source IN LISTS tv_asset_sources tv_font_css_sources)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "Missing ${source}: run scripts/install-deps to install the npm packages")
  endif()
endforeach()

set(tv_fonts_css ${TV_ASSET_DIR}/vendor/fonts/fonts.css)
string(REPLACE ";" "," tv_inter_map "${tv_inter_files}")
string(REPLACE ";" "," tv_serif_map "${tv_serif_files}")
add_custom_command(
  OUTPUT ${tv_fonts_css}
  COMMAND ${CMAKE_COMMAND} -DOUT=${tv_fonts_css}
    "-DFACES=Inter|${nm}/@fontsource-variable/inter/wght.css|${tv_inter_map}^Source Serif 4|${nm}/@fontsource-variable/source-serif-4/wght.css|${tv_serif_map}"
    -P ${PROJECT_SOURCE_DIR}/cmake/fonts_css.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/fonts_css.cmake ${tv_font_css_sources}
  COMMENT "Writing fonts.css"
  VERBATIM)
tv_asset(/vendor/fonts/fonts.css ${tv_fonts_css})

# Copies of the vendor files in <build>/vendor/.
set(tv_vendor_copy_files)
foreach(key source IN ZIP_LISTS tv_asset_keys tv_asset_sources)
  set(copy ${CMAKE_BINARY_DIR}${key})
  add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy} DEPENDS ${source} VERBATIM)
  list(APPEND tv_vendor_copy_files ${copy})
endforeach()
add_custom_target(tv_vendor_copy ALL DEPENDS ${tv_vendor_copy_files})

# The page's own files: everything in page/ but hidden files.
file(GLOB tv_page_top CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${TV_PAGE} ${TV_PAGE}/*)
foreach(entry IN LISTS tv_page_top)
  if(entry MATCHES "^\\.")
    continue()
  endif()
  if(IS_DIRECTORY ${TV_PAGE}/${entry})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${TV_PAGE} ${TV_PAGE}/${entry}/*)
  else()
    set(files ${entry})
  endif()
  foreach(file IN LISTS files)
    if(NOT file MATCHES "(^|/)\\.")
      tv_asset(/${file} ${TV_PAGE}/${file})
    endif()
  endforeach()
endforeach()

set(tv_manifest "")
foreach(key source IN ZIP_LISTS tv_asset_keys tv_asset_sources)
  string(APPEND tv_manifest "${key}\t${source}\n")
endforeach()
file(GENERATE OUTPUT ${TV_ASSET_MANIFEST} CONTENT "${tv_manifest}")

set(tv_asset_outputs ${TV_ASSET_DIR}/assets.blob ${TV_ASSET_DIR}/asset_table.cpp ${TV_ASSET_DIR}/asset_blob.S)
add_custom_command(
  OUTPUT ${tv_asset_outputs}
  COMMAND asset_gen ${TV_ASSET_MANIFEST} ${tv_asset_outputs} ${TV_ASSET_DIR}/cache
  DEPENDS asset_gen ${TV_ASSET_MANIFEST} ${tv_asset_sources}
  COMMENT "Compressing the embedded assets"
  VERBATIM)
set_source_files_properties(${TV_ASSET_DIR}/asset_blob.S PROPERTIES OBJECT_DEPENDS ${TV_ASSET_DIR}/assets.blob)
set(TV_ASSET_TABLE_SOURCES ${TV_ASSET_DIR}/asset_table.cpp ${TV_ASSET_DIR}/asset_blob.S)
