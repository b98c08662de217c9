/* Start-up of EXE fixtures. Zeroes .bss, calls main(), stores its result in
   kv_exit_code, sets kv_done to 1 and returns to the address it was entered
   with, so a runner that enters with ra = 0 sees the session end there. */
        .set noreorder
        .section .text.start, "ax"
        .globl _start
        .ent _start
_start:
        move    $s7, $ra
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
        la      $t0, kv_exit_code
        sw      $v0, 0($t0)
        li      $t1, 1
        la      $t0, kv_done
        sw      $t1, 0($t0)
        jr      $s7
        nop
        .end _start

        .data
        .align 2
        .globl kv_exit_code
kv_exit_code:   .word 0xFFFFFFFF
        .globl kv_done
kv_done:        .word 0
