# The documentation names only what exists: every path, option, environment
# variable and code symbol README.md and docs/*.md give in backquotes
# (tools/check_docs), and the check itself fails on a page that names what
# does not.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME Docs.EveryNameTheDocumentsGiveExists
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_docs --root ${CMAKE_SOURCE_DIR}
                 --kestravo $<TARGET_FILE:kestravo>)
add_test(NAME Docs.ANameThatDoesNotExistFailsTheCheck
         COMMAND ${CMAKE_COMMAND} -DKV_PYTHON=${Python3_EXECUTABLE} -DKV_CHECK=${CMAKE_SOURCE_DIR}/tools/check_docs
                 -DKV_ROOT=${CMAKE_SOURCE_DIR} -DKV_PROGRAM=$<TARGET_FILE:kestravo>
                 -DKV_DOC=${CMAKE_CURRENT_LIST_DIR}/missing_names.md -P ${CMAKE_CURRENT_LIST_DIR}/expect_missing.cmake)
