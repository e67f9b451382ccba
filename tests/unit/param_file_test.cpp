// The parameter file: the exact lines written, reading by position, the
// defaults of lines 20 to 30, and the refusal of unsound files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "panel/core/dialog_fields.h"
#include "panel/core/param_file.h"
#include "test_files.h"
#include "startup_state.h"

namespace {

// Each line taken gets `eol`, the last one too, so the text ends in a line end and never leaves an
// unfinished line. A `count` above the number of lines is cut to that number; a smaller one, such
// as 19 of 30, makes a file that stops early.
std::string join(const std::vector<std::string>& lines, std::size_t count, const char* eol = "\n") {
  std::string t;
  for (std::size_t k = 0; k < count && k < lines.size(); ++k) t += lines[k] + eol;
  return t;
}

// A state in which every value of the file differs from the start values
// and from its neighbours.
FractalState unusual_state() {
  // The values also sit at edges. `maxit` and `bailout` are the ends of the int range, `minx` and
  // `miny` have more digits than a double holds, and `maxy` is about -3.3e-10, of which 15
  // decimals keep six significant digits. `jul` and `jul_save` differ so that a reader's choice
  // between them shows. -0.75 and 9.875 are exact in binary and may be compared with `EXPECT_EQ`.
  FractalState s;
  s.formula = 17;
  s.filter = 26;
  s.minx = -0.743643887037158704752191506114774;
  s.miny = 0.131825904205311970493132056385139;
  s.maxx = 1234.56789012345678;
  s.maxy = -1e-9 / 3;
  s.maxit = INT_MAX;
  s.bailout = INT_MIN;
  s.nRedStart = -73;
  s.nGrnStart = 1000;
  s.nBluStart = 86;
  s.redStep = -2;
  s.grnStep = 7;
  s.bluStep = 30000;
  s.dStrands = 1.0 / 7;
  s.dFactor = -2.5;
  s.pallete_type = 4;
  s.jul = 1;
  s.jul_save = 0;
  s.CRMID_JUL = -0.1234567890123456;
  s.CIMID_JUL = 0.6543210987654321;
  s.CRMID = 2.0 / 3;
  s.CIMID = -1.0 / 3;
  s.c = ComplexValue{-0.75, 0.1};
  s.bInvert = 1;
  s.m_lower = -5;
  s.m_upper = 123456;
  s.dFactor_2 = 9.875;
  return s;
}

// "%.15f" keeps 15 decimals: a value comes back to within half a unit of
// the 15th decimal, plus the rounding of the double read.
void expect_15_decimals(double read, double written, const char* what) {
  // The second term is the gap to the next double. It rules for large values: near 1234.57 the gap
  // is 2^-42, about 2.3e-13, far above half a unit of the 15th decimal. Near 0.14 it is about
  // 2.8e-17 and the decimals rule.
  const double slack = 0.5e-15 + std::fabs(std::nextafter(written, INFINITY) - written);
  EXPECT_LE(std::fabs(read - written), slack) << what;
}

}  // namespace

// Pins labels, padding, order and number format byte for byte, since files already saved depend on
// them. A change to the start values or to the format has to be made here as well.
TEST(ParamFileWriter, StartUpStateGivesTheDocumentedLines) {
  const std::string text = param_file_text(dialog_start_state());
  const std::vector<std::string> want = {
      "Formula       = 01.) Mandel, z=z*z+c;",
      "Formula #     = 1",
      "Filter        = 00.) none",
      "Filter #      = 0",
      "Left          = -2.333333333333333",
      "Top           = -1.750000000000000",
      "Right         = 2.333333333333333",
      "Bottom        = 1.750000000000000",
      "Max iter      = 256",
      "Bailout       = 4",
      "Red Start     = 73",
      "Green Start   = 57",
      "Blue Start    = 86",
      "Red Steps     = 2",
      "Green Steps   = 2",
      "Blue Steps    = 3",
      "Strands       = 0.100000000000000",
      "Factor        = 1.000000000000000",
      "Pallete Type  = 0",
      "Julia mode    = 0",
      "Julia X       = 0.000000000000000",
      "Julia Y       = 0.000000000000000",
      "Mid X         = 0.000000000000000",
      "Mid Y         = 0.000000000000000",
      "real c        = 0.000000000000000",
      "imag c        = 0.000000000000000",
      "Invert mode   = 0",
      "Lower         = 32",
      "Upper         = 96",
      "Factor 2      = 1.000000000000000",
  };
  EXPECT_EQ(text, join(want, want.size()));
}

