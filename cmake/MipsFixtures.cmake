# Guest fixtures: MIPS I programs for the R3000A, built with Debian's cross gcc.
#
# kv_add_mips_program(<name> SOURCES <files...> [ROM] [NO_RUNTIME]
#                     [LOAD_ADDRESS <addr>] [SP <addr>] [CFLAGS <flags...>])
#
# Builds ${CMAKE_BINARY_DIR}/fixtures/<name>.exe (a PS-X EXE; with ROM a 512 KiB
# image <name>.rom instead) and <name>.elf beside it, under the custom target
# mips_<name>. EXE programs get crt0 (zeroes .bss, calls main, stores the result
# in kv_exit_code, sets kv_done = 1, returns to the entry ra) and the small
# freestanding library; NO_RUNTIME leaves both out (hand-written start code).
# The packer refuses any instruction the R3000A does not have.
find_program(KV_MIPS_CC mipsel-linux-gnu-gcc)
set(KV_MIPS_DIR ${CMAKE_CURRENT_LIST_DIR}/mips)
set(KV_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(KV_MIPS_FLAGS -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float
    -ffreestanding -nostdlib -fno-builtin -fno-tree-loop-distribute-patterns
    -fno-stack-protector -O2 -g0)

function(kv_add_mips_program name)
  cmake_parse_arguments(M "ROM;NO_RUNTIME" "LOAD_ADDRESS;SP" "SOURCES;CFLAGS" ${ARGN})
  if(NOT KV_MIPS_CC)
    message(FATAL_ERROR "mipsel-linux-gnu-gcc not found: run tools/deps")
  endif()
  file(MAKE_DIRECTORY ${KV_FIXTURE_DIR}/${name}.obj)
  set(srcs)
  foreach(s ${M_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  if(NOT M_NO_RUNTIME AND NOT M_ROM)
    list(PREPEND srcs ${KV_MIPS_DIR}/crt0.S)
    list(APPEND srcs ${KV_MIPS_DIR}/minilib.c)
  endif()
  set(objs)
  foreach(abs ${srcs})
    get_filename_component(base ${abs} NAME)
    set(obj ${KV_FIXTURE_DIR}/${name}.obj/${base}.o)
    # The depfile makes a change to a shared header (cmake/mips) rebuild it.
    add_custom_command(OUTPUT ${obj}
      COMMAND ${KV_MIPS_CC} ${KV_MIPS_FLAGS} ${M_CFLAGS} -I${KV_MIPS_DIR} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} DEPFILE ${obj}.d VERBATIM COMMENT "MIPS ${name}: ${base}")
    list(APPEND objs ${obj})
  endforeach()
  if(M_ROM)
    set(script ${KV_MIPS_DIR}/rom.ld)
    set(out ${KV_FIXTURE_DIR}/${name}.rom)
    set(pack --rom)
  else()
    set(script ${KV_MIPS_DIR}/exe.ld)
    set(out ${KV_FIXTURE_DIR}/${name}.exe)
    set(pack)
    if(M_SP)
      list(APPEND pack --sp ${M_SP})
    endif()
  endif()
  set(ldflags)
  if(M_LOAD_ADDRESS)
    list(APPEND ldflags -Wl,--defsym=KV_LOAD=${M_LOAD_ADDRESS})
  endif()
  set(elf ${KV_FIXTURE_DIR}/${name}.elf)
  add_custom_command(OUTPUT ${elf} ${out}
    COMMAND ${KV_MIPS_CC} ${KV_MIPS_FLAGS} -static -no-pie -T ${script} ${ldflags} -Wl,--no-warn-rwx-segments -Wl,--build-id=none ${objs} -o ${elf}
    COMMAND $<TARGET_FILE:psxexe> ${pack} ${elf} ${out}
    DEPENDS ${objs} ${script} psxexe VERBATIM COMMENT "MIPS ${name}: link and pack")
  # Part of the default build, so that a fixture no test target names yet is
  # still there in a fresh build.
  add_custom_target(mips_${name} ALL DEPENDS ${out})
endfunction()
