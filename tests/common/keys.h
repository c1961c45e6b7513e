// Qt's key codes, as the window layer's key seam (PmTestKey) takes them, for the tests
// of the program, which see no Qt header.
#pragma once

namespace korvel_test {

inline constexpr int kKeyEscape = 0x01000000;
inline constexpr int kKeyTab = 0x01000001;
inline constexpr int kKeyReturn = 0x01000004;
inline constexpr int kKeyHome = 0x01000010;
inline constexpr int kKeyEnd = 0x01000011;
inline constexpr int kKeyRight = 0x01000014;
inline constexpr int kKeyDown = 0x01000015;

}  // namespace korvel_test
