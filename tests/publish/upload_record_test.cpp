/*
 * Checks how an upload record changes from one upload to the next and how its text form is written
 * and read. The first test chains RecordUpload calls, each fed the record that the one before
 * returned, and asks FindObjectsDueForRemoval about the result at chosen times. The second pins
 * the exact text, sends it through a file and back, then overwrites that file with one malformed
 * text after another.
 */
#include "upload_record.h"

#include <gtest/gtest.h>

#include "file_ops.h"
#include "publish_error.h"
#include "test_support.h"

namespace {

// Two hex digits name the folder and the other 62 the file: object('a') is "freshen.objects/aa/"
// and then 62 more a's.
std::string object(char fill) {
  return "freshen.objects/" + std::string(2, fill) + "/" + std::string(62, fill);
}

const std::string kFirst(64, '1');
const std::string kSecond(64, '2');
const std::string kThird(64, '3');

TEST(UploadRecordTest, ObjectsStopBeingNamedOnceTheLastReleasesKeptNameThemNoMore) {
  UploadRecord record = RecordUpload({}, kFirst, {object('a'), object('b')}, 2, 100);
  EXPECT_EQ(record.last_release, 1u);
  // The same manifest again (a renewed signature) is no new release.
  record = RecordUpload(record, kFirst, {object('a'), object('b')}, 2, 150);
  EXPECT_EQ(record.last_release, 1u);
  record = RecordUpload(record, kSecond, {object('b'), object('c')}, 2, 200);
  EXPECT_EQ(record.last_release, 2u);
  // Two releases are kept, and releases 1 and 2 between them still name a, b and c.
  EXPECT_TRUE(record.unnamed_since.empty());
  // Release 3 pushes release 1 out of the two kept. Only a was named by nothing later, so it alone
  // gets this upload's time, 300.
  record = RecordUpload(record, kThird, {object('c'), object('d')}, 2, 300);
  EXPECT_EQ(record.unnamed_since, (std::map<std::string, std::uint64_t>{{object('a'), 300}}));
  EXPECT_EQ(record.named.at(object('b')), 2u);
  EXPECT_EQ(record.named.at(object('d')), 3u);

  // An object is due once the whole wait has passed: 300 + 50 = 350, so 349 is still too early.
  EXPECT_EQ(FindObjectsDueForRemoval(record, 50, 349), std::vector<std::string>{});
  EXPECT_EQ(FindObjectsDueForRemoval(record, 50, 350), std::vector<std::string>{object('a')});
  // A clock set back never makes anything due.
  EXPECT_EQ(FindObjectsDueForRemoval(record, 0, 299), std::vector<std::string>{});

  // Named again by a later release, an object is kept again.
  record = RecordUpload(record, kFirst, {object('a')}, 1, 400);
  // kFirst comes back after kThird and still counts as release 4, so a manifest is compared with
  // the last release and not with all earlier ones.
  EXPECT_EQ(record.named, (std::map<std::string, std::uint64_t>{{object('a'), 4}}));
  EXPECT_EQ(record.unnamed_since.size(), 3u);
  EXPECT_EQ(record.unnamed_since.at(object('d')), 400u);
}

TEST(UploadRecordTest, WrittenRecordReadsBackAndAnythingElseIsRefused) {
  TempFolder server;
  UploadRecord record = RecordUpload({}, kFirst, {object('a')}, 1, 100);
  record = RecordUpload(record, kSecond, {object('b')}, 1, 200);
  const std::string text = FormatUploadRecord(record);
  EXPECT_EQ(text, "freshen uploads 1\nrelease 2 " + kSecond + "\nnamed 2 " + object('b') +
                      "\nunnamed 200 " + object('a') + "\n");
  write_text(server / "freshen.uploads", text);
  EXPECT_EQ(FormatUploadRecord(ReadUploadRecord(server.path())), text);

  const std::string header = "freshen uploads 1\n";
  // Apart from the first, each text starts with the good header, so that its refusal comes from
  // the lines after it.
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"another header", "freshen uploads 2\n"},
      {"a release name", header + "unnamed 0 main.exe\n"},
      {"a path out of the objects",
       header + "unnamed 0 freshen.objects/../../" + std::string(58, 'a') + "\n"},
      {"capital hex", header + "named 1 " + object('A') + "\n"},
      {"no time", header + "unnamed  " + object('a') + "\n"},
      {"negative time", header + "unnamed -1 " + object('a') + "\n"},
      {"two releases", header + "release 1 " + kFirst + "\nrelease 2 " + kSecond + "\n"},
      {"release 0", header + "release 0 " + kFirst + "\n"},
      {"named twice", header + "named 1 " + object('a') + "\nnamed 2 " + object('a') + "\n"},
      {"named and unnamed",
       header + "named 1 " + object('a') + "\nunnamed 5 " + object('a') + "\n"},
      {"another word", header + "removed 1 " + object('a') + "\n"},
  };
  for (const auto& c : refused) {
    write_text(server / "freshen.uploads", c.text);
    try {
      ReadUploadRecord(server.path());
      // Reached only when nothing was thrown; the failure is noted and the loop goes on to the
      // next case.
      ADD_FAILURE() << c.name << " was read";
    } catch (const PublishError& error) {
      EXPECT_EQ(error.code(), ExitCode::kBadInput) << c.name;
      EXPECT_NE(std::string(error.what()).find("freshen.uploads"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
