// The desktop's settings for starting programs: programs found on PATH, the default
// text editor from the mimeapps.list files, desktop entries and their Exec lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/exec_internal.h"

namespace {

bool IsExecutableFile(const std::string& strPath) {
  struct stat st;
  return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(strPath.c_str(), X_OK) == 0;
}

}  // namespace

std::string ExecFindOnPath(const std::string& strName) {
  if (strName.empty()) return "";
  if (strName.find('/') != std::string::npos)  // only absolute paths name a program
    return strName[0] == '/' && IsExecutableFile(strName) ? strName : std::string();
  const char* pszPath = getenv("PATH");
  std::string strList = pszPath ? pszPath : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= strList.size()) {
    size_t j = strList.find(':', i);
    if (j == std::string::npos) j = strList.size();
    std::string strDir = strList.substr(i, j - i);
    if (!strDir.empty() && strDir[0] == '/') {  // relative PATH entries are never used
      std::string strFull = strDir + "/" + strName;
      if (IsExecutableFile(strFull)) return strFull;
    }
    i = j + 1;
  }
  return "";
}

namespace {

// ---- the desktop's text editor ----------------------------------------------------

std::string EnvOr(const char* pszName, const std::string& strDefault) {
  const char* psz = getenv(pszName);
  return (psz && *psz) ? std::string(psz) : strDefault;
}

std::vector<std::string> SplitColon(const std::string& str) {
  std::vector<std::string> v;
  std::stringstream ss(str);
  std::string strPart;
  while (std::getline(ss, strPart, ':'))
    if (!strPart.empty() && strPart[0] == '/') v.push_back(strPart);
  return v;
}

std::string Trim(const std::string& str) {
  size_t i = str.find_first_not_of(" \t\r");
  if (i == std::string::npos) return "";
  size_t j = str.find_last_not_of(" \t\r");
  return str.substr(i, j - i + 1);
}

// The value of key in group of a freedesktop key file; false when absent.
bool KeyFileValue(const std::string& strFile, const std::string& strGroup,
                  const std::string& strKey, std::string& strValue) {
  std::ifstream in(strFile);
  if (!in) return false;
  std::string strLine;
  bool fInGroup = false;
  while (std::getline(in, strLine)) {
    std::string str = Trim(strLine);
    if (str.empty() || str[0] == '#') continue;
    if (str[0] == '[') {
      fInGroup = (str == "[" + strGroup + "]");
      continue;
    }
    if (!fInGroup) continue;
    size_t iEq = str.find('=');
    if (iEq == std::string::npos) continue;
    if (Trim(str.substr(0, iEq)) == strKey) {
      strValue = Trim(str.substr(iEq + 1));
      return true;
    }
  }
  return false;
}

// Undoes the key-file escapes (\s \n \t \r \\) of a string value.
std::string UnescapeValue(const std::string& str) {
  std::string strOut;
  for (size_t i = 0; i < str.size(); i++) {
    if (str[i] == '\\' && i + 1 < str.size()) {
      char ch = str[++i];
      switch (ch) {
        case 's':
          strOut += ' ';
          break;
        case 'n':
          strOut += '\n';
          break;
        case 't':
          strOut += '\t';
          break;
        case 'r':
          strOut += '\r';
          break;
        case '\\':
          strOut += '\\';
          break;
        default:
          strOut += '\\';
          strOut += ch;
          break;
      }
    } else {
      strOut += str[i];
    }
  }
  return strOut;
}

// Splits an Exec line into words (blanks separate, double quotes group, and inside
// quotes a backslash escapes " ` $ \) and puts the file in place of the file and URL
// field codes; the other field codes are dropped. False for a malformed line.
bool SplitExecLine(const std::string& strExec, const std::string& strFile, ExecArgv& argv) {
  std::string strWord;
  bool fWord = false, fQuoted = false, fFileUsed = false, fFileInWord = false;
  // A field code is never the program: the file itself would be started.
  auto Push = [&]() {
    if (argv.empty() && fFileInWord) return false;
    argv.push_back(strWord);
    return true;
  };
  for (size_t i = 0; i < strExec.size(); i++) {
    char ch = strExec[i];
    if (fQuoted) {
      if (ch == '"') {
        fQuoted = false;
      } else if (ch == '\\' && i + 1 < strExec.size()) {
        strWord += strExec[++i];
      } else {
        strWord += ch;
      }
      continue;
    }
    if (ch == ' ' || ch == '\t') {
      if (fWord && !Push()) return false;
      strWord.clear();
      fWord = false;
      fFileInWord = false;
      continue;
    }
    fWord = true;
    if (ch == '"') {
      fQuoted = true;
    } else if (ch == '%' && i + 1 < strExec.size()) {
      char chCode = strExec[++i];
      if (chCode == '%') {
        strWord += '%';
      } else if (chCode == 'f' || chCode == 'F' || chCode == 'u' || chCode == 'U') {
        strWord += strFile;
        fFileUsed = true;
        fFileInWord = true;
      } else if (strWord.empty() && (i + 1 >= strExec.size() || strExec[i + 1] == ' ')) {
        fWord = false;  // a word that was only a dropped field code
      }
    } else {
      strWord += ch;
    }
  }
  if (fQuoted) return false;
  if (fWord && !Push()) return false;
  if (argv.empty()) return false;
  if (!fFileUsed) argv.push_back(strFile);
  return true;
}

// The command of an installed desktop entry for strFile; false when it cannot be used.
bool DesktopEntryCommand(const std::string& strEntry, const std::string& strFile, ExecArgv& argv) {
  std::string strValue;
  // Only an application can be started; a link or a folder entry is no program.
  if (!KeyFileValue(strEntry, "Desktop Entry", "Type", strValue) || strValue != "Application")
    return false;
  if (KeyFileValue(strEntry, "Desktop Entry", "Hidden", strValue) && strValue == "true")
    return false;
  // TryExec says whether the application is installed at all.
  if (KeyFileValue(strEntry, "Desktop Entry", "TryExec", strValue) &&
      ExecFindOnPath(UnescapeValue(strValue)).empty())
    return false;
  // A terminal program cannot show anything when started without a terminal.
  if (KeyFileValue(strEntry, "Desktop Entry", "Terminal", strValue) && strValue == "true")
    return false;
  if (!KeyFileValue(strEntry, "Desktop Entry", "Exec", strValue)) return false;
  ExecArgv argvEntry;
  if (!SplitExecLine(UnescapeValue(strValue), strFile, argvEntry)) return false;
  std::string strProgram = ExecFindOnPath(argvEntry[0]);
  if (strProgram.empty()) return false;
  argvEntry[0] = strProgram;
  argv = argvEntry;
  return true;
}

// The desktop's default application for text/plain, from the mimeapps.list files in
// the freedesktop order.
bool DefaultTextEditor(const std::string& strFile, ExecArgv& argv) {
  std::string strHome = EnvOr("HOME", "");
  std::string strConfigHome = EnvOr("XDG_CONFIG_HOME", strHome + "/.config");
  std::string strDataHome = EnvOr("XDG_DATA_HOME", strHome + "/.local/share");
  std::vector<std::string> vConfigDirs = SplitColon(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"));
  std::vector<std::string> vDataDirs =
      SplitColon(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));

  std::vector<std::string> vDesktops;
  {
    std::stringstream ss(EnvOr("XDG_CURRENT_DESKTOP", ""));
    std::string strName;
    while (std::getline(ss, strName, ':')) {
      for (char& ch : strName) ch = (char)tolower((unsigned char)ch);
      if (!strName.empty()) vDesktops.push_back(strName);
    }
  }

  std::vector<std::string> vLists;
  auto AddDir = [&](const std::string& strDir) {
    if (strDir.empty() || strDir[0] != '/') return;
    for (const std::string& strDesktop : vDesktops)
      vLists.push_back(strDir + "/" + strDesktop + "-mimeapps.list");
    vLists.push_back(strDir + "/mimeapps.list");
  };
  AddDir(strConfigHome);
  for (const std::string& str : vConfigDirs) AddDir(str);
  AddDir(strDataHome + "/applications");
  for (const std::string& str : vDataDirs) AddDir(str + "/applications");

  std::vector<std::string> vAppDirs;
  if (!strDataHome.empty() && strDataHome[0] == '/') vAppDirs.push_back(strDataHome);
  for (const std::string& str : vDataDirs) vAppDirs.push_back(str);

  for (const std::string& strList : vLists) {
    std::string strIds;
    if (!KeyFileValue(strList, "Default Applications", "text/plain", strIds)) continue;
    std::stringstream ss(strIds);
    std::string strId;
    while (std::getline(ss, strId, ';')) {
      strId = Trim(strId);
      if (strId.empty() || strId.find('/') != std::string::npos) continue;
      for (const std::string& strDir : vAppDirs) {
        std::string strEntry = strDir + "/applications/" + strId;
        if (access(strEntry.c_str(), R_OK) == 0 && DesktopEntryCommand(strEntry, strFile, argv))
          return true;
      }
    }
  }
  return false;
}

}  // namespace

APIRET ExecEditorCommand(const std::string& strFile, ExecArgv& argv) {
  if (DefaultTextEditor(strFile, argv)) return 0;
  static const char* const apszEditors[] = {"gnome-text-editor", "gedit", "kate",  "kwrite",
                                            "mousepad",          "xed",   "pluma", "leafpad",
                                            "featherpad",        "geany"};
  for (const char* pszEditor : apszEditors) {
    std::string strProgram = ExecFindOnPath(pszEditor);
    if (!strProgram.empty()) {
      argv = {strProgram, strFile};
      return 0;
    }
  }
  return ENOENT;
}
