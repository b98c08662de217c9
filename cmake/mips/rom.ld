/* 512 KiB ROM fixtures at 0xBFC00000. Code and constants only: nothing in a
   ROM image can be written, so initialised data is refused. */
ENTRY(_start)
SECTIONS
{
  . = 0xBFC00000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  /* Code a ROM keeps behind all of its other code (bootrom.S). */
  .kv_tail : { KEEP(*(.kv_tail)) }
  ASSERT(SIZEOF(.data) == 0, "ROM fixtures cannot hold initialised data")
  ASSERT(. <= 0xBFC7FFE0, "ROM fixture larger than 512 KiB")
  /* A boot ROM's anchor record (bootrom.S) in the last 32 bytes. */
  .kv_anchors 0xBFC7FFE0 : { KEEP(*(.kv_anchors)) }
  .bss 0x80008000 (NOLOAD) : {
    __bss_start = .;
    *(.sbss .sbss.* .bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  _gp = 0;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
