# The fixture title's MIPS text (the image its translation was made from).
if(COMMAND kv_add_mips_program)
  kv_add_mips_program(dispatch_title SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixture_title.S NO_RUNTIME)
  add_dependencies(${KV_TEST_TARGET} mips_dispatch_title)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE
      KV_DISPATCH_TITLE_EXE="${KV_FIXTURE_DIR}/dispatch_title.exe")
endif()
