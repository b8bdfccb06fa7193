# The built-in glyph sheet. glyphgen has no main.cpp, so the folder loop above
# leaves it alone: it must not link the system libraries, because sys_render
# depends on its output.
add_executable(glyphgen ${CMAKE_CURRENT_SOURCE_DIR}/glyphgen/glyphgen.cpp)
target_link_libraries(glyphgen PRIVATE ZLIB::ZLIB)

set(GLYPH_SHEET_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${GLYPH_SHEET_DIR}/glyph_sheet_png.h ${GLYPH_SHEET_DIR}/char.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GLYPH_SHEET_DIR}
  COMMAND glyphgen ${GLYPH_SHEET_DIR}/char.png ${GLYPH_SHEET_DIR}/glyph_sheet_png.h
  DEPENDS glyphgen
  COMMENT "Generating the built-in glyph sheet"
  VERBATIM)
add_custom_target(glyph_sheet DEPENDS ${GLYPH_SHEET_DIR}/glyph_sheet_png.h)
add_dependencies(sys_render glyph_sheet)
