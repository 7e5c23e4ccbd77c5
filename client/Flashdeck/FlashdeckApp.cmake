# The update tool: the terminal manager (no Qt), its windows and widgets, and the
# executable `flashdeck`. Included from this directory's CMakeLists.txt; needs the core and
# the update-data service.
if(NOT TARGET update_service OR NOT TARGET flashdeck_control OR NOT TARGET flashdeck_ipedit)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

# flashdeck_add_app(<suffix> <0|1>): the terminal manager, the windows and the executable
# of Flashdeck (suffix "", 0) or of Flashdeck-talk (suffix "_talk", 1).
function(flashdeck_add_app suffix talk)
  set(_utm ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UpdateTermMgr)
  set(_ui ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UiMgr)
  set(termmgr flashdeck_termmgr${suffix})
  add_library(${termmgr} STATIC
    ${_utm}/QXClientModel.cpp
    ${_utm}/QXUpdateTermMgr.cpp
    ${_utm}/UpdateTermAccess.cpp)
  target_include_directories(${termmgr} PUBLIC ${_utm})
  target_link_libraries(${termmgr} PUBLIC update_service${suffix})
  mervane_set_flavour(${termmgr} ${talk})

  set(ui flashdeck_ui${suffix})
  add_library(${ui} STATIC
    ${_ui}/DownloadWidget.ui
    ${_ui}/Flashdeck.cpp
    ${_ui}/Flashdeck.h
    ${_ui}/Flashdeck.ui
    ${_ui}/FlashdeckDialogs.cpp
    ${_ui}/LoginForm.ui
    ${_ui}/PasswordSetting.cpp
    ${_ui}/PingWindow.cpp
    ${_ui}/PingWindow.h
    ${_ui}/PingWindow.ui
    ${_ui}/QXDownloadStateCtr.cpp
    ${_ui}/QXDownloadStateCtr.h
    ${_ui}/QXLoginFormCtr.cpp
    ${_ui}/QXLoginFormCtr.h
    ${_ui}/TableWidgetHelper.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FlashdeckCommandLine.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PasswordPrompt.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/StopSignals.cpp)
  set_target_properties(${ui} PROPERTIES AUTOMOC ON AUTOUIC ON AUTOUIC_SEARCH_PATHS ${_ui})
  # The generated form headers are included by the public headers too.
  target_include_directories(${ui} PUBLIC ${_ui} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/${ui}_autogen/include)
  target_link_libraries(${ui} PUBLIC
    ${termmgr} flashdeck_control${suffix} flashdeck_ipedit Qt6::Widgets OpenSSL::Crypto)
  mervane_set_flavour(${ui} ${talk})
endfunction()

include(${CMAKE_SOURCE_DIR}/translate/ToolTranslation.cmake)
include(${CMAKE_SOURCE_DIR}/platform/display/ToolDisplay.cmake)
flashdeck_add_app("" 0)
add_executable(flashdeck ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(flashdeck PRIVATE flashdeck_ui tool_translation tool_display)

# Flashdeck-talk, the older update tool: lists every terminal that logs in.
if(TARGET update_service_talk AND TARGET flashdeck_control_talk)
  flashdeck_add_app(_talk 1)
  add_executable(flashdeck-talk ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  # Its allocation operators end the process when memory runs out.
  target_link_libraries(flashdeck-talk PRIVATE flashdeck_ui_talk tool_translation tool_display
    talk_alloc_operators)
  # The talk core's comfort-noise file goes beside the program, as data/cng.wav.
  if(TARGET mervane_cng_wav)
    add_dependencies(flashdeck-talk mervane_cng_wav)
  endif()
endif()
