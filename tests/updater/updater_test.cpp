// Update checks and signed installs against a loopback server, with packages signed at test time
// by Debian's minisign (prehashed and legacy). A refused install leaves the program's folder as
// it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "commands/minisign.hpp"
#include "commands/update_http.hpp"
#include "commands/update_manifest.hpp"
#include "commands/update_package.hpp"
#include "commands/updater.hpp"
#include "support/files.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"
#include "updater/update_server.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// ---- manifest rules ----------------------------------------------------------------------------

TEST(UpdateVersions, CompareBySemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    // Expected order of a against b: -1 when a is older, 0 when they rank equal, 1 when a is
    // newer.
    int sign;
  };
  // The rows pin the rules that a plain text comparison would break. Numbers compare by value, so
  // 9 is below 16 and beta.2 is below beta.10. A pre-release ranks below its release, a numeric
  // identifier ranks below an alphabetic one, and build metadata after "+" has no effect on the
  // order.
  for (const Case& c : std::vector<Case>{{"1.16.0", "1.16.0", 0},
                                         {"1.16.1", "1.16.0", 1},
                                         {"1.9.0", "1.16.0", -1},
                                         {"2.0.0-beta.1", "2.0.0", -1},
                                         {"2.0.0-beta.2", "2.0.0-beta.10", -1},
                                         {"2.0.0-beta", "2.0.0-alpha.5", 1},
                                         {"2.0.0-1", "2.0.0-alpha", -1},
                                         {"1.16.0+build.7", "1.16.0", 0}}) {
    auto a = commands::parse_semver(c.a);
    auto b = commands::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = commands::compare_semver(*a, *b);
    // Only the sign of the result counts, so it is reduced first: a result of 5 becomes 1 - 0 = 1,
    // and -5 becomes 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // In turn: too few parts, too many parts, a leading zero, a part that is no number, empty text,
  // and a hyphen with no pre-release behind it.
  for (const char* bad : {"1.16", "1.16.0.1", "01.2.3", "1.2.x", "", "1.2.3-"}) {
    EXPECT_FALSE(commands::parse_semver(bad)) << bad;
  }
}

TEST(UpdateVersions, PublicationTimesBecomeUtcWithZ) {
  // The offset is subtracted from the local time: 18:20:30 at +08:00 is 10:20:30, while 02:00 at
  // -05:30 moves forward to 07:30. Fractions are cut off, not rounded, so .999 stays within the
  // same second. The last row crosses midnight backwards, from 1 March to 28 February.
  const std::map<std::string, std::string> cases{{"2026-03-01T18:20:30+08:00", "2026-03-01T10:20:30Z"},
                                                 {"2026-03-01T02:00:00-05:30", "2026-03-01T07:30:00Z"},
                                                 {"2026-01-01T00:00:00.999Z", "2026-01-01T00:00:00Z"},
                                                 {"2026-03-01T01:00:00+02:00", "2026-02-28T23:00:00Z"}};
  for (const auto& [in, out] : cases) {
    auto converted = commands::rfc3339_to_utc_z(in);
    ASSERT_TRUE(converted) << in << ": " << converted.error();
    EXPECT_EQ(*converted, out) << in;
  }
  EXPECT_FALSE(commands::rfc3339_to_utc_z("1 March 2026"));
}

TEST(UpdateVersions, OnlyHttpsOrLoopbackAddressesAreFetched) {
  // Plain http is accepted for loopback hosts only, and the host must match as a whole:
  // 127.0.0.1.evil.example starts like a loopback address but is an ordinary domain name.
  const std::map<std::string, bool> cases{{"https://updates.example/releases/x.json", true},
                                          {"http://127.0.0.1:8080/x", true},
                                          {"http://localhost:8080/x", true},
                                          {"http://[::1]:8080/x", true},
                                          {"http://updates.example/x", false},
                                          {"http://127.0.0.1.evil.example/x", false},
                                          {"file:///etc/passwd", false},
                                          {"ftp://updates.example/x", false}};
  for (const auto& [url, allowed] : cases) EXPECT_EQ(bool(commands::check_update_address(url)), allowed) << url;
}

