# Run by "cmake --install": links in bin/, the administrator launcher, the
# menu entry and the polkit action, with the prefix being installed to.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(SL_APP "${prefix}/${SL_APP_DIR}")
set(SL_BIN "${prefix}/${SL_BIN_DIR}")
set(root "$ENV{DESTDIR}")

file(MAKE_DIRECTORY "${root}${SL_BIN}")
file(RELATIVE_PATH to_app "${SL_BIN}" "${SL_APP}")
set(programs sectorlark-cli)
if(SL_WITH_GUI)
  list(APPEND programs sectorlark)
endif()
foreach(program ${programs})
  file(REMOVE "${root}${SL_BIN}/${program}")
  file(CREATE_LINK "${to_app}/${program}" "${root}${SL_BIN}/${program}" SYMBOLIC)
  message(STATUS "Installing: ${root}${SL_BIN}/${program} -> ${to_app}/${program}")
endforeach()

if(SL_WITH_GUI)
  set(made "${SL_BINARY}/install-time")
  configure_file("${SL_SOURCE}/sectorlark-pkexec.in" "${made}/sectorlark-pkexec" @ONLY)
  configure_file("${SL_SOURCE}/${SL_APP_ID}.desktop.in" "${made}/${SL_APP_ID}.desktop" @ONLY)
  configure_file("${SL_SOURCE}/org.quillmoor.sectorlark.policy.in" "${made}/org.quillmoor.sectorlark.policy" @ONLY)
  file(INSTALL "${made}/sectorlark-pkexec" DESTINATION "${root}${SL_BIN}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(INSTALL "${made}/${SL_APP_ID}.desktop" DESTINATION "${root}${prefix}/${SL_DATA_DIR}/applications")
  file(INSTALL "${made}/org.quillmoor.sectorlark.policy" DESTINATION "${root}${prefix}/${SL_DATA_DIR}/polkit-1/actions")
endif()
