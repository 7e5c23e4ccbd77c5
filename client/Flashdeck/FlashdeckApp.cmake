# The update tool: the terminal manager (no Qt), its windows and widgets, and the
# executable `flashdeck`. Included from this directory's CMakeLists.txt; needs the core and
# the update-data service.
if(NOT TARGET update_service OR NOT TARGET flashdeck_control OR NOT TARGET flashdeck_ipedit)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

set(_utm ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr)
add_library(flashdeck_termmgr STATIC
  ${_utm}/QXClientModel.cpp
  ${_utm}/QXUpdateTermMgr.cpp
  ${_utm}/UpdateTermAccess.cpp)
target_include_directories(flashdeck_termmgr PUBLIC ${_utm})
target_link_libraries(flashdeck_termmgr PUBLIC update_service mervane_core)

set(_ui ${CMAKE_CURRENT_LIST_DIR}/UiMgr)
add_library(flashdeck_ui STATIC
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
  ${CMAKE_CURRENT_LIST_DIR}/FlashdeckCommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasswordPrompt.cpp)
set_target_properties(flashdeck_ui PROPERTIES AUTOMOC ON AUTOUIC ON AUTOUIC_SEARCH_PATHS ${_ui})
# The generated form headers are included by the public headers too.
target_include_directories(flashdeck_ui PUBLIC ${_ui} ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/flashdeck_ui_autogen/include)
target_link_libraries(flashdeck_ui PUBLIC
  flashdeck_termmgr flashdeck_control flashdeck_ipedit Qt6::Widgets OpenSSL::Crypto)

include(${CMAKE_SOURCE_DIR}/translate/ToolTranslation.cmake)
add_executable(flashdeck ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(flashdeck PRIVATE flashdeck_ui tool_translation)
