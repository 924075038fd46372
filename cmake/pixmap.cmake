# Turns the text pixel maps in resources/ into a C++ source shared by every backend and, for
# Windows, a resource script with the same pictures as inline raw data. Only CMake is needed, so
# a native Windows build works without any other tool.
#
# Two ways to use it:
#   include(cmake/pixmap.cmake) then wk_generate_pictures(DESKTOP <txt> ICON <txt> OUT_DIR <dir>
#                                                         [RC_FILE <rc>])
#   cmake -DDESKTOP=<txt> -DICON=<txt> -DOUT_DIR=<dir> [-DRC_FILE=<rc>] -P cmake/pixmap.cmake
#
# Outputs: <OUT_DIR>/wk_resources.h, <OUT_DIR>/wk_resources.cpp and, when asked, RC_FILE.
# Files are rewritten only when their text changes, so a re-run does not force a rebuild.
#
# Resource script contents (ids are also in wk_resources.h):
#   RT_GROUP_ICON (14), id 1   the main icon, for LoadIcon(hInstance, MAKEINTRESOURCE(1))
#   RT_ICON (3),        id 101 its single 16 x 16, 4 bpp image
#   RT_BITMAP (2),      id 100 the desktop picture as a packed 4 bpp DIB, for LoadBitmap

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# The standard 16-colour palette, 0x00BBGGRR, in index order.
set(_WK_PALETTE16
  000000 000080 008000 008080 800000 800080 808000 C0C0C0
  808080 0000FF 00FF00 00FFFF FF0000 FF00FF FFFF00 FFFFFF)
set(_WK_MAIN_ICON_ID 1)
set(_WK_ICON_IMAGE_ID 101)
set(_WK_DESKTOP_BITMAP_ID 100)
set(_WK_HEX_DIGITS 0123456789ABCDEF)
set(_WK_NIBBLES 0000 0001 0010 0011 0100 0101 0110 0111 1000 1001 1010 1011 1100 1101 1110 1111)

