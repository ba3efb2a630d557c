#include "mirror_tries.h"

#include <gtest/gtest.h>

#include "scoped_shared_state.h"
#include "test_support.h"
#include "text_lines.h"
#include "update_state.h"

namespace {

using Lines = std::vector<std::string>;

const Error kRefused{7, "Couldn't connect to server", FailureKind::kNetwork};
const Error kBusy{503, "HTTP 503", FailureKind::kServer};
const Error kMissing{404, "HTTP 404", FailureKind::kServer};
const Error kForged{0, "SHA-256 differs from the manifest", FailureKind::kVerification};
const Error kDiskFull{28, "No space left on device", FailureKind::kLocalFile};

// Tries the mirrors a, b and c, each failing as the table says (nothing: it succeeds), and
// gives back every try as "URL pass has_next" in order, and the reason lines written.
struct Outcome {
  Lines tries;
  Lines reasons;
  Result<int> result = 0;
};
// A download of a run of its own unless is_later_in_run.
Outcome try_mirrors(const std::vector<std::string>& urls,
                    const std::map<std::string, std::vector<std::optional<Error>>>& failures,
                    bool is_later_in_run = false) {
  if (!is_later_in_run) ForgetReportedMirrors();
  std::map<std::string, std::size_t> tried;
  Outcome outcome;
  testing::internal::CaptureStderr();
  outcome.result = TryMirrors<int>("core.dll", urls, [&](const MirrorTry& attempt) -> Result<int> {
    outcome.tries.push_back(attempt.base_url + (attempt.is_first_pass ? " once" : " retries") +
                            (attempt.has_next ? " next" : " last"));
    const std::vector<std::optional<Error>>& plan = failures.at(attempt.base_url);
    const std::optional<Error> failure =
        plan.at(std::min(tried[attempt.base_url]++, plan.size() - 1));
    if (failure) return *failure;
    return 1;
  });
  outcome.reasons = reasons_in(testing::internal::GetCapturedStderr());
  return outcome;
}

TEST(MirrorTriesTest, EachMirrorOnceThenTheRetriesOverTheListAndOneReasonLineEach) {
  const ScopedSharedState state;
  const struct {
    const char* what;
    Lines urls;
    std::map<std::string, std::vector<std::optional<Error>>> failures;
    Lines tries;
    std::size_t reasons;
    bool is_ok;
  } cases[] = {
      {"one URL: one download with its retries, as ever",
       {"a/"},
       {{"a/", {kRefused}}},
       {"a/ retries last"},
       0,
       false},
      {"the first works",
       {"a/", "b/"},
       {{"a/", {std::nullopt}}, {"b/", {kRefused}}},
       {"a/ once next"},
       0,
       true},
      {"the first refuses, the second works at once",
       {"a/", "b/"},
       {{"a/", {kRefused}}, {"b/", {std::nullopt}}},
       {"a/ once next", "b/ once next"},
       1,
       true},
      {"a stale mirror lacks the file and is not asked again",
       {"a/", "b/", "c/"},
       {{"a/", {kMissing}}, {"b/", {kForged}}, {"c/", {kBusy, std::nullopt}}},
       {"a/ once next", "b/ once next", "c/ once last", "c/ retries last"},
       3,
       true},
      {"all busy: then each with its retries, in the same order",
       {"a/", "b/"},
       {{"a/", {kBusy, kBusy}}, {"b/", {kRefused, std::nullopt}}},
       {"a/ once next", "b/ once next", "a/ retries next", "b/ retries last"},
       2,
       true},
      {"all fail for good: the last failure is the caller's to report",
       {"a/", "b/"},
       {{"a/", {kMissing}}, {"b/", {kMissing}}},
       {"a/ once next", "b/ once last"},
       1,
       false},
      {"a local failure is no mirror's: it ends at once",
       {"a/", "b/"},
       {{"a/", {kDiskFull}}, {"b/", {std::nullopt}}},
       {"a/ once next"},
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = try_mirrors(c.urls, c.failures);
    EXPECT_EQ(outcome.tries, c.tries);
    EXPECT_EQ(outcome.reasons.size(), c.reasons) << testing::PrintToString(outcome.reasons);
    EXPECT_EQ(outcome.result.ok(), c.is_ok);
  }
}

// A mirror that failed once waits for the retries in the rest of the run: one that stalls costs
// its wait once, not once a file.
TEST(MirrorTriesTest, LaterDownloadsOfARunStartAtAMirrorThatHasNotFailed) {
  const ScopedSharedState state;
  const Lines urls = {"a/", "b/"};
  EXPECT_EQ(try_mirrors(urls, {{"a/", {kRefused}}, {"b/", {std::nullopt}}}).tries,
            (Lines{"a/ once next", "b/ once next"}));
  const Outcome second = try_mirrors(urls, {{"a/", {std::nullopt}}, {"b/", {std::nullopt}}}, true);
  EXPECT_EQ(second.tries, Lines{"b/ once next"});
  EXPECT_TRUE(second.result.ok());
  const Outcome third = try_mirrors(urls, {{"a/", {std::nullopt}}, {"b/", {kBusy}}}, true);
  EXPECT_EQ(third.tries, (Lines{"b/ once next", "a/ retries next"}));
  EXPECT_TRUE(third.result.ok());
  EXPECT_EQ(third.reasons.size(), 1u) << "b/ is reported once, a/ was already";
  // Both have failed in this run: the retries, in order, straight away.
  EXPECT_EQ(try_mirrors(urls, {{"a/", {kBusy}}, {"b/", {std::nullopt}}}, true).tries,
            (Lines{"a/ retries next", "b/ retries last"}));
}

TEST(MirrorTriesTest, ReasonLineNamesTheMirrorWithoutItsPasswordAndTheNextOne) {
  const ScopedSharedState state;
  const Outcome outcome = try_mirrors(
      {"https://user:secret@a.example/app/", "https://b.example/app/"},
      {{"https://user:secret@a.example/app/", {kBusy}}, {"https://b.example/app/", {kRefused}}});
  ASSERT_EQ(outcome.reasons.size(), 2u);
  EXPECT_EQ(outcome.reasons[0],
            "freshen: core.dll: https://user:***@a.example/app/: HTTP 503; trying the next "
            "mirror, https://b.example/app/");
  EXPECT_EQ(outcome.reasons[1],
            "freshen: core.dll: https://b.example/app/: Couldn't connect to server; trying the "
            "next mirror, https://user:***@a.example/app/");
}

}  // namespace
