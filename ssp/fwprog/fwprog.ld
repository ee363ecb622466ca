/*
 * Memory map of the programmer image. The host download tool loads the one loadable
 * segment at 0x00100000 and enters its first byte; nothing is copied or relocated.
 * Addresses that follow from the sizes of the code and the carried images are the link's;
 * the fixed ones are asserted at the end.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(__vector)

/* Parked cores poll this word; this program does not define it (an odd address outside
 * the program's memory). A build that releases parked cores defines the symbol. */
PROVIDE(_KesiReleaseOtherCoreFlag = 0xDEADBEAF);

PHDRS
{
    image PT_LOAD FLAGS(7);
    ram PT_NULL;
}

SECTIONS
{
    . = 0x00100000;
    __BEGIN_FIRMWARE_IMAGE__ = .;

    .text : {
        KEEP(*(.vector))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.*)
        KEEP(*(.rodata.kesi_image_words))
    } :image

    .ARM.exidx : { *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*) } :image

    /* Initialised data, used in place. */
    .data : {
        *(.data .data.*)
    } :image

    /* The carried images, each stretch on a 2 KiB boundary, zero bytes between them. */
    .fwdata ADDR(.data) + SIZEOF(.data) : {
        __BEGIN_CARRIED_IMAGES__ = ALIGN(2048);
        KEEP(*(.fwdata.bst))
        KEEP(*(.fwdata.bld))
        KEEP(*(.fwdata.pba))
        KEEP(*(.fwdata.sys))
        KEEP(*(.fwdata.dsp))
        KEEP(*(.fwdata.rom))
        KEEP(*(.fwdata.lnx))
        KEEP(*(.fwdata.dtb))
        KEEP(*(.fwdata.rfs))
        . = ALIGN(2048);
    } :image
    __END_FIRMWARE_IMAGE__ = .;

    /* The DMA bounce buffer: neither loaded nor zeroed. It is 8 KiB aligned, so up to
     * 6 KiB between the loaded bytes (which end on a 2 KiB boundary) and it stay unused. */
    .bss.noinit (NOLOAD) : ALIGN(512) {
        __noinit_start = .;
        KEEP(*(.bss.noinit .bss.noinit.*))
        __noinit_end = .;
    } :ram

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
        . = ALIGN(32);
        __svc_stack_start = .;
        . += 0x8000;
        __svc_stack_end = .;
        __irq_stack_start = .;
        . += 0x100;
        __irq_stack_end = .;
        __fiq_stack_start = .;
        . += 0x100;
        __fiq_stack_end = .;
        __und_stack_start = .;
        . += 0x100;
        __und_stack_end = .;
        __abt_stack_start = .;
        . += 0x100;
        __abt_stack_end = .;
        __sys_stack_start = .;
        . += 0x8000;
        __sys_stack_end = .;
    } :ram

    /* Result area: not loaded, not cleared. The heap starts at its first byte. */
    end = .;
    __talven_result = 0x042B0000;
    __talven_command = 0x042C0000;
    __talven_end = 0x042D0000;
    .talven end (NOLOAD) : {
        /* Empty when the memory below overruns it, so that the assertions below say so. */
        . = MAX(__talven_end, end) - end;
    } :ram

    /* The bytes the carried images may take: from their first 2 KiB boundary up to where the
     * bounce buffer (at its alignment), bss and stacks still end below the result record. The
     * firmware build reads it from a link without images and refuses a larger set before linking. */
    __CARRIED_IMAGES_ROOM__ = ((__talven_result - (end - __noinit_start)) & ~(ALIGNOF(.bss.noinit) - 1))
                              - __BEGIN_CARRIED_IMAGES__;

    /* Static constructors would never run: the reset handler branches straight to main. */
    .init_array : { *(.init_array*) *(.ctors*) *(.preinit_array*) } :image
    /DISCARD/ : { *(.init) *(.fini) *(.fini_array*) *(.dtors*) }
}

ASSERT(SIZEOF(.init_array) == 0, "no static constructors: nothing runs them before main")
ASSERT(__vector == 0x00100000, "the vector area must be the image's first byte")
ASSERT(talven_result_address == 0x00100040, "result address word must sit at image offset 0x40")
ASSERT(talven_command_address == 0x00100050, "command address word must sit at image offset 0x50")
ASSERT(_KesiResetHandler == 0x00100060, "reset handler must start at image offset 0x60")
ASSERT(__noinit_start >= __END_FIRMWARE_IMAGE__ && __noinit_start - __END_FIRMWARE_IMAGE__ < 0x2000,
       "the bounce buffer follows the loaded bytes at its 8 KiB alignment")
ASSERT(__noinit_end - __noinit_start >= 0x80000, "the bounce buffer is 512 KiB")
ASSERT(__svc_stack_end - __svc_stack_start == 0x8000, "SVC stack is 32 KiB")
ASSERT(__sys_stack_end - __sys_stack_start == 0x8000, "SYS stack is 32 KiB")
ASSERT(end == __sys_stack_end, "the heap starts right above the SYS stack")
ASSERT(end <= __talven_result, "loaded, zeroed and stacked memory must end below the result record")
ASSERT(__talven_result == 0x042B0000, "the host reads the result record at 0x042B0000")
ASSERT(__talven_command == 0x042C0000, "the command area is at 0x042C0000")
