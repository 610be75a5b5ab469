/*
 * Exercises the life of the destinations document: finding its path, loading or synthesizing a
 * store, looking up profiles, validating, and writing it back. Loading goes through an environment
 * map and a file system, falls back to a synthesized store when there is no document, and reports
 * undecodable content as a SchemaError. Writing validates first and reports problems as a
 * DeliveryError without touching the disk. Most loader cases run in memory; links, file modes and
 * irregular files need the real file system in a scratch folder.
 */
#include "klovi/delivery/core/destination_profile_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/mem_file_system.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The display name repeats the id, which is also what decoding fills in when display_name is
// missing, so such profiles survive a write and a reload unchanged.
DestinationProfile makeProfile(std::string id, ConnectorType connector,
                               JSONValue::Object config = {}) {
  DestinationProfile p;
  p.profileId = id;
  p.connector = connector;
  p.displayName = id;
  p.config = std::move(config);
  return p;
}

JSONValue::Object vault(std::string path) {
  return {{"vault_path", JSONValue::string(std::move(path))}};
}

// Reduces problems to their texts for order-sensitive matching, and on the way checks that each is
// a config error that is not retryable.
std::vector<std::string> messagesOf(const std::vector<DeliveryError>& problems) {
  std::vector<std::string> out;
  for (const DeliveryError& e : problems) {
    EXPECT_EQ(e.errorClass, DeliveryErrorClass::config);
    EXPECT_FALSE(e.retryable);
    out.push_back(e.message);
  }
  return out;
}

struct ConfigPathCase {
  const char* name;
  EnvironmentMap env;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct.
void PrintTo(const ConfigPathCase& c, std::ostream* os) { *os << c.name; }

class ConfigPathTest : public ::testing::TestWithParam<ConfigPathCase> {};

TEST_P(ConfigPathTest, Resolves) {
  // This environment has no variables, just a home folder, so a result under /home/db shows that
  // HOME in the passed map was missing or blank.
  platform::FixedEnvironment system({}, "/home/db");
  EXPECT_EQ(DestinationProfileLoader::configPath(GetParam().env, system), GetParam().expected);
}

// Surrounding whitespace is trimmed, and a value that is blank after trimming counts as unset. An
// explicit path is otherwise taken as it stands: "cfg/../d.json" is neither made absolute nor
// shortened.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPathTest,
    ::testing::Values(
        ConfigPathCase{"Explicit", {{"KLOVI_DESTINATIONS_FILE", " /etc/d.json\n"}}, "/etc/d.json"},
        ConfigPathCase{"RelativeKeptVerbatim",
                       {{"KLOVI_DESTINATIONS_FILE", "cfg/../d.json"}},
                       "cfg/../d.json"},
        ConfigPathCase{"SpacesIgnored",
                       {{"KLOVI_DESTINATIONS_FILE", "   "}, {"HOME", "/h"}},
                       "/h/.config/klovi/destinations.json"},
        ConfigPathCase{"EmptyHome", {{"HOME", " "}}, "/home/db/.config/klovi/destinations.json"},
        ConfigPathCase{"NoHome", {}, "/home/db/.config/klovi/destinations.json"}),
    [](const auto& info) { return std::string(info.param.name); });

class ProfileLoaderTest : public ::testing::Test {
 protected:
  // May run repeatedly in one test, replacing the earlier document, so it relies on folder
  // creation succeeding when the folder already exists.
  void put(std::string_view bytes) {
    platform::FileSystem& fs = mem_;
    ASSERT_TRUE(fs.createDirectories("/h/.config/klovi", 0777));
    ASSERT_TRUE(platform::writeFileAtomically(mem_, kPath, bytes));
  }
  // Variables come from env_, while system_ is the separate source for home folders, the same
  // split that configPath uses.
  [[nodiscard]] std::expected<DestinationProfileStore, SchemaError> load() {
    return DestinationProfileLoader::load(env_, mem_, system_);
  }

