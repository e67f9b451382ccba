// The stem rule that pairs a picture with its parameter file, and the name
// proposed for the next save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "panel/core/file_names.h"
#include "test_files.h"

TEST(StemRule, PairsPictureAndParameterFile) {
  struct Case {
    const char* cname;
    const char* pcx;
    const char* prx;
  };
  const Case cases[] = {
      {"PIC", "PIC.pcx", "PIC.prx"},
      {"PIC.pcx", "PIC.pcx", "PIC.prx"},
      {"PIC.BMP", "PIC.pcx", "PIC.prx"},
      {"StartUp.pcx", "StartUp.pcx", "StartUp.prx"},
      {"C:\\A.B\\PIC.PCX", "C:\\A.B\\PIC.pcx", "C:\\A.B\\PIC.prx"},
      {"C:\\PICS\\11_23_01.PCX", "C:\\PICS\\11_23_01.pcx", "C:\\PICS\\11_23_01.prx"},
      // A dot anywhere, directories included, makes the rule cut four.
      {"dir.d/PICTURE", "dir.d/PIC.pcx", "dir.d/PIC.prx"},
      // Shorter than four characters: only the part from the last dot goes.
      {"A.B", "A.pcx", "A.prx"},
      {"AB.", "AB.pcx", "AB.prx"},
      {".x", ".pcx", ".prx"},
      {".", ".pcx", ".prx"},
      {"", ".pcx", ".prx"},
  };
  for (const Case& c : cases) {
    const PictureNames n = picture_names(c.cname);
    EXPECT_EQ(n.pcx_name, c.pcx) << c.cname;
    EXPECT_EQ(n.par_name, c.prx) << c.cname;
  }
}

TEST(StemRule, LongPathIsHeldWhole) {
  const std::string dir(300, 'd');
  const PictureNames n = picture_names(dir + "/picture.pcx");
  EXPECT_EQ(n.par_name, dir + "/picture.prx");
}

TEST(ProposedName, FirstFreeCounterOfTheDay) {
  std::set<std::string> taken;
  auto exists = [&](const std::string& name) { return taken.count(name) > 0; };
  int save_index = 0;

  EXPECT_EQ(propose_save_name(11, 23, save_index, exists), "11_23_01.pcx");
  EXPECT_EQ(save_index, 1);

  taken = {"11_23_01.pcx", "11_23_02.pcx"};
  EXPECT_EQ(propose_save_name(11, 23, save_index, exists), "11_23_03.pcx");
  EXPECT_EQ(save_index, 3);

  // Another day's names do not count; a gap is filled.
  taken = {"11_22_01.pcx", "11_23_02.pcx"};
  EXPECT_EQ(propose_save_name(11, 23, save_index, exists), "11_23_01.pcx");

  taken.clear();
  for (int k = 1; k <= 99; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "01_05_%02d.pcx", k);
    taken.insert(name);
  }
  EXPECT_EQ(propose_save_name(1, 5, save_index, exists), "01_05_100.pcx");
  EXPECT_EQ(save_index, 100);
}

TEST(ProposedName, AllTakenProposesTheLast) {
  int save_index = 0;
  int probes = 0;
  const std::string name = propose_save_name(2, 3, save_index, [&](const std::string&) {
    ++probes;
    return true;
  });
  EXPECT_EQ(name, "02_03_9999.pcx");
  EXPECT_EQ(save_index, kMaxSaveIndex);
  EXPECT_EQ(probes, kMaxSaveIndex);
}

TEST(PathExists, TestsExistenceNotWritability) {
  const TempDir tmp("kelvo-names", 0755);
  ASSERT_FALSE(tmp.path().empty());
  const std::string dir = tmp.path();
  const std::string ro = dir + "/11_23_01.pcx";
  std::FILE* f = std::fopen(ro.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  const std::string dangling = dir + "/11_23_02.pcx";
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);

  EXPECT_FALSE(path_exists(dir + "/11_23_03.pcx"));
  EXPECT_TRUE(path_exists(dangling));
  // As an ordinary user, for whom the read-only file cannot be written.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(3);
        int save_index = 0;
        const std::string name = propose_save_name(
            11, 23, save_index, [&](const std::string& n) { return path_exists(dir + "/" + n); });
        std::_Exit(path_exists(ro) && name == "11_23_03.pcx" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
