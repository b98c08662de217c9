# Shares the dispatcher tests' console set-up.
target_include_directories(${KV_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../dispatch)
target_sources(${KV_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../dispatch/fixture_title.cpp)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_DISPATCH_TITLE_EXE="")
