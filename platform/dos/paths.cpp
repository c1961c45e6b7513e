// The text of paths: the program form ("X:\a\b", rooted or relative on the current
// drive) read and resolved, and mapped to and from native paths by the drive table.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/drive_store.h"

namespace {

inline bool IsSep(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// Gives 1 for A: up to 26 for Z:, or 0 when there is no drive prefix. Clearing bit 0x20 makes a
// letter upper case: 'c' (0x63) becomes 'C' (0x43), which gives 3.
ULONG DosDriveOfPath(PCSZ pszPath) {
  if (!pszPath) return 0;
  char ch = pszPath[0];
  if (((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) && pszPath[1] == ':')
    return (ULONG)((ch & ~0x20) - 'A' + 1);
  return 0;
}

// The reverse of DosDriveOfPath: '@' is the character just before 'A', so 3 gives 'C'. Zero is not
// a drive and would give '@'.
CHAR DosDriveLetter(ULONG ulDrive) {
  return (CHAR)('@' + ulDrive);
}

// Keeps strRest as parts joined by single backslashes, with none at either end. Appending
// "..\c//d\." to "a\b" gives "a\c\d".
void DriveAppendParts(std::string& strRest, const char* p) {
  while (*p) {
    while (IsSep(*p)) p++;
    if (!*p) break;
    const char* pEnd = p;
    while (*pEnd && !IsSep(*pEnd)) pEnd++;
    size_t cch = pEnd - p;
    if (cch == 1 && p[0] == '.') {
    } else if (cch == 2 && p[0] == '.' && p[1] == '.') {
      // With a single part left there is no backslash and the rest becomes empty; at the root it
      // stays empty, so ".." can't climb above the drive.
      size_t pos = strRest.rfind('\\');
      strRest.resize(pos == std::string::npos ? 0 : pos);
    } else {
      if (!strRest.empty()) strRest += '\\';
      strRest.append(p, cch);
    }
    p = pEnd;
  }
}

// The caller holds the store's mutex. "D:\x" starts at the root of D:, while "D:x" starts in the
// directory remembered for D:. On failure ulDrive may already have been changed.
bool DriveParseLocked(PCSZ psz, ULONG& ulDrive, std::string& strRest) {
  DriveStore& s = TheDriveStore();
  DriveLoadLocked();
  if (!psz) return false;
  ulDrive = s.ulCurrent;
  if (ULONG ulLetter = DosDriveOfPath(psz)) {
    ulDrive = ulLetter;
    psz += 2;
  }
  // Must come before dirs is indexed with the number.
  if (!DriveFindLocked(ulDrive)) return false;
  if (IsSep(*psz))
    strRest.clear();
  else
    strRest = s.dirs[ulDrive].strDir;
  DriveAppendParts(strRest, psz);
  return true;
}

// A mount point of "/" is dropped before joining, so "usr\lib" becomes "/usr/lib" and not
// "//usr/lib".
std::string DriveNativeOf(const DriveEntry& de, const std::string& strRest) {
  if (strRest.empty()) return de.mountPoint;
  std::string out = de.mountPoint == "/" ? "" : de.mountPoint;
  out.reserve(out.size() + strRest.size() + 1);
  out += '/';
  for (char c : strRest) out += c == '\\' ? '/' : c;
  return out;
}

// ---- path forms ------------------------------------------------------------------------

bool DosResolvePath(PCSZ pszPath, ULONG& ulDrive, std::string& strRest) {
  std::lock_guard<std::mutex> lk(TheDriveStore().mtx);
  return DriveParseLocked(pszPath, ulDrive, strRest);
}

bool DosNativePath(PCSZ pszProgramPath, std::string& native) {
  std::lock_guard<std::mutex> lk(TheDriveStore().mtx);
  ULONG ulDrive;
  std::string strRest;
  if (!DriveParseLocked(pszProgramPath, ulDrive, strRest)) return false;
  // The lookup can't fail here: the parse found this drive under the same lock.
  native = DriveNativeOf(*DriveFindLocked(ulDrive), strRest);
  return true;
}

bool DosProgramPath(PCSZ pszNative, std::string& program) {
  if (!pszNative || pszNative[0] != '/') return false;
  // Resolve "." and ".." and repeated slashes in the text, as for the program form.
  std::string strPath;
  const char* p = pszNative;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    const char* pEnd = strchr(p, '/');
    if (!pEnd) pEnd = p + strlen(p);
    std::string part(p, pEnd - p);
    if (part == ".") {
    } else if (part == "..") {
      strPath.resize(strPath.rfind('/') == std::string::npos ? 0 : strPath.rfind('/'));
    } else {
      strPath += '/';
      strPath += part;
    }
    p = pEnd;
  }
  if (strPath.empty()) strPath.push_back('/');

  std::lock_guard<std::mutex> lk(TheDriveStore().mtx);
  DriveLoadLocked();
  const DriveEntry* best = nullptr;
  for (const DriveEntry& de : TheDriveStore().drives) {
    const std::string& m = de.mountPoint;
    // The slash test keeps "/mnt/usb2" off a drive mounted at "/mnt/usb".
    bool fHolds = m == "/" || strPath == m ||
                  (strPath.compare(0, m.size(), m) == 0 && strPath[m.size()] == '/');
    // The deepest mount wins: "/mnt/usb/a" lies under both "/" and "/mnt/usb" and belongs to the
    // latter.
    if (fHolds && (!best || m.size() > best->mountPoint.size())) best = &de;
  }
  if (!best) return false;
  std::string strRest =
      best->mountPoint == "/" ? strPath.substr(1) : strPath.substr(best->mountPoint.size());
  if (!strRest.empty() && strRest[0] == '/') strRest.erase(0, 1);
  // A backslash inside a native name would read as a separator in the program form, so such a path
  // has none. This has to be tested before the slashes are replaced.
  if (strRest.find('\\') != std::string::npos) return false;
  std::replace(strRest.begin(), strRest.end(), '/', '\\');
  program.assign(1, DosDriveLetter(best->ulDrive));
  program += ":\\";
  program += strRest;
  return true;
}