TEST(UpdateVersions, TestServerOverrideIsHonouredOnlyForLoopback) {
  commands::UpdaterSettings built_in{"https://updates.example", "KEY", "1.16.0", "/opt/tessary"};
  // The origin and the key must be taken or ignored together. With the loopback origin both come
  // from the environment; with the other origin both stay built in, so the "TEST" key is not
  // paired with the real update address.
  for (const auto& [origin, expected] : std::map<std::string, std::string>{
           {"http://127.0.0.1:9", "http://127.0.0.1:9"}, {"https://evil.example", "https://updates.example"}}) {
    ::setenv(commands::kUpdateOriginVariable, origin.c_str(), 1);
    ::setenv(commands::kUpdatePublicKeyVariable, "TEST", 1);
    auto settings = commands::updater_settings_from(built_in);
    EXPECT_EQ(settings.origin, expected);
    // The two strings in a row are equal exactly when the override is expected to be taken, so
    // this comparison also picks the expected key.
    EXPECT_EQ(settings.public_key, expected == origin ? "TEST" : "KEY");
  }
  ::unsetenv(commands::kUpdateOriginVariable);
  ::unsetenv(commands::kUpdatePublicKeyVariable);
}

// ---- checks and installs against the loopback server -------------------------------------------

class Updates : public ::testing::Test {
 public:
  // The order matters at the end: configure() asks the server for its origin and takes the public
  // key, so both must exist before it runs. The program folder starts with two known files whose
  // contents differ from those in every package made here.
  void SetUp() override {
    work_ = testing::make_temp_dir("tessary-updates");
    serve_ = work_ / "serve";
    program_ = work_ / "program";
    fs::create_directories(serve_ / "releases");
    write_file(program_ / "tessary", "old program\n");
    write_file(program_ / "tessary-mcp", "old server\n");
    key_ = testing::make_signing_key(work_, "release");
    server_ = std::make_unique<testing::LoopbackServer>(serve_);
    configure(key_.config_form());
  }
  void TearDown() override {
    // The server process is stopped before the folder it serves is deleted.
    server_.reset();
    fs::remove_all(work_);
  }

  // Sets the updater up as a running 1.16.0 installed in program_, which makes the 1.17.0
  // manifests in these tests an upgrade. Calling it again changes the key and keeps the rest.
  void configure(const std::string& key) {
    commands::configure_updater({server_->origin(), key, "1.16.0", program_});
  }

  // A package of new tessary and tessary-mcp, served under `name`; answers its path.
  fs::path make_package(const std::string& name) {
    // The package name goes into the folder and the file contents, so a test can tell from the
    // installed bytes which package they came from.
    const fs::path content = work_ / ("content-" + name);
    write_file(content / "tessary", "new program " + name + "\n");
    write_file(content / "tessary-mcp", "new server " + name + "\n");
    // tar records the mode, which lets the install test check that the executable bit arrives in
    // the program folder.
    fs::permissions(content / "tessary", fs::perms::owner_all);
    const fs::path package = serve_ / name;
    // "-C" makes the entries bare names, "tessary" and "tessary-mcp", with no folder in front. The
    // refusal cases show that a folder entry or an unexpected name is rejected.
    auto tarred = testing::run_command(
        {"tar", "--zstd", "-cf", package.string(), "-C", content.string(), "tessary", "tessary-mcp"});
    EXPECT_EQ(tarred.exit_code, 0) << tarred.err;
    return package;
  }

  // Builds the archive in two steps: the Python fixture writes a plain tar for the given kind,
  // then zstd compresses it into the served folder. The kind also names the file, so the package
  // is served as, for example, "dotdot.tar.zst".
  fs::path make_hostile_package(const std::string& kind) {
    const fs::path tar = work_ / (kind + ".tar");
    const fs::path package = serve_ / (kind + ".tar.zst");
    auto made = testing::run_command({"python3", testing::fixture("updater/hostile_package.py").string(), kind, tar.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    auto packed = testing::run_command({"zstd", "-q", "-f", tar.string(), "-o", package.string()});
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    return package;
  }

  void publish(const std::string& manifest_name, const std::string& version, const std::string& package_name,
               const std::string& signature_text, nlohmann::json extra = nlohmann::json::object()) {
    // The ordered type keeps keys in insertion order: version, then the extras, then platforms.
    // Publishing again under the same manifest name replaces the earlier manifest, which tests use
    // to change what the server offers.
    nlohmann::ordered_json manifest{{"version", version}};
    for (auto& [k, v] : extra.items()) manifest[k] = v;
    // The whole text of the signature file, comment lines included, is encoded as one base64
    // value.
    manifest["platforms"] = {{"linux-x86_64", {{"signature", testing::base64(signature_text)},
                                               {"url", server_->origin() + "/" + package_name}}}};
    write_file(serve_ / "releases" / manifest_name, manifest.dump(2));
  }

  // Checks the stable channel and answers the pending update's rid.
  std::uint32_t check_offered() {
    auto answer = commands::check_update_with_channel("main", "stable");
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer && answer->is_object());
    // A failed check or a null answer has already been recorded as a failure above; returning 0
    // avoids reading a rid from an answer that has none.
    return answer && answer->is_object() ? (*answer)["rid"].get<std::uint32_t>() : 0;
  }

  // Takes a snapshot of the program folder by name and content, so two snapshots are equal only if
  // no file was added, removed or changed. A subfolder is not entered but still shows up under its
  // name, so a staging folder left behind breaks the comparison.
  std::map<std::string, std::string> program_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(program_)) {
      files[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<not a file>";
    }
    return files;
  }

