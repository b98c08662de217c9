# The boot ROM and the bundled demo disc the build makes.
find_package(ZLIB REQUIRED)
target_link_libraries(${KV_TEST_TARGET} PRIVATE ZLIB::ZLIB kv_disc_writer)
foreach(target mips_bootrom demo_disc)
  if(TARGET ${target})
    add_dependencies(${KV_TEST_TARGET} ${target})
  endif()
endforeach()
# Two runs of the main job give the same frames (the card folder starts empty).
if(TARGET kestravo AND TARGET demo_disc AND NOT TEST Demo.TwoMainJobsGiveTheSameFrames)
  add_test(NAME Demo.TwoMainJobsGiveTheSameFrames
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo/main_job_twice.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(Demo.TwoMainJobsGiveTheSameFrames PROPERTIES TIMEOUT 120)
endif()
