# QR images of the stand-in service: libqrencode draws the code, zlib packs the PNG.
# Included from tools/localsvc/CMakeLists.txt after localsvc_core exists.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
find_package(ZLIB REQUIRED)

target_sources(localsvc_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/QrPng.cpp)
# Public because the QR test checks the image against qrencode's matrix and inflates it with zlib.
target_link_libraries(localsvc_core PUBLIC PkgConfig::QRENCODE ZLIB::ZLIB)