  // These stay public because the spoil functions of the refusal cases receive the fixture from
  // outside and use its folders and key.
  fs::path work_, serve_, program_;
  testing::SigningKey key_;
  std::unique_ptr<testing::LoopbackServer> server_;
};

TEST_F(Updates, TheChannelPicksTheManifestExactly) {
  // A placeholder is enough here, since a check offers the update without verifying the signature;
  // other tests even publish the text "sig". Verification shows up in the install tests.
  const std::string signature = "untrusted comment: x\nAAAA\ntrusted comment: x\nAAAA\n";
  publish("update-manifest.json", "1.17.0", "stable.tar.zst", signature);
  publish("update-manifest-beta.json", "1.18.0-beta.1", "beta.tar.zst", signature);
  // Only the exact text "beta" selects the beta manifest. A different case, a trailing space or an
  // empty channel falls back to stable instead of failing, and both manifests are published so a
  // wrong pick shows in the version.
  for (const auto& [channel, version] : std::map<std::string, std::string>{
           {"beta", "1.18.0-beta.1"}, {"stable", "1.17.0"}, {"", "1.17.0"}, {"BETA", "1.17.0"}, {"beta ", "1.17.0"}}) {
    auto answer = commands::check_update_with_channel("main", channel);
    ASSERT_TRUE(answer) << channel << ": " << answer.error();
    EXPECT_EQ((*answer)["version"], version) << "channel \"" << channel << "\"";
    EXPECT_EQ((*answer)["currentVersion"], "1.16.0");
  }
}

TEST_F(Updates, SameOrOlderVersionsAreNoUpdate) {
  // 1.16.0-rc.1 shares its numbers with the running version but is a pre-release of it, hence
  // older. Having no update is a successful check with a null answer, not an error.
  for (const char* version : {"1.16.0", "1.15.9", "1.16.0-rc.1"}) {
    publish("update-manifest.json", version, "p.tar.zst", "sig");
    auto answer = commands::check_update_with_channel("main", "stable");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null()) << version;
  }
}

TEST_F(Updates, TheAnswerCarriesDateNotesAndTheManifestAsReceived) {
  publish("update-manifest.json", "1.17.0", "p.tar.zst", "sig",
          {{"pub_date", "2026-03-01T18:20:30+08:00"}, {"notes", "Faster palette"}});
  auto answer = commands::check_update_with_channel("main", "stable");
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : answer->items()) keys.push_back(k);
  // Comparing vectors makes the order of the keys part of the expectation as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ((*answer)["date"], "2026-03-01T10:20:30Z");
  EXPECT_EQ((*answer)["body"], "Faster palette");
  // The file is parsed into the ordered type too, so the dumps differ if the answer reordered the
  // manifest's keys. Whitespace plays no part, as both sides are dumped the same way.
  EXPECT_EQ((*answer)["rawJson"].dump(), nlohmann::ordered_json::parse(read_file(serve_ / "releases/update-manifest.json")).dump());

  // The same version without the optional fields: the answer then has null for the date and the
  // body, not empty text.
  publish("update-manifest.json", "1.17.0", "p.tar.zst", "sig");
  answer = commands::check_update_with_channel("main", "stable");
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["date"].is_null());
  EXPECT_TRUE((*answer)["body"].is_null());
}