  static constexpr const char* kPath = "/h/.config/klovi/destinations.json";
  platform::MemFileSystem mem_;
  platform::FixedEnvironment system_;
  EnvironmentMap env_{{"HOME", "/h"}};
};

TEST_F(ProfileLoaderTest, MissingDocumentGivesSynthesizedStore) {
  // The stored vault path is trimmed but keeps its tilde; expansion is left to the time the path
  // is compared or resolved.
  env_["KLOVI_NOTES_DIR"] = "  ~/Vault \n";
  auto store = load();
  ASSERT_TRUE(store.has_value());
  DestinationProfileStore expected;
  expected.profiles.push_back(DestinationProfile{
      "obsidian-default", ConnectorType::obsidian, "Obsidian vault", vault("~/Vault"), {}, {}});
  expected.defaults = {{"import", "obsidian-default"},
                       {"meeting", "obsidian-default"},
                       {"quick-note", "obsidian-default"}};
  EXPECT_EQ(*store, expected);

  // Without the variable a store is still made, with vault_path present and empty rather than left
  // out.
  env_.erase("KLOVI_NOTES_DIR");
  EXPECT_EQ(load()->profiles.at(0).config, vault(""));
}

TEST_F(ProfileLoaderTest, ReadsDocumentWithDefaultsForMissingMembers) {
  // The document holds a null credential_ref, unknown keys at two levels and a repeated id, and
  // none of these stops the load. The "fake" connector also decodes here, although
  // validateForWrite refuses it.
  put(R"({"v":1,"profiles":[)"
      R"({"profile_id":"a","connector":"markdown_folder","credential_ref":null,"extra":1},)"
      R"({"profile_id":"b","connector":"fake","display_name":"B","config":{"n":2.0},"template_id":"t"},)"
      R"({"profile_id":"a","connector":"obsidian"}],"unknown":true})");
  auto store = load();
  ASSERT_TRUE(store.has_value()) << store.error().description();
  ASSERT_EQ(store->profiles.size(), 3u);
  const DestinationProfile& a = store->profiles[0];
  EXPECT_EQ(a.displayName, "a");
  EXPECT_THAT(a.config, IsEmpty());
  EXPECT_FALSE(a.credentialRef.has_value());
  // The JSON text 2.0 has no fractional part and is read as an integer, so it compares equal to
  // integer 2.
  EXPECT_EQ(store->profiles[1].config.at("n"), JSONValue::integer(2));
  EXPECT_EQ(store->profiles[1].templateId, "t");
  EXPECT_THAT(store->defaults, IsEmpty());
  // Both profiles named "a" are kept in the list, but lookup returns a pointer to the earlier one.
  // Ids are matched with case, so "A" finds nothing.
  EXPECT_EQ(store->profile("a"), &store->profiles[0]) << "first match";
  EXPECT_EQ(store->profile("A"), nullptr);

  // Written back: display name and an empty config always present.
  EXPECT_EQ(SchemaCodec::encodeLine(a).value(),
            R"({"config":{},"connector":"markdown_folder","display_name":"a","profile_id":"a"})");
}

TEST(DestinationProfileTest, EqualityComparesConfigAsJsonValues) {
  DestinationProfile a = makeProfile("p", ConnectorType::obsidian,
                                     {{"n", JSONValue::integer(2)}, {"s", JSONValue::string("x")}});
  DestinationProfile b = makeProfile("p", ConnectorType::obsidian,
                                     {{"s", JSONValue::string("x")}, {"n", JSONValue::integer(2)}});
  EXPECT_EQ(a, b);
  // Built directly, number(2.0) stays a number and differs from integer 2, unlike the 2.0 that a
  // document load turns into an integer.
  b.config["n"] = JSONValue::number(2.0);
  EXPECT_NE(a, b) << "an integer never equals a number";
  b = a;
  b.templateId = "";
  EXPECT_NE(a, b) << "absent differs from empty";
}

