// The error bound's pieces on vector lanes (error_bound.h), shared by the
// deep lanes sources; included once per target (Highway's foreach_target).
#if defined(KELVO_DEEP_BOUND_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KELVO_DEEP_BOUND_LANES_INL_H_
#undef KELVO_DEEP_BOUND_LANES_INL_H_
#else
#define KELVO_DEEP_BOUND_LANES_INL_H_
#endif

#include "engine/deep/error_bound.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace deep {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// modulus_above lane by lane (the same doubles): the root in doubles only
// where a live lane needs it.
template <class D>
HWY_INLINE hn::Vec<D> ModulusAbove(D d, hn::Vec<D> s, hn::Mask<D> live) {
  const hn::Rebind<float, D> df;
  const auto approx = hn::Mul(hn::PromoteTo(d, hn::Sqrt(hn::DemoteTo(df, s))), hn::Set(d, kFloatSqrtMargin));
  const auto inside = hn::And(hn::Gt(s, hn::Set(d, kFloatSqrtBelow)), hn::Lt(s, hn::Set(d, kFloatSqrtAbove)));
  const auto odd = hn::AndNot(inside, live);
  if (hn::AllFalse(d, odd)) return approx;
  return hn::IfThenElse(odd, hn::Sqrt(s), approx);
}

}  // namespace HWY_NAMESPACE
}  // namespace deep
HWY_AFTER_NAMESPACE();

#endif  // KELVO_DEEP_BOUND_LANES_INL_H_ toggle
