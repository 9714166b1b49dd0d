// SPDX-License-Identifier: MIT
// The report's pure parts in-process: decimal numbers, the stamp of a broken-down time, and
// how a TZ value names a zone file. What reaches standard error is held to its bytes by the
// black-box tests.
#include "report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

namespace {

// digits is a minimum that zeros fill up to, never a limit, and the sign is not counted in it: -1
// with 4 digits gives the five characters -0001.
struct decimalCase {
  const char* name;
  long long value;
  int digits;
  std::string expected;
};

// clang-format off
const decimalCase decimalCases[] = {
    {"zero", 0, 1, "0"},
    {"zeroPadded", 0, 4, "0000"},
    {"padded", 7, 2, "07"},
    {"neverCut", 12345, 4, "12345"},
    {"signBeforePadding", -1, 4, "-0001"},
    {"negativeWiderThanPadding", -98765, 4, "-98765"},
    {"largest", LLONG_MAX, 1, "9223372036854775807"},
    {"smallest", LLONG_MIN, 1, "-9223372036854775808"},
    {"widestPadding", 42, 20, "00000000000000000042"},
};
// clang-format on

TEST(Report, AppendDecimalWritesOnlyItsDigits) {
  for (const decimalCase& row : decimalCases) {
    SCOPED_TRACE(row.name);
    // The widest rows take 20 characters, LLONG_MIN with its sign among them, so at least 12
    // filler bytes remain to show an overrun.
    char out[32];
    std::fill(std::begin(out), std::end(out), '#');
    // The returned pointer is one past the last character and gives the length. A terminating zero
    // would fail the check below as well, since it would replace a filler byte.
    char* const end = appendDecimal(out, row.value, row.digits);
    EXPECT_EQ(std::string(out, static_cast<size_t>(end - out)), row.expected);
    EXPECT_TRUE(std::all_of(end, std::end(out), [](char c) { return c == '#'; }))
        << "wrote past the end it returned";
  }
}

// year is the calendar year and is wider than int, because the largest tm_year stands for INT_MAX
// + 1900. Each expected stamp ends in a blank.
struct stampCase {
  const char* name;
  long long year;
  int month, day, hour, minute, second;
  std::string expected;
};

// clang-format off
const stampCase stampCases[] = {
    {"morning", 2024, 3, 5, 9, 7, 2, "2024/03/05 09:07:02 "},
    {"lastSecondOfAYear", 1999, 12, 31, 23, 59, 59, "1999/12/31 23:59:59 "},
    {"lastFourDigitYear", 9999, 12, 31, 23, 59, 59, "9999/12/31 23:59:59 "},
    {"firstFiveDigitYear", 10000, 1, 1, 0, 0, 0, "10000/01/01 00:00:00 "},
    {"widestYear", INT_MAX + 1900LL, 12, 31, 23, 59, 59, "2147485547/12/31 23:59:59 "},
    {"threeDigitYearPadded", 999, 12, 31, 23, 59, 59, "0999/12/31 23:59:59 "},
    {"yearOne", 1, 1, 1, 0, 0, 0, "0001/01/01 00:00:00 "},
    {"yearZero", 0, 1, 1, 0, 0, 0, "0000/01/01 00:00:00 "},
    {"yearBeforeZeroSigned", -1, 12, 31, 23, 59, 59, "-0001/12/31 23:59:59 "},
    {"widestNegativeYear", INT_MIN + 1900LL, 1, 1, 0, 0, 0, "-2147481748/01/01 00:00:00 "},
};
// clang-format on

TEST(Report, StampShowsEveryYearWhole) {
  for (const stampCase& row : stampCases) {
    SCOPED_TRACE(row.name);
    // The braces zero the fields that no row sets, such as tm_wday and tm_isdst.
    struct tm local {};
    // tm_year counts from 1900. The subtraction runs in long long and only its result is narrowed,
    // so the widest rows land exactly on INT_MAX and INT_MIN.
    local.tm_year = static_cast<int>(row.year - 1900);
    // tm_mon runs from 0 to 11, so March, written 3 in the table, is stored as 2.
    local.tm_mon = row.month - 1;
    local.tm_mday = row.day;
    local.tm_hour = row.hour;
    local.tm_min = row.minute;
    local.tm_sec = row.second;
    // The longest stamp in the table, the one for the year -2147481748, needs 27 characters.
    char room[timeStampRoom];
    EXPECT_EQ(timeStampOf(local, room), row.expected);
  }
}

// An empty directory has two meanings, told apart by file: with file empty too the zone is UTC,
// otherwise file is an absolute path used alone. At most one leading colon is dropped before that
// choice, so ::UTC still names :UTC.
struct zoneNameCase {
  const char* name;
  std::string setting;
  std::string directory;
  std::string file;  // empty: UTC
};

// clang-format off
const zoneNameCase zoneNameCases[] = {
    {"emptyIsUtc", "", "", ""},
    {"colonAloneIsUtc", ":", "", ""},
    {"nameUnderZoneDirectory", "Asia/Tokyo", "/usr/share/zoneinfo/", "Asia/Tokyo"},
    {"leadingColonDropped", ":Asia/Tokyo", "/usr/share/zoneinfo/", "Asia/Tokyo"},
    {"onlyOneColonDropped", "::UTC", "/usr/share/zoneinfo/", ":UTC"},
    {"absolutePathAsItStands", "/etc/localtime", "", "/etc/localtime"},
    {"absolutePathAfterColon", ":/etc/localtime", "", "/etc/localtime"},
    {"ruleStringIsAName", "JST-9", "/usr/share/zoneinfo/", "JST-9"},
    {"relativePathIsAName", "../zone", "/usr/share/zoneinfo/", "../zone"},
};
// clang-format on

TEST(Report, ZoneNamedByTz) {
  for (const zoneNameCase& row : zoneNameCases) {
    SCOPED_TRACE(row.name);
    const zoneFile zone = zoneNamedBy(row.setting);
    EXPECT_EQ(zone.directory, row.directory);
    EXPECT_EQ(zone.name, row.file);
  }
}

// absent creates nothing, so the check meets a path that does not exist.
enum zoneFileKind { regularFile, directory, fifo, absent };

// content is written for regularFile rows only. A row with zero bytes passes its length
// explicitly, as a plain literal would end at the first of them.
struct zoneFileCase {
  const char* name;
  zoneFileKind kind;
  std::string content;
  bool isZone;
};

// clang-format off
const zoneFileCase zoneFileCases[] = {
    {"magicThenData", regularFile, std::string("TZif2\0\0\0", 8), true},
    {"magicAlone", regularFile, "TZif", true},
    {"magicCut", regularFile, "TZi", false},
    {"magicInLowerCase", regularFile, "tzif2", false},
    {"empty", regularFile, "", false},
    {"zoneNameAsText", regularFile, "Asia/Tokyo\n", false},
    {"directory", directory, "", false},
    {"fifoWithoutWriter", fifo, "", false},  // and the check does not block on it
    {"missing", absent, "", false},
};
// clang-format on

TEST(Report, ZoneFileIsOneThatOpensWithItsMagic) {
  // mkdtemp overwrites the six X characters in place, which is why dir is a modifiable string;
  // from then on it holds the real directory name.
  std::string dir = testing::TempDir() + "vigenere-zones-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const zoneFileCase& row : zoneFileCases) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/" + row.name;
    if (row.kind == regularFile) {
      // The row name becomes the file name, and O_EXCL refuses a path that already exists, so
      // names in the table must differ.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // A short write would test the wrong content, so it ends the test here. The empty row writes
      // 0 bytes and expects 0 back.
      ASSERT_EQ(::write(fd, row.content.data(), row.content.size()),
                static_cast<ssize_t>(row.content.size()));
      ::close(fd);
    }
    if (row.kind == directory) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a check
    // that blocked would hang the test rather than fail it.
    if (row.kind == fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    EXPECT_EQ(isZoneFile(path.c_str()), row.isZone);
    // Each entry goes before the next row, because the final rmdir removes only an empty
    // directory. For the absent row unlink finds nothing, and its result is ignored.
    if (row.kind == directory) {
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
  ::rmdir(dir.c_str());
}

}  // namespace
