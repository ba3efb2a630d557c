#include "url_path.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlPathTest, EveryByteButUnreservedOnesAndFolderSeparatorsIsEncoded) {
  const struct {
    std::string name;
    std::string path;
  } cases[] = {
      {"main.exe", "main.exe"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"data/level.pak", "data/level.pak"},
      {"Read Me.txt", "Read%20Me.txt"},
      {"data/my maps/a b.pak", "data/my%20maps/a%20b.pak"},
      // What a URL would read otherwise: a fragment, a query, an escape, a '+' taken for a
      // blank, and '\', which is no separator in a URL.
      {"a#b%c?d+e\\f", "a%23b%25c%3Fd%2Be%5Cf"},
      {"!$&'()*,;=@:[]", "%21%24%26%27%28%29%2A%2C%3B%3D%40%3A%5B%5D"},
      // UTF-8 byte by byte, with upper-case digits.
      {"说明.txt", "%E8%AF%B4%E6%98%8E.txt"},
      {"caf\xC3\xA9\xE3\x80\x80x", "caf%C3%A9%E3%80%80x"},
      {std::string("\x00\x1F\x7F\xFF", 4), "%00%1F%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_path(c.name), c.path) << c.name;
}

TEST(UrlListTest, SplitsTheSettingAtCommasDroppingBlanksAroundThem) {
  EXPECT_EQ(SplitBaseUrls("https://a.example/x/"),
            std::vector<std::string>{"https://a.example/x/"});
  EXPECT_EQ(SplitBaseUrls("https://a.example/ , \thttp://127.0.0.1:8/,https://c.example/"),
            (std::vector<std::string>{"https://a.example/", "http://127.0.0.1:8/",
                                      "https://c.example/"}));
}

}  // namespace
