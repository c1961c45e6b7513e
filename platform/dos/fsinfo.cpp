// Volume facts of a listed drive: the attached file system's name, the allocation
// figures and the volume's label and serial number. Sources: the drive table (mount
// table), statvfs of the mount point, sysfs for the sector size and the udev
// database for label and identifier. Nothing here reads a device node.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace {

const USHORT FSAT_LOCALDRV = 3;
const USHORT FSAT_REMOTEDRV = 4;
const ULONG CCH_VOLLABEL = 11;

bool IsRemoteType(const std::string& strType) {
  static const char* const apszRemote[] = {"nfs",  "nfs4", "cifs",       "smb3",       "smbfs",
                                           "ceph", "afs",  "fuse.sshfs", "fuse.rclone"};
  for (const char* psz : apszRemote)
    if (strType == psz) return true;
  return false;
}

// The drive's block device. File systems that report an anonymous device number in
// the mount table (btrfs, for one) still name their device node as the source.
bool QueryBlockDevice(const DriveEntry& de, unsigned& uMajor, unsigned& uMinor) {
  if (de.devMajor != 0) {
    uMajor = de.devMajor;
    uMinor = de.devMinor;
    return true;
  }
  if (de.source.rfind("/dev/", 0) != 0) return false;
  struct stat st;
  if (stat(de.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  uMajor = major(st.st_rdev);
  uMinor = minor(st.st_rdev);
  return true;
}

bool ReadNumber(const std::string& strPath, unsigned long& ul) {
  std::ifstream in(strPath);
  return static_cast<bool>(in >> ul);
}

// Logical sector size of the device; partitions have no queue of their own, so the
// parent disk's is taken. 512 when the kernel reports none (network, FUSE, ...).
USHORT SectorSize(const DriveEntry& de) {
  unsigned uMajor, uMinor;
  if (!QueryBlockDevice(de, uMajor, uMinor)) return 512;
  std::string strBase = "/sys/dev/block/" + std::to_string(uMajor) + ":" + std::to_string(uMinor);
  unsigned long ul = 0;
  if (!ReadNumber(strBase + "/queue/logical_block_size", ul) &&
      !ReadNumber(strBase + "/../queue/logical_block_size", ul))
    return 512;
  if (ul == 0 || ul > 65535) return 512;
  return static_cast<USHORT>(ul);
}

// The mount point still holds the drive's file system. For file systems on a block
// device of their own the root's device number must be the table's; others (network,
// FUSE, btrfs subvolumes with anonymous numbers) are taken as they are.
APIRET StatVolume(const DriveEntry& de, struct statvfs& sv) {
  if (statvfs(de.mountPoint.c_str(), &sv) != 0) return errno ? errno : EIO;
  if (de.devMajor != 0) {
    struct stat st;
    if (stat(de.mountPoint.c_str(), &st) != 0) return errno ? errno : EIO;
    if (major(st.st_dev) != de.devMajor || minor(st.st_dev) != de.devMinor) return ENXIO;
  }
  return 0;
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Hexadecimal digits of strText at the given positions, as one number.
bool HexDigitsAt(const std::string& strText, const std::string& strPattern, ULONG& ulValue) {
  if (strText.size() != strPattern.size()) return false;
  ULONG ul = 0;
  for (size_t i = 0; i < strText.size(); i++) {
    if (strPattern[i] == '-') {
      if (strText[i] != '-') return false;
      continue;
    }
    int iDigit = HexValue(strText[i]);
    if (iDigit < 0) return false;
    if (strPattern[i] == 'x') ul = (ul << 4) | static_cast<ULONG>(iDigit);
  }
  ulValue = ul;
  return true;
}

// udev's \xNN escapes (ID_FS_LABEL_ENC) back to bytes.
std::string DecodeUdev(const std::string& strEnc) {
  std::string str;
  for (size_t i = 0; i < strEnc.size(); i++) {
    if (strEnc[i] == '\\' && i + 3 < strEnc.size() && strEnc[i + 1] == 'x' &&
        HexValue(strEnc[i + 2]) >= 0 && HexValue(strEnc[i + 3]) >= 0) {
      str += static_cast<char>(HexValue(strEnc[i + 2]) * 16 + HexValue(strEnc[i + 3]));
      i += 3;
    } else {
      str += strEnc[i];
    }
  }
  return str;
}

struct VolumeIds {
  std::string strLabel;
  std::string strUuid;
  std::string strType;
};

// What udev recorded about the device's file system; false when it has no record.
bool ReadUdevIds(const DriveEntry& de, VolumeIds& ids) {
  unsigned uMajor, uMinor;
  if (!QueryBlockDevice(de, uMajor, uMinor)) return false;
  std::ifstream in(strUdevDataDir + "/b" + std::to_string(uMajor) + ":" + std::to_string(uMinor));
  if (!in) return false;
  std::string strLine, strLabelEnc, strLabel;
  while (std::getline(in, strLine)) {
    if (strLine.rfind("E:", 0) != 0) continue;
    size_t iEq = strLine.find('=');
    if (iEq == std::string::npos) continue;
    std::string strKey = strLine.substr(2, iEq - 2), strValue = strLine.substr(iEq + 1);
    if (strKey == "ID_FS_LABEL_ENC")
      strLabelEnc = strValue;
    else if (strKey == "ID_FS_LABEL")
      strLabel = strValue;
    else if (strKey == "ID_FS_UUID")
      ids.strUuid = strValue;
    else if (strKey == "ID_FS_TYPE")
      ids.strType = strValue;
  }
  if (ids.strType.empty()) return false;
  ids.strLabel = !strLabelEnc.empty() ? DecodeUdev(strLabelEnc) : strLabel;
  return true;
}

// The 32-bit serial from the identifier as the system records it: "ABCD-1234" (FAT,
// exFAT: the volume id), 16 hex digits (NTFS: the low half of its 64-bit serial),
// a UUID (its first four bytes). False for any other form.
bool SerialFromUuid(const std::string& strUuid, ULONG& ulSerial) {
  return HexDigitsAt(strUuid, "xxxx-xxxx", ulSerial) ||
         HexDigitsAt(strUuid, "________xxxxxxxx", ulSerial) ||
         HexDigitsAt(strUuid, "xxxxxxxx-____-____-____-____________", ulSerial);
}

// At most 11 bytes, never ending inside a UTF-8 sequence.
std::string CutLabel(const std::string& strLabel) {
  if (strLabel.size() <= CCH_VOLLABEL) return strLabel;
  size_t cch = CCH_VOLLABEL;
  while (cch > 0 && (static_cast<unsigned char>(strLabel[cch]) & 0xC0) == 0x80) cch--;
  return strLabel.substr(0, cch);
}

APIRET QueryAlloc(const DriveEntry& de, FSALLOCATE* pfsa) {
  struct statvfs sv;
  APIRET rc = StatVolume(de, sv);
  if (rc != 0) return rc;
  unsigned long cbUnit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  ULONG cbSector = SectorSize(de);
  if (cbUnit % cbSector != 0) cbSector = cbUnit % 512 == 0 ? 512 : 1;
  memset(pfsa, 0, sizeof(*pfsa));
  pfsa->idFileSystem = static_cast<ULONG>(sv.f_fsid);
  pfsa->cbSector = static_cast<USHORT>(cbSector);
  pfsa->cSectorUnit = static_cast<ULONG>(cbUnit / cbSector);
  pfsa->cUnit = sv.f_blocks;
  pfsa->cUnitAvail = sv.f_bavail;
  return 0;
}

APIRET QueryVolSer(const DriveEntry& de, FSINFO* pfsi) {
  struct statvfs sv;
  APIRET rc = StatVolume(de, sv);
  if (rc != 0) return rc;
  VolumeIds ids;
  ULONG ulSerial = 0;
  bool fKnown = ReadUdevIds(de, ids);
  if (!fKnown || !SerialFromUuid(ids.strUuid, ulSerial))
    ulSerial = static_cast<ULONG>(sv.f_fsid & 0xFFFFFFFFu);
  std::string strLabel = fKnown ? CutLabel(ids.strLabel) : std::string();
  memset(pfsi, 0, sizeof(*pfsi));
  pfsi->fdateCreation = static_cast<USHORT>(ulSerial & 0xFFFF);
  pfsi->ftimeCreation = static_cast<USHORT>(ulSerial >> 16);
  pfsi->vol.cch = static_cast<BYTE>(strLabel.size());
  memcpy(pfsi->vol.szVolLabel, strLabel.data(), strLabel.size());
  return 0;
}

}  // namespace

const char kszUdevDataDir[] = "/run/udev/data";
std::string strUdevDataDir = kszUdevDataDir;

APIRET DosQueryFSAttach(PCSZ pszDevice, ULONG ulOrdinal, ULONG ulFSAInfoLevel, FSQBUFFER2* pfsqb,
                        PULONG pcbBuf) {
  (void)ulOrdinal;  // names a device by ordinal only at other levels
  if (ulFSAInfoLevel != FSAIL_QUERYNAME || !pszDevice || !pcbBuf) return EINVAL;
  ULONG ulDrive = DosDriveOfPath(pszDevice);
  if (!ulDrive || pszDevice[2] != '\0') return EINVAL;
  const DriveEntry* pde = DriveTableFind(ulDrive);
  if (!pde) return ENODEV;

  bool fCd = pde->fsType == "iso9660" || pde->fsType == "udf";
  std::string strFsd = fCd ? "CDFS" : pde->fsType;
  char szName[3] = {DosDriveLetter(ulDrive), ':', '\0'};
  // Header, then device name, driver name and attach data (the mount source), each
  // with its terminating zero.
  ULONG cbNeeded = static_cast<ULONG>(offsetof(FSQBUFFER2, szName) + 3 + strFsd.size() + 1 +
                                      pde->source.size() + 1);
  if (!pfsqb || *pcbBuf < cbNeeded) {
    *pcbBuf = cbNeeded;
    return ERANGE;
  }
  pfsqb->iType = IsRemoteType(pde->fsType) ? FSAT_REMOTEDRV : FSAT_LOCALDRV;
  pfsqb->cbName = 2;
  pfsqb->cbFSDName = static_cast<USHORT>(strFsd.size());
  pfsqb->cbFSAData = static_cast<USHORT>(pde->source.size());
  UCHAR* pb = pfsqb->szName;
  memcpy(pb, szName, 3);
  pb += 3;
  memcpy(pb, strFsd.c_str(), strFsd.size() + 1);
  pb += strFsd.size() + 1;
  memcpy(pb, pde->source.c_str(), pde->source.size() + 1);
  *pcbBuf = cbNeeded;
  return 0;
}

APIRET DosQueryFSInfo(ULONG ulDrive, ULONG ulInfoLevel, PVOID pBuf, ULONG cbBuf) {
  if (!pBuf) return EINVAL;
  const DriveEntry* pde = DriveTableFind(ulDrive);
  if (ulInfoLevel == FSIL_ALLOC) {
    if (cbBuf < sizeof(FSALLOCATE)) return ERANGE;
    return pde ? QueryAlloc(*pde, static_cast<FSALLOCATE*>(pBuf)) : ENODEV;
  }
  if (ulInfoLevel == FSIL_VOLSER) {
    if (cbBuf < sizeof(FSINFO)) return ERANGE;
    return pde ? QueryVolSer(*pde, static_cast<FSINFO*>(pBuf)) : ENODEV;
  }
  return EINVAL;
}
