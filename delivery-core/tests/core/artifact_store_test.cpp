/*
 * Exercises an artifact store that keeps one JSON file per id, mostly on an in-memory file system.
 * A call from the store goes through the fault layer, then the racing layer, then memory, while
 * the test helpers talk to memory directly and so see its true state. A manual clock drives the
 * file times that pruning and rewrite checks depend on. A second fixture runs on the real disk,
 * for symbolic links, folders in the wrong place and competing threads.
 */
#include "klovi/delivery/core/artifact_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "support/delivery_values.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::makeArtifact;
using ::testing::MatchesRegex;
using Op = platform::FaultInjectingFileSystem::Op;

// The folder doesn't exist until a save or a helper makes it. The expected messages in the save
// failure table spell this path out, so the two must change together.
constexpr const char* kDir = "/state/delivery/artifacts";

// Gives null when the error holds the other alternative, so a test can check the kind and the
// content in turn. The pointer leads into the argument, so the result object has to outlive it.
const DeliveryError* deliveryError(const ArtifactStoreError& error) {
  return std::get_if<DeliveryError>(&error);
}
// Counterpart of deliveryError, for refused ids and for file content the codec rejects.
const SchemaError* schemaError(const ArtifactStoreError& error) {
  return std::get_if<SchemaError>(&error);
}

// The exact bytes a saved file should hold: the encoded line plus one newline. That newline counts
// towards the size limit as well.
std::string encoded(const NoteArtifact& artifact) {
  return SchemaCodec::encodeLine(artifact).value() + "\n";
}

// Another writer wins the race: its file appears at the final name just
// before our link, or it appears and is gone again before we look twice.
class RacingFileSystem : public platform::FileSystemWrapper {
 public:
  explicit RacingFileSystem(platform::FileSystem& target) : FileSystemWrapper(target) {}

  // Save commits by linking its temp file to the final name, so this is the moment at which a
  // rival can get in. With neither field set, the call goes through unchanged.
  [[nodiscard]] std::expected<void, platform::Error> link(const std::string& existing,
                                                          const std::string& newPath) override {
    // The rival file must be in place before EEXIST is returned, because the store then looks at
    // it to decide between success and conflict. Writing to target() goes below this layer.
    if (winnerBytes) {
      EXPECT_TRUE(platform::writeFileAtomically(target(), newPath, *winnerBytes));
    }
    // With vanish alone, the link reports an existing name although no file is there, so the
    // store's next look finds nothing.
    if (vanish || winnerBytes) return std::unexpected(platform::Error::fromErrno(EEXIST, newPath));
    return FileSystemWrapper::link(existing, newPath);
  }

  // Once set, link calls fail with EEXIST after this content has been written to the requested
  // name.
  std::optional<std::string> winnerBytes;
  // Matters only while winnerBytes is unset; with both set, the rival file is still written and
  // stays.
  bool vanish = false;
};

class ArtifactStoreTest : public ::testing::Test {
 protected:
  // The clock starts at a fixed instant and moves only when a test advances it, so files saved
  // without an advance in between share a modification time.
  ArtifactStoreTest()
      : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))),
        mem_(clock_),
        race_(mem_),
        faults_(race_),
        store_(kDir, faults_) {}

  // Returns the lowest layer, so set-up and checks are not hit by injected faults or races.
  platform::FileSystem& fs() { return mem_; }
  // A failed listing gives an empty vector, so IsEmpty holds for a missing folder as well as for
  // an empty one. Temp files are listed too, which lets an exact match also prove that none was
  // left behind.
  std::vector<std::string> names() {
    auto entries = fs().listDirectory(kDir);
    std::vector<std::string> out;
    if (entries) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }
  // Places raw bytes under a raw name, without the store's id or content checks, and replaces a
  // file already there. A failed ASSERT here leaves only this helper, not the calling test.
  void put(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(fs().createDirectories(kDir, 0777));
    ASSERT_TRUE(platform::writeFileAtomically(fs(), std::string(kDir) + "/" + name, bytes));
  }

  // Declaration order matters: members are initialised in this order, and the later ones are built
  // on the earlier ones.
  platform::ManualClock clock_;
  platform::MemFileSystem mem_;
  RacingFileSystem race_;
  platform::FaultInjectingFileSystem faults_;
  ArtifactStore store_;
};

