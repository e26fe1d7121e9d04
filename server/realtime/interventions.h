#pragma once
// Interventions: a workstation's request (solicitar_intervencion) goes on to
// every staff page as nueva_intervencion, as sent but for any `token`,
// whichever node holds the page. With several nodes, each tells the others
// every third of the presence timeout how many staff pages it holds, so that
// the request's answer counts the staff pages of every live node.
#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "realtime/relay_core.h"

namespace orbia::realtime {

class Interventions {
 public:
  Interventions(RelayCore& core, boost::asio::io_context& io, std::chrono::milliseconds presence_timeout);

  void solicitar(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);

 private:
  // Sends to this node's staff pages; answers how many.
  std::size_t to_staff(const sio::json& relayed);
  // Tells the other nodes how many staff pages this one holds, now and then again.
  void announce();
  // The staff pages of the other nodes heard from within the presence timeout.
  std::size_t staff_elsewhere() const;

  RelayCore& core_;
  std::chrono::milliseconds timeout_;
  struct Heard {
    std::size_t staff_pages;
    std::chrono::steady_clock::time_point at;
  };
  std::unordered_map<std::string, Heard> others_;  // by node instance
  boost::asio::steady_timer timer_;
};

}  // namespace orbia::realtime
