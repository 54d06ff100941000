# The real windows and the program run through them.
if(NOT TARGET vk_ui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UI_TESTE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
file(GLOB SRC CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER SRC EXCLUDE REGEX "/common_[^/]*\\.cpp$")
# The program's runs reuse the company folders and the local authorizer of the program's own tests.
add_executable(test_ui ${SRC} ${PROJECT_SOURCE_DIR}/tests/app/ambiente_teste.cpp)
target_include_directories(test_ui PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
target_link_libraries(test_ui PRIVATE vk_ui vk_teste_pki Qt6::Test GTest::gtest GTest::gmock Threads::Threads PkgConfig::UI_TESTE_HTTPLIB)
target_compile_definitions(test_ui PRIVATE VKMDFE_TEST_DATA="${VKMDFE_TEST_DATA}"
                           VKMDFE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VKMDFE_BINARY_DIR="${PROJECT_BINARY_DIR}")
if(TARGET mdfe-autorizador)
  add_dependencies(test_ui mdfe-autorizador)
endif()
# A send by the real program while a screen edits the same manifest.
if(TARGET VKMDFe)
  add_dependencies(test_ui VKMDFe)
endif()
# The screens are also driven on folders written by the generator, with the ERP's CDX indexes.
target_link_libraries(test_ui PRIVATE vk_gerador)
# Discovered tests take their properties as one flat list: one value each (the program's windows are
# chosen by each test itself; main_ui.cpp sets the offscreen platform).
gtest_discover_tests(test_ui PROPERTIES LABELS gui FIXTURES_REQUIRED pki_teste
                     ENVIRONMENT QT_QPA_PLATFORM=offscreen DISCOVERY_TIMEOUT 120)

# One user of the maintenance screen as a process of its own: two of them save at once.
add_executable(vk-usuario-cad-mdfe ${CMAKE_CURRENT_SOURCE_DIR}/usuario/usuario_cad_mdfe.cpp)
target_link_libraries(vk-usuario-cad-mdfe PRIVATE vk_ui Qt6::Test)
add_dependencies(test_ui vk-usuario-cad-mdfe)
target_compile_definitions(test_ui PRIVATE VKMDFE_USUARIO_CAD="$<TARGET_FILE:vk-usuario-cad-mdfe>")