TEST_F(ProfileLoaderTest, UndecodableDocumentsFail) {
  // Comparing whole errors pins the wording too. An invalid value is located by its path, such as
  // profiles[1].connector for the second entry, whereas a missing key is named alone. The list of
  // valid connectors leaves out "fake", even though that name can be read.
  const std::vector<std::pair<std::string, SchemaError>> cases = {
      {"", SchemaError::malformed("DestinationProfileStore", "not valid JSON")},
      {R"({"profiles":[]})",
       SchemaError::malformed("DestinationProfileStore", "missing required key \"v\"")},
      {R"({"v":2})", SchemaError::unsupportedVersion("DestinationProfileStore", 2, 1)},
      {R"({"v":1,"profiles":[{"profile_id":"a","connector":"obsidian"},)"
       R"({"profile_id":"b","connector":"dropbox"}]})",
       SchemaError::malformed("DestinationProfileStore",
                              "invalid value at \"profiles[1].connector\" (valid values: "
                              "obsidian, markdown_folder, apple_notes, notion)")},
      {R"({"v":1,"profiles":[{"connector":"obsidian"}]})",
       SchemaError::malformed("DestinationProfileStore", "missing required key \"profile_id\"")},
      {R"({"v":1,"defaults":{"meeting":3}})",
       SchemaError::malformed("DestinationProfileStore", "invalid value at \"defaults.meeting\"")},
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(bytes);
    put(bytes);
    auto store = load();
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), error) << store.error().description();
  }
}

// Two import kinds share the one key "import". A kind without an entry gives no id instead of
// falling back to another default.
TEST_F(ProfileLoaderTest, DefaultLookupByKind) {
  DestinationProfileStore store;
  store.defaults = {{"meeting", "m"}, {"import", "i"}};
  EXPECT_EQ(store.defaultProfileId(ArtifactKind::meeting), "m");
  EXPECT_EQ(store.defaultProfileId(ArtifactKind::importText), "i");
  EXPECT_EQ(store.defaultProfileId(ArtifactKind::importAudio), "i");
  EXPECT_EQ(store.defaultProfileId(ArtifactKind::quickNote), std::nullopt);
}

TEST(ProfileIdTest, Rules) {
  // Length runs from 1 to 64 and the characters are ASCII letters, digits, dot, underscore and
  // hyphen. Accented text fails in both its composed and decomposed form.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"obsidian-0123abcd.x_y", true},
      {std::string(64, 'p'), true},
      {std::string(65, 'p'), false},
      {"", false},
      {"with space", false},
      {"caf\xC3\xA9", false},
      {"e\xCC\x81", false},
      {"a/b", false},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(DestinationProfileStore::isValidProfileId(id), valid) << id;
  }
}

TEST(ValidateForWriteTest, ReportsEveryProblemInOrder) {
  DestinationProfileStore store;
  // Problems follow the profiles in store order, and within a profile the id rule comes before the
  // duplicate check and the connector check. The last entry breaks all three and yields three
  // messages, while the first "bad id" is not yet a duplicate.
  store.profiles = {makeProfile("good", ConnectorType::obsidian),
                    makeProfile("bad id", ConnectorType::notion),
                    makeProfile("good", ConnectorType::markdownFolder),
                    makeProfile("bad id", ConnectorType::fake)};
  // Given out of order on purpose: the messages come in key order, meeting before quick-note, and
  // the valid import entry adds none.
  store.defaults = {{"quick-note", "nope"}, {"meeting", "gone"}, {"import", "good"}};
  EXPECT_THAT(
      messagesOf(store.validateForWrite()),
      ElementsAre(
          "profile bad id: profile_id must be 1-64 characters from [A-Za-z0-9._-]",
          "profile good: duplicate profile_id (reads are first-match, so the duplicate would be "
          "shadowed)",
          "profile bad id: profile_id must be 1-64 characters from [A-Za-z0-9._-]",
          "profile bad id: duplicate profile_id (reads are first-match, so the duplicate would be "
          "shadowed)",
          "profile bad id: connector \"fake\" is reserved for tests and is never persisted",
          "defaults.meeting: no profile gone in this store",
          "defaults.quick-note: no profile nope in this store"));

  // Having no profiles is a problem of its own and does not stop the defaults from being checked.
  DestinationProfileStore empty;
  empty.defaults = {{"meeting", "x"}};
  EXPECT_THAT(messagesOf(empty.validateForWrite()),
              ElementsAre("destinations.json: no profiles",
                          "defaults.meeting: no profile x in this store"));

  // A store synthesized from an empty environment has a blank vault path and still passes, so
  // validation here does not judge connector settings.
  EXPECT_THAT(DestinationProfileLoader::synthesized({}).validateForWrite(), IsEmpty());
}

