# Install layout and the Debian package. Included from the top level after the
# desktop targets exist.
#
#   bin/shiye, bin/shiye-cli
#   lib/<multiarch>/shiye/shiye-window        the window process, found from the executable
#   share/applications/com.shiye.desktop.desktop
#   share/icons/hicolor/<size>/apps/com.shiye.desktop.png
#   share/metainfo/com.shiye.desktop.metainfo.xml
#   share/man/man1/shiye.1.gz, shiye-cli.1.gz
#   share/doc/shiye/copyright, changelog.gz

set(SHIYE_APP_ID com.shiye.desktop)
set(SHIYE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)
set(SHIYE_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS shiye-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET shiye)
  install(TARGETS shiye RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS shiye-window RUNTIME DESTINATION ${SHIYE_PRIVATE_LIBDIR})
  install(FILES ${SHIYE_PACKAGING_DIR}/${SHIYE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  # The tray and window icon at the usual sizes of the hicolor theme.
  set(SHIYE_ICON_FILES
    16x16 ${SHIYE_PACKAGING_DIR}/icons/16x16.png
    24x24 ${SHIYE_PACKAGING_DIR}/icons/24x24.png
    32x32 ${CMAKE_SOURCE_DIR}/icons/32x32.png
    48x48 ${SHIYE_PACKAGING_DIR}/icons/48x48.png
    64x64 ${SHIYE_PACKAGING_DIR}/icons/64x64.png
    128x128 ${CMAKE_SOURCE_DIR}/icons/128x128.png
    256x256 ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
  while(SHIYE_ICON_FILES)
    list(POP_FRONT SHIYE_ICON_FILES icon_size icon_file)
    install(FILES ${icon_file} RENAME ${SHIYE_APP_ID}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}/apps)
  endwhile()

  configure_file(${SHIYE_PACKAGING_DIR}/${SHIYE_APP_ID}.metainfo.xml.in
    ${SHIYE_GENERATED_DIR}/${SHIYE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${SHIYE_GENERATED_DIR}/${SHIYE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Debian wants its changelog and man pages compressed, reproducibly (no name,
# no time stamp in the gzip header).
find_program(GZIP gzip REQUIRED)
execute_process(
  COMMAND date -u -R -d "${SHIYE_RELEASE_DATE} 00:00:00"
  OUTPUT_VARIABLE SHIYE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
configure_file(${SHIYE_PACKAGING_DIR}/changelog.in ${SHIYE_GENERATED_DIR}/changelog @ONLY)
set(SHIYE_COMPRESSED_DOCS)
foreach(doc shiye.1 shiye-cli.1 changelog)
  if(doc STREQUAL "changelog")
    set(doc_source ${SHIYE_GENERATED_DIR}/changelog)
  else()
    set(doc_source ${SHIYE_PACKAGING_DIR}/${doc})
  endif()
  add_custom_command(
    OUTPUT ${SHIYE_GENERATED_DIR}/${doc}.gz
    COMMAND ${GZIP} -9 -n -c ${doc_source} > ${SHIYE_GENERATED_DIR}/${doc}.gz
    DEPENDS ${doc_source}
    COMMENT "Compressing ${doc}")
  list(APPEND SHIYE_COMPRESSED_DOCS ${SHIYE_GENERATED_DIR}/${doc}.gz)
endforeach()
add_custom_target(shiye_docs ALL DEPENDS ${SHIYE_COMPRESSED_DOCS})
if(TARGET shiye)
  install(FILES ${SHIYE_GENERATED_DIR}/shiye.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${SHIYE_GENERATED_DIR}/shiye-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SHIYE_PACKAGING_DIR}/copyright ${SHIYE_GENERATED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package: cpack -G DEB in the build folder ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shiye)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Shiye team")
set(CPACK_PACKAGE_CONTACT "The Shiye team <team@shiye.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal journal of copied text, with AI reports")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Shiye team <team@shiye.app>")
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Shiye sits in the system tray and keeps a local SQLite journal of the text\n"
  "and images copied to the clipboard and the notes typed into its window;\n"
  "the text in copied images and screenshots is recognised for search. An\n"
  "OpenAI-compatible chat-completions service organises the entries and\n"
  "writes daily and weekly Markdown reports; everything is searchable through\n"
  "a full-text index. shiye-cli runs the same commands from a shell.")
# Libraries from the binaries (the web engine's page process among them), plus
# what is loaded or started by name: Qt's platform plugins and xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded on the first AI request, so the shared-library scan
# cannot see it; Tesseract's recognition data (English, Simplified Chinese)
# is read by name when a copied image's text is recognised.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, xdg-utils, libcurl4 (>= 7.85.0), tesseract-ocr-eng, tesseract-ocr-chi-sim")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
