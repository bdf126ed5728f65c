/*
 * Exercises LocalStream over real Unix socket pairs, with either a second stream or a bare
 * descriptor as the peer. Signals arrive while wait_until runs the event loop, and Recorder
 * gathers them, so the tests can check the order of data and disconnect. Covered are transfers
 * larger than the socket buffer, a peer that leaves or does not read, taking lines, and deletion
 * from within a signal.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QByteArray>

#include "desktop_support.h"
#include "link/local_stream.h"

namespace shiye::desktop {
namespace {

using testing::wait_until;

// `near` owns its stream, but nothing closes `far` by itself: the test does it, often as the event
// under test.
struct Pair {
  std::unique_ptr<LocalStream> near;
  int far = -1;  // a plain descriptor: the test plays the peer by hand
};

Pair connected_pair() {
  std::array<int, 2> fds{};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
  return {std::make_unique<LocalStream>(fds[0]), fds[1]};
}

// Bytes that differ from one position to the next, so a lost or repeated
// piece shows.
QByteArray pattern(qsizetype size) {
  // The first values are 0, 131 and 11 (262 % 251). The step of 131 alone would repeat after 251
  // bytes; i / 4096 shifts the sequence by one more at each 4096-byte block.
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4096) % 251);
  return bytes;
}

// Counts the stream's signals in the order they come.
struct Recorder {
  // The lambdas keep `this` without a context object, so a Recorder must not be moved, and the
  // stream must not signal once it is gone.
  explicit Recorder(LocalStream& stream) {
    QObject::connect(&stream, &LocalStream::readyRead, [this, &stream] {
      EXPECT_EQ(disconnects, 0) << "data after the disconnect";
      received += stream.take_all();
    });
    QObject::connect(&stream, &LocalStream::disconnected, [this] { ++disconnects; });
  }
  QByteArray received;
  int disconnects = 0;
};

TEST(LocalStreamTest, MoreThanTheSocketHoldsArrivesWholeBothWays) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
  LocalStream a(fds[0]);
  LocalStream b(fds[1]);
  Recorder at_a(a);
  Recorder at_b(b);
  // Several times the kernel's socket buffer, in pieces of uneven size.
  const QByteArray to_b = pattern(9 * 1024 * 1024 + 17);
  const QByteArray to_a = pattern(3 * 1024 * 1024 + 5).toBase64();
  // 9,437,201 bytes make 14 writes: 13 of 700,001 and a last one of 337,188.
  for (qsizetype at = 0; at < to_b.size(); at += 700'001) {
    ASSERT_TRUE(
        a.write(QByteArrayView(to_b).sliced(at, std::min<qsizetype>(700'001, to_b.size() - at))));
  }
  ASSERT_TRUE(b.write(to_a));
  // The event loop has not run since the writes, so what the socket refused must still be queued
  // in the stream.
  EXPECT_GT(a.bytes_to_write(), 0) << "the test should outrun the socket's buffer";
  ASSERT_TRUE(wait_until(
      [&] { return at_b.received.size() == to_b.size() && at_a.received.size() == to_a.size(); }));
  EXPECT_TRUE(at_b.received == to_b);
  EXPECT_TRUE(at_a.received == to_a);
  EXPECT_EQ(a.bytes_to_write(), 0);
  EXPECT_EQ(at_a.disconnects + at_b.disconnects, 0);
}

TEST(LocalStreamTest, WhatThePeerSentBeforeLeavingComesBeforeTheDisconnect) {
  Pair pair = connected_pair();
  Recorder seen(*pair.near);
  // "show\n" and "rest" are 9 bytes; the end without a newline must be delivered as well.
  ASSERT_EQ(::write(pair.far, "show\nrest", 9), 9);
  ::close(pair.far);
  ASSERT_TRUE(wait_until([&] { return seen.disconnects > 0; }));
  EXPECT_EQ(seen.received, "show\nrest");
  EXPECT_EQ(seen.disconnects, 1);
  EXPECT_FALSE(pair.near->is_open());
  // After the disconnect a write is refused, and closing again must not emit a second signal.
  EXPECT_FALSE(pair.near->write("more"));
  pair.near->close();
  EXPECT_EQ(seen.disconnects, 1);
}

TEST(LocalStreamTest, WritingToAPeerThatLeftReportsOnceAndDoesNotKillTheProcess) {
  Pair pair = connected_pair();
  Recorder seen(*pair.near);
  ::close(pair.far);
  // Without MSG_NOSIGNAL the first write would raise SIGPIPE and end the test.
  pair.near->write("ping");
  ASSERT_TRUE(wait_until([&] { return seen.disconnects > 0; }));
  // The condition never holds, so this just runs the loop for 50 ms, time for a wrong second
  // signal to show.
  wait_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(seen.disconnects, 1);
  EXPECT_FALSE(pair.near->is_open());
}

TEST(LocalStreamTest, LinesAreTakenOneAtATime) {
  Pair pair = connected_pair();
  ASSERT_EQ(::write(pair.far, "one\ntwo\nthr", 11), 11);
  // All 4 + 4 + 3 bytes must be in before the first line is taken, or the later checks would
  // depend on timing.
  ASSERT_TRUE(wait_until([&] { return pair.near->bytes_available() == 11; }));
  EXPECT_EQ(pair.near->take_line(), QByteArray("one\n"));
  EXPECT_EQ(pair.near->take_line(), QByteArray("two\n"));
  // An unfinished line is not handed out, yet it stays buffered for take_all.
  EXPECT_EQ(pair.near->take_line(), std::nullopt);
  EXPECT_EQ(pair.near->take_all(), "thr");
  ::close(pair.far);
}

TEST(LocalStreamTest, FlushGivesUpOnAPeerThatDoesNotRead) {
  Pair pair = connected_pair();
  // Accepting a write means queueing it: true comes back although the peer reads nothing.
  ASSERT_TRUE(pair.near->write(pattern(16 * 1024 * 1024)));
  // Running out of time is not a disconnect; the stream stays open and keeps its unsent bytes.
  EXPECT_FALSE(pair.near->flush_for(std::chrono::milliseconds(100)));
  EXPECT_TRUE(pair.near->is_open());
  EXPECT_GT(pair.near->bytes_to_write(), 0);
  ::close(pair.far);
}

TEST(LocalStreamTest, MayBeDeletedFromItsOwnSignals) {
  for (const bool in_ready_read : {true, false}) {
    SCOPED_TRACE(in_ready_read ? "readyRead" : "disconnected");
    Pair pair = connected_pair();
    bool deleted = false;
    // Destroys the sender while its signal is still being delivered. In the readyRead round the
    // peer's close is also still to be handled.
    const auto drop = [&] {
      pair.near.reset();
      deleted = true;
    };
    if (in_ready_read) {
      QObject::connect(pair.near.get(), &LocalStream::readyRead, drop);
    } else {
      QObject::connect(pair.near.get(), &LocalStream::disconnected, drop);
    }
    ASSERT_EQ(::write(pair.far, "x", 1), 1);
    ::close(pair.far);
    ASSERT_TRUE(wait_until([&] { return deleted; }));
    // The loop goes on without touching the deleted stream.
    wait_until([] { return false; }, std::chrono::milliseconds(50));
  }
}

TEST(LocalStreamTest, ANegativeDescriptorIsAClosedStream) {
  LocalStream stream(-1);
  EXPECT_FALSE(stream.is_open());
  EXPECT_FALSE(stream.write("x"));
  // Fails although nothing is waiting to be sent, so a closed stream does not pass for a flushed
  // one.
  EXPECT_FALSE(stream.flush_for(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace shiye::desktop