TEST(ParamFileWriter, RealsCarrySignAndLeadingDigit) {
  FractalState s = dialog_start_state();
  s.minx = -0.5;
  s.maxx = 12.25;
  s.dStrands = 1e-20;
  const std::vector<std::string> l = lines_of(param_file_text(s));
  EXPECT_EQ(l[4], "Left          = -0.500000000000000");
  EXPECT_EQ(l[6], "Right         = 12.250000000000000");
  EXPECT_EQ(l[16], "Strands       = 0.000000000000000");
}

TEST(ParamFileWriter, EveryFormulaAndFilterNameMakesAReadableFile) {
  FractalState s = dialog_start_state();
  // Formulas run from 0 to 35 and filters from 0 to 26. The modulo visits all 27 filters by f = 26
  // and then starts again at 0, so one loop covers both name lists. A name that made its line too
  // long for the reader would show up here.
  for (int f = 0; f < 36; ++f) {
    s.formula = f;
    s.filter = f % 27;
    const ParamParse p = parse_param_text(param_file_text(s));
    ASSERT_TRUE(p.ok) << "formula " << f << ": " << p.error;
    EXPECT_EQ(p.values.formula, f);
    EXPECT_EQ(p.values.filter, f % 27);
  }
}

TEST(ParamFileWriter, HugeValueMakesALineTheReaderRefuses) {
  FractalState s = dialog_start_state();
  EXPECT_EQ(overlong_line(param_file_text(s)), 0);
  s.CRMID = 1e200;  // 201 digits before the point
  EXPECT_EQ(overlong_line(param_file_text(s)), 23);
  EXPECT_FALSE(parse_param_text(param_file_text(s)).ok);
}

// The values are applied to a start state, not to a copy of `w`, so a field that
// `apply_param_values` forgot would keep its start value and fail the comparison.
TEST(ParamFileReader, WriteThenReadGivesEverythingBack) {
  const FractalState w = unusual_state();
  const ParamParse p = parse_param_text(param_file_text(w));
  ASSERT_TRUE(p.ok) << p.error;
  FractalState r = dialog_start_state();
  // Set before the values are applied, to show below that applying them leaves this field alone.
  r.WIDTH_BM = 1920;
  apply_param_values(r, p.values);

  EXPECT_EQ(r.formula, 17);
  EXPECT_EQ(r.filter, 26);
  EXPECT_EQ(r.maxit, INT_MAX);
  EXPECT_EQ(r.bailout, INT_MIN);
  EXPECT_EQ(r.nRedStart, -73);
  EXPECT_EQ(r.nGrnStart, 1000);
  EXPECT_EQ(r.nBluStart, 86);
  EXPECT_EQ(r.redStep, -2);
  EXPECT_EQ(r.grnStep, 7);
  EXPECT_EQ(r.bluStep, 30000);
  EXPECT_EQ(r.pallete_type, 4);
  EXPECT_EQ(r.jul, 1);
  EXPECT_EQ(r.jul_save, 1);  // set from the Julia mode read, not written
  EXPECT_EQ(r.bInvert, 1);
  EXPECT_EQ(r.m_lower, -5);
  EXPECT_EQ(r.m_upper, 123456);

  // Reals go through 15 decimals and need not come back bit for bit, so these are compared within
  // a tolerance, while the integers above must match exactly.
  expect_15_decimals(r.minx, w.minx, "minx");
  expect_15_decimals(r.miny, w.miny, "miny");
  expect_15_decimals(r.maxx, w.maxx, "maxx");
  expect_15_decimals(r.maxy, w.maxy, "maxy");
  expect_15_decimals(r.dStrands, w.dStrands, "dStrands");
  expect_15_decimals(r.dFactor, w.dFactor, "dFactor");
  expect_15_decimals(r.CRMID_JUL, w.CRMID_JUL, "CRMID_JUL");
  expect_15_decimals(r.CIMID_JUL, w.CIMID_JUL, "CIMID_JUL");
  expect_15_decimals(r.CRMID, w.CRMID, "CRMID");
  expect_15_decimals(r.CIMID, w.CIMID, "CIMID");
  expect_15_decimals(r.c.re, w.c.re, "c.re");
  expect_15_decimals(r.c.im, w.c.im, "c.im");
  expect_15_decimals(r.dFactor_2, w.dFactor_2, "dFactor_2");

  // The pending and undo copies are the view read.
  EXPECT_EQ(r.minx_new, r.minx);
  EXPECT_EQ(r.maxx_new, r.maxx);
  EXPECT_EQ(r.miny_new, r.miny);
  EXPECT_EQ(r.maxy_new, r.maxy);
  EXPECT_EQ(r.minx_save, r.minx);
  EXPECT_EQ(r.maxx_save, r.maxx);
  EXPECT_EQ(r.miny_save, r.miny);
  EXPECT_EQ(r.maxy_save, r.maxy);
  // The bitmap size is not in the file.
  EXPECT_EQ(r.WIDTH_BM, 1920);
}

