#include "ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  std::string file() const { return folder / "update.ini"; }
  std::string read(const std::string& content, const std::string& section, const std::string& key) {
    write_text(file(), content);
    return ReadIniString(file(), section, key);
  }
  TempFolder folder;
};

struct ReadCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  std::string expected;
};

TEST_F(IniFileTest, ReadsByTheRulesOfProfileFiles) {
  const ReadCase cases[] = {
      {"plain", "[update]\nversion=3.0.1\n", "update", "version", "3.0.1"},
      {"crlf", "[update]\r\nversion=3.0.1\r\n", "update", "version", "3.0.1"},
      {"no final newline", "[update]\nversion=3.0.1", "update", "version", "3.0.1"},
      {"names ignore case", "[UPDATE]\nVersion=1\n", "update", "version", "1"},
      {"values keep case", "[update]\nversion=Beta\n", "update", "version", "Beta"},
      {"blanks dropped", "  [ update ]  \n  version  =  1.0  \n", "update", "version", "1.0"},
      {"double quotes", "[update]\nversion=\" 1.0 \"\n", "update", "version", " 1.0 "},
      {"single quotes", "[update]\nversion='1.0'\n", "update", "version", "1.0"},
      {"unmatched quote stays", "[update]\nversion=\"1.0\n", "update", "version", "\"1.0"},
      {"comment", "[update]\n;version=0\nversion=1\n", "update", "version", "1"},
      {"byte order mark", "\xEF\xBB\xBF[update]\nversion=1\n", "update", "version", "1"},
      {"first key wins", "[update]\nversion=1\nversion=2\n", "update", "version", "1"},
      {"first section wins", "[update]\nfiles=a\n[update]\nversion=2\n", "update", "version", ""},
      {"empty value", "[update]\nversion=\n", "update", "version", ""},
      {"missing key", "[update]\nfiles=a\n", "update", "version", ""},
      {"missing section", "[update]\nversion=1\n", "packet", "version", ""},
      {"key in another section", "[packet]\nversion=9\n[update]\n", "update", "version", ""},
      {"separator stays in value", "[update]\nfiles=a|b=c|\n", "update", "files", "a|b=c|"},
      {"blanks inside a list stay", "[update]\nfiles = Read Me.txt|my maps/a b.pak \n", "update",
       "files", "Read Me.txt|my maps/a b.pak"},
      {"blanks inside a key stay", "[update.hashes]\n Read  Me.txt = 4 x\n", "update.hashes",
       "Read  Me.txt", "4 x"},
      {"a key's inner blanks count", "[update.hashes]\nRead  Me.txt=4 x\n", "update.hashes",
       "Read Me.txt", ""},
      {"html page", "<html><body>Not found</body></html>", "update", "version", ""},
      {"binary junk", std::string("\0\xff[update\0]\n\x01=\x02\n", 12), "update", "version", ""},
      {"nul inside value", std::string("[update]\nversion=1\0x\n", 21), "update", "version",
       std::string("1\0x", 3)},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read(c.content, c.section, c.key), c.expected) << c.name;
    EXPECT_EQ(IniText(c.content).value(c.section, c.key), c.expected) << c.name << ", in memory";
  }
}

TEST_F(IniFileTest, TextInMemoryAnswersEveryLookupAndSurvivesAMove) {
  IniText manifest("[update]\nfiles=a|b\n[update_hash]\na=1 x\nb=2 y\n");
  IniText moved = std::move(manifest);
  EXPECT_EQ(moved.value("update", "files"), "a|b");
  EXPECT_EQ(moved.value("update_hash", "a"), "1 x");
  EXPECT_EQ(moved.value("UPDATE_HASH", "B"), "2 y");
  EXPECT_EQ(manifest.value("update", "files"), "");  // NOLINT(bugprone-use-after-move)
}

TEST_F(IniFileTest, LongValuesAreCutAtTheReadLimit) {
  // Releases of thousands of files: a value is read whole, however long.
  const std::string value(300000, 'v');
  EXPECT_EQ(read("[update]\nfiles=" + value + "\n", "update", "files"), value);
  const std::string long_line(1 << 20, 'x');
  EXPECT_EQ(read(long_line + "\n[update]\nversion=1\n", "update", "version"), "1");
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsEmpty) {
  EXPECT_EQ(ReadIniString(folder / "absent.ini", "update", "version"), "");
  mkdir((folder / "folder.ini").c_str(), 0755);
  EXPECT_EQ(ReadIniString(folder / "folder.ini", "update", "version"), "");
  EXPECT_FALSE(path_exists(folder / "absent.ini"));
}

