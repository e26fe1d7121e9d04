// The activation protocol over real loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "activation.h"

namespace orbia::host {
namespace {

using namespace std::chrono_literals;

struct WordCase {
  const char* name;
  std::string bytes;
  bool activates;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class ActivationWord : public testing::TestWithParam<WordCase> {};

TEST_P(ActivationWord, IsJudgedOnTheFirstRead) {
  EXPECT_EQ(is_activation_request(GetParam().bytes), GetParam().activates) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationWord,
    testing::Values(WordCase{"line", "ACTIVATE\n", true}, WordCase{"word alone", "ACTIVATE", true},
                    WordCase{"word inside other text", "please ACTIVATE now", true},
                    WordCase{"invalid UTF-8 around the word",
                             "\xff\xfe"
                             "ACTIVATE"
                             "\xc3",
                             true},
                    WordCase{"NUL before the word", std::string("\0ACTIVATE", 9), true},
                    WordCase{"part of the word", "ACTIVAT", false}, WordCase{"nothing", "", false},
                    WordCase{"lower case", "activate", false},
                    WordCase{"word split by an invalid byte", "ACTI\xffVATE", false},
                    WordCase{"garbage", "\x01\x02\x03\xff\xff GET / HTTP/1.1\r\n", false}),
    [](const testing::TestParamInfo<WordCase>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A listener on a free port served by a thread, counting activations.
class Served {
 public:
  explicit Served(std::chrono::milliseconds read_timeout = kActivationReadTimeout)
      : listener_(ActivationListener::bind(0)) {
    EXPECT_NE(listener_, nullptr);
    thread_ = std::thread([this, read_timeout] {
      listener_->serve(
          [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            cv_.notify_all();
          },
          read_timeout);
    });
  }
  ~Served() { stop(); }

  // Stops serving; afterwards every activation read has been counted.
  int stop_and_count() {
    stop();
    return count();
  }

  std::uint16_t port() const { return listener_->port(); }
  ActivationListener& listener() { return *listener_; }

  // Waits up to `limit` for the count to reach `n`.
  bool wait_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    listener_->stop();
    thread_.join();
  }

  std::unique_ptr<ActivationListener> listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the server closed the connection within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

// An activation whose connection the server has closed, so it has been
// judged: unlike send_activation, this returns only after the server read it.
void activate_and_wait_until_judged(std::uint16_t port) {
  int fd = connect_to(port);
  send_all(fd, "ACTIVATE\n");
  EXPECT_TRUE(closed_by_server(fd, 5000ms));
  ::close(fd);
}

// Sends `bytes` in one write, closes, and reports whether the server
// activated. Clients that must not activate are checked after a later real
// activation has gone through, so no sleeping guesses are needed.
struct ClientCase {
  const char* name;
  std::string bytes;
  bool activates;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ActivationClient : public testing::TestWithParam<ClientCase> {};

TEST_P(ActivationClient, OneReadOfAtMost64Bytes) {
  Served server;
  int fd = connect_to(server.port());
  if (!GetParam().bytes.empty()) send_all(fd, GetParam().bytes);
  ::close(fd);
  // A real activation afterwards: once the server has read it, the first
  // client (accepted and readable no later than this one) has been judged
  // too, and stopping the server lets every judgement finish counting.
  activate_and_wait_until_judged(server.port());
  EXPECT_EQ(server.stop_and_count(), GetParam().activates ? 2 : 1) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationClient,
    testing::Values(ClientCase{"word_with_text_around", "xxACTIVATEyy", true},
                    ClientCase{"partial_word", "ACTIV", false}, ClientCase{"nothing", "", false},
                    ClientCase{"garbage", "\xde\xad\xbe\xef garbage", false},
                    ClientCase{"word_within_first_64_bytes", "ACTIVATE" + std::string(100, 'x'), true},
                    ClientCase{"word_after_64_bytes", std::string(64, 'x') + "ACTIVATE", false},
                    ClientCase{"word_across_the_64_byte_limit", std::string(60, 'x') + "ACTIVATE", false}),
    [](const testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.name); });

TEST(ActivationListener, SilentClientDoesNotHoldUpARealActivation) {
  // A long read timeout: the real activation must not wait for it.
  Served server(std::chrono::milliseconds(10'000));
  int silent = connect_to(server.port());
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_activation(server.port()));
  ASSERT_TRUE(server.wait_for(1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The silent client is still waiting for its own deadline.
  EXPECT_FALSE(closed_by_server(silent, 0ms));
  ::close(silent);
}

TEST(ActivationListener, SilentOrTricklingClientIsDroppedAfterTheTimeout) {
  Served server(200ms);
  int silent = connect_to(server.port());
  EXPECT_TRUE(closed_by_server(silent, 3000ms));
  ::close(silent);

  // The word trickling in over two writes: only the first read counts. With
  // a long read timeout, the connection closing shows that the first read
  // was judged on its own; the rest arrives at a closed connection.
  Served patient(10'000ms);
  int trickle = connect_to(patient.port());
  send_all(trickle, "ACT");
  EXPECT_TRUE(closed_by_server(trickle, 3000ms));
  ::send(trickle, "IVATE\n", 6, MSG_NOSIGNAL);
  ::close(trickle);
  activate_and_wait_until_judged(patient.port());
  EXPECT_EQ(patient.stop_and_count(), 1);
}

TEST(ActivationListener, SecondBindFailsWhileTheFirstHoldsThePort) {
  Served server;
  EXPECT_EQ(ActivationListener::bind(server.port()), nullptr);
}

TEST(ActivationListener, StopReleasesThePortForANewCopy) {
  auto first = ActivationListener::bind(0);
  ASSERT_NE(first, nullptr);
  std::uint16_t port = first->port();
  std::thread serving([&] { first->serve([] {}); });
  // A served connection leaves a TIME_WAIT entry behind, as after real use.
  ASSERT_TRUE(send_activation(port));
  std::this_thread::sleep_for(100ms);
  first->stop();
  auto second = ActivationListener::bind(port);
  EXPECT_NE(second, nullptr);
  serving.join();
}

TEST(SendActivation, FailsQuietlyWhenNothingListens) {
  auto probe = ActivationListener::bind(0);
  ASSERT_NE(probe, nullptr);
  std::uint16_t port = probe->port();
  probe.reset();
  EXPECT_FALSE(send_activation(port, 500ms));
}

}  // namespace
}  // namespace orbia::host
