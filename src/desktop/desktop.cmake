# The desktop app: `shiye` (tray, the page's backend, the window process's
# keeper; no web engine) and the window process `shiye-window`, started on
# the first show and ended when the window stays hidden, which holds the web
# view and the embedded page. Included from the top level
# when SHIYE_BUILD_DESKTOP is on, after shiye_desktop_platform.

# The sanitizer build leaves out the executable, the web engine and the page:
# it covers the core and the Qt unit tests.
option(SHIYE_BUILD_APP "Build the shiye executable, its window module and the page" ON)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)

# Qt's "emit" keyword would clash with EventSink::emit of the core.
target_compile_definitions(shiye_desktop_platform PUBLIC QT_NO_KEYWORDS)

# Everything of the tray process but its entry point, so tests can link it.
add_library(shiye_desktop STATIC
  src/desktop/app_identity.cpp src/desktop/command_queue.cpp src/desktop/desktop_app.cpp
  src/desktop/event_queue.cpp src/desktop/qt_services.cpp src/desktop/run.cpp
  src/desktop/session_environment.cpp src/desktop/tray.cpp src/desktop/window_controller.cpp
  src/desktop/window_link.cpp src/desktop/window_process.cpp)
set_target_properties(shiye_desktop PROPERTIES AUTOMOC ON)
target_include_directories(shiye_desktop PUBLIC src/desktop)
target_link_libraries(shiye_desktop PUBLIC shiye_core shiye_desktop_platform Qt6::Widgets)
target_link_libraries(shiye_desktop PRIVATE PkgConfig::X11)
file(RELATIVE_PATH SHIYE_WINDOW_PROGRAM_RELDIR /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${SHIYE_PRIVATE_LIBDIR})
target_compile_definitions(shiye_desktop
  PUBLIC SHIYE_VERSION="${PROJECT_VERSION}"
  PRIVATE SHIYE_WINDOW_PROGRAM_RELDIR="${SHIYE_WINDOW_PROGRAM_RELDIR}")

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
  add_executable(shiye src/desktop/main.cpp)
  qt_add_resources(shiye shiye_icons PREFIX /icons BASE icons FILES ${SHIYE_ICON_FILES})
  target_link_libraries(shiye PRIVATE shiye_desktop)
  add_dependencies(shiye shiye-window)

  add_executable(shiye-window
    src/desktop/window/bridge_object.cpp src/desktop/window/main_window.cpp
    src/desktop/window/scheme_handler.cpp src/desktop/window/web_page.cpp
    src/desktop/window/window_host.cpp src/desktop/window/window_main.cpp)
  set_target_properties(shiye-window PROPERTIES AUTOMOC ON)
  target_include_directories(shiye-window PRIVATE src/desktop src/desktop/window)
  target_compile_definitions(shiye-window PRIVATE QT_NO_KEYWORDS)
  set_source_files_properties(${SHIYE_WEB_OUTPUTS} PROPERTIES GENERATED TRUE)
  qt_add_resources(shiye-window shiye_page PREFIX /web BASE ${SHIYE_WEB_DIST}
    FILES ${SHIYE_WEB_OUTPUTS})
  qt_add_resources(shiye-window shiye_window_icons PREFIX /icons BASE icons
    FILES ${SHIYE_ICON_FILES})
  add_dependencies(shiye-window shiye_web)
  target_link_libraries(shiye-window PRIVATE shiye_desktop Qt6::WebEngineWidgets Qt6::WebChannel)
endif()

if(TARGET desktop_tests)
  target_link_libraries(desktop_tests PRIVATE shiye_desktop)
endif()

if(SHIYE_BUILD_BENCH)
  add_executable(shiye_gui_stall bench/desktop/gui_stall.cpp)
  target_link_libraries(shiye_gui_stall PRIVATE shiye_desktop)
endif()
