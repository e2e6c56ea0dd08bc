/*
 * Expands URI templates such as "/{index}/_search{?q}" with variables from a map. Expand and
 * ExpandValues differ in their lookup, which presents a variable as a Var; both then go through
 * Run. Run has Parse split the whole template first, so a syntax error is reported before anything
 * is expanded, and then writes literals and expressions in turn. The parsed pieces are views into
 * the template and a Var points into the caller's map, so both must stay unchanged during the
 * call. The output string is replaced only on success.
 */
#include "elastic/uritemplates/uritemplates.h"

#include <cstdint>

#include "core/text.h"

namespace lk::uritemplates {
namespace {

struct Operator {
  char first;        // written ahead of the expression's expansion ('\0': none)
  char sep;          // between the expanded terms
  bool named;        // "name=value" pairs
  bool if_empty_eq;  // a named empty text gives "name=" (else just "name")
  bool reserved;     // reserved characters pass unescaped
};

// When `is_op` comes back false, `c` is already part of the first variable name and must not be
// skipped. With a=1 and b=2, "{a,b}" gives "1,2" and "{?a,b}" gives "?a=1&b=2".
Operator OperatorOf(char c, bool& is_op) {
  is_op = true;
  switch (c) {
    case '+': return {'\0', ',', false, false, true};
    case '#': return {'#', ',', false, false, true};
    case '.': return {'.', '.', false, false, false};
    case '/': return {'/', '/', false, false, false};
    case ';': return {';', ';', true, false, false};
    case '?': return {'?', '&', true, true, false};
    case '&': return {'&', '&', true, true, false};
    default: is_op = false; return {'\0', ',', false, false, false};
  }
}

// One variable of an expression: "{v*}" sets `explode`, "{v:3}" sets `prefix` to 3. ParseTerm
// refuses the two together when the prefix is above 0.
struct Term {
  std::string_view name;
  bool explode = false;
  int64_t prefix = 0;  // 0 or below: no prefix
};

struct Expression {
  Operator op;
  std::vector<Term> terms;
};

// A template split into literals and expressions: literal[i] precedes expr[i];
// the last literal has no expression after it.
struct Parsed {
  // After a successful Parse this has exactly one entry more than `exprs`, possibly an empty one.
  // Run relies on that when it indexes by expression and reads back().
  std::vector<std::string_view> literals;
  std::vector<Expression> exprs;
};

bool IsAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsUnreserved(unsigned char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsReserved(unsigned char c) {
  return c != 0 && std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// ([A-Za-z0-9_.]|%[0-9A-Fa-f]{2})+
bool ValidName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (IsAlnum(c) || c == '_' || c == '.') continue;
    // The bound makes sure both digits exist, so "a%4" is refused. Skipping 2 here plus the loop's
    // own step passes the whole triplet.
    if (c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The high four bits give the first digit, the low four the second: a space (0x20) becomes "%20".
void AppendPct(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Works byte by byte, so a character of two UTF-8 bytes becomes two triplets. '%' is in neither
// set and is escaped even when `reserved` is on: "50%" becomes "50%25".
void AppendEscaped(std::string& out, std::string_view s, bool reserved) {
  for (const unsigned char c : s) {
    if (IsUnreserved(c) || (reserved && IsReserved(c))) {
      out += static_cast<char>(c);
    } else {
      AppendPct(out, c);
    }
  }
}

// Literal text: characters allowed in a URI and complete %XX triplets are
// copied, anything else is escaped.
void AppendLiteral(std::string& out, std::string_view s) {
  // For example "a b%20%" becomes "a%20b%20%25": the complete triplet is copied, the lone '%' at
  // the end is escaped.
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
    } else if (IsUnreserved(c) || IsReserved(c)) {
      out += static_cast<char>(c);
    } else {
      AppendPct(out, c);
    }
  }
}

// The first `n` characters (code points) of a UTF-8 text; all of it when n <= 0.
std::string_view Prefix(std::string_view s, int64_t n) {
  if (n <= 0) return s;
  int64_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, and the cut falls on the first byte of
    // character n + 1. For "éab" and n = 2 that is byte 3, giving "éa", so no character is split.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

Error ParseTerm(std::string_view text, Term& t) {
  // The '*' has to go first, or it would end up in the name or in the prefix number.
  if (!text.empty() && text.back() == '*') {
    t.explode = true;
    text.remove_suffix(1);
  }
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    return Error("multiple colons in same term");
  }
  // Without a colon, `colon` is npos and the name is the whole text.
  t.name = text.substr(0, colon);
  if (!ValidName(t.name)) return Error("not a valid name: " + std::string(t.name));
  if (colon != std::string_view::npos) {
    if (Error err = text::ParseInt(text.substr(colon + 1), 10, 64, t.prefix)) return err;
  }
  if (t.explode && t.prefix > 0) return Error("both explode and prefix modifers on same term");
  return Error();
}

Error ParseExpression(std::string_view text, Expression& e) {
  bool is_op = false;
  // Empty text, as in "{}", gives no operator and then fails in ParseTerm as an invalid name.
  e.op = OperatorOf(text.empty() ? '\0' : text.front(), is_op);
  if (is_op) text.remove_prefix(1);
  // Runs at least once, so a parsed expression has at least one term. A trailing comma leaves an
  // empty term, which ParseTerm refuses.
  while (true) {
    const size_t comma = text.find(',');
    Term t;
    if (Error err = ParseTerm(text.substr(0, comma), t)) return err;
    e.terms.push_back(t);
    if (comma == std::string_view::npos) return Error();
    text.remove_prefix(comma + 1);
  }
}

// Cuts the template at each '{'. "a{b}c{d}" has the head "a" and the parts "b}c" and "d}", which
// give the literals "a", "c" and "" and the expressions b and d.
Error Parse(std::string_view tmpl, Parsed& p) {
  size_t open = tmpl.find('{');
  const std::string_view head = tmpl.substr(0, open);
  if (head.find('}') != std::string_view::npos) return Error("unexpected }");
  p.literals.push_back(head);
  while (open != std::string_view::npos) {
    const size_t next = tmpl.find('{', open + 1);
    const std::string_view part = tmpl.substr(open + 1, next == std::string_view::npos ? next : next - open - 1);
    const size_t close = part.find('}');
    // Each part needs exactly one '}': "{a{b}}" fails because the part "a" has none, "{a}}"
    // because its part has two.
    if (close == std::string_view::npos || part.find('}', close + 1) != std::string_view::npos) {
      return Error("malformed template");
    }
    Expression e;
    if (Error err = ParseExpression(part.substr(0, close), e)) return err;
    p.exprs.push_back(std::move(e));
    p.literals.push_back(part.substr(close + 1));
    open = next;
  }
  return Error();
}

// A variable's value as seen by the expander; exactly one pointer is set.
struct Var {
  // An empty text still counts as defined, so "{?q}" with an empty q gives "?q=". With no pointer
  // set, the Var stands for a name the lookup did not find.
  const std::string* text = nullptr;
  const List* list = nullptr;
  const Map* map = nullptr;

  // Empty lists and maps count as undefined.
  bool Defined() const { return text || (list && !list->empty()) || (map && !map->empty()); }
};

// Appends "name=value", "name=" or "name" for a named operator.
void AppendNamed(std::string& out, const Operator& op, std::string_view name, std::string_view value, bool reserved) {
  // The name is written as it is, so it must already be a checked term name or an escaped map key.
  out.append(name);
  if (value.empty()) {
    if (op.if_empty_eq) out += '=';
    return;
  }
  out += '=';
  AppendEscaped(out, value, reserved);
}

// Appends one term without the operator's leading character, which Run writes. `v` must be
// defined: once text and list are ruled out, the map pointer is used without a test.
Error ExpandTerm(std::string& out, const Operator& op, const Term& t, const Var& v) {
  const bool r = op.reserved;
  if (v.text) {
    // Cut before escaping, so the prefix counts characters of the value and cannot split a
    // triplet.
    const std::string_view s = Prefix(*v.text, t.prefix);
    if (op.named) {
      AppendNamed(out, op, t.name, s, r);
    } else {
      AppendEscaped(out, s, r);
    }
    return Error();
  }
  // A list takes the prefix on each item instead. The exploded branch below needs no cut, since
  // ParseTerm refuses '*' with a prefix above 0.
  if (v.map && t.prefix > 0) return Error("cannot truncate a map expansion");
  // Without '*' the items are joined by a plain comma whatever the operator: "{?l}" with the list
  // a, b gives "?l=a,b", while "{?l*}" gives "?l=a&l=b". A map becomes key,value pairs: "{?m}"
  // with k=v gives "?m=k,v", "{?m*}" gives "?k=v".
  if (!t.explode) {
    if (op.named) {
      out.append(t.name);
      out += '=';
    }
    bool first = true;
    auto item = [&](std::string_view s) {
      if (!first) out += ',';
      first = false;
      AppendEscaped(out, s, r);
    };
    if (v.list) {
      for (const std::string& s : *v.list) item(Prefix(s, t.prefix));
    } else {
      for (const auto& [k, val] : *v.map) {
        item(k);
        item(val);
      }
    }
    return Error();
  }
  bool first = true;
  auto sep = [&] {
    if (!first) out += op.sep;
    first = false;
  };
  if (v.list) {
    for (const std::string& s : *v.list) {
      sep();
      if (op.named) {
        AppendNamed(out, op, t.name, s, r);
      } else {
        AppendEscaped(out, s, r);
      }
    }
  } else {
    for (const auto& [k, val] : *v.map) {
      sep();
      if (op.named) {
        // Escaped here because AppendNamed writes names unescaped.
        std::string key;
        AppendEscaped(key, k, r);
        AppendNamed(out, op, key, val, r);
      } else {
        AppendEscaped(out, k, r);
        out += '=';
        AppendEscaped(out, val, r);
      }
    }
  }
  return Error();
}

// `lookup` takes a variable name and returns a Var; what that points to must stay valid until the
// term is expanded.
template <class Lookup>
Error Run(std::string_view tmpl, const Lookup& lookup, std::string& result) {
  Parsed p;
  if (Error err = Parse(tmpl, p)) return err;
  std::string out;
  out.reserve(tmpl.size() + 16);
  for (size_t i = 0; i < p.exprs.size(); ++i) {
    AppendLiteral(out, p.literals[i]);
    const Expression& e = p.exprs[i];
    // `start` is before the operator's leading character and `body` after it; comparing with
    // `body` shows whether a term has written anything yet.
    const size_t start = out.size();
    if (e.op.first) out += e.op.first;
    const size_t body = out.size();
    for (const Term& t : e.terms) {
      const Var v = lookup(t.name);
      if (!v.Defined()) continue;
      // An undefined first term leaves no stray separator: "{?a,b}" with only b=2 gives "?b=2".
      if (out.size() > body) out += e.op.sep;
      if (Error err = ExpandTerm(out, e.op, t, v)) return err;
    }
    // Takes the leading character back when no term wrote anything, so "{?a}" with a undefined
    // gives nothing instead of "?".
    if (out.size() == body) out.resize(start);
  }
  AppendLiteral(out, p.literals.back());
  result = std::move(out);
  return Error();
}

}  // namespace

Error Expand(std::string_view tmpl, const std::map<std::string, std::string>& values, std::string& out) {
  return Run(
      tmpl,
      [&](std::string_view name) {
        const auto it = values.find(std::string(name));
        // The pointer goes to Var's first member, `text`, and refers to the string in the map
        // without copying it.
        return it == values.end() ? Var{} : Var{&it->second};
      },
      out);
}

Error ExpandValues(std::string_view tmpl, const std::map<std::string, Value>& values, std::string& out) {
  return Run(
      tmpl,
      [&](std::string_view name) {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return Var{};
        Var v;
        // The variant holds one alternative at a time, so at most one of these tests matches and
        // the Var keeps to a single pointer.
        if (const auto* s = std::get_if<std::string>(&it->second)) v.text = s;
        if (const auto* l = std::get_if<List>(&it->second)) v.list = l;
        if (const auto* m = std::get_if<Map>(&it->second)) v.map = m;
        return v;
      },
      out);
}

}  // namespace lk::uritemplates
