# The present-flush tests run a guest interrupt handler on the dispatcher
# tests' console set-up.
target_include_directories(${KV_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../dispatch
                           ${CMAKE_CURRENT_LIST_DIR}/../sched)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_DISPATCH_TITLE_EXE="")
