#include "panel/core/dialog_fields.h"

#include <cstdio>
#include <cstdlib>

void update_gui_fields(const FractalState& s, DialogFields& f) {
  f.list_formula = s.formula;
  f.list_filter = s.filter;
  f.list_pallete = s.pallete_type;
  std::snprintf(f.the_redStart, sizeof f.the_redStart, "%d", s.nRedStart);
  std::snprintf(f.the_grnStart, sizeof f.the_grnStart, "%d", s.nGrnStart);
  std::snprintf(f.the_bluStart, sizeof f.the_bluStart, "%d", s.nBluStart);
  std::snprintf(f.the_redStep, sizeof f.the_redStep, "%d", s.redStep);
  std::snprintf(f.the_grnStep, sizeof f.the_grnStep, "%d", s.grnStep);
  std::snprintf(f.the_bluStep, sizeof f.the_bluStep, "%d", s.bluStep);
  std::snprintf(f.the_bailout, sizeof f.the_bailout, "%d", s.bailout);
  std::snprintf(f.the_Lower, sizeof f.the_Lower, "%d", s.m_lower);
  std::snprintf(f.the_Upper, sizeof f.the_Upper, "%d", s.m_upper);
  std::snprintf(f.the_J_Mode, sizeof f.the_J_Mode, "%d", s.jul);
  std::snprintf(f.the_Strands, sizeof f.the_Strands, "%f", s.dStrands);
  std::snprintf(f.the_Factor_1, sizeof f.the_Factor_1, "%f", s.dFactor);
  std::snprintf(f.the_Factor_2, sizeof f.the_Factor_2, "%f", s.dFactor_2);
  std::snprintf(f.the_Mid_X, sizeof f.the_Mid_X, "%f", s.CRMID);
  std::snprintf(f.the_Mid_Y, sizeof f.the_Mid_Y, "%f", s.CIMID);
  if (s.jul == 1) {
    std::snprintf(f.the_Julia_X, sizeof f.the_Julia_X, "%f", s.c.re);
    std::snprintf(f.the_Julia_Y, sizeof f.the_Julia_Y, "%f", s.c.im);
  } else {
    std::snprintf(f.the_Julia_X, sizeof f.the_Julia_X, "0");
    std::snprintf(f.the_Julia_Y, sizeof f.the_Julia_Y, "0");
  }
}

DialogApplied apply_dialog_fields(FractalState& s, const DialogFields& f, int ret) {
  if (ret == kDialogCancel) return DialogApplied::Nothing;
  s.nRedStart = std::atoi(f.the_redStart);
  s.nGrnStart = std::atoi(f.the_grnStart);
  s.nBluStart = std::atoi(f.the_bluStart);
  s.redStep = std::atoi(f.the_redStep);
  s.grnStep = std::atoi(f.the_grnStep);
  s.bluStep = std::atoi(f.the_bluStep);
  s.m_lower = std::atoi(f.the_Lower);
  s.m_upper = std::atoi(f.the_Upper);
  s.pallete_type = f.list_pallete;
  if (ret == kDialogPallete) return DialogApplied::Colours;

  s.WIDTH_BM = s.WIDTH_R = std::atoi(f.the_width);
  s.HEIGTH_BM = s.HEIGTH_R = std::atoi(f.the_heigth);
  s.bailout = std::atoi(f.the_bailout);
  s.jul = std::atoi(f.the_J_Mode);
  if (s.jul != 0 && s.jul != 1) s.jul = 0;
  s.formula = f.list_formula;
  s.filter = f.list_filter;
  s.dStrands = std::atof(f.the_Strands);
  s.dFactor = std::atof(f.the_Factor_1);
  s.dFactor_2 = std::atof(f.the_Factor_2);
  s.CRMID = std::atof(f.the_Mid_X);
  s.CIMID = std::atof(f.the_Mid_Y);
  if (s.jul == 1) {
    s.c = ComplexValue{std::atof(f.the_Julia_X), std::atof(f.the_Julia_Y)};
    if (s.jul_save == 0) {
      s.CRMID = s.CIMID = 0;
      s.CRMID_JUL = s.c.re;
      s.CIMID_JUL = s.c.im;
    }
  }
  if (s.WIDTH < s.WIDTH_BM || s.HEIGTH < s.HEIGTH_BM) {
    if (s.HEIGTH_BM > s.WIDTH_BM) {
      s.HEIGTH_R = s.HEIGTH;
      s.WIDTH_R = s.HEIGTH * s.WIDTH_BM / s.HEIGTH_BM;
    } else {
      s.WIDTH_R = s.WIDTH;
      s.HEIGTH_R = s.WIDTH * s.HEIGTH_BM / s.WIDTH_BM;
    }
  }
  s.maxcol = s.WIDTH_BM;
  s.maxrow = s.HEIGTH_BM;
  s.bitmap_Created = 0;
  adjust_coords(s);
  return DialogApplied::Everything;
}
