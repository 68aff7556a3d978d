# Embeds the front-end build and the application configuration into tessary_core as zstd tables.
# The front end comes from ui/dist when it has been built, otherwise from the small placeholder
# pages in src/host/placeholder_ui, so the program and its tests run without Node.
add_executable(tessary-embed-files ${PROJECT_SOURCE_DIR}/cmake/embed_files.cpp)
target_link_libraries(tessary-embed-files PRIVATE PkgConfig::ZSTD)

set(TESSARY_UI_DIST ${PROJECT_SOURCE_DIR}/ui/dist)
# Globbed even when missing, so a later front-end build re-runs the configuration.
file(GLOB_RECURSE TESSARY_UI_DIST_FILES CONFIGURE_DEPENDS ${TESSARY_UI_DIST}/*)
if(EXISTS ${TESSARY_UI_DIST}/index.html)
  set(TESSARY_ASSET_ROOT ${TESSARY_UI_DIST})
  set(TESSARY_ASSET_FILES ${TESSARY_UI_DIST_FILES})
else()
  set(TESSARY_ASSET_ROOT ${PROJECT_SOURCE_DIR}/src/host/placeholder_ui)
  file(GLOB_RECURSE TESSARY_ASSET_FILES CONFIGURE_DEPENDS ${TESSARY_ASSET_ROOT}/*)
endif()
message(STATUS "Embedding front-end assets from ${TESSARY_ASSET_ROOT}")

set(TESSARY_GENERATED ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${TESSARY_GENERATED}/embedded_assets.cpp
  COMMAND tessary-embed-files embedded_assets ${TESSARY_ASSET_ROOT} / ${TESSARY_GENERATED}/embedded_assets.cpp
  DEPENDS tessary-embed-files ${TESSARY_ASSET_FILES}
  COMMENT "Packing front-end assets"
  VERBATIM)

file(GLOB TESSARY_CONFIG_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/*)
add_custom_command(
  OUTPUT ${TESSARY_GENERATED}/embedded_config.cpp
  COMMAND tessary-embed-files embedded_config ${PROJECT_SOURCE_DIR}/config - ${TESSARY_GENERATED}/embedded_config.cpp
  DEPENDS tessary-embed-files ${TESSARY_CONFIG_FILES}
  COMMENT "Packing application configuration"
  VERBATIM)

# The application icon at its sizes, for the windows (the desktop file names it from the theme).
set(TESSARY_ICON_ROOT ${PROJECT_SOURCE_DIR}/resources/icons/hicolor)
file(GLOB_RECURSE TESSARY_ICON_FILES CONFIGURE_DEPENDS ${TESSARY_ICON_ROOT}/*.png)
add_custom_command(
  OUTPUT ${TESSARY_GENERATED}/embedded_icons.cpp
  COMMAND tessary-embed-files embedded_icons ${TESSARY_ICON_ROOT} / ${TESSARY_GENERATED}/embedded_icons.cpp
  DEPENDS tessary-embed-files ${TESSARY_ICON_FILES}
  COMMENT "Packing application icons"
  VERBATIM)

target_sources(tessary_core PRIVATE ${TESSARY_GENERATED}/embedded_assets.cpp ${TESSARY_GENERATED}/embedded_config.cpp
  ${TESSARY_GENERATED}/embedded_icons.cpp)