TEST_F(Updates, TwoChecksKeepTwoPendingUpdatesUntilTheWindowGoes) {
  publish("update-manifest.json", "1.17.0", "p.tar.zst", "sig");
  // Both checks read the same manifest, yet each gets its own rid, so a later check doesn't
  // invalidate an update already offered.
  const auto first = check_offered();
  const auto second = check_offered();
  EXPECT_NE(first, second);
  EXPECT_TRUE(commands::has_pending_update("main", first));
  EXPECT_TRUE(commands::has_pending_update("main", second));
  // A rid counts only together with the window that made the check, so "palette" can't use the one
  // handed to "main".
  EXPECT_FALSE(commands::has_pending_update("palette", first));
  commands::drop_pending_updates("main");
  EXPECT_FALSE(commands::has_pending_update("main", first));
}

TEST_F(Updates, FailedChecksAnswerTheCauseAndKeepNothing) {
  // Nothing has been published yet, so the server has no manifest to send and answers 404.
  auto missing = commands::check_update_with_channel("main", "stable");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to fetch the update manifest: the server answered HTTP 404");
  // This manifest is well formed and newer, but lists only another platform, so the failure comes
  // from reading it and not from fetching it.
  write_file(serve_ / "releases/update-manifest.json", R"({"version":"1.17.0","platforms":{"darwin-aarch64":{}}})");
  EXPECT_EQ(commands::check_update_with_channel("main", "stable").error(),
            "Failed to read the update manifest: no package for platform linux-x86_64");
}

