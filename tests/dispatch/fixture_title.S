# The guest code the fixture title was "translated" from: every function sits
# at a fixed offset so the hand-written translation and its tables can name
# their addresses. Loaded at 0x80010000.
        .set noreorder
        .set noat
        .section .text.start, "ax"
        .globl _start
# 0x80010000: runs every case and stores the results at 0x80020000.
_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $s1, 0x8002
        jal     fib
        addiu   $a0, $zero, 10
        sw      $v0, 0($s1)
        jal     jt_sum
        addiu   $a0, $zero, 6
        sw      $v0, 4($s1)
        jal     ft_a
        addiu   $a0, $zero, 5
        sw      $v0, 8($s1)
        jal     ft_b
        addiu   $a0, $zero, 1
        sw      $v0, 12($s1)
        jal     grp_f
        addiu   $a0, $zero, 7
        sw      $v0, 16($s1)
        jal     grp_e
        addiu   $a0, $zero, 7
        sw      $v0, 20($s1)
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        jr      $ra
        nop

# 0x80010100: fib(n), recursive through JAL/JR.
        .org    0x100
fib:
        slti    $t0, $a0, 2
        beq     $t0, $zero, 1f
        nop
        jr      $ra
        addu    $v0, $a0, $zero
1:      addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        sw      $s0, 8($sp)
        sw      $a0, 4($sp)
        jal     fib
        addiu   $a0, $a0, -1
        addu    $s0, $v0, $zero
        lw      $a0, 4($sp)
        jal     fib
        addiu   $a0, $a0, -2
        addu    $v0, $v0, $s0
        lw      $ra, 12($sp)
        lw      $s0, 8($sp)      # fills ra's load delay before the jump
        jr      $ra
        addiu   $sp, $sp, 16

# 0x80010200: sum over i = 0..n of (1, 10, 100, 1000)[i & 3], through a JR
# jump table.
        .org    0x200
jt_sum:
        addu    $v0, $zero, $zero
        addu    $t1, $zero, $zero
jt_loop:
        andi    $t2, $t1, 3
        sll     $t2, $t2, 2
        lui     $t3, %hi(jt_table)
        addu    $t3, $t3, $t2
        lw      $t3, %lo(jt_table)($t3)
        nop
        jr      $t3
        nop
jt_c0:  beq     $zero, $zero, jt_next
        addiu   $v0, $v0, 1
jt_c1:  beq     $zero, $zero, jt_next
        addiu   $v0, $v0, 10
jt_c2:  beq     $zero, $zero, jt_next
        addiu   $v0, $v0, 100
jt_c3:  addiu   $v0, $v0, 1000
jt_next:
        addiu   $t1, $t1, 1
        slt     $t0, $a0, $t1
        beq     $t0, $zero, jt_loop
        nop
        jr      $ra
        nop

# 0x80010300: ft_a(n) = 3n, then falls through into ft_b(n) = n + 100.
        .org    0x300
ft_a:
        sll     $t0, $a0, 1
        addu    $a0, $t0, $a0
ft_b:
        addiu   $v0, $a0, 100
        jr      $ra
        nop

# 0x80010400: a multi-entry group. grp_f(n) = 2 fib(n + 1); its extra entry
# grp_e(n) = 2 fib(n) shares the body.
        .org    0x400
grp_f:
        addiu   $a0, $a0, 1
grp_e:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     fib
        nop
        lw      $ra, 4($sp)
        addiu   $sp, $sp, 8
        jr      $ra
        addu    $v0, $v0, $v0

        .org    0x700
jt_table:
        .word   jt_c0, jt_c1, jt_c2, jt_c3
