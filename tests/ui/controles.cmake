find_package(Qt6 REQUIRED COMPONENTS Test)
file(GLOB VK_TESTS_CONTROLES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common_*.cpp)
if(VK_TESTS_CONTROLES AND TARGET vk_ui_controles)
  add_executable(test_ui_controles ${VK_TESTS_CONTROLES})
  target_link_libraries(test_ui_controles PRIVATE vk_ui_controles Qt6::Test GTest::gtest GTest::gmock)
  target_compile_definitions(test_ui_controles PRIVATE VKMDFE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(test_ui_controles PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
                       DISCOVERY_TIMEOUT 120)
endif()
