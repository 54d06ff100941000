# Record screens' controls: action buttons, navigator bar, consultation grid and its export,
# general search and search fields.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
set(VK_UI_CONTROLES_NOMES botoes campos_dados conjunto_registros exportacao grade_consulta navegador
    pesquisa_geral configura_pesquisas)
set(VK_UI_CONTROLES_SOURCES)
foreach(n ${VK_UI_CONTROLES_NOMES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/common/${n}.cpp)
    list(APPEND VK_UI_CONTROLES_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/common/${n}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/common/${n}.h)
  endif()
endforeach()
add_library(vk_ui_controles STATIC ${VK_UI_CONTROLES_SOURCES})
set_target_properties(vk_ui_controles PROPERTIES AUTOMOC ON)
target_include_directories(vk_ui_controles PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vk_ui_controles PUBLIC QT_NO_KEYWORDS)
target_link_libraries(vk_ui_controles PUBLIC vk_core vk_store Qt6::Core Qt6::Gui Qt6::Widgets PRIVATE PkgConfig::XLSXWRITER)

# Pictures of the controls for a person to look at: vk-telas-controles PASTA writes PNGs there.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/common/telas_controles_main.cpp)
  add_executable(vk-telas-controles ${CMAKE_CURRENT_SOURCE_DIR}/common/telas_controles_main.cpp)
  target_link_libraries(vk-telas-controles PRIVATE vk_ui_controles)
endif()
