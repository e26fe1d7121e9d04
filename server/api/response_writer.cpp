#include "response_writer.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "request_log.h"
#include "shared_text_body.h"

namespace orbia::api {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kJsonType = "application/json; charset=utf-8";

template <class Body>
http::response<Body> with_fields(const Response& res, unsigned version, bool keep_alive) {
  http::response<Body> out{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers) out.insert(name, value);
  out.keep_alive(keep_alive);
  return out;
}

// An answer that never has a body (204, 304) carries no Content-Length: the
// field would claim the representation is empty. A HEAD keeps the length
// the body would have.
template <class Body>
OutgoingMessage finish_message(http::response<Body>&& out, std::uint64_t size, bool head_only) {
  const int status = out.result_int();
  if (status == 204 || status == 304) {
    out.content_length(boost::none);
  } else if (head_only) {
    out.content_length(size);
  } else {
    out.prepare_payload();
  }
  return OutgoingMessage(std::move(out));
}

}  // namespace

const char* status_text(int status) {
  switch (status) {
    case 400: return "Solicitud no válida.";
    case 401: return "Debes iniciar sesión para esta acción.";
    case 403: return "No tienes permiso para esta acción.";
    case 404: return "Recurso no encontrado.";
    case 405: return "Método no permitido.";
    case 413: return "La solicitud es demasiado grande.";
    case 415: return "Tipo de contenido no admitido.";
    case 429: return "Demasiadas solicitudes.";
    case 501: return "La codificación de la solicitud no está admitida.";
    default: return status >= 500 ? "Error interno del servidor." : "Solicitud rechazada.";
  }
}

void send_json(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_text(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void send_refusal(Response& res, int status, const std::string& message) {
  Json body;
  body["success"] = false;
  body["message"] = message;
  body["error"] = message;  // the ticket and intervention scripts read this one
  send_json(res, status, body);
}

Answer write_answer(const Request& req, Response& res, unsigned version, bool keep_alive) {
  // Neither a HEAD nor a 204 or 304 answer has a body.
  const bool head_only = req.method == "HEAD" || res.status == 204 || res.status == 304;
  std::uint64_t bytes = 0;
  std::optional<OutgoingMessage> message;
  int file_fd = -1;

  // Files are streamed from disk: release packages are large and a fleet may
  // fetch one at the same moment. Generated answers are whole; a Range header
  // is ignored for both, so nobody gets a cut-off list with a 200.
  if (const auto* path = std::get_if<std::filesystem::path>(&res.body)) {
    http::file_body::value_type file;
    beast::error_code ec;
    file.open(path->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      res.erase_header("Cache-Control");
      send_refusal(res, 404, "Archivo no encontrado.");
    } else {
      bytes = file.size();
      if (head_only) {
        message.emplace(finish_message(with_fields<http::empty_body>(res, version, keep_alive), bytes, true));
      } else {
        auto out = with_fields<http::file_body>(res, version, keep_alive);
        out.body() = std::move(file);
        file_fd = out.body().file().native_handle();
        message.emplace(finish_message(std::move(out), bytes, false));
      }
    }
  }
  if (const auto* shared = std::get_if<SharedText>(&res.body)) {
    // The header lines and the shared text go out together in one gathered
    // write; the answer holds the text until it has been sent.
    bytes = SharedTextBody::size(*shared);
    auto out = with_fields<SharedTextBody>(res, version, keep_alive);
    if (!head_only) out.body() = *shared;
    message.emplace(finish_message(std::move(out), bytes, head_only));
  }
  if (auto* text = std::get_if<std::string>(&res.body)) {
    bytes = text->size();
    auto out = with_fields<http::string_body>(res, version, keep_alive);
    if (!head_only) out.body() = std::move(*text);
    message.emplace(finish_message(std::move(out), bytes, head_only));
  }

  Answer answer{std::move(*message), keep_alive, Json::object()};
  answer.file = file_fd;
  answer.file_bytes = file_fd >= 0 ? bytes : 0;
  const auto& rl = current_request_log();
  auto& line = answer.log;
  line["method"] = req.method;
  line["path"] = req.path;  // the query string is left out: it may carry search text
  line["status"] = res.status;
  answer.status = res.status;
  line["bytes"] = bytes;
  line["remote"] = req.remote_addr;
  if (rl.user_id) line["user"] = *rl.user_id;
  if (!rl.error.empty()) line["error"] = rl.error;
  return answer;
}

}  // namespace orbia::api
