// The power of a map z^p + c (p = 2 .. 6) as a compile-time constant, for
// code written once over p.
#pragma once

#include <type_traits>

namespace deep {

// Calls f with the power of the map as std::integral_constant<int, p>.
template <class F>
decltype(auto) with_power(int power, F&& f) {
  switch (power) {
    case 2: return f(std::integral_constant<int, 2>{});
    case 3: return f(std::integral_constant<int, 3>{});
    case 4: return f(std::integral_constant<int, 4>{});
    case 5: return f(std::integral_constant<int, 5>{});
    default: return f(std::integral_constant<int, 6>{});
  }
}

}  // namespace deep
