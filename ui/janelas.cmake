# vk_ui: the real windows (dialogs, Enter advance, XML view, configuration screen, return window,
# certificate choice) and the Qt implementation of the UI port.
# Included last of this folder's parts (the files are taken in name order): it may end the folder.
if(NOT VKMDFE_GUI OR NOT TARGET vk_app)
  return()
endif()
# GLOBAL: the program (defined in app/) links this layer and needs the Qt targets in its scope.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport GLOBAL)

# Button pictures come from the Tango icon theme and are copied into a Qt resource, so the installed
# program does not depend on the theme. The resource name says what the picture is for.
set(VK_TANGO /usr/share/icons/Tango/32x32)
set(VK_ICONES
  "eConfirma=actions/document-save.png"
  "eFechar=actions/system-log-out.png"
  "eCancelar=actions/process-stop.png"
  "eAbrir=status/folder-open.png"
  "eCertificado=mimetypes/application-certificate.png"
  "mtWarning=status/dialog-warning.png"
  "mtError=status/dialog-error.png"
  "mtInformation=status/dialog-information.png"
  "mtConfirmation=apps/help-browser.png")
set(VK_ICONES_DIR ${CMAKE_CURRENT_BINARY_DIR}/icones)
set(VK_ICONES_ARQUIVOS)
foreach(par ${VK_ICONES})
  string(REPLACE "=" ";" par "${par}")
  list(GET par 0 nome)
  list(GET par 1 origem)
  if(NOT EXISTS ${VK_TANGO}/${origem})
    message(FATAL_ERROR "Falta o ícone ${VK_TANGO}/${origem}: instale tango-icon-theme (scripts/bootstrap).")
  endif()
  configure_file(${VK_TANGO}/${origem} ${VK_ICONES_DIR}/${nome}.png COPYONLY)
  list(APPEND VK_ICONES_ARQUIVOS ${VK_ICONES_DIR}/${nome}.png)
endforeach()

file(GLOB VK_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/screens/*.cpp)
list(REMOVE_ITEM VK_UI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/screens/registro_telas.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/common/telas_controles_main.cpp)
# The record screens' controls are their own library (controles.cmake).
foreach(n ${VK_UI_CONTROLES_NOMES})
  list(REMOVE_ITEM VK_UI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/common/${n}.cpp)
endforeach()
add_library(vk_ui STATIC ${VK_UI_SOURCES})
set_target_properties(vk_ui PROPERTIES AUTOMOC ON)
qt_add_resources(vk_ui "icones" PREFIX "/icones" BASE ${VK_ICONES_DIR} FILES ${VK_ICONES_ARQUIVOS})
target_include_directories(vk_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vk_ui PUBLIC vk_app vk_ui_controles Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport)

# The program gets the windows through a registration compiled into the executable itself (a
# static library's unreferenced object would be dropped by the linker).
target_sources(VKMDFe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/screens/registro_telas.cpp)
target_link_libraries(VKMDFe PRIVATE vk_ui)

# Each window under Xvfb, grabbed in-process into PNG files (make screenshots).
add_executable(vkmdfe-telas ${CMAKE_CURRENT_SOURCE_DIR}/capturar_telas.cpp)
target_link_libraries(vkmdfe-telas PRIVATE vk_ui vk_gerador)