class ObsidianDestinationTest : public ::testing::Test {
 protected:
  ObsidianDestinationTest() {
    // Resolved paths are compared and stored, so the root must be free of links before expected
    // values are built from it. The buffer allocated by realpath is released after the copy.
    char* real = ::realpath(scratch_.path().c_str(), nullptr);
    root_ = real;
    std::free(real);
    ::mkdir((root_ + "/Vault").c_str(), 0700);
    ::symlink((root_ + "/Vault").c_str(), (root_ + "/alias").c_str());
  }
  // Passes the real file system, because the alias link made above can be matched to its target
  // just by resolving it on disk.
  std::optional<DestinationProfile> find(const DestinationProfileStore& store, std::string path,
                                         std::optional<std::string> preferring = std::nullopt) {
    return store.obsidianDestination(path, preferring, platform::FileSystem::posix(), system_);
  }

  testing::ScratchFolder scratch_;
  std::string root_;
  platform::FixedEnvironment system_{{}, ""};
};

TEST_F(ObsidianDestinationTest, FindsCandidateThroughTildeAndLink) {
  system_.set("HOME", root_);
  DestinationProfileStore store;
  // The first three are no candidates: the wrong connector, a blank path, and a path that is not a
  // string. The last two reach the same folder, one through a link and a trailing slash, the other
  // after its leading space is trimmed.
  store.profiles = {
      makeProfile("notes", ConnectorType::markdownFolder, vault(root_ + "/Vault")),
      makeProfile("blank", ConnectorType::obsidian, vault("  ")),
      makeProfile("numeric", ConnectorType::obsidian, {{"vault_path", JSONValue::integer(1)}}),
      makeProfile("first", ConnectorType::obsidian, vault(root_ + "/alias/")),
      makeProfile("second", ConnectorType::obsidian, vault(" " + root_ + "/Vault"))};

  // Without a preference the earliest matching profile wins. A preference changes the choice just
  // when it names a candidate: "notes" points at the same folder but is a markdown profile, so the
  // result stays "first".
  EXPECT_EQ(find(store, "~/Vault")->profileId, "first");
  EXPECT_EQ(find(store, "~/Vault", "second")->profileId, "second");
  EXPECT_EQ(find(store, "~/Vault", "notes")->profileId, "first");
  // A blank request gives nothing, and does not match the profile whose own path is blank.
  EXPECT_FALSE(find(store, " \n").has_value());
}

