/*
 * Judges each updater that a release lists by the settings block in its own bytes. check_updater
 * takes its tests in order: the block can be read, there is one, it trusts the signing key, and
 * its URLs cover those of the updater now in the server folder. A block that is unreadable or
 * absent ends the check of that file, since the later tests need its contents. Findings add up in
 * one UpdaterFindings across all the names, while a listed file that cannot be read at all throws.
 */
#include "updater_guard.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "about_block.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "name_key.h"
#include "publish_error.h"
#include "release_names.h"
#include "update_names.h"

namespace {

namespace fs = std::filesystem;

// What an updater file holds: its block, nothing when it has none, or why it cannot be told.
struct ReadUpdater {
  // At most one of the two is set; when both are empty, the file was read and holds no block.
  std::optional<UpdaterAbout> about;
  std::optional<std::string> problem;
};

ReadUpdater read_updater(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  // A file that is too large becomes a problem of its own here, so the other updaters are still
  // checked; a failed read further down throws and ends the whole check. When the size cannot be
  // had, the read is left to say why.
  if (!error && size > kMaxUpdaterBytes) {
    return {std::nullopt, "it is larger than " + std::to_string(kMaxUpdaterBytes) +
                              " bytes, which no updater is, and was not read"};
  }
  const Result<std::string> bytes = read_file(path, kMaxUpdaterBytes);
  if (!bytes) throw bad_input(bytes.error().message);
  const Result<std::optional<UpdaterAbout>> about = FindAboutBlock(bytes.value());
  if (!about) return {std::nullopt, about.error().message};
  return {about.value(), std::nullopt};
}

// The updater that users have now, as the server folder's manifest lists it: the one of the
// same name, in the release of the same kind first.
struct PreviousUpdater {
  std::string name;
  std::string release;  // "update 1.0"
};

std::optional<PreviousUpdater> find_previous(const UpdaterGuardInput& input,
                                             const std::string& name) {
  // The search stops at the first match, so this order decides which entry wins when both kinds
  // list the name: for a patch release, the patch's entry comes before the program's.
  const std::string other_kind = input.kind == kProgramSection ? kPatchSection : kProgramSection;
  for (const std::string& kind : {input.kind, other_kind}) {
    for (const std::string& listed :
         SplitFileList(input.published_manifest->value(kind, "files"))) {
      // Names are matched by key, but the spelling in the manifest is what is returned, because
      // check_updater builds the path in the server folder from it.
      if (IsSameFile(KeyOfName(listed), KeyOfName(name))) {
        return PreviousUpdater{listed,
                               kind + " " + input.published_manifest->value(kind, "version")};
      }
    }
  }
  return std::nullopt;
}

// "key ID X" or "key IDs X, Y".
std::string key_ids(const UpdaterAbout& about) {
  return (about.trusted_keys.size() == 1 ? "key ID " : "key IDs ") + JoinKeyIds(about);
}

// The URLs of from that to does not hold, compared exactly, as the updater asks for them.
std::vector<std::string> urls_missing(const UpdaterAbout& from, const UpdaterAbout& to) {
  // Called in both directions: from the old updater to the new one it gives the URLs that were
  // dropped, and the other way round those that were added. With old A, B and new B, C, the first
  // call gives A and the second gives C.
  std::vector<std::string> missing;
  for (const std::string& url : from.base_urls) {
    if (std::find(to.base_urls.begin(), to.base_urls.end(), url) == to.base_urls.end()) {
      missing.push_back(url);
    }
  }
  return missing;
}

// The ID and the key itself must both match, since a different key can carry the same ID;
// check_updater words that case separately.
bool trusts(const UpdaterAbout& about, const MinisignPublicKey& key) {
  return std::any_of(about.trusted_keys.begin(), about.trusted_keys.end(),
                     [&](const MinisignPublicKey& trusted) {
                       return trusted.key_id == key.key_id && trusted.key == key.key;
                     });
}

std::string first_self_update_note(const std::string& name, const UpdaterAbout& about,
                                   const std::string& why) {
  // The text of why lands between a semicolon and a comma, so it has to be a clause without a full
  // stop.
  return name + " fetches its updates from " + JoinBaseUrls(about.base_urls) + " and trusts " +
         key_ids(about) + "; " + why +
         ", so check the URL: every user's updater fetches from there once it has replaced "
         "itself";
}

void check_updater(const UpdaterGuardInput& input, const std::string& name,
                   UpdaterFindings& found) {
  const ReadUpdater listed = read_updater(input.release_folder + "/" + name);
  if (listed.problem) {
    found.problems.push_back(name + ": " + *listed.problem +
                             "; an updater whose settings cannot be read is never published");
    return;
  }
  if (!listed.about) {
    const std::string what = name +
                             " carries no settings block (an updater built before `freshen "
                             "--about` existed, or not the updater at all), so the URL it fetches "
                             "from and the keys it trusts cannot be checked";
    if (input.accepts_new_url) {
      found.warnings.push_back(what + "; published unchecked, as --new-url asks");
    } else {
      found.problems.push_back(what +
                               "; publish an updater built from this version, or pass "
                               "--new-url to publish it unchecked");
    }
    return;
  }
  const UpdaterAbout& about = *listed.about;
  // An untrusted key does not end the check: the URL test below does not depend on it, and its
  // findings belong in the same report.
  if (!trusts(about, input.signing_key)) {
    const std::string signer = FormatKeyId(input.signing_key.key_id);
    // Without this, the message for a key that shares its ID would seem to contradict itself: the
    // updater trusts ID X, the release is signed with ID X, and yet it is refused.
    const bool is_same_id = std::any_of(
        about.trusted_keys.begin(), about.trusted_keys.end(),
        [&](const MinisignPublicKey& key) { return key.key_id == input.signing_key.key_id; });
    found.problems.push_back(
        name + " trusts " + key_ids(about) + ", and this release is signed with key ID " + signer +
        " (" + input.secret_key_path + ")" +
        (is_same_id ? ", whose public key is another than the one built in" : "") +
        ": once it has replaced itself, the updater would refuse this release and every one "
        "signed with " +
        signer + " after it; build it with that key in UPDATE_PUBLIC_KEY");
  }

  const std::optional<PreviousUpdater> previous = find_previous(input, name);
  if (!previous) {
    found.notes.push_back(first_self_update_note(
        name, about, "the server folder's manifest lists no updater to compare the URL with"));
    return;
  }
  const std::string previous_path = input.server_folder + "/" + previous->name;
  if (!fs::exists(previous_path)) {
    found.notes.push_back(first_self_update_note(
        name, about, "the server folder lacks " + previous->name + ", which its manifest lists"));
    return;
  }
  const ReadUpdater published = read_updater(previous_path);
  // The published updater only serves as the yardstick, so a block there that is unreadable or
  // absent leads to a note and not to a problem. If the file exists but cannot be read at all,
  // read_updater still throws.
  if (!published.about) {
    found.notes.push_back(first_self_update_note(
        name, about,
        previous_path + " (" + previous->release + ") " +
            (published.problem ? "has a settings block that cannot be read: " + *published.problem
                               : std::string("carries no settings block"))));
    return;
  }
  // Users keep the releases coming as long as the new updater still asks every URL the one they
  // have asks: mirrors may be added or put in another order, and each added one is shown.
  const std::vector<std::string> missing = urls_missing(*published.about, about);
  if (missing.empty()) {
    const std::vector<std::string> added = urls_missing(about, *published.about);
    if (!added.empty()) {
      found.notes.push_back(name + " also fetches its updates from " + JoinBaseUrls(added) +
                            ", which the updater that users have now (" + previous->release +
                            " in the server folder) does not ask: check that it serves this "
                            "release and the ones after it");
    }
    return;
  }
  // From here on at least one URL of the old updater has been dropped, and one is enough, even if
  // others are still asked.
  const std::string urls = JoinBaseUrls(about.base_urls);
  const std::string published_urls = JoinBaseUrls(published.about->base_urls);
  if (input.accepts_new_url) {
    found.warnings.push_back(name + " fetches its updates from " + urls + " in place of " +
                             published_urls + " (the updater of " + previous->release +
                             " in the server folder), as --new-url asks: once it has replaced "
                             "itself, every user's updater looks for releases there only");
  } else {
    // The dropped URLs are named in brackets only when part of the old list is gone. With old A, B
    // and new B, C the message adds "(at A)"; with new C alone both are gone, and the full old
    // list in the message already says so.
    found.problems.push_back(
        name + " fetches its updates from " + urls + ", but the updater that users have now (" +
        previous->release + " in the server folder) fetches from " + published_urls +
        ": once it has replaced itself, no user's updater would look there "
        "again" +
        (missing.size() < published.about->base_urls.size() ? " (at " + JoinBaseUrls(missing) + ")"
                                                            : std::string()) +
        "; build it with UPDATE_BASE_URL=" + published_urls +
        ", or pass --new-url if the server moved on purpose");
  }
}

}  // namespace

bool ListsUpdater(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return IsUpdaterProgramName(name); });
}

UpdaterFindings CheckListedUpdaters(const UpdaterGuardInput& input) {
  UpdaterFindings found;
  // Names that are not updater programs are passed over, so a release without one gives empty
  // findings. When there is one, published_manifest must point to a manifest, an empty one if need
  // be, because find_previous uses it without a null test.
  for (const std::string& name : input.names) {
    if (IsUpdaterProgramName(name)) check_updater(input, name, found);
  }
  return found;
}
