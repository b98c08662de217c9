# Writes the demo disc's title configuration from its program's PS-X EXE
# header, so the entry address always matches the program built.
# cmake -DEXE=demo_disc.exe -DOUT=kestravo_demo.game.toml -DCUE=kestravo_demo.cue -P title_config.cmake
file(READ ${EXE} header OFFSET 16 LIMIT 16 HEX)
function(le32 hex offset out)
  set(v "")
  foreach(i 3 2 1 0)
    math(EXPR at "${offset} + ${i} * 2")
    string(SUBSTRING ${hex} ${at} 2 byte)
    string(APPEND v ${byte})
  endforeach()
  string(TOUPPER ${v} v)
  set(${out} ${v} PARENT_SCOPE)
endfunction()
le32(${header} 0 entry)
le32(${header} 16 load)
le32(${header} 24 size)
file(WRITE ${OUT}.tmp
"# The demo disc's title configuration, made by the build from its program's
# header. Its entry address turns save states, --load-state and the quick
# slots on for the disc.
[game]
name = \"Kestravo demo\"
id = \"KESTRAVO-DEMO\"
players = 2
exe = \"KSTV_000.01\"
load_address = \"${load}\"
entry_pc = \"${entry}\"
text_size = \"${size}\"
stack_base = \"801FFFF0\"
discs = [\"${CUE}\"]

[recompiler]
seeds = \"seeds.txt\"

# Hosts that may play (or watch) the demo online: any host of this build on
# the interpreter, and a development rule for matches on this machine only.
[netplay]

[[netplay.host_profiles]]
name = \"kestravo.interp\"
revision = 1
priority = 10
flags = 5
qualification_sha256 = \"6b6573747261766f2d696e746572702d7175616c69666965642d686f73742d31\"
targets = [{ backend = 2, arch_mask = 4 }]

[[netplay.host_profiles]]
name = \"kestravo.loopback-dev\"
revision = 1
priority = 1
flags = 3
qualification_sha256 = \"6b6573747261766f2d6c6f6f706261636b2d6465762d71756c69666965642d31\"
targets = [{ backend = 2, arch_mask = 4 }]
")
file(RENAME ${OUT}.tmp ${OUT})
