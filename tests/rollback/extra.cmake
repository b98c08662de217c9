# The boot ROM, the frame-paced fixture and the demo disc for the machine cases.
foreach(target mips_bootrom mips_frames demo_disc)
  if(TARGET ${target})
    add_dependencies(${KV_TEST_TARGET} ${target})
  endif()
endforeach()
# The long whole-program checks, each a ctest entry of its own: a high cost
# starts them first, so the rest of the suite runs beside them.
if(NOT TEST LongMatches.selfcheck)
  foreach(section selfcheck high_misprediction long_idle lossy long_pressed rbpeer)
    add_test(NAME LongMatches.${section}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rollback/long_matches.sh ${CMAKE_BINARY_DIR} ${section})
    set_tests_properties(LongMatches.${section} PROPERTIES TIMEOUT 1500 COST 100000 PROCESSORS 2)
  endforeach()
  set_tests_properties(LongMatches.rbpeer PROPERTIES PROCESSORS 6)
endif()
