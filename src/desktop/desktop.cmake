# The desktop app: two programs and the link between them, one folder and one
# target each.
#
#   shared/  shiye_desktop_shared  what both programs say alike: identity,
#                                  version, Qt's messages in the log
#   link/    shiye_link            the socket pair and the typed messages on it
#   tray/    shiye_tray + shiye    the resident program: tray, the page's
#                                  backend, the window process's keeper, the
#                                  session's services (tray/platform/linux);
#                                  no web engine
#   window/  shiye-window          the window program, started on a show and
#                                  ended when the window stays hidden: the web
#                                  view and the embedded page
#                                  (shiye_window_base: its parts that need no
#                                  web engine, for the Qt tests)
#
# Included from the top level when SHIYE_BUILD_DESKTOP is on.

# The sanitizer build leaves out the executables, the web engine and the
# page: it covers the core and the Qt unit tests.
option(SHIYE_BUILD_APP "Build the shiye executable, its window program and the page" ON)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xscrnsaver xcb)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

set(SHIYE_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/src/desktop)
set(SHIYE_TRAY_PLATFORM_DIR ${SHIYE_DESKTOP_DIR}/tray/platform/linux)

# ---- shared/ ----
add_library(shiye_desktop_shared STATIC
  src/desktop/shared/app_identity.cpp src/desktop/shared/log_routing.cpp)
target_include_directories(shiye_desktop_shared PUBLIC src/desktop)
# Qt's "emit" keyword would clash with EventSink::emit of the core.
target_compile_definitions(shiye_desktop_shared
  PUBLIC QT_NO_KEYWORDS SHIYE_VERSION="${PROJECT_VERSION}")
target_link_libraries(shiye_desktop_shared PUBLIC shiye_core Qt6::Widgets)

# ---- link/ ----
add_library(shiye_link STATIC
  src/desktop/link/link_messages.cpp src/desktop/link/local_stream.cpp
  src/desktop/link/window_link.cpp src/desktop/link/window_ops.cpp)
set_target_properties(shiye_link PROPERTIES AUTOMOC ON)
target_link_libraries(shiye_link PUBLIC shiye_desktop_shared Qt6::Core)

# ---- tray/ ----
# Client code for the Wayland protocols the session's services speak (the
# generated code is C).
enable_language(C)
set(SHIYE_WAYLAND_GENERATED ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${SHIYE_WAYLAND_GENERATED})
set(SHIYE_WAYLAND_SOURCES)
# KDE's idle protocol, the one sway 1.7 offers, comes with Plasma's protocol files.
find_path(PLASMA_WAYLAND_PROTOCOLS_DIR idle.xml PATHS /usr/share/plasma-wayland-protocols
          REQUIRED NO_DEFAULT_PATH)
