// Where the firmware's records keep their fields, as the ARM build exports them
// (fw_offsets.txt in the firmware build directory, generated from fw_offsets.arm.cpp beside
// this file, which says how an entry is added). Pointers are 32 bits there and records are
// laid out by the target's ABI, so a test never copies a record offset by hand:
//   b.read32(b.symbol("KesiClkDomainCtrl") + fwOffset("KESI_CLK_DOMAIN_CTRL_s.PllOutClkFreq[KESI_PLL_CORE]"))
// A name the build does not export throws std::out_of_range naming it.
#pragma once

#include <cstdint>
#include <string>

namespace kesi::test {

uint32_t fwOffset(const std::string& member);  // "TYPE.member": offsetof(TYPE, member) on the target
uint32_t fwSize(const std::string& type);      // "TYPE": sizeof(TYPE) on the target

}  // namespace kesi::test
