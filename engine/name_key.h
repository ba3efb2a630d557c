#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

// When two names are one file. A release must install alike on every system, so names are
// compared as the most forgiving supported system compares them: Windows, whose file systems
// ignore letter case by upper-casing each character and drop the trailing dots and blanks of
// each part of a path, and read '\' as '/'; and folders elsewhere that ignore case, which fold
// it.

/// A name as it is compared: its parts without their trailing dots and blanks, empty parts
/// left out, joined by '/', in two spellings. Two names are one file when either spelling is
/// the same. A byte that is not part of valid UTF-8 is kept as it is.
struct NameKey {
  std::string folded;  // each character by Unicode simple case folding
  std::string upper;   // each character by Unicode simple upper-casing
  std::string as_is;   // letter case kept, for telling which rule made two names one
};

/// The key of name. Any thread.
NameKey KeyOfName(std::string_view name);

/// The text in the key's spellings with nothing dropped or split: for the start of a key.
NameKey KeyOfText(std::string_view text);

/// True when the two keys are one file on some supported system.
bool IsSameFile(const NameKey& a, const NameKey& b);

/// Names, held by key: a name is in the set when it is one file with a name put in.
class NameSet {
 public:
  void insert(std::string_view name);
  bool contains(std::string_view name) const;

 private:
  std::unordered_set<std::string> folded_;
  std::unordered_set<std::string> upper_;
};
