# cmake --install: the data source bundle, whole, where TWAIN applications
# on Linux find it. The open-source source manager looks for files ending
# ".ds" in <prefix>/lib/twain (with the default prefix, /usr/local/lib/twain):
# the bundle goes there as Halvo.ds/, its executable Contents/Linux/Halvo.ds
# beside its Info.plist and resources, its Frameworks folder with
# libMorviHalvo.so (found by the executable's run path $ORIGIN/../Frameworks)
# and the simulated Halvo scanner's two bundles, the only scanners it can
# reach. The folder is <prefix>/lib/twain whatever the library folder of
# the system (GNUInstallDirs' lib/<triplet> on Debian's /usr), as the
# manager has it. DESTDIR is honoured as CMake honours it. The tools are
# developer tools of the build tree and are not installed; the virtual
# scanners and netlocator install from their own folders.
#
# Nothing installed names the build tree: the executables carry no run path
# into it (the data source's is $ORIGIN-relative, the others have none), and
# their debug information, which they keep for a debug-symbols package,
# names the folders by the file-prefix maps of the top CMakeLists.txt;
# cmake --install --strip strips it.
set(HALVO_INSTALL_DIR lib/twain/Halvo.ds)
install(TARGETS halvo_ds LIBRARY DESTINATION ${HALVO_INSTALL_DIR}/Contents/Linux)
install(TARGETS halvo-source halvo-start RUNTIME DESTINATION ${HALVO_INSTALL_DIR}/Contents/Linux)
install(FILES ${HALVO_BUNDLE_DIR}/Contents/Info.plist DESTINATION ${HALVO_INSTALL_DIR}/Contents)
install(DIRECTORY ${HALVO_BUNDLE_DIR}/Contents/Resources DESTINATION ${HALVO_INSTALL_DIR}/Contents)
if(TARGET MorviHalvo)
  install(TARGETS MorviHalvo LIBRARY DESTINATION ${HALVO_INSTALL_DIR}/Contents/Frameworks)
endif()
foreach(bundle QZUSBScanner QZNetworkScanner)
  set(contents ${HALVO_INSTALL_DIR}/Contents/Frameworks/${bundle}.bundle/Contents)
  install(TARGETS ${bundle} LIBRARY DESTINATION ${contents}/Linux)
  install(FILES ${HALVO_BUNDLE_DIR}/Contents/Frameworks/${bundle}.bundle/Contents/Info.plist DESTINATION ${contents})
endforeach()
