# "ignistart-image plan" on images of the real loader and the test payloads.
add_executable(plan_tool_tests ${CMAKE_CURRENT_LIST_DIR}/plan_test.cc)
target_include_directories(plan_tool_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(plan_tool_tests PRIVATE GTest::gmock GTest::gtest_main util)
target_compile_definitions(plan_tool_tests PRIVATE IGNISTART_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(plan_tool_tests ignistart-image ignistart-plan target)
gtest_discover_tests(plan_tool_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
