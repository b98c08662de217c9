# Runs the documentation check on a page naming four things that do not exist
# and expects it to fail naming each, and nothing the page names that exists.
execute_process(COMMAND ${KV_PYTHON} ${KV_CHECK} --root ${KV_ROOT} --kestravo ${KV_PROGRAM} ${KV_DOC}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "the check ended with ${rc}, not 1:\n${out}${err}")
endif()
foreach(line "no such file or folder: tools/no_such_script.py" "no such option: --no-such-flag"
             "no such environment variable: PSX_NO_SUCH_VARIABLE" "no such symbol: no_such_function()")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not say \"${line}\":\n${out}")
  endif()
endforeach()
foreach(name "tools/test" "--disc" "PSX_REWIND" "psx_console_init")
  string(FIND "${out}" ": ${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check refused ${name}, which exists:\n${out}")
  endif()
endforeach()
