# Run by CPack on the Debian package's staging tree (CPACK_PRE_BUILD_SCRIPTS), before it is packed: Debian's
# layout for a game, which a plain `cmake --install` (bin/, FHS) does not follow.
#   - The program in /usr/games (Debian policy for the games section), and the desktop entry's Exec pointing
#     there by its full path, so the entry works whatever PATH the desktop starts programs with.
#   - The binary stripped of what Debian's own packages drop (.comment, .note), as dh_strip does.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(from "${root}/bin/whirligo-kablooey")
set(to "${root}/games/whirligo-kablooey")
if(NOT EXISTS "${from}")
  message(FATAL_ERROR "deb-layout: ${from} is not in the staging tree")
endif()
file(MAKE_DIRECTORY "${root}/games")
file(RENAME "${from}" "${to}")
file(GLOB left "${root}/bin/*")
if(NOT left)
  file(REMOVE_RECURSE "${root}/bin")  # empty now; a package ships no empty directory
endif()
if(CPACK_WK_STRIP)
  execute_process(COMMAND "${CPACK_WK_STRIP}" --remove-section=.comment --remove-section=.note "${to}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "deb-layout: ${CPACK_WK_STRIP} failed on ${to}")
  endif()
endif()

set(entry "${root}/share/applications/com.quillfenworks.WhirligoKablooey.desktop")
file(READ "${entry}" text)
string(REGEX REPLACE "\nExec=whirligo-kablooey\n" "\nExec=${CPACK_PACKAGING_INSTALL_PREFIX}/games/whirligo-kablooey\n" new "${text}")
if(new STREQUAL text)
  message(FATAL_ERROR "deb-layout: no line Exec=whirligo-kablooey in ${entry}")
endif()
file(WRITE "${entry}" "${new}")