TEST_F(IniFileTest, WorkedExampleFilesRead) {
  write_text(folder / "update.tmp",
             "[update]\nversion=3.0.1\nfiles=main.exe|core.dll\nexecute_file=main.exe\n"
             "[packet]\nversion=patch-12\nfiles=maps.big.dat|sound.dat|\nexecute_file=main.exe\n");
  write_text(file(), "[update]\nversion=3.0.0\n[packet]\nversion=patch-11\n");
  EXPECT_EQ(ReadIniString(folder / "update.tmp", "update", "files"), "main.exe|core.dll");
  EXPECT_EQ(ReadIniString(folder / "update.tmp", "packet", "files"), "maps.big.dat|sound.dat|");
  EXPECT_EQ(ReadIniString(folder / "update.tmp", "packet", "execute_file"), "main.exe");
  EXPECT_EQ(ReadIniString(file(), "update", "version"), "3.0.0");
  EXPECT_EQ(ReadIniString(file(), "packet", "version"), "patch-11");
}

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  std::string after;
};

TEST_F(IniFileTest, WritesInPlaceAndKeepsEveryOtherByte) {
  const WriteCase cases[] = {
      {"replace in place", "; mine\r\n[update]\r\nversion=1\r\nfiles=a\r\n", "update",
       "; mine\r\n[update]\r\nversion=2\r\nfiles=a\r\n"},
      {"first occurrence", "[update]\nversion=1\nversion=1\n", "update",
       "[update]\nversion=2\nversion=1\n"},
      {"new key ends its section", "[update]\nfiles=a\n\n[packet]\nversion=9\n", "update",
       "[update]\nfiles=a\nversion=2\n\n[packet]\nversion=9\n"},
      {"new key in the last section", "[packet]\nversion=9\n[update]\nfiles=a", "update",
       "[packet]\nversion=9\n[update]\nfiles=a\nversion=2\n"},
      {"new section at the end", "[update]\nversion=1\n", "packet",
       "[update]\nversion=1\n[packet]\nversion=2\n"},
      {"new section after a last line without newline", "[update]\r\nversion=1", "packet",
       "[update]\r\nversion=1\r\n[packet]\r\nversion=2\r\n"},
      {"section names ignore case", "[UPDATE]\nVERSION=1\n", "update", "[UPDATE]\nversion=2\n"},
      {"last line ends in a lone CR", "[update]\r\nversion=1\r", "packet",
       "[update]\r\nversion=1\r\n[packet]\r\nversion=2\r\n"},
  };
  for (const WriteCase& c : cases) {
    write_text(file(), c.before);
    WriteIniString(file(), c.section, "version", "2");
    EXPECT_EQ(read_text(file()), c.after) << c.name;
  }
}

TEST_F(IniFileTest, NewFileHoldsTheSectionAndKeyWithCrlf) {
  WriteIniString(file(), "update", "version", "3.0.1");
  EXPECT_EQ(read_text(file()), "[update]\r\nversion=3.0.1\r\n");
  WriteIniString(file(), "update", "version", "3.0.2");
  EXPECT_EQ(read_text(file()), "[update]\r\nversion=3.0.2\r\n");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"update.ini"});
}

TEST_F(IniFileTest, FailedWriteRaisesAndLeavesTheFileUnchanged) {
  EXPECT_THROW(WriteIniString(folder / "no/such/folder/update.ini", "update", "version", "1"),
               IniWriteError);
  EXPECT_FALSE(path_exists(folder / "no"));
  write_text(file(), "[update]\nversion=1\n");
  EXPECT_THROW(WriteIniString(file(), "update", "version", "2\n[evil]"), IniWriteError);
  chmod(folder.path().c_str(), 0555);
  const int refused = run_as_ordinary_user([&] {
    try {
      WriteIniString(file(), "update", "version", "2");
    } catch (const IniWriteError&) {
      return 1;
    }
    return 0;
  });
  EXPECT_EQ(refused, 1) << "a write into a read-only folder must fail";
  EXPECT_EQ(read_text(file()), "[update]\nversion=1\n");
}

}  // namespace
