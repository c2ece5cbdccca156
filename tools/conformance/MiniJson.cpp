// Recursive-descent JSON reader used by the conformance runner. Numbers are read as
// integers (a fraction or exponent is accepted and dropped); strings keep their escapes'
// meaning for the plain ASCII the case files hold.
#include "MiniJson.h"

#include <cctype>

namespace {

// Reads the text in one pass with a single cursor, Pos. value() picks a method by the next
// character; that method fills the caller's node in place and leaves Pos just after what it
// consumed, while array() and object() call value() again for their contents. The first failure
// stores a message with its offset in Error, and false is handed up through all levels to
// parseJson. Lookups on the finished tree go through find.
class TParser {
 public:
  explicit TParser(std::string_view t) : Text(t) {}

  bool value(TJsonValue& v) {
    skipSpace();
    if (Pos >= Text.size()) return fail("unexpected end");
    char c = Text[Pos];
    if (c == '{') return object(v);
    if (c == '[') return array(v);
    if (c == '"') {
      v.Type = TJsonValue::Kind::String;
      return string(v.Text);
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number(v);
    // The comma expression sets the node and yields true. A Bool keeps 1 or 0 in Number, yet
    // numberOr still gives its fallback for it, as it checks the type.
    if (word("true")) return v.Type = TJsonValue::Kind::Bool, v.Number = 1, true;
    if (word("false")) return v.Type = TJsonValue::Kind::Bool, v.Number = 0, true;
    if (word("null")) return v.Type = TJsonValue::Kind::Null, true;
    return fail("unexpected character");
  }
  bool atEnd() {
    skipSpace();
    return Pos == Text.size();
  }
  std::string Error;

 private:
  bool fail(const char* what) {
    Error = std::string(what) + " at offset " + std::to_string(Pos);
    return false;
  }
  void skipSpace() {
    while (Pos < Text.size() && std::isspace(static_cast<unsigned char>(Text[Pos]))) ++Pos;
  }
  // Pos moves only on a match, so the next word can be tried at the same place. substr stops at
  // the end of the text, so a cut-off word just compares unequal.
  bool word(std::string_view w) {
    if (Text.substr(Pos, w.size()) != w) return false;
    Pos += w.size();
    return true;
  }
  bool expect(char c) {
    skipSpace();
    if (Pos < Text.size() && Text[Pos] == c) return ++Pos, true;
    return fail("unexpected character");
  }
  bool number(TJsonValue& v) {
    v.Type = TJsonValue::Kind::Number;
    bool negative = Text[Pos] == '-';
    if (negative) ++Pos;
    int64_t n = 0;
    while (Pos < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Pos])))
      n = n * 10 + (Text[Pos++] - '0');
    // Skips the rest of the number without using it: "-12.5e3" becomes -12, and "1e3" becomes 1.
    while (Pos < Text.size() &&
           (Text[Pos] == '.' || Text[Pos] == 'e' || Text[Pos] == 'E' || Text[Pos] == '+' ||
            Text[Pos] == '-' || std::isdigit(static_cast<unsigned char>(Text[Pos]))))
      ++Pos;
    v.Number = negative ? -n : n;
    return true;
  }
  bool string(std::string& out) {
    ++Pos;  // opening quote
    out.clear();
    while (Pos < Text.size() && Text[Pos] != '"') {
      char c = Text[Pos++];
      // The character after a backslash is consumed here, so an escaped quote does not end the
      // string.
      if (c == '\\' && Pos < Text.size()) {
        char e = Text[Pos++];
        switch (e) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          // The escape becomes '?' and its four digits are skipped. The min keeps Pos inside the
          // text when the input is cut short, so the check after the loop reports it.
          case 'u': c = '?', Pos = std::min(Text.size(), Pos + 4); break;
          default: c = e; break;  // \" \\ \/
        }
      }
      out.push_back(c);
    }
    if (Pos >= Text.size()) return fail("unterminated string");
    ++Pos;
    return true;
  }
  bool array(TJsonValue& v) {
    v.Type = TJsonValue::Kind::Array;
    ++Pos;
    skipSpace();
    if (Pos < Text.size() && Text[Pos] == ']') return ++Pos, true;
    for (;;) {
      // The element is added first and parsed in place. The reference stays valid because the
      // nested call grows only that element's own lists. After a comma a value must follow, so
      // "[1,]" fails.
      v.Items.emplace_back();
      if (!value(v.Items.back())) return false;
      skipSpace();
      if (Pos < Text.size() && Text[Pos] == ',') {
        ++Pos;
        continue;
      }
      return expect(']');
    }
  }
  bool object(TJsonValue& v) {
    v.Type = TJsonValue::Kind::Object;
    ++Pos;
    skipSpace();
    if (Pos < Text.size() && Text[Pos] == '}') return ++Pos, true;
    for (;;) {
      skipSpace();
      if (Pos >= Text.size() || Text[Pos] != '"') return fail("expected a key");
      std::string key;
      if (!string(key) || !expect(':')) return false;
      // Repeated keys are all kept, in input order.
      v.Members.emplace_back(std::move(key), TJsonValue{});
      if (!value(v.Members.back().second)) return false;
      skipSpace();
      if (Pos < Text.size() && Text[Pos] == ',') {
        ++Pos;
        continue;
      }
      return expect('}');
    }
  }

  // A view, not a copy: the caller's text must outlive the parser.
  std::string_view Text;
  size_t Pos = 0;
};

}  // namespace

// A linear search in which the first of several equal keys wins. The pointer refers into this
// node's Members, so it holds only while they are unchanged.
const TJsonValue* TJsonValue::find(std::string_view key) const {
  for (const auto& [k, v] : Members)
    if (k == key) return &v;
  return nullptr;
}

int64_t TJsonValue::numberOr(std::string_view key, int64_t fallback) const {
  const TJsonValue* v = find(key);
  return v && v->Type == Kind::Number ? v->Number : fallback;
}

bool parseJson(std::string_view text, TJsonValue& out, std::string& error) {
  TParser p(text);
  if (!p.value(out) || !p.atEnd()) {
    // Error is still empty when the value itself was read but something other than white space
    // follows, as in "1 2". On failure, out may hold a partly built tree.
    error = p.Error.empty() ? "trailing characters" : p.Error;
    return false;
  }
  return true;
}
