# The program's pictures: text pixel maps in resources/ turned into generated sources at configure
# time (CMake only, no other tool). Editing a map re-runs the configure step on the next build.
#
# Exports:
#   WK_RESOURCE_SOURCES      generated wk_resources.cpp (namespace res: desktop picture, palette,
#                            main icon)
#   WK_RESOURCE_INCLUDE_DIR  directory holding wk_resources.h
#   WK_PICTURES_RC           (WIN32 only) generated wk_pictures.rc: the main icon as RT_GROUP_ICON 1
#                            with its RT_ICON 101, the desktop picture as RT_BITMAP 100. Add it
#                            to the executable's sources or #include it from another .rc (it
#                            lives in WK_RESOURCE_INCLUDE_DIR).

include(${CMAKE_CURRENT_LIST_DIR}/pixmap.cmake)

set(_wk_res_dir ${CMAKE_CURRENT_LIST_DIR}/../resources)
get_filename_component(_wk_res_dir "${_wk_res_dir}" ABSOLUTE)
set(WK_RESOURCE_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/resources)
set(WK_RESOURCE_SOURCES ${WK_RESOURCE_INCLUDE_DIR}/wk_resources.cpp)
if(WIN32)
  set(WK_PICTURES_RC ${WK_RESOURCE_INCLUDE_DIR}/wk_pictures.rc)
else()
  set(WK_PICTURES_RC "")
endif()

wk_generate_pictures(
  DESKTOP ${_wk_res_dir}/desktop.txt
  ICON ${_wk_res_dir}/icon.txt
  OUT_DIR ${WK_RESOURCE_INCLUDE_DIR}
  RC_FILE "${WK_PICTURES_RC}")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_wk_res_dir}/desktop.txt
  ${_wk_res_dir}/icon.txt
  ${CMAKE_CURRENT_LIST_DIR}/pixmap.cmake)
