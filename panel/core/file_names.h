// Names of a picture and of its parameter file, and the name proposed for
// the next save. No display, no library: plain strings in and out, so the
// batch renderer and the tests use the same rules as the explorer.
#pragma once

#include <functional>
#include <string>

struct PictureNames {
  std::string pcx_name;  // the picture: stem + ".pcx"
  std::string par_name;  // its parameter file: stem + ".prx"
};

// The stem rule. A name with no "." anywhere (directories included) is the
// stem itself. Otherwise the last four characters (a dot and a three-letter
// extension) are cut: "PIC.BMP" -> "PIC", "C:\A.B\PIC.PCX" -> "C:\A.B\PIC".
// A dotted name shorter than four characters loses only its part from the
// last "." on ("A.B" -> "A"), never more than the whole name.
PictureNames picture_names(const std::string& cname);

// "month_day_counter.pcx" as "%02d_%02d_%02d.pcx": 11_23_01.pcx, 11_23_100.pcx.
std::string save_name(int month, int day, int save_index);

// Largest counter the proposed-name search tries.
constexpr int kMaxSaveIndex = 9999;

// The first name save_name(month, day, k) for k = 1, 2, ... for which
// `exists` is false; save_index is set to that k. When every name up to
// kMaxSaveIndex is taken, the last one is proposed (the selector lets the
// user type another).
std::string propose_save_name(int month, int day, int& save_index,
                              const std::function<bool(const std::string&)>& exists);

// True when something of that name exists (a file, a directory, even a
// dangling link), whatever its permissions: a read-only file is taken.
bool path_exists(const std::string& name);
