/*
 * Start-up of the programmer image: the vector area that the boot ROM enters and the host
 * download tool reads, the reset handler, the VFP set-up, and the breakpoint stubs.
 * The whole file lives in .vector, which the linker script puts first at 0x00100000.
 */
    .syntax unified
    .arm
    .section .vector, "ax", %progbits

    .global __vector
__vector:
    b       _KesiResetHandler           /* 0x00 */
    b       Undefined_Addr              /* 0x04 */
    b       SWI_Addr                    /* 0x08 */
    b       Prefetch_Addr               /* 0x0C */
    b       Abort_Addr                  /* 0x10 */
    b       .                           /* 0x14: reserved slot loops on itself */
    ldr     pc, IRQ_Addr_Word           /* 0x18 */
    ldr     pc, FIQ_Addr_Word           /* 0x1C */
    .rept 8                             /* 0x20-0x3C */
    nop
    .endr
    .global talven_result_address
talven_result_address:                  /* 0x40: read by the host download tool */
    .word   __talven_result
    .rept 3                             /* 0x44-0x4C */
    nop
    .endr
    .global talven_command_address
talven_command_address:                 /* 0x50: the command area, never read by the program */
    .word   __talven_command
    .rept 3                             /* 0x54-0x5C */
    nop
    .endr

/* 0x60: every core enters here. r4 holds the core number, r5 the core's stack row. */
    .global _KesiResetHandler
    .global __KesiProgramStart
    .type   _KesiResetHandler, %function
_KesiResetHandler:
__KesiProgramStart:
    mrc     p15, 0, r4, c0, c0, 5       /* MPIDR: core number in bits 0-1 */
    and     r4, r4, #3
    adr     r5, Core0UndStack           /* per-core table: UND, ABT, IRQ, FIQ, SVC, SYS */
    mov     r0, #24
    mla     r5, r4, r0, r5

    /* Each control byte is the mode with IRQ and FIQ masked, in ARM state. */
    mrs     r0, cpsr
    bic     r0, r0, #0xFF
    orr     r1, r0, #0xD1               /* FIQ */
    msr     cpsr_c, r1
    ldr     sp, [r5, #12]
    orr     r1, r0, #0xD2               /* IRQ */
    msr     cpsr_c, r1
    ldr     sp, [r5, #8]
    orr     r1, r0, #0xD7               /* ABT */
    msr     cpsr_c, r1
    ldr     sp, [r5, #4]
    orr     r1, r0, #0xDB               /* UND */
    msr     cpsr_c, r1
    ldr     sp, [r5, #0]
    orr     r1, r0, #0xDF               /* SYS */
    msr     cpsr_c, r1
    ldr     sp, [r5, #20]
    orr     r1, r0, #0xD3               /* SVC: main runs here */
    msr     cpsr_c, r1
    ldr     sp, [r5, #16]

    bl      init_vfpv3

    cmp     r4, #0
    beq     ContinueCore0Init

    /* Parked core: wait for the release word, then jump to the address held at address 0. */
    ldr     r1, =_KesiReleaseOtherCoreFlag
Core1Waiting:
    ldr     r2, [r1]
    cmp     r2, #0xA5
    bne     Core1Waiting
    mov     r3, #0
    ldr     r3, [r3]
    bx      r3

ContinueCore0Init:
    ldr     r0, BSS_START
    ldr     r1, BSS_END
    add     r1, r1, #3                  /* a partial last word is zeroed whole */
    bic     r1, r1, #3
    mov     r2, #0
    mov     r3, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    mov     lr, #0
BssZeroInit:                            /* 40 bytes per store while 40 remain */
    sub     r4, r1, r0
    cmp     r4, #40
    blo     BssZeroInitRemain
    stmia   r0!, {r2, r3, r6-r12, lr}
    b       BssZeroInit
BssZeroInitRemain:
    cmp     r0, r1
    bhs     BssInitDone
    str     r2, [r0], #4
    b       BssZeroInitRemain
BssInitDone:
    b       main
    .size   _KesiResetHandler, . - _KesiResetHandler

/* Full access to CP10/CP11, then VFP on with default-NaN and flush-to-zero. Uses no stack. */
    .global init_vfpv3
    .type   init_vfpv3, %function
init_vfpv3:
    mrc     p15, 0, r0, c1, c0, 2       /* CPACR */
    orr     r0, r0, #0x00F00000
    mcr     p15, 0, r0, c1, c0, 2
    mov     r0, #0
    mcr     p15, 0, r0, c7, c5, 4       /* ISB */
    mov     r0, #0x40000000             /* FPEXC.EN */
    vmsr    fpexc, r0
    mov     r0, #0x03000000             /* FPSCR: DN, FZ, round to nearest */
    vmsr    fpscr, r0
    bx      lr
    .size   init_vfpv3, . - init_vfpv3

    .global stop
    .type   stop, %function
stop:
    .rept 12
    bkpt    #0
    .endr
    .size   stop, . - stop

    .global Undefined_Addr
Undefined_Addr:
    bkpt    #0
    .global SWI_Addr
SWI_Addr:
    bkpt    #0
    .global Prefetch_Addr
Prefetch_Addr:
    bkpt    #0
    .global Abort_Addr
Abort_Addr:
    bkpt    #0
    .global IRQ_Addr
IRQ_Addr:
    bkpt    #0
    .global FIQ_Addr
FIQ_Addr:
    bkpt    #0

    .balign 4
RCT_BaseAddr:   .word 0xEC170000
BSS_START:      .word __bss_start
BSS_END:        .word __bss_end
    /* Core 0's row of the per-core stack table; the image carries no other row. */
Core0UndStack:  .word __und_stack_end
Core0AbtStack:  .word __abt_stack_end
Core0IrqStack:  .word __irq_stack_end
Core0FiqStack:  .word __fiq_stack_end
Core0SvcStack:  .word __svc_stack_end
Core0SysStack:  .word __sys_stack_end
IRQ_Addr_Word:  .word IRQ_Addr
FIQ_Addr_Word:  .word FIQ_Addr
    .ltorg
