# Installation: the header, the versioned library with its links, a CMake
# package (hashmap::hashmap), a pkg-config file and the manual pages; and
# `uninstall`, which removes what the last `cmake --install` of this build
# tree installed.
include(CMakePackageConfigHelpers)

install(TARGETS hashmap EXPORT hashmapTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/hashmap.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(hashmap_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hashmap)
install(EXPORT hashmapTargets NAMESPACE hashmap:: DESTINATION ${hashmap_cmake_dir}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/hashmapConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hashmapConfig.cmake INSTALL_DESTINATION ${hashmap_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hashmapConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hashmapConfig.cmake
              ${PROJECT_BINARY_DIR}/hashmapConfigVersion.cmake
  DESTINATION ${hashmap_cmake_dir} COMPONENT development)

# The .pc file finds the prefix from its own place, so that the tree works
# wherever it is installed (cmake --install --prefix DIR); a system package
# names its prefix, as every other .pc of the system does, so that
# pkg-config gives a plain -lhashmap.
option(HASHMAP_PC_RELOCATABLE "hashmap.pc finds its prefix from its own place" ON)
if(HASHMAP_PC_RELOCATABLE)
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
else()
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/hashmap.pc.in ${PROJECT_BINARY_DIR}/hashmap.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hashmap.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# hashmap(3), with this version in its title line, and a link page for
# each exported function that points to it.
include(${PROJECT_SOURCE_DIR}/cmake/HashmapExports.cmake)
hashmap_exports(hashmap_functions ${PROJECT_SOURCE_DIR}/src/hashmap.map.in)
configure_file(${PROJECT_SOURCE_DIR}/man/hashmap.3 ${PROJECT_BINARY_DIR}/man/hashmap.3 @ONLY)
set(man_pages ${PROJECT_BINARY_DIR}/man/hashmap.3)
foreach(function IN LISTS hashmap_functions)
  file(WRITE ${PROJECT_BINARY_DIR}/man/${function}.3 ".so man3/hashmap.3\n")
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${function}.3)
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

if(PROJECT_IS_TOP_LEVEL)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    COMMENT "Removing the files that cmake --install installed from this build"
    VERBATIM)
endif()
