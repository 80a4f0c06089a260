if(OMBRIX_BUILD_APP AND NOT OMBRIX_FUZZ)
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Test)

# The real window over the real model and engine, on scratch folders; shared
# by the window tests and the screenshot tool.
file(GLOB OMBRIX_WINDOW_TESTING_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/app/testing/*.cpp)
add_library(ombrix_window_testing STATIC ${OMBRIX_WINDOW_TESTING_SOURCES})
target_include_directories(ombrix_window_testing PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app)
target_link_libraries(ombrix_window_testing PUBLIC ombrix_app rozuzed_testing Qt6::Test Qt6::GuiPrivate)
set_target_properties(ombrix_window_testing PROPERTIES AUTOMOC ON)

# Every screen in each of its states, registered by the files that make
# them: the screenshot tool renders them and the window tests read them. An
# object library, so no registration is left out at linking.
file(GLOB OMBRIX_SCENE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/app/screenshots/*_scenes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/screenshots/scene.cpp)
add_library(ombrix_scenes OBJECT ${OMBRIX_SCENE_SOURCES})
target_link_libraries(ombrix_scenes PUBLIC ombrix_window_testing)

file(GLOB OMBRIX_WINDOW_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp)
add_executable(ombrix_window_tests app/window_test_main.cpp ${OMBRIX_WINDOW_TESTS}
  $<TARGET_OBJECTS:ombrix_scenes>)
set_target_properties(ombrix_window_tests PROPERTIES AUTOMOC ON)
# Qt's platform accessibility, which the tests turn on as a reader would.
target_link_libraries(ombrix_window_tests PRIVATE ombrix_window_testing GTest::gtest GTest::gmock
  Qt6::GuiPrivate)
add_dependencies(ombrix_window_tests ombrix_resources ombrix-driver run_lock_holder)
gtest_discover_tests(ombrix_window_tests DISCOVERY_TIMEOUT 60
  TEST_FILTER "-StalledVolumeWindowTest.*"
  PROPERTIES LABELS "window"
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OMBRIX_TEST_BIN=${CMAKE_BINARY_DIR}/bin")
# The window beside a FUSE volume that stops answering takes its turn with
# the other FUSE volumes' tests (see crash.cmake).
gtest_discover_tests(ombrix_window_tests DISCOVERY_TIMEOUT 60
  TEST_FILTER "StalledVolumeWindowTest.*"
  PROPERTIES LABELS "window" RESOURCE_LOCK fuse_volumes
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OMBRIX_TEST_BIN=${CMAKE_BINARY_DIR}/bin")

# Renders each screen to a PNG file: scripts/screenshots.
add_executable(ombrix-screenshots app/screenshots/screenshots_main.cpp
  $<TARGET_OBJECTS:ombrix_scenes>)
target_link_libraries(ombrix-screenshots PRIVATE ombrix_window_testing)
add_dependencies(ombrix-screenshots ombrix_resources)
endif()

# Remembers a folder as chosen, so the real program opens on it: the live
# screen reader run starts the program itself.
if(OMBRIX_BUILD_APP AND NOT OMBRIX_FUZZ)
  add_executable(remember_folder app/reader/remember_folder.cpp)
  target_include_directories(remember_folder PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(remember_folder PRIVATE sortappkit)
  # The window under Orca, where Orca is installed: alone, since a second
  # Orca ends the first. What Orca said is kept in reader/.
  add_test(NAME ombrix_reader_live
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/reader/orca_live.sh $<TARGET_FILE:ombrix>
      $<TARGET_FILE:remember_folder> ${CMAKE_BINARY_DIR}/reader)
  set_tests_properties(ombrix_reader_live PROPERTIES LABELS "window" TIMEOUT 2400
    RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  if(OMBRIX_SANITIZE)
    # Every step of the window is slower under the sanitizers, the reader's
    # answers with it.
    set_tests_properties(ombrix_reader_live PROPERTIES ENVIRONMENT "OMBRIX_READER_PATIENCE=3")
  endif()
endif()

# The start-up check: the real program under a virtual X server shows its
# window and quits cleanly when the window is closed.
if(OMBRIX_BUILD_APP AND NOT OMBRIX_FUZZ)
  find_package(X11 REQUIRED)
  add_executable(startup_check app/startup_check.cpp)
  target_include_directories(startup_check PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(startup_check PRIVATE rozuzed_testing X11::X11)
  add_dependencies(startup_check ombrix)
  add_test(NAME ombrix_startup
    COMMAND xvfb-run -a $<TARGET_FILE:startup_check> $<TARGET_FILE:ombrix>)
  set_tests_properties(ombrix_startup PROPERTIES LABELS "window" TIMEOUT 180)
  if(OMBRIX_SANITIZE)
    set_tests_properties(ombrix_startup PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/app/startup_check.supp:print_suppressions=0")
  endif()
  # Installed as the README says: stripped, with its icon and menu entry.
  add_test(NAME ombrix_install
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/install_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(ombrix_install PROPERTIES LABELS "window")
  # The interrupted-run alert's picture starts from a run the driver left.
  add_dependencies(ombrix-screenshots ombrix-driver)
endif()

# The preview's reader with decoders that abort, one whose read never ends,
# and the program that quits while its preview reads a file whose read never
# ends; the preview's window tests run them.
if(OMBRIX_BUILD_APP AND NOT OMBRIX_FUZZ)
  add_executable(aborting-preview-reader app/aborting_preview_reader.cpp)
  target_link_libraries(aborting-preview-reader PRIVATE ombrix_preview_reader)
  add_executable(stalled-preview-reader app/stalled_preview_reader.cpp)
  add_executable(preview_quit_check app/preview_quit_check.cpp)
  target_link_libraries(preview_quit_check PRIVATE ombrix_window_testing)
  add_dependencies(ombrix_window_tests aborting-preview-reader stalled-preview-reader
    preview_quit_check)
  # The window beside a file system that stops answering.
  add_executable(stalled_volume_check app/stalled_volume_check.cpp)
  target_link_libraries(stalled_volume_check PRIVATE ombrix_window_testing)
  # And the benchmark that times it, which the tests try beside a stand-in.
  add_dependencies(ombrix_window_tests stalled_volume_check bench_quit)
endif()