TEST(ParamFileReader, MissingLinesFrom20OnTakeTheirDefaults) {
  const std::vector<std::string> l = lines_of(param_file_text(unusual_state()));
  ASSERT_EQ(l.size(), 30u);

  const ParamParse p19 = parse_param_text(join(l, 19));
  ASSERT_TRUE(p19.ok) << p19.error;
  EXPECT_EQ(p19.values.pallete_type, 4);  // line 19 is still read
  EXPECT_EQ(p19.values.jul, 0);
  EXPECT_EQ(p19.values.CRMID_JUL, 0.0);
  EXPECT_EQ(p19.values.CIMID_JUL, 0.0);
  EXPECT_EQ(p19.values.CRMID, 0.0);
  EXPECT_EQ(p19.values.CIMID, 0.0);
  EXPECT_EQ(p19.values.c_re, 0.0);
  EXPECT_EQ(p19.values.c_im, 0.0);
  EXPECT_EQ(p19.values.bInvert, 0);
  EXPECT_EQ(p19.values.m_lower, 32);
  EXPECT_EQ(p19.values.m_upper, 96);
  EXPECT_EQ(p19.values.dFactor_2, 1.0);
  FractalState s = dialog_start_state();
  // A value that neither the file nor the default gives, so the 0 expected below can come only
  // from `apply_param_values`.
  s.jul_save = -1;
  apply_param_values(s, p19.values);
  EXPECT_EQ(s.jul_save, 0);

  const ParamParse p25 = parse_param_text(join(l, 25));
  ASSERT_TRUE(p25.ok) << p25.error;
  EXPECT_EQ(p25.values.jul, 1);
  EXPECT_NEAR(p25.values.CRMID_JUL, -0.123456789012346, 1e-15);
  EXPECT_NEAR(p25.values.CIMID_JUL, 0.654321098765432, 1e-15);
  EXPECT_NEAR(p25.values.CRMID, 0.666666666666667, 1e-15);
  EXPECT_NEAR(p25.values.CIMID, -0.333333333333333, 1e-15);
  EXPECT_EQ(p25.values.c_re, -0.75);
  EXPECT_EQ(p25.values.c_im, 0.0);
  EXPECT_EQ(p25.values.bInvert, 0);
  EXPECT_EQ(p25.values.m_lower, 32);
  EXPECT_EQ(p25.values.m_upper, 96);
  EXPECT_EQ(p25.values.dFactor_2, 1.0);

  // The last line needs no line feed; anything after line 30 is ignored.
  std::string last_open = join(l, 30);
  last_open.pop_back();
  const ParamParse p30 = parse_param_text(last_open + "\nno equals sign\n");
  ASSERT_TRUE(p30.ok) << p30.error;
  EXPECT_EQ(p30.values.dFactor_2, 9.875);
  const ParamParse open_end = parse_param_text(last_open);
  ASSERT_TRUE(open_end.ok) << open_end.error;
  EXPECT_EQ(open_end.values.dFactor_2, 9.875);
}

