// The mount-table parser: /proc/self/mountinfo lines to the drive table. Which kinds
// of file system get a letter, and which mounts are left out because another listed
// one already reaches all their files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/dos/drive_store.h"

namespace {

// Decodes the octal escapes that mountinfo uses for characters that would break its
// space-separated fields. "/mnt/my\040disk" gives 0*64 + 4*8 + 0 = 32, a space. The first digit
// may be at most 3, so the largest escape, \377, is 255 and still fits a byte. Any other backslash
// is copied as it stands.
std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char* p = s.c_str() + i + 1;
      if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
        out += static_cast<char>((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0'));
        // With the loop's own i++ this steps over all four characters of the escape.
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The order of the tests matters. The refused list comes first, so "fuse.portal" is dropped before
// the general "fuse." prefix can accept it. Network types are accepted by type because their
// source is a server name, not a device path. Everything else, such as "fuseblk" (no dot, so not
// caught by the prefix), needs a source under /dev/.
bool IsRealKind(const std::string& strType, const std::string& strSource) {
  static const char* const apszNever[] = {"proc",
                                          "sysfs",
                                          "devtmpfs",
                                          "devpts",
                                          "tmpfs",
                                          "ramfs",
                                          "cgroup",
                                          "cgroup2",
                                          "securityfs",
                                          "debugfs",
                                          "tracefs",
                                          "pstore",
                                          "bpf",
                                          "configfs",
                                          "fusectl",
                                          "mqueue",
                                          "hugetlbfs",
                                          "autofs",
                                          "binfmt_misc",
                                          "efivarfs",
                                          "nsfs",
                                          "squashfs",
                                          "overlay",
                                          "rpc_pipefs",
                                          "nfsd",
                                          "selinuxfs",
                                          "rootfs",
                                          "devfs",
                                          "usbfs",
                                          "cpuset",
                                          "fuse.gvfsd-fuse",
                                          "fuse.portal",
                                          "fuse.xdg-document-portal",
                                          "fuse.doc",
                                          "fuse.lxcfs",
                                          "fuse.snapfuse",
                                          "fuse.kio-fuse",
                                          "zram"};
  for (const char* psz : apszNever)
    if (strType == psz) return false;
  static const char* const apszNetwork[] = {"nfs", "nfs4", "cifs", "smb3"};
  for (const char* psz : apszNetwork)
    if (strType == psz) return true;
  if (strType.rfind("fuse.", 0) == 0) return true;
  return strSource.rfind("/dev/", 0) == 0;
}

struct MountLine {
  unsigned long ulId = 0;
  unsigned uMajor = 0, uMinor = 0;
  std::string strRoot, strMountPoint, strType, strSource;
};

// Returns false for a line that lacks a needed field; ml may then be partly filled, so the callers
// drop it.
bool ParseLine(const std::string& line, MountLine& ml) {
  std::istringstream in(line);
  std::string strId, strParent, strDev, strOpts, strField;
  if (!(in >> strId >> strParent >> strDev >> ml.strRoot >> ml.strMountPoint >> strOpts))
    return false;
  // The number of optional fields before the "-" varies, so the type and source can only be found
  // by skipping to that separator. If it never comes, the read fails with some other text in
  // strField, and the next test rejects the line.
  while (in >> strField && strField != "-") {
  }
  if (strField != "-") return false;
  if (!(in >> ml.strType >> ml.strSource)) return false;
  if (sscanf(strDev.c_str(), "%u:%u", &ml.uMajor, &ml.uMinor) != 2) return false;
  ml.ulId = strtoul(strId.c_str(), nullptr, 10);
  // Decoding has to wait until the line is split, or a decoded space would cut a path in two.
  ml.strRoot = Unescape(ml.strRoot);
  ml.strMountPoint = Unescape(ml.strMountPoint);
  ml.strType = Unescape(ml.strType);
  ml.strSource = Unescape(ml.strSource);
  return true;
}

// Leaves ulDrive for the caller to set. The mount's root folder is not carried over, as only the
// cover test needs it.
DriveEntry MakeEntry(const MountLine& ml) {
  DriveEntry de;
  de.mountPoint = ml.strMountPoint;
  de.fsType = ml.strType;
  de.source = ml.strSource;
  de.devMajor = ml.uMajor;
  de.devMinor = ml.uMinor;
  return de;
}

}  // namespace

// Lines pass through in stages: one mount kept per mount point, "/" set apart, unsuitable kinds
// dropped, the rest sorted, covered ones skipped, letters given. The result starts with the entry
// for "/" even when the text is empty.
std::vector<DriveEntry> DriveBuildTable(const std::string& text, bool fDirsOnly) {
  std::vector<MountLine> all;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    MountLine ml;
    if (!ParseLine(line, ml) || ml.strMountPoint.empty() || ml.strMountPoint[0] != '/') continue;
    // Later lines mount over earlier ones at the same point: the last one is seen.
    auto same = std::find_if(all.begin(), all.end(), [&](const MountLine& o) {
      return o.strMountPoint == ml.strMountPoint;
    });
    // Replacing happens before the test of kinds on purpose: a tmpfs mounted over a disk hides
    // that disk, so the point must end up with no letter instead of showing the disk's entry.
    if (same != all.end())
      *same = ml;
    else
      all.push_back(ml);
  }
  MountLine mlRoot;
  bool fRoot = false;
  std::vector<MountLine> lines;
  for (const MountLine& ml : all) {
    // The root skips both the kind and the directory tests, so it is listed even when its type is
    // one that IsRealKind refuses, such as overlay.
    if (ml.strMountPoint == "/") {
      mlRoot = ml;
      fRoot = true;
      continue;
    }
    if (!IsRealKind(ml.strType, ml.strSource)) continue;
    // Drops binds of single files and points that can't be reached. Without fDirsOnly the file
    // system is not touched and the table depends on the text alone.
    if (fDirsOnly) {
      struct stat st;
      if (stat(ml.strMountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    }
    lines.push_back(ml);
  }
  std::vector<DriveEntry> table;
  DriveEntry deRoot = fRoot ? MakeEntry(mlRoot) : DriveEntry{};
  deRoot.ulDrive = DRIVE_C;
  deRoot.mountPoint = "/";
  table.push_back(deRoot);

  // Makes the letters independent of the order of mounting. It must come before Covered, which
  // settles ties by index.
  std::sort(lines.begin(), lines.end(), [](const MountLine& a, const MountLine& b) {
    return a.strMountPoint < b.strMountPoint;
  });
  // A mount whose files are all reachable through another listed one (a bind of a
  // folder of a file system listed at that folder or higher) gets no letter, so no
  // file is listed twice. C: is always listed; of several mounts of the same folder
  // the first in byte order keeps its letter.
  auto Covers = [](const MountLine& o, const MountLine& m) {
    // The device numbers tell which file system it is, strRoot which folder of it is mounted. On
    // one device "/home" covers "/home/ann" but not "/homes", because the character after the
    // prefix must be a slash.
    if (o.uMajor != m.uMajor || o.uMinor != m.uMinor) return false;
    if (o.strRoot == "/" || o.strRoot == m.strRoot) return true;
    return m.strRoot.size() > o.strRoot.size() &&
           m.strRoot.compare(0, o.strRoot.size(), o.strRoot) == 0 &&
           m.strRoot[o.strRoot.size()] == '/';
  };
  auto Covered = [&](size_t i) {
    const MountLine& m = lines[i];
    // Without a line for "/", mlRoot is only a default value and must not take part.
    if (fRoot && Covers(mlRoot, m)) return true;
    // Lines that are themselves covered may count as covering here: covering passes along a chain,
    // so the widest mount, or the first of equal ones, still stands for the rest.
    for (size_t j = 0; j < lines.size(); j++) {
      if (j == i || !Covers(lines[j], m)) continue;
      // Equal roots cover each other: the earlier one stays.
      if (lines[j].strRoot != m.strRoot || j < i) return true;
    }
    return false;
  };
  ULONG ulNext = DRIVE_C + 1;
  for (size_t i = 0; i < lines.size(); i++) {
    if (Covered(i)) continue;
    // Mounts left over once the letters run out are dropped. Covered mounts were skipped above and
    // use up no letter.
    if (ulNext > DRIVE_Z) break;
    DriveEntry de = MakeEntry(lines[i]);
    de.ulDrive = ulNext++;
    table.push_back(de);
  }
  return table;
}

// Finds other paths to the folder mounted as ulMntId, through mounts that show a larger part of
// the same file system. An unknown id gives an empty list. The paths are built from the text alone
// and not tried on disk.
std::vector<std::string> DriveWiderViews(const std::string& text, unsigned long ulMntId) {
  std::vector<MountLine> all;
  std::istringstream in(text);
  std::string line;
  const MountLine* pOf = nullptr;
  while (std::getline(in, line)) {
    MountLine ml;
    if (ParseLine(line, ml)) all.push_back(ml);
  }
  // Pointers into the vector are taken only now that it is full, since a push_back could move its
  // elements.
  for (const MountLine& ml : all)
    if (ml.ulId == ulMntId) pOf = &ml;
  std::vector<std::pair<size_t, std::string>> views;
  for (const MountLine& ml : all) {
    if (!pOf || ml.uMajor != pOf->uMajor || ml.uMinor != pOf->uMinor) continue;
    const std::string& root = ml.strRoot;
    const std::string& inner = pOf->strRoot;
    // A proper prefix of the folder's place in its file system, at a part boundary.
    bool fWider = root == "/"
                      ? inner != "/"
                      : inner.size() > root.size() && inner.compare(0, root.size(), root) == 0 &&
                            inner[root.size()] == '/';
    if (!fWider || ml.strMountPoint.empty() || ml.strMountPoint[0] != '/') continue;
    // What is left of the inner folder below the wider root. With inner "/home/ann" and "/home"
    // mounted at "/mnt/h", rest is "/ann" and the view "/mnt/h/ann". A root of "/" keeps the whole
    // of inner, whose leading slash is needed for the join.
    std::string rest = inner.substr(root == "/" ? 0 : root.size());
    views.emplace_back(root.size(), (ml.strMountPoint == "/" ? "" : ml.strMountPoint) + rest);
  }
  // The shortest root, and so the widest view, comes first; equal ones keep their order in the
  // text.
  std::stable_sort(views.begin(), views.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (auto& v : views) paths.push_back(std::move(v.second));
  return paths;
}
