// Benchmark clients in C++: COUNT Socket.IO connections over WebSocket
// (Beast does the framing) on one thread, so that reading thousands of
// broadcasts costs the client side little and the measurement is the
// server's. Driven through stdin/stdout by broadcast.mjs:
//   stdout "ready"                       once every connection joined "/"
//   stdin  "measure <marker>"            start watching for <marker>
//   stdout "armed"                       once it watches (the marker may be sent now)
//   stdout "done <ns> <p50 ns> <p99 ns>" CLOCK_MONOTONIC time of the last arrival,
//                                        and of the median and 99th-percentile ones
//   stdin  "quit"
//   realtime-bench-client PORT COUNT [HOST [DEVICE_PREFIX]]   (HOST: an IPv4 address, default 127.0.0.1)
// With DEVICE_PREFIX every connection registers as a workstation
// (<prefix>-<n>) once it joined, as the widget does, so a server that keeps
// presence and delivery receipts does that work during the run.
#include <time.h>

#include <boost/asio.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Fleet {
  asio::io_context& io;
  std::string host;
  unsigned short port;
  int count;
  std::string device_prefix;
  int joined = 0;
  int pending_connects = 0;
  int next_to_start = 0;
  std::string marker = {};
  int got = 0;
  long long last = 0;
  std::vector<long long> arrivals = {};

  void start_more();
  void on_joined() {
    if (++joined == count) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  void on_message(std::string_view m) {
    if (marker.empty() || m.find(marker) == std::string_view::npos) return;
    last = now_ns();
    arrivals.push_back(last);
    if (++got == count) {
      std::sort(arrivals.begin(), arrivals.end());
      const auto at = [&](double q) { return arrivals[static_cast<std::size_t>(q * (arrivals.size() - 1))]; };
      std::printf("done %lld %lld %lld\n", last, at(0.5), at(0.99));
      std::fflush(stdout);
      arrivals.clear();
    }
  }
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Fleet& fleet, int index) : fleet_(fleet), ws_(fleet.io), index_(index) {}

  void start() {
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(
        tcp::endpoint(asio::ip::make_address(fleet_.host), fleet_.port), [self](beast::error_code ec) {
          if (ec) return self->fail("connect", ec);
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
          self->ws_.async_handshake(self->fleet_.host, "/socket.io/?EIO=4&transport=websocket",
                                    [self](beast::error_code ec2) {
                                      if (ec2) return self->fail("handshake", ec2);
                                      self->read();
                                    });
        });
  }

 private:
  void fail(const char* what, beast::error_code ec) {
    std::fprintf(stderr, "client %s failed: %s\n", what, ec.message().c_str());
    std::exit(1);
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;  // closed at the end of a run
      const auto data = self->buffer_.cdata();
      std::string_view m(static_cast<const char*>(data.data()), data.size());
      if (m == "2") {
        self->write("3");
      } else if (!m.empty() && m[0] == '0') {
        self->write("40");
      } else if (m.substr(0, 3) == "40{") {
        if (!self->joined_) {
          self->joined_ = true;
          if (!self->fleet_.device_prefix.empty()) {
            const std::string id = self->fleet_.device_prefix + "-" + std::to_string(self->index_);
            self->write("42[\"registrar_dispositivo\",{\"device_id\":\"" + id + "\",\"device_name\":\"" + id +
                        "\",\"user_code\":null}]");
          }
          --self->fleet_.pending_connects;
          self->fleet_.on_joined();
          self->fleet_.start_more();
        }
      } else {
        self->fleet_.on_message(m);
      }
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write(std::string text) {
    out_.push_back(std::move(text));
    if (out_.size() == 1) flush();
  }

  void flush() {
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->flush();
                    });
  }

  Fleet& fleet_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;
  int index_;
  bool joined_ = false;
};

void Fleet::start_more() {
  while (pending_connects < 200 && next_to_start < count) {
    ++pending_connects;
    ++next_to_start;
    std::make_shared<Conn>(*this, next_to_start)->start();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s PORT COUNT [HOST [DEVICE_PREFIX]]\n", argv[0]);
    return 2;
  }
  asio::io_context io(1);
  Fleet fleet{.io = io,
              .host = argc >= 4 ? argv[3] : "127.0.0.1",
              .port = static_cast<unsigned short>(std::stoi(argv[1])),
              .count = std::stoi(argv[2]),
              .device_prefix = argc == 5 ? argv[4] : ""};
  fleet.start_more();

  asio::posix::stream_descriptor in(io, ::dup(STDIN_FILENO));
  asio::streambuf line_buf;
  std::function<void()> read_command = [&] {
    asio::async_read_until(in, line_buf, '\n', [&](beast::error_code ec, std::size_t) {
      if (ec) return io.stop();
      std::istream is(&line_buf);
      std::string cmd, arg;
      is >> cmd;
      std::getline(is, arg);
      if (cmd == "measure") {
        fleet.marker = arg.substr(arg.find_first_not_of(' '));
        fleet.got = 0;
        std::printf("armed\n");
        std::fflush(stdout);
      } else if (cmd == "quit") {
        return io.stop();
      }
      read_command();
    });
  };
  read_command();
  io.run();
  return 0;
}
