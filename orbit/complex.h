// Complex arithmetic of the orbit code: the plain textbook formulas, with no
// scaling and no test for zero, so infinities and not-a-number flow through
// as IEEE arithmetic gives them.
#pragma once

struct ComplexValue {
  double re;
  double im;
};

inline ComplexValue operator+(ComplexValue a, ComplexValue b) { return {a.re + b.re, a.im + b.im}; }
inline ComplexValue operator-(ComplexValue a, ComplexValue b) { return {a.re - b.re, a.im - b.im}; }
inline ComplexValue operator-(ComplexValue a) { return {-a.re, -a.im}; }

inline ComplexValue operator*(ComplexValue a, ComplexValue b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

inline ComplexValue operator/(ComplexValue a, ComplexValue b) {
  const double q = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / q, (a.im * b.re - a.re * b.im) / q};
}

inline bool operator==(ComplexValue a, ComplexValue b) { return a.re == b.re && a.im == b.im; }

// Squared modulus, the escape test's measure.
inline double sum_sqrs(ComplexValue a) { return a.re * a.re + a.im * a.im; }

// 1/w as the quotient (1 + 0i) / w.
inline ComplexValue reciprocal(ComplexValue w) { return ComplexValue{1.0, 0.0} / w; }
