// NAND controller register sequences: commands (reset, read ID, erase), the control word of a
// page transfer, BCH and DSM set-up, timing. Page transfers start when the FIO DMA is armed.
#include "KesiCSL_NAND.h"

#include "KesiCSL_FDMA.h"
#include "KesiCSL_FIO.h"

// Prepares NAND operations by writing the controller, flash I/O and flash DMA registers in a fixed
// order. Reset, read ID and erase start with the write of the command word, while the page
// routines only set up control words and leave the start to the FIO DMA set-up that must follow.
// BCH is switched on or off before a page transfer, because the normal-mode routines read FioCtrl
// and change only some of its bits. Reset, erase and page transfers drop the command-done flag
// first, so that a later KesiCSL_NandWaitInt sees their own completion.
extern "C" KESI_NAND_REG_s *const pKesiNAND_Reg = (KESI_NAND_REG_s *)KESI_NAND_BASE_ADDR;

// Area codes of a page transfer.
static constexpr UINT32 kAreaSpare = 1;
// These two codes transfer with ECC; a code other than 1, 2 or 3 means the main area without it.
static constexpr UINT32 kAreaMainEcc = 2;
static constexpr UINT32 kAreaSpareEcc = 3;

static void NandClearCmdDone(void)
{
    KESI_NAND_INT_REG_u Int;

    Int.Data = pKesiNAND_Reg->Interrupt.Data;
    Int.Bits.CmdDoneInt = 0;
    pKesiNAND_Reg->Interrupt.Data = Int.Data;
}

static void NandSetCommand(UINT32 Command)
{
    KESI_NAND_CMD_REG_u Cmd;

    // Only the command field changes; the remaining bits of the word keep what was last written
    // there.
    Cmd.Data = pKesiNAND_Reg->Command.Data;
    Cmd.Bits.Command = Command;
    pKesiNAND_Reg->Command.Data = Cmd.Data;
}

// The default word with the two low bits of the high address word.
static KESI_NAND_CTRL_REG_u NandCtrlWord(UINT32 DefaultNandCtrl, UINT32 AddrHi)
{
    KESI_NAND_CTRL_REG_u Ctrl;

    // Starts from the caller's default and not from the register, so option bits set for an
    // earlier operation do not carry over.
    Ctrl.Data = DefaultNandCtrl;
    Ctrl.Bits.AddressHi = AddrHi & 3U;
    return Ctrl;
}

extern "C" void KesiCSL_NandEnableBch(UINT32 EccBits, UINT32 SpareSize)
{
    KESI_FIO_CTRL_REG_u FioCtrl;
    KESI_FIO_DSM_CTRL_REG_u FioDsm;
    KESI_DMA_DSM_CTRL_REG_u DmaDsm;

    FioCtrl.Data = pKesiFIO_Reg->FioCtrl.Data;
    FioDsm.Data = 0;
    DmaDsm.Data = 0;

    // With EccBits of 0 or 1 both DSM words stay 0, which turns DSM mode off, and FioCtrl is
    // written back as it was read.
    if (EccBits > 1U) {
        FioDsm.Bits.DsmEnable = 1;
        DmaDsm.Bits.DsmEnable = 1;
        FioDsm.Bits.MainJumpSize = 9;  // 512-byte main sectors
        DmaDsm.Bits.MainJumpSize = 9;
        FioCtrl.Bits.EccEnable = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
        FioCtrl.Bits.BchEnable = 1;
        // Jump sizes are powers of two: 4 gives 16 bytes and 5 gives 32. Only 6 selects the
        // smaller step; other values above 1 take the 8-bit BCH branch.
        if (EccBits == 6U) {
            FioDsm.Bits.SpareJumpSize = 4;  // 16 spare bytes per sector
            DmaDsm.Bits.SpareJumpSize = 4;
            FioCtrl.Bits.Bch8Bits = 0;
        } else {
            FioDsm.Bits.SpareJumpSize = 5;  // 32 spare bytes per sector
            DmaDsm.Bits.SpareJumpSize = 5;
            FioCtrl.Bits.Bch8Bits = 1;
        }
    }

    // Comes after the ECC choice because it overrides the spare step: EccBits 6 with SpareSize 128
    // ends with step 5, yet Bch8Bits stays 0. Other spare sizes leave SpareDouble as it was.
    if (SpareSize == 128U) {
        KESI_NAND_EXT_CTRL_REG_u ExtCtrl;

        FioDsm.Bits.SpareJumpSize = 5;
        DmaDsm.Bits.SpareJumpSize = 5;
        ExtCtrl.Data = pKesiNAND_Reg->ExtCtrl.Data;
        ExtCtrl.Bits.SpareDouble = 1;
        pKesiNAND_Reg->ExtCtrl.Data = ExtCtrl.Data;
    }

    pKesiFIO_Reg->DsmCtrl.Data = FioDsm.Data;
    pKesiFIO_Reg->FioCtrl.Data = FioCtrl.Data;
    // Data pass through both engines, so the DMA gets the same jump sizes as the flash I/O block.
    _pKesiFDMA_Reg->DsmCtrl.Data = DmaDsm.Data;
}

