/*
 * Decides whether a release's two lists can be installed into one folder, and words the rule that
 * the first bad name breaks. The lists are checked whole, then each distinct name goes through the
 * checks that need only the name itself, and last to Placements, which remembers earlier names and
 * so finds pairs that collide. Names are compared by key, not by text, so spellings that differ in
 * letter case still meet. The first problem found ends the search.
 */
#include "release_names.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "file_ops.h"
#include "file_placement.h"
#include "manifest_rules.h"
#include "name_key.h"
#include "unicode_text.h"
#include "update_names.h"

namespace {

// The names the updater makes in the program folder at run time all fall under its prefix.
static_assert(std::string_view(kLogName).starts_with(kOwnFilePrefix));
static_assert(std::string_view(kStateName).starts_with(kOwnFilePrefix));
static_assert(std::string_view(kRememberedCheckName).starts_with(kOwnFilePrefix));
static_assert(std::string_view(kSignedManifestCopyName).starts_with(kOwnFilePrefix));
static_assert(std::string_view(kSetAsidePrefix).starts_with(kOwnFilePrefix));
static_assert(std::string_view(kProbePrefix).starts_with(kOwnFilePrefix));

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A match under either folding is enough, since the two need not agree on every letter.
bool starts_like(const NameKey& key, const NameKey& prefix) {
  return key.folded.starts_with(prefix.folded) || key.upper.starts_with(prefix.upper);
}

bool is_updater_itself(const NameKey& key) {
  for (const char* name : kUpdaterProgramNames) {
    if (IsSameFile(key, KeyOfName(name))) return true;
  }
  return false;
}

// Where a name, or a folder on its way, lands in the program folder, as one entry spells it.
struct Placement {
  // For a folder, the listed name cut before a separator: "a" for the entry "a/b".
  std::string spelling;
  // The whole listed name this came from, kept for the message; the same as spelling when the
  // placement is the file itself.
  std::string entry;
  bool is_folder = false;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string describe(const Placement& placed) {
  return placed.is_folder ? "the folder " + quoted(placed.spelling) + " of " + quoted(placed.entry)
                          : quoted(placed.spelling);
}

// Words a clash from the later name's side, from the narrowest cause to the widest: one spelling
// in two roles, spellings that are equal before folding, and otherwise a difference in letter
// case. With "Data" listed before "data/x", the last case applies: its folder "data" and "Data"
// are one name.
std::string clash_rule(const Placement& earlier, const Placement& later) {
  // take lets the same spelling in the same role pass, so here the roles differ and asking the
  // later one settles both. "a" followed by "a/b" gives: its folder "a" is also listed as a file.
  if (earlier.spelling == later.spelling) {
    return later.is_folder
               ? "its folder " + quoted(later.spelling) + " is also listed as a file"
               : "the name is listed as a file and is also the folder of " + quoted(earlier.entry);
  }
  const std::string subject = later.is_folder ? "its folder " + quoted(later.spelling) : "the name";
  if (KeyOfName(earlier.spelling).as_is == KeyOfName(later.spelling).as_is) {
    return subject + " and " + describe(earlier) +
           " are one name on Windows, which drops trailing dots and blanks and reads \"\\\" as "
           "\"/\"";
  }
  return subject + " and " + describe(earlier) +
         " are one name where letter case is ignored, as on Windows";
}

// Finds names that are one file or folder: every name and every folder on its way is placed
// under both spellings of its key, and a place taken by another spelling or role is a clash.
class Placements {
 public:
  // Places the folders from the outermost in, then the name itself: "a/b/c" places "a" and "a/b"
  // as folders and "a/b/c" as a file.
  std::optional<NameProblem> place_entry(const std::string& entry) {
    std::string previous_folder;
    for (std::size_t end = 1; end < entry.size(); ++end) {
      // Only the first separator of a run makes a cut, so "a//b" yields "a" and not "a/" as well.
      // Starting at 1 keeps a leading separator from making an empty folder.
      if (!is_separator(entry[end]) || is_separator(entry[end - 1])) continue;
      const std::string folder = entry.substr(0, end);
      // "a/./b" passes "a" twice: once is enough.
      const std::string key = KeyOfName(folder).as_is;
      if (key == previous_folder) continue;
      previous_folder = key;
      if (auto problem = place(Placement{folder, entry, true})) return problem;
    }
    return place(Placement{entry, entry, false});
  }

 private:
  using Places = std::unordered_map<std::string, Placement>;

  std::optional<NameProblem> place(const Placement& placement) {
    const NameKey key = KeyOfName(placement.spelling);
    if (key.as_is.empty()) return std::nullopt;  // the program folder itself
    // Two names may meet under one folding and not under the other, so each has a map of its own
    // and a clash in either counts.
    if (auto problem = take(by_folded_, key.folded, placement)) return problem;
    return take(by_upper_, key.upper, placement);
  }

