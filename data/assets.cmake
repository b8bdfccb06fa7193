# The program's data, drawn and packed by the build: the template pictures go
# straight into data/bin; the icon sheet is drawn into the build folder and
# packed into data/bin/icon.bin with the build's data key.
set(ASSET_BIN ${CMAKE_SOURCE_DIR}/data/bin)
set(ASSET_WIDTH 1024)
set(ASSET_HEIGHT 768)

set(template_pictures
  ${ASSET_BIN}/pv01g.png ${ASSET_BIN}/pv01t.png ${ASSET_BIN}/pv01t1.png ${ASSET_BIN}/pv01t2.png
  ${ASSET_BIN}/pv01t3.png ${ASSET_BIN}/pv02g.png ${ASSET_BIN}/pv02t.png ${ASSET_BIN}/pv02t1.png
  ${ASSET_BIN}/pv03g.png ${ASSET_BIN}/pv03t.png)
add_custom_command(OUTPUT ${template_pictures}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ASSET_BIN}
  COMMAND assetgen templates ${ASSET_BIN} ${ASSET_WIDTH} ${ASSET_HEIGHT}
  DEPENDS assetgen
  COMMENT "Drawing the template pictures")

set(icon_sheet ${CMAKE_BINARY_DIR}/assets/icons.png)
set(icon_crops ${CMAKE_BINARY_DIR}/assets/icons.crop)
add_custom_command(OUTPUT ${icon_sheet} ${icon_crops}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/assets
  COMMAND assetgen icons ${icon_sheet}
  DEPENDS assetgen
  COMMENT "Drawing the menu icons")

set(asset_outputs ${template_pictures} ${icon_sheet})
if(TARGET respack)
  add_custom_command(OUTPUT ${ASSET_BIN}/icon.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ASSET_BIN}
    COMMAND respack ${icon_crops} ${ASSET_BIN}/icon.bin
    DEPENDS respack ${icon_sheet} ${icon_crops}
    COMMENT "Packing the icon set")
  list(APPEND asset_outputs ${ASSET_BIN}/icon.bin)
endif()
add_custom_target(data_assets ALL DEPENDS ${asset_outputs})