// The DSM words keep the last BCH-on values: raw transfers also run in DSM mode.
extern "C" void KesiCSL_NandDisableBch(void)
{
    KESI_FIO_CTRL_REG_u FioCtrl;

    FioCtrl.Data = pKesiFIO_Reg->FioCtrl.Data;
    // Spare reading stays on so that the spare area can still be transferred without ECC.
    FioCtrl.Bits.SpareReadEnable = 1;
    FioCtrl.Bits.EccEnable = 0;
    FioCtrl.Bits.StopOnError = 0;
    FioCtrl.Bits.BchEnable = 0;
    FioCtrl.Bits.Bch8Bits = 0;
    pKesiFIO_Reg->FioCtrl.Data = FioCtrl.Data;
}

extern "C" void KesiCSL_NandWaitInt(void)
{
    KESI_NAND_INT_REG_u Int;

    // Blocks until the flag is set, with no time limit, so an operation that raises it must have
    // been started. The flag is consumed on return; a second call waits for another completion.
    Int.Data = pKesiNAND_Reg->Interrupt.Data;
    while (Int.Bits.CmdDoneInt == 0) {
        // Pauses ten turns between register reads; volatile keeps the compiler from removing the
        // empty loop.
        volatile UINT32 Count = 10;

        while (Count-- != 0U) {
        }
        Int.Data = pKesiNAND_Reg->Interrupt.Data;
    }
    NandClearCmdDone();
}

extern "C" void KesiCSL_NandReset(void)
{
    // Returns without waiting for the reset to finish.
    NandClearCmdDone();
    NandSetCommand(KESI_NAND_CMD_RESET);
}

extern "C" void KesiCSL_NandReadID4Cmd(void)
{
    KESI_NAND_CTRL_REG_u Ctrl;

    Ctrl.Data = pKesiNAND_Reg->Ctrl.Data;
    Ctrl.Bits.ReadIDFour = 1;
    pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;
    NandSetCommand(KESI_NAND_CMD_READ_ID);
}

extern "C" void KesiCSL_NandReadID5Cmd(void)
{
    KESI_NAND_EXT_CTRL_REG_u ExtCtrl;
    KESI_NAND_CTRL_REG_u Ctrl;

    ExtCtrl.Data = pKesiNAND_Reg->ExtCtrl.Data;
    ExtCtrl.Bits.ReadIDFive = 1;
    pKesiNAND_Reg->ExtCtrl.Data = ExtCtrl.Data;

    // ReadIDFour may still be set from an earlier four-byte read, so it is cleared before the
    // command goes out.
    Ctrl.Data = pKesiNAND_Reg->Ctrl.Data;
    Ctrl.Bits.ReadIDFour = 0;
    pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;

    NandSetCommand(KESI_NAND_CMD_READ_ID);
}

extern "C" UINT32 KesiCSL_NandReadID4Result(void)
{
    // Does not wait, so the read-ID command must have finished before this is called.
    return pKesiNAND_Reg->ID.Data;
}

extern "C" UINT32 KesiCSL_NandReadStatusResult(void)
{
    KESI_NAND_CMD_REG_u Cmd;

    // A command field of 0 is taken as the end of the command; the status word is read only after
    // that.
    do {
        Cmd.Data = pKesiNAND_Reg->Command.Data;
    } while (Cmd.Bits.Command != 0);
    return pKesiNAND_Reg->Status.Data;
}

extern "C" void KesiCSL_NandErase(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr)
{
    KESI_NAND_CTRL_REG_u Ctrl;
    KESI_NAND_CMD_REG_u Cmd;
    KESI_NAND_INT_REG_u Int;

    // Repeats the write until the register reads back the address, so the erase cannot start with
    // an old one.
    do {
        pKesiFIO_Reg->DmaAddr = Addr;
    } while (pKesiFIO_Reg->DmaAddr != Addr);

    Ctrl = NandCtrlWord(DefaultNandCtrl, AddrHi);
    Ctrl.Bits.WriteStatusUpdate = 1;
    Ctrl.Bits.WriteProtect = 0;
    // The command word carries address bits too; the command code replaces those in its own field.
    Cmd.Data = Addr;
    Cmd.Bits.Command = KESI_NAND_CMD_ERASE;

    // Loops until the flag reads 0, as a leftover completion would make the next wait return at
    // once.
    do {
        NandClearCmdDone();
        Int.Data = pKesiNAND_Reg->Interrupt.Data;
    } while (Int.Bits.CmdDoneInt != 0);

    do {
        pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;
    } while (pKesiNAND_Reg->Ctrl.Data != Ctrl.Data);

    pKesiNAND_Reg->Command.Data = Cmd.Data;  // starts the erase
}