struct IdCase {
  std::string id;
  std::string detail;  // empty: valid
};

// The cases also fix the order of the checks: 129 spaces are reported as too long, not as bad
// characters. The names "." and ".." consist of allowed characters, so they need a rule of their
// own.
TEST(ArtifactIdTest, Rules) {
  const std::vector<IdCase> cases = {
      {"a", ""},
      {"2026-01-02_meeting.v1", ""},
      {std::string(128, 'x'), ""},
      {"", "empty"},
      {std::string(129, 'x'), "longer than 128 characters"},
      {std::string(129, ' '), "longer than 128 characters"},
      {".", "reserved name"},
      {"..", "reserved name"},
      {"a/b", "contains characters outside [A-Za-z0-9._-]"},
      {"a b", "contains characters outside [A-Za-z0-9._-]"},
      {"caf\xC3\xA9", "contains characters outside [A-Za-z0-9._-]"},
      {"e\xCC\x81", "contains characters outside [A-Za-z0-9._-]"},
      // 128 letters each carrying a combining accent: 128 characters, not 256.
      {[] {
         std::string s;
         // Adds three bytes per step, 384 in total. A limit counted in bytes or code points would
         // report the length here instead of the characters.
         for (int i = 0; i < 128; ++i) s += "e\xCC\x81";
         return s;
       }(),
       "contains characters outside [A-Za-z0-9._-]"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    auto result = ArtifactStore::validate(c.id);
    // An empty detail marks a valid id, so there is no error to compare.
    if (c.detail.empty()) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SchemaError::malformed("artifact_id", c.detail));
  }
  // A folder given with a trailing slash must not lead to a double slash in the path.
  platform::MemFileSystem fs;
  EXPECT_EQ(ArtifactStore("/x/", fs).path("a1").value(), "/x/a1.json");
}

TEST_F(ArtifactStoreTest, SaveThenLoadRoundTrips) {
  const NoteArtifact artifact = makeArtifact("a1");
  ASSERT_TRUE(store_.save(artifact));
  EXPECT_THAT(names(), ElementsAre("a1.json"));
  EXPECT_EQ(platform::readFile(fs(), std::string(kDir) + "/a1.json").value(), encoded(artifact));
  // Only the owner may read or write a saved artifact.
  EXPECT_EQ(fs().stat(std::string(kDir) + "/a1.json")->mode, 0600u);
  auto loaded = store_.load("a1");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, artifact);
  EXPECT_TRUE(store_.exists("a1"));
  EXPECT_FALSE(store_.exists("a2"));
  // An id that breaks the rules is answered with false, as exists has no way to report an error.
  EXPECT_FALSE(store_.exists(".."));
}

TEST_F(ArtifactStoreTest, SavingSameArtifactAgainLeavesFileUntouched) {
  ASSERT_TRUE(store_.save(makeArtifact("a1")));
  const auto first = fs().stat(std::string(kDir) + "/a1.json")->modified;
  // Without this step a rewritten file would carry the same time as before, and the comparison
  // below would pass for the wrong reason.
  clock_.advance(std::chrono::hours(1));
  ASSERT_TRUE(store_.save(makeArtifact("a1")));
  EXPECT_EQ(fs().stat(std::string(kDir) + "/a1.json")->modified, first);
  EXPECT_THAT(names(), ElementsAre("a1.json"));
}