// A number is read from the front of the value: leading blanks and a sign are taken, reading stops
// at the first character that does not fit, and a value with no number at all counts as 0 and is
// no error. Thus "12 34" gives 12, and "- 4" gives 0 because the sign must touch its digit.
TEST(ParamFileReader, ValuesReadAsAtoiAndAtof) {
  const std::vector<std::string> base = lines_of(param_file_text(dialog_start_state()));
  struct IntCase {
    const char* value;
    int want;
  };
  const IntCase ints[] = {
      {"7abc", 7},          {"   42", 42},           {"\t-3", -3},          {"+5", 5},
      {"abc", 0},           {"", 0},                {"- 4", 0},            {"12 34", 12},
      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"0007", 7},
  };
  for (const IntCase& c : ints) {
    std::vector<std::string> l = base;
    // No blank is added after the equals sign, so each case supplies its own leading white space,
    // or none.
    l[8] = std::string("Max iter      =") + c.value;
    const ParamParse p = parse_param_text(join(l, 30));
    ASSERT_TRUE(p.ok) << c.value << ": " << p.error;
    EXPECT_EQ(p.values.maxit, c.want) << c.value;
  }
  struct RealCase {
    const char* value;
    double want;
  };
  // The expected results are exact in binary, so they can be compared with `EXPECT_EQ`.
  const RealCase reals[] = {
      {" 1.5e3xyz", 1500.0}, {"abc", 0.0}, {"  -0.25", -0.25}, {"", 0.0}, {"3.", 3.0}, {".5", 0.5},
  };
  for (const RealCase& c : reals) {
    std::vector<std::string> l = base;
    l[16] = std::string("Strands       =") + c.value;
    const ParamParse p = parse_param_text(join(l, 30));
    ASSERT_TRUE(p.ok) << c.value << ": " << p.error;
    EXPECT_EQ(p.values.dStrands, c.want) << c.value;
  }
}

TEST(ParamFileReader, OnlyTheFirstEqualsSignSplitsAndKeysAreNotRead) {
  std::vector<std::string> l = lines_of(param_file_text(dialog_start_state()));
  // The value is what follows the first equals sign, " 12 = 13", and reading the number stops at
  // the second one. The next edit leaves the key empty altogether.
  l[1] = "anything at all = 12 = 13";
  l[8] = "=300";
  const ParamParse p = parse_param_text(join(l, 30));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.values.formula, 12);
  EXPECT_EQ(p.values.maxit, 300);
}

TEST(ParamFileReader, CarriageReturnLineEndsReadTheSame) {
  const std::vector<std::string> l = lines_of(param_file_text(unusual_state()));
  const ParamParse lf = parse_param_text(join(l, 30));
  const ParamParse crlf = parse_param_text(join(l, 30, "\r\n"));
  ASSERT_TRUE(lf.ok);
  ASSERT_TRUE(crlf.ok) << crlf.error;
  EXPECT_EQ(crlf.values.maxit, lf.values.maxit);
  EXPECT_EQ(crlf.values.m_upper, lf.values.m_upper);
  EXPECT_EQ(crlf.values.dFactor_2, lf.values.dFactor_2);
}

TEST(ParamFileReader, SwappedLinesSwapTheValues) {
  std::vector<std::string> l = lines_of(param_file_text(dialog_start_state()));
  // The labels move along with the values, yet position decides: the line labelled Top is now the
  // fifth and fills `minx`. A reader that looked at labels would give the original values.
  std::swap(l[4], l[5]);
  const ParamParse p = parse_param_text(join(l, 30));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.values.minx, -1.75);
  EXPECT_NEAR(p.values.miny, -7.0 / 3, 1e-15);
}

