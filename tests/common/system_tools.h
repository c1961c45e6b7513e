// Asking the system's own tools (df, findmnt, lsblk) for figures to compare with.
#pragma once
#include <cstdio>
#include <string>

namespace korvel_test {

// Standard output of a shell command, without surrounding blanks and line ends.
inline std::string RunText(const std::string& strCmd) {
  std::string str;
  FILE* pf = popen(strCmd.c_str(), "r");
  if (!pf) return str;
  char ach[256];
  while (fgets(ach, sizeof(ach), pf)) str += ach;
  pclose(pf);
  while (!str.empty() && (str.back() == '\n' || str.back() == ' ')) str.pop_back();
  str.erase(0, str.find_first_not_of(" \t"));
  return str;
}

}  // namespace korvel_test