  static std::optional<NameProblem> take(Places& places, const std::string& key,
                                         const Placement& placement) {
    // emplace leaves an earlier holder where it is and returns it, so the first spelling remains
    // the one that later names are measured against.
    const auto [found, is_new] = places.emplace(key, placement);
    const Placement& earlier = found->second;
    // Files that share a folder come through here: "a" from "a/b" and again from "a/c" agrees in
    // spelling and role, which is no clash.
    if (is_new ||
        (earlier.spelling == placement.spelling && earlier.is_folder == placement.is_folder)) {
      return std::nullopt;
    }
    return NameProblem{placement.entry, clash_rule(earlier, placement)};
  }

  Places by_folded_;
  Places by_upper_;
};

bool is_blank_code_point(char32_t code_point) {
  return code_point == '\t' || is_space_separator(code_point);
}

// The first and the last code point of a part; nothing for an empty part or bytes that are
// not UTF-8 (refused on their own).
std::optional<std::pair<char32_t, char32_t>> edges_of(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::optional<Utf8CodePoint> first = read_utf8(part, 0);
  if (!first) return std::nullopt;
  std::size_t last_start = part.size() - 1;
  // Continuation bytes have the form 10xxxxxx; stepping back over them finds where the last code
  // point starts. A part ending in U+3000, the bytes E3 80 80, goes back two bytes to E3.
  while (last_start > 0 && (static_cast<unsigned char>(part[last_start]) & 0xC0) == 0x80) {
    --last_start;
  }
  std::optional<Utf8CodePoint> last = read_utf8(part, last_start);
  if (!last) return std::nullopt;
  return std::pair{first->code_point, last->code_point};
}

}  // namespace

bool IsUpdaterProgramName(std::string_view name) { return is_updater_itself(KeyOfName(name)); }

std::optional<std::string> FindBlankEdgeRule(std::string_view name) {
  std::size_t start = 0;
  // The "<=" gives the empty part after a last separator its round too: "a/" has the parts "a" and
  // "". After that start is past the size and the loop ends.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (const auto edges = edges_of(part)) {
      // A part with a blank at both edges is reported for its start.
      const char* edge = is_blank_code_point(edges->first)    ? "starts"
                         : is_blank_code_point(edges->second) ? "ends"
                                                              : nullptr;
      if (edge) {
        const std::string subject =
            part == name ? "the name" : "its part " + quoted(std::string(part));
        return subject + " " + edge +
               " with a blank (a space of any width or a tab), which the manifest's reader "
               "drops around a name, Windows drops at the end of one and a listing does not "
               "show; blanks inside a name are fine";
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> FindReservedNameRule(std::string_view name) {
  // Asked of the whole name before its parts are looked at, or the updater's own program would
  // fall to the prefix rule below.
  if (is_updater_itself(KeyOfName(name))) return std::nullopt;
  const NameKey prefix = KeyOfText(kOwnFilePrefix);
  const NameKey replacement = KeyOfText(std::string(kRecordName) + kReplacementInfix);
  bool is_at_top = true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // Each part has its own key, so the prefix is found at any depth, while the fixed names count
    // only at the top: "docs/update.ini" is not refused for its second part.
    const NameKey key = KeyOfName(part);
    const std::string subject = part == name ? "the name" : "its part " + quoted(std::string(part));
    // A folder at one of the fixed names is in the updater's way as much as a file.
    for (const UpdaterFileName& own : kUpdaterFileNames) {
      if (is_at_top && IsSameFile(key, KeyOfName(own.name))) {
        return subject + " is the updater's own " + own.name + " (" + own.holds +
               "), which a release must not list in any letter case";
      }
    }
    if (is_at_top && starts_like(key, replacement)) {
      return subject + " is one of the updater's own " + std::string(kRecordName) +
             kReplacementInfix +
             "* (its record while it is replaced), which a release must not list";
    }
    if (starts_like(key, prefix)) {
      return subject + " starts with " + quoted(kOwnFilePrefix) +
             ", which the updater keeps for its own files (only the updater itself, freshen or "
             "freshen.exe at the top, may be released)";
    }
    is_at_top = is_at_top && key.as_is.empty();  // "./update.ini" is still at the top
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<NameProblem> FindReleaseNameProblem(const std::vector<std::string>& program_names,
                                                  const std::vector<std::string>& patch_names) {
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {kProgramSection, &program_names}, {kPatchSection, &patch_names}};
  for (const auto& [kind, names] : lists) {
    // Comes before the single names because an empty entry has no name to report; the list's kind
    // stands in its place.
    if (auto problem = FindFileListProblem(*names)) {
      return NameProblem{std::string(kind) + " files", *problem};
    }
  }
  Placements placements;
  std::unordered_set<std::string> seen;
  for (const std::vector<std::string>* names : {&program_names, &patch_names}) {
    for (const std::string& name : *names) {
      // A repeated text would get the same answers again, so skipping it changes no outcome.
      if (!seen.insert(name).second) continue;
      // Has to come before the blank check, which finds no edges in a part it cannot decode and
      // would pass over it.
      if (!is_valid_utf8(name)) return NameProblem{name, "the name is not valid UTF-8"};
      if (auto rule = FindBlankEdgeRule(name)) return NameProblem{name, *rule};
      if (auto rule = FindReservedNameRule(name)) return NameProblem{name, *rule};
      // Last, so that a clash is reported only between names that each passed the other rules.
      if (auto problem = placements.place_entry(name)) return problem;
    }
  }
  return std::nullopt;
}
