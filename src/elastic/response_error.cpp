#include "elastic/response_error.h"

#include <fmt/format.h>

#include "elastic/json_decode.h"

namespace lk::elastic {
namespace {

namespace jd = jsondecode;

Error DecodeDetails(simdjson::dom::object o, ErrorDetails& d) {
  static constexpr std::string_view kWhere = "ErrorDetails";
  for (const auto& [key, field] : {std::pair<std::string_view, std::string*>{"type", &d.Type},
                                   {"reason", &d.Reason},
                                   {"resource.type", &d.ResourceType},
                                   {"resource.id", &d.ResourceId},
                                   {"index", &d.Index},
                                   {"phase", &d.Phase}}) {
    if (Error err = jd::Member(o, kWhere, key, *field)) return err;
  }
  if (Error err = jd::Member(o, kWhere, "grouped", d.Grouped)) return err;
  simdjson::dom::element e;
  if (jd::Find(o, "caused_by", e)) {
    if (!e.is_object()) return jd::TypeError(e, "ErrorDetails.caused_by", "map[string]interface {}");
    d.CausedBy = simdjson::minify(e);
  }
  if (jd::Find(o, "root_cause", e)) {
    simdjson::dom::array a;
    if (e.get_array().get(a)) return jd::TypeError(e, "ErrorDetails.root_cause", "[]*elastic.ErrorDetails");
    for (simdjson::dom::element item : a) {
      ErrorDetails& child = d.RootCause.emplace_back();
      if (item.is_null()) continue;
      simdjson::dom::object co;
      if (item.get_object().get(co)) return jd::TypeError(item, "ErrorDetails.root_cause", "elastic.ErrorDetails");
      if (Error err = DecodeDetails(co, child)) return err;
    }
  }
  if (jd::Find(o, "failed_shards", e)) {
    simdjson::dom::array a;
    if (e.get_array().get(a)) return jd::TypeError(e, "ErrorDetails.failed_shards", "[]map[string]interface {}");
    for (simdjson::dom::element item : a) {
      if (!item.is_object() && !item.is_null()) {
        return jd::TypeError(item, "ErrorDetails.failed_shards", "map[string]interface {}");
      }
      d.FailedShards.push_back(item.is_null() ? std::string() : simdjson::minify(item));
    }
  }
  return Error();
}

Error Decode(std::string_view body, ResponseError& out) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = jd::Parse(parser, body, root)) return err;
  simdjson::dom::object o;
  bool is_null = false;
  if (Error err = jd::RootObject(root, "elastic.Error", o, is_null)) return err;
  if (is_null) return Error();
  int64_t status = 0;
  if (Error err = jd::Member(o, "Error", "status", status)) return err;
  out.Status = static_cast<int>(status);
  simdjson::dom::element e;
  if (jd::Find(o, "error", e)) {
    simdjson::dom::object details;
    if (e.get_object().get(details)) return jd::TypeError(e, "Error.error", "elastic.ErrorDetails");
    if (Error err = DecodeDetails(details, out.Details.emplace())) return err;
  }
  return Error();
}

}  // namespace

std::string ResponseError::Text() const {
  if (Details && !Details->Reason.empty()) {
    return fmt::format("elastic: Error {} ({}): {} [type={}]", Status, StatusText(Status), Details->Reason,
                       Details->Type);
  }
  return fmt::format("elastic: Error {} ({})", Status, StatusText(Status));
}

ResponseError NewResponseError(int status, std::string_view body) {
  ResponseError rec;
  if (Decode(body, rec)) return ResponseError{status, std::nullopt};
  if (rec.Status == 0) rec.Status = status;
  return rec;
}

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace lk::elastic