TEST(ParamFileReader, UnsoundFilesAreRefusedWithTheReason) {
  const std::vector<std::string> good = lines_of(param_file_text(dialog_start_state()));
  // Takes the line number counted from 1, as the messages do, and changes that line alone, so a
  // refusal can have no other cause.
  auto with_line = [&](int line, const std::string& text) {
    std::vector<std::string> l = good;
    l[line - 1] = text;
    return join(l, 30);
  };
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {join(good, 18), "the file ends after line 18; it needs at least 19 lines"},
      {"", "the file is empty"},
      {with_line(12, "Green Start 57"), "line 12 holds no \"=\""},
      {with_line(25, ""), "line 25 holds no \"=\""},
      {join(good, 19) + "\n", "line 20 holds no \"=\""},
      {with_line(7, "Right         = " + std::string(184, '1')), "line 7 is longer than 199 characters"},
      {with_line(1, std::string(200, 'x')), "line 1 is longer than 199 characters"},
      {with_line(9, "Max iter      = 2147483648"), "line 9 holds a number out of range"},
      {with_line(10, "Bailout       = -2147483649"), "line 10 holds a number out of range"},
      {with_line(29, "Upper         = 99999999999999999999999"), "line 29 holds a number out of range"},
      {with_line(2, "Formula #     = 36"), "line 2: formula 36 is not in 0 to 35"},
      {with_line(2, "Formula #     = -1"), "line 2: formula -1 is not in 0 to 35"},
      {with_line(4, "Filter #      = 27"), "line 4: filter 27 is not in 0 to 26"},
      {with_line(19, "Pallete Type  = 5"), "line 19: palette 5 is not in 0 to 4"},
  };
  for (const Case& c : cases) {
    const ParamParse p = parse_param_text(c.text);
    EXPECT_FALSE(p.ok) << c.reason;
    EXPECT_EQ(p.error, c.reason);
  }
}

// The accepting side of the limits tested above: the highest formula, filter and palette, and the
// longest line. The label takes 16 characters and "2." two more, which leaves 199 - 18 = 181
// fives.
TEST(ParamFileReader, LimitsOfTheSoundRangeAreAccepted) {
  const std::vector<std::string> good = lines_of(param_file_text(dialog_start_state()));
  std::vector<std::string> l = good;
  l[1] = "Formula #     = 35";
  l[3] = "Filter #      = 26";
  l[18] = "Pallete Type  = 4";
  l[6] = "Right         = 2." + std::string(199 - 18, '5');  // exactly 199 characters
  ASSERT_EQ(l[6].size(), 199u);
  const ParamParse p = parse_param_text(join(l, 30));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.values.formula, 35);
  EXPECT_EQ(p.values.filter, 26);
  EXPECT_EQ(p.values.pallete_type, 4);
  EXPECT_NEAR(p.values.maxx, 2.5555555555555555, 1e-15);
}

