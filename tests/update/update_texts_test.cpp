// The pure rules of the update road: versions, notes, dialog texts, tray labels,
// download progress, the endpoint and the manifest.
#include <gtest/gtest.h>

#include "core/json.h"
#include "update/download_progress.h"
#include "update/update_request.h"
#include "update/update_texts.h"
#include "update/version.h"

namespace varnisk::update {
namespace {

using state::UpdateFailure;
namespace phase = state::update_phase;

// Pins the ordering of versions and the strings that are refused. An update is only as sound as
// this order, because 1.1.9 must count as older than 1.1.12 although it sorts after it as text.
TEST(SemVer, PrecedenceAndRejects) {
  struct Case {
    std::string a, b;
    int order;  // sign of a <=> b
  };
  // Numbers compare as numbers, so beta.2 is below beta.11. A pre-release is below its own release
  // but above the release before it, a longer list of identifiers beats its own prefix, a numeric
  // identifier is below a word, and build metadata after the plus sign does not count.
  const std::vector<Case> cases = {
      {"1.2.0", "1.1.12", 1},       {"1.1.12", "1.1.12", 0},      {"1.1.9", "1.1.12", -1},
      {"1.1.12-rc.1", "1.1.12", -1}, {"1.1.13-rc.1", "1.1.12", 1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0+build.5", "1.0.0", 0}, {"10.0.0", "9.99.99", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    // Stops the test here on a parse failure, since both optionals are dereferenced next.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare_semver(*a, *b);
    // Folds the ordering to -1, 0 or 1 so that it can be compared with the table.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Parsing is strict: exactly three numbers, no prefix or surrounding space, no leading zeros
  // (also in a numeric pre-release identifier), no empty suffix. The twenty-digit number does not
  // fit in 64 bits and must be refused rather than wrapped.
  for (const std::string bad : {"", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "1.2.3.4",
                                "99999999999999999999.0.0", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(UpdateTexts, NotesExcerptKeepsEightLinesAnd500Characters) {
  const std::string nine = "1\n2\n3\n4\n5\n6\n7\n8\n9";
  // The cut falls after the eighth line: the ellipsis follows the 8 directly, replacing the
  // newline and the ninth line.
  EXPECT_EQ(notes_excerpt(nine), "1\n2\n3\n4\n5\n6\n7\n8…");
  EXPECT_EQ(notes_excerpt("1\n2\n3\n4\n5\n6\n7\n8"), "1\n2\n3\n4\n5\n6\n7\n8");
  const std::string six_hundred_a(600, 'a');
  // The ellipsis comes on top of the limit, so the result has 501 characters.
  EXPECT_EQ(notes_excerpt(six_hundred_a), std::string(500, 'a') + "…");
  // Characters, not bytes: 500 two-byte letters stay whole.
  std::string umlauts;
  for (int i = 0; i < 500; ++i) umlauts += "ü";
  // This is 1000 bytes of UTF-8 but 500 characters; a byte limit would halve the text.
  EXPECT_EQ(notes_excerpt(umlauts), umlauts);
  EXPECT_EQ(notes_excerpt(umlauts + "ü"), umlauts + "…");
  // Exactly 8 lines of 500 characters in all: nothing is cut.
  const std::string exact = std::string(62, 'x') + "\n" + std::string(62, 'x') + "\n" + std::string(62, 'x') + "\n" +
                            std::string(62, 'x') + "\n" + std::string(62, 'x') + "\n" + std::string(62, 'x') + "\n" +
                            std::string(62, 'x') + "\n" + std::string(59, 'x');
  // Newlines count towards the limit: 7 × 62 + 59 = 493 letters plus 7 newlines make 500. The
  // check guards the test data, since one character more would test the cut instead.
  ASSERT_EQ(exact.size(), 500u);
  EXPECT_EQ(notes_excerpt(exact), exact);
  // Text within both limits comes back unchanged, carriage returns included.
  EXPECT_EQ(notes_excerpt("a\r\nb"), "a\r\nb");
}

TEST(UpdateTexts, DialogPerOutcome) {
  const auto lang = state::kEnglish;
  // The trailing slash is deliberate: the expected texts show the address without it.
  const std::optional<std::string_view> server = "https://hub.example/";
  struct Case {
    CheckOutcome outcome;
    UpdateDialogTexts texts;
  };
  // Empty notes and absent notes differ: an empty string still adds the blank line after the
  // installed version, while nullopt leaves it out. A missing server gets only an OK button, as
  // repeating the check cannot help before sign-in, whereas a network failure offers another check
  // through its follow-up.
  const std::vector<Case> cases = {
      {outcome::UpToDate{},
       {"Varnisk Hub is up to date", "Installed version: 1.1.12\nServer checked: https://hub.example", "OK",
        std::nullopt, false, DialogFollowUp::None}},
      {outcome::Available{"1.2.0", "Fixes"},
       {"New version 1.2.0 is ready", "Installed version: 1.1.12\n\nFixes", "Install now and restart", "Later", false,
        DialogFollowUp::Install}},
      {outcome::Available{"1.2.0", ""},
       {"New version 1.2.0 is ready", "Installed version: 1.1.12\n\n", "Install now and restart", "Later", false,
        DialogFollowUp::Install}},
      {outcome::Available{"1.2.0", std::nullopt},
       {"New version 1.2.0 is ready", "Installed version: 1.1.12", "Install now and restart", "Later", false,
        DialogFollowUp::Install}},
      {outcome::Managed{},
       {"Updates are managed by your organization", std::string(state::localized_text(lang, "upd_managed_body")), "OK",
        std::nullopt, false, DialogFollowUp::None}},
      {outcome::Failed{UpdateFailure::NoServer},
       {"Could not check for updates", "No server is connected yet. Sign in to Varnisk Hub first.", "OK", std::nullopt,
        true, DialogFollowUp::None}},
      {outcome::Failed{UpdateFailure::Network},
       {"Could not check for updates",
        "Could not reach https://hub.example. Check your network connection and try again.", "Try again", "Close", true,
        DialogFollowUp::CheckAgain}},
  };
  for (const auto& c : cases) EXPECT_EQ(update_dialog_texts(lang, c.outcome, "1.1.12", server), c.texts) << c.texts.message;
  // With no server known, a dash stands in for the address, so the line is still there.
  EXPECT_EQ(update_dialog_texts(lang, outcome::UpToDate{}, "1.1.12", std::nullopt).message,
            "Installed version: 1.1.12\nServer checked: —");
}

TEST(UpdateTexts, TrayLabelsPerStatus) {
  const auto lang = state::kEnglish;
  struct Case {
    state::UpdateStatus status;
    bool allowed, pending;
    UpdateMenuLabels labels;
  };
  const std::string check = "Check for updates", install = "Install update and restart";
  // The check item needs permission and no running work. In the idle, checking and failed states
  // the install item follows the pending flag, so a waiting update stays installable during a new
  // check and after a failed install.
  const std::vector<Case> cases = {
      {phase::Checking{}, true, true, {"Checking…", false, install, true}},
      {phase::Checking{}, true, false, {"Checking…", false, install, false}},
      {phase::Downloading{42}, true, false, {check, false, "Downloading… 42%", false}},
      {phase::Downloading{}, true, false, {check, false, "Downloading…", false}},
      {phase::Installing{}, true, false, {check, false, "Installing…", false}},
      {phase::Idle{}, true, false, {check, true, install, false}},
      {phase::Available{"1.2.0"}, true, true, {check, true, install, true}},
      {phase::Managed{}, false, false, {check, false, install, false}},
      {phase::InstallFailed{UpdateFailure::Signature}, true, true, {check, true, install, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_menu_labels(lang, c.status, c.allowed, c.pending), c.labels) << state::serialize_update_status(c.status);
  // The percent sign's place belongs to the translation: Turkish puts it before the number.
  EXPECT_EQ(update_menu_labels(state::kTurkish, phase::Downloading{7}, true, false).install_label, "İndiriliyor… %7");
}

// The result is nested: an empty outer optional means nothing changed and no report is due, while
// a filled one carries the percent to show.
TEST(DownloadProgress, ChangesOnlyWithTheWholePercent) {
  using Step = std::optional<std::optional<std::uint8_t>>;
  {
    DownloadProgress p;  // no size: nothing to report, ever
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.add(1000), Step());
  }
  {
    DownloadProgress p;  // a size of 0 counts as none
    p.announce(0);
    EXPECT_EQ(p.add(10), Step());
  }
  {
    DownloadProgress p;
    p.announce(1000);
    // 5 of 1000 bytes is 0.5 %, rounded down to 0. It is still reported, because no percent was
    // shown before.
    EXPECT_EQ(p.add(5), Step(std::optional<std::uint8_t>(0)));
    EXPECT_EQ(p.add(4), Step());  // 0.9 %
    // The total is now 5 + 4 + 1 = 10 bytes, exactly 1 %.
    EXPECT_EQ(p.add(1), Step(std::optional<std::uint8_t>(1)));
    EXPECT_EQ(p.add(990), Step(std::optional<std::uint8_t>(100)));
    EXPECT_EQ(p.add(500), Step());  // more than announced: stays at 100
  }
  {
    DownloadProgress p;  // counts saturate instead of wrapping round to a small percent
    p.announce(1000);
    // A fiftieth of the 64-bit maximum times 100 is about twice that maximum, so a plain
    // multiplication would overflow.
    EXPECT_EQ(p.add(std::numeric_limits<std::uint64_t>::max() / 50), Step(std::optional<std::uint8_t>(100)));
    // The running total itself would overflow here; the percent stays at 100, so there is no new
    // report.
    EXPECT_EQ(p.add(std::numeric_limits<std::uint64_t>::max()), Step());
  }
  {
    DownloadProgress p;  // one byte at a time: 101 changes at most
    p.announce(1000);
    int changes = 0;
    for (int i = 0; i < 1000; ++i) changes += p.add(1).has_value();
    // The values 0 to 100 are each reported once: the first byte gives 0, the tenth gives 1, the
    // thousandth gives 100.
    EXPECT_EQ(changes, 101);
  }
}

TEST(UpdateRequest, EndpointPlaceholdersAndScheme) {
  const PlatformFacts facts{"linux", "x86_64", "1.1.12", "tar.gz"};
  // The channel goes in at once, while the double-brace placeholders stay until the platform facts
  // are filled in.
  const auto tmpl = update_endpoint_template("https://hub.example", "stable");
  EXPECT_EQ(tmpl,
            "https://hub.example/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}?channel=stable"
            "&bundle={{bundle_type}}");
  EXPECT_EQ(*fill_update_endpoint(tmpl, facts),
            "https://hub.example/api/v1/desktop/update/linux/x86_64/1.1.12?channel=stable&bundle=tar.gz");
  // Placeholders are also recognised when their braces are percent-encoded, in upper or lower case
  // hex.
  EXPECT_EQ(*fill_update_endpoint("https://h.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d", facts),
            "https://h.example/linux/x86_64");
  // An empty channel keeps its query parameter, with an empty value.
  EXPECT_EQ(*fill_update_endpoint(update_endpoint_template("https://hub.example", ""), facts),
            "https://hub.example/api/v1/desktop/update/linux/x86_64/1.1.12?channel=&bundle=tar.gz");
  // Plain http, a missing scheme and a space in the address all end as a Server failure, not as a
  // request.
  for (const std::string bad : {"http://hub.example", "hub.example", "https://hub.example/a b"}) {
    auto filled = fill_update_endpoint(update_endpoint_template(bad, "stable"), facts);
    ASSERT_FALSE(filled) << bad;
    EXPECT_EQ(filled.error().reason, UpdateFailure::Server) << bad;
  }
  // A channel with a space is taken verbatim and makes the address invalid.
  EXPECT_FALSE(fill_update_endpoint(update_endpoint_template("https://hub.example", "my channel"), facts));
}

TEST(UpdateRequest, ManifestEntriesAndFaults) {
  const PlatformFacts facts{"linux", "x86_64", "1.1.12", "tar.gz"};
  const auto entry = [](const std::string& url) { return core::Json{{"url", url}, {"signature", "s"}}; };
  auto generic = parse_manifest(core::Json{{"version", "1.2.0"}, {"platforms", {{"linux-x86_64", entry("https://a/g")}}}}.dump(), facts);
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->entry->package_url, "https://a/g");
  EXPECT_FALSE(generic->notes);
  // The key that names the bundle type wins over the plain target and architecture key, and an
  // unknown field such as extra is ignored.
  auto specific = parse_manifest(core::Json{{"version", "1.2.0"},
                                            {"notes", "n"},
                                            {"extra", 1},
                                            {"platforms",
                                             {{"linux-x86_64", entry("https://a/g")},
                                              {"linux-x86_64-tar.gz", entry("https://a/t")}}}}
                                     .dump(),
                                 facts);
  ASSERT_TRUE(specific);
  EXPECT_EQ(specific->entry->package_url, "https://a/t");
  EXPECT_EQ(specific->entry->notes, "n");
  auto other = parse_manifest(core::Json{{"version", "1.2.0"}, {"platforms", {{"linux-aarch64", entry("x")}}}}.dump(), facts);
  ASSERT_TRUE(other);
  // A manifest without this platform is valid and simply has no entry; that is not a parse
  // failure.
  EXPECT_FALSE(other->entry);
  // Each text breaks one rule, among them a version that is not a string, a repeated key, notes of
  // the wrong type, and an entry without a signature.
  for (const std::string bad :
       {"", "[]", "{}", R"({"version": 2, "platforms": {}})", R"({"version": "1.2.0"})",
        R"({"version": "1.2.0", "version": "1.3.0", "platforms": {}})",
        R"({"version": "1.2.0", "notes": 5, "platforms": {}})",
        R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
        R"({"version": "1.2.0", "platforms": {"linux-x86_64": "u"}})"}) {
    auto parsed = parse_manifest(bad, facts);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().reason, UpdateFailure::Server) << bad;
  }
}

}  // namespace
}  // namespace varnisk::update