# Reads a text map: comment lines ('#' first) and empty lines are skipped; every other line is
# one row of exactly `width` characters, each matching the regex class `chars`.
function(_wk_read_map path width height chars out_rows)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "pixel map not found: ${path}")
  endif()
  file(STRINGS "${path}" lines)
  set(rows "")
  set(line_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(LENGTH "${line}" len)
    if(NOT len EQUAL width)
      message(FATAL_ERROR "${path}:${line_no}: row has ${len} pixels, expected ${width}")
    endif()
    if(NOT line MATCHES "^[${chars}]+$")
      message(FATAL_ERROR "${path}:${line_no}: only the characters [${chars}] are allowed")
    endif()
    list(APPEND rows "${line}")
  endforeach()
  list(LENGTH rows n)
  if(NOT n EQUAL height)
    message(FATAL_ERROR "${path}: ${n} rows, expected ${height}")
  endif()
  set(${out_rows} "${rows}" PARENT_SCOPE)
endfunction()

# Pads a hex string with zero digits up to `digits` characters (row padding of a DIB).
function(_wk_pad_hex hex digits out)
  string(LENGTH "${hex}" len)
  while(len LESS digits)
    string(APPEND hex "0")
    math(EXPR len "${len} + 1")
  endwhile()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# "0110..." (bit per pixel, first pixel in the top bit) -> hex digits, padded to whole words.
function(_wk_bits_to_hex bits out)
  string(LENGTH "${bits}" len)
  math(EXPR rem "${len} % 32")
  if(NOT rem EQUAL 0)
    math(EXPR pad "32 - ${rem}")
    string(REPEAT "0" ${pad} zeros)
    string(APPEND bits "${zeros}")
    math(EXPR len "${len} + ${pad}")
  endif()
  set(hex "")
  set(i 0)
  while(i LESS len)
    string(SUBSTRING "${bits}" ${i} 4 nibble)
    list(FIND _WK_NIBBLES "${nibble}" value)
    string(SUBSTRING "${_WK_HEX_DIGITS}" ${value} 1 digit)
    string(APPEND hex "${digit}")
    math(EXPR i "${i} + 4")
  endwhile()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Hex bytes "AABBCCDD" -> resource-script words "0xBBAA, 0xDDCC" (a word is little-endian).
function(_wk_hex_to_rc_words hex out)
  string(REGEX REPLACE "(..)(..)" "0x\\2\\1, " words "${hex}")
  string(REGEX REPLACE ", $" "" words "${words}")
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# Hex bytes "AABB" -> C++ initialiser "0xAA, 0xBB".
function(_wk_hex_to_cpp_bytes hex out)
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# 0x00BBGGRR "BBGGRR" -> RGBQUAD as a little-endian 32-bit value 0x00RRGGBB.
function(_wk_rgbquad bbggrr out)
  string(SUBSTRING "${bbggrr}" 0 2 bb)
  string(SUBSTRING "${bbggrr}" 2 2 gg)
  string(SUBSTRING "${bbggrr}" 4 2 rr)
  set(${out} "0x00${rr}${gg}${bb}L" PARENT_SCOPE)
endfunction()

function(_wk_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(wk_generate_pictures)
  cmake_parse_arguments(ARG "" "DESKTOP;ICON;OUT_DIR;RC_FILE" "" ${ARGN})
  foreach(required DESKTOP ICON OUT_DIR)
    if(NOT ARG_${required})
      message(FATAL_ERROR "wk_generate_pictures: ${required} is required")
    endif()
  endforeach()

  set(dw 120)
  set(dh 80)
  set(isz 16)
  math(EXPR stride "((${dw} + 7) / 8) * 4")  # bytes per 4 bpp row, padded to 32 bits
  math(EXPR stride_digits "${stride} * 2")
  math(EXPR icon_pixels "${isz} * ${isz}")

  _wk_read_map("${ARG_DESKTOP}" ${dw} ${dh} "0-9A-Fa-f" desk_rows)
  _wk_read_map("${ARG_ICON}" ${isz} ${isz} ".0Ff" icon_rows)

  # One padded hex string per desktop row: two pixels per byte, the left one in the high nibble.
  set(desk_hex "")
  foreach(row IN LISTS desk_rows)
    string(TOUPPER "${row}" row)
    _wk_pad_hex("${row}" ${stride_digits} row)
    list(APPEND desk_hex "${row}")
  endforeach()

  # --- C++ source ---------------------------------------------------------------------------
  set(note "Generated by cmake/pixmap.cmake from resources/desktop.txt and resources/icon.txt")
  set(h "// ${note}: edit those.\n#pragma once\n\n#include <cstdint>\n\nnamespace res {\n\n")
  string(APPEND h
    "// The desktop picture: 4 bits per pixel, rows top to bottom, two pixels per byte (left one\n"
    "// in the high nibble), each row padded to a multiple of 4 bytes.\n"
    "inline constexpr int kDesktopWidth = ${dw};\n"
    "inline constexpr int kDesktopHeight = ${dh};\n"
    "inline constexpr int kDesktopStride = ${stride};\n"
    "extern const std::uint8_t kDesktopBits[kDesktopStride * kDesktopHeight];\n\n"
    "// The standard 16-colour palette the picture indexes, 0x00BBGGRR.\n"
    "extern const std::uint32_t kPalette16[16];\n\n"
    "// The main icon: one value per pixel, row-major, top to bottom.\n"
    "inline constexpr int kIconSize = ${isz};\n"
    "inline constexpr std::uint8_t kIconTransparent = 0, kIconBlack = 1, kIconWhite = 2;\n"
    "extern const std::uint8_t kIconPixels[kIconSize * kIconSize];\n\n"
    "// Ids in the Windows resource script: the main icon group (RT_GROUP_ICON), its image\n"
    "// (RT_ICON) and the desktop picture (RT_BITMAP).\n"
    "inline constexpr int kMainIconId = ${_WK_MAIN_ICON_ID};\n"
    "inline constexpr int kIconImageId = ${_WK_ICON_IMAGE_ID};\n"
    "inline constexpr int kDesktopBitmapId = ${_WK_DESKTOP_BITMAP_ID};\n\n"
    "}  // namespace res\n")

  set(cpp "// ${note}: edit those.\n#include \"wk_resources.h\"\n\nnamespace res {\n\n")
  string(APPEND cpp "const std::uint8_t kDesktopBits[kDesktopStride * kDesktopHeight] = {\n")
  foreach(row IN LISTS desk_hex)
    _wk_hex_to_cpp_bytes("${row}" bytes)
    string(APPEND cpp "    ${bytes},\n")
  endforeach()
  string(APPEND cpp "};\n\nconst std::uint32_t kPalette16[16] = {\n")
  foreach(c IN LISTS _WK_PALETTE16)
    string(APPEND cpp "    0x00${c}u,\n")
  endforeach()
  string(APPEND cpp "};\n\nconst std::uint8_t kIconPixels[kIconSize * kIconSize] = {\n")
  foreach(row IN LISTS icon_rows)
    string(TOUPPER "${row}" row)
    string(REGEX REPLACE "." "\\0, " values "${row}")
    # Black is renumbered before transparent takes the value 0, so the two never collide.
    string(REPLACE "0, " "1, " values "${values}")
    string(REPLACE "., " "0, " values "${values}")
    string(REPLACE "F, " "2, " values "${values}")
    string(STRIP "${values}" values)
    string(APPEND cpp "    ${values}\n")
  endforeach()
  string(APPEND cpp "};\n\n}  // namespace res\n")

  file(MAKE_DIRECTORY "${ARG_OUT_DIR}")
  _wk_write_if_changed("${ARG_OUT_DIR}/wk_resources.h" "${h}")
  _wk_write_if_changed("${ARG_OUT_DIR}/wk_resources.cpp" "${cpp}")

  if(NOT ARG_RC_FILE)
    return()
  endif()

  # --- Resource script ------------------------------------------------------------------------
  # Raw data in braces: a plain number is a 16-bit little-endian word, an L suffix makes it 32-bit.
  # BITMAPINFOHEADER fields: biSize, biWidth, biHeight, biPlanes, biBitCount, biCompression,
  # biSizeImage, biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant.
  set(palette_quads "")
  foreach(c IN LISTS _WK_PALETTE16)
    _wk_rgbquad("${c}" q)
    list(APPEND palette_quads "${q}")
  endforeach()
  list(JOIN palette_quads ", " palette_rc)

  # Icon image: XOR bits 4 bpp with the same palette (black 0, white 15; transparent pixels are
  # black under a set AND bit), then the 1 bpp AND mask; both bottom-up, rows padded to 32 bits.
  math(EXPR xor_digits "((${isz} + 7) / 8) * 8")
  math(EXPR xor_bytes "${xor_digits} / 2 * ${isz}")
  math(EXPR and_bytes "((${isz} + 31) / 32) * 4 * ${isz}")
  math(EXPR icon_image_bytes "${xor_bytes} + ${and_bytes}")
  math(EXPR icon_res_bytes "40 + 16 * 4 + ${icon_image_bytes}")
  math(EXPR icon_height2 "${isz} * 2")
  set(icon_bottom_up "${icon_rows}")
  list(REVERSE icon_bottom_up)
  set(xor_lines "")
  set(and_lines "")
  foreach(row IN LISTS icon_bottom_up)
    string(TOUPPER "${row}" row)
    string(REPLACE "." "0" xor "${row}")
    _wk_pad_hex("${xor}" ${xor_digits} xor)
    _wk_hex_to_rc_words("${xor}" xor_words)
    list(APPEND xor_lines "${xor_words}")
    string(REPLACE "0" "o" mask "${row}")  # keep black from being read as a mask bit
    string(REPLACE "." "1" mask "${mask}")
    string(REGEX REPLACE "[oF]" "0" mask "${mask}")
    _wk_bits_to_hex("${mask}" and_hex)
    _wk_hex_to_rc_words("${and_hex}" and_words)
    list(APPEND and_lines "${and_words}")
  endforeach()
  list(JOIN xor_lines ",\n  " xor_rc)
  list(JOIN and_lines ",\n  " and_rc)

  math(EXPR bitmap_bytes "${stride} * ${dh}")
  set(desk_bottom_up "${desk_hex}")
  list(REVERSE desk_bottom_up)
  set(bitmap_lines "")
  foreach(row IN LISTS desk_bottom_up)
    _wk_hex_to_rc_words("${row}" words)
    list(APPEND bitmap_lines "${words}")
  endforeach()
  list(JOIN bitmap_lines ",\n  " bitmap_rc)

  math(EXPR icon_size_byte "${isz} % 256")  # a directory entry says 0 for 256
  math(EXPR wh_word "${icon_size_byte} * 257" OUTPUT_FORMAT HEXADECIMAL)

  string(CONCAT rc
    "// ${note}: edit those.\n"
    "// Raw data in braces: a plain number is a 16-bit little-endian word, an L suffix 32-bit.\n\n"
    "// Main icon image (RT_ICON): BITMAPINFOHEADER (height doubled for the AND mask),\n"
    "// 16 RGBQUADs, XOR bits 4 bpp bottom-up, AND mask 1 bpp bottom-up (1 = transparent).\n"
    "${_WK_ICON_IMAGE_ID} 3\n{\n"
    "  40L, ${isz}L, ${icon_height2}L, 1, 4, 0L, ${icon_image_bytes}L, 0L, 0L, 0L, 0L,\n"
    "  ${palette_rc},\n"
    "  ${xor_rc},\n"
    "  ${and_rc}\n}\n\n"
    "// Main icon group (RT_GROUP_ICON), id ${_WK_MAIN_ICON_ID}: idReserved, idType 1 (icon),\n"
    "// idCount 1, then one entry: width and height bytes, colour count 16 and reserved,\n"
    "// planes, bit count, image size (32-bit), image id.\n"
    "${_WK_MAIN_ICON_ID} 14\n{\n"
    "  0, 1, 1, ${wh_word}, 0x0010, 1, 4, ${icon_res_bytes}L, ${_WK_ICON_IMAGE_ID}\n}\n\n"
    "// Desktop picture (RT_BITMAP), a packed DIB: BITMAPINFOHEADER, 16 RGBQUADs,\n"
    "// 4 bpp bits bottom-up.\n"
    "${_WK_DESKTOP_BITMAP_ID} 2\n{\n"
    "  40L, ${dw}L, ${dh}L, 1, 4, 0L, ${bitmap_bytes}L, 0L, 0L, 16L, 16L,\n"
    "  ${palette_rc},\n"
    "  ${bitmap_rc}\n}\n")
  get_filename_component(rc_dir "${ARG_RC_FILE}" DIRECTORY)
  file(MAKE_DIRECTORY "${rc_dir}")
  _wk_write_if_changed("${ARG_RC_FILE}" "${rc}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  wk_generate_pictures(DESKTOP "${DESKTOP}" ICON "${ICON}" OUT_DIR "${OUT_DIR}"
                       RC_FILE "${RC_FILE}")
endif()