TEST_F(ObsidianDestinationTest, MintsProfileUnlessIdTaken) {
  DestinationProfileStore store;
  // The store is empty, so a new profile is returned. It is not added to the store, which is
  // passed by const reference.
  auto minted = find(store, root_ + "/alias");
  ASSERT_TRUE(minted.has_value());
  // The minted profile holds the resolved folder, so asking through the alias or through the real
  // path leads to the same settings.
  DestinationProfile expected{
      "", ConnectorType::obsidian, "Obsidian vault", vault(root_ + "/Vault"), {}, {}};
  // The fingerprint is taken while profileId is still empty; setting the id first would change the
  // input the expected value is computed from.
  expected.profileId = "obsidian-" + ProfileFingerprint::fingerprint(expected).value();
  EXPECT_EQ(*minted, expected);

  // The minted id already names a profile that points elsewhere.
  store.profiles.push_back(
      makeProfile(expected.profileId, ConnectorType::obsidian, vault(root_ + "/Other")));
  // The existing profile resolves to another folder and is no match, but its id equals the one to
  // be minted. Nothing is returned, since a second profile with that id would be shadowed on
  // lookup and refused on write.
  EXPECT_FALSE(find(store, root_ + "/Vault").has_value());
}

class ProfileWriterTest : public ::testing::Test {
 protected:
  // Smallest useful store that passes validateForWrite: one profile, and a default that names it.
  // Tests change a copy to break a single rule.
  DestinationProfileStore validStore() {
    DestinationProfileStore store;
    store.profiles = {makeProfile("notes", ConnectorType::markdownFolder,
                                  {{"folder_path", JSONValue::string("/n")}})};
    store.defaults = {{"meeting", "notes"}};
    return store;
  }

  testing::ScratchFolder scratch_;
  // Built from scratch_, so it must stay declared after it. The two parent folders do not exist
  // yet, which leaves their creation to the writer.
  std::string path_ = scratch_ / "config/klovi/destinations.json";
};

TEST_F(ProfileWriterTest, WritesOwnerOnlyDocumentThatReadsBack) {
  ASSERT_TRUE(DestinationProfileLoader::write(validStore(), path_, platform::FileSystem::posix()));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Group and others get no access to the document; the mask drops the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Sorted keys, no spaces and one closing newline make the output the same for equal stores.
  EXPECT_EQ(scratch_.read("config/klovi/destinations.json"),
            R"({"defaults":{"meeting":"notes"},"profiles":[{"config":{"folder_path":"/n"},)"
            R"("connector":"markdown_folder","display_name":"notes","profile_id":"notes"}],"v":1})"
            "\n");
  platform::FixedEnvironment system;
  auto loaded = DestinationProfileLoader::load({{"KLOVI_DESTINATIONS_FILE", path_}},
                                               platform::FileSystem::posix(), system);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, validStore());
  // The document is the sole name in its folder, so the write leaves no temporary file behind.
  EXPECT_THAT(scratch_.names("config/klovi"), ElementsAre("destinations.json"));
}

TEST_F(ProfileWriterTest, RefusesInvalidStoreAndWritesNothing) {
  DestinationProfileStore store = validStore();
  // Copying the one profile makes its id a duplicate, the single problem in this store.
  store.profiles.push_back(store.profiles[0]);
  auto written = DestinationProfileLoader::write(store, path_, platform::FileSystem::posix());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().errorClass, DeliveryErrorClass::config);
  EXPECT_EQ(written.error().message,
            "profile notes: duplicate profile_id (reads are first-match, so the duplicate would "
            "be shadowed)");
  struct stat st {};
  // Even the top folder is absent, which shows that validation comes before folders are created.
  // lstat also notices a link, where stat would follow it.
  EXPECT_NE(::lstat((scratch_ / "config").c_str(), &st), 0);
}

TEST_F(ProfileWriterTest, RefusesLinksAndIrregularFiles) {
  // The link leads to a regular file, so a check that followed it would pass. The writer judges
  // the link itself, and the target keeps its bytes.
  const std::string target = scratch_.write("real.json", "original");
  ::mkdir((scratch_ / "config").c_str(), 0700);
  ::mkdir((scratch_ / "config/klovi").c_str(), 0700);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  auto written =
      DestinationProfileLoader::write(validStore(), path_, platform::FileSystem::posix());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "destinations.json: " + path_ + " is not a regular file");
  EXPECT_EQ(scratch_.read("real.json"), "original");

  // The link is removed so that a FIFO can take the same path. Opening a FIFO for writing can
  // block until a reader appears, so the file type has to be examined without such an open.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  written = DestinationProfileLoader::write(validStore(), path_, platform::FileSystem::posix());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "destinations.json: " + path_ + " is not a regular file");
}

