// Keys that a mapping below the root cannot take (sequences and mappings),
// written out for the "invalid map key" failure as the type's name and its
// content, e.g. DocSequence{"a", 1} or DocMapping{"k": DocSequence{}}.

#include "settingsdoc/keyliteral.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace settingsdoc {
namespace {

// Appends a scalar's literal to out. A collection adds nothing here: renderKey opens those itself,
// on its stack.
void appendScalarLiteral(std::string& out, const DocValue& v) {
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      break;
    case Kind::boolean:
      out += v.boolean() ? "true" : "false";
      break;
    case Kind::integer:
      out += std::to_string(v.integer());
      break;
    case Kind::unsignedInteger:
      out += std::to_string(v.unsignedInteger());
      break;
    case Kind::floating: {
      // The shortest digits that read back as the same double take at most 24 characters, so buf
      // always suffices and end.ec needs no check. 1.0 comes out as 1, just like the integer.
      char buf[32];
      auto end = std::to_chars(buf, buf + sizeof buf, v.floating());
      out.append(buf, end.ptr);
      break;
    }
    case Kind::text:
      out += '"';
      for (char c : v.text()) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass the u < 0x20
        // test below; unsigned, it is copied through unchanged.
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\t') {
          out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          // High digit first: byte 0x1B becomes \x1b.
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
      }
      out += '"';
      break;
    case Kind::sequence:
    case Kind::mapping:
      break;
  }
}

}  // namespace

std::string renderKey(const DocValue& key) {
  struct Open {
    // Points into the key's own tree, which must stay unchanged during the walk.
    const DocValue* value;
    std::size_t next;
  };
  std::string out;
  std::vector<Open> open;
  auto enter = [&](const DocValue& v) {
    if (v.kind() == Kind::sequence) {
      out += "DocSequence{";
      open.push_back({&v, 0});
    } else if (v.kind() == Kind::mapping) {
      out += "DocMapping{";
      open.push_back({&v, 0});
    } else {
      appendScalarLiteral(out, v);
    }
  };
  enter(key);
  while (!open.empty()) {
    const DocValue& v = *open.back().value;
    // Step past the item before enter is called: its push_back may move the elements of open,
    // while v, in the tree, stays put.
    std::size_t i = open.back().next++;
    std::size_t size =
        v.kind() == Kind::sequence ? v.sequence().size() : v.mapping().size();
    // An empty collection gets here on its first visit, with 0 == 0, and gives DocSequence{}.
    if (i == size) {
      out += '}';
      open.pop_back();
      continue;
    }
    if (i > 0) {
      out += ", ";
    }
    if (v.kind() == Kind::sequence) {
      enter(v.sequence()[i]);
    } else {
      const DocPair& pair = v.mapping().pairs()[i];
      appendScalarLiteral(out, pair.key);
      out += ": ";
      enter(pair.value);
    }
  }
  return out;
}

}  // namespace settingsdoc
