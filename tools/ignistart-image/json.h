/* The little JSON the tool prints: strings escaped, objects written in order. */
#pragma once

#include <cstdio>
#include <string>

/// `s` as a JSON string, quotes included; bytes above 0x7f pass as they are.
inline std::string json_string(const std::string &s)
{
  std::string out = "\"";
  for (unsigned char c : s)
    if (c == '"' || c == '\\')
      out += std::string("\\") + char(c);
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7f)
      {
        char b[8];
        std::snprintf(b, sizeof(b), "\\u%04x", c);
        out += b;
      }
    else
      out += char(c);
  return out + "\"";
}
