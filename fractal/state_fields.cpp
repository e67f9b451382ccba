/*
 * Looks a name up in two fixed tables of pointers to members, reals before integers, and writes
 * the converted text through the pointer it finds. Nothing else in the state changes, so values
 * derived from the field keep their old contents.
 */
#include "fractal/state_fields.h"

#include <cstdlib>
#include <map>

bool set_state_field(FractalState& s, const std::string& name, const char* value) {
  // Built on the first call and reused afterwards. The match is exact and case-sensitive: "minx"
  // is found, "MINX" is not.
  static const std::map<std::string, double FractalState::*> reals = {
      {"minx", &FractalState::minx},           {"maxx", &FractalState::maxx},
      {"miny", &FractalState::miny},           {"maxy", &FractalState::maxy},
      {"CRMID", &FractalState::CRMID},         {"CIMID", &FractalState::CIMID},
      {"CRMID_JUL", &FractalState::CRMID_JUL}, {"CIMID_JUL", &FractalState::CIMID_JUL},
      {"dMagnification", &FractalState::dMagnification}, {"dStrands", &FractalState::dStrands},
      {"dFactor", &FractalState::dFactor},     {"dFactor_2", &FractalState::dFactor_2}};
  static const std::map<std::string, int FractalState::*> ints = {
      {"formula", &FractalState::formula},     {"filter", &FractalState::filter},
      {"pallete_type", &FractalState::pallete_type}, {"maxit", &FractalState::maxit},
      {"bailout", &FractalState::bailout},     {"jul", &FractalState::jul},
      {"jul_save", &FractalState::jul_save},   {"bInvert", &FractalState::bInvert},
      {"m_lower", &FractalState::m_lower},     {"m_upper", &FractalState::m_upper},
      {"nRedStart", &FractalState::nRedStart}, {"nGrnStart", &FractalState::nGrnStart},
      {"nBluStart", &FractalState::nBluStart}, {"redStep", &FractalState::redStep},
      {"grnStep", &FractalState::grnStep},     {"bluStep", &FractalState::bluStep},
      {"WIDTH_BM", &FractalState::WIDTH_BM},   {"HEIGTH_BM", &FractalState::HEIGTH_BM},
      {"WIDTH_R", &FractalState::WIDTH_R},     {"HEIGTH_R", &FractalState::HEIGTH_R}};
  if (auto it = reals.find(name); it != reals.end()) {
    // With no end pointer, unread text goes unnoticed: "1.5x" stores 1.5, "abc" stores 0, and both
    // return true.
    s.*(it->second) = std::strtod(value, nullptr);
    return true;
  }
  if (auto it = ints.find(name); it != ints.end()) {
    // Reading stops at the first character that is no decimal digit, so "12.7" stores 12.
    s.*(it->second) = static_cast<int>(std::strtol(value, nullptr, 10));
    return true;
  }
  return false;
}
