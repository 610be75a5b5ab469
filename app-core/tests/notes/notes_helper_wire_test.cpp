// The helper wire: frames over real pipes (limits, leftovers, the end of
// the stream), the JSON records, the flattened descriptors and the bounds.
#include "klovi/app/notes/notes_helper_wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "klovi/platform/pipe.h"

namespace klovi::app {
namespace {

using Wire = NotesHelperWire;
using Kind = Wire::ReadOutcome::Kind;
using D = AppleEventDescriptor;

// Each test runs over a fresh pipe, with the frame reader on one end and raw bytes or the wire's
// own writer on the other. Both ends stay open until a test closes one, so a test that expects the
// end of the stream must close the write end first, or the reader would wait for more bytes.
class NotesHelperWireTest : public ::testing::Test {
 public:
  void put(std::string_view bytes) {
    // One thread both writes and reads, so the bytes must fit in the pipe's buffer: a larger
    // payload would block here before any reader ran.
    ASSERT_EQ(::write(pipe_.write.fd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  platform::Pipe pipe_ = *platform::Pipe::create();
};

// The limit counts the frame without its newline: ten digits pass, eleven do not. The second
// tooLarge shows that the reader does not resynchronise at the next newline, so "next" is never
// handed out.
TEST_F(NotesHelperWireTest, AFrameAtTheLimitPassesAndOneByteMoreOverflowsForGood) {
  Wire::FrameReader reader(pipe_.read.fd(), 10);
  put("0123456789\n01234567890\nnext\n");
  auto atLimit = reader.next();
  ASSERT_EQ(atLimit.kind, Kind::frame);
  EXPECT_EQ(atLimit.frame, "0123456789");
  EXPECT_EQ(reader.next().kind, Kind::tooLarge);
  EXPECT_EQ(reader.next().kind, Kind::tooLarge);
}

TEST_F(NotesHelperWireTest, ALongLineWithoutANewlineOverflowsBeforeItEnds) {
  Wire::FrameReader reader(pipe_.read.fd(), 100);
  // The write end is still open and no newline is coming, so a reader that checked the length only
  // at the end of a line would hang here.
  put(std::string(101, 'a'));
  EXPECT_EQ(reader.next().kind, Kind::tooLarge);
}

TEST_F(NotesHelperWireTest, FramesInOneReadComeOneByOneAndAnUnendedRestIsDropped) {
  Wire::FrameReader reader(pipe_.read.fd(), Wire::maxFrameBytes);
  put("first\n\nthird\ntorn");
  // Without this close the last next() would block, since "torn" has no newline and more bytes
  // could still arrive.
  pipe_.write.close();
  EXPECT_EQ(reader.next().frame, "first");
  auto empty = reader.next();
  EXPECT_EQ(empty.kind, Kind::frame);
  EXPECT_EQ(empty.frame, "");
  EXPECT_EQ(reader.next().frame, "third");
  EXPECT_EQ(reader.next().kind, Kind::endOfStream);
}

TEST_F(NotesHelperWireTest, ReadingAClosedDescriptorIsAnIoError) {
  Wire::FrameReader reader(-1, 10);
  auto outcome = reader.next();
  EXPECT_EQ(outcome.kind, Kind::ioError);
  EXPECT_EQ(outcome.error, EBADF);
}

TEST_F(NotesHelperWireTest, RequestsAndResponsesRoundTripWithSlashesBare) {
  // The last argument holds a raw newline, a tab and a control byte. They have to be escaped in
  // the JSON, because a newline ends a frame; the count below finds just the terminating one.
  const auto request =
      Wire::Request::make(NotesAppleScript::Handler::setNoteBody,
                          {"x-coredata://u/ICNote/p1", "1|2", "<a href=\"a/b\">\n\t\x01</a>"});
  auto frame = Wire::encode(request);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->back(), '\n');
  EXPECT_EQ(std::count(frame->begin(), frame->end(), '\n'), 1);
  EXPECT_NE(frame->find("x-coredata://u/ICNote/p1"), std::string::npos);
  // The decoder takes a frame as the reader hands it out, without its newline, hence the size less
  // one.
  EXPECT_EQ(Wire::decodeRequest(std::string_view(*frame).substr(0, frame->size() - 1)), request);

  const auto fault = Wire::Response::withFault({-1743, "no"});
  auto encoded = Wire::encode(fault);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, "{\"v\":1,\"ok\":false,\"code\":-1743,\"message\":\"no\"}\n");
  EXPECT_EQ(Wire::decodeResponse(std::string_view(*encoded).substr(0, encoded->size() - 1)), fault);
}

TEST_F(NotesHelperWireTest, FramesOfTheWrongShapeDecodeToNothing) {
  // Apart from the first three, each request breaks one thing in an otherwise valid record. The
  // version must be the integer 1: 2 is refused, and so is 1.0, though equal in value.
  const std::string_view badRequests[] = {
      "",
      "not json",
      "[1]",
      R"({"v":2,"handler":"klovinotebyid","arguments":[]})",
      R"({"v":1.0,"handler":"klovinotebyid","arguments":[]})",
      R"({"v":1,"handler":"klovinotebyid"})",
      R"({"v":1,"handler":7,"arguments":[]})",
      R"({"v":1,"handler":"klovinotebyid","arguments":[1]})",
      R"({"v":1,"handler":null,"arguments":[]})",
  };
  for (std::string_view frame : badRequests) EXPECT_FALSE(Wire::decodeRequest(frame)) << frame;
  const std::string_view badResponses[] = {R"({"v":1})", R"({"ok":true})", R"({"v":1,"ok":"yes"})",
                                           R"({"v":1,"ok":false,"code":"7"})"};
  for (std::string_view frame : badResponses) EXPECT_FALSE(Wire::decodeResponse(frame)) << frame;
  // Unknown fields are skipped rather than refused, and a null code below counts as an absent one.
  auto extra = Wire::decodeResponse(R"({"v":1,"ok":true,"descriptor":"QQ==","later":{"x":1}})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->descriptor, "QQ==");
  auto nulls = Wire::decodeResponse(R"({"v":1,"ok":false,"code":null,"message":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->code);
}

TEST_F(NotesHelperWireTest, DescriptorsFlattenAndComeBackExactly) {
  // Every byte value, zero included, has to survive, as do an empty text and an empty list.
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  const D descriptor = D::list({D::texts({"id", "", allBytes}), D::text("x"), D::list({})});
  auto flat = Wire::flatten(descriptor);
  ASSERT_TRUE(flat);
  EXPECT_EQ(Wire::unflatten(*flat), descriptor);
  // Decoding is strict: short padding, a line break inside the text, characters outside the base64
  // alphabet and, in "QR==", stray bits beneath the padding are each refused.
  const std::string_view unreadable[] = {"", "QQ=", "QUJD\nREVG", "S0FFMQ==", "!!!!", "QR=="};
  for (std::string_view text : unreadable) EXPECT_FALSE(Wire::unflatten(text)) << text;
}

TEST_F(NotesHelperWireTest, DeeplyNestedOrOverlongDescriptorsAreRefused) {
  // Twenty lists around one text. Flattening them succeeds, so the refusal comes from the depth
  // check on the reading side.
  D deep = D::text("x");
  for (int i = 0; i < 20; ++i) deep = D::list({deep});
  EXPECT_FALSE(Wire::unflatten(*Wire::flatten(deep)));
  // A list that claims more items than its bytes can hold.
  EXPECT_FALSE(D::unflatten(std::string("KAE1L\xff\xff\xff\xff", 9)));
  // The length field claims five bytes but three follow. The literal is split so that "abc" is not
  // read as part of the hex escape, and the size 12 is given because the zero bytes would
  // otherwise end the string.
  EXPECT_FALSE(
      D::unflatten(std::string("KAE1T\x00\x00\x00\x05"
                               "abc",
                               12)));
}

TEST_F(NotesHelperWireTest, MessagesAreBoundedOnWholeCharacters) {
  const std::string exact(4096, 'a');
  EXPECT_EQ(Wire::bounded(exact), exact);
  // 4092 + 2 + 2 + 1 is 4097 bytes, one too many. The ellipsis takes 3, which leaves 4093, but a
  // cut there would split the first two-byte character, so it falls back to 4092 and the result
  // has 4095 bytes.
  const std::string cut = Wire::bounded(std::string(4092, 'a') + "\u00e9\u00e9b");
  EXPECT_LE(cut.size(), 4096u);
  EXPECT_EQ(cut, std::string(4092, 'a') + "\u2026");
  EXPECT_EQ(Wire::bounded(std::string(4097, 'a')), std::string(4093, 'a') + "\u2026");
}

TEST_F(NotesHelperWireTest, TheEscapedSizeBoundCountsQuotesAndControlBytes) {
  EXPECT_EQ(Wire::encodedPayloadUpperBound({}), 2u);
  // Two brackets, two quotes, one byte each for a and b and two for the escaped quote make 8. In
  // the next case 3 is the brackets and a comma, each argument adds 2 for its quotes, a control
  // byte counts 6 and a backslash 2.
  EXPECT_EQ(Wire::encodedPayloadUpperBound({"a\"b"}), 8u);
  EXPECT_EQ(Wire::encodedPayloadUpperBound({"\x01", "\\"}), 3u + 2 + 6 + 2 + 2);
  const std::vector<std::string> arguments = {"\x01\x02\"\\/\u00e9", "plain"};
  auto frame = Wire::encode(Wire::Request{1, "h", arguments});
  ASSERT_TRUE(frame);
  // No argument contains a bracket, so the first "[" and the last "]" enclose exactly the encoded
  // argument array.
  const size_t open = frame->find('[');
  EXPECT_LE(frame->rfind(']') - open + 1, Wire::encodedPayloadUpperBound(arguments));
}

TEST_F(NotesHelperWireTest, AWriteWithItsDeadlinePassedWritesNothing) {
  auto& clock = platform::Clock::real();
  // The deadline is the present moment, so it has been reached before the first byte could go out.
  // The end of stream below shows that no whole frame entered the pipe.
  auto outcome = Wire::writeFrame("frame\n", pipe_.write.fd(), clock.monotonicNow(), clock);
  EXPECT_EQ(outcome.kind, Wire::WriteOutcome::Kind::timedOut);
  pipe_.write.close();
  Wire::FrameReader reader(pipe_.read.fd(), 100);
  EXPECT_EQ(reader.next().kind, Kind::endOfStream);
}

TEST_F(NotesHelperWireTest, AWriteToAPipeWithoutReaderFailsWithEpipeNotASignal) {
  pipe_.read.close();
  auto& clock = platform::Clock::real();
  // The deadline is far off so that the missing reader, not the time, decides the outcome. An
  // unguarded write would raise SIGPIPE and by default end the test process.
  auto outcome = Wire::writeFrame("frame\n", pipe_.write.fd(),
                                  clock.monotonicNow() + std::chrono::seconds(30), clock);
  EXPECT_EQ(outcome.kind, Wire::WriteOutcome::Kind::failed);
  EXPECT_EQ(outcome.error, EPIPE);
}

}  // namespace
}  // namespace klovi::app