extern "C" void KesiCSL_NandReadDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr)
{
    KESI_NAND_CTRL_REG_u Ctrl = NandCtrlWord(DefaultNandCtrl, AddrHi);

    (void)Addr;
    // Addr is unused here; the page address reaches the hardware through DmaAddr when the FIO DMA
    // is set up.
    Ctrl.Bits.SpareEnable = 1;
    NandClearCmdDone();
    pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;
}

extern "C" void KesiCSL_NandProgramDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr)
{
    KESI_NAND_CTRL_REG_u Ctrl = NandCtrlWord(DefaultNandCtrl, AddrHi);

    (void)Addr;
    Ctrl.Bits.SpareEnable = 1;
    // Differs from the read set-up in these two bits: status update is turned on and write
    // protection off.
    Ctrl.Bits.WriteStatusUpdate = 1;
    Ctrl.Bits.WriteProtect = 0;
    NandClearCmdDone();
    pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;
}

extern "C" void KesiCSL_NandReadNormal(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr, UINT32 Area)
{
    KESI_FIO_CTRL_REG_u FioCtrl;
    KESI_NAND_CTRL_REG_u Ctrl = NandCtrlWord(DefaultNandCtrl, AddrHi);

    (void)Addr;
    FioCtrl.Data = pKesiFIO_Reg->FioCtrl.Data;
    // EccCheckEnable is 2 for main data and 1 for spare data. In the last branch SpareEnable keeps
    // its default and FioCtrl goes back unchanged.
    if (Area == kAreaSpare) {
        Ctrl.Bits.SpareEnable = 1;
        Ctrl.Bits.SpareAddr = 1;
        Ctrl.Bits.EccCheckEnable = 0;
        FioCtrl.Bits.SpareReadEnable = 1;
    } else if (Area == kAreaMainEcc) {
        Ctrl.Bits.SpareEnable = 1;
        Ctrl.Bits.SpareAddr = 0;
        Ctrl.Bits.EccCheckEnable = 2;
        FioCtrl.Bits.EccEnable = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
    } else if (Area == kAreaSpareEcc) {
        Ctrl.Bits.SpareEnable = 1;
        Ctrl.Bits.SpareAddr = 1;
        Ctrl.Bits.EccCheckEnable = 1;
        FioCtrl.Bits.EccEnable = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
    } else {
        Ctrl.Bits.SpareAddr = 0;
        Ctrl.Bits.EccCheckEnable = 0;
    }
    NandClearCmdDone();
    pKesiFIO_Reg->FioCtrl.Data = FioCtrl.Data;
    pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;
}

extern "C" void KesiCSL_NandProgramNormal(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr, UINT32 Area)
{
    KESI_FIO_CTRL_REG_u FioCtrl;
    KESI_NAND_CTRL_REG_u Ctrl = NandCtrlWord(DefaultNandCtrl, AddrHi);

    (void)Addr;
    FioCtrl.Data = pKesiFIO_Reg->FioCtrl.Data;
    Ctrl.Bits.WriteProtect = 0;
    // EccGenEnable uses the same 2 and 1 coding as the check field of a read. The last branch
    // leaves SpareEnable, SpareAddr and WriteStatusUpdate at the caller's defaults.
    if (Area == kAreaSpare) {
        Ctrl.Bits.SpareEnable = 1;
        Ctrl.Bits.SpareAddr = 1;
        Ctrl.Bits.EccGenEnable = 0;
        Ctrl.Bits.WriteStatusUpdate = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
    } else if (Area == kAreaMainEcc) {
        Ctrl.Bits.SpareEnable = 1;
        Ctrl.Bits.EccGenEnable = 2;
        Ctrl.Bits.WriteStatusUpdate = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
    } else if (Area == kAreaSpareEcc) {
        Ctrl.Bits.SpareEnable = 1;
        Ctrl.Bits.SpareAddr = 1;
        Ctrl.Bits.EccGenEnable = 1;
        Ctrl.Bits.WriteStatusUpdate = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
    } else {
        Ctrl.Bits.EccGenEnable = 0;
    }
    // The flag is dropped before the control words are written, while no transfer of this call can
    // have completed yet.
    NandClearCmdDone();
    pKesiFIO_Reg->FioCtrl.Data = FioCtrl.Data;
    pKesiNAND_Reg->Ctrl.Data = Ctrl.Data;
}

extern "C" void KesiCSL_NandSetTiming(UINT32 Timing0, UINT32 Timing1, UINT32 Timing2, UINT32 Timing3, UINT32 Timing4,
                                      UINT32 Timing5)
{
    // Whole words are written, so each argument must hold every field of its timing register.
    pKesiNAND_Reg->Timing0.Data = Timing0;
    pKesiNAND_Reg->Timing1.Data = Timing1;
    pKesiNAND_Reg->Timing2.Data = Timing2;
    pKesiNAND_Reg->Timing3.Data = Timing3;
    pKesiNAND_Reg->Timing4.Data = Timing4;
    pKesiNAND_Reg->Timing5.Data = Timing5;
}