foreach(protocol_xml ${WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml
    ${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml
    ${SHIYE_TRAY_PLATFORM_DIR}/clipboard/protocols/wlr-data-control-unstable-v1.xml)
  get_filename_component(protocol_name ${protocol_xml} NAME_WE)
  set(protocol_header ${SHIYE_WAYLAND_GENERATED}/${protocol_name}-client-protocol.h)
  set(protocol_code ${SHIYE_WAYLAND_GENERATED}/${protocol_name}-protocol.c)
  add_custom_command(
    OUTPUT ${protocol_header} ${protocol_code}
    COMMAND ${WAYLAND_SCANNER} client-header ${protocol_xml} ${protocol_header}
    COMMAND ${WAYLAND_SCANNER} private-code ${protocol_xml} ${protocol_code}
    DEPENDS ${protocol_xml}
    COMMENT "Generating the client code of ${protocol_name}")
  list(APPEND SHIYE_WAYLAND_SOURCES ${protocol_header} ${protocol_code})
endforeach()

# Everything of the tray program but its entry point, so tests can link it.
file(GLOB_RECURSE SHIYE_TRAY_SOURCES CONFIGURE_DEPENDS src/desktop/tray/*.cpp)
list(REMOVE_ITEM SHIYE_TRAY_SOURCES ${SHIYE_DESKTOP_DIR}/tray/main.cpp)
add_library(shiye_tray STATIC ${SHIYE_TRAY_SOURCES} ${SHIYE_WAYLAND_SOURCES})
set_target_properties(shiye_tray PROPERTIES AUTOMOC ON)
target_include_directories(shiye_tray PRIVATE ${SHIYE_WAYLAND_GENERATED})
target_link_libraries(shiye_tray
  PUBLIC shiye_link Qt6::Widgets Qt6::DBus
  PRIVATE PkgConfig::X11 PkgConfig::WAYLAND)
file(RELATIVE_PATH SHIYE_WINDOW_PROGRAM_RELDIR /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${SHIYE_PRIVATE_LIBDIR})
target_compile_definitions(shiye_tray
  PRIVATE SHIYE_WINDOW_PROGRAM_RELDIR="${SHIYE_WINDOW_PROGRAM_RELDIR}")

# ---- window/ ----
# The window program's parts that need no web engine.
add_library(shiye_window_base STATIC
  src/desktop/window/beneath_keys.cpp src/desktop/window/engine_switches.cpp
  src/desktop/window/image_files.cpp src/desktop/window/window_controller.cpp)
set_target_properties(shiye_window_base PROPERTIES AUTOMOC ON)
target_link_libraries(shiye_window_base PUBLIC shiye_link Qt6::Widgets PRIVATE PkgConfig::X11)

if(SHIYE_BUILD_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets WebChannel)

  # The page: npm ci when the lock file changes, the Vite build when a source
  # changes. The output goes to the build tree, never into web/.
  set(SHIYE_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
  set(SHIYE_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
  set(SHIYE_WEB_OUTPUTS ${SHIYE_WEB_DIST}/index.html ${SHIYE_WEB_DIST}/assets/index.js
                        ${SHIYE_WEB_DIST}/assets/index.css)
  file(GLOB_RECURSE SHIYE_WEB_SOURCES CONFIGURE_DEPENDS ${SHIYE_WEB_DIR}/src/*
       ${SHIYE_WEB_DIR}/public/*)
  list(APPEND SHIYE_WEB_SOURCES ${SHIYE_WEB_DIR}/index.html ${SHIYE_WEB_DIR}/package.json
       ${SHIYE_WEB_DIR}/vite.config.ts)
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${SHIYE_WEB_DIR}/node_modules/.package-lock.json
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${SHIYE_WEB_DIR}
    DEPENDS ${SHIYE_WEB_DIR}/package-lock.json
    COMMENT "Installing the page's npm packages")
  add_custom_command(
    OUTPUT ${SHIYE_WEB_OUTPUTS}
    COMMAND ${NPM} run --silent build -- --outDir ${SHIYE_WEB_DIST} --emptyOutDir
    WORKING_DIRECTORY ${SHIYE_WEB_DIR}
    DEPENDS ${SHIYE_WEB_SOURCES} ${SHIYE_WEB_DIR}/node_modules/.package-lock.json
    COMMENT "Building the page")
  add_custom_target(shiye_web DEPENDS ${SHIYE_WEB_OUTPUTS})

  set(SHIYE_ICON_FILES icons/32x32.png icons/128x128.png icons/128x128@2x.png)
  add_executable(shiye src/desktop/tray/main.cpp)
  qt_add_resources(shiye shiye_icons PREFIX /icons BASE icons FILES ${SHIYE_ICON_FILES})
  target_link_libraries(shiye PRIVATE shiye_tray)
  add_dependencies(shiye shiye-window)

  add_executable(shiye-window
    src/desktop/window/bridge_object.cpp src/desktop/window/main_window.cpp
    src/desktop/window/scheme_handler.cpp src/desktop/window/web_page.cpp
    src/desktop/window/window_host.cpp src/desktop/window/window_main.cpp)
  set_target_properties(shiye-window PROPERTIES AUTOMOC ON)
  set_source_files_properties(${SHIYE_WEB_OUTPUTS} PROPERTIES GENERATED TRUE)
  qt_add_resources(shiye-window shiye_page PREFIX /web BASE ${SHIYE_WEB_DIST}
    FILES ${SHIYE_WEB_OUTPUTS})
  qt_add_resources(shiye-window shiye_window_icons PREFIX /icons BASE icons
    FILES ${SHIYE_ICON_FILES})
  add_dependencies(shiye-window shiye_web)
  target_link_libraries(shiye-window
    PRIVATE shiye_window_base Qt6::WebEngineWidgets Qt6::WebChannel)
endif()

# ---- tests and benchmarks ----
if(SHIYE_BUILD_TESTS)
  # Qt Network's local sockets serve the tests as an independent peer.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
  file(GLOB SHIYE_DESKTOP_TESTS CONFIGURE_DEPENDS tests/desktop/*.cpp tests/desktop/*.h)
  add_executable(desktop_tests ${SHIYE_DESKTOP_TESTS})
  set_target_properties(desktop_tests PROPERTIES AUTOMOC ON)
  target_include_directories(desktop_tests PRIVATE tests/desktop tests/core)
  target_link_libraries(desktop_tests PRIVATE shiye_tray shiye_window_base GTest::gtest
                                              PkgConfig::X11 Qt6::Network)
  # A stand-in for the desktop portal (Settings, GlobalShortcuts) on a
  # private session bus, for the colour-scheme scenario and the shortcut
  # tests.
  add_executable(fake_portal tests/helpers/fake_portal.cpp)
  set_target_properties(fake_portal PROPERTIES AUTOMOC ON)
  target_link_libraries(fake_portal PRIVATE Qt6::Core Qt6::DBus)
  add_dependencies(desktop_tests fake_portal)
  # The small images the core's image tests read, drawn with Qt (the core has
  # no text renderer); run by hand, see tests/tools/image_fixtures.cpp.
  add_executable(image_fixtures tests/tools/image_fixtures.cpp tests/tools/screenshot_painter.cpp)
  target_include_directories(image_fixtures PRIVATE tests/tools tests/core)
  target_link_libraries(image_fixtures PRIVATE Qt6::Gui)
  # The idle-time source of a session and two of its answers, for the
  # scenarios on real compositors.
  add_executable(idle_probe tests/helpers/idle_probe.cpp)
  target_link_libraries(idle_probe PRIVATE shiye_tray)
  # A password manager's copy on a Wayland compositor (text and its mark).
  add_executable(wl_copy_marked tests/helpers/wl_copy_marked.cpp
                                ${SHIYE_WAYLAND_GENERATED}/wlr-data-control-unstable-v1-protocol.c)
  target_include_directories(wl_copy_marked PRIVATE ${SHIYE_WAYLAND_GENERATED})
  target_link_libraries(wl_copy_marked PRIVATE PkgConfig::WAYLAND)
  # Suites named Xvfb* need an X server: they run under the xcb platform on
  # a private Xvfb that the test program starts (skipped without Xvfb);
  # everything else runs offscreen.
  gtest_discover_tests(desktop_tests TEST_FILTER "-Xvfb*" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(desktop_tests TEST_FILTER "Xvfb*" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()

if(SHIYE_BUILD_BENCH)
  add_executable(shiye_gui_stall bench/desktop/gui_stall.cpp)
  target_link_libraries(shiye_gui_stall PRIVATE shiye_tray)
  # A bare web view's cold start, the floor under the window's first page.
  add_executable(shiye_bare_web_view bench/desktop/bare_web_view.cpp)
  target_link_libraries(shiye_bare_web_view PRIVATE Qt6::WebEngineWidgets)
  # Text in images: accuracy, time and memory of the recogniser on screenshots
  # drawn with Qt.
  add_executable(shiye_ocr_bench bench/images/ocr_bench.cpp tests/tools/screenshot_painter.cpp)
  target_include_directories(shiye_ocr_bench PRIVATE tests/tools)
  target_link_libraries(shiye_ocr_bench PRIVATE shiye_core Qt6::Gui)
endif()
