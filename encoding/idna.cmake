# The IDNA forms of names (libidn2), a library of their own so that only
# what converts names links libidn2.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
add_library(vorn_idna STATIC ${CMAKE_CURRENT_LIST_DIR}/idna.cpp)
target_include_directories(vorn_idna PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vorn_idna PUBLIC vorn_util PRIVATE PkgConfig::IDN2)