TEST_F(Updates, SignedPackagesInstallByRenamesWithProgressEvents) {
  // Both signature forms must verify with the same key. The configured running version stays at
  // 1.16.0, so the second pass is again an upgrade and overwrites the files of the first; the
  // package name in the contents tells them apart.
  for (bool legacy : {false, true}) {
    const std::string name = legacy ? "legacy.tar.zst" : "prehashed.tar.zst";
    const auto package = make_package(name);
    publish("update-manifest.json", "1.17.0", name, testing::sign_file(key_, package, legacy));
    const auto rid = check_offered();
    std::vector<std::string> events;
    auto installed = commands::download_and_install("main", rid, [&](const std::string& event, const nlohmann::json& data) {
      // The number of Progress events depends on how the download is split, so repeats in a row
      // are folded: Started, Progress, Progress, Finished is stored as three entries. An event out
      // of order would still add an entry.
      if (events.empty() || events.back() != event) events.push_back(event);
      if (event == "Started") {
        EXPECT_EQ(data["contentLength"], fs::file_size(package));
      }
    });
    ASSERT_TRUE(installed) << name << ": " << installed.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(program_files(), (std::map<std::string, std::string>{{"tessary", "new program " + name + "\n"},
                                                                   {"tessary-mcp", "new server " + name + "\n"}}))
        << "no staging or download left behind";
    EXPECT_TRUE((fs::status(program_ / "tessary").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // A successful install uses up the pending update, so the same rid can't be installed twice.
    EXPECT_FALSE(commands::has_pending_update("main", rid));
  }
}

TEST_F(Updates, APackageNotNewerThanTheRunningBuildIsRefused) {
  const auto package = make_package("p.tar.zst");
  publish("update-manifest.json", "1.17.0", "p.tar.zst", testing::sign_file(key_, package, false));
  // The check runs while the configured version is still 1.16.0, so the update is offered and
  // held. The refusal below therefore shows that the install compares versions again against the
  // current settings.
  const auto rid = check_offered();
  // The running build became 1.17.0 meanwhile (installed by another window).
  commands::configure_updater({server_->origin(), key_.config_form(), "1.17.0", program_});
  const auto before = program_files();
  // The package and its signature are both good, which leaves the version as the only reason to
  // refuse.
  auto installed = commands::download_and_install("main", rid, [](const std::string&, const nlohmann::json&) {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Update refused: version 1.17.0 is not newer than the running 1.17.0");
  EXPECT_EQ(program_files(), before);
}

// One way to spoil an otherwise installable update, with the refusal it must cause.
struct Refusal {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits or
  // underscores.
  const char* name;
  // Runs before the manifest is published. It may change the package file, point to another
  // package, replace the signature or reconfigure the updater through the fixture.
  std::function<void(Updates&, fs::path& package, std::string& signature)> spoil;
  // The start of the expected message; the real one may go on with details such as the entry's
  // name.
  const char* error;
};

// Adds only the parameter interface, because Updates already brings in the test base class and
// TestWithParam would bring in a second one.
class RefusedInstall : public Updates, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedInstall, LeavesTheProgramUnchanged) {
  fs::path package = make_package("good.tar.zst");
  std::string signature = testing::sign_file(key_, package, false);
  // Spoiling comes after signing and before publishing: the package can change under a finished
  // signature, while the manifest still picks up a replaced file name or signature.
  GetParam().spoil(*this, package, signature);
  publish("update-manifest.json", "1.17.0", package.filename().string(), signature);
  const auto before = program_files();
  // The check must still succeed for every case, so each refusal is one made by the install.
  const auto rid = check_offered();
  auto installed = commands::download_and_install("main", rid, [](const std::string&, const nlohmann::json&) {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().substr(0, std::string(GetParam().error).size()), GetParam().error) << installed.error();
  EXPECT_EQ(program_files(), before);
  // The snapshot covers only the program folder. These two look outside it, at an absolute path
  // and at a path next to the program folder.
  EXPECT_FALSE(fs::exists("/tmp/tessary-absolute-escape"));
  EXPECT_FALSE(fs::exists(work_ / "escaped"));
}

// Replaces the package with a signed one holding a hostile entry of `kind`.
void sign_hostile(Updates& self, fs::path& package, std::string& signature, const std::string& kind) {
  package = self.make_hostile_package(kind);
  // Signed with the configured key and the default comment naming 1.17.0, so the signature checks
  // pass and the refusal has to come from the archive's entries.
  signature = testing::sign_file(self.key_, package, false);
}

INSTANTIATE_TEST_SUITE_P(
    Updates, RefusedInstall,
    ::testing::Values(
        Refusal{"TamperedPackage",
                [](Updates&, fs::path& package, std::string&) {
                  // Flips a single bit in the middle and keeps the size, so only the signature,
                  // made over the earlier bytes, can reveal the change.
                  std::string bytes = read_file(package);
                  bytes[bytes.size() / 2] ^= 0x01;
                  write_file(package, bytes);
                },
                "Update signature does not match the package"},
        Refusal{"WrongKey",
                [](Updates& self, fs::path& package, std::string& signature) {
                  // The new pair has its own file names and the updater keeps the "release" key,
                  // so this signature is valid but from a key the updater doesn't expect.
                  auto other = testing::make_signing_key(self.work_, "other");
                  signature = testing::sign_file(other, package, false);
                },
                "Update signature was made with a different key"},
        Refusal{"EditedTrustedComment",
                [](Updates&, fs::path&, std::string& signature) {
                  // The leading newline keeps the search from matching inside "untrusted comment:
                  // " on the first line. The pattern is 18 characters long, so the insertion lands
                  // at the start of the comment's text; the package and its own signature stay
                  // intact.
                  const auto at = signature.find("\ntrusted comment: ");
                  signature.insert(at + 18, "version:9.9.9 ");
                },
                "Update signature's trusted comment has been altered"},
        Refusal{"NoKeyConfigured", [](Updates& self, fs::path&, std::string&) { self.configure(""); },
                commands::kNoUpdateKeyError},
        Refusal{"EntryWithDotDot", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "dotdot"); },
                "Update package refused: path leaves the folder"},
        Refusal{"AbsoluteEntry", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "absolute"); },
                "Update package refused: absolute path"},
        Refusal{"LinkLeadingOut", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "link-out"); },
                "Update package refused: unsupported entry (links, devices and pipes are not allowed): tessary-mcp"},
        Refusal{"LinkChain", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "link-chain"); },
                "Update package refused: unsupported entry (links, devices and pipes are not allowed): a/b"},
        Refusal{"Folder", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "folder"); },
                "Update package refused: unsupported entry (links, devices and pipes are not allowed): lib"},
        Refusal{"OtherFile", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "extra"); },
                "Update package refused: unexpected entry libextra.so"},
        Refusal{"SignedForAnotherVersion",
                [](Updates& self, fs::path& p, std::string& s) { s = testing::sign_file(self.key_, p, false, "tessary 1.0.0"); },
                "Update signature does not name the offered version 1.17.0"},
        Refusal{"SignedWithoutAVersion",
                [](Updates& self, fs::path& p, std::string& s) {
                  // The number 1.17.0 is there, but without "tessary" in front of it as in the
                  // default comment, so the version alone isn't accepted.
                  s = testing::sign_file(self.key_, p, false, "timestamp:1 file:package 1.17.0");
                },
                "Update signature does not name the offered version 1.17.0"},
        Refusal{"Device", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "device"); },
                "Update package refused: unsupported entry"},
        Refusal{"HardLink", [](Updates& self, fs::path& p, std::string& s) { sign_hostile(self, p, s, "hardlink"); },
                "Update package refused: unsupported entry"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessary
