#pragma once
// Record type codes of the name system. On the wire a plain JSON integer.

#include <cstdint>

enum class VNSType : std::int32_t {
  none = -1,  // inside this program only: nothing to resolve, never sent
  mirrow = 0,
  vornnet = 2,
};
