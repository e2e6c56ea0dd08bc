// A small streaming JSON writer with the output rules of Go's encoding/json:
// members in the order written, shortest round-trip numbers, Go's string
// escaping and, optionally, MarshalIndent's layout.
//
// A Writer is used by one thread at a time. Calls must form one well-formed
// value (a key before every value inside an object, balanced Begin/End);
// misuse is a programming error and throws std::logic_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::json {

struct WriterOptions {
  // Write < > & as \u003c \u003e \u0026 (Go's default).
  bool escape_html = true;
  // Indentation per level; empty gives the compact form. With "  " the
  // layout is MarshalIndent(v, "", "  ").
  std::string indent{};
};

class Writer {
 public:
  explicit Writer(WriterOptions options = {});

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The name of the next object member.
  Writer& Key(std::string_view name);

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  // NaN and the infinities cannot be written: they write null and set error()
  // to "json: unsupported value: NaN" (or +Inf, -Inf), as Marshal refuses them.
  Writer& Float(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // A byte list as encoding/json writes []byte: a standard base64 string.
  Writer& Bytes(std::string_view bytes);
  // An already encoded JSON value, embedded as json.RawMessage is: compacted
  // (white space outside strings dropped, < > & escaped when escape_html);
  // empty text writes null.
  // Text that is not one valid JSON value writes null and sets error() to
  // "json: error calling MarshalJSON for type json.RawMessage: <reason>".
  Writer& Raw(std::string_view json);

  // The first unsupported value met, if any; the output is then not usable.
  const Error& error() const { return error_; }
  // The text written so far (no trailing newline).
  const std::string& str() const { return out_; }

 private:
  struct Level {
    bool object;
    bool empty = true;
    bool after_key = false;
  };
  void BeforeValue();
  void Close(bool object);
  void Newline(size_t depth);

  WriterOptions options_;
  std::string out_;
  std::vector<Level> stack_;
  bool done_ = false;  // a complete top-level value was written
  Error error_;
};

// Appends `s` as a JSON string literal (quotes included) with Go's escaping.
void AppendString(std::string& out, std::string_view s, bool escape_html);
// Appends a float64 as encoding/json writes it (finite values only).
void AppendFloat(std::string& out, double v);
// Standard base64 (RFC 4648, with padding) of `bytes`.
std::string Base64(std::string_view bytes);

}  // namespace lk::json
