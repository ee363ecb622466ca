// Level-2 cache controller block pointer.
#include "KesiCSL_L2CC.h"

extern "C" KESI_L2CC_REG_s *const _pKesiL2CC_Reg = (KESI_L2CC_REG_s *)KESI_L2CC_BASE_ADDR;
