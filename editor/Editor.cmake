# The plug-in's own editor, included by plugin/CMakeLists.txt after the Veldrane target exists.
# Its sources join the plug-in's shared code; its three fonts are compiled in. Without the font
# files (fetch-fonts could not get them) or with VDR_BUILD_EDITOR off, the plug-in keeps the
# framework's generic editor and the editor's tests are left out.

option(VDR_BUILD_EDITOR "Build the plug-in's own editor instead of the generic one" ON)

set(VDR_FONT_DIR ${CMAKE_BINARY_DIR}/resources)
set(VDR_FONT_FILES
  ${VDR_FONT_DIR}/JetBrainsMono-Regular.ttf
  ${VDR_FONT_DIR}/JetBrainsMono-ExtraLight.ttf
  ${VDR_FONT_DIR}/RobotoMono-Thin.ttf)

set(VDR_EDITOR_ENABLED ${VDR_BUILD_EDITOR})
if(VDR_EDITOR_ENABLED)
  set(fonts_present TRUE)
  foreach(font ${VDR_FONT_FILES})
    if(NOT EXISTS ${font})
      set(fonts_present FALSE)
    endif()
  endforeach()
  if(NOT fonts_present)
    # A build tree configured without scripts/setup fetches the fonts itself.
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-fonts ${VDR_FONT_DIR}
                    RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(WARNING "Editor fonts missing (scripts/fetch-fonts failed): building the generic editor")
      set(VDR_EDITOR_ENABLED FALSE)
    endif()
  endif()
endif()

if(NOT VDR_EDITOR_ENABLED)
  return()
endif()

# The file names become the resource names: JetBrainsMonoRegular_ttf and so on.
juce_add_binary_data(vdr_fonts NAMESPACE VdrFonts HEADER_NAME VdrFonts.h SOURCES ${VDR_FONT_FILES})

set(VDR_EDITOR_SOURCES
  ${CMAKE_SOURCE_DIR}/editor/vdrui/Look.cpp
  ${CMAKE_SOURCE_DIR}/editor/vdrui/Widgets.cpp
  ${CMAKE_SOURCE_DIR}/editor/VeldraneEditor.cpp
  ${CMAKE_SOURCE_DIR}/editor/EditorTimer.cpp
  ${CMAKE_SOURCE_DIR}/editor/WishSubmission.cpp
  ${CMAKE_SOURCE_DIR}/editor/Content.cpp
  ${CMAKE_SOURCE_DIR}/editor/ContentLayout.cpp
  ${CMAKE_SOURCE_DIR}/editor/ViewLayout.cpp
  ${CMAKE_SOURCE_DIR}/editor/Painting.cpp
  ${CMAKE_SOURCE_DIR}/editor/MainView.cpp
  ${CMAKE_SOURCE_DIR}/editor/ReferenceView.cpp
  ${CMAKE_SOURCE_DIR}/editor/WishView.cpp)
target_sources(Veldrane PRIVATE ${VDR_EDITOR_SOURCES})
set_source_files_properties(${VDR_EDITOR_SOURCES} PROPERTIES COMPILE_OPTIONS "${VDR_WARNINGS}")
target_include_directories(Veldrane PUBLIC ${CMAKE_SOURCE_DIR}/editor)
target_compile_definitions(Veldrane PUBLIC VDR_HAS_EDITOR=1)
target_link_libraries(Veldrane PRIVATE vdr_fonts)

# Where wishes go by mail after a failed send; the wish view's footer shows it too.
set(VDR_WISH_CONTACT_ADDRESS "wishes@veldrane.invalid" CACHE STRING "E-mail address that receives wishes by mail")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/editor/WishSubmission.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "VDR_WISH_CONTACT_ADDRESS=\"${VDR_WISH_CONTACT_ADDRESS}\"")

# --- headless tests: the real processor and editor in process, no window -----------------------
set(VDR_EDITOR_TESTS editor widgets fonts layout pixels timer views wish_submission)
list(TRANSFORM VDR_EDITOR_TESTS REPLACE "(.+)" "${CMAKE_SOURCE_DIR}/tests/editor/test_\\1.cpp")
add_executable(vdr_editor_tests ${VDR_EDITOR_TESTS} ${CMAKE_SOURCE_DIR}/tests/editor/EditorTestMain.cpp)
target_include_directories(vdr_editor_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/editor)
vdr_link_plugin_shared_code(vdr_editor_tests)
target_compile_definitions(vdr_editor_tests PRIVATE VDR_FONT_DIR="${VDR_FONT_DIR}")
target_link_libraries(vdr_editor_tests PRIVATE vdr_fonts GTest::gtest)
gtest_discover_tests(vdr_editor_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS editor)

# --- screenshots of every view in its main states, at the smallest, the native and the largest scale
add_executable(vdr_editor_screenshots ${CMAKE_SOURCE_DIR}/tools/editor_screenshots.cpp)
vdr_link_plugin_shared_code(vdr_editor_screenshots)
find_program(XVFB_RUN xvfb-run)
set(VDR_SCREENSHOT_DIR ${CMAKE_BINARY_DIR}/screenshots)
foreach(scale 0.7 1 2)
  set(command $<TARGET_FILE:vdr_editor_screenshots> --scale ${scale} ${VDR_SCREENSHOT_DIR}/${scale})
  if(XVFB_RUN)
    add_test(NAME editor_screenshots_${scale} COMMAND ${XVFB_RUN} -a ${command})
  else()
    add_test(NAME editor_screenshots_${scale} COMMAND ${command})
  endif()
  # Two xvfb-run -a started at the same moment can pick the same display: one at a time.
  set_tests_properties(editor_screenshots_${scale} PROPERTIES LABELS editor TIMEOUT 120 RESOURCE_LOCK xvfb)
endforeach()

# --- a real window: the built VST3 in a host window under Xvfb, clicked with xdotool ---------
# The editor's layout code and fonts come along, so the clicks land where the plug-in draws.
add_executable(vdr_editor_window_test
  ${CMAKE_SOURCE_DIR}/tests/editor/window/EditorWindowTest.cpp
  ${CMAKE_SOURCE_DIR}/editor/ContentLayout.cpp
  ${CMAKE_SOURCE_DIR}/editor/vdrui/Look.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/editor/window/EditorWindowTest.cpp
  PROPERTIES COMPILE_OPTIONS "${VDR_WARNINGS}")
target_include_directories(vdr_editor_window_test PRIVATE ${CMAKE_SOURCE_DIR}/editor ${CMAKE_SOURCE_DIR}/dsp/core)
target_compile_definitions(vdr_editor_window_test PRIVATE
  VDR_VST3_BINARY="$<TARGET_FILE:Veldrane_VST3>"
  VDR_WISH_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/support/wish_server.py")
target_link_libraries(vdr_editor_window_test PRIVATE vdr_fonts vdr_juce_host)
add_dependencies(vdr_editor_window_test Veldrane_VST3)
if(XVFB_RUN)
  add_test(NAME editor_window
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
                   $<TARGET_FILE:vdr_editor_window_test> ${CMAKE_BINARY_DIR}/editor-window)
  # Above the test's own hang guard, which reports the step it was stuck in.
  set_tests_properties(editor_window PROPERTIES LABELS editor TIMEOUT 480 RESOURCE_LOCK xvfb)
endif()