TEST_F(ArtifactStoreTest, ExistingFileDecides) {
  const NoteArtifact artifact = makeArtifact("a1");
  // The same record in another key order and spacing is accepted.
  auto reordered =
      R"({"title":"Standup", "v":1,"summary_status":"ok","source":{"type":"live","label":""},)"
      R"("kind":"meeting","created_at":1700000000,"artifact_id":"a1",)"
      R"("content":{"markdown":"# Standup\n\nNotes.\n","sections":{"transcript_markdown":""}}})";
  // Proves that the sample is valid and equal to the artifact. Otherwise the accepted case below
  // would not show that save compares records rather than bytes.
  ASSERT_TRUE(SchemaCodec::decode<NoteArtifact>(reordered).has_value());
  ASSERT_EQ(SchemaCodec::decode<NoteArtifact>(reordered).value(), artifact);

  // The flag says whether save should succeed. A different record, an empty file and a record with
  // another version are all refused, so a file that can't be read as the same record is never
  // overwritten here.
  const std::vector<std::pair<std::string, bool>> cases = {
      {reordered, true},
      {encoded(makeArtifact("a1", "# Other\n")), false},
      {"", false},
      {R"({"v":2,"artifact_id":"a1"})", false},
  };
  for (const auto& [existing, accepted] : cases) {
    SCOPED_TRACE(existing);
    put("a1.json", existing);
    auto result = store_.save(artifact);
    // The bytes must stay as they were in both outcomes: an accepted save keeps the old spacing
    // and key order too.
    EXPECT_EQ(platform::readFile(fs(), std::string(kDir) + "/a1.json").value(), existing);
    EXPECT_THAT(names(), ElementsAre("a1.json"));
    if (accepted) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const DeliveryError* e = deliveryError(result.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->errorClass, DeliveryErrorClass::conflict);
    // Conflicts are retryable by default, but here a retry would meet the same file again, so the
    // store reports false.
    EXPECT_FALSE(e->retryable);
    EXPECT_EQ(e->message, "artifact a1 already exists with different content");
  }
}

// A file that exists but is empty counts as damaged, not as missing, so the error comes from the
// codec instead of being notFound.
TEST_F(ArtifactStoreTest, EmptyFileLoadsAsCodecError) {
  put("a1.json", "");
  auto loaded = store_.load("a1");
  ASSERT_FALSE(loaded.has_value());
  const SchemaError* e = schemaError(loaded.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, SchemaError::malformed("NoteArtifact", "not valid JSON"));
}

TEST_F(ArtifactStoreTest, LoadOfMissingArtifactIsNotFound) {
  auto loaded = store_.load("a1");
  ASSERT_FALSE(loaded.has_value());
  const DeliveryError* e = deliveryError(loaded.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->errorClass, DeliveryErrorClass::notFound);
  EXPECT_EQ(e->message, "no artifact a1");
  // A malformed id gives a SchemaError rather than notFound. The temporary result lives until the
  // end of this statement, which is long enough for the pointer check.
  EXPECT_NE(schemaError(store_.load("a/b").error()), nullptr);
}

// A record of exactly the maximum size must both save and load; a slightly larger one must be
// refused without leaving a file.
TEST_F(ArtifactStoreTest, SizeLimitIsInclusive) {
  NoteArtifact artifact = makeArtifact("big", "");
  // Measured with empty markdown and including the final newline, so that filling up the
  // difference lands exactly on the limit.
  const size_t base = encoded(artifact).size();
  // Plain letters are written as they are, so each adds exactly one byte.
  artifact.content.markdown.assign(ArtifactStore::maxArtifactBytes - base, 'x');
  ASSERT_TRUE(store_.save(artifact));
  auto loaded = store_.load("big");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(fs().stat(std::string(kDir) + "/big.json")->size, ArtifactStore::maxArtifactBytes);
  EXPECT_EQ(loaded->content.markdown.size(), artifact.content.markdown.size());

  // The new id is three letters longer and the text gains one, which puts the record four bytes
  // over the limit.
  artifact.artifactId = "bigger";
  artifact.content.markdown.push_back('x');
  auto result = store_.save(artifact);
  ASSERT_FALSE(result.has_value());
  const DeliveryError* e = deliveryError(result.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->errorClass, DeliveryErrorClass::io);
  // An io error is retryable by default, but the same record would be too large again.
  EXPECT_FALSE(e->retryable);
  EXPECT_EQ(e->message, "artifact bigger is larger than the 67108864-byte limit");
  EXPECT_THAT(names(), ElementsAre("big.json"));
}

TEST_F(ArtifactStoreTest, OversizedFileIsNotRead) {
  // One byte over the limit. Blanks are not valid JSON either, so getting the size message shows
  // that the size is checked before the content is decoded.
  put("a1.json", std::string(ArtifactStore::maxArtifactBytes + 1, ' '));
  auto loaded = store_.load("a1");
  ASSERT_FALSE(loaded.has_value());
  const DeliveryError* e = deliveryError(loaded.error());
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->retryable);
  EXPECT_EQ(e->message,
            std::string("artifacts: ") + kDir + "/a1.json is larger than the 67108864-byte limit");
}

