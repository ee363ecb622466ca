// The board's pin-group table.
#ifndef KESI_GPIO_PIN_GRP_CONFIG_H
#define KESI_GPIO_PIN_GRP_CONFIG_H

#include "KesiRTSL_GPIO.h"

extern "C" const KESI_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig;

#endif