TEST_F(ProfileWriterTest, FileSystemFailuresMapToClasses) {
  platform::MemFileSystem mem;
  platform::FaultInjectingFileSystem faults(mem);
  // Both ways of creating a new file fail, and so does opening one, so no fallback among these can
  // hide the error. EACCES must then appear as the permission class, with the path and errno in
  // the message.
  faults.failAlways(platform::FaultInjectingFileSystem::Op::createUnnamedFile, EACCES);
  faults.failAlways(platform::FaultInjectingFileSystem::Op::createTempFile, EACCES);
  faults.failAlways(platform::FaultInjectingFileSystem::Op::open, EACCES);
  auto written = DestinationProfileLoader::write(validStore(), "/c/destinations.json", faults);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().errorClass, DeliveryErrorClass::permission);
  EXPECT_EQ(written.error().message,
            "destinations.json: cannot write /c/destinations.json: permission denied (errno 13)");
}

// A failure the platform reports without an errno (a write that took no
// bytes) says its cause in words, never errno 0's "success (errno 0)".
TEST_F(ProfileWriterTest, AFailureWithoutAnErrnoSaysItsCauseInWords) {
  platform::MemFileSystem mem;
  platform::FaultInjectingFileSystem faults(mem);
  // Files can still be created here; the fault strikes at the write itself. With no errno to
  // classify, the error falls into the io class.
  faults.failAlways(platform::FaultInjectingFileSystem::Op::write, 0);
  auto written = DestinationProfileLoader::write(validStore(), "/c/destinations.json", faults);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().errorClass, DeliveryErrorClass::io);
  EXPECT_EQ(written.error().message,
            "destinations.json: cannot write /c/destinations.json: write made no progress");
}

class ProfileLoaderOnDiskTest : public ::testing::Test {
 protected:
  // The explicit path variable bypasses the home folder lookup, so the given path is the one
  // opened on the real file system.
  [[nodiscard]] std::expected<DestinationProfileStore, SchemaError> loadFrom(
      const std::string& path) {
    platform::FixedEnvironment system;
    return DestinationProfileLoader::load({{"KLOVI_DESTINATIONS_FILE", path}},
                                          platform::FileSystem::posix(), system);
  }
  testing::ScratchFolder scratch_;
};

TEST_F(ProfileLoaderOnDiskTest, DanglingLinkCountsAsNothingAndFolderCannotBeRead) {
  const std::string link = scratch_ / "destinations.json";
  // The link exists but its target does not, which counts as a missing document and gives the
  // synthesized store rather than an error.
  ASSERT_EQ(::symlink((scratch_ / "missing").c_str(), link.c_str()), 0);
  auto store = loadFrom(link);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->profiles.at(0).profileId, "obsidian-default");

  const std::string folder = scratch_ / "folder.json";
  // A folder at the path is different from nothing at the path: loading fails instead of quietly
  // using defaults, and the error names the path.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  auto failed = loadFrom(folder);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            SchemaError::malformed("DestinationProfileStore", "cannot read " + folder));
}

TEST_F(ProfileLoaderOnDiskTest, LinkToDocumentIsRead) {
  // Reading follows a link that the writer would refuse to replace. The empty profile list loads
  // as it is, without the synthesized profile being added, although validateForWrite would report
  // it.
  const std::string target = scratch_.write("real.json", R"({"v":1,"profiles":[]})");
  const std::string link = scratch_ / "destinations.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto store = loadFrom(link);
  ASSERT_TRUE(store.has_value());
  EXPECT_THAT(store->profiles, IsEmpty());
}

}  // namespace
}  // namespace klovi::delivery
