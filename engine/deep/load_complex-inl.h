// Loads of the reference's complex values into lanes, shared by the deep
// lanes sources; included once per target (Highway's foreach_target).
#if defined(KELVO_DEEP_LOAD_COMPLEX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KELVO_DEEP_LOAD_COMPLEX_INL_H_
#undef KELVO_DEEP_LOAD_COMPLEX_INL_H_
#else
#define KELVO_DEEP_LOAD_COMPLEX_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace deep {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The complex values at tab + at[i] of lanes i: two doubles each, from one
// address a lane. Full vectors of two, four or eight lanes are put together
// from 128-bit loads (gathers are slow on many units).
template <class D>
HWY_INLINE void LoadComplex(D d, const double* HWY_RESTRICT tab, const int64_t* HWY_RESTRICT at, hn::Vec<D>& re,
                            hn::Vec<D>& im) {
#if HWY_TARGET != HWY_SCALAR
  constexpr size_t W = hn::MaxLanes(d);
  if constexpr (W == 8 && HWY_TARGET != HWY_EMU128) {
    // Gathers are slow: four 128-bit loads a vector.
    const hn::Half<D> dh;
    const hn::Half<decltype(dh)> dq;
    const auto a = hn::Combine(d, hn::Combine(dh, hn::LoadU(dq, tab + at[6]), hn::LoadU(dq, tab + at[4])),
                               hn::Combine(dh, hn::LoadU(dq, tab + at[2]), hn::LoadU(dq, tab + at[0])));
    const auto b = hn::Combine(d, hn::Combine(dh, hn::LoadU(dq, tab + at[7]), hn::LoadU(dq, tab + at[5])),
                               hn::Combine(dh, hn::LoadU(dq, tab + at[3]), hn::LoadU(dq, tab + at[1])));
    re = hn::InterleaveLower(d, a, b);
    im = hn::InterleaveUpper(d, a, b);
  } else if constexpr (W == 4 && HWY_TARGET != HWY_EMU128) {
    const hn::Half<D> dh;
    const auto a = hn::Combine(d, hn::LoadU(dh, tab + at[2]), hn::LoadU(dh, tab + at[0]));
    const auto b = hn::Combine(d, hn::LoadU(dh, tab + at[3]), hn::LoadU(dh, tab + at[1]));
    re = hn::InterleaveLower(d, a, b);
    im = hn::InterleaveUpper(d, a, b);
  } else if constexpr (W == 2) {
    const auto a = hn::LoadU(d, tab + at[0]);
    const auto b = hn::LoadU(d, tab + at[1]);
    re = hn::InterleaveLower(d, a, b);
    im = hn::InterleaveUpper(d, a, b);
  } else
#endif
  {
    const hn::RebindToSigned<D> di;
    const auto e = hn::LoadU(di, at);
    re = hn::GatherIndex(d, tab, e);
    im = hn::GatherIndex(d, tab + 1, e);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace deep
HWY_AFTER_NAMESPACE();

#endif  // KELVO_DEEP_LOAD_COMPLEX_INL_H_ toggle
