# Installation and the CMake package, so that an outside project can use
#
#   find_package(dcbstate CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE dcbstate::dcbstate)
#
# and include <Pfc.h> and <Dcbx.h>.

include(CMakePackageConfigHelpers)

set(DCBSTATE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/dcbstate)

# The public headers are C++20; carry that to every user of the installed targets.
target_compile_features(qoz PUBLIC cxx_std_20)
target_compile_features(dcbstate PUBLIC cxx_std_20)

# Installed libraries find each other in their own directory.
set_target_properties(qoz dcbstate PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")

install(TARGETS qoz dcbstate
  EXPORT dcbstateTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Hand-written headers.
install(DIRECTORY qoz/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qoz FILES_MATCHING PATTERN "*.h")
install(DIRECTORY runtime/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/runtime
  FILES_MATCHING PATTERN "*.h")
install(FILES Pfc.h Dcbx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Generated headers keep their path relative to the gen dir.
get_property(generated TARGET dcbstate PROPERTY DCBSTATE_GENERATED_HEADERS)
foreach(header IN LISTS generated)
  file(RELATIVE_PATH rel ${DCBSTATE_GEN_DIR} ${header})
  get_filename_component(rel_dir ${rel} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${rel_dir})
endforeach()

install(EXPORT dcbstateTargets
  NAMESPACE dcbstate::
  FILE dcbstateTargets.cmake
  DESTINATION ${DCBSTATE_INSTALL_CMAKEDIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/dcbstateConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dcbstateConfig.cmake
  INSTALL_DESTINATION ${DCBSTATE_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/dcbstateConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/dcbstateConfig.cmake
  ${PROJECT_BINARY_DIR}/dcbstateConfigVersion.cmake
  DESTINATION ${DCBSTATE_INSTALL_CMAKEDIR})
