// What every iterating formula is made of besides its step: the loop shape,
// the entry part (run once per pixel on the orbit record, in scalar code),
// the per-pixel constants the step reads, and whether the step reads z2.
// The steps themselves, written once for any number type, are in
// formulas/steps-inl.h; the scalar formulas and the vector lanes both run
// these entries and those steps.
#pragma once

#include "orbit/orbit.h"

enum class Shape { Escape, Convergence };

namespace formula_defs {

// inline: one object in every file, so that Scaled<K3, K5> is one type.
inline constexpr ComplexValue kZero{0, 0}, kOne{1, 0}, kI{0, 1};
inline constexpr ComplexValue K2{2, 0}, K3{3, 0}, K5{5, 0}, K7{7, 0}, K9{9, 0}, K11{11, 0}, K13{13, 0};
inline constexpr ComplexValue Km1{-1, 0}, Km_half{-0.5, 0}, Km11{-11, 0};

// The entries and the constants are written for any orbit record O whose
// fields z, c, c1, z2 are of one complex type (Orbit's ComplexValue, or a
// wider number type with the same textbook arithmetic) and d a double.
template <class O>
using ComplexOf = decltype(O::c);

// The per-pixel constants of a step: c as the entry left it, unless a
// formula says otherwise.
template <int N, class C = ComplexValue>
struct Consts {
  C k[N];
};

// c is turned before z. In a Julia frame with jul_save set, c is the value
// carried from the previous frame, already turned, so only z turns.
// Formula 17 leaves z alone in the parameter plane.
template <class O>
inline void quarter_turn(O& o, const OrbitParams& p, bool turn_z_in_plane) {
  o.c1 = kI;
  const bool carried = p.jul != 0 && p.jul_save != 0;
  if (!carried) o.c = o.c * o.c1;
  if (p.jul != 0 || turn_z_in_plane) o.z = o.z * o.c1;
}

// The start value of a Nova map in the parameter plane; in Julia mode the
// pixel's own start value is kept (with c the same for every pixel, a fixed
// start value would give the picture one colour).
template <class O>
inline void plane_start(O& o, const OrbitParams& p, ComplexValue start) {
  if (p.jul == 0) o.z = start;
  o.d = 1.0;
}

// Defaults: escape loop on z alone, the constant c, no entry part.
struct EscapeOnZ {
  static constexpr Shape kShape = Shape::Escape;
  static constexpr bool kReadsZ2 = false;
  static constexpr int kConsts = 1;
  template <class O>
  static void entry(O&, const OrbitParams&) {}
  template <class O>
  static Consts<1, ComplexOf<O>> consts(const O& o) {
    return {{o.c}};
  }
};

struct Converging {
  static constexpr Shape kShape = Shape::Convergence;
  static constexpr bool kReadsZ2 = false;
  static constexpr int kConsts = 1;
  template <class O>
  static Consts<1, ComplexOf<O>> consts(const O& o) {
    return {{o.c}};
  }
};

struct F01 : EscapeOnZ {};
struct F04 : EscapeOnZ {};
struct F10 : EscapeOnZ {};
struct F11 : EscapeOnZ {};
struct F12 : EscapeOnZ {};
struct F13 : EscapeOnZ {};

struct F14 : EscapeOnZ {
  static constexpr bool kReadsZ2 = true;
  template <class O>
  static void entry(O& o, const OrbitParams&) {
    o.z2 = kOne;
  }
};

struct F03 : EscapeOnZ {
  static constexpr bool kReadsZ2 = true;
  template <class O>
  static void entry(O& o, const OrbitParams& p) {
    quarter_turn(o, p, true);
    o.z2 = kZero;
  }
};

// Phoenix maps: the step reads (k * re(c), 0) and (im(c), 0).
template <bool Half>
struct Phoenix : EscapeOnZ {
  static constexpr bool kReadsZ2 = true;
  static constexpr int kConsts = 2;
  template <class O>
  static void entry(O& o, const OrbitParams& p) {
    quarter_turn(o, p, !Half);
    if (Half)
      o.z2 = o.z;
    else
      o.z2 = kZero;
  }
  template <class O>
  static Consts<2, ComplexOf<O>> consts(const O& o) {
    using C = ComplexOf<O>;
    using R = decltype(C::re);
    return {{C{Half ? R(0.5) * o.c.re : o.c.re, R(0.0)}, C{o.c.im, R(0.0)}}};
  }
};
struct F15 : Phoenix<false> {};
struct F16 : Phoenix<false> {};
struct F17 : Phoenix<true> {};

struct F02 : Converging {
  template <class O>
  static void entry(O& o, const OrbitParams& p) {
    plane_start(o, p, kOne);
  }
};
// The start value is always kept.
struct F05 : Converging {
  template <class O>
  static void entry(O& o, const OrbitParams&) {
    o.d = 1.0;
  }
};
// The steps of 06 and 07 read c and c - 1.
struct NewtonCubic : Converging {
  static constexpr int kConsts = 2;
  template <class O>
  static void entry(O& o, const OrbitParams& p) {
    plane_start(o, p, kZero);
  }
  template <class O>
  static Consts<2, ComplexOf<O>> consts(const O& o) {
    return {{o.c, o.c - kOne}};
  }
};
struct F06 : NewtonCubic {};
struct F07 : NewtonCubic {};
struct F08 : Converging {
  template <class O>
  static void entry(O& o, const OrbitParams& p) {
    plane_start(o, p, kOne);
  }
};
struct F09 : F08 {};

// Newton formulas: the entry replaces the start value, then d = 1.
template <class E>
struct Newton : Converging {
  template <class O>
  static void entry(O& o, const OrbitParams& p) {
    E::start(o, p);
    o.d = 1.0;
  }
};
struct MinusThird {
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = -o.z / ComplexOf<O>(K3); }
};
template <const ComplexValue& Num, const ComplexValue& Den>
struct Scaled {  // -(Num z) / Den
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = -(Num * o.z) / Den; }
};
struct F18 : Newton<MinusThird> {};
struct F19 : Newton<MinusThird> {};
struct F20 : Newton<F20> {
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = o.z / K2; }
};
struct F21 : Newton<F21> {
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = Km1 / (K3 * o.z); }
};
// The Julia start value is kept.
struct F22 : Newton<F22> {
  template <class O>
  static void start(O& o, const OrbitParams& p) {
    if (p.jul == 0) o.z = Km_half;
  }
};
struct F23 : Newton<F23> {
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = Km_half / o.z; }
};
struct F24 : Newton<MinusThird> {};
struct F25 : Newton<F25> {
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = -o.z / K2; }
};
struct F26 : Newton<Scaled<K3, K5>> {};
struct F27 : Newton<Scaled<K5, K7>> {};
struct F28 : Newton<Scaled<K7, K9>> {};
struct F29 : Newton<Scaled<K11, K13>> {};
struct F30 : Newton<Scaled<K7, K9>> {};
struct F31 : Newton<Scaled<K3, K5>> {};
struct F32 : Newton<Scaled<K2, K3>> {};
struct F33 : Newton<Scaled<K5, K7>> {};
struct F34 : Newton<Scaled<K7, K9>> {};
struct F35 : Newton<F35> {
  template <class O>
  static void start(O& o, const OrbitParams&) { o.z = (Km11 * o.z) / K13; }
};

}  // namespace formula_defs
