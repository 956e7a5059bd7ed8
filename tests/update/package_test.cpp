// The package's own checks with real files: minisign keys and signatures made by
// the minisign program, archives made by tar, install folders on disk.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "update/install_folder.h"
#include "update/minisign.h"
#include "update/package_archive.h"
#include "update/update_rig.h"

namespace varnisk::update::testing {
namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

PackageDigest::Sums sums_of(const std::string& content) {
  PackageDigest digest;
  digest.update(content.substr(0, content.size() / 2));
  digest.update(content.substr(content.size() / 2));
  return digest.finish();
}

TEST(Minisign, VerifiesBothFormsAndTheTrustedComment) {
  TempFolder dir;
  const auto keys = make_key_pair(dir, "k");
  const auto other = make_key_pair(dir, "o");
  const std::string content(100000, 'p');
  const auto file = dir.add_file("f.bin", content);
  auto key = parse_minisign_public_key(keys.config_value());
  ASSERT_TRUE(key) << key.error();

  auto prehashed = parse_minisign_signature(sign(dir, keys, file, "timestamp:5\tversion:2.0.0 file:f.bin"));
  ASSERT_TRUE(prehashed) << prehashed.error();
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_EQ(signed_version(prehashed->trusted_comment), "2.0.0");
  EXPECT_TRUE(verify_minisign(*key, *prehashed, sums_of(content).blake2b512));
  // The prehashed form never verifies over the raw bytes.
  EXPECT_FALSE(verify_minisign(*key, *prehashed, bytes_of(content)));

  auto legacy = parse_minisign_signature(sign(dir, keys, file, "version:2.0.0", /*legacy=*/true));
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_FALSE(legacy->prehashed);
  EXPECT_TRUE(verify_minisign(*key, *legacy, bytes_of(content)));
  std::string changed = content;
  changed[7] = 'q';
  EXPECT_FALSE(verify_minisign(*key, *legacy, bytes_of(changed)));

  auto foreign = parse_minisign_signature(sign(dir, other, file, "version:2.0.0"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(verify_minisign(*key, *foreign, sums_of(content).blake2b512).error(), "imza başka bir anahtarla atılmış");

  // A changed trusted comment breaks the global signature.
  auto tampered = *prehashed;
  tampered.trusted_comment = "timestamp:5\tversion:9.9.9 file:f.bin";
  EXPECT_EQ(verify_minisign(*key, tampered, sums_of(content).blake2b512).error(),
            "güvenilir yorumun imzası doğrulanamadı");
}

TEST(Minisign, ReadingFaults) {
  EXPECT_EQ(parse_minisign_signature("!!").error(), "imza Base64 değil");
  EXPECT_EQ(parse_minisign_signature(core::base64_encode("\xc3\x28")).error(), "imza metin değil");
  EXPECT_EQ(parse_minisign_signature(core::base64_encode("untrusted comment: x\n")).error(), "imza dosyası biçimi geçersiz");
  EXPECT_FALSE(parse_minisign_public_key("not base64"));
  EXPECT_FALSE(parse_minisign_public_key(core::base64_encode("untrusted comment: k\nRWQ=\n")));
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  };
  for (const auto& c : std::vector<Case>{{"version:1.2.0", "1.2.0"},
                                         {"timestamp:1 version:1.2.0\tfile:x", "1.2.0"},
                                         {"timestamp:1", std::nullopt},
                                         {"version:", std::nullopt},
                                         {"version:1 version:2", std::nullopt},
                                         {"myversion:1.2.0", std::nullopt}}) {
    EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
  }
}

TEST(Minisign, TheConfiguredKeyIsAMinisignPublicKey) {
  // The configuration's key: 152 Base64 characters of a public-key file.
  auto context = std::string(TempFolder::read(std::string(VARNISK_SOURCE_DIR) + "/config/app.json"));
  auto json = core::parse_strict_json(context);
  ASSERT_TRUE(json);
  const std::string key = (*json)["updater"]["pubkey"];
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(key));
}

// Unpacks `archive` into a fresh folder; the failure's reason, or none.
std::optional<state::UpdateFailure> unpack_into(const std::filesystem::path& archive, const std::filesystem::path& into) {
  std::filesystem::create_directories(into);
  core::UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  core::UniqueFd out(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto result = unpack_package(in.get(), out.get());
  if (result) return std::nullopt;
  return result.error().reason;
}

TEST(PackageArchive, UnpacksOnlyPlainMembersBelowTheTopFolder) {
  TempFolder dir;
  const auto top = dir.path() / "src" / "varnisk-hub";
  write_bundle_folder(top, "program");
  std::filesystem::create_directories(top / "empty");
  const auto good = pack(top, dir.path() / "good.tar.gz");
  ASSERT_EQ(unpack_into(good, dir.path() / "out"), std::nullopt);
  EXPECT_EQ(TempFolder::read(dir.path() / "out" / "bin" / "varnisk-hub"), "program");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out" / "empty"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "out" / "bin" / "varnisk-hub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir.path() / "out" / std::string(kBundleMarker)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Archives that must not unpack: each made by tar from a small tree.
  const auto base = dir.path() / "bad";
  auto make = [&](const std::string& name, const std::string& tar_args) {
    const auto archive = dir.path() / (name + ".tar.gz");
    EXPECT_EQ(run("cd " + quoted(base) + " && tar --format=ustar -czf " + quoted(archive) + " " + tar_args), 0) << name;
    return archive;
  };
  TempFolder::write(base / "a" / "f", "x");
  TempFolder::write(base / "b" / "g", "y");
  TempFolder::write(base / "loose", "z");
  std::filesystem::create_symlink("/etc/passwd", base / "a" / "link");
  std::filesystem::create_hard_link(base / "a" / "f", base / "a" / "hard");
  struct Case {
    std::string name, args;
  };
  const std::vector<Case> cases = {
      {"dotdot", "-P a/../b/g a/f"},           // a member path that climbs out
      {"absolute", "-P --absolute-names " + quoted(base / "a" / "f")},
      {"two tops", "a/f b/g"},
      {"symlink", "a/f a/link"},
      {"hardlink", "a/f a/hard"},
      {"file as top", "loose"},
  };
  for (const auto& c : cases) {
    const auto out = dir.path() / ("out-" + c.name);
    EXPECT_EQ(unpack_into(make(c.name, c.args), out), state::UpdateFailure::Server) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b" / "g")) << c.name;
  }

  // Cut short, and corrupted in the middle.
  const std::string whole = TempFolder::read(good);
  EXPECT_EQ(unpack_into(dir.add_file("cut.tar.gz", whole.substr(0, whole.size() / 2)), dir.path() / "out-cut"),
            state::UpdateFailure::Server);
  std::string corrupt = whole;
  corrupt[corrupt.size() / 2] ^= 0x55;
  EXPECT_EQ(unpack_into(dir.add_file("corrupt.tar.gz", corrupt), dir.path() / "out-corrupt"), state::UpdateFailure::Server);
  // Only the gzip trailer's checksum is wrong: every byte before it unpacks, so this is
  // caught only by reading the archive to its end.
  std::string wrong_crc = whole;
  wrong_crc[wrong_crc.size() - 8] ^= 0x01;
  EXPECT_EQ(unpack_into(dir.add_file("crc.tar.gz", wrong_crc), dir.path() / "out-crc"), state::UpdateFailure::Server);
}

TEST(PackageArchive, AnUnpackedSizeOverTheLimitStops) {
  TempFolder dir;
  const auto top = dir.path() / "src" / "varnisk-hub";
  TempFolder::write(top / "big", std::string(1 << 20, '\0'));
  const auto archive = pack(top, dir.path() / "big.tar.gz");
  std::filesystem::create_directories(dir.path() / "out");
  core::UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  core::UniqueFd out(::open((dir.path() / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ArchiveLimits limits;
  limits.max_unpacked_bytes = 512 * 1024;
  auto result = unpack_package(in.get(), out.get(), limits);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, state::UpdateFailure::Server);
}

TEST(InstallLocation, KindsOfInstall) {
  TempFolder dir;
  const auto bundle = dir.path() / "opt" / "varnisk-hub";
  write_bundle_folder(bundle, "p");
  const auto own = locate_install(bundle / "bin" / "varnisk-hub");
  EXPECT_EQ(own.kind, InstallKind::SelfContained) << own.why;
  EXPECT_EQ(own.root, bundle);
  EXPECT_EQ(own.bundle_type, "tar.gz");

  EXPECT_EQ(locate_install("/usr/bin/varnisk-hub").kind, InstallKind::Managed);
  EXPECT_EQ(locate_install("/usr/lib/varnisk-hub/bin/varnisk-hub").kind, InstallKind::Managed);
  EXPECT_EQ(locate_install(dir.path() / "build" / "varnisk-hub").bundle_type, "unknown");
  EXPECT_EQ(locate_install(dir.path() / "build" / "varnisk-hub").kind, InstallKind::Unknown);

  // A marker that is a symlink does not count.
  const auto linked = dir.path() / "linked" / "varnisk-hub";
  write_bundle_folder(linked, "p");
  std::filesystem::remove(linked / std::string(kBundleMarker));
  std::filesystem::create_symlink(bundle / std::string(kBundleMarker), linked / std::string(kBundleMarker));
  EXPECT_EQ(locate_install(linked / "bin" / "varnisk-hub").kind, InstallKind::Unknown);

  // An install folder of another user (here: root's /usr/local copy, when the tests run as someone else).
  if (::geteuid() != 0) {
    EXPECT_NE(locate_install("/usr/local/varnisk-hub/bin/varnisk-hub").kind, InstallKind::SelfContained);
  }
}

TEST(InstallFolder, StagingNeverFollowsASymlinkAndLeftoversAreOnlyOurs) {
  TempFolder dir;
  const auto root = dir.path() / "apps" / "varnisk-hub";
  write_bundle_folder(root, "old");
  // A planted symlink with a staging name points at a folder that must survive the clean-up.
  const auto victim = dir.path() / "victim";
  TempFolder::write(victim / "keep", "k");
  std::filesystem::create_symlink(victim, dir.path() / "apps" / ".varnisk-hub.update-ABCDEF");
  std::filesystem::create_directories(dir.path() / "apps" / ".varnisk-hub.update-GHIJKL");
  std::filesystem::create_directories(dir.path() / "apps" / ".varnisk-hub.update-toolong");
  remove_staging_folders(root);
  EXPECT_TRUE(std::filesystem::exists(victim / "keep"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "apps" / ".varnisk-hub.update-ABCDEF"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "apps" / ".varnisk-hub.update-GHIJKL"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "apps" / ".varnisk-hub.update-toolong"));

  const auto top = dir.path() / "pkg" / "varnisk-hub";
  write_bundle_folder(top, "new");
  const auto archive = pack(top, dir.path() / "p.tar.gz");
  core::UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  auto staged = stage_package(root, in.get());
  ASSERT_TRUE(staged) << staged.error().message;
  ASSERT_TRUE(swap_install(root, *staged));
  EXPECT_EQ(TempFolder::read(root / "bin" / "varnisk-hub"), "new");
  EXPECT_EQ(TempFolder::read(*staged / "bin" / "varnisk-hub"), "old");
}

}  // namespace
}  // namespace varnisk::update::testing

namespace varnisk::update::testing {
namespace {

TEST(Bundle, TheBuildsBundleIsASelfContainedInstallAndAnUpdatePackage) {
  TempFolder dir;
  const auto program = dir.add_file("program", "#!/bin/sh\necho bundled\n");
  const auto out = dir.path() / "out";
  ASSERT_EQ(run(std::string(VARNISK_SOURCE_DIR) + "/scripts/bundle.sh " + quoted(program) + " 9.8.7 " + quoted(out)), 0);
  const auto folder = out / "varnisk-hub";
  const auto here = locate_install(folder / "bin" / "varnisk-hub");
  EXPECT_EQ(here.kind, InstallKind::SelfContained) << here.why;

  // The archive installs over an older install of the same form.
  const auto root = dir.path() / "apps" / "varnisk-hub";
  write_bundle_folder(root, "old");
  std::filesystem::path archive;
  for (const auto& e : std::filesystem::directory_iterator(out))
    if (e.path().string().ends_with(".tar.gz")) archive = e.path();
  ASSERT_FALSE(archive.empty());
  EXPECT_TRUE(archive.filename().string().starts_with("varnisk-hub-9.8.7-linux-"));
  core::UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  auto staged = stage_package(root, in.get());
  ASSERT_TRUE(staged) << staged.error().message;
  ASSERT_TRUE(swap_install(root, *staged));
  EXPECT_EQ(TempFolder::read(root / "bin" / "varnisk-hub"), "#!/bin/sh\necho bundled\n");
  EXPECT_EQ(locate_install(root / "bin" / "varnisk-hub").kind, InstallKind::SelfContained);
}

}  // namespace
}  // namespace varnisk::update::testing
