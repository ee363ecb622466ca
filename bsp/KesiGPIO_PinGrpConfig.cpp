// The board's pins: functions, directions, masks, output levels, pulls (off everywhere) and
// drive strengths per group. Pin 54 (NAND write protect) starts as a plain GPIO input; the
// NAND set-up switches it to its NAND function later.
#include "KesiGPIO_PinGrpConfig.h"

const KESI_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig = {{
    // Function[0..2], Direction, Mask, State, PullEnable, PullSelect, DriveStrength[0..1]
    {{0xF800001E, 0x00858000, 0x07000000}, 0x003853E1, 0xFFFFFFFF, 0x000851E0, 0, 0, {0xFFFFFFFF, 0}},
    {{0x000BFFFF, 0xFF800000, 0}, 0x00160000, 0xFFFFFFFF, 0x00100000, 0, 0, {0xFFFFFFFF, 0}},
    {{0xFE000000, 0x01FFFFFF, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0xFFFFFFFF, 0}},
    {{0x0003FFFF, 0, 0}, 0x00020000, 0xFFFFFFFF, 0x00020000, 0, 0, {0xFFFFFFFF, 0}},
}};
