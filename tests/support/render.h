#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "support/joined.h"

namespace testsupport {

inline std::string render(const settingsdoc::DocMapping& m);

// A DocValue as one short line, so that tests compare trees as text:
// null, true, 12 (integer), u18446744073709551615 (unsigned), f1.5, f-0, fnan
// (float, exact shortest digits), "a\n" (text, with C escapes for control
// bytes), [1, "a"] (sequence), {"k": 1} (mapping, pairs sorted by their
// rendered key, since mappings keep no order).
inline std::string render(const settingsdoc::DocValue& v) {
  using settingsdoc::Kind;
  switch (v.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.boolean() ? "true" : "false";
    case Kind::integer:
      return std::to_string(v.integer());
    case Kind::unsignedInteger:
      return joined({"u", std::to_string(v.unsignedInteger())});
    case Kind::floating: {
      double d = v.floating();
      if (std::isnan(d)) {
        return "fnan";
      }
      char buf[64];
      auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
      return joined({"f", std::string_view(buf, end - buf)});
    }
    case Kind::text: {
      std::string out = "\"";
      for (unsigned char c : v.text()) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c == '\n') {
          out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + "\"";
    }
    case Kind::sequence: {
      std::string out = "[";
      for (const auto& item : v.sequence()) {
        out += (out.size() > 1 ? ", " : "") + render(item);
      }
      return out + "]";
    }
    case Kind::mapping:
      return render(v.mapping());
  }
  return "?";
}

inline std::string render(const settingsdoc::DocMapping& m) {
  std::vector<std::string> pairs;
  for (const auto& p : m.pairs()) {
    pairs.push_back(render(p.key) + ": " + render(p.value));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out = "{";
  for (const auto& p : pairs) {
    out += (out.size() > 1 ? ", " : "") + p;
  }
  return out + "}";
}

inline std::string render(const settingsdoc::RootMapping& root) {
  return render(root.mapping());
}

}  // namespace testsupport