TEST(ParamFileFile, ReadOnlyFileReadsAndMissingFileCannotBeOpened) {
  // The child below may run as user 65534, who must be able to pass through this directory to
  // reach the file.
  const TempDir tmp("kelvo-param", 0755);
  const std::string& dir = tmp.path();
  const std::string path = dir + "/ro.prx";
  std::string why;
  ASSERT_TRUE(write_param_file(path.c_str(), unusual_state(), &why)) << why;
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // As an ordinary user (root may write anything), so that opening for
  // writing would fail here.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(3);
        const ParamRead r = read_param_values(path.c_str());
        std::_Exit(r.status == ParamRead::Ok && r.values.m_upper == 123456 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A file that cannot be opened has a status of its own, apart from `Refused`, which is for one
  // that was found but not accepted.
  const ParamRead missing = read_param_values((dir + "/none.prx").c_str());
  EXPECT_EQ(missing.status, ParamRead::CannotOpen);
  EXPECT_FALSE(missing.error.empty());
}

TEST(ParamFileFile, FileWithOverlongLineBeyondTheReadLimitIsRefused) {
  const TempDir tmp("kelvo-param", 0755);
  const std::string& dir = tmp.path();
  const std::string path = dir + "/long.prx";
  std::vector<std::string> l = lines_of(param_file_text(dialog_start_state()));
  l[29] = "Factor 2      = 1" + std::string(10000, '0');
  {
    // The inner block closes the stream, which flushes it, before the file is read.
    std::ofstream out(path);
    out << join(l, 30);
  }
  const ParamRead r = read_param_values(path.c_str());
  EXPECT_EQ(r.status, ParamRead::Refused);
  EXPECT_EQ(r.error, "line 30 is longer than 199 characters");

  const std::string written = dir + "/w.prx";
  std::string why;
  ASSERT_TRUE(write_param_file(written.c_str(), unusual_state(), &why)) << why;
  // The file must hold the text of `param_file_text` byte for byte, so the tests on that text also
  // hold for what reaches the disk.
  EXPECT_EQ(read_file(written), param_file_text(unusual_state()));
  EXPECT_FALSE(write_param_file((dir + "/no/such/dir.prx").c_str(), unusual_state(), &why));
  EXPECT_FALSE(why.empty());
}

TEST(ParamFileFile, OverlongLineIsNamedWhereverItIs) {
  // Lines long enough that the reader's limit cuts the file short: the
  // long line, not the cut, is what is reported.
  const TempDir tmp("kelvo-param", 0755);
  const std::string& dir = tmp.path();
  const std::string path = dir + "/long.prx";
  const std::vector<std::string> good = lines_of(param_file_text(dialog_start_state()));
  for (int line : {1, 2, 15, 19, 25}) {
    SCOPED_TRACE(line);
    std::vector<std::string> l = good;
    l[line - 1] += std::string(6000, line == 1 ? 'x' : '7');
    {
      std::ofstream out(path);
      out << join(l, 30);
    }
    const ParamRead r = read_param_values(path.c_str());
    EXPECT_EQ(r.status, ParamRead::Refused);
    EXPECT_EQ(r.error, "line " + std::to_string(line) + " is longer than 199 characters");
  }
  // A file cut short after a long line 1 is still refused for the long line.
  {
    std::ofstream out(path);
    out << std::string(6000, 'x') << "\nFormula #     = 1\n";
  }
  // This file also has too few lines; the overlong line has to win over that reason.
  EXPECT_EQ(read_param_values(path.c_str()).error, "line 1 is longer than 199 characters");
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a reader
// that opened it in the plain way would hang the test instead of failing it.
TEST(ParamFileFile, SpecialFilesAreRefusedWithoutBlocking) {
  const TempDir tmp("kelvo-param", 0755);
  const std::string& dir = tmp.path();
  const std::string fifo = dir + "/fifo.prx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct {
    std::string path;
    const char* why;
  } cases[] = {
      {fifo, "it is not a regular file (a FIFO)"},
      {"/dev/null", "it is not a regular file (a character device)"},
      {dir, "it is not a regular file (a directory)"},
  };
  for (const auto& c : cases) {
    const ParamRead r = read_param_values(c.path.c_str());
    EXPECT_EQ(r.status, ParamRead::Refused) << c.path;
    EXPECT_EQ(r.error, c.why);
  }
}

TEST(ParamFileReader, DeepViewWithAValueThatIsNoNumberReadsBack) {
  // A view too narrow for 15 decimals (so the exact lines follow) whose
  // Mid Y overflows to infinity: what is written reads back.
  const std::vector<std::string> good = lines_of(param_file_text(dialog_start_state()));
  // For reals, unlike integers, a value out of range is no reason for refusal: 1e400 reads as
  // infinity. Writing such a state must give text that parses again.
  for (const char* mid_y : {"1e400", "-1e400", "nan"}) {
    SCOPED_TRACE(mid_y);
    std::vector<std::string> l = good;
    // Left and Right, like Top and Bottom, differ by a single unit of the 15th decimal.
    l[4] = "Left          = 0.300000000000000";
    l[5] = "Top           = 0.100000000000000";
    l[6] = "Right         = 0.300000000000001";
    l[7] = "Bottom        = 0.100000000000001";
    l[23] = std::string("Mid Y         = ") + mid_y;
    const ParamParse p = parse_param_text(join(l, 30));
    ASSERT_TRUE(p.ok) << p.error;
    FractalState s = dialog_start_state();
    apply_param_values(s, p.values);
    const ParamParse again = parse_param_text(param_file_text(s));
    EXPECT_TRUE(again.ok) << again.error;
  }
}

namespace {

// The start-up file, then blank lines up to `size` bytes, then `tail`.
std::string padded_file(std::size_t size, const std::string& tail) {
  std::string t = param_file_text(dialog_start_state());
  // The result is exactly `size` bytes. `size` must be at least the length of the start-up text
  // plus `tail`, since the unsigned subtraction would wrap otherwise. The padding consists of
  // whole empty lines, so `tail` starts on a line of its own.
  t.append(size - t.size() - tail.size(), '\n');
  return t + tail;
}

}  // namespace

// A file over the limit is refused whole, never read as its prefix (its
// added lines after the cut would be lost); at the limit it loads, and the
// text a PNG carries has the same limit.
TEST(ParamFileFile, AFileOverTheLimitIsRefusedNotCut) {
  const TempDir tmp("kelvo-param", 0755);
  const std::string path = tmp.path() + "/big.prx";
  const std::string malformed_deep = "Deep Width    = not a number\n";
  struct Case {
    std::size_t size;
    std::string tail;
    ParamRead::Status status;
    std::string error;
  } cases[] = {
      {kParamFileMax, "", ParamRead::Ok, ""},
      {kParamFileMax, malformed_deep, ParamRead::Refused, ""},  // the added line at the very end is read
      {kParamFileMax + 1, "", ParamRead::Refused, "the file is too large"},
      {kParamFileMax + malformed_deep.size(), malformed_deep, ParamRead::Refused, "the file is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string text = padded_file(c.size, c.tail);
    {
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    const ParamRead r = read_param_values(path.c_str());
    EXPECT_EQ(r.status, c.status) << r.error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error);
    }
    // The same text goes straight to the parser, as it does when it does not come from a parameter
    // file, and must meet the same verdict.
    const ParamParse p = parse_param_text(text);
    EXPECT_EQ(p.ok, c.status == ParamRead::Ok) << p.error;
    if (!c.error.empty()) {
      EXPECT_EQ(p.error, c.error);
    }
  }
}

namespace {

// In a child: reads the file with `room` bytes of address space beyond
// what the process holds; 0 when it loads.
int read_under_address_limit(const std::string& path, std::size_t room) {
  long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f || std::fscanf(f, "%ld", &pages) != 1) return 3;
  std::fclose(f);
  // The first number in statm is the total size in pages. With 5000 pages of 4096 bytes, the limit
  // is 20,480,000 bytes plus `room`.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
  const rlimit as{limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) return 4;
  try {
    return read_param_values(path.c_str()).status == ParamRead::Ok ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}

}  // namespace

// A file of the largest size made of empty lines costs about its own size
// to read, not a record of every line: it loads within an address-space
// limit of a few times its size above what the process holds.
TEST(ParamFileFile, ManyEmptyLinesAreReadWithoutHoldingThemAll) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  const TempDir tmp("kelvo-param", 0755);
  const std::string path = tmp.path() + "/blank.prx";
  {
    std::ofstream out(path, std::ios::binary);
    out << padded_file(kParamFileMax, "");
  }
  // Past the start-up text each line is a single byte. A `std::string` kept for each, 32 bytes in
  // 64-bit libstdc++, would need some 32 times the file size, well beyond the four times allowed
  // here, while a few copies of the text still fit.
  EXPECT_EXIT(std::_Exit(read_under_address_limit(path, 4 * kParamFileMax)), ::testing::ExitedWithCode(0), "");
}
