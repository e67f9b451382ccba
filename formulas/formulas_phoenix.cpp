// Maps with a memory of the previous value: Ushiki's Phoenix (03) and the
// Phoenix maps 15 to 17. All four give c and/or z a quarter turn at entry;
// the turned c stays in o.c, which the renderer carries to the next pixel.
#include "formulas/formula_impl.h"
#include "formulas/loops.h"

namespace {

constexpr ComplexValue kI{0, 1};
constexpr ComplexValue kZero{0, 0};
constexpr ComplexValue kHalf{0.5, 0};

// c is turned before z. In a Julia frame with jul_save set, c is the value
// carried from the previous frame, already turned, so only z turns.
// Formula 17 leaves z alone in the parameter plane.
inline void quarter_turn(Orbit& o, const OrbitParams& p, bool turn_z_in_plane) {
  o.c1 = kI;
  const bool carried = p.jul != 0 && p.jul_save != 0;
  if (!carried) o.c = o.c * o.c1;
  if (p.jul != 0 || turn_z_in_plane) o.z = o.z * o.c1;
}

template <bool Filtered>
void formula_03(Orbit& o, const OrbitParams& p) {
  quarter_turn(o, p, true);
  o.z2 = kZero;
  const ComplexValue c = o.c;
  escape_loop<Filtered>(o, p, [c](auto& s) {
    const ComplexValue z = s.z;
    const ComplexValue t = z * z - kHalf * z + c;
    const ComplexValue nz = t * t - kHalf * s.z2 + c;
    s.z = nz;
    s.z1 = nz;
    s.z2 = t;
  });
}

// new z = z^Power + k*re(c) + im(c)*z2; z1 and z2 keep the old z.
template <int Power, bool Half>
struct Phoenix {
  template <bool Filtered>
  static void run(Orbit& o, const OrbitParams& p) {
    quarter_turn(o, p, !Half);
    o.z2 = Half ? o.z : kZero;
    const ComplexValue rc{Half ? 0.5 * o.c.re : o.c.re, 0};
    const ComplexValue ic{o.c.im, 0};
    escape_loop<Filtered>(o, p, [rc, ic](auto& s) {
      const ComplexValue z = s.z;
      ComplexValue w = z * z;
      if constexpr (Power == 3) w = w * z;
      const ComplexValue nz = w + rc + ic * s.z2;
      s.z1 = z;
      s.z2 = z;
      s.z = nz;
    });
  }
};

template <bool F> void formula_15(Orbit& o, const OrbitParams& p) { Phoenix<2, false>::run<F>(o, p); }
template <bool F> void formula_16(Orbit& o, const OrbitParams& p) { Phoenix<3, false>::run<F>(o, p); }
template <bool F> void formula_17(Orbit& o, const OrbitParams& p) { Phoenix<3, true>::run<F>(o, p); }

}  // namespace

KELVO_DEFINE_FORMULA(03, formula_03)
KELVO_DEFINE_FORMULA(15, formula_15)
KELVO_DEFINE_FORMULA(16, formula_16)
KELVO_DEFINE_FORMULA(17, formula_17)