// The link fails with EEXIST, yet save succeeds because the file that won holds the same record.
// The single name shows that the loser's temp file is gone.
TEST_F(ArtifactStoreTest, LostRaceToEqualRecordSucceeds) {
  race_.winnerBytes = encoded(makeArtifact("a1"));
  ASSERT_TRUE(store_.save(makeArtifact("a1")));
  EXPECT_THAT(names(), ElementsAre("a1.json"));
}

TEST_F(ArtifactStoreTest, LostRaceToDifferentRecordConflicts) {
  race_.winnerBytes = encoded(makeArtifact("a1", "# theirs\n"));
  auto result = store_.save(makeArtifact("a1"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(deliveryError(result.error())->message,
            "artifact a1 already exists with different content");
  // The rival's bytes must survive; losing the race may not overwrite them.
  EXPECT_EQ(platform::readFile(fs(), std::string(kDir) + "/a1.json").value(), *race_.winnerBytes);
  EXPECT_THAT(names(), ElementsAre("a1.json"));
}

// The link says the name is taken, but the file can't be found afterwards. There is nothing to
// compare, so save can claim neither success nor different content, and a new attempt may work.
TEST_F(ArtifactStoreTest, WinnerVanishingMidSaveIsRetryableConflict) {
  race_.vanish = true;
  auto result = store_.save(makeArtifact("a1"));
  ASSERT_FALSE(result.has_value());
  const DeliveryError* e = deliveryError(result.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->errorClass, DeliveryErrorClass::conflict);
  EXPECT_TRUE(e->retryable);
  EXPECT_EQ(e->message, "artifact a1 vanished mid-save");
  EXPECT_THAT(names(), IsEmpty());
}

// One way for a save to fail, and the error expected from it. The message is a regular expression
// because temp file names end in six characters that can't be predicted.
struct SaveFailureCase {
  const char* name;
  Op op;
  int err;
  DeliveryErrorClass errorClass;
  bool retryable;
  std::string messageRegex;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

class ArtifactSaveFailureTest : public ArtifactStoreTest,
                                public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(ArtifactSaveFailureTest, LeavesNothingBehind) {
  const SaveFailureCase& c = GetParam();
  // Made below the fault layer, so the folder exists even in the case where creating it fails.
  // That case still expects an error, which shows that save asks for the folder whether or not it
  // is there.
  ASSERT_TRUE(fs().createDirectories(kDir, 0777));
  faults_.failAlways(c.op, c.err);
  auto result = store_.save(makeArtifact("a1"));
  ASSERT_FALSE(result.has_value());
  const DeliveryError* e = deliveryError(result.error());
  ASSERT_NE(e, nullptr) << describe(result.error());
  EXPECT_EQ(e->errorClass, c.errorClass);
  EXPECT_EQ(e->retryable, c.retryable);
  // MatchesRegex has to match the whole message, not just a part of it.
  EXPECT_THAT(e->message, MatchesRegex(c.messageRegex));
  // This covers temp files as well: a failed write, flush or link must remove the one it was
  // using.
  EXPECT_THAT(names(), IsEmpty());
}

// The cases cover making the folder, creating, writing and flushing the temp file, linking it, and
// reading the existing file. The errno decides the class: EACCES and EPERM become permission and
// are final, while EIO and ENOSPC become io and can be retried. The last argument builds the test
// names, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArtifactSaveFailureTest,
    ::testing::Values(
        SaveFailureCase{
            "FolderDenied", Op::createDirectories, EACCES, DeliveryErrorClass::permission, false,
            "artifacts: cannot create /state/delivery/artifacts: permission denied \\(errno 13\\)"},
        SaveFailureCase{"TempDenied", Op::createTempFile, EACCES, DeliveryErrorClass::permission,
                        false,
                        "artifacts: cannot create a temp file in /state/delivery/artifacts: "
                        "permission denied \\(errno 13\\)"},
        SaveFailureCase{
            "TempIo", Op::createTempFile, EIO, DeliveryErrorClass::io, true,
            "artifacts: cannot create a temp file in .*: input/output error \\(errno 5\\)"},
        SaveFailureCase{"DiskFull", Op::write, ENOSPC, DeliveryErrorClass::io, true,
                        "artifacts: /state/delivery/artifacts/\\.tmp\\.[A-Za-z0-9]{6}: write "
                        "failed: no space left on device \\(errno 28\\)"},
        SaveFailureCase{
            "FlushFails", Op::sync, EIO, DeliveryErrorClass::io, true,
            "artifacts: cannot flush /state/delivery/artifacts/\\.tmp\\.[A-Za-z0-9]{6}: "
            "input/output error \\(errno 5\\)"},
        SaveFailureCase{"LinkNotPermitted", Op::link, EPERM, DeliveryErrorClass::permission, false,
                        "artifacts: cannot commit /state/delivery/artifacts/a1\\.json: "
                        "operation not permitted \\(errno 1\\)"},
        SaveFailureCase{"ReadExistingDenied", Op::open, EACCES, DeliveryErrorClass::permission,
                        false,
                        "artifacts: cannot read /state/delivery/artifacts/a1\\.json: "
                        "permission denied \\(errno 13\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArtifactStoreTest, ListIdsKeepsOnlyArtifactFiles) {
  EXPECT_THAT(store_.listIds().value(), IsEmpty()) << "a missing folder lists nothing";
  // Only the first two are artifacts. The suffix is case-sensitive, ".json" leaves an empty id,
  // "...json" leaves the reserved "..", and "bad id" contains a space.
  for (const char* name : {"b.json", "Z.json", "a.JSON", ".json", "...json", ".tmp.AbC123",
                           "bad id.json", "notes.txt"}) {
    put(name, "{}");
  }
  // A folder and a symbolic link with well-formed names must be left out as well, even though the
  // link leads to a real artifact.
  ASSERT_TRUE(fs().createDirectory(std::string(kDir) + "/dir.json", 0777));
  ASSERT_TRUE(fs().symlink(std::string(kDir) + "/b.json", std::string(kDir) + "/link.json"));
  // Ids are sorted by byte value, so the capital Z comes before the small b.
  EXPECT_THAT(store_.listIds().value(), ElementsAre("Z", "b"));
}

// Only the parent is created, which leaves the folder's own name free to be taken by a regular
// file.
TEST_F(ArtifactStoreTest, ListIdsOfFileIsNotADirectory) {
  ASSERT_TRUE(fs().createDirectories("/state/delivery", 0777));
  ASSERT_TRUE(platform::writeFileAtomically(fs(), kDir, "x"));
  auto ids = store_.listIds();
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().errorClass, DeliveryErrorClass::io);
  EXPECT_EQ(ids.error().message, std::string("artifacts: ") + kDir + " is not a directory");
}

TEST_F(ArtifactStoreTest, ListIdsUnreadableFolderIsPermission) {
  // The folder has to exist, so that the error can only come from the injected fault; a missing
  // folder would give an empty list.
  ASSERT_TRUE(fs().createDirectories(kDir, 0777));
  faults_.failAlways(Op::listDirectory, EACCES);
  auto ids = store_.listIds();
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().errorClass, DeliveryErrorClass::permission);
  EXPECT_EQ(ids.error().message, std::string("artifacts: cannot list ") + kDir);
}

TEST_F(ArtifactStoreTest, PruneKeepsNewestDelivered) {
  // d1 oldest ... d4 newest; d2 and d3 share a modification time.
  for (const char* id : {"d1", "d2", "d3", "d4", "open"}) {
    // Skipping the advance for d3 gives it the time of d2, so the tie rule is tested along with
    // the age order.
    if (std::string(id) != "d3") clock_.advance(std::chrono::minutes(1));
    ASSERT_TRUE(store_.save(makeArtifact(id)));
  }
  // "gone" is marked delivered but has no file and is simply passed over. "open" has a file but is
  // not in the set, so it must survive all three calls.
  const std::set<std::string> delivered = {"d1", "d2", "d3", "d4", "gone"};

  // A negative count removes nothing; it is not treated as zero.
  EXPECT_THAT(store_.pruneDelivered(delivered, -1).value(), IsEmpty());
  EXPECT_THAT(store_.listIds().value(), ElementsAre("d1", "d2", "d3", "d4", "open"));

  // From newest to oldest the order is d4, d3, d2, d1, with the larger id first in the tie.
  // Keeping two leaves d4 and d3, and the removed ids are returned in that same order.
  EXPECT_THAT(store_.pruneDelivered(delivered, 2).value(), ElementsAre("d2", "d1"));
  EXPECT_THAT(store_.listIds().value(), ElementsAre("d3", "d4", "open"));

  // Zero removes the remaining delivered files. "open" does not count towards the number kept.
  EXPECT_THAT(store_.pruneDelivered(delivered, 0).value(), ElementsAre("d4", "d3"));
  EXPECT_THAT(store_.listIds().value(), ElementsAre("open"));
}

// The clock stands still between the saves, so only the id can decide which one stays.
TEST_F(ArtifactStoreTest, PruneTieKeepsLargerId) {
  ASSERT_TRUE(store_.save(makeArtifact("x1")));
  ASSERT_TRUE(store_.save(makeArtifact("x2")));
  EXPECT_THAT(store_.pruneDelivered({"x1", "x2"}, 1).value(), ElementsAre("x1"));
  EXPECT_THAT(store_.listIds().value(), ElementsAre("x2"));
}

// Runs on the real file system. scratch_ must be declared before store_, whose initialiser uses
// it.
class ArtifactStoreOnDiskTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_;
  ArtifactStore store_{scratch_ / "artifacts", platform::FileSystem::posix()};
};

TEST_F(ArtifactStoreOnDiskTest, SymbolicLinkIsNotFollowedByLoad) {
  ASSERT_TRUE(store_.save(makeArtifact("real")));
  const std::string link = scratch_ / "artifacts/a1.json";
  ASSERT_EQ(::symlink((scratch_ / "artifacts/real.json").c_str(), link.c_str()), 0);
  auto loaded = store_.load("a1");
  ASSERT_FALSE(loaded.has_value());
  const DeliveryError* e = deliveryError(loaded.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->errorClass, DeliveryErrorClass::io);
  // The number 40 is ELOOP on Linux, the error for opening a path whose last part is a link when
  // links must not be followed.
  EXPECT_EQ(e->message,
            "artifacts: cannot read " + link + ": too many levels of symbolic links (errno 40)");
  // Unlike load, exists looks through the link, so it is true here while the target is present.
  EXPECT_TRUE(store_.exists("a1"));

  // With the target missing, exists gives false, yet save still fails because the link itself
  // occupies the name.
  const std::string dangling = scratch_ / "artifacts/a2.json";
  ASSERT_EQ(::symlink((scratch_ / "nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(store_.exists("a2"));
  EXPECT_FALSE(store_.save(makeArtifact("a2")).has_value());
}

TEST_F(ArtifactStoreOnDiskTest, FolderInPlaceOfArtifact) {
  const std::string path = scratch_ / "artifacts/a1.json";
  // Nothing has been saved yet, so the parent folder has to be made by hand before the folder that
  // takes the artifact's place.
  ASSERT_EQ(::mkdir((scratch_ / "artifacts").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  auto loaded = store_.load("a1");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(deliveryError(loaded.error())->message,
            "artifacts: " + path + " is not a regular file");
}

// Eight threads save the same record at once. Whichever loses the race should find an equal file
// and succeed too, leaving one file and no temp files.
TEST_F(ArtifactStoreOnDiskTest, ConcurrentSavesOfOneArtifactAllSucceedOnce) {
  std::vector<std::thread> writers;
  // Threads write to separate int elements, which is free of data races; a vector of bool packs
  // its elements together and would not be.
  std::vector<int> ok(8, 0);
  for (size_t i = 0; i < ok.size(); ++i) {
    // The index is captured by value because the loop changes it while the thread may still be
    // running.
    writers.emplace_back([&, i] { ok[i] = store_.save(makeArtifact("same")).has_value(); });
  }
  // The results may be read only after the threads have been joined.
  for (auto& t : writers) t.join();
  EXPECT_THAT(ok, ::testing::Each(1));
  EXPECT_THAT(scratch_.names("artifacts"), ElementsAre("same.json"));
  struct stat st {};
  ASSERT_EQ(::stat((scratch_ / "artifacts/same.json").c_str(), &st), 0);
  // The mask removes the file type bits and leaves just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(scratch_.read("artifacts/same.json"), encoded(makeArtifact("same")));
}

}  // namespace
}  // namespace klovi::delivery
