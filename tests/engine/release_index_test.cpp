#include "release_index.h"

#include <gtest/gtest.h>

namespace {

Sha256Digest digest_of(std::uint8_t fill) {
  Sha256Digest digest;
  digest.fill(fill);
  return digest;
}

std::string hex(std::uint8_t fill) { return ToLowerHex(digest_of(fill).data(), 32); }

TEST(ReleaseIndexTest, WrittenIndexReadsBackAndNamesItsObjects) {
  ReleaseIndex index;
  index.files[digest_of(1)].compressed = ObjectRef{10, digest_of(2)};
  index.files[digest_of(1)].deltas[digest_of(3)] = ObjectRef{4, digest_of(4)};
  index.files[digest_of(1)].deltas[digest_of(5)] = ObjectRef{6, digest_of(6)};
  index.files[digest_of(7)].deltas[digest_of(8)] = ObjectRef{0, digest_of(9)};
  index.files[digest_of(10)].chunks = ObjectRef{12, digest_of(11)};
  const std::string text = FormatReleaseIndex(index);
  EXPECT_EQ(text.substr(0, text.find('\n')), "freshen index 1");
  const std::optional<ReleaseIndex> again = ParseReleaseIndex(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(FormatReleaseIndex(*again), text);
  const IndexedFile* first = again->find(digest_of(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->compressed->size, 10u);
  EXPECT_EQ(first->deltas.at(digest_of(5)).size, 6u);
  EXPECT_FALSE(again->find(digest_of(7))->compressed);
  EXPECT_FALSE(first->chunks);
  EXPECT_EQ(again->find(digest_of(10))->chunks->size, 12u);
  EXPECT_EQ(again->find(digest_of(2)), nullptr);
  EXPECT_EQ(ObjectPath(ObjectRef{1, digest_of(0xab)}), "freshen.objects/ab/" + hex(0xab).substr(2));
}

TEST(ReleaseIndexTest, AnyLineNotAsWrittenRefusesTheWholeIndex) {
  const std::string z = "z " + hex(1) + " 10 " + hex(2);
  const std::string d = "d " + hex(1) + " " + hex(3) + " 10 " + hex(4);
  const std::string c = "c " + hex(1) + " 10 " + hex(5);
  for (const std::string& body : {z, d, c, z + "\n" + d, c + "\n" + z}) {
    EXPECT_TRUE(ParseReleaseIndex("freshen index 1\n" + body + "\n")) << body;
  }
  const std::string bad[] = {
      "",
      "freshen index 2\n" + z + "\n",
      "freshen index 1x\n",
      "freshen index 1\n\n" + z + "\n",
      "freshen index 1\n" + z + " \n",
      "freshen index 1\n" + z + "\n" + z + "\n",  // two compressed copies of one file
      "freshen index 1\n" + d + "\n" + d + "\n",  // two deltas from one base
      "freshen index 1\n" + c + "\n" + c + "\n",  // two chunk lists of one file
      "freshen index 1\nc " + hex(1) + " 10\n",
      "freshen index 1\nc " + hex(1) + " " + hex(3) + " 10 " + hex(4) + "\n",
      "freshen index 1\nd " + hex(1) + " " + hex(1) + " 10 " + hex(4) + "\n",  // from itself
      "freshen index 1\nz " + hex(1) + " 010 " + hex(2) + "\n",
      "freshen index 1\nz " + hex(1) + " -1 " + hex(2) + "\n",
      "freshen index 1\nz " + hex(1) + " 99999999999999999999 " + hex(2) + "\n",
      "freshen index 1\nz " + hex(1) + " 10 " + hex(2).substr(1) + "A\n",
      "freshen index 1\nx " + hex(1) + " 10 " + hex(2) + "\n",
      "freshen index 1\r\n" + z + "\r\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(ParseReleaseIndex(text)) << text;
}

}  // namespace
