# The Windows programs in one ZIP with the README, the licence and the Blender
# add-on's ZIP (`cmake --build DIR --target package`): dravexls-VERSION-win64.zip,
# the programs at its top, linked statically.
install(TARGETS ${DRX_BUILT_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${DRX_ADDON_ZIP} DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dravexls)
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.38)  # the newest reader revision of the programs
endif()
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "4DS game scene converter: VRML, OBJ, glTF and an annotated listing")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
