# The boot ROM, the frame-paced fixture and the demo disc for the machine cases.
foreach(target mips_bootrom mips_frames demo_disc)
  if(TARGET ${target})
    add_dependencies(${KV_TEST_TARGET} ${target})
  endif()
endforeach()
# The long whole-program checks, each a ctest entry of its own: a high cost
# starts them first, so the rest of the suite runs beside them. Each holds
# the ctest slots its processes use: the paced matches wait on their links
# (a third to a half of a core for their two sides, the pressed pair about
# one), and the toy console's matrix runs 28 processes on under two cores
# for two minutes. ctest starts a test only when all its slots are free at
# once, so one asking for more would wait until the end of the suite and then
# run alone; the matrix, the longest, has the highest cost and starts first.
if(NOT TEST LongMatches.selfcheck)
  foreach(section selfcheck high_misprediction long_idle lossy long_pressed rbpeer)
    add_test(NAME LongMatches.${section}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rollback/long_matches.sh ${CMAKE_BINARY_DIR} ${section})
    set_tests_properties(LongMatches.${section} PROPERTIES TIMEOUT 1500 COST 100000)
  endforeach()
  set_tests_properties(LongMatches.rbpeer PROPERTIES COST 200000 PROCESSORS 2)
endif()
