# The start-up tests run the built program as a process, hard-linked into a
# temporary install folder, with the project's boot ROM and a fixture disc.
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
add_dependencies(${KV_TEST_TARGET} kestravo kv-mkdisc)
foreach(fixture mips_bootrom mips_bootrom_shell mips_disc_frames mips_disc_calls mips_disc_calls_pointer mips_ws_cull mips_ws_wide mips_ws_hud mips_ws_dome
                mips_store_guard mips_disc_movie mips_disc_movie_stream mips_present_picture mips_rumble demo_disc mips_fid_gte mips_fid_fov
                mips_fid_io mips_disc_mdec_movie mips_fid_cdrom mips_fid_disc_end mips_fid_cpu mips_fid_cop0 mips_fid_cache
                mips_fid_counters mips_fid_shadow mips_fid_sprite mips_fid_flip mips_fid_mdec mips_fid_mdec_frame mips_fid_mdec_stripes mips_fid_cdrom_long mips_fid_lines
                mips_disc_movie_back mips_disc_depth_flip mips_disc_tray_watch mips_disc_load_reads mips_disc_events
                mips_disc_vsync_query mips_disc_long_read mips_disc_fills mips_disc_vblank_irq mips_disc_dma_read mips_disc_xa_movie mips_disc_mdec_movie24 mips_textured_picture
                mips_disc_mdec_movie24_ends mips_depth_pair mips_self_sample mips_own_row mips_texwin_pair mips_colour_slope mips_overlay_calls
                mips_xlate_text mips_kestravo_title mips_overlay_dma)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_KESTRAVO_BIN="$<TARGET_FILE:kestravo>")
# Texture packs for the replacement checks come from the pack tool.
add_dependencies(${KV_TEST_TARGET} kv-mktexpack)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_MKTEXPACK_BIN="$<TARGET_FILE:kv-mktexpack>")
# The overlay loader's mod-hook check runs the program with the test plug-ins.
if(TARGET kestravo-plugtest)
  add_dependencies(${KV_TEST_TARGET} kestravo-plugtest)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_PLUGTEST_BIN="$<TARGET_FILE:kestravo-plugtest>")
endif()
